// The bridge's events on the front end's side: listeners, each called under a guard so that one
// that throws costs nothing but its own call (the lines after it are still read and dispatched),
// and async iterators that buffer what comes until it is read.
import type { EventName, Events } from "./solvarine-bridge.js";
import { ListenerError } from "./errors.js";

export type Listener<E extends EventName> = (payload: Events[E]) => void;

interface Registration {
  readonly listener: (payload: never) => void;
  readonly once: boolean;
}

/** Runs `callback`; what it throws, or its promise is rejected with, goes to `report`. */
export function guarded(callback: () => unknown, report: (thrown: unknown) => void): void {
  try {
    const returned = callback();
    if (typeof (returned as PromiseLike<unknown> | undefined)?.then === "function") {
      (returned as PromiseLike<unknown>).then(undefined, report);
    }
  } catch (thrown) {
    report(thrown);
  }
}

/** A listener error's default destination: a process warning, which Node prints on standard error. */
export function warn(error: ListenerError): void {
  process.emitWarning(error);
}

export class EventHub {
  readonly #byEvent = new Map<EventName, Registration[]>();
  readonly #streams = new Set<EventStream<unknown>>();
  readonly #report: (error: ListenerError) => void;
  #ended = false;

  constructor(report: (error: ListenerError) => void = warn) {
    this.#report = (error) => {
      try {
        report(error);
      } catch {
        warn(error);  // the hook itself failed: the error is still not lost
      }
    };
  }

  /** Reports what a callback of `source` threw. */
  failed(source: ListenerError["source"], thrown: unknown): void {
    this.#report(new ListenerError(source, thrown));
  }

  /** Registers `listener`; the returned function removes this registration (and only it). */
  add(event: EventName, listener: (payload: never) => void, once: boolean): () => void {
    const registration: Registration = { listener, once };
    const list = this.#byEvent.get(event) ?? [];
    this.#byEvent.set(event, [...list, registration]);
    return () => this.#drop(event, (r) => r === registration);
  }

  /** Removes the latest registration of `listener` for `event`, by on() or by once(). */
  remove(event: EventName, listener: (payload: never) => void): void {
    this.#drop(event, (r) => r.listener === listener);
  }

  emit<E extends EventName>(event: E, payload: Events[E]): void {
    // The list is replaced, never changed in place, so a listener that adds or removes
    // listeners does not disturb this round.
    for (const registration of this.#byEvent.get(event) ?? []) {
      if (registration.once) this.#drop(event, (r) => r === registration);
      guarded(() => (registration.listener as Listener<E>)(payload), (thrown) => this.failed(event, thrown));
    }
    for (const stream of this.#streams) stream.offer(event, payload);
  }

  /** An iterator of the events `accept` takes, as `shape` makes them, from now until end(). */
  stream<T>(accept: (event: EventName) => boolean, shape: (event: EventName, payload: unknown) => T, signal?: AbortSignal): AsyncIterableIterator<T> {
    const stream = new EventStream<T>(accept, shape, (s) => this.#streams.delete(s as EventStream<unknown>));
    if (this.#ended) stream.end();
    else this.#streams.add(stream as EventStream<unknown>);
    stream.endOn(signal);
    return stream;
  }

  /** The bridge is gone: every iterator ends once what it holds has been read. */
  end(): void {
    this.#ended = true;
    for (const stream of this.#streams) stream.end();
  }

  #drop(event: EventName, match: (r: Registration) => boolean): void {
    const list = this.#byEvent.get(event);
    if (!list) return;
    for (let at = list.length - 1; at >= 0; --at) {
      if (!match(list[at]!)) continue;
      this.#byEvent.set(event, list.filter((_, i) => i !== at));
      return;
    }
  }
}

// One iterator: what comes is buffered until read; next() waits when nothing is buffered.
class EventStream<T> implements AsyncIterableIterator<T> {
  readonly #buffered: T[] = [];
  readonly #readers: Array<(result: IteratorResult<T, undefined>) => void> = [];
  #ended = false;
  #forget: () => void;

  constructor(
    readonly accept: (event: EventName) => boolean,
    readonly shape: (event: EventName, payload: unknown) => T,
    forget: (stream: EventStream<T>) => void,
  ) {
    this.#forget = () => forget(this);
  }

  offer(event: EventName, payload: unknown): void {
    if (this.#ended || !this.accept(event)) return;
    const value = this.shape(event, payload);
    const reader = this.#readers.shift();
    if (reader) reader({ value, done: false });
    else this.#buffered.push(value);
  }

  endOn(signal: AbortSignal | undefined): void {
    if (!signal) return;
    if (signal.aborted) return this.end();
    const abort = () => this.end();
    signal.addEventListener("abort", abort, { once: true });
    const forget = this.#forget;
    this.#forget = () => {
      signal.removeEventListener("abort", abort);
      forget();
    };
  }

  /** No more values: what is buffered is still read, then the iteration is done. */
  end(): void {
    if (this.#ended) return;
    this.#ended = true;
    this.#forget();
    for (const reader of this.#readers.splice(0)) reader({ value: undefined, done: true });
  }

  next(): Promise<IteratorResult<T, undefined>> {
    if (this.#buffered.length > 0) return Promise.resolve({ value: this.#buffered.shift()!, done: false });
    if (this.#ended) return Promise.resolve({ value: undefined, done: true });
    return new Promise((resolve) => this.#readers.push(resolve));
  }

  /** The reader stopped (a `break` out of `for await`): what is buffered is dropped. */
  return(): Promise<IteratorResult<T, undefined>> {
    this.#buffered.length = 0;
    this.end();
    return Promise.resolve({ value: undefined, done: true });
  }

  [Symbol.asyncIterator](): this {
    return this;
  }
}
