// The widget's frame: the date line and the connection state, the announcement banner, the
// tabs, the pop-ups, and the state of the bridge process when it is not running.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Article, NewsItem } from "solvarine-bridge-client";
import type { HostState, Link } from "../link.js";
import type { Model, Popup, Store } from "../model.js";
import { formatPrice, localDigits } from "../format.js";
import { wordsFor, type Words } from "../words.js";
import { Calendar } from "./calendar.js";
import { assetName, Icon, ProblemNote, useCommand, type Env } from "./common.js";
import { Converter } from "./converter.js";
import { Quotes } from "./quotes.js";
import { Reminders } from "./reminders.js";
import { Settings } from "./settings.js";

const tabs = ["quotes", "converter", "calendar", "reminders", "settings"] as const;
type Tab = (typeof tabs)[number];
const tabWord: Record<Tab, keyof Words> = { quotes: "tabQuotes", converter: "tabConverter", calendar: "tabCalendar", reminders: "tabReminders", settings: "tabSettings" };

export function App({ link, store, model }: { link: Link; store: Store; model: Model }) {
  const [tab, setTab] = useState<Tab>("quotes");
  const snap = model.snap;
  if (!snap) return <HostNotice link={link} host={model.host} words={wordsFor("fa")} />;
  const lang = snap.settings.language;
  const words = wordsFor(lang);
  const env: Env = { link, store, snap, words, lang, now: model.now, fixture: model.host.state === "running" && model.host.fixture };
  return (
    <div class={`widget layout-${snap.settings.layout}`}>
      <header class="top">
        <div class="top-line">
          <h1>{words.title}</h1>
          <ConnectionState env={env} host={model.host} />
        </div>
        <p class="date-line" data-date-line>
          {/* Jalali and Gregorian parts apart, each kept in its own order within the line's direction. */}
          {snap.date.split("  •  ").map((part, i) => (
            <span key={i}>{i > 0 ? " • " : ""}<bdi>{part}</bdi></span>
          ))}
        </p>
      </header>
      {model.host.state !== "running" ? <HostNotice link={link} host={model.host} words={words} /> : null}
      {model.news ? <NewsBanner env={env} item={model.news} /> : null}
      <nav class="tabs" aria-label={words.title}>
        {tabs.map((t) => (
          <button type="button" key={t} data-tab={t} aria-current={t === tab ? "page" : undefined} onClick={() => setTab(t)}>
            {words[tabWord[t]] as string}
          </button>
        ))}
      </nav>
      <main class="page" data-page={tab}>
        {tab === "quotes" ? <Quotes env={env} /> : null}
        {tab === "converter" ? <Converter env={env} /> : null}
        {tab === "calendar" ? <Calendar env={env} /> : null}
        {tab === "reminders" ? <Reminders env={env} /> : null}
        {tab === "settings" ? <Settings env={env} /> : null}
      </main>
      <Popups env={env} popups={model.popups} />
    </div>
  );
}

function ConnectionState({ env, host }: { env: Env; host: HostState }) {
  const { words, snap } = env;
  const fixture = host.state === "running" && host.fixture;
  const [state, text] = fixture ? ["sample", words.sample] : snap.connected ? ["online", words.live] : ["offline", words.offline];
  return (
    <p class={`connection ${state}`} data-connection={state} role="status" title={fixture ? words.sampleHint : undefined}>
      <span class="dot" aria-hidden="true" />
      {text}
    </p>
  );
}

/** The bridge process starting, ended (with a way to start it again), or the gateway out of reach. */
function HostNotice({ link, host, words }: { link: Link; host: HostState; words: Words }) {
  if (host.state === "running") return null;
  const text = host.state === "exited" ? words.bridgeExited : host.state === "lost" ? words.hostLost : words.bridgeStarting;
  return (
    <div class={`host-notice ${host.state}`} role={host.state === "exited" ? "alert" : "status"} data-host={host.state}>
      <p>{text}</p>
      {host.state === "exited" ? (
        <>
          <p class="detail" dir="ltr" lang="en">{host.detail}</p>
          <button type="button" class="primary" onClick={() => link.restart()}>{words.restart}</button>
        </>
      ) : null}
    </div>
  );
}

function NewsBanner({ env, item }: { env: Env; item: NewsItem }) {
  const { words, link, store } = env;
  const [article, setArticle] = useState<Article | null>(null);
  const cmd = useCommand(words);
  useEffect(() => setArticle(null), [item.id]);
  const open = () => void cmd.run(() => link.call("announcement", { id: item.id })).then((a) => a && setArticle(a));
  return (
    <aside class="news" aria-labelledby="news-title" data-news={item.id}>
      <div class="news-text">
        <h2 id="news-title" dir="auto">{item.title}</h2>
        <p dir="auto">{item.summary}</p>
      </div>
      <div class="news-actions">
        {item.url ? <button type="button" onClick={open} disabled={cmd.busy}>{words.readMore}</button> : null}
        <button type="button" class="icon-button" aria-label={words.dismiss} onClick={() => store.set({ news: null })}><Icon name="close" /></button>
      </div>
      <ProblemNote problem={cmd.problem} />
      {article ? <ArticleDialog words={words} article={article} close={() => setArticle(null)} /> : null}
    </aside>
  );
}

function ArticleDialog({ words, article, close }: { words: Words; article: Article; close: () => void }) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    ref.current?.showModal();
  }, []);
  return (
    <dialog ref={ref} class="article" aria-labelledby="article-title" onClose={close}>
      <p class="muted">{words.announcement}</p>
      {/* The service's text may be in either language: each paragraph takes its own direction. */}
      <h2 id="article-title" dir="auto">{article.title}</h2>
      <p class="summary" dir="auto">{article.summary}</p>
      {article.body.split(/\n{2,}/).map((para, i) => <p key={i} dir="auto">{para}</p>)}
      <form method="dialog">
        <button type="submit" class="primary">{words.close}</button>
      </form>
    </dialog>
  );
}

function Popups({ env, popups }: { env: Env; popups: Popup[] }) {
  const { words, lang, snap, store } = env;
  const s = snap.settings;
  const text = (p: Popup) => {
    if (p.kind === "reminder") return `${words.reminderDue}: ${p.reminder.title}`;
    if (p.kind === "prayer") return words.prayerNow(words[p.name as "fajr"], localDigits(p.time, lang));
    const name = p.alert.Name || assetName(snap, p.alert.Asset, lang);
    const say = p.alert.Kind === "above" ? words.alertAbove : words.alertBelow;
    return say(name, formatPrice(p.alert.Limit, lang), formatPrice(p.alert.Price, lang));
  };
  return (
    <div class={`popups ${s.popup_position}${s.popup_animation ? " animated" : ""}`} role="region" aria-live="assertive" aria-label={words.alertsSection}>
      {popups.map((p) => (
        <div key={p.key} class={`popup ${p.kind}`} data-popup={p.kind}>
          <p dir="auto">{text(p)}</p>
          <button type="button" class="icon-button" aria-label={words.dismiss} onClick={() => store.dismiss(p.key)}><Icon name="close" /></button>
        </div>
      ))}
    </div>
  );
}
