// Settings, section by section. Each change is sent as it is made ("settings" with that one key)
// and the page then draws the snapshot the bridge answers with; an error shows in its section.
import { useState } from "preact/hooks";
import type { SettingsParams, Snapshot } from "solvarine-bridge-client";
import { latinDigits, localDigits } from "../format.js";
import { palettes } from "../themes.js";
import { assetName, Icon, ProblemNote, useCommand, type Env } from "./common.js";
import { CityPicker } from "./city_picker.js";
import { Thresholds } from "./thresholds.js";

export type Apply = (change: SettingsParams) => Promise<Snapshot | undefined>;

/** One section of the settings with its own command runner, so its errors show inside it. */
function Section({ env, id, title, children }: { env: Env; id: string; title: string; children: (apply: Apply) => preact.ComponentChildren }) {
  const cmd = useCommand(env.words);
  const apply: Apply = async (change) => {
    const snap = await cmd.run(() => env.link.call("settings", change));
    if (snap) env.store.set({ snap });
    return snap;
  };
  return (
    <section class="card form settings-section" aria-labelledby={id} data-section={id}>
      <h3 id={id}>{title}</h3>
      {children(apply)}
      <ProblemNote problem={cmd.problem} />
    </section>
  );
}

export function Settings({ env }: { env: Env }) {
  const { snap, words } = env;
  const s = snap.settings;
  return (
    <div class="settings">
      <h2 class="visually-hidden">{words.settings}</h2>
      <Section env={env} id="settings-appearance" title={words.appearance}>
        {(apply) => (
          <>
            <Choice name="language" label={words.language} value={s.language} options={[["fa", "فارسی"], ["en", "English"]]} onPick={(v) => apply({ language: v as "fa" | "en" })} />
            <fieldset class="themes">
              <legend>{words.theme}</legend>
              {snap.themes.map((t, i) => (
                <label key={t} class="theme-option" data-theme={t}>
                  <input type="radio" name="theme" value={t} checked={s.theme === t} onChange={() => apply({ theme: t })} />
                  <span class="swatch" aria-hidden="true">
                    {(["bg", "surface", "accent", "up", "down"] as const).map((k) => <Swatch key={k} color={palettes[t]?.[k] ?? "#888"} />)}
                  </span>
                  <span>{snap.theme_names[i]}</span>
                </label>
              ))}
            </fieldset>
            <Choice name="font" label={words.font} value={s.font} options={[["yekan", words.fonts.yekan!], ["arad", words.fonts.arad!]]} onPick={(v) => apply({ font: v as "yekan" | "arad" })} />
            <Choice name="layout" label={words.layout} value={s.layout} options={[["standard", words.standard], ["compact", words.compact]]} onPick={(v) => apply({ layout: v as "standard" | "compact" })} />
            <fieldset class="colors">
              <legend>{words.colors}</legend>
              {(["background", "foreground", "accent"] as const).map((k) => (
                <div key={k} class="color-field">
                  <label>
                    <span>{words[k]}</span>
                    <input type="color" name={k} value={s[k] ?? (k === "foreground" ? palettes[s.theme]!.text : k === "accent" ? palettes[s.theme]!.accent : palettes[s.theme]!.bg)} onChange={(e) => apply({ [k]: e.currentTarget.value })} />
                  </label>
                  {s[k] ? (
                    <button type="button" class="icon-button" aria-label={words.clearColor(words[k])} onClick={() => apply({ [k]: "" })}>
                      <Icon name="close" />
                    </button>
                  ) : null}
                </div>
              ))}
            </fieldset>
          </>
        )}
      </Section>
      <Section env={env} id="settings-prices" title={words.prices}>
        {(apply) => (
          <>
            <Choice name="source" label={words.source} value={s.source} options={(["kovalic", "tgju", "bonbast", "talair"] as const).map((v) => [v, words.sources[v]!])} onPick={(v) => apply({ source: v as SettingsParams["source"] & string })} />
            <AssetPicker env={env} apply={apply} />
            <Toggle label={words.movementColors} name="movement_colors" on={s.movement_colors} set={(v) => apply({ movement_colors: v })} />
            <Choice name="movement_seconds" label={words.movementSeconds} value={String(s.movement_seconds)} options={[30, 60, 120].map((n) => [String(n), words.seconds(n)])} onPick={(v) => apply({ movement_seconds: Number(v) as 30 | 60 | 120 })} />
            <Toggle label={words.changeSound} name="change_sound" on={s.change_sound} set={(v) => apply({ change_sound: v })} />
          </>
        )}
      </Section>
      <Section env={env} id="settings-alerts" title={words.alertsSection}>
        {(apply) => (
          <>
            <Toggle label={words.alerts} name="alerts" on={s.alerts} set={(v) => apply({ alerts: v })} />
            <Thresholds env={env} apply={apply} />
            <Toggle label={words.pricePopup} name="price_popup" on={s.price_popup} set={(v) => apply({ price_popup: v })} />
            <Choice name="popup_position" label={words.popupPosition} value={s.popup_position} options={[["top-right", words.topRight], ["bottom-right", words.bottomRight]]} onPick={(v) => apply({ popup_position: v as "top-right" })} />
            <Choice name="popup_timing" label={words.popupTiming} value={s.popup_timing} options={[["normal", words.normal], ["long", words.long], ["extended", words.extended]]} onPick={(v) => apply({ popup_timing: v as "normal" })} />
            <Toggle label={words.popupAnimation} name="popup_animation" on={s.popup_animation} set={(v) => apply({ popup_animation: v })} />
            <Toggle label={words.sound} name="sound" on={s.sound} set={(v) => apply({ sound: v })} />
          </>
        )}
      </Section>
      <Section env={env} id="settings-calendar" title={words.calendarSection}>
        {(apply) => (
          <>
            <Choice name="calendar" label={words.calendar} value={s.calendar} options={[["jalali", words.jalali], ["gregorian", words.gregorian], ["both", words.both]]} onPick={(v) => apply({ calendar: v as "both" })} />
            <CityPicker env={env} apply={apply} />
            <Toggle label={words.prayerSound} name="prayer_sound" on={s.prayer_sound} set={(v) => apply({ prayer_sound: v })} />
          </>
        )}
      </Section>
      <Section env={env} id="settings-window" title={words.windowSection}>
        {(apply) => (
          <>
            <Choice name="desktop_position" label={words.desktopPosition} value={s.desktop_position} options={[["top-right", words.topRight], ["bottom-right", words.bottomRight]]} onPick={(v) => apply({ desktop_position: v as "top-right" })} />
            <Toggle label={words.dock} name="desktop_dock" on={s.desktop_dock} set={(v) => apply({ desktop_dock: v })} />
            <Toggle label={words.topmost} name="topmost" on={s.topmost} set={(v) => apply({ topmost: v })} disabled={s.desktop_dock} />
            <Toggle label={words.drag} name="drag_enabled" on={s.drag_enabled} set={(v) => apply({ drag_enabled: v })} />
            <Toggle label={words.customPosition} name="desktop_custom_position" on={s.desktop_custom_position} set={(v) => apply({ desktop_custom_position: v })} />
            <NumberField env={env} label={words.positionX} name="position_x" value={s.position_x} set={(n) => apply({ position_x: n })} />
            <NumberField env={env} label={words.positionY} name="position_y" value={s.position_y} set={(n) => apply({ position_y: n })} />
            <Toggle label={words.startup} name="startup" on={s.startup} set={(v) => apply({ startup: v })} />
            <Toggle label={words.autoUpdate} name="auto_update" on={s.auto_update} set={(v) => apply({ auto_update: v })} />
          </>
        )}
      </Section>
      <p class="muted about">{words.about(localDigits(snap.version, env.lang), env.fixture ? words.modeFixture : words.modeLive)}</p>
    </div>
  );
}

function Swatch({ color }: { color: string }) {
  // A colour square drawn in SVG: the page's policy allows no inline style attribute.
  return (
    <svg viewBox="0 0 10 10" class="swatch-cell" aria-hidden="true" focusable="false">
      <rect width="10" height="10" fill={color} />
    </svg>
  );
}

export function Choice({ label, name, value, options, onPick }: { label: string; name: string; value: string; options: [string, string][]; onPick: (v: string) => void }) {
  return (
    <label class="field">
      <span>{label}</span>
      <select name={name} value={value} onChange={(e) => onPick(e.currentTarget.value)}>
        {options.map(([v, text]) => <option key={v} value={v}>{text}</option>)}
      </select>
    </label>
  );
}

export function Toggle({ label, name, on, set, disabled }: { label: string; name: string; on: boolean; set: (v: boolean) => void; disabled?: boolean }) {
  return (
    <label class="check">
      <input type="checkbox" name={name} checked={on} disabled={disabled} onChange={(e) => set(e.currentTarget.checked)} />
      <span>{label}</span>
    </label>
  );
}

function NumberField({ env, label, name, value, set }: { env: Env; label: string; name: string; value: number; set: (n: number) => void }) {
  const [text, setText] = useState<string | null>(null);
  const commit = () => {
    if (text === null) return;
    const n = Number(latinDigits(text.trim()));
    setText(null);
    if (Number.isInteger(n) && n !== value) set(n);
  };
  return (
    <label class="field">
      <span>{label}</span>
      <input name={name} inputMode="numeric" dir="ltr" value={text ?? localDigits(String(value), env.lang)} onInput={(e) => setText(e.currentTarget.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
    </label>
  );
}

function AssetPicker({ env, apply }: { env: Env; apply: Apply }) {
  const { snap, words, lang } = env;
  const assets = snap.settings.assets;
  const move = (i: number, by: number) => {
    const next = [...assets];
    [next[i], next[i + by]] = [next[i + by]!, next[i]!];
    void apply({ assets: next });
  };
  const groups = new Map<string, typeof snap.catalog>();
  for (const c of snap.catalog) if (!assets.includes(c.id)) groups.set(c.category, [...(groups.get(c.category) ?? []), c]);
  return (
    <fieldset class="assets">
      <legend>{words.assets}</legend>
      <ol>
        {assets.map((id, i) => {
          const name = assetName(snap, id, lang);
          return (
            <li key={id} data-asset={id}>
              <span>{name}</span>
              <button type="button" class="icon-button" aria-label={words.moveUp(name)} disabled={i === 0} onClick={() => move(i, -1)}><Icon name="up" /></button>
              <button type="button" class="icon-button" aria-label={words.moveDown(name)} disabled={i === assets.length - 1} onClick={() => move(i, 1)}><Icon name="down" /></button>
              <button type="button" class="icon-button" aria-label={words.remove(name)} disabled={assets.length === 1} onClick={() => void apply({ assets: assets.filter((a) => a !== id) })}><Icon name="close" /></button>
            </li>
          );
        })}
      </ol>
      <label class="field">
        <span>{words.addAsset}</span>
        <select name="add-asset" value="" disabled={assets.length >= 6} onChange={(e) => e.currentTarget.value && void apply({ assets: [...assets, e.currentTarget.value] })}>
          <option value="">—</option>
          {[...groups].map(([category, items]) => (
            <optgroup key={category} label={words.categories[category] ?? category}>
              {items.map((c) => <option key={c.id} value={c.id}>{lang === "fa" ? c.name : c.name_en}</option>)}
            </optgroup>
          ))}
        </select>
      </label>
    </fieldset>
  );
}
