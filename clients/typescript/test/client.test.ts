// The client against the real bridge (SOLVARINE_BRIDGE, the build's binary) in fixture mode
// and in normal mode against fake-market (SOLVARINE_FAKE_MARKET); every line both ways is
// validated with Ajv.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { join } from "node:path";
import { after, test } from "node:test";
import {
  BridgeClient,
  BridgeExitedError,
  CommandError,
  CommandTooLongError,
  type BridgeOptions,
  type EventName,
  type Events,
  type ListenerError,
} from "solvarine-bridge-client";
import { loadContract, problems } from "./ajv.js";
import { WAIT, bridgeBinary, built, fixtureEnv, work } from "./helpers.js";

const contract = loadContract();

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

test("fixture mode: results, a failed command, a line too long, close", { timeout: 4 * WAIT }, async () => {
  const env = await fixtureEnv("fixture");
  const listenerErrors: ListenerError[] = [];
  const { client, checked } = validatedClient({ command: bridgeBinary(), env, listenerError: (e) => listenerErrors.push(e) });
  // A listener that throws costs its own call only: "ready" still resolves, commands go on.
  client.on("ready", () => {
    throw new Error("a front end's bug");
  });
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
    assert.deepEqual([e.code, e.error, e.method], ["ERR_COMMAND_FAILED", "network request failed", "convert"]);
    return true;
  });

  // A line the bridge would end on is never sent; the bridge serves on.
  const title = "x".repeat(70_000);
  await assert.rejects(
    client.call("saveReminder", { title, date: "2024-03-21", hour: 8, minute: 0, repeat: 1, interval_minutes: 5 }),
    (e: unknown) => e instanceof CommandTooLongError && e.code === "ERR_COMMAND_TOO_LONG",
  );
  assert.equal((await client.call("snapshot")).version, "1.4.1");

  const pending = client.call("calendar");
  const exit = await client.close();
  assert.equal((await pending).days.length, 42, "a command sent before close is still answered");
  assert.deepEqual([exit.code, exit.signal, exit.stderr], [0, null, ""]);
  await assert.rejects(client.call("snapshot"), BridgeExitedError);
  assert.deepEqual(listenerErrors.map((e) => [e.code, e.source, (e.cause as Error).message]), [
    ["ERR_LISTENER_FAILED", "ready", "a front end's bug"],
  ]);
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
  const { client, checked } = validatedClient({ command: bridgeBinary(), env: liveEnv(market, "live") });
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
  const { client, checked } = validatedClient({ command: bridgeBinary(), env: liveEnv(market, "slow") });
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
