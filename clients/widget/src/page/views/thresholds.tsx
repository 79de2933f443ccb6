// Alert limits for each selected asset, in the unit of its quoted price.
import { useState } from "preact/hooks";
import { latinDigits, localDigits } from "../format.js";
import { assetName, type Env } from "./common.js";
import type { Apply } from "./settings.js";

export function Thresholds({ env, apply }: { env: Env; apply: Apply }) {
  const { snap, words } = env;
  return (
    <fieldset class="thresholds">
      <legend>{words.thresholds}</legend>
      {snap.settings.assets.map((id) => <Limit key={id} env={env} id={id} apply={apply} />)}
    </fieldset>
  );
}

function Limit({ env, id, apply }: { env: Env; id: string; apply: Apply }) {
  const { snap, words, lang } = env;
  const held = snap.settings.thresholds[id];
  const shown = (n: number | undefined) => (n ? localDigits(String(n), lang) : "");
  const [above, setAbove] = useState(shown(held?.above));
  const [below, setBelow] = useState(shown(held?.below));
  const name = assetName(snap, id, lang);
  const read = (text: string) => Number(latinDigits(text).replace(/,/g, "").trim() || "0");
  const save = (e: Event) => {
    e.preventDefault();
    const a = read(above);
    const b = read(below);
    if (!Number.isFinite(a) || !Number.isFinite(b)) return;
    void apply({ thresholds: { [id]: { ...(a ? { above: a } : {}), ...(b ? { below: b } : {}) } } }).then((s) => {
      const t = s?.settings.thresholds[id];
      if (s) {
        setAbove(shown(t?.above));
        setBelow(shown(t?.below));
      }
    });
  };
  return (
    <form class="limit" data-asset={id} onSubmit={save}>
      <span class="limit-name">{name}</span>
      <label class="field"><span>{words.above}</span><input name="above" inputMode="decimal" dir="ltr" value={above} onInput={(e) => setAbove(e.currentTarget.value)} /></label>
      <label class="field"><span>{words.below}</span><input name="below" inputMode="decimal" dir="ltr" value={below} onInput={(e) => setBelow(e.currentTarget.value)} /></label>
      <button type="submit" aria-label={words.setLimits(name)}>{words.save}</button>
    </form>
  );
}
