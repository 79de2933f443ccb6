// The commands sent and not yet answered, in the order the bridge runs them, and the two clocks
// that bound the wait for them:
// - a command's own clock (`commandTimeoutMs`) starts when the bridge can start it: the bridge
//   runs commands one at a time, so that is when the one before it was answered, or when that
//   one's own clock ran out (by then the bridge should have given up on it by its own limit);
// - the bridge's silence (`unresponsiveTimeoutMs`): while any command waits, the bridge must
//   answer something within that bound, or every waiting command fails at once. Without it a
//   stopped bridge would fail a long queue one command time-out after another.
// A command the caller gave up on (time-out, abort) stays in the queue until the bridge answers
// it, so that later answers are still matched in order; only its promise is settled.
import type { MethodName, RequestId } from "./solvarine-bridge.js";
import { BridgeUnresponsiveError, CommandError, CommandTimeoutError } from "./errors.js";

export interface Entry {
  readonly id: RequestId;
  readonly method: MethodName;
  resolve(result: unknown): void;
  reject(error: Error): void;
  /** Called once when the promise is settled: stops the entry's own timer and abort listener. */
  release?: () => void;
  settled?: boolean;
  /** When the bridge could start it, on performance.now()'s clock. */
  startedAt?: number;
  /** Its own clock ran out: the bridge is taken to have moved on to the next command. */
  expired?: boolean;
}

// setTimeout takes at most this; longer waits are armed again when they end.
const longestTimer = 2 ** 31 - 1;

/** Calls `fire` after `ms` (never when `ms` is Infinity); the returned function cancels it. */
export function after(ms: number, fire: () => void): () => void {
  if (ms === Infinity) return () => {};
  const due = performance.now() + ms;
  let timer: ReturnType<typeof setTimeout>;
  const arm = () => {
    const left = due - performance.now();
    timer = left > longestTimer ? setTimeout(arm, longestTimer) : setTimeout(fire, Math.max(0, left));
  };
  arm();
  return () => clearTimeout(timer);
}

export class CommandQueue {
  readonly #pending: Entry[] = [];
  #open = false;
  #heardAt = 0;
  #cancelTimer: () => void = () => {};

  constructor(
    readonly commandTimeoutMs: number,
    readonly unresponsiveTimeoutMs: number,
  ) {}

  /** The bridge is ready: it reads commands from now on, so the clocks start. */
  open(): void {
    this.#open = true;
    this.#heardAt = performance.now();
    this.#schedule();
  }

  add(entry: Entry): void {
    if (!this.#pending.some((p) => !p.settled)) this.#heardAt = performance.now();  // waiting begins
    this.#pending.push(entry);
    this.#schedule();
  }

  /** Settles `entry` with `error` unless it is settled already; it stays queued for its answer. */
  giveUp(entry: Entry, error: Error): void {
    if (!settle(entry)) return;
    entry.reject(error);
    this.#schedule();
  }

  /**
   * A response line: `id` is its id, `error` its message when it has one. Answers come in the order
   * the commands were sent, so every command still waiting before the one answered will never get
   * its own answer and fails; id 0 answers a line the bridge could not read as a command ("invalid
   * command"), which is the command at the head.
   */
  answer(id: unknown, error: unknown, data: unknown): void {
    this.#heardAt = performance.now();
    const at = id === 0 ? (this.#pending.length > 0 ? 0 : -1) : this.#pending.findIndex((p) => p.id === id);
    if (at >= 0) {
      const done = this.#pending.splice(0, at + 1);
      const answered = done.pop()!;
      for (const skipped of done) {
        if (settle(skipped)) skipped.reject(new CommandError("invalid command", skipped.method, skipped.id));
      }
      if (settle(answered)) {
        if (typeof error === "string") answered.reject(new CommandError(error, answered.method, answered.id));
        else answered.resolve(data);
      }
      // The bridge starts the next command now, whatever the clocks had assumed.
      for (const p of this.#pending) {
        delete p.startedAt;
        delete p.expired;
      }
    }
    this.#schedule();
  }

  /** The bridge is gone: every command fails with `error(entry)`, and nothing is waited for. */
  fail(error: (entry: Entry) => Error): void {
    this.#cancelTimer();
    for (const p of this.#pending.splice(0)) if (settle(p)) p.reject(error(p));
  }

  /** Fails every command still waited for with a BridgeUnresponsiveError. */
  failWaiting(waitingFor: "ready" | "answer", silentMs: number): void {
    for (const p of this.#pending) {
      if (settle(p)) p.reject(new BridgeUnresponsiveError(waitingFor, silentMs, p.method, p.id));
    }
  }

  // Runs the clocks up to `now`, then arms one timer for the next thing that can happen: the
  // clock of the first command still waited for running out, or the bridge's silence. When both
  // run out together, that command has timed out and the others fail for the silence.
  #schedule(now = performance.now()): void {
    this.#cancelTimer();
    if (!this.#open) return;
    const timeout = this.commandTimeoutMs;
    let current = this.#pending.findIndex((p) => !p.expired);
    while (current >= 0) {
      const entry = this.#pending[current]!;
      entry.startedAt ??= now;
      if (now < entry.startedAt + timeout) break;
      entry.expired = true;
      if (settle(entry)) entry.reject(new CommandTimeoutError(entry.method, entry.id, timeout, "start"));
      const next = this.#pending[current + 1];
      if (next) next.startedAt = entry.startedAt + timeout;
      current = next ? current + 1 : -1;
    }
    // Every expired command is settled, so one still waited for is at `current` or after it.
    const waiting = this.#pending.findIndex((p) => !p.settled);
    if (waiting < 0) return;
    const silenceDue = this.#heardAt + this.unresponsiveTimeoutMs;
    if (now >= silenceDue) return this.failWaiting("answer", this.unresponsiveTimeoutMs);
    // The commands before it run in turn, each for at most a command time-out.
    const clockDue = this.#pending[current]!.startedAt! + (waiting - current + 1) * timeout;
    const due = Math.min(clockDue, silenceDue);
    // A timer may fire a fraction of a millisecond early by performance.now()'s clock.
    this.#cancelTimer = after(due - now, () => this.#schedule(Math.max(performance.now(), due)));
  }
}

// Marks `entry` settled and releases what it holds; false when it was settled already.
function settle(entry: Entry): boolean {
  if (entry.settled) return false;
  entry.settled = true;
  entry.release?.();
  return true;
}
