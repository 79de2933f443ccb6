"""The error messages the sources can put in a response, found by reading them.

The protocol sessions provoke only some errors, so the list in $defs/errorMessage is checked
against the sources instead: every message made where an error is made must be one of the
list, or be named below as one that never reaches a response. Every .cpp and .h under src/
is read (tests excepted), wherever it sits, so moving code between files changes nothing.

Errors are made in these ways, and each gives a sample message to check:
  fail("…"), Error("…"), cryptoFailure("…")   the message; literal parts are kept, anything
                                              computed becomes a sample value
  systemError("open", path, errno)            "open <path>: <reason>"
  d.fail("…"), and fail(…) in a Decoder member  the decoder's reason, after
                                              'invalid JSON value for "<field>": '
  d.wrongType("integer", j)                   the decoder's "want integer, got <kind>"
  StrFormat("…") in a method named Error      the message, its %d and %s filled in
"""

import os
import re

# Messages the sources make that never reach a response, and why.
NOT_SENT = {
    "neither $XDG_CONFIG_HOME nor $HOME are defined": "start-up: standard error",
    "path in $XDG_CONFIG_HOME is relative": "start-up: standard error",
    "invalid $SOLVARINE_SERVICE_HOST: want host or host:port": "start-up: standard error",
    "could not read reminders": "start-up: reminders.json is read only then",
    "file exceeds size limit": "data files read at start-up",
    "invalid JSON": "data files read at start-up; a reply that is no JSON is \"invalid response\"",
    "unexpected end of JSON input": "as \"invalid JSON\"",
    "invalid base64": "reaches a response only as the decoder's reason",
    "json: unsupported value: non-finite number":
        "a line that cannot be encoded is dropped, and no request body carries a fraction",
    "stream timed out": "the live feed's own: the log and \"connection\" false",
    "stream cancelled": "the live feed's own",
    "stream closed by the service": "the live feed's own",
    "stream message too large": "the live feed's own",
    "stream connection lost": "the live feed's own",
    "invalid stream endpoint": "the live feed's own",
    "invalid stream protocol": "the live feed's own",
    "invalid stream frame": "the live feed's own",
    "invalid stream JSON": "the live feed's own",
}

# Values tried for the parts of a message computed at run time; a sample passes when one of
# them, put in every such part, gives a listed message.
SAMPLE_VALUES = ["usd-irt", "string", "/home/user/.config/solvarine/settings.json", "503"]
DECODER_PREFIX = 'invalid JSON value for "field": '

CALL = re.compile(r"(\.)?\b(fail|Error|cryptoFailure|systemError|wrongType|StrFormat)\(")
CONSTANT = re.compile(r"\b(k[A-Z]\w*)\s*=\s*\"((?:[^\"\\]|\\.)*)\"")
STRING = re.compile(r"\"((?:[^\"\\]|\\.)*)\"")


def source_files(src):
    for directory, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")) and "test" not in name and "fake" not in name:
                yield os.path.join(directory, name)


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def first_argument(text, start):
    """The first argument of the call whose "(" is just before `start`, as source text."""
    depth, i = 0, start
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i += 1
            while text[i] != c:
                i += 2 if text[i] == "\\" else 1
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return text[start:i]
            depth -= 1
        elif c == "," and depth == 0:
            return text[start:i]
        i += 1
    return text[start:]


def split_top(text, separator):
    parts, depth, current, i = [], 0, "", 0
    while i < len(text):
        c = text[i]
        if c == '"':
            j = i + 1
            while text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            current += text[i:j + 1]
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if depth == 0 and text.startswith(separator, i):
            parts.append(current)
            current = ""
            i += len(separator)
            continue
        current += c
        i += 1
    parts.append(current)
    return parts


def term_text(term, constants):
    """The text of one term of a message, or None when it is computed at run time."""
    term = term.strip()
    wrapped = re.fullmatch(r"std::string(?:_view)?\((.*)\)", term, re.S)
    if wrapped:
        term = wrapped.group(1).strip()
    if re.fullmatch(r"(\"(?:[^\"\\]|\\.)*\"\s*)+", term):
        return "".join(unescape(m) for m in STRING.findall(term))
    if term in constants:
        return constants[term]
    return None


def alternatives(argument, constants):
    """Each message the argument can make, as a list of parts (text, or None for a value)."""
    out = []
    choice = re.fullmatch(r"([^?\"]+)\?(.*)", argument.strip(), re.S)
    branches = split_top(choice.group(2), ":") if choice else [argument]
    if choice and len(branches) != 2:
        branches = [argument]
    for branch in branches:
        out.append([term_text(t, constants) for t in split_top(branch, "+")])
    return out


def enclosing_function(lines, number):
    """The first line of the function definition around line `number` (column 0)."""
    for line in reversed(lines[:number]):
        if line[:1].isalpha() and "(" in line and not line.startswith(("namespace", "#", "template")):
            return line
    return ""


def message_samples(path):
    """(where, forms) for every error made in the file at `path`: each form a list of parts,
    text or None for a value computed at run time."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = text.split("\n")
    constants = {name: unescape(value) for name, value in CONSTANT.findall(text)}
    for match in CALL.finditer(text):
        member, name = match.group(1), match.group(2)
        number = text.count("\n", 0, match.start()) + 1
        where = f"{path}:{number}"
        argument = first_argument(text, match.end())
        function = enclosing_function(lines, number)
        if name == "StrFormat":
            if not re.search(r"::Error\(\)", function):
                continue
            forms = [[piece for part in form for piece in format_parts(part)]
                     for form in alternatives(argument, constants)]
        elif name == "systemError":
            op = term_text(argument, constants)
            if op is None:
                continue
            forms = [[op + " ", None, ": no such file or directory"]]
        elif name == "wrongType":
            kind = term_text(argument, constants)
            if kind is None:
                continue
            forms = [[DECODER_PREFIX + "want " + kind + ", got ", None]]
        else:
            forms = alternatives(argument, constants)
            if member or "Decoder::" in function:
                forms = [[DECODER_PREFIX] + form for form in forms]
        # A message that does not start with text of its own is passed on from elsewhere.
        forms = [f for f in forms if f and f[0] is not None and (f[0] != DECODER_PREFIX or f[1:2] != [None])]
        if not forms:
            continue
        yield where, forms


def format_parts(part):
    """A printf format as parts: %d a sample number, %s a value."""
    if part is None:
        return [None]
    out = []
    for piece in re.split(r"(%[ds])", part):
        out.append(None if piece == "%s" else "503" if piece == "%d" else piece)
    return out


def check_error_messages(contract, src):
    failures = []
    found = 0
    for path in source_files(src):
        for where, forms in message_samples(path):
            for form in forms:
                found += 1
                samples = {"".join(value if part is None else part for part in form) for value in SAMPLE_VALUES}
                if any(s in NOT_SENT for s in samples):
                    continue
                if not any(contract.error_message.is_valid(s) for s in samples):
                    failures.append(f"{where}: the message {sorted(samples)[0]!r} is not in $defs/errorMessage "
                                    "(list it there, or in tests/error_messages.py's NOT_SENT with why)")
    if found < 20:
        failures.append(f"{src}: only {found} error messages found; has the way errors are made changed?")
    return failures
