// What the declarations must accept and refuse, checked by compiling this file (never run):
// each @ts-expect-error line must fail to compile, and tsc fails on one that no longer does, so
// every probe here is needed. Compiled with --strict, --noUncheckedIndexedAccess and
// --exactOptionalPropertyTypes (tsconfig.json).
import { CommandError, type BridgeClient, type BridgeClientError } from "solvarine-bridge-client";
import type {
  AssetId,
  BridgeEvent,
  Command,
  CommandFor,
  ClockTime,
  CurrencyId,
  ErrorMessage,
  EventFor,
  EventName,
  Events,
  HexColor,
  IsoDate,
  JalaliDate,
  KnownAssetId,
  MethodName,
  Methods,
  NoParams,
  Output,
  ParamsOf,
  ResultOf,
  Snapshot,
  Timestamp,
} from "solvarine-bridge-client";

export async function probes(client: BridgeClient): Promise<void> {
  // Methods without params take none.
  await client.call("snapshot");
  await client.call("refresh");
  // @ts-expect-error snapshot takes no params
  await client.call("snapshot", 42);
  // @ts-expect-error not even {}
  await client.call("refresh", {});
  // @ts-expect-error nor does the params type take a number
  const noParams: NoParams = 42;
  void noParams;

  // Method names and params.
  // @ts-expect-error a misspelt method
  await client.call("histroy", { asset: "usd-irt", days: 7 });
  await client.call("history", { asset: "usd-irt", days: 7 });
  // @ts-expect-error days is 1, 7 or 30
  await client.call("history", { asset: "usd-irt", days: 3 });
  // @ts-expect-error history needs its params
  await client.call("history");
  await client.call("calendar");
  await client.call("calendar", { date: "2024-03-20", delta: 1 });
  // @ts-expect-error delta is a number
  await client.call("calendar", { delta: "1" });
  await client.call("settings", { language: "en", thresholds: null });
  // @ts-expect-error a misspelt settings key
  await client.call("settings", { fnt: "arad" });

  // Results: each method's own; methods whose results share a type (snapshot, refresh,
  // settings) cannot be told apart structurally, the others can.
  const month = await client.call("calendar");
  // @ts-expect-error a month is not a conversion
  const conversion: ResultOf<"convert"> = month;
  void conversion;
  const snapshot: ResultOf<"refresh"> = await client.call("snapshot");
  const history: ResultOf<"history"> = await client.call("history", { asset: "gold-18k", days: 30 });
  // A list or null: used only after a check.
  // @ts-expect-error history may be null
  void history.length;
  // noUncheckedIndexedAccess: a day of the list may be missing.
  const first = history?.[0];
  // @ts-expect-error first may be undefined
  void first.price;

  // Asset and currency ids: the compiled-in ids are literal types an editor offers, and ids the
  // service adds later are accepted as strings.
  const known: KnownAssetId = "usd-irt";
  // @ts-expect-error not a compiled-in id
  const unknownKnown: KnownAssetId = "usd-irr";
  const later: AssetId = "gold-999";
  const currency: CurrencyId[] = ["irt", "irr", known, later];
  await client.call("convert", { amount: "1", from: currency[0] ?? "irt", to: "eur-irt" });
  void unknownKnown;

  // Last-known quotes: a conversion may allow them and then says so; the snapshot may hold none.
  const offline = await client.call("convert", { amount: "1", from: "usd-irt", to: "irt", allow_last_known: true });
  const answeredFromLastKnown: true | undefined = offline.last_known;
  // @ts-expect-error allow_last_known is a boolean
  await client.call("convert", { amount: "1", from: "usd-irt", to: "irt", allow_last_known: "yes" });
  // @ts-expect-error last_rates may be null
  void snapshot.last_rates.saved_at;
  void [answeredFromLastKnown, snapshot.last_rates?.rates.map((r) => r.observed_at)];

  // Events: a listener's payload is the event's.
  client.on("connection", (up) => {
    const flag: boolean = up;
    void flag;
  });
  client.on("rates", (update) => void update.rates.map((r) => r.price));
  // @ts-expect-error an unknown event name
  client.on("disconnected", () => {});
  // @ts-expect-error a listener for another payload
  client.on("connection", (text: string) => void text);
  const catalog: Events["catalog"] = null;
  const line: EventFor<"prayer"> = { data: { name: "dhuhr", time: "12:12" }, event: "prayer" };
  // @ts-expect-error the payload of another event
  const wrongLine: EventFor<"prayer"> = { data: true, event: "prayer" };
  void [catalog, line, wrongLine];

  // Dates, clock times and colours: template literal types, so the wrong kind is refused; any
  // of them is still a string.
  const day: IsoDate = "2024-03-20";
  const jalali: JalaliDate = "1403/01/01";
  const noon: ClockTime = "12:00";
  const colour: HexColor = "#1a2B3c";
  const instants: Timestamp[] = ["2024-03-20T08:30:00Z", "2024-03-20T12:00:00.123+03:30"];
  const text: string[] = [day, jalali, noon, colour, ...instants];
  // @ts-expect-error a Jalali date where a Gregorian one goes
  const swapped: IsoDate = jalali;
  // @ts-expect-error not a date at all
  await client.call("calendar", { date: "20 March" });
  // @ts-expect-error a colour is "#" and hex digits
  await client.call("settings", { background: "red" });
  // @ts-expect-error a clock time has its colon
  const dotted: ClockTime = "12.00";
  // @ts-expect-error a date without its time is not an instant
  const dateOnly: Timestamp = "2024-03-20";
  // A string from elsewhere (a text field) is checked first and then asserted.
  const typed: string = "2024-03-20";
  // @ts-expect-error not without the check
  await client.call("saveReminder", { title: "t", date: typed, hour: 8, minute: 0, repeat: 1, interval_minutes: 5 });
  if (/^\d{4}-\d{2}-\d{2}$/.test(typed)) await client.call("calendar", { date: typed as IsoDate });
  void [text, swapped, dotted, dateOnly];

  // Error messages: exact texts and the families that carry a value.
  const messages: ErrorMessage[] = [
    "invalid date: no such day",
    "quote unavailable: usd-irt",
    "server returned HTTP 503 (/api/v1/desktop/history)",
    'invalid JSON value for "days": want integer, got string',
    "rename /home/user/.config/solvarine/.atomic-1: permission denied",
  ];
  // @ts-expect-error not a message of the bridge
  const unknownMessage: ErrorMessage = "invalid dates";
  // @ts-expect-error the status is a number
  const statusWord: ErrorMessage = "server returned HTTP five (/api/v1/desktop/history)";
  void statusWord;
  void [messages, unknownMessage];

  // A call's options come after its params; a method without params takes undefined there.
  const signal = new AbortController().signal;
  await client.call("snapshot", undefined, { signal, timeoutMs: 5000 });
  await client.call("calendar", undefined, { signal });
  await client.call("history", { asset: "usd-irt", days: 7 }, { timeoutMs: 100 });
  // @ts-expect-error options are not params
  await client.call("snapshot", { signal });
  // @ts-expect-error no such option
  await client.call("refresh", undefined, { timeout: 5 });

  // on() and once() return their removal; the iterators yield typed payloads and lines.
  const removal: () => void = client.on("rates", () => {});
  removal();
  for await (const up of client.events("connection")) {
    const flag: boolean = up;
    void flag;
  }
  for await (const line of client.events({ signal })) {
    if (line.event === "prayer") void line.data.time;
    // @ts-expect-error the payload of one event, known only once the name is checked
    void line.data.time;
  }

  // A message from a newer bridge still fits the error; the known ones are still offered.
  const newer = new CommandError("a message this client does not know", "snapshot", 1);
  const newerText: string = newer.error;
  if (newer.error === "invalid command" || newer.error === "network request failed") void newerText;
  const coded: BridgeClientError = newer;
  // @ts-expect-error codes are a closed list
  if (coded.code === "ERR_SOMETHING") void coded;

  // A generic call builds its command without a cast, and every command of a method is one.
  const build = <M extends MethodName>(id: number, method: M, params: ParamsOf<M>): CommandFor<M> => ({
    id,
    method,
    params,
  });
  const command: CommandFor<"history"> = {} as Extract<Command, { method: "history" }>;
  void [build, command, snapshot];
}

// An output line narrowed by its keys, the way a dispatcher reads it.
export function kind(line: Output): string {
  if ("event" in line) return line.event;
  if ("error" in line) return line.error;
  return String(line.id);
}

// Every method and event has its entry; a key that is not one is refused.
export type EveryMethod = keyof Methods extends MethodName ? true : never;
export type EveryEvent = BridgeEvent["event"] extends EventName ? (EventName extends BridgeEvent["event"] ? true : never) : never;
export const everyEvent: EveryEvent = true;
// @ts-expect-error no such event
export const noSuchEvent: Events["disconnected"] = null;
export type ReadyPayload = Events["ready"] extends Snapshot ? true : never;
export const readyPayload: ReadyPayload = true;
