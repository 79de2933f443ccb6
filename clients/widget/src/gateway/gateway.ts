// The gateway: serves the page's files and one WebSocket on 127.0.0.1, and relays between the
// page and the bridge. Page to gateway: a command {"id","method","params"} as the bridge reads it,
// or {"gateway":"restart"}. Gateway to page: the bridge's answer with the page's id
// ({"data"|"error","id"}), a {"failure","id"} when the bridge gave none, every event line of the
// bridge unchanged, and {"gateway":{state…}} whenever the bridge starts, is ready or ends. A page
// that connects gets the state, and the announcement on show (the bridge shows each only once).
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocketServer, type WebSocket } from "ws";
import { BridgeHolder, type BridgeState } from "./bridge_holder.js";
import { checkRequest, checkUpgrade, homeOf, securityHeaders, type Home } from "./guard.js";
import type { BridgeOptions } from "solvarine-bridge-client";

export interface StaticFile {
  type: string;
  body: Buffer;
}

export interface GatewayOptions {
  bridge: BridgeOptions;
  /** URL path → file, the whole of what is served. */
  files: ReadonlyMap<string, StaticFile>;
  secret: string;
  /** 0 for a free port. */
  port?: number;
  /** After the last page connection has been gone this long, the bridge is stopped and `idle` called. */
  idleMs: number;
  idle: () => void;
}

/** A page message is at most a command line of the bridge (65,535 bytes) with room to spare. */
const maxMessageBytes = 128 * 1024;
/** Connections at once (windows, reloads), and commands one connection may have waiting. */
const maxConnections = 8;
const maxPendingPerConnection = 64;

export class Gateway {
  readonly holder: BridgeHolder;
  #server: Server;
  #sockets = new WebSocketServer({ noServer: true, maxPayload: maxMessageBytes, perMessageDeflate: false });
  #home: Home | undefined;
  #idleTimer: ReturnType<typeof setTimeout> | undefined;
  /** The announcement on show (the bridge's last "news" line), for a page that connects later. */
  #news: string | undefined;

  constructor(private readonly options: GatewayOptions) {
    this.holder = new BridgeHolder(options.bridge, {
      line: (text, event) => {
        if (event === "news") this.#news = text;
        this.#broadcast(text);
      },
      state: (state) => {
        if (state.state === "starting") this.#news = undefined;
        this.#broadcast(stateMessage(state));
      },
    });
    this.#server = createServer((req, res) => this.#serve(req, res));
    this.#server.on("upgrade", (req, socket, head) => this.#upgrade(req, socket, head));
    this.#sockets.on("connection", (ws) => this.#connected(ws));
  }

  /** Listens on 127.0.0.1 and starts the bridge; resolves with the page's whole address. */
  async start(): Promise<string> {
    await new Promise<void>((resolve, reject) => {
      this.#server.once("error", reject);
      this.#server.listen(this.options.port ?? 0, "127.0.0.1", () => resolve());
    });
    const address = this.#server.address();
    if (address === null || typeof address === "string") throw new Error("no port");
    this.#home = homeOf(address.port);
    await this.holder.start();
    return `${this.#home.origin}/#${this.options.secret}`;
  }

  /** Stops the bridge and closes every connection. */
  async stop(): Promise<void> {
    clearTimeout(this.#idleTimer);
    for (const ws of this.#sockets.clients) ws.terminate();
    this.#server.close();
    await this.holder.stop();
  }

  #serve(req: IncomingMessage, res: ServerResponse): void {
    const home = this.#home!;
    const headers = securityHeaders(home);
    const refusal = checkRequest(req, home);
    const path = new URL(req.url ?? "/", home.origin).pathname;
    const file = refusal ? undefined : this.options.files.get(path);
    if (refusal || !file) {
      res.writeHead(refusal?.status ?? 404, { ...headers, "Content-Type": "text/plain; charset=utf-8" });
      res.end(refusal?.reason ?? "not found");
      return;
    }
    res.writeHead(200, { ...headers, "Content-Type": file.type, "Content-Length": file.body.length });
    res.end(req.method === "HEAD" ? undefined : file.body);
  }

  #upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    const home = this.#home!;
    let refusal = checkUpgrade(req, home, this.options.secret);
    if (!refusal && this.#sockets.clients.size >= maxConnections) refusal = { status: 503, reason: "too many connections" };
    if (refusal) {
      socket.end(`HTTP/1.1 ${refusal.status} ${refusal.reason}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    this.#sockets.handleUpgrade(req, socket, head, (ws) => this.#sockets.emit("connection", ws, req));
  }

  #connected(ws: WebSocket): void {
    clearTimeout(this.#idleTimer);
    let pending = 0;
    const gone = new AbortController();
    ws.send(stateMessage(this.holder.state));
    if (this.#news) ws.send(this.#news);
    ws.on("message", (raw, isBinary) => {
      const message = isBinary ? undefined : parse(raw.toString());
      if (message === "restart") {
        void this.holder.start();
        return;
      }
      if (!message) {
        ws.close(1008, "not a command");
        return;
      }
      if (pending >= maxPendingPerConnection) {
        ws.send(JSON.stringify({ failure: "busy", id: message.id }));
        return;
      }
      pending++;
      void this.holder.call(message.method, message.params, gone.signal).then((outcome) => {
        pending--;
        if (ws.readyState === ws.OPEN) ws.send(JSON.stringify({ ...outcome, id: message.id }));
      });
    });
    ws.on("close", () => {
      gone.abort();
      if (this.#sockets.clients.size === 0) this.#armIdle();
    });
  }

  #armIdle(): void {
    clearTimeout(this.#idleTimer);
    this.#idleTimer = setTimeout(() => {
      if (this.#sockets.clients.size > 0) return;
      void this.stop().then(this.options.idle);
    }, this.options.idleMs);
  }

  #broadcast(text: string): void {
    for (const ws of this.#sockets.clients) if (ws.readyState === ws.OPEN) ws.send(text);
  }
}

interface PageCommand {
  id: number;
  method: string;
  params?: unknown;
}

/** A page message: "restart", a command envelope, or undefined for anything else. */
function parse(text: string): PageCommand | "restart" | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  const v = value as Record<string, unknown>;
  if (v.gateway === "restart") return "restart";
  if (!Number.isSafeInteger(v.id) || typeof v.method !== "string") return undefined;
  return "params" in v ? { id: v.id as number, method: v.method, params: v.params } : { id: v.id as number, method: v.method };
}

function stateMessage(state: BridgeState): string {
  return JSON.stringify({ gateway: state });
}
