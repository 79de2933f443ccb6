// What the client's tests share: the binaries under test, a scratch folder, a fixture-mode
// environment, and a stand-in bridge whose behaviour each test sets.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after } from "node:test";
import { repository } from "./ajv.js";

export const WAIT = 60_000;  // generous: the sanitizer build on a busy machine is slow

export function built(variable: string, name: string): string {
  const given = process.env[variable];
  if (given) return given;
  const found = ["build-asan", "build"].map((d) => join(repository, d, name)).find((p) => existsSync(p));
  if (!found) throw new Error(`${variable} is not set and no build has ${name}`);
  return found;
}
export const bridgeBinary = () => built("SOLVARINE_BRIDGE", "solvarine-bridge");

export const work = mkdtempSync(join(tmpdir(), "bridge-client-"));
after(() => rmSync(work, { recursive: true, force: true }));

// A loopback port nothing listens on, so that service requests fail at once.
export async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  await new Promise((resolve) => server.close(resolve));
  assert.ok(address && typeof address === "object");
  return address.port;
}

/** The real bridge's environment in fixture mode, with its own data folder `name`. */
export async function fixtureEnv(name: string): Promise<NodeJS.ProcessEnv> {
  return {
    ...process.env,
    SOLVARINE_TEST_FIXTURE: "1",
    SOLVARINE_DATA_DIR: join(work, name),
    SOLVARINE_SERVICE_HOST: `localhost:${await closedPort()}`,
  };
}

export interface StandInPlan {
  /** Says "ready" first (default true); when false it also answers nothing, as a bridge stuck at start-up. */
  ready?: boolean;
  /** Each answer comes this long after the one before (one at a time, as the bridge runs them). */
  delayMs?: number;
  /** Ends with status 3 on reading this many commands. */
  endAfter?: number;
  /** Lines written in the same write as each answer, before it. */
  before?: unknown[];
  /** Goes on running when its input ends. */
  ignoreEnd?: boolean;
}

/**
 * A stand-in for the bridge, as [command, ...args] for BridgeClient's `command` and `args`. It
 * cannot read "announcement" commands: those get the bridge's answer to a line that is not a
 * command, with id 0. Every other command is answered with data null.
 */
export function standIn(plan: StandInPlan = {}): { command: string; args: string[] } {
  const path = join(work, "stand-in.mjs");
  if (!existsSync(path)) writeFileSync(path, standInSource);
  return { command: process.execPath, args: [path, JSON.stringify(plan)] };
}

const standInSource = `
  import { createInterface } from "node:readline";
  const plan = { ready: true, delayMs: 0, endAfter: 0, before: [], ignoreEnd: false, ...JSON.parse(process.argv[2]) };
  const line = (value) => JSON.stringify(value) + "\\n";
  if (plan.ready) process.stdout.write(line({ data: null, event: "ready" }));
  let queue = Promise.resolve(), read = 0;
  for await (const text of createInterface({ input: process.stdin })) {
    const { id, method } = JSON.parse(text);
    if (++read === plan.endAfter) { process.stderr.write("stand-in: ending\\n"); process.exit(3); }
    if (!plan.ready) continue;
    const answer = method === "announcement" ? { error: "invalid command", id: 0 } : { data: null, id };
    queue = queue.then(() => new Promise((r) => setTimeout(r, plan.delayMs))).then(() =>
      process.stdout.write(plan.before.map(line).join("") + line(answer)));
  }
  await queue;
  if (plan.ignoreEnd) setInterval(() => {}, 1000);
`;
