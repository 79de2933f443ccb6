// Holds the one bridge process through the typed client: starts it, starts it again when the
// page asks after it ended, passes every event line on as it came, and stops it.
import {
  BridgeClient,
  BridgeClientError,
  CommandError,
  describeExit,
  type BridgeClientErrorCode,
  type BridgeOptions,
  type MethodName,
} from "solvarine-bridge-client";

/** What the page is told about the bridge process. */
export type BridgeState =
  | { state: "starting" }
  | { state: "running"; ready_at: number; fixture: boolean }
  | { state: "exited"; detail: string };

/** A command's outcome as the page receives it: the bridge's own answer, or why there was none. */
export type Outcome =
  | { data: unknown }
  | { error: string }
  | { failure: Failure };

/** Why the bridge gave no answer, by the client's error code. */
export type Failure = "timeout" | "unresponsive" | "exited" | "too-long" | "aborted";
const failures: Partial<Record<BridgeClientErrorCode, Failure>> = {
  ERR_COMMAND_TIMEOUT: "timeout",
  ERR_BRIDGE_UNRESPONSIVE: "unresponsive",
  ERR_BRIDGE_EXITED: "exited",
  ERR_COMMAND_TOO_LONG: "too-long",
  ABORT_ERR: "aborted",
};

export interface HolderEvents {
  /** An event line of the bridge, exactly as it was written, and its event's name. */
  line(text: string, event: string): void;
  state(state: BridgeState): void;
}

/** How long a closed bridge may take to end before the client kills it. */
const closeGraceMs = 3000;

export class BridgeHolder {
  #client: BridgeClient | undefined;
  #state: BridgeState = { state: "starting" };

  constructor(
    private readonly options: BridgeOptions,
    private readonly events: HolderEvents,
  ) {}

  get state(): BridgeState {
    return this.#state;
  }

  /** Starts the bridge unless one runs; resolves when it is ready or has ended. */
  start(): Promise<void> {
    if (this.#client && this.#state.state !== "exited") return Promise.resolve();
    const client = new BridgeClient({
      ...this.options,
      trace: (direction, line) => {
        const event = direction === "received" ? eventOf(line) : undefined;
        if (event) this.events.line(line, event);
      },
    });
    this.#client = client;
    this.#set({ state: "starting" });
    client.exited.then((exit) => {
      if (this.#client === client) this.#set({ state: "exited", detail: describeExit(exit) });
    });
    return client.ready.then(
      () => {
        if (this.#client === client) this.#set({ state: "running", ready_at: Date.now(), fixture: (this.options.env ?? process.env).SOLVARINE_TEST_FIXTURE === "1" });
      },
      () => {},  // the exit above says why
    );
  }

  /**
   * Runs one command for the page; never rejects. `signal` settles it when the page has gone
   * (the bridge still runs it; nobody waits for the answer).
   */
  async call(method: string, params: unknown, signal: AbortSignal): Promise<Outcome> {
    const client = this.#client;
    if (!client || this.#state.state === "exited") return { failure: "exited" };
    // The method name and params are the page's and go on as they are: the bridge judges them
    // (an unknown name is its "unknown method"), so the gateway never reinterprets a command.
    const send = client.call.bind(client) as (m: MethodName, p: unknown, o: { signal: AbortSignal }) => Promise<unknown>;
    try {
      return { data: await send(method as MethodName, params, { signal }) };
    } catch (e) {
      if (e instanceof CommandError) return { error: e.error };
      if (e instanceof BridgeClientError && failures[e.code]) return { failure: failures[e.code]! };
      throw e;
    }
  }

  /** Ends the bridge's input, and kills it if it has not ended within a few seconds. */
  async stop(): Promise<void> {
    await this.#client?.close({ timeoutMs: closeGraceMs });
  }

  #set(state: BridgeState): void {
    this.#state = state;
    this.events.state(state);
  }
}

/** The event's name of an event line; undefined for a response or anything else. */
function eventOf(line: string): string | undefined {
  try {
    const value: unknown = JSON.parse(line);
    const event = typeof value === "object" && value !== null ? (value as { event?: unknown }).event : undefined;
    return typeof event === "string" ? event : undefined;
  } catch {
    return undefined;
  }
}
