// Reminders: the list, a form to add one, a button to delete each. Times are Tehran's.
import { useState } from "preact/hooks";
import type { IsoDate, Reminder, ReminderColor, SaveReminderParams } from "solvarine-bridge-client";
import { civilDate, latinDigits, localDigits, tehranToday } from "../format.js";
import { Icon, Num, ProblemNote, useCommand, type Env } from "./common.js";

const colors: ReminderColor[] = ["teal", "blue", "gold", "rose", "violet"];

export function Reminders({ env }: { env: Env }) {
  const { snap, words, store, link } = env;
  const list = useCommand(words);
  const replace = (reminders: Reminder[]) => store.set({ snap: { ...store.model.snap!, reminders } });
  return (
    <section aria-labelledby="reminders-title">
      <h2 id="reminders-title" class="visually-hidden">{words.reminders}</h2>
      <ProblemNote problem={list.problem} />
      {snap.reminders.length === 0 ? <p class="card muted">{words.noReminders}</p> : null}
      <ul class="reminders">
        {snap.reminders.map((r) => (
          <li key={r.id} class="card reminder" data-color={r.color}>
            <ReminderItem env={env} reminder={r} />
            <button type="button" class="icon-button" aria-label={words.delete(r.title)} disabled={list.busy}
              onClick={() => void list.run(() => link.call("deleteReminder", { id: r.id })).then((l) => l && replace(l))}>
              <Icon name="trash" />
            </button>
          </li>
        ))}
      </ul>
      <ReminderForm env={env} saved={replace} />
    </section>
  );
}

function ReminderItem({ env, reminder: r }: { env: Env; reminder: Reminder }) {
  const { words, lang } = env;
  const time = `${String(r.hour).padStart(2, "0")}:${String(r.minute).padStart(2, "0")}`;
  return (
    <div class="reminder-body">
      <span class="reminder-title" dir="auto">{r.title}</span>
      <span class="muted">
        <Num>{civilDate(r.date, lang)}</Num> · <Num>{localDigits(time, lang)}</Num> · {words.deliveries(r.sent, r.repeat, r.interval_minutes)}
        {r.silent ? ` · ${words.silent}` : ""}
      </span>
      {r.notes ? <span class="reminder-notes" dir="auto">{r.notes}</span> : null}
    </div>
  );
}

function ReminderForm({ env, saved }: { env: Env; saved: (l: Reminder[]) => void }) {
  const { words, link, now } = env;
  const empty = { title: "", date: tehranToday(now), time: "09:00", repeat: "1", interval: "10", notes: "", link: "", location: "", color: "", silent: false };
  const [f, setF] = useState(empty);
  const cmd = useCommand(words);
  const set = (k: keyof typeof empty) => (e: Event) => {
    const t = e.currentTarget as HTMLInputElement;
    setF({ ...f, [k]: t.type === "checkbox" ? t.checked : t.value });
  };
  const submit = async (e: Event) => {
    e.preventDefault();
    const [hour, minute] = f.time.split(":").map(Number);
    const params: SaveReminderParams = {
      title: f.title,
      date: f.date as IsoDate,  // the date field gives yyyy-mm-dd; the bridge judges the day
      hour: hour ?? -1,
      minute: minute ?? -1,
      repeat: Number(latinDigits(f.repeat)),
      interval_minutes: Number(latinDigits(f.interval)),
      ...(f.notes ? { notes: f.notes } : {}),
      ...(f.link ? { link: f.link } : {}),
      ...(f.location ? { location: f.location } : {}),
      ...(f.color ? { color: f.color as ReminderColor } : {}),
      ...(f.silent ? { silent: true } : {}),
    };
    const list = await cmd.run(() => link.call("saveReminder", params));
    if (list) {
      saved(list);
      setF(empty);
    }
  };
  return (
    <form class="card form" onSubmit={submit} aria-labelledby="add-reminder">
      <h3 id="add-reminder">{words.addReminder}</h3>
      <label class="field wide"><span>{words.reminderTitle}</span><input name="title" value={f.title} onInput={set("title")} /></label>
      <label class="field"><span>{words.date}</span><input name="date" type="date" value={f.date} onInput={set("date")} /></label>
      <label class="field"><span>{words.time}</span><input name="time" type="time" value={f.time} onInput={set("time")} /></label>
      <label class="field"><span>{words.repeat}</span><input name="repeat" inputMode="numeric" dir="ltr" value={f.repeat} onInput={set("repeat")} /></label>
      <label class="field"><span>{words.interval}</span><input name="interval" inputMode="numeric" dir="ltr" value={f.interval} onInput={set("interval")} /></label>
      <label class="field wide"><span>{words.notes}</span><textarea name="notes" rows={2} value={f.notes} onInput={set("notes")} /></label>
      <label class="field"><span>{words.link}</span><input name="link" type="url" dir="ltr" value={f.link} onInput={set("link")} /></label>
      <label class="field"><span>{words.location}</span><input name="location" value={f.location} onInput={set("location")} /></label>
      <label class="field"><span>{words.color}</span>
        <select name="color" value={f.color} onChange={set("color")}>
          <option value="">{words.noColor}</option>
          {colors.map((c) => <option key={c} value={c}>{words.reminderColors[c]}</option>)}
        </select>
      </label>
      <label class="check"><input name="silent" type="checkbox" checked={f.silent} onChange={set("silent")} /><span>{words.silent}</span></label>
      <button type="submit" class="primary wide" disabled={cmd.busy}>{words.save}</button>
      <ProblemNote problem={cmd.problem} />
    </form>
  );
}
