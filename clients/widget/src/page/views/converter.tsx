// The converter: an amount typed with Persian or Latin digits, between toman, rial and every
// asset of the catalogue, from any of the four sources; the result with its quotes' time and a
// stale mark.
import { useState } from "preact/hooks";
import type { Conversion, Source } from "solvarine-bridge-client";
import { tehranTime } from "../format.js";
import { Icon, Num, ProblemNote, useCommand, type Env } from "./common.js";

const sources: Source[] = ["kovalic", "tgju", "bonbast", "talair"];
const zeroTime = "0001-01-01T00:00:00Z";

export function Converter({ env }: { env: Env }) {
  const { snap, words, lang, link } = env;
  const [amount, setAmount] = useState("1");
  const [from, setFrom] = useState("usd-irt");
  const [to, setTo] = useState("irt");
  const [source, setSource] = useState<Source>(snap.settings.source);
  const [result, setResult] = useState<Conversion | null>(null);
  const cmd = useCommand(words);

  const submit = async (e: Event) => {
    e.preventDefault();
    setResult(null);
    const r = await cmd.run(() => link.call("convert", { source, amount, from, to }));
    if (r) setResult(r);
  };
  return (
    <section aria-labelledby="converter-title">
      <h2 id="converter-title" class="visually-hidden">{words.tabConverter}</h2>
      <form class="card form converter" onSubmit={submit}>
        <label class="field wide">
          <span>{words.amount}</span>
          <input name="amount" inputMode="decimal" autoComplete="off" dir="ltr" value={amount} onInput={(e) => setAmount(e.currentTarget.value)} aria-describedby="converter-problem" />
        </label>
        <label class="field">
          <span>{words.from}</span>
          <CurrencySelect env={env} name="from" value={from} set={setFrom} />
        </label>
        <button type="button" class="icon-button swap" aria-label={words.swap} onClick={() => { setFrom(to); setTo(from); }}>
          <Icon name="swap" />
        </button>
        <label class="field">
          <span>{words.to}</span>
          <CurrencySelect env={env} name="to" value={to} set={setTo} />
        </label>
        <label class="field wide">
          <span>{words.source}</span>
          <select name="source" value={source} onChange={(e) => setSource(e.currentTarget.value as Source)}>
            {sources.map((s) => <option key={s} value={s}>{words.sources[s]}</option>)}
          </select>
        </label>
        <button type="submit" class="primary wide" disabled={cmd.busy}>{words.convert}</button>
        <ProblemNote problem={cmd.problem} id="converter-problem" />
      </form>
      {result ? (
        <output class="card result" aria-live="polite" data-stale={result.stale ? "true" : undefined}>
          <Num class="amount">{result.amount}</Num>
          <span class="muted">
            {result.observed_at === zeroTime ? words.noQuoteUsed : `${words.quotesAt} ${tehranTime(result.observed_at, lang)}`}
            {result.stale ? <span class="stale">{words.stale}</span> : null}
          </span>
        </output>
      ) : null}
    </section>
  );
}

function CurrencySelect({ env, name, value, set }: { env: Env; name: string; value: string; set: (v: string) => void }) {
  const { snap, words, lang } = env;
  const groups = new Map<string, typeof snap.catalog>();
  for (const c of snap.catalog) groups.set(c.category, [...(groups.get(c.category) ?? []), c]);
  return (
    <select name={name} value={value} onChange={(e) => set(e.currentTarget.value)}>
      <option value="irt">{words.toman}</option>
      <option value="irr">{words.rial}</option>
      {[...groups].map(([category, items]) => (
        <optgroup key={category} label={words.categories[category] ?? category}>
          {items.map((c) => <option key={c.id} value={c.id}>{lang === "fa" ? c.name : c.name_en}</option>)}
        </optgroup>
      ))}
    </select>
  );
}
