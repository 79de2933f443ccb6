// The page's start: the link to the gateway, the store fed by the bridge's events, the palette
// and language of the settings on the document, and a record of when the first screen was drawn.
import { render } from "preact";
import { useEffect } from "preact/hooks";
import type { Snapshot } from "solvarine-bridge-client";
import { Link, socketAddress, type HostState } from "./link.js";
import { Store, useModel } from "./model.js";
import { tehranToday } from "./format.js";
import { chime } from "./sound.js";
import { applyPalette, paletteOf } from "./themes.js";
import { App } from "./views/app.js";
import "./styles.css";

const store = new Store();
store.chime = chime;
const link = new Link(socketAddress(location), {
  event: (e) => store.apply(e),
  state: (host: HostState) => {
    store.set({ host });
    if (host.state === "running") document.documentElement.dataset.readyAt = String(host.ready_at);
  },
  // Asked at once, without waiting for the gateway's word on the bridge: a bridge still starting
  // answers when it is ready. A bridge started again sends its snapshot with "ready".
  opened: () =>
    void link.call("snapshot").then((snap) => {
      performance.mark("widget:snapshot");
      store.set({ snap });
    }, () => {}),
});
link.open();
// The date line, today's mark and today's prayer times are the bridge's, as of the last snapshot:
// a window left open past midnight in Tehran asks for a new one.
let today = tehranToday(Date.now());
setInterval(() => {
  const now = Date.now();
  store.tick(now);
  if (tehranToday(now) !== today && store.model.snap) {
    today = tehranToday(now);
    void link.call("snapshot").then((snap) => store.set({ snap }), () => {});
  }
}, 1000);

/** The document follows the settings: language, direction, font and palette. */
function dress(snap: Snapshot): void {
  const root = document.documentElement;
  const s = snap.settings;
  root.lang = s.language;
  root.dir = s.language === "fa" ? "rtl" : "ltr";
  root.dataset.theme = s.theme;
  root.dataset.font = s.font;
  applyPalette(paletteOf(s), root);
}

function Root() {
  const model = useModel(store);
  useEffect(() => {
    if (model.snap) dress(model.snap);
  }, [model.snap?.settings]);
  // The first screen with quotes drawn: its time (ms since the epoch) for the browser test's
  // figure. Preact runs effects after the next animation frame, so the screen is on show by then.
  useEffect(() => {
    const root = document.documentElement;
    if (model.snap && !root.dataset.firstScreen) root.dataset.firstScreen = String(Date.now());
  }, [model.snap]);
  return <App link={link} store={store} model={model} />;
}

render(<Root />, document.getElementById("app")!);
