#!/usr/bin/env python3
"""Drives the real bridge through a session and checks every line against the protocol schema.

offline: fixture mode under libfaketime, started a few seconds before dhuhr in Tehran: settings,
  the calendar, a reminder saved, delivered, edited and deleted, the prayer notice, and the
  errors a front end can meet without the service.
live: normal mode against fake-market: the live feed coming up (catalog, rates, connection) and
  dropping, movements, an alert from a price jump, news, and the methods that call the service;
  then a second start on the same data with the service out of reach, showing the last quotes.

Every line the bridge writes must validate against $defs/output and every command sent
against $defs/command, except the deliberately wrong ones, which must fail it and be answered
with an error. With --write-examples DIR the session's example transcripts are written there;
with --write-lines FILE every line of the session, for the second validator (Ajv).
"""

import argparse
import glob
import json
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from protocol_contract import COMMAND, OUTPUT, REFUSED, SESSION_COVERS, Contract, problems, write_transcript

# Generous: the sanitizer build on a machine shared with other builds can be slow to start.
WAIT = 60


class SessionError(Exception):
    pass


class EndOfOutput(SessionError):
    pass


class Bridge:
    """One running bridge: commands in, lines out, every line checked and kept in order."""

    def __init__(self, argv, env, contract):
        self.contract = contract
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.errors = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self.errors.append), daemon=True).start()
        self.received = []  # every output line, parsed, in order
        self.log = []       # (direction, text, parsed) of every line both ways, in order
        self.logged_at = []  # for each output line, its index in the log
        self.failures = []
        self.next_id = 1
        self.answered = 0  # the index of the latest response that call() read
        self.later = []  # bridges started after this one in the same session, for --write-lines

    @staticmethod
    def _pump(stream, put):
        for raw in stream:
            put(raw)
        put(None)

    def _read_one(self, deadline):
        try:
            raw = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return False
        if raw is None:
            stderr = b"".join(e for e in self.errors if e).decode("utf-8", "replace")
            raise EndOfOutput(f"the bridge ended its output (status {self.proc.poll()}): {stderr[-2000:]}")
        if not raw.endswith(b"\n"):
            self.failures.append(f"a line without its newline: {raw[:200]!r}")
        text = raw.decode("utf-8").removesuffix("\n")
        line = json.loads(text)
        for p in problems(self.contract.output, line):
            self.failures.append(f"output line {len(self.received) + 1}: {p}\n    {text[:400]}")
        self.received.append(line)
        self.logged_at.append(len(self.log))
        self.log.append((OUTPUT, text, line))
        return True

    def mark(self):
        """Where the session stands: (index in the log, index in the output lines)."""
        return len(self.log), len(self.received)

    def upto(self, i):
        """The end of a transcript that includes output line `i`."""
        return self.logged_at[i] + 1

    def wait(self, predicate, what, after=0, timeout=WAIT):
        """Index of the first line from `after` on that `predicate` accepts, reading as needed."""
        deadline = time.monotonic() + timeout
        i = after
        while True:
            while i < len(self.received):
                if predicate(self.received[i]):
                    return i
                i += 1
            if not self._read_one(deadline):
                raise SessionError(f"no {what} within {timeout} s")

    def event(self, name, after=0, where=lambda data: True, timeout=WAIT):
        return self.wait(lambda l: l.get("event") == name and where(l["data"]), f"\"{name}\" event",
                         after, timeout)

    def send(self, command, valid=True):
        """Writes one command line; `command` is a dict, or raw text for a line that is no JSON."""
        text = command if isinstance(command, str) else json.dumps(command, ensure_ascii=False,
                                                                   separators=(",", ":"))
        try:
            parsed = json.loads(text)
        except ValueError:
            parsed = None
        accepted = parsed is not None and self.contract.command.is_valid(parsed)
        if valid and not accepted:
            self.failures.append(f"command refused by the schema: {text}: "
                                 f"{problems(self.contract.command, parsed)}")
        if not valid and accepted:
            self.failures.append(f"the schema accepts a command it should refuse: {text}")
        mark = len(self.received)
        self.log.append((COMMAND if valid else REFUSED, text, parsed))
        self.proc.stdin.write(text.encode("utf-8") + b"\n")
        self.proc.stdin.flush()
        return mark

    def call(self, method, params=None, error=None, valid=True, timeout=WAIT):
        """Sends a command and returns its response's "data"; with `error`, expects that error.
        `valid` False sends a command outside the canonical form, which the schema must refuse."""
        command = {"id": self.next_id, "method": method}
        self.next_id += 1
        if params is not None:
            command["params"] = params
        mark = self.send(command, valid)
        i = self.wait(lambda l: "event" not in l and l.get("id") == command["id"],
                      f"response to {method}", mark, timeout)
        self.answered = i
        response = self.received[i]
        if error is None and "error" in response:
            raise SessionError(f"{method} {json.dumps(params)} failed: {response['error']}")
        if error is not None and response.get("error") != error:
            raise SessionError(f"{method} {json.dumps(params)}: want error {error!r}, got {response}")
        return response.get("data")

    def refused(self, text, error):
        """Sends a line the schema refuses and expects the bridge to refuse it too. A "%d" in
        `text` becomes a fresh id, which the response must echo; otherwise it must be 0."""
        id_ = 0
        if "%d" in text:
            id_ = self.next_id
            self.next_id += 1
            text = text % id_
        mark = self.send(text, valid=False)
        i = self.wait(lambda l: "event" not in l, "response", mark)
        if self.received[i] != {"error": error, "id": id_}:
            raise SessionError(f"{text}: want {error!r} for id {id_}, got {self.received[i]}")

    def close(self):
        """Ends the input, reads what is left and checks that the bridge ended quietly."""
        self.proc.stdin.close()
        try:
            while self._read_one(time.monotonic() + WAIT):
                pass
            self.failures.append("the bridge did not end when its input was closed")
        except EndOfOutput:
            pass
        status = self.proc.wait(timeout=WAIT)
        stderr = b"".join(e for e in self.errors if e).decode("utf-8", "replace")
        if status != 0:
            self.failures.append(f"exit status {status}")
        if stderr:
            self.failures.append(f"standard error is not silent: {stderr[:2000]}")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def transcript(self, start, end=None, events=(), lines=()):
        """The lines from log index `start` to `end`: every command and response, the events
        named in `events` and the output lines numbered in `lines`. Other events that arrived
        meanwhile are left out."""
        keep = {self.logged_at[i] for i in lines}
        entries = []
        for at in range(start, len(self.log) if end is None else end):
            direction, text, line = self.log[at]
            if direction == OUTPUT and "event" in line and line["event"] not in events and at not in keep:
                continue
            entries.append((direction, text))
        return entries


def asan_env(env):
    # libfaketime is preloaded ahead of the sanitizer runtime, which the sanitizer refuses
    # unless told that the order is fine.
    options = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o]
    env["ASAN_OPTIONS"] = ":".join(options + ["verify_asan_link_order=0"])
    return env


def closed_port():
    """A loopback port nothing listens on, so that service requests fail at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def require(condition, what):
    if not condition:
        raise SessionError(what)


# --- offline: fixture mode, a reminder and a prayer notice that fall due ------------------------

# 12:11:45 in Tehran on 2024-03-20 (Nowruz, 1403/01/01): dhuhr in Tehran is at 12:12.
OFFLINE_START = "2024-03-20 08:41:45"


# libfaketime preloaded directly, as the faketime program would, without that program: it keeps
# a semaphore and a shared memory object named after its own process id, created exclusively
# and removed only when it exits normally. One killed (a failed or interrupted session) leaves
# them behind, and a later faketime that gets the same process id refuses to start ("sem_open:
# File exists"), which ended this session at once, now and then, on a busy machine. "$LIB" is
# the loader's own multiarch library directory.
FAKETIME_LIBRARY = "/usr/$LIB/faketime/libfaketimeMT.so.1"


def faked_time(env, start):
    """`env` with the wall clock starting at `start` (UTC) and running on; the monotonic clock
    stays real, so timed waits return (faketime --exclude-monotonic)."""
    preload = [p for p in env.get("LD_PRELOAD", "").split(":") if p]
    env.update({"LD_PRELOAD": ":".join(preload + [FAKETIME_LIBRARY]), "FAKETIME": "@" + start,
                "FAKETIME_DONT_FAKE_MONOTONIC": "1", "TZ": "UTC"})
    return env


def offline(args, contract, work, examples):
    env = faked_time(asan_env(dict(os.environ)), OFFLINE_START)
    env.update({
        "SOLVARINE_TEST_FIXTURE": "1",
        "SOLVARINE_DATA_DIR": os.path.join(work, "data"),
        # The methods that call the service still do in fixture mode; here they find nobody.
        "SOLVARINE_SERVICE_HOST": f"localhost:{closed_port()}",
    })
    b = Bridge([args.bridge], env, contract)
    try:
        for scenario in (first_start, reminders, settings, calendar, without_service, refused):
            scenario(b, examples)
        b.close()
    finally:
        b.kill()
    return b


def first_start(b, examples):
    ready = b.received[b.event("ready")]["data"]
    require([r["price"] for r in ready["rates"]] == [100000, 150000, 200000, 250000],
            f"fixture quotes: {ready['rates']}")
    require(not ready["connected"] and ready["settings"]["language"] == "fa", "ready: defaults")
    b.call("snapshot")
    examples["first-start"] = ("A fresh start in fixture mode: \"ready\" with the snapshot (default "
                               "settings, made-up quotes, the catalogue and the prayer cities), then the "
                               "same snapshot asked for.",
                               b.transcript(0, events={"ready"}))


def reminders(b, examples):
    # Due at dhuhr, so its delivery and the prayer notice come in the same second.
    start, out = b.mark()
    saved = b.call("saveReminder", {"title": "Call the bank", "date": "2024-03-20", "hour": 12, "minute": 12,
                                    "repeat": 2, "interval_minutes": 5, "notes": "Ask about the transfer",
                                    "color": "teal"})
    reminder_id = saved[0]["id"]
    require(re.fullmatch("[0-9a-f]{32}", reminder_id) and saved[0]["sent"] == 0, f"saved: {saved}")
    delivered = b.received[b.event("reminder", out)]["data"]
    prayer = b.received[b.event("prayer", out)]["data"]
    require(delivered["id"] == reminder_id and delivered["sent"] == 1, f"delivery: {delivered}")
    require(prayer == {"name": "dhuhr", "time": "12:12"}, f"prayer: {prayer}")
    # Sent back with a new title: the delivery progress stays.
    kept = b.call("saveReminder", dict(delivered, title="Call the bank about the transfer"))
    require(kept[0]["sent"] == 1 and kept[0]["last_sent"] == delivered["last_sent"], f"edited: {kept}")
    b.call("saveReminder", {"title": "Water the plants", "date": "2024-03-21", "hour": 8, "minute": 0,
                            "repeat": 1, "interval_minutes": 5, "silent": True})
    left = b.call("deleteReminder", {"id": reminder_id})
    require([r["title"] for r in left] == ["Water the plants"], f"after delete: {left}")
    b.call("saveReminder", {"title": " ", "date": "2024-03-21", "hour": 8, "minute": 0, "repeat": 1,
                            "interval_minutes": 5}, error="invalid reminder text")
    examples["reminder"] = ("Saving a reminder, its delivery at its Tehran time and the prayer notice of "
                            "that minute, an edit that keeps its delivery progress, a silent reminder, "
                            "a deletion, and a refused save.",
                            b.transcript(start, events={"reminder", "prayer"}))


def settings(b, examples):
    start, _ = b.mark()
    snap = b.call("settings", {"language": "en", "calendar": "both", "theme": "midnight",
                               "assets": ["gold-18k", "usd-irt", "no-such-asset"],
                               "thresholds": {"usd-irt": {"above": 120000, "below": 90000},
                                              "gold-18k": {"above": 5, "below": 10}},
                               "prayer_city": "999", "accent": "#1E90FF"})
    s = snap["settings"]
    require(re.fullmatch("[0-9]{4}/[0-9]{2}/[0-9]{2}  •  [0-9-]{10}", snap["date"]), f"date: {snap['date']}")
    require(s["assets"] == ["gold-18k", "usd-irt"] and s["prayer_city"] == "112931"
            and s["thresholds"] == {"usd-irt": {"above": 120000, "below": 90000}}
            and [r["id"] for r in snap["rates"]] == ["gold-18k", "usd-irt"], f"cleaned settings: {s}")
    snap = b.call("settings", {"thresholds": None, "accent": "", "movement_seconds": 60})
    require(snap["settings"]["thresholds"] == {} and "accent" not in snap["settings"], "null clears")
    examples["settings"] = ("Changing settings: a partial update; values cleaned rather than refused (an "
                            "asset not in the catalogue dropped, a threshold whose upper limit is under "
                            "its lower one removed, an unknown prayer city reset to Tehran); null "
                            "clearing the thresholds and \"\" clearing a colour.",
                            b.transcript(start))


def calendar(b, examples):
    start, _ = b.mark()
    month = b.call("calendar", {})
    require(month["month"] == "2024-03-20" and [d["date"] for d in month["days"] if d["today"]]
            == ["2024-03-20"], f"this month: {month['month']}")
    after = b.call("calendar", {"date": month["month"], "delta": 1})
    require(after["month"] == "2024-04-20" and after["title"] == "اردیبهشت ۱۴۰۳", f"next: {after['title']}")
    # Well-formed but impossible: the schema refuses it too ("format": "date").
    b.call("calendar", {"date": "2025-02-30"}, valid=False, error="invalid date: no such day")
    examples["calendar"] = ("The calendar page: the current Jalali month with today's prayer times, the "
                            "month after it reached by passing \"month\" back with delta 1, and a day "
                            "that does not exist (a line the schema refuses too).",
                            b.transcript(start))


def without_service(b, examples):
    # No quote is needed from toman to rial; a conversion that needs one finds no service.
    b.call("convert", {"amount": "۱۲۳٫۵", "from": "irt", "to": "irr"})
    b.call("convert", {"amount": "1", "from": "usd-irt", "to": "irt"}, error="network request failed")


def refused(b, examples):
    # Outside the canonical form: the schema refuses each, the bridge cleans or refuses it.
    snap = b.call("settings", {"font": "Arad", "assets": ["usd-irt", "usd-irt", "eur-irt"]}, valid=False)
    require(snap["settings"]["font"] == "yekan" and snap["settings"]["assets"] == ["usd-irt", "eur-irt"],
            f"cleaned: {snap['settings']}")
    b.call("settings", {"position_x": "left"}, valid=False,
           error="invalid JSON value for \"position_x\": want integer, got string")
    b.call("calendar", {"delta": 1201}, valid=False, error="invalid calendar offset")
    b.call("convert", {"source": "TGJU", "amount": "1", "from": "usd-irt", "to": "irt"}, valid=False,
           error="invalid converter source")
    b.call("saveReminder", {"title": "x", "date": "2024-03-21"}, valid=False, error="invalid reminder schedule")
    b.refused('{"id":"7","method":"snapshot"}', "invalid command")
    b.refused("not json", "invalid command")
    b.refused('{"id":%d}', "unknown method")
    b.refused('{"id":%d,"method":"Snapshot"}', "unknown method")
    b.refused('{"id":%d,"method":"history","params":{"asset":"usd-irt","days":2}}', "invalid period")
    b.refused('{"id":%d,"method":"announcement","params":{"id":"012"}}', "invalid announcement")
    b.refused('{"id":%d,"method":"settings","params":{"font":7}}',
              "invalid JSON value for \"font\": want string, got number")


# --- live: normal mode against the simulated market ---------------------------------------------

JUMP_AFTER = 15  # seconds after the market started: usd-irt then jumps by 10 %
DROP_EVERY = 20  # seconds: the market drops open streams this often


class Market:
    def __init__(self, binary, work):
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--pki-dir", os.path.join(work, "pki"), "--tick-ms", "1000",
             "--jump", f"usd-irt:10:{JUMP_AFTER}", "--drop-every", str(DROP_EVERY)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.started = time.monotonic()
        first = self.proc.stdout.readline()
        found = re.search(r"serving https://(\S+) \(use SSL_CERT_FILE=(\S+)\)", first)
        if not found:
            self.stop()
            raise SessionError(f"fake-market did not start: {first!r} {self.proc.stderr.read()[-2000:]}")
        self.host, self.ca = found.groups()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def live(args, contract, work, examples):
    market = Market(args.fake_market, work)
    env = dict(os.environ)
    env.pop("SOLVARINE_TEST_FIXTURE", None)
    env.update({"SOLVARINE_DATA_DIR": os.path.join(work, "data"), "SOLVARINE_SERVICE_HOST": market.host,
                "SSL_CERT_FILE": market.ca})
    b = Bridge([args.bridge], env, contract)
    try:
        moved = feed_coming_up(b, examples)
        conversions(b, examples)
        refresh(b)
        alert(b, examples, market, moved)
        announcement(b, examples)
        stream_drop(b, examples)
        b.call("history", {"asset": "usd-irt", "days": 2}, valid=False, error="invalid period")
        b.call("snapshot")
        b.close()
    finally:
        b.kill()
        market.stop()
    # The next start finds nobody: its lines are checked and kept with the session's.
    again = out_of_reach(args, contract, env, examples, b)
    b.failures += again.failures
    b.later.append(again)
    return b


def out_of_reach(args, contract, env, examples, before):
    """A start on the data the live session left, with the service out of reach: the quotes the
    bridge accepted last are in the snapshot, and a conversion may answer from them."""
    env = dict(env, SOLVARINE_SERVICE_HOST=f"localhost:{closed_port()}")
    b = Bridge([args.bridge], env, contract)
    try:
        ready = b.received[b.event("ready")]["data"]
        last = ready["last_rates"]
        require(ready["rates"] is None and not ready["connected"] and last and last["source"] == "kovalic",
                f"ready without the service: rates {ready['rates']}, last_rates {last}")
        # The last batch written may have come after the file's last save, as the input ended.
        seen = [line["data"]["rates"] for line in before.received if line.get("event") == "rates"]
        require(last["rates"] in seen[-3:], f"last_rates are not the quotes the last run held: {last}")
        known = b.call("convert", {"amount": "100", "from": "usd-irt", "to": "irt", "allow_last_known": True})
        require(known["last_known"] is True and known["stale"] is True, f"convert: {known}")
        b.call("convert", {"amount": "100", "from": "usd-irt", "to": "irt"}, error="network request failed")
        b.close()
    finally:
        b.kill()
    examples["offline-start"] = ("A start in normal mode with the service out of reach, after a run that "
                                 "received quotes: \"ready\" with \"rates\" null and those quotes under "
                                 "\"last_rates\", a conversion allowed to use them (\"last_known\", "
                                 "\"stale\"), and the same conversion without that.",
                                 b.transcript(0, events={"ready"}))
    return b


def feed_coming_up(b, examples):
    """The price fetch (catalog, then rates), then the stream. Returns a batch with movements."""
    fetched = b.event("rates", b.event("catalog", b.event("ready")))
    again = b.event("rates", b.event("connection", fetched, where=lambda v: v is True))
    # The stream's first message is the whole batch again: the same quotes unless the market
    # moved in between.
    before, after = b.received[fetched]["data"]["rates"], b.received[again]["data"]["rates"]
    if [r["observed_at"] for r in before] == [r["observed_at"] for r in after]:
        require(b.received[again]["data"] == {"alerts": None, "movements": {}, "rates": before},
                "the stream's first batch repeats the fetched quotes")
    moved = b.event("rates", again, where=lambda d: d["movements"])
    examples["live-feed"] = ("The live feed coming up in normal mode: the price fetch (\"catalog\", then "
                             "\"rates\"), the stream (\"connection\" true) whose first batch repeats the "
                             "quotes, then a batch with movements.",
                             b.transcript(0, b.upto(moved), events={"ready", "catalog", "rates", "connection"}))
    return moved


def conversions(b, examples):
    start, _ = b.mark()
    history = b.call("history", {"asset": "usd-irt", "days": 7})
    require(history and len(history) == 7, f"history: {history}")
    converted = b.call("convert", {"source": "tgju", "amount": "۱٬۲۵۰٫۵", "from": "usd-irt", "to": "irt"})
    require(re.fullmatch("[۰-۹٬٫]+", converted["amount"]) and not converted["stale"], f"convert: {converted}")
    b.call("convert", {"amount": "2.5", "from": "bitcoin", "to": "eur-irt"})
    b.call("convert", {"amount": "12.", "from": "usd-irt", "to": "irt"}, error="invalid conversion amount")
    b.call("convert", {"amount": "1", "from": "usd-irt", "to": "xyz"}, error="invalid currency pair")
    examples["conversion"] = ("Conversions with quotes fetched for each one: an amount typed with Persian "
                              "digits and separators (the answer uses the settings' language), a "
                              "dollar-priced asset to euros, an amount refused and a currency the "
                              "converter does not know; and a week of price history.",
                              b.transcript(start))


def refresh(b):
    _, out = b.mark()
    b.call("refresh")
    require(any(line.get("event") == "rates" for line in b.received[out:b.answered]),
            "refresh writes a rates event before its response")


def alert(b, examples, market, moved):
    # An upper limit between the price now and the price after the jump.
    held = next(r for r in b.received[moved]["data"]["rates"] if r["id"] == "usd-irt")["price"]
    limit = round(held * 1.05)
    start, out = b.mark()
    snap = b.call("settings", {"alerts": True, "thresholds": {"usd-irt": {"above": limit}}})
    require(time.monotonic() - market.started < JUMP_AFTER,
            "the settings took effect after the price jump: the machine was too slow for this test")
    require(snap["settings"]["thresholds"] == {"usd-irt": {"above": limit}}, f"thresholds: {snap}")
    closed = b.event("connection", out, where=lambda v: v is False)
    b.event("connection", closed + 1, where=lambda v: v is False)
    refetched = b.event("rates", closed)
    crossed = b.event("rates", closed, where=lambda d: d["alerts"], timeout=WAIT + JUMP_AFTER)
    got = b.received[crossed]["data"]["alerts"]
    require(len(got) == 1 and got[0]["Asset"] == "usd-irt" and got[0]["Kind"] == "above"
            and got[0]["Limit"] == limit and got[0]["Price"] >= limit and got[0]["Name"] == "دلار آمریکا",
            f"alerts: {got}")
    examples["alert"] = ("A price alert: an upper limit 5 % above the usd-irt price set with \"settings\" "
                         "(the stream restarts and the quotes are fetched again), then, of the batches "
                         "that followed, the one in which the price crossed the limit (fake-market "
                         f"--jump usd-irt:10:{JUMP_AFTER} makes it jump by 10 %).",
                         b.transcript(start, b.upto(crossed), events={"connection"}, lines=(refetched, crossed)))


def announcement(b, examples):
    news = b.event("news")
    item = b.received[news]["data"]
    start = b.upto(news) - 1
    article = b.call("announcement", {"id": item["id"]})
    require(article["id"] == item["id"] and article["title"] == item["title"], f"article: {article}")
    b.call("announcement", {"id": "999999"}, error="server returned HTTP 404 (/api/v1/desktop/announcement)")
    examples["announcement"] = ("An announcement shown by the \"news\" event, then its article fetched "
                                "with \"announcement\", and an id the service does not know.",
                                b.transcript(start, events={"news"}))


def stream_drop(b, examples):
    # The market cuts the stream: false twice (the connection's end, then the attempt's), and the
    # bridge is back 5 s later.
    _, out = b.mark()
    back = b.event("connection", out, where=lambda v: v is True, timeout=WAIT + DROP_EVERY)
    before = [i for i in range(back) if b.received[i].get("event") == "connection"][-2:]
    require([b.received[i]["data"] for i in before] == [False, False], "a dropped stream reports false twice")
    first_batch = b.event("rates", back)
    examples["stream-drop"] = ("The market drops the stream: \"connection\" false twice (the connection's "
                               "end, then the attempt's), and 5 s later the stream is back with its first "
                               "batch.",
                               b.transcript(b.upto(before[0]) - 1, b.upto(first_batch),
                                            events={"rates", "connection"}))


def covered(b):
    methods, events = set(), set()
    sent = {c["id"]: c["method"] for d, _, c in b.log if d != OUTPUT and isinstance(c, dict) and "method" in c
            and isinstance(c.get("id"), int)}
    for line in b.received:
        if "event" in line:
            events.add(line["event"])
        elif "data" in line and line["id"] in sent:
            methods.add(sent[line["id"]])
    return methods, events


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("part", choices=["offline", "live"])
    parser.add_argument("--schema", required=True)
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--fake-market")
    parser.add_argument("--write-examples", metavar="DIR")
    parser.add_argument("--write-lines", metavar="FILE", help="every line of the session, for a second validator")
    args = parser.parse_args()
    if not glob.glob(FAKETIME_LIBRARY.replace("$LIB", "lib*/*")) and args.part == "offline":
        sys.exit("libfaketime is missing (run scripts/setup.sh --test)")

    contract = Contract(args.schema)
    examples = {}
    work = tempfile.mkdtemp(prefix="protocol-session-")
    try:
        b = (offline if args.part == "offline" else live)(args, contract, work, examples)
    except SessionError as e:
        sys.exit(f"FAIL {args.part} session: {e}")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    failures = list(b.failures)
    methods, events = covered(b)
    want = SESSION_COVERS[args.part]
    failures += [f"no successful \"{m}\"" for m in sorted(want["methods"] - methods)]
    failures += [f"no \"{e}\" event" for e in sorted(want["events"] - events)]
    for f in failures:
        print("FAIL", f)
    if failures:
        sys.exit(1)
    if args.write_lines:
        os.makedirs(os.path.dirname(os.path.abspath(args.write_lines)), exist_ok=True)
        write_transcript(args.write_lines, f"Every line of the {args.part} session.",
                         [(direction, text) for run in [b] + b.later for direction, text, _ in run.log])
    if args.write_examples:
        for name, (sentence, entries) in examples.items():
            write_transcript(os.path.join(args.write_examples, name + ".txt"), sentence, entries)
    sent = sum(1 for d, _, _ in b.log if d != OUTPUT)
    print(f"protocol session ({args.part}): {sent} commands and {len(b.received)} lines checked")


if __name__ == "__main__":
    main()
