// What the page draws from: the bridge's snapshot kept up to date by its events, the movement
// marks with the time each ends, the announcement on show and the pop-ups.
import { useEffect, useState } from "preact/hooks";
import type {
  AlertEvent,
  BridgeEvent,
  CatalogItem,
  NewsItem,
  ReceivedCatalogItem,
  Reminder,
  Snapshot,
} from "solvarine-bridge-client";
import type { HostState } from "./link.js";

export type Popup =
  | { key: number; kind: "alert"; alert: AlertEvent; until: number }
  | { key: number; kind: "reminder"; reminder: Reminder; until: number }
  | { key: number; kind: "prayer"; name: string; time: string; until: number };

export interface Model {
  host: HostState;
  snap: Snapshot | null;
  /** Asset id → direction of its last movement and when its colouring ends (ms). */
  moves: Record<string, { dir: number; until: number }>;
  news: NewsItem | null;
  popups: Popup[];
  now: number;
}

const popupMs = { normal: 6000, long: 12000, extended: 20000 } as const;

export class Store {
  #model: Model = { host: { state: "connecting" }, snap: null, moves: {}, news: null, popups: [], now: Date.now() };
  #listeners = new Set<() => void>();
  #popupKey = 0;
  /** Called with "alert", "reminder", "prayer" or "move" when a sound is due by the settings. */
  chime: (kind: string) => void = () => {};

  get model(): Model {
    return this.#model;
  }

  set(change: Partial<Model>): void {
    this.#model = { ...this.#model, ...change };
    for (const l of this.#listeners) l();
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Called once a second: ends colourings and pop-ups whose time is up. */
  tick(now = Date.now()): void {
    const m = this.#model;
    this.set({ now, popups: m.popups.some((p) => p.until <= now) ? m.popups.filter((p) => p.until > now) : m.popups });
  }

  dismiss(key: number): void {
    this.set({ popups: this.#model.popups.filter((p) => p.key !== key) });
  }

  apply(e: BridgeEvent, now = Date.now()): void {
    const m = this.#model;
    const snap = m.snap;
    switch (e.event) {
      case "ready":
        this.set({ snap: e.data, moves: {}, now });
        return;
      case "connection":
        if (snap) this.set({ snap: { ...snap, connected: e.data } });
        return;
      case "catalog":
        if (snap) this.set({ snap: { ...snap, catalog: mergeCatalog(snap.catalog, e.data ?? []) } });
        return;
      case "news":
        this.set({ news: e.data });
        return;
      case "reminder":
        if (!snap) return;
        this.set({ snap: { ...snap, reminders: snap.reminders.map((r) => (r.id === e.data.id ? e.data : r)) } });
        this.#popup({ kind: "reminder", reminder: e.data });
        this.#sound("reminder");
        return;
      case "prayer":
        this.#popup({ kind: "prayer", name: e.data.name, time: e.data.time });
        this.#sound("prayer");
        return;
      case "rates": {
        if (!snap) return;
        const seconds = snap.settings.movement_seconds;
        const moves = { ...m.moves };
        for (const [id, dir] of Object.entries(e.data.movements)) moves[id] = { dir, until: now + seconds * 1000 };
        this.set({ snap: { ...snap, rates: e.data.rates }, moves, now });
        if (Object.keys(e.data.movements).length > 0) this.#sound("move");
        if (snap.settings.price_popup) for (const alert of e.data.alerts ?? []) this.#popup({ kind: "alert", alert });
        if (e.data.alerts?.length) this.#sound("alert");
        return;
      }
    }
  }

  #popup(p: Omit<Popup, "key" | "until"> & Partial<Popup>): void {
    const timing = this.#model.snap?.settings.popup_timing ?? "normal";
    const popup = { ...p, key: ++this.#popupKey, until: Date.now() + popupMs[timing] } as Popup;
    this.set({ popups: [...this.#model.popups, popup].slice(-4) });
  }

  #sound(kind: string): void {
    const s = this.#model.snap?.settings;
    if (!s) return;
    const on = kind === "prayer" ? s.prayer_sound : kind === "move" ? s.change_sound : s.sound;
    if (on) this.chime(kind);
  }
}

/** The bridge's catalogue merge: same id replaced in place, new ids appended, incomplete entries skipped. */
export function mergeCatalog(held: CatalogItem[], received: ReceivedCatalogItem[]): CatalogItem[] {
  const out = [...held];
  const at = new Map(out.map((c, i) => [c.id, i]));
  for (const r of received) {
    if (!r.id || !r.name || !r.name_en) continue;
    const item = r as CatalogItem;
    const i = at.get(r.id);
    if (i === undefined) at.set(r.id, out.push(item) - 1);
    else out[i] = item;
  }
  return out;
}

export function useModel(store: Store): Model {
  const [model, setModel] = useState(store.model);
  useEffect(() => store.subscribe(() => setModel(store.model)), [store]);
  return model;
}
