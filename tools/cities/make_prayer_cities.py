#!/usr/bin/python3
"""Builds assets/prayer_cities.json from GeoNames data, and checks it.

  make_prayer_cities.py generate [--places TSV] [--selection TSV] [--fa-catalogue TSV]
                                 [--pins TSV] [--out JSON]
  make_prayer_cities.py check [JSON]
  make_prayer_cities.py extract-catalogue --mo GEONAMES_MO [--places TSV] --out TSV

Every input defaults to the copy committed beside this file, and the output to
assets/prayer_cities.json. See README.md beside this file for where the inputs come from
and the rules applied. The output depends only on the inputs: no clock, no network, no locale.
"""

import argparse
import difflib
import gettext
import json
import os
import re
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
ASSET = os.path.normpath(os.path.join(HERE, "..", "..", "assets", "prayer_cities.json"))

COUNTRY = "IR"
TEHRAN_ID = "112931"
# The list shows these places first, in this order: Tehran, the default city, then Bāghestān and
# Būkān.
LEAD_IDS = (TEHRAN_ID, "13562246", "139889")
KEYS = ("id", "name", "name_en", "latitude", "longitude")

# Columns of the GeoNames "geoname" table (cities500.txt and the other extracts).
COL_ID, COL_NAME, COL_ASCII, COL_ALT, COL_LAT, COL_LON, COL_CLASS, COL_CODE, COL_COUNTRY = range(9)

ARABIC_SCRIPT = re.compile("[\u0600-\u06FF\u0750-\u077F\uFB50-\uFDFF\uFE70-\uFEFF]")
# Short vowels, tanwin, shadda, sukun, superscript alef and tatweel: Persian place names are
# written without them, and the vocalised spellings in GeoNames are mostly transcriptions.
VOWEL_MARKS = re.compile("[\u064B-\u0652\u0670\u0640]")
# Arabic letter forms that Persian writes with its own code points.
TO_PERSIAN = str.maketrans({"\u064A": "\u06CC", "\u0649": "\u06CC", "\u0643": "\u06A9"})
# Alef madda begins a word or a part of a compound, so Persian never joins a letter to it:
# after a joining letter a zero-width non-joiner stands between them ("تازه‌آباد"). The
# current extract lost some of those non-joiners in copying ("تازهآباد"); this puts them back.
JOINED_MADDA = re.compile("([بپتثجچحخسشصضطظعغفقکگلمنهیئ])\u0622")

# Each letter of the Persian alphabet with the consonant a GeoNames romanisation writes for it
# (empty for letters that romanise as vowels or not at all). It serves to pick, among several
# spellings of a place, the one that matches the place's own romanised name.
PERSIAN_LETTERS = {
    "آ": "", "ا": "", "ب": "b", "پ": "p", "ت": "t", "ث": "s", "ج": "j", "چ": "c", "ح": "h",
    "خ": "x", "د": "d", "ذ": "z", "ر": "r", "ز": "z", "ژ": "Z", "س": "s", "ش": "S", "ص": "s",
    "ض": "z", "ط": "t", "ظ": "z", "ع": "", "غ": "q", "ف": "f", "ق": "q", "ک": "k", "گ": "g",
    "ل": "l", "م": "m", "ن": "n", "و": "", "ه": "h", "ۀ": "h", "ی": "", "ئ": "", "ء": "",
}
PERSIAN_CHARS = set(PERSIAN_LETTERS) | {" ", "\u200C"}
VOCALISED_PENALTY = 0.2


class InputError(Exception):
    pass


def to_persian(text):
    return JOINED_MADDA.sub("\\1\u200C\u0622", VOWEL_MARKS.sub("", text.translate(TO_PERSIAN)))


def is_persian(text):
    return bool(text) and all(ch in PERSIAN_CHARS for ch in text) and text.strip() == text


def is_latin(text):
    return bool(text) and text.strip() == text and all(
        ch in " -'‘’`" or (ch.isalpha() and unicodedata.name(ch, "").startswith("LATIN")) for ch in text)


def persian_skeleton(text):
    return "".join(PERSIAN_LETTERS.get(ch, "") for ch in text)


def latin_skeleton(text):
    text = text.lower()
    for digraph, letter in (("kh", "x"), ("sh", "S"), ("ch", "c"), ("zh", "Z"), ("gh", "q")):
        text = text.replace(digraph, letter)
    return re.sub("[^bcdfghjklmnpqrstxzSZ]", "", text)


def word_count(text):
    # The ezafe particles "-e"/"-ye" of a romanised name are not words of the Persian spelling.
    return len([w for w in re.split(r"[\s\-]+", text) if w and w.lower() not in ("e", "ye")])


def persian_spellings(alternate_names):
    """Distinct Persian spellings among a place's alternate names: name -> whether every
    source of it was vocalised. Names using letters outside the Persian alphabet (Arabic
    hamza forms, Urdu, Kurdish or Pashto letters) are left out."""
    found = {}
    for alt in alternate_names.split(","):
        if not ARABIC_SCRIPT.search(alt):
            continue
        name = to_persian(alt).strip()
        if is_persian(name):
            vocalised = bool(VOWEL_MARKS.search(alt))
            found[name] = found.get(name, True) and vocalised
    return found


def pick_persian(place, catalogue):
    """The Persian display name of a GeoNames row, or None when no Persian spelling is known."""
    catalogue_name = catalogue.get(place[COL_ID], "")
    catalogue_name = to_persian(catalogue_name) if ARABIC_SCRIPT.search(catalogue_name) else ""
    spellings = persian_spellings(place[COL_ALT])
    if not spellings:
        return catalogue_name if is_persian(catalogue_name) else None
    target = latin_skeleton(place[COL_ASCII])
    words = word_count(place[COL_ASCII])

    # Closest to the romanised name first; a spelling known only in vocalised form loses a
    # fifth of its likeness, as those are often clipped transcriptions ("یستگاه" for "ایستگاه").
    # Ties go to the catalogue's spelling, then to the word count of the romanised name, then
    # to the shorter spelling.
    def rank(name):
        likeness = difflib.SequenceMatcher(None, persian_skeleton(name), target).ratio()
        likeness -= VOCALISED_PENALTY if spellings[name] else 0
        return (-likeness, name != catalogue_name,
                abs(len(name.split()) - words), len(name), name.encode())

    return min(spellings, key=rank)


def format_coordinate(text, where):
    try:
        value = round(float(text), 5)
    except ValueError:
        raise InputError(f"{where}: bad coordinate {text!r}")
    return int(value) if value == int(value) else value


def read_places(path):
    places = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 19:
                raise InputError(f"{path}:{number}: expected 19 columns, found {len(cols)}")
            if cols[COL_COUNTRY] == COUNTRY and cols[COL_CLASS] == "P":
                places[cols[COL_ID]] = cols
    return places


def read_selection(path):
    """The ids of the selected places: the first column of each row, in file order."""
    ids = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            cid = line.split("\t", 1)[0].strip()
            if not cid.isdigit():
                raise InputError(f"{path}:{number}: expected a GeoNames id, found {cid!r}")
            ids.append(cid)
    if len(set(ids)) != len(ids):
        raise InputError(f"{path}: a place is selected twice")
    return ids


def read_catalogue(path):
    """GeoNames id -> Persian catalogue entry, from Debian's geonames.mo or from the
    tab-separated extract of it committed beside this file."""
    if path.endswith(".mo"):
        with open(path, "rb") as f:
            return {k: v for k, v in gettext.GNUTranslations(f)._catalog.items() if isinstance(k, str) and k}
    catalogue = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            cols = line.rstrip("\n").split("\t")
            if len(cols) != 2 or not cols[0].isdigit():
                raise InputError(f"{path}:{number}: expected id and name")
            catalogue[cols[0]] = cols[1]
    return catalogue


def read_pins(path):
    pins = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) != 3 or not cols[0].isdigit() or not cols[1] or not cols[2]:
                raise InputError(f"{path}:{number}: expected id, name, reason")
            pins.append(cols[:2])
    return pins


def build(places, selection, catalogue, pins):
    cities = {}
    for cid in selection:
        place = places.get(cid)
        if place is None:
            raise InputError(f"selected place {cid} is not an Iranian populated place of the places file")
        cities[cid] = {
            "id": cid,
            "name": pick_persian(place, catalogue) or place[COL_NAME],
            "name_en": place[COL_ASCII],
            "latitude": format_coordinate(place[COL_LAT], cid),
            "longitude": format_coordinate(place[COL_LON], cid),
        }
    for cid, name in pins:
        if cid not in cities:
            raise InputError(f"pin {cid}: not a selected place")
        cities[cid]["name"] = to_persian(name) if ARABIC_SCRIPT.search(name) else name
    if TEHRAN_ID not in cities:
        raise InputError(f"the default city {TEHRAN_ID} is missing")
    # The leading places keep their positions whatever their names; the rest follow in byte
    # order of their display name, which puts the Latin-script names before the Persian ones.
    # Equal names keep id order.
    lead = [cities[cid] for cid in LEAD_IDS if cid in cities]
    rest = sorted((c for c in cities.values() if c["id"] not in LEAD_IDS),
                  key=lambda c: (c["name"].encode("utf-8"), int(c["id"])))
    return lead + rest


def serialise(cities):
    # The same layout as the program's own JSON files: two-space indentation, one member per
    # line, no newline after the closing bracket, and <, >, & escaped.
    text = json.dumps([{k: c[k] for k in KEYS} for c in cities], ensure_ascii=False, indent=2)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026").encode("utf-8")


def generate(args):
    cities = build(read_places(args.places), read_selection(args.selection),
                   read_catalogue(args.fa_catalogue), read_pins(args.pins))
    with open(args.out, "wb") as f:
        f.write(serialise(cities))
    latin = sum(1 for c in cities if not ARABIC_SCRIPT.search(c["name"]))
    print(f"wrote {args.out}: {len(cities)} cities, {len(cities) - latin} Persian names, {latin} Latin")
    return 0


def extract_catalogue(args):
    # The catalogue covers the whole world; the entries of the places file's Iranian places are
    # all the generator reads, and they are GeoNames data alone.
    places = read_places(args.places)
    catalogue = read_catalogue(args.mo)
    rows = sorted((int(cid), name) for cid, name in catalogue.items() if cid in places)
    if any("\t" in name or "\n" in name for _, name in rows):
        raise InputError(f"{args.mo}: an entry holds a tab or a line break")
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.writelines(f"{cid}\t{name}\n" for cid, name in rows)
    print(f"wrote {args.out}: {len(rows)} entries")
    return 0


# --- check -------------------------------------------------------------------------------

# The selection holds GeoNames' Iranian places of early January 2026 as reconstructed in data/:
# 543 places, 25 more than the list made that week, since the places that grew or were edited
# between May 2025 and January 2026 cannot be told apart. With the current extract's Persian
# spellings, 9 places keep a Latin name (that week's list had 25 of 518).
WANT_ROWS = 543
WANT_PERSIAN, WANT_LATIN = 534, 9
POSITIONS = {
    1: ("112931", "تهران", "Tehran", 35.69439, 51.42151),
    2: ("13562246", "Bāghestān", "Baghestan", 35.64706, 51.13378),
    3: ("139889", "Būkān", "Bukan", 36.521, 46.2089),
}
EXTREMES = {
    "southernmost": ("latitude", min, ("1161724", "چاه بهار", "Chabahar", 25.2919, 60.643)),
    "northernmost": ("latitude", max, ("121380", "پارس آباد", "Parsabad", 39.6482, 47.9174)),
    "westernmost": ("longitude", min, ("116326", "سیه چشمه", "Seyah Cheshmeh", 39.06508, 44.38416)),
    "easternmost": ("longitude", max, ("1159713", "سراوان", "Saravan", 27.37089, 62.33096)),
}


def check(args):
    failures = 0

    def report(ok, what):
        nonlocal failures
        failures += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {what}")

    raw = open(args.file, "rb").read()
    try:
        cities = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        report(False, f"valid UTF-8 JSON: {e}")
        return 1
    report(True, "valid UTF-8 JSON")
    if not isinstance(cities, list) or not all(isinstance(c, dict) for c in cities):
        report(False, "a JSON array of objects")
        return 1
    report(len(cities) == WANT_ROWS, f"rows: {len(cities)} (want {WANT_ROWS})")
    bad_keys = [c.get("id") for c in cities if tuple(c) != KEYS]
    report(not bad_keys, f"keys exactly {', '.join(KEYS)} in that order" + (f": not in {bad_keys[:5]}" if bad_keys else ""))
    if bad_keys:
        return 1
    ids = [c["id"] for c in cities]
    report(all(isinstance(i, str) and i.isdigit() and i.isascii() for i in ids), "ids are decimal strings")
    report(len(set(ids)) == len(ids), f"ids unique ({len(set(ids))} distinct)")
    report(raw == serialise(cities), "layout: two-space indentation, one member per line, no final newline")

    numbers_ok = all(isinstance(c[k], (int, float)) and not isinstance(c[k], bool)
                     and round(c[k], 5) == c[k] for c in cities for k in ("latitude", "longitude"))
    report(numbers_ok, "coordinates are numbers with at most five decimals")
    lats = [c["latitude"] for c in cities]
    lons = [c["longitude"] for c in cities]
    inside = all(25.2919 <= a <= 39.6482 for a in lats) and all(44.38416 <= o <= 62.33096 for o in lons)
    report(inside, f"bounds: latitude {min(lats)}..{max(lats)}, longitude {min(lons)}..{max(lons)}")

    def row(c):
        return (c["id"], c["name"], c["name_en"], c["latitude"], c["longitude"])

    for position, want in POSITIONS.items():
        got = row(cities[position - 1]) if len(cities) >= position else None
        report(got == want, f"position {position}: {got}")
    for label, (key, pick, want) in EXTREMES.items():
        got = row(pick(cities, key=lambda c: c[key]))
        report(got == want, f"{label}: {got}")

    persian = [c for c in cities if ARABIC_SCRIPT.search(c["name"])]
    latin = [c for c in cities if not ARABIC_SCRIPT.search(c["name"])]
    report(all(is_persian(c["name"]) for c in persian),
           "Persian names use only Persian letters (yeh U+06CC, keheh U+06A9, no vowel marks)")
    report(all(is_latin(c["name"]) for c in latin), "Latin names use only Latin letters")
    report(len(persian) == WANT_PERSIAN and len(latin) == WANT_LATIN,
           f"names: {len(persian)} Persian, {len(latin)} Latin (want {WANT_PERSIAN} and {WANT_LATIN})")
    report(all(c["name_en"].isascii() and c["name_en"] for c in cities), "name_en is plain ASCII")
    print(f"{failures} failed" if failures else "all checks passed")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    places = os.path.join(DATA, "cities1000-2026-10-IR.tsv")
    g = sub.add_parser("generate", help="write the city list")
    g.add_argument("--places", default=places, help="GeoNames geoname-table extract")
    g.add_argument("--selection", default=os.path.join(DATA, "prayer-cities-reconstructed-IR.tsv"),
                   help="the places of the list, one GeoNames id first on each row")
    g.add_argument("--fa-catalogue", default=os.path.join(DATA, "geonames-fa-IR.tsv"),
                   help="Persian GeoNames catalogue: geonames.mo or its id/name extract")
    g.add_argument("--pins", default=os.path.join(HERE, "pins.tsv"), help="pinned names")
    g.add_argument("--out", default=ASSET, help="output file")
    c = sub.add_parser("check", help="verify a written city list")
    c.add_argument("file", nargs="?", default=ASSET)
    e = sub.add_parser("extract-catalogue", help="keep the Iranian places of geonames.mo")
    e.add_argument("--mo", required=True, help="/usr/share/locale/fa/LC_MESSAGES/geonames.mo")
    e.add_argument("--places", default=places, help="GeoNames geoname-table extract")
    e.add_argument("--out", required=True, help="output file (data/geonames-fa-IR.tsv)")
    args = parser.parse_args()
    commands = {"generate": generate, "check": check, "extract-catalogue": extract_catalogue}
    try:
        return commands[args.command](args)
    except (InputError, OSError) as e:
        print(f"make_prayer_cities: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
