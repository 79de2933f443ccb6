// The client: starts the bridge as a child process and speaks its line protocol
// (docs/protocol.schema.json). Node's own modules only.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { Buffer } from "node:buffer";
import type {
  BridgeEvent,
  CommandFor,
  EventName,
  Events,
  MethodName,
  MethodWithoutParams,
  MethodWithOptionalParams,
  ParamsOf,
  ResultOf,
  Snapshot,
} from "./solvarine-bridge.js";
import {
  BridgeExitedError,
  BridgeUnresponsiveError,
  CommandAbortedError,
  CommandTimeoutError,
  CommandTooLongError,
  maxCommandBytes,
  type BridgeExit,
  type ListenerError,
} from "./errors.js";
import { EventHub, guarded, type Listener } from "./events.js";
import { CommandQueue, after, type Entry } from "./queue.js";

/** Where the Debian package installs the bridge. */
export const installedBridge = "/usr/libexec/solvarine-bridge/solvarine-bridge";
/** The bridge's own limit for one command's service requests. */
export const bridgeCommandLimitMs = 25_000;
/** What a command gets beyond the bridge's own limit before the client gives up on it. */
export const commandTimeoutMarginMs = 5_000;
/** The default of every time-out of the client: the bridge's own limit and the margin. */
export const defaultTimeoutMs = bridgeCommandLimitMs + commandTimeoutMarginMs;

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
   * has been answered (or has run out of its own time). 30 s by default; Infinity for no bound.
   */
  commandTimeoutMs?: number;
  /**
   * How long the bridge may go without answering any command while commands wait; then every
   * waiting command fails at once with a BridgeUnresponsiveError. `commandTimeoutMs` by default.
   */
  unresponsiveTimeoutMs?: number;
  /**
   * How long the bridge may take to say "ready"; then `ready` and every command fail with a
   * BridgeUnresponsiveError and the bridge is ended (SIGKILL). 30 s by default.
   */
  readyTimeoutMs?: number;
  /** Each line as it passes, without its "\n": "sent" to the bridge, "received" from it. */
  trace?: (direction: "sent" | "received", line: string) => void;
  /** Text the bridge writes on standard error (diagnostics, when SOLVARINE_LOG asks for them). */
  stderr?: (text: string) => void;
  /**
   * Where a listener's failure goes (a listener, `trace` or `stderr` that throws, or whose promise
   * is rejected): the other listeners and every later line are unaffected. A process warning by
   * default.
   */
  listenerError?: (error: ListenerError) => void;
}

export interface CallOptions {
  /** Settles the call at once with a CommandAbortedError; the bridge still runs the command. */
  signal?: AbortSignal;
  /** A bound on this call counted from now, its queue time included: a CommandTimeoutError. */
  timeoutMs?: number;
}

export interface CloseOptions {
  /** How long the bridge may take to end after its input is closed; then it is killed (SIGKILL). 30 s by default. */
  timeoutMs?: number;
}

export interface EventStreamOptions {
  /** Ends the iteration (after what is buffered) when it fires. */
  signal?: AbortSignal;
}

/**
 * The arguments of call(method, ...): the params (none for a method without them, optional where
 * they may be left out), then the call's options.
 */
export type CallArgs<M extends MethodName> = M extends MethodWithoutParams
  ? [params?: undefined, options?: CallOptions]
  : M extends MethodWithOptionalParams
    ? [params?: ParamsOf<M>, options?: CallOptions]
    : [params: ParamsOf<M>, options?: CallOptions];

const stderrKept = 4096;

export class BridgeClient {
  /** The snapshot of the "ready" event; rejected when the bridge ends before it or is too slow. */
  readonly ready: Promise<Snapshot>;
  /** How the bridge ended, once it has; never rejected. */
  readonly exited: Promise<BridgeExit>;

  readonly #child: ChildProcessWithoutNullStreams;
  readonly #trace: BridgeOptions["trace"];
  readonly #hub: EventHub;
  readonly #queue: CommandQueue;
  #nextId = 1;
  #partial = "";
  #stderr = "";
  #closing = false;
  #exit: BridgeExit | undefined;
  #isReady = false;
  readonly #aborts = new Map<AbortSignal, { entries: Set<Entry>; abort: () => void }>();
  #readyFailed: (error: Error) => void = () => {};

  constructor(options: BridgeOptions = {}) {
    const commandTimeoutMs = bound("commandTimeoutMs", options.commandTimeoutMs, defaultTimeoutMs);
    this.#queue = new CommandQueue(commandTimeoutMs, bound("unresponsiveTimeoutMs", options.unresponsiveTimeoutMs, commandTimeoutMs));
    const readyTimeoutMs = bound("readyTimeoutMs", options.readyTimeoutMs, defaultTimeoutMs);
    this.#hub = new EventHub(options.listenerError);
    this.#trace = options.trace;
    this.#child = spawn(options.command ?? installedBridge, options.args ?? [], {
      env: options.env ?? process.env,
      stdio: ["pipe", "pipe", "pipe"],
    });

    this.ready = new Promise((resolve, reject) => {
      this.#readyFailed = reject;
      this.#hub.add("ready", resolve as (payload: never) => void, true);
    });
    this.ready.catch(() => {});  // whoever awaits it sees the failure; nobody must
    const stopReadyClock = after(readyTimeoutMs, () => this.#readyTimedOut(readyTimeoutMs));

    let exitedResolve!: (e: BridgeExit) => void;
    this.exited = new Promise((resolve) => (exitedResolve = resolve));

    this.#child.stdout.setEncoding("utf8");
    this.#child.stdout.on("data", (chunk: string) => this.#read(chunk));
    this.#child.stderr.setEncoding("utf8");
    this.#child.stderr.on("data", (chunk: string) => {
      this.#stderr = (this.#stderr + chunk).slice(-stderrKept);
      const hook = options.stderr;
      if (hook) guarded(() => hook(chunk), (thrown) => this.#hub.failed("stderr", thrown));
    });
    // A bridge that has ended cannot take the rest of a line; the end is reported by "close".
    this.#child.stdin.on("error", () => {});

    const ended = (exit: BridgeExit) => {
      if (this.#exit) return;
      this.#exit = exit;
      stopReadyClock();
      this.#queue.fail(() => new BridgeExitedError(exit));
      this.#readyFailed(new BridgeExitedError(exit));
      this.#hub.end();
      exitedResolve(exit);
    };
    this.#child.on("error", (error) => ended({ code: null, signal: null, stderr: this.#stderr, spawnError: error }));
    this.#child.on("close", (code, signal) => ended({ code, signal, stderr: this.#stderr }));
    this.ready.then(stopReadyClock, () => {});
  }

  /**
   * Runs one command: resolves with its result, or rejects with a CommandError carrying the
   * bridge's message, a CommandTimeoutError, a BridgeUnresponsiveError, a CommandAbortedError, a
   * CommandTooLongError or a BridgeExitedError. The last argument may be the call's options.
   */
  call<M extends MethodName>(method: M, ...args: CallArgs<M>): Promise<ResultOf<M>> {
    const [params, options = {}] = args as [ParamsOf<M> | undefined, CallOptions | undefined];
    if (this.#exit || this.#closing) return Promise.reject(new BridgeExitedError(this.#exit));
    const { signal } = options;
    if (signal?.aborted) return Promise.reject(new CommandAbortedError(method, undefined, signal.reason));
    let timeoutMs: number;
    try {
      timeoutMs = bound("timeoutMs", options.timeoutMs, Infinity);
    } catch (error) {
      return Promise.reject(error);
    }
    const id = this.#nextId++;
    const command: CommandFor<M> = params === undefined ? { id, method } : { id, method, params };
    const line = JSON.stringify(command);
    const bytes = Buffer.byteLength(line, "utf8");
    if (bytes > maxCommandBytes) return Promise.reject(new CommandTooLongError(method, bytes));

    return new Promise<ResultOf<M>>((resolve, reject) => {
      const entry: Entry = { id, method, resolve: resolve as (r: unknown) => void, reject };
      if (timeoutMs !== Infinity || signal) {
        const stopClock = after(timeoutMs, () => this.#queue.giveUp(entry, new CommandTimeoutError(method, id, timeoutMs, "call")));
        const unwatch = signal ? this.#watch(signal, entry) : undefined;
        entry.release = () => {
          stopClock();
          unwatch?.();
        };
      }
      this.#queue.add(entry);
      this.#traced("sent", line);
      this.#child.stdin.write(line + "\n");
    });
  }

  /** Calls `listener` with the payload of every `event` line from now on; returns its removal. */
  on<E extends EventName>(event: E, listener: Listener<E>): () => void {
    return this.#hub.add(event, listener as (payload: never) => void, false);
  }

  /** Calls `listener` with the payload of the next `event` line only; returns its removal. */
  once<E extends EventName>(event: E, listener: Listener<E>): () => void {
    return this.#hub.add(event, listener as (payload: never) => void, true);
  }

  /** Removes `listener` from `event` (the latest registration, by on() or once()). */
  off<E extends EventName>(event: E, listener: Listener<E>): this {
    this.#hub.remove(event, listener as (payload: never) => void);
    return this;
  }

  /**
   * The events from now on as an async iterator: the payloads of `event`, or every event line
   * ({"data", "event"}) when no name is given. What comes before it is read is buffered. It ends
   * when the bridge has ended (after what is buffered), when the signal fires, or with `break`.
   */
  events<E extends EventName>(event: E, options?: EventStreamOptions): AsyncIterableIterator<Events[E]>;
  events(options?: EventStreamOptions): AsyncIterableIterator<BridgeEvent>;
  events(first?: EventName | EventStreamOptions, second?: EventStreamOptions): AsyncIterableIterator<unknown> {
    if (typeof first === "string") {
      return this.#hub.stream((event) => event === first, (_, payload) => payload, second?.signal);
    }
    return this.#hub.stream(() => true, (event, data) => ({ data, event }), first?.signal);
  }

  /**
   * Ends the bridge's input and waits for it to end; kills it (SIGKILL) when it has not ended
   * within the time-out. Commands already sent are still answered until then; later calls are
   * refused. The first call's time-out holds.
   */
  close(options: CloseOptions = {}): Promise<BridgeExit> {
    if (!this.#closing) {
      const timeoutMs = bound("timeoutMs", options.timeoutMs, defaultTimeoutMs);
      this.#closing = true;
      const stop = after(timeoutMs, () => void this.kill("SIGKILL"));
      void this.exited.then(stop);
      this.#child.stdin.end();
    }
    return this.exited;
  }

  /** Ends the bridge at once with `signal`, and waits for it. */
  kill(signal: NodeJS.Signals = "SIGTERM"): Promise<BridgeExit> {
    if (!this.#exit) this.#child.kill(signal);
    return this.exited;
  }

  /** close(), for `await using bridge = new BridgeClient(...)`. */
  async [Symbol.asyncDispose](): Promise<void> {
    await this.close();
  }

  /** The bridge's process id; undefined when it could not be started. */
  get pid(): number | undefined {
    return this.#child.pid;
  }

  // One "abort" listener per signal, whatever the number of calls that wait on it: a front end
  // may hand the same signal (a page's, a connection's) to many calls at once, and Node warns
  // past ten listeners on one signal.
  #watch(signal: AbortSignal, entry: Entry): () => void {
    let watched = this.#aborts.get(signal);
    if (!watched) {
      const entries = new Set<Entry>();
      const abort = () => {
        for (const e of entries) this.#queue.giveUp(e, new CommandAbortedError(e.method, e.id, signal.reason));
      };
      signal.addEventListener("abort", abort, { once: true });
      this.#aborts.set(signal, (watched = { entries, abort }));
    }
    const { entries, abort } = watched;
    entries.add(entry);
    return () => {
      entries.delete(entry);
      if (entries.size > 0) return;
      signal.removeEventListener("abort", abort);
      this.#aborts.delete(signal);
    };
  }

  #readyTimedOut(readyTimeoutMs: number): void {
    if (this.#isReady || this.#exit) return;
    this.#readyFailed(new BridgeUnresponsiveError("ready", readyTimeoutMs));
    this.#queue.failWaiting("ready", readyTimeoutMs);
    void this.kill("SIGKILL");
  }

  #read(chunk: string): void {
    const lines = (this.#partial + chunk).split("\n");
    this.#partial = lines.pop() ?? "";
    for (const line of lines) {
      this.#traced("received", line);
      this.#dispatch(line);
    }
  }

  #traced(direction: "sent" | "received", line: string): void {
    const trace = this.#trace;
    if (trace) guarded(() => trace(direction, line), (thrown) => this.#hub.failed("trace", thrown));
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
      if (fields.event === "ready" && !this.#isReady) {
        this.#isReady = true;
        this.#queue.open();
      }
      this.#hub.emit(fields.event as EventName, fields.data as never);
      return;
    }
    if ("id" in fields) this.#queue.answer(fields.id, fields.error, fields.data);
  }
}

// A time-out option: a positive number of milliseconds or Infinity; `fallback` when left out.
function bound(name: string, value: number | undefined, fallback: number): number {
  if (value === undefined) return fallback;
  if (!(value > 0)) throw new RangeError(`${name} must be a positive number of milliseconds or Infinity, not ${value}`);
  return value;
}
