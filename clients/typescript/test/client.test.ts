// The client against the real bridge (SOLVARINE_BRIDGE, the build's binary) in fixture mode
// and in normal mode against fake-market (SOLVARINE_FAKE_MARKET); every line both ways is
// validated with Ajv. Then the client's own rules (the command clock, a process that ends)
// against a stand-in bridge that answers slowly or ends.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import {
  BridgeClient,
  BridgeExitedError,
  CommandError,
  CommandTimeoutError,
  CommandTooLongError,
  type BridgeOptions,
  type EventName,
  type Events,
} from "solvarine-bridge-client";
import { loadContract, problems, repository } from "./ajv.js";

const contract = loadContract();
const WAIT = 60_000;  // generous: the sanitizer build on a busy machine is slow

function built(variable: string, name: string): string {
  const given = process.env[variable];
  if (given) return given;
  const found = ["build-asan", "build"].map((d) => join(repository, d, name)).find((p) => existsSync(p));
  if (!found) throw new Error(`${variable} is not set and no build has ${name}`);
  return found;
}
const bridgeBinary = built("SOLVARINE_BRIDGE", "solvarine-bridge");

const work = mkdtempSync(join(tmpdir(), "bridge-client-"));
after(() => rmSync(work, { recursive: true, force: true }));

// A client whose every line is checked against the schema; `checked()` asserts that all held.
function validatedClient(options: BridgeOptions) {
  const failures: string[] = [];
  let lines = 0;
  const client = new BridgeClient({
    ...options,
    trace: (direction, line) => {
      lines += 1;
      const why = problems(direction === "sent" ? contract.command : contract.output, JSON.parse(line));
      if (why) failures.push(`${direction}: ${why}: ${line.slice(0, 300)}`);
    },
  });
  const checked = () => {
    assert.deepEqual(failures, []);
    assert.ok(lines > 0);
  };
  return { client, checked };
}

function nextEvent<E extends EventName>(client: BridgeClient, event: E, accept: (p: Events[E]) => boolean = () => true) {
  return new Promise<Events[E]>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${event}" event within ${WAIT} ms`)), WAIT);
    const listener = (payload: Events[E]) => {
      if (!accept(payload)) return;
      clearTimeout(timer);
      client.off(event, listener);
      resolve(payload);
    };
    client.on(event, listener);
  });
}

// A loopback port nothing listens on, so that service requests fail at once.
async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  await new Promise((resolve) => server.close(resolve));
  assert.ok(address && typeof address === "object");
  return address.port;
}

test("fixture mode: results, a failed command, a line too long, close", { timeout: 4 * WAIT }, async () => {
  const env = {
    ...process.env,
    SOLVARINE_TEST_FIXTURE: "1",
    SOLVARINE_DATA_DIR: join(work, "fixture"),
    SOLVARINE_SERVICE_HOST: `localhost:${await closedPort()}`,
  };
  const { client, checked } = validatedClient({ command: bridgeBinary, env });
  const ready = await client.ready;
  assert.deepEqual(ready.rates?.map((r) => r.price), [100000, 150000, 200000, 250000]);

  // Answers come in order, each to its own promise.
  const [snapshot, english, month] = await Promise.all([
    client.call("snapshot"),
    client.call("settings", { language: "en", assets: ["usd-irt", "eur-irt"] }),
    client.call("calendar", { date: "2024-03-20" }),
  ]);
  assert.equal(snapshot.settings.language, "fa");
  assert.deepEqual(english.settings.assets, ["usd-irt", "eur-irt"]);
  assert.equal(month.month, "2024-03-20");
  assert.equal(month.days.length, 42);
  const rial = await client.call("convert", { amount: "1,250.5", from: "irt", to: "irr" });
  assert.equal(rial.amount, "12,505");

  // The bridge's refusal, as a typed error.
  await assert.rejects(client.call("convert", { amount: "1", from: "usd-irt", to: "irt" }), (e: unknown) => {
    assert.ok(e instanceof CommandError);
    assert.equal(e.error, "network request failed");
    assert.equal(e.method, "convert");
    return true;
  });

  // A line the bridge would end on is never sent; the bridge serves on.
  const title = "x".repeat(70_000);
  await assert.rejects(
    client.call("saveReminder", { title, date: "2024-03-21", hour: 8, minute: 0, repeat: 1, interval_minutes: 5 }),
    CommandTooLongError,
  );
  assert.equal((await client.call("snapshot")).version, "1.4.1");

  const pending = client.call("calendar");
  const exit = await client.close();
  assert.equal((await pending).days.length, 42, "a command sent before close is still answered");
  assert.deepEqual([exit.code, exit.signal, exit.stderr], [0, null, ""]);
  await assert.rejects(client.call("snapshot"), BridgeExitedError);
  checked();
});

// fake-market on a free loopback port with its own certificate authority.
async function startMarket(name: string, extra: string[]): Promise<{ host: string; ca: string; proc: ChildProcess }> {
  const binary = built("SOLVARINE_FAKE_MARKET", "fake-market");
  const proc = spawn(binary, ["--port", "0", "--pki-dir", join(work, name), "--tick-ms", "1000", ...extra], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  after(() => proc.kill());
  const first = await new Promise<string>((resolve, reject) => {
    let text = "";
    proc.stdout!.setEncoding("utf8").on("data", (chunk: string) => {
      text += chunk;
      if (text.includes("\n")) resolve(text);
    });
    proc.on("exit", () => reject(new Error(`fake-market ended: ${text}`)));
  });
  const found = /serving https:\/\/(\S+) \(use SSL_CERT_FILE=(\S+)\)/.exec(first);
  assert.ok(found, first);
  return { host: found[1]!, ca: found[2]!, proc };
}

function liveEnv(market: { host: string; ca: string }, dir: string): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = { ...process.env, SOLVARINE_DATA_DIR: join(work, dir), SOLVARINE_SERVICE_HOST: market.host, SSL_CERT_FILE: market.ca };
  delete env["SOLVARINE_TEST_FIXTURE"];
  return env;
}

test("normal mode against fake-market: rates, connection, refresh, a failed command", { timeout: 4 * WAIT }, async () => {
  const market = await startMarket("pki-live", []);
  const { client, checked } = validatedClient({ command: bridgeBinary, env: liveEnv(market, "live") });
  const catalog = nextEvent(client, "catalog");
  const rates = nextEvent(client, "rates");
  const connected = nextEvent(client, "connection", (up) => up);
  await client.ready;
  assert.ok((await catalog)?.some((item) => item.id === "usd-irt"));
  assert.deepEqual((await rates).rates.map((r) => r.id), ["usd-irt", "aed-irt", "gold-18k", "coin-emami"]);
  assert.equal(await connected, true);

  const fetched = nextEvent(client, "rates");
  const snapshot = await client.call("refresh");
  await fetched;  // written before the response
  assert.equal(snapshot.rates?.length, 4);
  const week = await client.call("history", { asset: "usd-irt", days: 7 });
  assert.equal(week?.length, 7);

  await assert.rejects(client.call("announcement", { id: "999999" }), (e: unknown) => {
    assert.ok(e instanceof CommandError);
    assert.equal(e.error, "server returned HTTP 404 (/api/v1/desktop/announcement)");
    return true;
  });
  const exit = await client.close();
  assert.equal(exit.code, 0);
  checked();
});

test("normal mode: the bridge killed in the middle of a command", { timeout: 4 * WAIT }, async () => {
  // Every reply comes 30 s late, so the command is still running when the bridge is killed.
  const market = await startMarket("pki-slow", ["--delay-ms", "30000"]);
  const { client, checked } = validatedClient({ command: bridgeBinary, env: liveEnv(market, "slow") });
  await client.ready;
  const history = client.call("history", { asset: "usd-irt", days: 7 });
  const later = client.call("snapshot");
  await new Promise((resolve) => setTimeout(resolve, 300));
  const exit = await client.kill("SIGKILL");
  assert.deepEqual([exit.code, exit.signal], [null, "SIGKILL"]);
  for (const pending of [history, later]) {
    await assert.rejects(pending, (e: unknown) => e instanceof BridgeExitedError && e.exit?.signal === "SIGKILL");
  }
  checked();
});

// A stand-in for the bridge: says "ready", then answers each command `delayMs` after the
// previous answer (one at a time, as the bridge does); with `endAfter`, ends with status 3 once
// it has read that many. It cannot read "announcement" commands: those get the bridge's answer
// to a line that is not a command, with id 0.
function standIn(delayMs: number, endAfter = 0): string {
  const path = join(work, `stand-in-${delayMs}-${endAfter}.mjs`);
  writeFileSync(path, `
    import { createInterface } from "node:readline";
    let queue = Promise.resolve(), read = 0;
    process.stdout.write(JSON.stringify({ data: null, event: "ready" }) + "\\n");
    for await (const line of createInterface({ input: process.stdin })) {
      const { id, method } = JSON.parse(line);
      if (++read === ${endAfter}) { process.stderr.write("stand-in: ending\\n"); process.exit(3); }
      const answer = method === "announcement" ? { error: "invalid command", id: 0 } : { data: null, id };
      queue = queue.then(() => new Promise((r) => setTimeout(r, ${delayMs}))).then(() =>
        process.stdout.write(JSON.stringify(answer) + "\\n"));
    }
    await queue;
  `);
  return path;
}

test("a command's clock starts when the bridge can start it, not when it was sent", async () => {
  // Each answer takes 300 ms after the one before: the eighth comes 2.4 s after it was sent,
  // yet within 2 s of the bridge starting it.
  const client = new BridgeClient({ command: process.execPath, args: [standIn(300)], commandTimeoutMs: 2000 });
  await client.ready;
  const answers = await Promise.all(Array.from({ length: 8 }, () => client.call("snapshot")));
  assert.deepEqual(answers, Array(8).fill(null));
  await client.close();

  const slow = new BridgeClient({ command: process.execPath, args: [standIn(500)], commandTimeoutMs: 300 });
  await slow.ready;
  await assert.rejects(slow.call("refresh"), CommandTimeoutError);
  await slow.close();
});

test("an answer with id 0 fails the command the bridge was running, and the next one goes on", async () => {
  const client = new BridgeClient({ command: process.execPath, args: [standIn(50)] });
  await client.ready;
  const unread = client.call("announcement", { id: "1" });
  const next = client.call("snapshot");
  await assert.rejects(unread, (e: unknown) => e instanceof CommandError && e.error === "invalid command");
  assert.equal(await next, null);
  await client.close();
});

test("everything pending is refused when the process ends, with how it ended", async () => {
  const client = new BridgeClient({ command: process.execPath, args: [standIn(1000, 2)] });
  const first = client.call("snapshot");
  const second = client.call("refresh");
  for (const pending of [first, second]) {
    await assert.rejects(pending, (e: unknown) => {
      assert.ok(e instanceof BridgeExitedError);
      assert.deepEqual([e.exit?.code, e.exit?.signal], [3, null]);
      assert.match(e.message, /status 3: stand-in: ending/);
      return true;
    });
  }

  const missing = new BridgeClient({ command: join(work, "no-such-program") });
  await assert.rejects(missing.call("snapshot"), BridgeExitedError);
  assert.equal((await missing.exited).spawnError?.message.includes("ENOENT"), true);
});
