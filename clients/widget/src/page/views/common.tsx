// Pieces every view uses: what a view is given, names of assets in the user's language, and a
// command runner that keeps its error where the user acted.
import { useState } from "preact/hooks";
import type { CatalogItem, Language, Rate, Snapshot } from "solvarine-bridge-client";
import { CommandFailed, type Link } from "../link.js";
import type { Store } from "../model.js";
import { explain, type Words } from "../words.js";

export interface Env {
  link: Link;
  store: Store;
  snap: Snapshot;
  words: Words;
  lang: Language;
  now: number;
  /** The bridge runs in fixture mode (made-up quotes, no live feed). */
  fixture: boolean;
}

export function catalogEntry(snap: Snapshot, id: string): CatalogItem | undefined {
  return snap.catalog.find((c) => c.id === id);
}

/** An asset's name: the quote's own when it has one (fixture quotes have none), else the catalogue's. */
export function assetName(snap: Snapshot, id: string, lang: Language, rate?: Rate): string {
  const fromRate = lang === "fa" ? rate?.name : rate?.name_en;
  if (fromRate) return fromRate;
  const entry = catalogEntry(snap, id);
  return (lang === "fa" ? entry?.name : entry?.name_en) || id;
}

export function assetUnit(snap: Snapshot, id: string, lang: Language, rate?: Rate): string {
  const fromRate = lang === "fa" ? rate?.unit : rate?.unit_en;
  if (fromRate) return fromRate;
  const entry = catalogEntry(snap, id);
  return (lang === "fa" ? entry?.unit : entry?.unit_en) ?? "";
}

export interface Problem {
  text: string;
  detail?: string;
}

/** Runs commands for one place of the page; its error is shown there until the next run. */
export function useCommand(words: Words): {
  busy: boolean;
  problem: Problem | null;
  run: <T>(work: () => Promise<T>) => Promise<T | undefined>;
  clear: () => void;
} {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<Problem | null>(null);
  const run = async <T,>(work: () => Promise<T>): Promise<T | undefined> => {
    setBusy(true);
    setProblem(null);
    try {
      return await work();
    } catch (e) {
      if (e instanceof CommandFailed) setProblem(explain(words, e.error, e.failure));
      else setProblem({ text: words.unknownError, detail: String(e) });
      return undefined;
    } finally {
      setBusy(false);
    }
  };
  return { busy, problem, run, clear: () => setProblem(null) };
}

export function ProblemNote({ problem, id }: { problem: Problem | null; id?: string }) {
  if (!problem) return null;
  return (
    <p class="problem" role="alert" id={id}>
      {problem.text}
      {problem.detail ? <span class="detail" dir="ltr" lang="en">{problem.detail}</span> : null}
    </p>
  );
}

/** A number kept left to right inside right-to-left text. */
export function Num({ children, class: cls }: { children: string; class?: string }) {
  return <span class={cls ? `num ${cls}` : "num"} dir="ltr">{children}</span>;
}

export function Icon({ name }: { name: "up" | "down" | "close" | "swap" | "prev" | "next" | "trash" | "chart" }) {
  const paths: Record<string, string> = {
    up: "M12 6l6 8H6z",
    down: "M12 18l-6-8h12z",
    close: "M6 6l12 12M18 6L6 18",
    swap: "M7 7h11l-3-3M17 17H6l3 3",
    prev: "M15 5l-7 7 7 7",
    next: "M9 5l7 7-7 7",
    trash: "M5 7h14M10 7V5h4v2M7 7l1 12h8l1-12",
    chart: "M4 19h16M6 15l4-5 4 3 5-7",
  };
  const filled = name === "up" || name === "down";
  return (
    <svg class="icon" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d={paths[name]} fill={filled ? "currentColor" : "none"} stroke={filled ? "none" : "currentColor"} stroke-width="2" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}
