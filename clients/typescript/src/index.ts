// A typed client for solvarine-bridge: starts the bridge as a child process and speaks its line
// protocol (docs/protocol.schema.json). Node's own modules only.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { Buffer } from "node:buffer";
import type {
  CommandFor,
  ErrorMessage,
  EventName,
  Events,
  MethodName,
  ParamsArgs,
  RequestId,
  ResultOf,
  Snapshot,
} from "./solvarine-bridge.js";

export type * from "./solvarine-bridge.js";

/** Where the Debian package installs the bridge. */
export const installedBridge = "/usr/libexec/solvarine-bridge/solvarine-bridge";
/** The bridge reads a command line of at most this many bytes before its "\n"; a longer one ends it. */
export const maxCommandBytes = 65535;
/** The bridge's own limit for one command's service requests. */
export const bridgeCommandLimitMs = 25_000;
/** What a command gets beyond the bridge's own limit before the client gives up on it. */
export const commandTimeoutMarginMs = 5_000;

export interface BridgeOptions {
  /** The program to start; the installed bridge by default. */
  command?: string;
  /** Its arguments; none by default. */
  args?: readonly string[];
  /**
   * The bridge's whole environment (SOLVARINE_DATA_DIR, SOLVARINE_LOG, proxies ...); this
   * process's environment when left out. Nothing is added to it.
   */
  env?: NodeJS.ProcessEnv;
  /**
   * How long a command may take, counted from when the bridge can start it: the bridge runs
   * commands one at a time, in order, so a command's clock starts when every command before it
   * has been answered (or given up on). The bridge's own 25 s plus 5 s by default.
   */
  commandTimeoutMs?: number;
  /** Each line as it passes, without its "\n": "sent" to the bridge, "received" from it. */
  trace?: (direction: "sent" | "received", line: string) => void;
  /** Text the bridge writes on standard error (diagnostics, when SOLVARINE_LOG asks for them). */
  stderr?: (text: string) => void;
}

/** How the bridge process ended. */
export interface BridgeExit {
  /** The exit status, or null when a signal ended it. */
  code: number | null;
  /** The signal that ended it, or null. */
  signal: NodeJS.Signals | null;
  /** The end of what it wrote on standard error (at most 4 KiB): the reason of a failed start. */
  stderr: string;
  /** Set when the process could not be started at all. */
  spawnError?: Error;
}

/** The bridge answered a command with an error. */
export class CommandError extends Error {
  override readonly name = "CommandError";
  constructor(
    /** The bridge's message, one of ErrorMessage: map it to the front end's own words. */
    readonly error: ErrorMessage,
    readonly method: MethodName,
    readonly id: RequestId,
  ) {
    super(error);
  }
}

/** No answer came within the command time-out. */
export class CommandTimeoutError extends Error {
  override readonly name = "CommandTimeoutError";
  constructor(
    readonly method: MethodName,
    readonly id: RequestId,
    readonly timeoutMs: number,
  ) {
    super(`${method} (id ${id}) had no answer within ${timeoutMs} ms`);
  }
}

/** The command line would be longer than the bridge reads (it would end the bridge); nothing was sent. */
export class CommandTooLongError extends Error {
  override readonly name = "CommandTooLongError";
  constructor(
    readonly method: MethodName,
    readonly bytes: number,
  ) {
    super(`${method}: a command line of ${bytes} bytes is over the bridge's ${maxCommandBytes}`);
  }
}

/** The bridge ended, or had been closed, before it answered. */
export class BridgeExitedError extends Error {
  override readonly name = "BridgeExitedError";
  constructor(readonly exit: BridgeExit | undefined) {
    super(exit ? `the bridge ended (${describeExit(exit)})` : "the bridge has been closed");
  }
}

export function describeExit(exit: BridgeExit): string {
  if (exit.spawnError) return `could not start: ${exit.spawnError.message}`;
  const how = exit.signal ? `signal ${exit.signal}` : `status ${exit.code}`;
  const said = exit.stderr.trim().split("\n").pop();
  return said ? `${how}: ${said}` : how;
}

type Listener<E extends EventName> = (payload: Events[E]) => void;

interface Pending {
  id: RequestId;
  method: MethodName;
  resolve: (result: unknown) => void;
  reject: (error: Error) => void;
  timer?: ReturnType<typeof setTimeout>;
  givenUp: boolean;
}

const stderrKept = 4096;

export class BridgeClient {
  /** The snapshot of the "ready" event; rejected when the bridge ends before it. */
  readonly ready: Promise<Snapshot>;
  /** How the bridge ended, once it has; never rejected. */
  readonly exited: Promise<BridgeExit>;

  readonly #child: ChildProcessWithoutNullStreams;
  readonly #timeoutMs: number;
  readonly #trace: BridgeOptions["trace"];
  readonly #listeners = new Map<EventName, Set<(payload: never) => void>>();
  // Commands written and not yet answered, in the order the bridge runs them.
  readonly #pending: Pending[] = [];
  #nextId = 1;
  #partial = "";
  #stderr = "";
  #closing = false;
  #exit: BridgeExit | undefined;

  constructor(options: BridgeOptions = {}) {
    this.#timeoutMs = options.commandTimeoutMs ?? bridgeCommandLimitMs + commandTimeoutMarginMs;
    this.#trace = options.trace;
    this.#child = spawn(options.command ?? installedBridge, options.args ?? [], {
      env: options.env ?? process.env,
      stdio: ["pipe", "pipe", "pipe"],
    });

    let readyResolve!: (s: Snapshot) => void;
    let readyReject!: (e: Error) => void;
    this.ready = new Promise((resolve, reject) => {
      readyResolve = resolve;
      readyReject = reject;
    });
    this.ready.catch(() => {});  // whoever awaits it sees the failure; nobody must
    this.once("ready", readyResolve);

    let exitedResolve!: (e: BridgeExit) => void;
    this.exited = new Promise((resolve) => (exitedResolve = resolve));

    this.#child.stdout.setEncoding("utf8");
    this.#child.stdout.on("data", (chunk: string) => this.#read(chunk));
    this.#child.stderr.setEncoding("utf8");
    this.#child.stderr.on("data", (chunk: string) => {
      this.#stderr = (this.#stderr + chunk).slice(-stderrKept);
      options.stderr?.(chunk);
    });
    // A bridge that has ended cannot take the rest of a line; the end is reported by "close".
    this.#child.stdin.on("error", () => {});

    const ended = (exit: BridgeExit) => {
      if (this.#exit) return;
      this.#exit = exit;
      for (const p of this.#pending.splice(0)) {
        clearTimeout(p.timer);
        if (!p.givenUp) p.reject(new BridgeExitedError(exit));
      }
      readyReject(new BridgeExitedError(exit));
      exitedResolve(exit);
    };
    this.#child.on("error", (error) => ended({ code: null, signal: null, stderr: this.#stderr, spawnError: error }));
    this.#child.on("close", (code, signal) => ended({ code, signal, stderr: this.#stderr }));
  }

  /**
   * Runs one command: resolves with its result, or rejects with a CommandError carrying the
   * bridge's message, a CommandTimeoutError, a CommandTooLongError or a BridgeExitedError.
   */
  call<M extends MethodName>(method: M, ...params: ParamsArgs<M>): Promise<ResultOf<M>> {
    if (this.#exit || this.#closing) return Promise.reject(new BridgeExitedError(this.#exit));
    const id = this.#nextId++;
    const given = params[0];
    const command: CommandFor<M> = given === undefined ? { id, method } : { id, method, params: given };
    const line = JSON.stringify(command);
    const bytes = Buffer.byteLength(line, "utf8");
    if (bytes > maxCommandBytes) return Promise.reject(new CommandTooLongError(method, bytes));

    return new Promise<ResultOf<M>>((resolve, reject) => {
      const entry: Pending = { id, method, resolve: resolve as (r: unknown) => void, reject, givenUp: false };
      this.#pending.push(entry);
      if (this.#pending.length === 1) this.#startClock(entry);
      this.#trace?.("sent", line);
      this.#child.stdin.write(line + "\n");
    });
  }

  /** Calls `listener` with the payload of every `event` line from now on. */
  on<E extends EventName>(event: E, listener: Listener<E>): this {
    let set = this.#listeners.get(event);
    if (!set) this.#listeners.set(event, (set = new Set()));
    set.add(listener as (payload: never) => void);
    return this;
  }

  off<E extends EventName>(event: E, listener: Listener<E>): this {
    this.#listeners.get(event)?.delete(listener as (payload: never) => void);
    return this;
  }

  once<E extends EventName>(event: E, listener: Listener<E>): this {
    const wrapped: Listener<E> = (payload) => {
      this.off(event, wrapped);
      listener(payload);
    };
    return this.on(event, wrapped);
  }

  /**
   * Ends the bridge's input and waits for it to end. Commands already sent are still answered;
   * later calls are refused.
   */
  close(): Promise<BridgeExit> {
    if (!this.#closing) {
      this.#closing = true;
      this.#child.stdin.end();
    }
    return this.exited;
  }

  /** Ends the bridge at once with `signal`, and waits for it. */
  kill(signal: NodeJS.Signals = "SIGTERM"): Promise<BridgeExit> {
    if (!this.#exit) this.#child.kill(signal);
    return this.exited;
  }

  /** The bridge's process id; undefined when it could not be started. */
  get pid(): number | undefined {
    return this.#child.pid;
  }

  #read(chunk: string): void {
    const lines = (this.#partial + chunk).split("\n");
    this.#partial = lines.pop() ?? "";
    for (const line of lines) {
      this.#trace?.("received", line);
      this.#dispatch(line);
    }
  }

  #dispatch(text: string): void {
    let line: unknown;
    try {
      line = JSON.parse(text);
    } catch {
      return;  // not a line of the protocol: nothing can be matched to it
    }
    if (typeof line !== "object" || line === null) return;
    const fields = line as { event?: unknown; id?: unknown; data?: unknown; error?: unknown };
    if (typeof fields.event === "string") {
      const set = this.#listeners.get(fields.event as EventName);
      for (const listener of [...(set ?? [])]) listener(fields.data as never);
      return;
    }
    // Ids start at 1, so id 0 answers a line the bridge could not read as a command
    // ("invalid command"): that is the command it was running, the head of the queue.
    const at = fields.id === 0 ? 0 : this.#pending.findIndex((p) => p.id === fields.id);
    if (at < 0 || this.#pending.length === 0) return;
    // Answers come in the order the commands were sent: one still waiting before this answer
    // will never get its own, so it fails rather than wait forever.
    const done = this.#pending.splice(0, at + 1);
    for (const p of done) clearTimeout(p.timer);
    const answered = done.pop()!;
    for (const p of done) {
      if (!p.givenUp) p.reject(new CommandError("invalid command", p.method, p.id));
    }
    if (!answered.givenUp) {
      if (typeof fields.error === "string") {
        answered.reject(new CommandError(fields.error as ErrorMessage, answered.method, answered.id));
      } else {
        answered.resolve(fields.data);
      }
    }
    const next = this.#pending[0];
    if (next && next.timer === undefined) this.#startClock(next);
  }

  // The command at the head of the queue is the one the bridge runs now.
  #startClock(entry: Pending): void {
    entry.timer = setTimeout(() => {
      entry.givenUp = true;
      entry.reject(new CommandTimeoutError(entry.method, entry.id, this.#timeoutMs));
      // By its own limit the bridge should be on to the next command; its clock starts now.
      const next = this.#pending[this.#pending.indexOf(entry) + 1];
      if (next && next.timer === undefined) this.#startClock(next);
    }, this.#timeoutMs);
  }
}
