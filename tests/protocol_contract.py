#!/usr/bin/env python3
"""The protocol contract in docs/protocol.schema.json, checked without running the bridge.

As a test: the schema is a valid draft 2020-12 schema, every line of every example session in
docs/examples validates, the schema is not vacuous (plainly wrong lines made from those
examples are refused), and the two whole-process sessions together exercise every method and
every event the schema names.

As a module: the validators and the transcript format that tests/protocol_session.py uses.
"""

import argparse
import copy
import json
import os
import sys

try:
    import jsonschema
except ImportError:  # the system interpreter has it once scripts/setup.sh has run
    sys.exit("protocol tests: python3-jsonschema is missing (run scripts/setup.sh)")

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
OUTPUT = "← "   # a line the bridge wrote


class Contract:
    """The schema with its two entry points."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            self.schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(self.schema)
        self.command = self._entry("command")
        self.output = self._entry("output")

    def _entry(self, name):
        # The same document with another root reference, so every "#/$defs/..." still resolves.
        root = dict(self.schema)
        root["$ref"] = "#/$defs/" + name
        return jsonschema.Draft202012Validator(root)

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
        if not line.startswith((COMMAND, OUTPUT)):
            raise ValueError(f"{path}:{number}: a line starts with '{COMMAND}' or '{OUTPUT}'")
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


def check_examples(contract, directory):
    failures = []
    outputs, commands = [], []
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
            validator = contract.command if direction == COMMAND else contract.output
            for p in problems(validator, line):
                failures.append(f"{name}:{number}: {p}")
            (commands if direction == COMMAND else outputs).append(line)
    if failures:
        return failures
    for what, which, line in wrong_lines(outputs, commands):
        if getattr(contract, which).is_valid(line):
            failures.append(f"the schema accepts a plainly wrong line ({what}): {json.dumps(line)[:200]}")
    return failures


def check_coverage(contract):
    failures = []
    for kind, named in (("methods", contract.method_names()), ("events", contract.event_names())):
        covered = set().union(*(c[kind] for c in SESSION_COVERS.values()))
        for name in sorted(named - covered):
            failures.append(f"no session exercises the {kind[:-1]} \"{name}\" that the schema names")
        for name in sorted(covered - named):
            failures.append(f"the sessions expect the {kind[:-1]} \"{name}\", which the schema does not name")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--schema", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()
    contract = Contract(args.schema)
    failures = check_coverage(contract) + check_examples(contract, args.examples)
    for f in failures:
        print("FAIL", f)
    if failures:
        sys.exit(1)
    print("protocol contract: schema, examples and coverage hold")


if __name__ == "__main__":
    main()
