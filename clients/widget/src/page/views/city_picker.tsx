// The prayer city: a search over the bridge's city list (Persian or English names, Arabic or
// Persian letters alike), and the matches to pick from.
import { useState } from "preact/hooks";
import type { City } from "solvarine-bridge-client";
import type { Env } from "./common.js";
import type { Apply } from "./settings.js";

const shownMatches = 8;

/** Lower case, Arabic yeh and kaf as the Persian letters, no zero-width non-joiner. */
function fold(text: string): string {
  return text.toLowerCase().replace(/ي/g, "ی").replace(/ك/g, "ک").replace(/\u200c/g, " ").normalize("NFD").replace(/[\u0300-\u036f]/g, "");
}

export function cityMatches(cities: City[], query: string): City[] {
  const q = fold(query.trim());
  if (!q) return [];
  return cities.filter((c) => fold(c.name).includes(q) || fold(c.name_en).includes(q));
}

export function CityPicker({ env, apply }: { env: Env; apply: Apply }) {
  const { snap, words, lang } = env;
  const [query, setQuery] = useState("");
  const current = snap.cities.find((c) => c.id === snap.settings.prayer_city);
  const matches = cityMatches(snap.cities, query);
  const nameOf = (c: City) => (lang === "fa" ? c.name : c.name_en);
  return (
    <fieldset class="city">
      <legend>{words.prayerCity}: <strong>{current ? nameOf(current) : "—"}</strong></legend>
      <label class="field wide">
        <span>{words.searchCity}</span>
        <input type="search" name="city-search" value={query} autoComplete="off" onInput={(e) => setQuery(e.currentTarget.value)} aria-describedby="city-count" />
      </label>
      <p id="city-count" class="muted" aria-live="polite">{query.trim() ? words.cityMatches(matches.length) : ""}</p>
      <ul class="city-matches">
        {matches.slice(0, shownMatches).map((c) => (
          <li key={c.id}>
            <button type="button" data-city={c.id} aria-pressed={c.id === snap.settings.prayer_city}
              onClick={() => void apply({ prayer_city: c.id }).then((s) => s && setQuery(""))}>
              {nameOf(c)}
              {lang === "fa" && c.name !== c.name_en ? <span class="muted" lang="en"> {c.name_en}</span> : null}
            </button>
          </li>
        ))}
      </ul>
    </fieldset>
  );
}
