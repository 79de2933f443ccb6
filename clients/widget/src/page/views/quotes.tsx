// The selected quotes: name, price, change, the movement colouring, a stale mark and the age;
// each opens its price history.
import { useState } from "preact/hooks";
import type { Rate } from "solvarine-bridge-client";
import { age, formatPercent, formatPrice } from "../format.js";
import { rateFresh } from "../freshness.js";
import { HistoryChart } from "./history.js";
import { assetName, assetUnit, Icon, Num, ProblemNote, useCommand, type Env } from "./common.js";

export function Quotes({ env }: { env: Env }) {
  const { snap, words, lang, now } = env;
  const [chart, setChart] = useState<string | null>(null);
  const refresh = useCommand(words);
  const rates = new Map((snap.rates ?? []).map((r) => [r.id, r]));
  const model = env.store.model;
  const compact = snap.settings.layout === "compact";
  return (
    <section aria-labelledby="quotes-title">
      <h2 id="quotes-title" class="visually-hidden">{words.tabQuotes}</h2>
      <ul class={compact ? "quotes compact" : "quotes"}>
        {snap.settings.assets.map((id) => {
          const rate = rates.get(id);
          const move = model.moves[id];
          const moving = snap.settings.movement_colors && move && move.until > now ? (move.dir > 0 ? "up" : "down") : undefined;
          return (
            <li key={id} class="quote" data-asset={id} data-move={moving}>
              <QuoteRow env={env} id={id} rate={rate} moving={moving} open={chart === id} toggle={() => setChart(chart === id ? null : id)} />
            </li>
          );
        })}
      </ul>
      {chart ? <HistoryChart env={env} asset={chart} close={() => setChart(null)} /> : null}
      <footer class="quotes-foot">
        <span class="muted">{env.fixture ? words.sampleHint : `${words.source}: ${words.sources[snap.settings.source]}`}</span>
        <button type="button" class="link-button" disabled={refresh.busy} onClick={() => void refresh.run(() => env.link.call("refresh")).then((s) => s && env.store.set({ snap: s }))}>
          {words.refresh}
        </button>
      </footer>
      <ProblemNote problem={refresh.problem} />
    </section>
  );
}

function QuoteRow({ env, id, rate, moving, open, toggle }: { env: Env; id: string; rate: Rate | undefined; moving: "up" | "down" | undefined; open: boolean; toggle: () => void }) {
  const { snap, words, lang, now } = env;
  const name = assetName(snap, id, lang, rate);
  const unit = assetUnit(snap, id, lang, rate);
  if (!rate) {
    return (
      <div class="quote-body">
        <span class="quote-name">{name}</span>
        <span class="quote-waiting">{words.waiting}</span>
      </div>
    );
  }
  const fresh = rateFresh(snap.settings.source, now, rate);
  const change = rate.change_percent;
  const sign = change === null || change === 0 ? "flat" : change > 0 ? "up" : "down";
  return (
    <button type="button" class="quote-body" aria-expanded={open} title={words.showHistory(name)} onClick={toggle}>
      <span class="quote-name">
        {name}
        <span class="quote-unit">{unit}</span>
      </span>
      <span class="quote-price">
        {moving ? <span class={`move ${moving}`}><Icon name={moving} /></span> : null}
        <Num class="price">{formatPrice(rate.price, lang)}</Num>
      </span>
      <span class="quote-meta">
        <Num class={`change ${sign}`}>{change === null ? "—" : formatPercent(change, lang)}</Num>
        {fresh ? null : <span class="stale">{words.stale}</span>}
        <time class="age" dateTime={rate.observed_at}>{age(now - Date.parse(rate.observed_at), lang)}</time>
      </span>
    </button>
  );
}
