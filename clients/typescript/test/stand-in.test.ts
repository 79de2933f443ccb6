// The client's own rules against a stand-in bridge (helpers.ts) that answers slowly, ends, says
// nothing, or writes events in the same chunk as its answers: the command clock, answers matched
// in order, the end of the process, listeners that fail, and the event API.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import {
  BridgeClient,
  BridgeExitedError,
  BridgeUnresponsiveError,
  CommandAbortedError,
  CommandError,
  CommandTimeoutError,
  type BridgeEvent,
  type Events,
  type ListenerError,
} from "solvarine-bridge-client";
import { standIn, WAIT, work } from "./helpers.js";

const news: Events["news"] = { id: "7", summary: "s", title: "t", url: "" };
const newsLine = { data: news, event: "news" };
const connectionLine = { data: false, event: "connection" };

test("a command's clock starts when the bridge can start it, not when it was sent", async () => {
  // Each answer takes 300 ms after the one before: the eighth comes 2.4 s after it was sent,
  // yet within 2 s of the bridge starting it.
  const client = new BridgeClient({ ...standIn({ delayMs: 300 }), commandTimeoutMs: 2000 });
  await client.ready;
  const answers = await Promise.all(Array.from({ length: 8 }, () => client.call("snapshot")));
  assert.deepEqual(answers, Array(8).fill(null));
  await client.close();

  // The silence bound is set apart, so that only the command's own clock can end the call.
  const slow = new BridgeClient({ ...standIn({ delayMs: 500 }), commandTimeoutMs: 300, unresponsiveTimeoutMs: WAIT });
  try {
    await slow.ready;
    await assert.rejects(slow.call("refresh"), (e: unknown) => e instanceof CommandTimeoutError && e.since === "start" && e.code === "ERR_COMMAND_TIMEOUT");
  } finally {
    await slow.close();
  }
});

test("an answer with id 0 fails the command the bridge was running, and the next one goes on", async () => {
  const client = new BridgeClient(standIn({ delayMs: 50 }));
  await client.ready;
  const unread = client.call("announcement", { id: "1" });
  const next = client.call("snapshot");
  await assert.rejects(unread, (e: unknown) => e instanceof CommandError && e.error === "invalid command");
  assert.equal(await next, null);
  await client.close();
});

test("everything pending is refused when the process ends, with how it ended", async () => {
  const client = new BridgeClient(standIn({ delayMs: 1000, endAfter: 2 }));
  const first = client.call("snapshot");
  const second = client.call("refresh");
  for (const pending of [first, second]) {
    await assert.rejects(pending, (e: unknown) => {
      assert.ok(e instanceof BridgeExitedError);
      assert.equal(e.code, "ERR_BRIDGE_EXITED");
      assert.deepEqual([e.exit?.code, e.exit?.signal], [3, null]);
      assert.match(e.message, /status 3: stand-in: ending/);
      return true;
    });
  }

  const missing = new BridgeClient({ command: join(work, "no-such-program") });
  await assert.rejects(missing.call("snapshot"), BridgeExitedError);
  await assert.rejects(missing.ready, BridgeExitedError);
  assert.equal((await missing.exited).spawnError?.message.includes("ENOENT"), true);
});

test("listeners that fail cost only their own call: every line is still read, and said", async () => {
  // The events come in the same chunk as each answer, so a throw that escaped would drop the
  // answers after it.
  const failures: ListenerError[] = [];
  const client = new BridgeClient({
    ...standIn({ before: [newsLine, connectionLine] }),
    listenerError: (e) => failures.push(e),
  });
  const heard: string[] = [];
  client.on("news", () => {
    throw new Error("thrown");
  });
  client.on("news", () => void heard.push("news after the thrower"));
  client.on("connection", async () => {
    throw new Error("rejected");
  });
  client.on("connection", (up) => void heard.push(`connection ${up}`));
  let traced = 0;
  const traceClient = new BridgeClient({
    ...standIn(),
    trace: () => {
      traced += 1;
      throw new Error("trace");
    },
    listenerError: (e) => failures.push(e),
  });
  await Promise.all([client.ready, traceClient.ready]);

  const answers = await Promise.all(Array.from({ length: 20 }, (_, i) => client.call("calendar", { delta: i })));
  assert.deepEqual(answers, Array(20).fill(null));
  assert.equal(await traceClient.call("snapshot"), null);
  await new Promise((resolve) => setImmediate(resolve));  // the rejections are reported a turn later
  assert.equal(heard.length, 40);
  const said = (source: string, text: string) => failures.filter((e) => e.source === source && (e.cause as Error).message === text).length;
  assert.deepEqual([said("news", "thrown"), said("connection", "rejected"), said("trace", "trace")], [20, 20, traced]);
  assert.equal(traced, 3);  // ready, the command, its answer
  assert.ok(failures.every((e) => e.code === "ERR_LISTENER_FAILED"));
  await Promise.all([client.close(), traceClient.close()]);
});

test("on() returns its removal, off() removes a once() listener, once() fires once", async () => {
  const client = new BridgeClient(standIn({ before: [newsLine] }));
  const counts = { on: 0, removed: 0, once: 0, onceOff: 0, twice: 0 };
  client.on("news", () => void counts.on++);
  const remove = client.on("news", () => void counts.removed++);
  client.once("news", () => void counts.once++);
  const onceOff = () => void counts.onceOff++;
  client.once("news", onceOff);
  client.off("news", onceOff);
  // The same function twice: off() takes one registration away.
  const twice = () => void counts.twice++;
  client.on("news", twice);
  client.on("news", twice);
  client.off("news", twice);
  await client.ready;
  await client.call("snapshot");
  remove();
  remove();  // a second call changes nothing
  await client.call("snapshot");
  assert.deepEqual(counts, { on: 2, removed: 1, once: 1, onceOff: 0, twice: 2 });
  await client.close();
});

test("events as async iterators: one event's payloads, every event line, buffered until read", async () => {
  const client = new BridgeClient(standIn({ before: [newsLine, connectionLine] }));
  const newsOnly = client.events("news");
  const all = client.events();
  const stop = new AbortController();
  const stopped = client.events("connection", { signal: stop.signal });
  await client.ready;
  await client.call("snapshot");
  await client.call("snapshot");

  // Read after the lines came: they were buffered. `break` ends the iteration.
  const payloads: Events["news"][] = [];
  for await (const payload of newsOnly) {
    payloads.push(payload);
    if (payloads.length === 2) break;
  }
  assert.deepEqual(payloads, [news, news]);
  assert.deepEqual(await newsOnly.next(), { value: undefined, done: true });

  stop.abort();  // what is buffered is still read, then it ends
  const connections: boolean[] = [];
  for await (const up of stopped) connections.push(up);
  assert.deepEqual(connections, [false, false]);

  // The bridge's end ends the iteration after what it holds.
  await client.close();
  const lines: BridgeEvent[] = [];
  for await (const line of all) lines.push(line);
  assert.deepEqual(lines.map((l) => l.event), ["ready", "news", "connection", "news", "connection"]);
  const ready = lines[0];
  assert.ok(ready?.event === "ready");
  assert.equal(ready.data, null);
  const late = client.events();
  assert.deepEqual(await late.next(), { value: undefined, done: true });
});

test("one AbortSignal for many calls: aborting settles them all, without a listener per call", async () => {
  const warnings: string[] = [];
  const warned = (w: Error) => void warnings.push(w.message);
  process.on("warning", warned);
  const client = new BridgeClient(standIn({ delayMs: 100 }));
  await client.ready;
  const page = new AbortController();
  const answered = await client.call("snapshot", undefined, { signal: page.signal });  // and released
  const calls = Array.from({ length: 20 }, () => client.call("snapshot", undefined, { signal: page.signal }));
  const unrelated = client.call("snapshot");
  page.abort();
  for (const call of calls) await assert.rejects(call, CommandAbortedError);
  assert.deepEqual([answered, await unrelated], [null, null]);
  await client.close();
  process.off("warning", warned);
  assert.deepEqual(warnings, []);
});

test("no \"ready\" in time: ready and the commands fail, and the bridge is ended", async () => {
  const client = new BridgeClient({ ...standIn({ ready: false }), readyTimeoutMs: 500 });
  const command = client.call("snapshot");
  for (const pending of [client.ready, command]) {
    await assert.rejects(pending, (e: unknown) => {
      assert.ok(e instanceof BridgeUnresponsiveError);
      assert.deepEqual([e.code, e.waitingFor, e.silentMs], ["ERR_BRIDGE_UNRESPONSIVE", "ready", 500]);
      return true;
    });
  }
  assert.equal((await client.exited).signal, "SIGKILL");
});

test("close() kills a bridge that does not end within its time-out", async () => {
  const client = new BridgeClient(standIn({ ignoreEnd: true }));
  await client.ready;
  const exit = await client.close({ timeoutMs: 500 });
  assert.deepEqual([exit.code, exit.signal], [null, "SIGKILL"]);
});
