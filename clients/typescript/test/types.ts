// What the declarations must accept and refuse, checked by compiling this file (never run):
// each @ts-expect-error line must fail to compile, and tsc fails on one that no longer does, so
// every probe here is needed. Compiled with --strict, --noUncheckedIndexedAccess and
// --exactOptionalPropertyTypes (tsconfig.json).
import type { BridgeClient } from "solvarine-bridge-client";
import type {
  AssetId,
  BridgeEvent,
  Command,
  CommandFor,
  CurrencyId,
  ErrorMessage,
  EventFor,
  EventName,
  Events,
  KnownAssetId,
  MethodName,
  Methods,
  NoParams,
  Output,
  ParamsOf,
  ResultOf,
  Snapshot,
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
  void [messages, unknownMessage];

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
