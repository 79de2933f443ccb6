// The gateway as another program on the machine sees it: it answers only its own page, and
// only on 127.0.0.1; it relays commands and events; it stops the bridge when the page is gone.
import assert from "node:assert/strict";
import { request } from "node:http";
import { after, before, describe, test } from "node:test";
import WebSocket from "ws";
import { bridgeOf, bridgePath, cleanup, startGateway, type Gateway } from "./harness.js";

/** The status of a WebSocket upgrade with these headers: 101 when accepted. */
function upgradeStatus(g: Gateway, opts: { secret?: string; origin?: string; host?: string; path?: string }): Promise<number> {
  const path = opts.path ?? `/bridge?secret=${encodeURIComponent(opts.secret ?? g.secret)}`;
  return new Promise((resolve, reject) => {
    const headers: Record<string, string> = { Host: opts.host ?? `127.0.0.1:${g.port}` };
    if (opts.origin !== "") headers.Origin = opts.origin ?? g.origin;
    const ws = new WebSocket(`ws://127.0.0.1:${g.port}${path}`, { headers });
    ws.on("open", () => {
      ws.close();
      resolve(101);
    });
    ws.on("unexpected-response", (_req, res) => resolve(res.statusCode ?? 0));
    ws.on("error", reject);
  });
}

function get(g: Gateway, path: string, host = `127.0.0.1:${g.port}`): Promise<{ status: number; headers: Record<string, unknown>; body: string }> {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port: g.port, path, headers: { Host: host } }, (res) => {
      let body = "";
      res.on("data", (d) => (body += String(d)));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

/** An open connection to the gateway, with every message it received. */
async function connect(g: Gateway): Promise<{ ws: WebSocket; seen: Record<string, unknown>[]; next: (p: (m: Record<string, unknown>) => boolean) => Promise<Record<string, unknown>> }> {
  const ws = new WebSocket(`ws://127.0.0.1:${g.port}/bridge?secret=${g.secret}`, { origin: g.origin });
  const seen: Record<string, unknown>[] = [];
  const waiters: { p: (m: Record<string, unknown>) => boolean; resolve: (m: Record<string, unknown>) => void }[] = [];
  ws.on("message", (data) => {
    const m = JSON.parse(String(data)) as Record<string, unknown>;
    seen.push(m);
    for (const w of waiters.splice(0)) (w.p(m) ? w.resolve(m) : waiters.push(w));
  });
  await new Promise((resolve, reject) => ws.once("open", resolve).once("error", reject));
  const next = (p: (m: Record<string, unknown>) => boolean) => {
    const had = seen.find(p);
    return had ? Promise.resolve(had) : new Promise<Record<string, unknown>>((resolve) => waiters.push({ p, resolve }));
  };
  return { ws, seen, next };
}

describe("gateway", { skip: bridgePath ? false : "SOLVARINE_BRIDGE is not set" }, () => {
  let g: Gateway;
  before(async () => {
    g = await startGateway({ SOLVARINE_TEST_FIXTURE: "1" });
  });
  after(cleanup);

  test("the address is 127.0.0.1 on a free port, with a long secret", () => {
    assert.match(g.url, /^http:\/\/127\.0\.0\.1:\d+\/#[A-Za-z0-9_-]{43}$/);
  });

  test("refuses an upgrade without its secret, from another origin or to another host", async () => {
    const cases: [string, Parameters<typeof upgradeStatus>[1], number][] = [
      ["its own page", {}, 101],
      ["a wrong secret", { secret: "x".repeat(43) }, 403],
      ["the secret with one character changed", { secret: g.secret.slice(0, -1) + (g.secret.endsWith("A") ? "B" : "A") }, 403],
      ["no secret", { path: "/bridge" }, 403],
      ["a foreign Origin", { origin: "http://evil.example" }, 403],
      ["the same host on another port as Origin", { origin: `http://127.0.0.1:${g.port + 1}` }, 403],
      ["localhost as Origin", { origin: `http://localhost:${g.port}` }, 403],
      ["no Origin", { origin: "" }, 403],
      ["a foreign Host (a re-bound name)", { host: `evil.example:${g.port}` }, 421],
      ["another path", { path: `/other?secret=${g.secret}` }, 404],
    ];
    for (const [what, opts, want] of cases) assert.equal(await upgradeStatus(g, opts), want, what);
  });

  test("serves the page under a policy that allows only itself, and nothing to a foreign Host", async () => {
    const page = await get(g, "/");
    assert.equal(page.status, 200);
    const csp = String(page.headers["content-security-policy"]);
    assert.match(csp, /default-src 'none'/);
    assert.match(csp, /script-src 'self'(;|$)/);
    assert.match(csp, new RegExp(`connect-src ws://127\\.0\\.0\\.1:${g.port}(;|$)`));
    assert.doesNotMatch(csp, /unsafe|\*/);
    assert.equal((await get(g, "/app.js")).status, 200);
    assert.equal((await get(g, "/", `evil.example:${g.port}`)).status, 421);
    assert.equal((await get(g, "/../package.json")).status, 404);
  });

  test("relays commands with the page's ids, the bridge's errors unchanged, and the gateway's own", async () => {
    const c = await connect(g);
    assert.deepEqual((await c.next((m) => "gateway" in m)).gateway, { state: "running", ready_at: (c.seen[0]!.gateway as { ready_at: number }).ready_at, fixture: true });
    c.ws.send(JSON.stringify({ id: 41, method: "calendar", params: { date: "2024-03-20" } }));
    c.ws.send(JSON.stringify({ id: 42, method: "history", params: { asset: "usd-irt", days: 2 } }));
    c.ws.send(JSON.stringify({ id: 43, method: "Snapshot" }));
    const month = await c.next((m) => m.id === 41);
    assert.equal((month.data as { month: string }).month, "2024-03-20");
    assert.deepEqual(await c.next((m) => m.id === 42), { error: "invalid period", id: 42 });
    assert.deepEqual(await c.next((m) => m.id === 43), { error: "unknown method", id: 43 });
    // Not a command at all: the gateway closes that connection rather than guess.
    c.ws.send("[1,2]");
    const code = await new Promise((resolve) => c.ws.once("close", resolve));
    assert.equal(code, 1008);
  });
});

describe("gateway lifetime", { skip: bridgePath ? false : "SOLVARINE_BRIDGE is not set" }, () => {
  after(cleanup);

  test("a bridge that ended is reported, and started again on the page's word", async () => {
    const g = await startGateway({ SOLVARINE_TEST_FIXTURE: "1" });
    const c = await connect(g);
    await c.next((m) => (m.gateway as { state?: string } | undefined)?.state === "running");
    const bridge = bridgeOf(g);
    process.kill(bridge, "SIGKILL");
    const ended = await c.next((m) => (m.gateway as { state?: string } | undefined)?.state === "exited");
    assert.match((ended.gateway as { detail: string }).detail, /SIGKILL/);
    c.ws.send(JSON.stringify({ id: 1, method: "snapshot" }));
    assert.deepEqual(await c.next((m) => m.id === 1), { failure: "exited", id: 1 });
    c.ws.send(JSON.stringify({ gateway: "restart" }));
    await c.next((m) => m.event === "ready");
    await c.next((m) => (m.gateway as { state?: string } | undefined)?.state === "running" && c.seen.indexOf(m) > c.seen.indexOf(ended));
    assert.notEqual(bridgeOf(g), bridge);
    c.ws.close();
  });

  test("stops the bridge and itself when the page has been gone for the idle time", async () => {
    const g = await startGateway({ SOLVARINE_TEST_FIXTURE: "1" }, ["--idle-seconds", "1"]);
    const c = await connect(g);
    await c.next((m) => "gateway" in m);
    const bridge = bridgeOf(g);
    const exited = new Promise<number | null>((resolve) => g.child.once("exit", resolve));
    c.ws.close();
    assert.equal(await exited, 0);
    assert.throws(() => process.kill(bridge, 0), /ESRCH/);
  });
});

