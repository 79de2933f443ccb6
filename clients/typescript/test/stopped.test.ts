// The real bridge (fixture mode) stopped with SIGSTOP while commands wait, as a hung or suspended
// bridge looks from the front end: the bound on its silence fails every waiting command at once,
// a call's own time-out and its AbortSignal settle that call alone, and once the bridge goes on
// (SIGCONT) its late answers are matched in order and later commands get their own.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import {
  BridgeClient,
  BridgeUnresponsiveError,
  CommandAbortedError,
  CommandTimeoutError,
} from "solvarine-bridge-client";
import { WAIT, bridgeBinary, fixtureEnv } from "./helpers.js";

// A test that fails must not leave a stopped bridge behind: it would keep this process waiting.
const started: BridgeClient[] = [];
after(() => Promise.all(started.map((c) => c.kill("SIGKILL"))));

async function stoppedBridge(name: string, timeoutMs: number, sent: string[] = []) {
  const client = new BridgeClient({
    command: bridgeBinary(),
    env: await fixtureEnv(name),
    commandTimeoutMs: timeoutMs,
    readyTimeoutMs: WAIT,
    trace: (direction, line) => void (direction === "sent" && sent.push(JSON.parse(line).method)),
  });
  started.push(client);
  await client.ready;
  process.kill(client.pid!, "SIGSTOP");
  const resume = () => process.kill(client.pid!, "SIGCONT");
  return { client, resume };
}

test("a stopped bridge: every waiting command fails at once, not one time-out after another", { timeout: 4 * WAIT }, async () => {
  const timeoutMs = 2000;
  const { client, resume } = await stoppedBridge("stopped", timeoutMs);
  const settledAt: number[] = [];
  const waiting = Array.from({ length: 50 }, () =>
    client.call("snapshot").then(
      () => assert.fail("answered by a stopped bridge"),
      (e: unknown) => {
        settledAt.push(performance.now());
        return e;
      },
    ),
  );
  const errors = await Promise.all(waiting);
  // The first command ran out of its own time; the rest failed for the silence, all together:
  // one command time-out after another, the last would have waited 50 of them.
  assert.ok(errors[0] instanceof CommandTimeoutError);
  assert.equal(errors[0].since, "start");
  for (const e of errors.slice(1)) {
    assert.ok(e instanceof BridgeUnresponsiveError);
    assert.deepEqual([e.code, e.waitingFor, e.silentMs], ["ERR_BRIDGE_UNRESPONSIVE", "answer", timeoutMs]);
  }
  assert.ok(Math.max(...settledAt) - Math.min(...settledAt) < timeoutMs, "they fail together");

  // Going on, the bridge answers the 50 given up on; those answers are dropped, and the next
  // command gets its own.
  resume();
  const month = await client.call("calendar", { date: "2024-03-20" });
  assert.equal(month.days.length, 42);
  assert.equal((await client.close()).code, 0);
});

test("a call's own time-out and its AbortSignal settle that call; the answers stay in order", { timeout: 4 * WAIT }, async () => {
  const sent: string[] = [];
  const { client, resume } = await stoppedBridge("aborted", WAIT, sent);
  const quick = client.call("snapshot", undefined, { timeoutMs: 300 });
  const abort = new AbortController();
  const aborted = client.call("settings", { language: "en" }, { signal: abort.signal });
  const month = client.call("calendar", { date: "2024-03-20" });

  await assert.rejects(quick, (e: unknown) => e instanceof CommandTimeoutError && e.since === "call" && e.timeoutMs === 300);
  abort.abort(new Error("the user left the page"));
  await assert.rejects(aborted, (e: unknown) => {
    assert.ok(e instanceof CommandAbortedError);
    assert.deepEqual([e.code, e.name, (e.cause as Error).message], ["ABORT_ERR", "AbortError", "the user left the page"]);
    return true;
  });
  // A signal that has fired already: nothing is sent.
  const before = new AbortController();
  before.abort();
  await assert.rejects(client.call("refresh", undefined, { signal: before.signal }), (e: unknown) => e instanceof CommandAbortedError && e.id === undefined);

  // The bridge still ran the aborted "settings" (it was sent); the calendar gets its own answer.
  resume();
  assert.equal((await month).month, "2024-03-20");
  const snapshot = await client.call("snapshot");
  assert.equal(snapshot.settings.language, "en");
  assert.deepEqual(sent, ["snapshot", "settings", "calendar", "snapshot"], "the aborted refresh was never sent");
  assert.equal((await client.close()).code, 0);
});

test("await using: the bridge is closed at the end of the block", { timeout: 2 * WAIT }, async () => {
  let exited: Promise<unknown>;
  {
    await using client = new BridgeClient({ command: bridgeBinary(), env: await fixtureEnv("disposed") });
    await client.ready;
    exited = client.exited;
  }
  assert.deepEqual(await exited, { code: 0, signal: null, stderr: "" });
});
