// Numbers, times and ages in the user's language: Persian digits and separators for "fa".
import type { Language } from "solvarine-bridge-client";

const persianDigits = "۰۱۲۳۴۵۶۷۸۹";

/** Latin digits, "," and "." as Persian digits, "٬" and "٫", for "fa"; the text as it is otherwise. */
export function localDigits(text: string, lang: Language): string {
  if (lang !== "fa") return text;
  return text.replace(/[0-9.,]/g, (c) => (c === "," ? "٬" : c === "." ? "٫" : persianDigits[Number(c)]!));
}

/** Persian or Arabic-Indic digits and separators as Latin ones (for reading what the user typed). */
export function latinDigits(text: string): string {
  return text
    .replace(/[۰-۹]/g, (c) => String(c.charCodeAt(0) - 0x06f0))
    .replace(/[٠-٩]/g, (c) => String(c.charCodeAt(0) - 0x0660))
    .replace(/٫/g, ".")
    .replace(/٬/g, ",");
}

/** A price with grouping; fewer decimals the larger it is. */
export function formatPrice(value: number, lang: Language): string {
  const abs = Math.abs(value);
  const decimals = abs >= 1000 ? 0 : abs >= 1 ? 2 : 6;
  return localDigits(new Intl.NumberFormat("en-US", { maximumFractionDigits: decimals }).format(value), lang);
}

/** A change in percent with its sign: "+0.23%", "−1.5%". */
export function formatPercent(value: number, lang: Language): string {
  const text = new Intl.NumberFormat("en-US", { maximumFractionDigits: 2, minimumFractionDigits: 2 }).format(Math.abs(value));
  const sign = value > 0 ? "+" : value < 0 ? "-" : "";
  return lang === "fa" ? `${localDigits(sign + text, lang)}٪` : `${sign}${text}%`;
}

/** A whole number in the user's digits. */
export function formatInteger(value: number, lang: Language): string {
  return localDigits(String(Math.trunc(value)), lang);
}

/** Clock time in Tehran (hh:mm:ss) of an instant. */
export function tehranTime(instant: string | number, lang: Language, seconds = true): string {
  const text = new Intl.DateTimeFormat("en-GB", {
    timeZone: "Asia/Tehran",
    hour: "2-digit",
    minute: "2-digit",
    ...(seconds ? { second: "2-digit" } : {}),
    hourCycle: "h23",
  }).format(new Date(instant));
  return localDigits(text, lang);
}

/** A civil date (yyyy-mm-dd) as the user reads it: Jalali for "fa", the date as it is otherwise. */
export function civilDate(iso: string, lang: Language, calendar: "jalali" | "gregorian" = lang === "fa" ? "jalali" : "gregorian"): string {
  const [y, m, d] = iso.split("-").map(Number) as [number, number, number];
  const at = new Date(Date.UTC(y, m - 1, d, 12));
  if (calendar === "jalali") {
    const parts = new Intl.DateTimeFormat("en-US-u-ca-persian-nu-latn", { timeZone: "UTC", year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(at);
    const get = (t: string) => parts.find((p) => p.type === t)?.value ?? "";
    return localDigits(`${get("year")}/${get("month")}/${get("day")}`, lang);
  }
  return localDigits(iso, lang);
}

/** How long ago, in the largest whole unit: "12 s", "3 min", "2 h", "5 d". */
export function age(ms: number, lang: Language): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const [n, unit] = s < 60 ? [s, 0] : s < 3600 ? [Math.floor(s / 60), 1] : s < 86400 ? [Math.floor(s / 3600), 2] : [Math.floor(s / 86400), 3];
  const units = lang === "fa" ? ["ثانیه", "دقیقه", "ساعت", "روز"] : ["s", "min", "h", "d"];
  return lang === "fa" ? `${localDigits(String(n), lang)} ${units[unit]} پیش` : `${n} ${units[unit]} ago`;
}

/** The civil date in Tehran (yyyy-mm-dd) at an instant. */
export function tehranToday(instant: number): string {
  return new Intl.DateTimeFormat("en-CA", { timeZone: "Asia/Tehran", year: "numeric", month: "2-digit", day: "2-digit" }).format(instant);
}
