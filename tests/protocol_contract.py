#!/usr/bin/env python3
"""The protocol contract in docs/protocol.schema.json, checked without running the bridge.

As a test: the schema is a valid draft 2020-12 schema; every line of every example session in
docs/examples validates, formats included, except the lines marked as refused, which must not;
each example holds what its header promises; the schema is not vacuous (plainly wrong lines
made from those examples are refused); the two whole-process sessions together exercise every
method and every event the schema names; $defs/events gives each event its payload;
$defs/knownAssetId is the compiled-in catalogue; and every error message the sources can put
in a response is one of $defs/errorMessage.

As a module: the validators and the transcript format that tests/protocol_session.py uses.
"""

import argparse
import copy
import json
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from error_messages import check_error_messages

try:
    import jsonschema
except ImportError:  # the system interpreter has it once scripts/setup.sh --test has run
    sys.exit("protocol tests: python3-jsonschema is missing (run scripts/setup.sh --test)")

# What each whole-process session must see: methods answered with success, events received.
# Together they must cover everything the schema names (checked below), so a method or event
# added to the schema cannot go untested.
SESSION_COVERS = {
    "offline": {
        "methods": {"snapshot", "settings", "calendar", "saveReminder", "deleteReminder", "convert"},
        "events": {"ready", "reminder", "prayer"},
    },
    "live": {
        "methods": {"snapshot", "refresh", "settings", "history", "convert", "announcement"},
        "events": {"ready", "catalog", "rates", "connection", "news"},
    },
}

COMMAND = "→ "  # a line the front end sent
REFUSED = "↛ "  # a line the front end sent that the schema refuses, on purpose
OUTPUT = "← "   # a line the bridge wrote
WRONG = "↚ "    # a line as the bridge might write it that the schema must refuse

# What each example session must hold, so that a capture cannot silently lose what its header
# promises: events received, methods answered with success, error messages received.
EXAMPLES_HOLD = {
    "first-start": {"events": {"ready"}, "methods": {"snapshot"}},
    "settings": {"methods": {"settings"}},
    "conversion": {"methods": {"convert", "history"},
                   "errors": {"invalid conversion amount", "invalid currency pair"}},
    "calendar": {"methods": {"calendar"}, "errors": {"invalid date: no such day"}},
    "reminder": {"events": {"reminder", "prayer"}, "methods": {"saveReminder", "deleteReminder"},
                 "errors": {"invalid reminder text"}},
    "live-feed": {"events": {"ready", "catalog", "rates", "connection"}},
    "stream-drop": {"events": {"connection", "rates"}},
    "alert": {"events": {"connection", "rates"}, "methods": {"settings"}},
    "announcement": {"events": {"news"}, "methods": {"announcement"},
                     "errors": {"server returned HTTP 404 (/api/v1/desktop/announcement)"}},
    "offline-start": {"events": {"ready"}, "methods": {"convert"}, "errors": {"network request failed"}},
}


# Formats are checked by checkers of our own: python3-jsonschema on Debian 12 checks
# "date-time" only with a package Debian does not ship, and skips it silently without one.
RFC3339 = re.compile(r"(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?"
                     r"(?:[Zz]|([+-])(\d{2}):(\d{2}))")
FULL_DATE = re.compile(r"(\d{4})-(\d{2})-(\d{2})")


def day_exists(year, month, day):
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    days = [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    return 1 <= month <= 12 and 1 <= day <= days[month - 1]


def is_date(value):
    if not isinstance(value, str):
        return True
    m = FULL_DATE.fullmatch(value)
    return bool(m) and day_exists(*map(int, m.groups()))


def is_date_time(value):
    """RFC 3339 date-time, as strict validators read it: the day must exist, a leap second
    is only 23:59:60 in UTC."""
    if not isinstance(value, str):
        return True
    m = RFC3339.fullmatch(value)
    if not m:
        return False
    year, month, day, hour, minute, second = map(int, m.groups()[:6])
    sign, offset_hour, offset_minute = m.group(8), m.group(9), m.group(10)
    offset = 0 if sign is None else (int(offset_hour) * 60 + int(offset_minute)) * (1 if sign == "+" else -1)
    if sign is not None and (int(offset_hour) > 23 or int(offset_minute) > 59):
        return False
    if not day_exists(year, month, day) or hour > 23 or minute > 59 or second > 60:
        return False
    return second < 60 or (hour * 60 + minute - offset) % 1440 == 23 * 60 + 59


def format_checker():
    checker = jsonschema.FormatChecker(formats=())
    checker.checks("date")(is_date)
    checker.checks("date-time")(is_date_time)
    return checker


def formats_used(node):
    if isinstance(node, dict):
        found = {node["format"]} if isinstance(node.get("format"), str) else set()
        return found.union(*(formats_used(v) for v in node.values()))
    if isinstance(node, list):
        return set().union(*(formats_used(v) for v in node))
    return set()


class Contract:
    """The schema with its two entry points."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(self.schema)
        self.checker = format_checker()
        unchecked = formats_used(self.schema) - set(self.checker.checkers)
        if unchecked:
            raise ValueError(f"the schema uses formats without a checker here: {sorted(unchecked)}")
        self.command = self._entry("command")
        self.output = self._entry("output")
        self.error_message = self._entry("errorMessage")

    def _entry(self, name):
        # The same document with another root reference, so every "#/$defs/..." still resolves.
        root = dict(self.schema)
        root["$ref"] = "#/$defs/" + name
        return jsonschema.Draft202012Validator(root, format_checker=self.checker)

    def method_names(self):
        return set(self.schema["$defs"]["methods"]["properties"])

    def event_names(self):
        defs = self.schema["$defs"]
        return {defs[ref["$ref"].rsplit("/", 1)[1]]["properties"]["event"]["const"]
                for ref in defs["event"]["anyOf"]}


def problems(validator, value):
    """Why `value` does not validate, as short texts; empty when it does."""
    out = []
    for e in sorted(validator.iter_errors(value), key=lambda e: list(e.absolute_path)):
        best = jsonschema.exceptions.best_match([e])
        where = "/".join(str(p) for p in best.absolute_path) or "(root)"
        out.append(f"{where}: {best.message[:300]}")
    return out


def read_transcript(path):
    """(sentence, [(direction, text)]) of an example session file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if not lines or not lines[0].startswith("# "):
        raise ValueError(f"{path}: the first line must be '# ' and the sentence saying what it shows")
    entries = []
    for number, line in enumerate(lines[1:], start=2):
        if not line:
            continue
        if not line.startswith((COMMAND, REFUSED, OUTPUT)):
            raise ValueError(f"{path}:{number}: a line starts with '{COMMAND}', '{REFUSED}' or '{OUTPUT}'")
        entries.append((line[:2], line[2:]))
    return lines[0][2:], entries


def write_transcript(path, sentence, entries):
    with open(path, "w", encoding="utf-8") as f:
        f.write("# " + sentence + "\n")
        for direction, text in entries:
            f.write(direction + text + "\n")


def first(lines, predicate, what):
    for line in lines:
        if predicate(line):
            return copy.deepcopy(line)
    raise AssertionError(f"the examples hold no {what} to make a wrong line from")


def is_event(name):
    return lambda line: line.get("event") == name


def wrong_lines(outputs, commands):
    """Plainly wrong lines, each a real line from the examples with one fault put in.

    Yields (what is wrong, validator name, line).
    """
    rates = first(outputs, lambda l: is_event("rates")(l) and l["data"]["rates"], "rates event")
    price_as_text = copy.deepcopy(rates)
    price_as_text["data"]["rates"][0]["price"] = str(price_as_text["data"]["rates"][0]["price"])
    yield "a price as a string", "output", price_as_text
    extra_key = copy.deepcopy(rates)
    extra_key["data"]["rates"][0]["volume"] = 1
    yield "an extra key in a quote", "output", extra_key
    no_alerts = copy.deepcopy(rates)
    no_alerts["data"]["alerts"] = []
    yield "alerts as [] rather than null", "output", no_alerts
    moved = copy.deepcopy(rates)
    moved["data"]["movements"] = {moved["data"]["rates"][0]["id"]: 2}
    yield "a movement other than 1 or -1", "output", moved

    response = first(outputs, lambda l: "data" in l and "id" in l and "event" not in l, "response")
    del response["id"]
    yield "a response without \"id\"", "output", response

    connection = first(outputs, is_event("connection"), "connection event")
    connection["event"] = "disconnected"
    yield "an unknown event", "output", connection
    connection = first(outputs, is_event("connection"), "connection event")
    connection["data"] = "false"
    yield "\"connection\" as a string", "output", connection

    ready = first(outputs, is_event("ready"), "ready event")
    ready["data"]["settings"]["theme"] = "Pearl"
    yield "a theme in another letter case", "output", ready
    ready = first(outputs, lambda l: is_event("ready")(l) and l["data"]["settings"]["language"] == "fa",
                  "ready event in Persian")
    ready["data"]["date"] = ready["data"]["date"].translate(str.maketrans("۰۱۲۳۴۵۶۷۸۹", "0123456789"))
    yield "ASCII digits in a Persian date line", "output", ready

    reminder = first(outputs, is_event("reminder"), "reminder event")
    reminder["data"]["last_sent"] = "0001-01-01T00:00:00Z"
    yield "a delivered reminder without a delivery time", "output", reminder
    reminder = first(outputs, is_event("reminder"), "reminder event")
    reminder["data"]["last_sent"] = reminder["data"]["last_sent"][:19]
    yield "a time without its offset", "output", reminder

    ready = first(outputs, lambda l: is_event("ready")(l) and l["data"].get("last_rates"),
                  "ready event with last-known quotes")
    ready["data"]["rates"] = ready["data"]["last_rates"]["rates"]
    yield "last-known quotes beside a list of current ones", "output", ready
    known = first(outputs, lambda l: isinstance(l.get("data"), dict) and l["data"].get("last_known"),
                  "last-known conversion")
    known["data"]["stale"] = False
    yield "a last-known conversion not marked stale", "output", known

    month = first(outputs, lambda l: isinstance(l.get("data"), dict) and "days" in l["data"], "calendar month")
    month["data"]["days"].pop()
    yield "a month of 41 days", "output", month

    snapshot = first(commands, lambda c: c.get("method") == "snapshot", "snapshot command")
    snapshot["id"] = str(snapshot["id"])
    yield "a string id", "command", snapshot
    snapshot = first(commands, lambda c: c.get("method") == "snapshot", "snapshot command")
    snapshot["method"] = "Snapshot"
    yield "a method in another letter case", "command", snapshot
    convert = first(commands, lambda c: c.get("method") == "convert", "convert command")
    del convert["params"]["amount"]
    yield "a conversion without an amount", "command", convert
    settings = first(commands, lambda c: c.get("method") == "settings" and c.get("params"), "settings command")
    settings["params"]["fnt"] = "arad"
    yield "a misspelt settings key", "command", settings


def holdings(entries):
    """What a transcript holds: events, methods answered with success, error messages."""
    events, methods, errors, sent = set(), set(), set(), {}
    for direction, text in entries:
        line = json.loads(text)
        if direction != OUTPUT:
            if isinstance(line, dict) and isinstance(line.get("id"), int):
                sent[line["id"]] = line.get("method")
        elif "event" in line:
            events.add(line["event"])
        elif "error" in line:
            errors.add(line["error"])
        elif line.get("id") in sent:
            methods.add(sent[line["id"]])
    return {"events": events, "methods": methods, "errors": errors}


def check_examples(contract, directory):
    failures = []
    outputs, commands, refused = [], [], []
    names = sorted(n for n in os.listdir(directory) if n.endswith(".txt"))
    if not names:
        failures.append(f"{directory}: no example sessions")
    for name in names:
        path = os.path.join(directory, name)
        try:
            _, entries = read_transcript(path)
        except ValueError as e:
            failures.append(str(e))
            continue
        for number, (direction, text) in enumerate(entries, start=2):
            line = json.loads(text)
            if direction == REFUSED:
                refused.append((f"{name}:{number}", line))
                continue
            validator = contract.command if direction == COMMAND else contract.output
            for p in problems(validator, line):
                failures.append(f"{name}:{number}: {p}")
            (commands if direction == COMMAND else outputs).append(line)
        held = holdings(entries)
        for kind, promised in EXAMPLES_HOLD.get(name[:-4], {}).items():
            for missing in sorted(promised - held[kind]):
                failures.append(f"{name}: the header promises {kind[:-1]} {missing!r}, which it does not hold")
    for name in sorted(set(EXAMPLES_HOLD) - {n[:-4] for n in names}):
        failures.append(f"{directory}: no {name}.txt")
    for where, line in refused:
        if contract.command.is_valid(line):
            failures.append(f"{where}: a line marked as refused validates: {json.dumps(line)[:200]}")
    if failures:
        return failures
    for what, which, line in wrong_lines(outputs, commands):
        if getattr(contract, which).is_valid(line):
            failures.append(f"the schema accepts a plainly wrong line ({what}): {json.dumps(line)[:200]}")
    return failures


def check_events_map(contract):
    """$defs/events names every event with the payload of its line."""
    defs = contract.schema["$defs"]
    payloads = {}
    for ref in defs["event"]["anyOf"]:
        entry = defs[ref["$ref"].rsplit("/", 1)[1]]["properties"]
        payloads[entry["event"]["const"]] = entry["data"]
    listed = defs["events"]["properties"]
    failures = [f"$defs/events: \"{name}\" is not an event" for name in sorted(set(listed) - set(payloads))]
    for name, payload in sorted(payloads.items()):
        if name not in listed:
            failures.append(f"$defs/events: no entry for the event \"{name}\"")
        elif listed[name] != payload:
            failures.append(f"$defs/events: \"{name}\" is {listed[name]}, its line carries {payload}")
    if set(defs["events"].get("required", [])) != set(payloads):
        failures.append("$defs/events: \"required\" must name every event")
    return failures


def check_catalog(contract, path):
    """$defs/knownAssetId is the catalogue compiled into the program, in its order."""
    with open(path, encoding="utf-8") as f:
        compiled = [item["id"] for item in json.load(f)]
    known = contract.schema["$defs"]["knownAssetId"]["enum"]
    if known != compiled:
        return [f"$defs/knownAssetId is not the ids of {path} in order: "
                f"missing {sorted(set(compiled) - set(known))}, extra {sorted(set(known) - set(compiled))}"]
    return []


def check_coverage(contract):
    failures = []
    for kind, named in (("methods", contract.method_names()), ("events", contract.event_names())):
        covered = set().union(*(c[kind] for c in SESSION_COVERS.values()))
        for name in sorted(named - covered):
            failures.append(f"no session exercises the {kind[:-1]} \"{name}\" that the schema names")
        for name in sorted(covered - named):
            failures.append(f"the sessions expect the {kind[:-1]} \"{name}\", which the schema does not name")
    return failures


def check_error_examples(contract):
    """The examples of each message family are messages of the list."""
    failures = []
    for member in contract.schema["$defs"]["errorMessage"]["anyOf"]:
        for example in member.get("examples", []):
            if not contract.error_message.is_valid(example):
                failures.append(f"$defs/errorMessage: the example {example!r} is not a listed message")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--schema", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--catalog", required=True, help="assets/catalog.json")
    parser.add_argument("--sources", required=True, help="src/, read for the error messages it makes")
    parser.add_argument("--write-wrong-lines", metavar="FILE",
                        help="the plainly wrong lines, for a second validator to refuse too")
    args = parser.parse_args()
    contract = Contract(args.schema)
    failures = (check_coverage(contract) + check_events_map(contract) + check_catalog(contract, args.catalog)
                + check_error_examples(contract) + check_error_messages(contract, args.sources)
                + check_examples(contract, args.examples))
    for f in failures:
        print("FAIL", f)
    if failures:
        sys.exit(1)
    if args.write_wrong_lines:
        outputs, commands = [], []
        for name in sorted(n for n in os.listdir(args.examples) if n.endswith(".txt")):
            for direction, text in read_transcript(os.path.join(args.examples, name))[1]:
                if direction != REFUSED:
                    (commands if direction == COMMAND else outputs).append(json.loads(text))
        os.makedirs(os.path.dirname(os.path.abspath(args.write_wrong_lines)), exist_ok=True)
        write_transcript(args.write_wrong_lines, "Lines made from the examples, each with one fault put in.",
                         [(REFUSED if which == "command" else WRONG, json.dumps(line, ensure_ascii=False))
                          for _, which, line in wrong_lines(outputs, commands)])
    print("protocol contract: schema, examples, coverage, events, catalogue and error messages hold")


if __name__ == "__main__":
    main()
