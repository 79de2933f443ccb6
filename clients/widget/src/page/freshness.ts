// Whether a quote is fresh enough to rely on, by the rule the bridge applies to conversions:
// a valid price, not marked stale, and observed within its window (the quote's own, else the
// source's), with up to 60 s of clock difference into the future tolerated.
import type { Rate } from "solvarine-bridge-client";

export function defaultWindowSeconds(source: string): number {
  return source === "kovalic" || source === "tgju" || source === "bonbast" ? 420 : 300;
}

export function rateFresh(source: string, nowMs: number, rate: Rate): boolean {
  if (!Number.isFinite(rate.price) || rate.price <= 0) return false;
  if (rate.is_stale) return false;
  const observed = Date.parse(rate.observed_at);
  if (Number.isNaN(observed)) return false;
  if (observed > nowMs + 60_000) return false;
  const window = rate.stale_after_seconds > 0 ? rate.stale_after_seconds : defaultWindowSeconds(source);
  return nowMs - observed <= window * 1000;
}
