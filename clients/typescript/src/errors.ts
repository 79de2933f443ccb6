// The client's errors. Each has a `code` to branch on (the texts are for people and may change):
// the bridge's own refusals are CommandError, whose `error` is the bridge's message; everything
// else is the client giving up on a command, or the process being gone.
import type { ErrorMessage, EventName, MethodName, RequestId } from "./solvarine-bridge.js";

/** The bridge reads a command line of at most this many bytes before its "\n"; a longer one ends it. */
export const maxCommandBytes = 65535;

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

export function describeExit(exit: BridgeExit): string {
  if (exit.spawnError) return `could not start: ${exit.spawnError.message}`;
  const how = exit.signal ? `signal ${exit.signal}` : `status ${exit.code}`;
  const said = exit.stderr.trim().split("\n").pop();
  return said ? `${how}: ${said}` : how;
}

/**
 * A message the bridge answers a command with: one of this version's (an editor offers them)
 * or any other text, since a newer bridge may have messages this client does not know.
 */
export type BridgeErrorMessage = ErrorMessage | (string & {});

/** The `code` of each error class. */
export type BridgeClientErrorCode =
  | "ERR_COMMAND_FAILED"
  | "ERR_COMMAND_TIMEOUT"
  | "ERR_COMMAND_TOO_LONG"
  | "ABORT_ERR"
  | "ERR_BRIDGE_EXITED"
  | "ERR_BRIDGE_UNRESPONSIVE"
  | "ERR_LISTENER_FAILED";

/** What every error of this client is: `code` says which. */
export abstract class BridgeClientError extends Error {
  abstract readonly code: BridgeClientErrorCode;
}

/** The bridge answered a command with an error. */
export class CommandError extends BridgeClientError {
  override readonly name = "CommandError";
  readonly code = "ERR_COMMAND_FAILED";
  constructor(
    /** The bridge's message: map it to the front end's own words. */
    readonly error: BridgeErrorMessage,
    readonly method: MethodName,
    readonly id: RequestId,
  ) {
    super(error);
  }
}

/**
 * No answer came in time: within `timeoutMs` of the bridge being able to start the command
 * (`since` "start", the client's command time-out) or of the call (`since` "call", the call's own
 * time-out).
 */
export class CommandTimeoutError extends BridgeClientError {
  override readonly name = "CommandTimeoutError";
  readonly code = "ERR_COMMAND_TIMEOUT";
  constructor(
    readonly method: MethodName,
    readonly id: RequestId,
    readonly timeoutMs: number,
    readonly since: "start" | "call",
  ) {
    super(`${method} (id ${id}) had no answer within ${timeoutMs} ms of ${since === "start" ? "its start" : "the call"}`);
  }
}

/** The command line would be longer than the bridge reads (it would end the bridge); nothing was sent. */
export class CommandTooLongError extends BridgeClientError {
  override readonly name = "CommandTooLongError";
  readonly code = "ERR_COMMAND_TOO_LONG";
  constructor(
    readonly method: MethodName,
    readonly bytes: number,
  ) {
    super(`${method}: a command line of ${bytes} bytes is over the bridge's ${maxCommandBytes}`);
  }
}

/**
 * The call's AbortSignal fired: the promise is settled at once. `id` is undefined when the signal
 * had fired before the call and nothing was sent; otherwise the bridge still runs the command and
 * its answer is dropped. `cause` is the signal's reason.
 */
export class CommandAbortedError extends BridgeClientError {
  override readonly name = "AbortError";
  readonly code = "ABORT_ERR";
  constructor(
    readonly method: MethodName,
    readonly id: RequestId | undefined,
    reason: unknown,
  ) {
    super(`${method}${id === undefined ? "" : ` (id ${id})`} was aborted`, { cause: reason });
  }
}

/** The bridge ended, or had been closed, before it answered. */
export class BridgeExitedError extends BridgeClientError {
  override readonly name = "BridgeExitedError";
  readonly code = "ERR_BRIDGE_EXITED";
  constructor(readonly exit: BridgeExit | undefined) {
    super(exit ? `the bridge ended (${describeExit(exit)})` : "the bridge has been closed");
  }
}

/**
 * The bridge went `silentMs` without a word: no "ready" after it was started (`waitingFor`
 * "ready"; the client then ends it), or no answer to any command while commands waited
 * (`waitingFor` "answer"; every waiting command fails at once with one of these).
 */
export class BridgeUnresponsiveError extends BridgeClientError {
  override readonly name = "BridgeUnresponsiveError";
  readonly code = "ERR_BRIDGE_UNRESPONSIVE";
  constructor(
    readonly waitingFor: "ready" | "answer",
    readonly silentMs: number,
    readonly method?: MethodName,
    readonly id?: RequestId,
  ) {
    super(
      waitingFor === "ready"
        ? `the bridge said no "ready" within ${silentMs} ms`
        : `the bridge answered nothing for ${silentMs} ms while commands waited` +
            (method === undefined ? "" : ` (${method}, id ${id})`),
    );
  }
}

/** A listener, `trace` or `stderr` callback threw (or its promise was rejected); `cause` is what it threw. */
export class ListenerError extends BridgeClientError {
  override readonly name = "ListenerError";
  readonly code = "ERR_LISTENER_FAILED";
  constructor(
    /** The event whose listener failed, or the callback. */
    readonly source: EventName | "trace" | "stderr",
    cause: unknown,
  ) {
    super(`a ${source === "trace" || source === "stderr" ? source : `"${source}"`} callback failed: ${describe(cause)}`, { cause });
  }
}

function describe(thrown: unknown): string {
  return thrown instanceof Error ? thrown.message : String(thrown);
}
