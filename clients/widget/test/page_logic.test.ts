// The page's own rules, without a browser: digits both ways, the stale mark, and how "rates"
// events turn into movement colouring and pop-ups.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Rate, RatesUpdate, Snapshot } from "solvarine-bridge-client";
import { formatPercent, formatPrice, latinDigits, localDigits, tehranToday } from "../src/page/format.js";
import { rateFresh } from "../src/page/freshness.js";
import { mergeCatalog, Store } from "../src/page/model.js";

describe("digits and dates", () => {
  test("Persian digits and separators in, Latin out, and back", () => {
    const cases: [number, "fa" | "en", string][] = [
      [100000, "fa", "۱۰۰٬۰۰۰"],
      [100000, "en", "100,000"],
      [1234.5678, "fa", "۱٬۲۳۵"],
      [62.456, "en", "62.46"],
      [0.000123456, "en", "0.000123"],
    ];
    for (const [n, lang, want] of cases) assert.equal(formatPrice(n, lang), want, `${n} ${lang}`);
    assert.equal(formatPercent(-1.5, "fa"), "-۱٫۵۰٪");
    assert.equal(formatPercent(0.23, "en"), "+0.23%");
    assert.equal(latinDigits("۱٬۲۳۴٫۵ and ٠١٢٣"), "1,234.5 and 0123");
    assert.equal(latinDigits(localDigits("9,876.05", "fa")), "9,876.05");
  });

  test("the day turns at midnight in Tehran, whatever the machine's zone", () => {
    // Tehran is UTC+3:30 all year since 2022.
    assert.equal(tehranToday(Date.parse("2025-03-20T20:29:59Z")), "2025-03-20");
    assert.equal(tehranToday(Date.parse("2025-03-20T20:30:00Z")), "2025-03-21");
  });
});

const rate = (over: Partial<Rate>): Rate => ({
  id: "usd-irt", name: "", name_en: "", unit: "", unit_en: "", price: 60000, change_percent: null,
  observed_at: "2025-03-21T10:00:00Z", is_stale: false, stale_after_seconds: 0, ...over,
});

describe("stale mark", () => {
  test("the window of the quote, else of the source; a little of the future tolerated", () => {
    const at = (s: number) => Date.parse("2025-03-21T10:00:00Z") + s * 1000;
    const cases: [string, string, number, Partial<Rate>, boolean][] = [
      ["kovalic at 420 s", "kovalic", 420, {}, true],
      ["kovalic at 421 s", "kovalic", 421, {}, false],
      ["talair at 301 s", "talair", 301, {}, false],
      ["talair at 301 s, own window 600", "talair", 301, { stale_after_seconds: 600 }, true],
      ["60 s ahead", "kovalic", -60, {}, true],
      ["61 s ahead", "kovalic", -61, {}, false],
      ["marked stale", "kovalic", 0, { is_stale: true }, false],
      ["price 0", "kovalic", 0, { price: 0 }, false],
      ["no time", "kovalic", 0, { observed_at: "" as Rate["observed_at"] }, false],
    ];
    for (const [what, source, age, over, fresh] of cases) assert.equal(rateFresh(source, at(age), rate(over)), fresh, what);
  });
});

describe("events into the model", () => {
  const snapshot = (over: Partial<Snapshot["settings"]>): Snapshot =>
    ({ settings: { movement_seconds: 60, price_popup: true, popup_timing: "normal", sound: false, change_sound: false, prayer_sound: false, ...over }, rates: [], catalog: [], reminders: [] }) as unknown as Snapshot;
  const update = (movements: RatesUpdate["movements"], alerts: RatesUpdate["alerts"] = null): RatesUpdate => ({ rates: [rate({})], movements, alerts });
  const alert = { Asset: "usd-irt", Kind: "above" as const, Price: 66000, Limit: 63000, Name: "US Dollar" };

  test("a movement colours for the settings' seconds; a batch without one leaves it", () => {
    const store = new Store();
    store.set({ snap: snapshot({}) });
    store.apply({ event: "rates", data: update({ "usd-irt": 1 }) }, 1000);
    assert.deepEqual(store.model.moves, { "usd-irt": { dir: 1, until: 61_000 } });
    store.apply({ event: "rates", data: update({}) }, 5000);
    assert.deepEqual(store.model.moves["usd-irt"], { dir: 1, until: 61_000 });
    store.apply({ event: "rates", data: update({ "usd-irt": -1 }) }, 9000);
    assert.deepEqual(store.model.moves["usd-irt"], { dir: -1, until: 69_000 });
  });

  test("alerts pop up only while price_popup is on", () => {
    for (const [popup, want] of [[true, 1], [false, 0]] as const) {
      const store = new Store();
      store.set({ snap: snapshot({ price_popup: popup }) });
      store.apply({ event: "rates", data: update({}, [alert]) });
      assert.equal(store.model.popups.length, want, `price_popup ${popup}`);
    }
  });

  test("a catalogue merge replaces in place, appends new ids, skips incomplete entries", () => {
    const item = (id: string, name: string) => ({ id, name, name_en: name, unit: "", unit_en: "", category: "currencies" });
    const merged = mergeCatalog([item("a", "A"), item("b", "B")], [item("b", "B2"), item("c", "C"), item("d", ""), item("c", "C2")]);
    assert.deepEqual(merged.map((c) => `${c.id}:${c.name}`), ["a:A", "b:B2", "c:C2"]);
  });
});
