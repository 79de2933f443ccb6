// An asset's daily prices ("history"), drawn as SVG; the value of a day shows on hover and on
// the arrow keys.
import { useEffect, useState } from "preact/hooks";
import type { HistoryDay } from "solvarine-bridge-client";
import { civilDate, formatPrice } from "../format.js";
import { assetName, Icon, Num, ProblemNote, useCommand, type Env } from "./common.js";

const periods = [1, 7, 30] as const;
const width = 360;
const height = 150;
const pad = { x: 12, top: 14, bottom: 22 };

export function HistoryChart({ env, asset, close }: { env: Env; asset: string; close: () => void }) {
  const { snap, words, lang, link } = env;
  const [days, setDays] = useState<(typeof periods)[number]>(7);
  const [points, setPoints] = useState<HistoryDay[] | null | undefined>(undefined);
  const [focus, setFocus] = useState<number | null>(null);
  const cmd = useCommand(words);
  const name = assetName(snap, asset, lang);

  useEffect(() => {
    let current = true;  // an answer for a period or asset no longer shown is dropped
    setPoints(undefined);
    setFocus(null);
    void cmd.run(() => link.call("history", { asset, days })).then((list) => current && setPoints(list));
    return () => {
      current = false;
    };
  }, [asset, days, snap.settings.source]);

  const valid = (points ?? []).filter((p): p is HistoryDay & { price: number } => typeof p.price === "number");
  return (
    <section class="card chart" aria-labelledby="chart-title">
      <header class="card-head">
        <h3 id="chart-title">{words.historyOf(name, words.days(days))}</h3>
        <button type="button" class="icon-button" onClick={close} aria-label={words.closeChart}>
          <Icon name="close" />
        </button>
      </header>
      <div class="segmented" role="group" aria-label={words.history}>
        {periods.map((p) => (
          <button type="button" key={p} aria-pressed={p === days} onClick={() => setDays(p)}>
            {words.days(p)}
          </button>
        ))}
      </div>
      <ProblemNote problem={cmd.problem} />
      {cmd.busy ? <p class="muted">{words.loading}</p> : null}
      {points !== undefined && !cmd.busy && valid.length === 0 ? <p class="muted">{words.noHistory}</p> : null}
      {valid.length > 0 ? <Plot env={env} name={name} points={valid} focus={focus} setFocus={setFocus} /> : null}
    </section>
  );
}

function Plot({ env, name, points, focus, setFocus }: { env: Env; name: string; points: (HistoryDay & { price: number })[]; focus: number | null; setFocus: (i: number | null) => void }) {
  const { lang } = env;
  const prices = points.map((p) => p.price);
  const min = Math.min(...prices);
  const max = Math.max(...prices);
  const span = max - min || Math.abs(max) || 1;
  const x = (i: number) => (points.length === 1 ? width / 2 : pad.x + (i * (width - 2 * pad.x)) / (points.length - 1));
  const y = (v: number) => pad.top + ((max - v) * (height - pad.top - pad.bottom)) / span;
  const line = points.map((p, i) => `${x(i).toFixed(1)},${y(p.price).toFixed(1)}`).join(" ");
  const shown = focus === null ? null : points[focus];
  const label = `${name}: ${formatPrice(min, lang)} – ${formatPrice(max, lang)}`;
  const onKey = (e: KeyboardEvent) => {
    // Left and right follow the screen, whatever the writing direction: the chart runs left to right.
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (e.key === "Home") setFocus(0);
    else if (e.key === "End") setFocus(points.length - 1);
    else if (step) setFocus(Math.max(0, Math.min(points.length - 1, (focus ?? (step > 0 ? -1 : points.length)) + step)));
    else return;
    e.preventDefault();
  };
  const pick = (e: PointerEvent) => {
    const box = (e.currentTarget as SVGSVGElement).getBoundingClientRect();
    const at = ((e.clientX - box.left) / box.width) * width;
    let best = 0;
    for (let i = 1; i < points.length; i++) if (Math.abs(x(i) - at) < Math.abs(x(best) - at)) best = i;
    setFocus(best);
  };
  return (
    <figure class="plot" dir="ltr">
      <svg
        viewBox={`0 0 ${width} ${height}`}
        role="img"
        aria-label={label}
        tabIndex={0}
        onKeyDown={onKey}
        onPointerMove={pick}
        onPointerLeave={() => setFocus(null)}
        onBlur={() => setFocus(null)}
      >
        <line class="axis" x1={pad.x} x2={width - pad.x} y1={height - pad.bottom} y2={height - pad.bottom} />
        <polyline class="trace" points={line} />
        {points.map((p, i) => (
          <circle key={p.date} class={i === focus ? "dot on" : "dot"} cx={x(i)} cy={y(p.price)} r={i === focus ? 4.5 : 2.5} data-date={p.date} />
        ))}
        <text class="tick" x={pad.x} y={height - 6} text-anchor="start">{civilDate(points[0]!.date, lang)}</text>
        <text class="tick" x={width - pad.x} y={height - 6} text-anchor="end">{civilDate(points[points.length - 1]!.date, lang)}</text>
        <text class="tick" x={width - pad.x} y={10} text-anchor="end">{formatPrice(max, lang)}</text>
      </svg>
      <figcaption class="readout" aria-live="polite">
        {shown ? (
          <>
            <span>{civilDate(shown.date, lang)}</span> <Num class="price">{formatPrice(shown.price, lang)}</Num>
          </>
        ) : (
          <span class="muted">{env.words.lowHigh(formatPrice(min, lang), formatPrice(max, lang))}</span>
        )}
      </figcaption>
    </figure>
  );
}
