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
  startedAt?: number | undefined;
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
  // The queue is #entries from #head on: answers take entries off the front, and moving the
  // rest down for each would cost the length of the queue.
  #entries: Array<Entry | undefined> = [];
  #head = 0;
  #waiting = 0;  // entries not settled
  #open = false;
  #heardAt = 0;
  #armedDue = Infinity;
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
    if (this.#waiting === 0) this.#heardAt = performance.now();  // waiting begins
    this.#entries.push(entry);
    this.#waiting += 1;
    this.#schedule();
  }

  /** Settles `entry` with `error` unless it is settled already; it stays queued for its answer. */
  giveUp(entry: Entry, error: Error): void {
    if (!this.#settle(entry)) return;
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
    const entries = this.#entries;
    let at = id === 0 && this.#head < entries.length ? this.#head : -1;
    for (let i = this.#head; at < 0 && i < entries.length; ++i) if (entries[i]!.id === id) at = i;
    if (at >= 0) {
      for (let i = this.#head; i < at; ++i) {
        const skipped = entries[i]!;
        if (this.#settle(skipped)) skipped.reject(new CommandError("invalid command", skipped.method, skipped.id));
      }
      const answered = entries[at]!;
      this.#drop(at + 1 - this.#head);
      if (this.#settle(answered)) {
        if (typeof error === "string") answered.reject(new CommandError(error, answered.method, answered.id));
        else answered.resolve(data);
      }
      // The bridge starts the next command now, whatever the clocks had assumed. Only a prefix
      // of the queue has been touched by them.
      const rest = this.#entries;
      for (let i = this.#head; i < rest.length && rest[i]!.startedAt !== undefined; ++i) {
        rest[i]!.startedAt = undefined;
        rest[i]!.expired = false;
      }
    }
    this.#schedule();
  }

  /** The bridge is gone: every command fails with `error(entry)`, and nothing is waited for. */
  fail(error: (entry: Entry) => Error): void {
    this.#disarm();
    const entries = this.#entries.slice(this.#head);
    this.#entries = [];
    this.#head = 0;
    for (const p of entries) if (this.#settle(p!)) p!.reject(error(p!));
  }

  /** Fails every command still waited for with a BridgeUnresponsiveError. */
  failWaiting(waitingFor: "ready" | "answer", silentMs: number): void {
    for (let i = this.#head; i < this.#entries.length; ++i) {
      const p = this.#entries[i]!;
      if (this.#settle(p)) p.reject(new BridgeUnresponsiveError(waitingFor, silentMs, p.method, p.id));
    }
  }

  // Runs the clocks up to `now`, then makes sure a timer is armed for the next thing that can
  // happen: the clock of the first command still waited for running out, or the bridge's
  // silence. When both run out together, that command has timed out and the others fail for the
  // silence. A timer armed for earlier is kept: when it fires, this runs again.
  #schedule(now = performance.now()): void {
    if (!this.#open) return;
    const entries = this.#entries;
    const timeout = this.commandTimeoutMs;
    let current = this.#head;
    while (current < entries.length && entries[current]!.expired) ++current;
    while (current < entries.length) {
      const entry = entries[current]!;
      entry.startedAt ??= now;
      if (now < entry.startedAt + timeout) break;
      entry.expired = true;
      if (this.#settle(entry)) entry.reject(new CommandTimeoutError(entry.method, entry.id, timeout, "start"));
      const next = entries[current + 1];
      if (next) next.startedAt = entry.startedAt + timeout;
      ++current;
    }
    if (this.#waiting === 0) return this.#disarm();
    const silenceDue = this.#heardAt + this.unresponsiveTimeoutMs;
    if (now >= silenceDue) {
      this.failWaiting("answer", this.unresponsiveTimeoutMs);
      return this.#disarm();
    }
    // Every expired command is settled, so the first one waited for is at `current` or after it;
    // the commands before it run in turn, each for at most a command time-out.
    let waiting = current;
    while (entries[waiting]!.settled) ++waiting;
    const clockDue = entries[current]!.startedAt! + (waiting - current + 1) * timeout;
    const due = Math.min(clockDue, silenceDue);
    if (due >= this.#armedDue) return;
    this.#disarm();
    this.#armedDue = due;
    // A timer may fire a fraction of a millisecond early by performance.now()'s clock.
    this.#cancelTimer = after(due - now, () => {
      this.#armedDue = Infinity;
      this.#schedule(Math.max(performance.now(), due));
    });
  }

  #disarm(): void {
    this.#cancelTimer();
    this.#armedDue = Infinity;
  }

  // Takes `count` entries off the front.
  #drop(count: number): void {
    for (let i = 0; i < count; ++i) this.#entries[this.#head + i] = undefined;  // for the collector
    this.#head += count;
    if (this.#head === this.#entries.length) {
      this.#entries = [];
      this.#head = 0;
    } else if (this.#head > 1024 && this.#head * 2 > this.#entries.length) {
      this.#entries = this.#entries.slice(this.#head);
      this.#head = 0;
    }
  }

  // Marks `entry` settled and releases what it holds; false when it was settled already.
  #settle(entry: Entry): boolean {
    if (entry.settled) return false;
    entry.settled = true;
    this.#waiting -= 1;
    entry.release?.();
    return true;
  }
}
