// A palette for each of the bridge's ten theme ids. Text colours keep at least 4.5:1 against
// the surfaces they sit on (the browser tests run axe-core's contrast check on two of them).
import type { Settings } from "solvarine-bridge-client";

export interface Palette {
  dark: boolean;
  bg: string;       // the window
  surface: string;  // cards and fields
  line: string;     // borders
  text: string;
  muted: string;
  accent: string;   // buttons, the selected tab, the chart's line
  onAccent: string; // text on the accent
  up: string;       // a price that rose
  down: string;     // a price that fell
  upTint: string;   // the row of a quote that just rose
  downTint: string;
}

export const palettes: Record<string, Palette> = {
  midnight: { dark: true, bg: "#0f1424", surface: "#182036", line: "#2e3a5c", text: "#e8ecf6", muted: "#a9b3cc", accent: "#7aa2ff", onAccent: "#0b1020", up: "#5ee08e", down: "#ff8f8f", upTint: "#173a2b", downTint: "#44202a" },
  pearl: { dark: false, bg: "#f4f1ea", surface: "#fffdf9", line: "#ddd5c6", text: "#24201a", muted: "#5f574b", accent: "#7a4f0e", onAccent: "#ffffff", up: "#11703a", down: "#b02a1e", upTint: "#dff3e4", downTint: "#fbe3df" },
  emerald: { dark: true, bg: "#0b1f1a", surface: "#123029", line: "#23493f", text: "#e6f4ef", muted: "#a6c8bd", accent: "#34d399", onAccent: "#052e22", up: "#7ff0b3", down: "#ffaaaa", upTint: "#1a4a37", downTint: "#4a2628" },
  aurora: { dark: true, bg: "#19132e", surface: "#241b44", line: "#3b2f66", text: "#f2edff", muted: "#bfb4e3", accent: "#c9a0ff", onAccent: "#1a1030", up: "#6ff0d8", down: "#ffa8b6", upTint: "#1d3f45", downTint: "#4a2140" },
  windows: { dark: false, bg: "#e6f0fb", surface: "#ffffff", line: "#c5d7ec", text: "#0b1f33", muted: "#45586c", accent: "#0a5fb4", onAccent: "#ffffff", up: "#0b7a3b", down: "#b3261e", upTint: "#dcf3e3", downTint: "#fbe1de" },
  frost: { dark: false, bg: "#ecf5f8", surface: "#ffffff", line: "#c8dfe6", text: "#12303a", muted: "#496570", accent: "#0b6b84", onAccent: "#ffffff", up: "#06734f", down: "#b8123a", upTint: "#dbf3ea", downTint: "#fbe0e6" },
  graphite: { dark: true, bg: "#1b1c1e", surface: "#26282b", line: "#3a3d42", text: "#ececec", muted: "#b3b6bb", accent: "#f0b429", onAccent: "#1b1c1e", up: "#6bd896", down: "#ff938a", upTint: "#1f3a2a", downTint: "#472624" },
  rose: { dark: false, bg: "#fbeff2", surface: "#fffafb", line: "#ecd0d8", text: "#3a1a24", muted: "#6c4753", accent: "#a62b54", onAccent: "#ffffff", up: "#15733a", down: "#a8201a", upTint: "#e0f2e4", downTint: "#f9dcdc" },
  cobalt: { dark: true, bg: "#0a1a3a", surface: "#10275a", line: "#23407e", text: "#eaf1ff", muted: "#b0c2e6", accent: "#7db5ff", onAccent: "#06142e", up: "#66e39a", down: "#ff9aa9", upTint: "#143d43", downTint: "#45223e" },
  cloud: { dark: false, bg: "#eaedf1", surface: "#ffffff", line: "#d0d6de", text: "#1d2430", muted: "#4f5968", accent: "#34558a", onAccent: "#ffffff", up: "#0f7a40", down: "#b3261e", upTint: "#ddf2e5", downTint: "#fae0dd" },
};

/** The palette of the settings' theme with the user's own colours over it. */
export function paletteOf(settings: Settings): Palette {
  const base = palettes[settings.theme] ?? palettes.pearl!;
  return {
    ...base,
    ...(settings.background ? { bg: settings.background, surface: settings.background } : {}),
    ...(settings.foreground ? { text: settings.foreground, muted: settings.foreground } : {}),
    ...(settings.accent ? { accent: settings.accent } : {}),
  };
}

/** Sets the palette as CSS variables on the document. */
export function applyPalette(p: Palette, root: HTMLElement): void {
  const vars: Record<string, string> = {
    "--bg": p.bg, "--surface": p.surface, "--line": p.line, "--text": p.text, "--muted": p.muted,
    "--accent": p.accent, "--on-accent": p.onAccent, "--up": p.up, "--down": p.down,
    "--up-tint": p.upTint, "--down-tint": p.downTint,
  };
  for (const [k, v] of Object.entries(vars)) root.style.setProperty(k, v);
  root.style.colorScheme = p.dark ? "dark" : "light";
}
