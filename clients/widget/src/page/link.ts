// The page's end of the gateway's WebSocket: numbered commands resolved with the bridge's
// answer, the bridge's events, and the state of the bridge process and of this connection.
import type { BridgeEvent, MethodName, ParamsArgs, ResultOf } from "solvarine-bridge-client";

/** Why a command has no result: the bridge's own message, or the gateway's word for no answer. */
export class CommandFailed extends Error {
  constructor(
    /** The bridge's message ("network request failed", …), or "" when it gave no answer. */
    readonly error: string,
    /** Set when the bridge gave no answer: "timeout", "exited", "too-long", "busy", "lost". */
    readonly failure?: string,
  ) {
    super(error || failure);
  }
}

export type HostState =
  | { state: "connecting" }
  | { state: "starting" }
  | { state: "running"; ready_at: number; fixture: boolean }
  | { state: "exited"; detail: string }
  | { state: "lost" };

export interface LinkEvents {
  event(e: BridgeEvent): void;
  state(s: HostState): void;
  /** The socket is open: commands can go. */
  opened(): void;
}

type Waiting = { resolve: (v: unknown) => void; reject: (e: Error) => void };

export class Link {
  #ws: WebSocket | undefined;
  #next = 1;
  #waiting = new Map<number, Waiting>();
  #retry = 500;

  constructor(
    private readonly address: string,
    private readonly events: LinkEvents,
  ) {}

  open(): void {
    const ws = new WebSocket(this.address);
    this.#ws = ws;
    ws.onopen = () => {
      this.#retry = 500;
      performance.mark("widget:socket-open");
      this.events.opened();
    };
    ws.onmessage = (m) => this.#receive(String(m.data));
    ws.onclose = () => {
      if (this.#ws !== ws) return;
      for (const w of this.#waiting.values()) w.reject(new CommandFailed("", "lost"));
      this.#waiting.clear();
      this.events.state({ state: "lost" });
      // The gateway may only be restarting the page's connection (a reload elsewhere); try again.
      setTimeout(() => this.open(), this.#retry);
      this.#retry = Math.min(this.#retry * 2, 10_000);
    };
  }

  call<M extends MethodName>(method: M, ...params: ParamsArgs<M>): Promise<ResultOf<M>> {
    const ws = this.#ws;
    if (!ws || ws.readyState !== WebSocket.OPEN) return Promise.reject(new CommandFailed("", "lost"));
    const id = this.#next++;
    const given = params[0];
    ws.send(JSON.stringify(given === undefined ? { id, method } : { id, method, params: given }));
    return new Promise((resolve, reject) => {
      this.#waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
    });
  }

  /** Asks the gateway to start the bridge again after it ended. */
  restart(): void {
    this.#ws?.send(JSON.stringify({ gateway: "restart" }));
  }

  #receive(text: string): void {
    let line: Record<string, unknown>;
    try {
      line = JSON.parse(text) as Record<string, unknown>;
    } catch {
      return;
    }
    if (typeof line.event === "string") {
      this.events.event(line as unknown as BridgeEvent);
      return;
    }
    if (line.gateway && typeof line.gateway === "object") {
      this.events.state(line.gateway as HostState);
      return;
    }
    const waiting = typeof line.id === "number" ? this.#waiting.get(line.id) : undefined;
    if (!waiting) return;
    this.#waiting.delete(line.id as number);
    if (typeof line.error === "string") waiting.reject(new CommandFailed(line.error));
    else if (typeof line.failure === "string") waiting.reject(new CommandFailed("", line.failure));
    else waiting.resolve(line.data);
  }
}

/** The WebSocket address for this page: its own host, and the secret its address carries. */
export function socketAddress(location: Location): string {
  const secret = location.hash.replace(/^#/, "");
  return `ws://${location.host}/bridge?secret=${encodeURIComponent(secret)}`;
}
