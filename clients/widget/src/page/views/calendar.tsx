// The month view: one Jalali month as six weeks from Saturday, numbered in the calendar the
// settings choose, today marked, month by month; and today's prayer times for the chosen city.
import { useEffect, useState } from "preact/hooks";
import type { CalendarDay, CalendarMonth, CalendarParams } from "solvarine-bridge-client";
import { localDigits } from "../format.js";
import { Icon, Num, ProblemNote, useCommand, type Env } from "./common.js";

export function Calendar({ env }: { env: Env }) {
  const { snap, words, lang, link } = env;
  const [month, setMonth] = useState<CalendarMonth | null>(null);
  const cmd = useCommand(words);
  const show = (params: CalendarParams) =>
    void cmd.run(() => link.call("calendar", params)).then((m) => m && setMonth(m));

  // Today's prayer times follow the city, and today's mark the date: ask again for the month on
  // show when either changes.
  useEffect(() => show(month ? { date: month.month } : {}), [snap.settings.prayer_city, snap.date]);

  const city = snap.cities.find((c) => c.id === snap.settings.prayer_city);
  const cityName = city ? (lang === "fa" ? city.name : city.name_en) : "";
  return (
    <section aria-labelledby="calendar-title">
      <div class="card month">
        <header class="month-head">
          <button type="button" class="icon-button" aria-label={words.prevMonth} disabled={!month || cmd.busy} onClick={() => month && show({ date: month.month, delta: -1 })}>
            <Icon name={lang === "fa" ? "next" : "prev"} />
          </button>
          <h2 id="calendar-title" aria-live="polite">{month ? monthTitle(env, month) : words.loading}</h2>
          <button type="button" class="icon-button" aria-label={words.nextMonth} disabled={!month || cmd.busy} onClick={() => month && show({ date: month.month, delta: 1 })}>
            <Icon name={lang === "fa" ? "prev" : "next"} />
          </button>
        </header>
        <ProblemNote problem={cmd.problem} />
        {month ? <Grid env={env} days={month.days} /> : null}
        <button type="button" class="link-button" onClick={() => show({})}>{words.today}</button>
      </div>
      {month ? (
        <div class="card prayers" aria-labelledby="prayers-title">
          <h3 id="prayers-title">{words.prayerTimes(cityName)}</h3>
          <dl>
            {month.prayers.map((p) => (
              <div key={p.name} class="prayer" data-prayer={p.name}>
                <dt>{words[p.name]}</dt>
                <dd><Num>{localDigits(p.time, lang)}</Num></dd>
              </div>
            ))}
          </dl>
        </div>
      ) : null}
    </section>
  );
}

/** The title in the settings' calendar: the Jalali month, the Gregorian months it spans, or both. */
function monthTitle(env: Env, month: CalendarMonth): string {
  const { words, lang, snap } = env;
  const inside = month.days.filter((d) => !d.outside);
  const [jy, jm] = inside[0]!.jalali.split("/").map(Number) as [number, number];
  const jalali = lang === "fa" ? month.title : `${words.jalaliMonths[jm - 1]} ${jy}`;
  if (snap.settings.calendar === "jalali") return jalali;
  const fmt = new Intl.DateTimeFormat(lang === "fa" ? "fa-IR-u-ca-gregory" : "en-US", { month: "long", year: "numeric", timeZone: "UTC" });
  const first = fmt.format(new Date(`${inside[0]!.date}T12:00:00Z`));
  const last = fmt.format(new Date(`${inside[inside.length - 1]!.date}T12:00:00Z`));
  const gregorian = first === last ? first : `${first} – ${last}`;
  return snap.settings.calendar === "gregorian" ? gregorian : `${jalali} · ${gregorian}`;
}

function Grid({ env, days }: { env: Env; days: CalendarDay[] }) {
  const { words, lang, snap } = env;
  const calendar = snap.settings.calendar;
  const weeks = [0, 1, 2, 3, 4, 5].map((w) => days.slice(w * 7, w * 7 + 7));
  return (
    <table class="grid">
      <thead>
        <tr>{words.weekdays.map((d) => <th key={d} scope="col">{d}</th>)}</tr>
      </thead>
      <tbody>
        {weeks.map((week, w) => (
          <tr key={w}>
            {week.map((d) => {
              const gDay = Number(d.date.slice(8));
              const main = calendar === "gregorian" ? gDay : d.day;
              return (
                <td key={d.date} class={d.outside ? "outside" : undefined} data-date={d.date} aria-current={d.today ? "date" : undefined}>
                  <span class="day">{localDigits(String(main), lang)}</span>
                  {calendar === "both" ? <span class="gday">{localDigits(String(gDay), lang)}</span> : null}
                </td>
              );
            })}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

