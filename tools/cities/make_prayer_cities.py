#!/usr/bin/python3
"""Builds assets/prayer_cities.json from GeoNames data, and checks it.

  make_prayer_cities.py generate --places CITIES500_TXT --fa-catalogue GEONAMES_MO
                                 --pins PINS_TSV --out PRAYER_CITIES_JSON
  make_prayer_cities.py check PRAYER_CITIES_JSON

See README.md beside this file for where the inputs come from and the rules applied.
The output depends only on the inputs: no clock, no network, no locale.
"""

import argparse
import difflib
import gettext
import json
import re
import sys

COUNTRY = "IR"
TEHRAN_ID = "112931"
KEYS = ("id", "name", "name_en", "latitude", "longitude")

# Columns of the GeoNames "geoname" table (cities500.txt and the other extracts).
COL_ID, COL_NAME, COL_ASCII, COL_ALT, COL_LAT, COL_LON, COL_CLASS, COL_CODE, COL_COUNTRY = range(9)

ARABIC_SCRIPT = re.compile("[\u0600-\u06FF\u0750-\u077F\uFB50-\uFDFF\uFE70-\uFEFF]")
# Short vowels, tanwin, shadda, sukun, superscript alef and tatweel: Persian place names are
# written without them, and the vocalised spellings in GeoNames are mostly transcriptions.
VOWEL_MARKS = re.compile("[\u064B-\u0652\u0670\u0640]")
# Arabic letter forms that Persian writes with its own code points.
TO_PERSIAN = str.maketrans({"\u064A": "\u06CC", "\u0649": "\u06CC", "\u0643": "\u06A9"})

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
    return VOWEL_MARKS.sub("", text.translate(TO_PERSIAN))


def is_persian(text):
    return bool(text) and all(ch in PERSIAN_CHARS for ch in text) and text.strip() == text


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


def read_catalogue(path):
    with open(path, "rb") as f:
        return {k: v for k, v in gettext.GNUTranslations(f)._catalog.items() if isinstance(k, str) and k}


def read_pins(path):
    pins = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) != 6 or not cols[0].isdigit():
                raise InputError(f"{path}:{number}: expected id, name, name_en, latitude, longitude, reason")
            pins.append(cols[:5])
    return pins


def build(places, catalogue, pins):
    cities = {}
    for cid, place in places.items():
        name = pick_persian(place, catalogue) or place[COL_NAME]
        cities[cid] = {
            "id": cid,
            "name": name,
            "name_en": place[COL_ASCII],
            "latitude": format_coordinate(place[COL_LAT], cid),
            "longitude": format_coordinate(place[COL_LON], cid),
        }
    for cid, name, name_en, lat, lon in pins:
        row = cities.get(cid)
        if row is None:
            if not all((name, name_en, lat, lon)):
                raise InputError(f"pin {cid}: not in the places file, so every field is needed")
            row = cities[cid] = {"id": cid}
        for key, value in (("name", name), ("name_en", name_en)):
            if value:
                row[key] = to_persian(value) if ARABIC_SCRIPT.search(value) else value
        for key, value in (("latitude", lat), ("longitude", lon)):
            if value:
                row[key] = format_coordinate(value, cid)
    if TEHRAN_ID not in cities:
        raise InputError(f"the default city {TEHRAN_ID} is missing")
    # Tehran is the default city and leads; the rest follow in byte order of their display
    # name, which puts the Latin-script names before the Persian ones. Equal names keep id order.
    rest = sorted((c for c in cities.values() if c["id"] != TEHRAN_ID),
                  key=lambda c: (c["name"].encode("utf-8"), int(c["id"])))
    return [cities[TEHRAN_ID]] + rest


def serialise(cities):
    # The same layout as the program's own JSON files: two-space indentation, one member per
    # line, no newline after the closing bracket, and <, >, & escaped.
    text = json.dumps([{k: c[k] for k in KEYS} for c in cities], ensure_ascii=False, indent=2)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026").encode("utf-8")


def generate(args):
    cities = build(read_places(args.places), read_catalogue(args.fa_catalogue), read_pins(args.pins))
    with open(args.out, "wb") as f:
        f.write(serialise(cities))
    latin = sum(1 for c in cities if not ARABIC_SCRIPT.search(c["name"]))
    print(f"wrote {args.out}: {len(cities)} cities, {len(cities) - latin} Persian names, {latin} Latin")
    return 0


# --- check -------------------------------------------------------------------------------

WANT_ROWS = 518
WANT_PERSIAN, WANT_LATIN = 493, 25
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
    report(len(persian) == WANT_PERSIAN and len(latin) == WANT_LATIN,
           f"names: {len(persian)} Persian, {len(latin)} Latin (want {WANT_PERSIAN} and {WANT_LATIN})")
    report(all(c["name_en"].isascii() and c["name_en"] for c in cities), "name_en is plain ASCII")
    print(f"{failures} failed" if failures else "all checks passed")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate", help="write the city list")
    g.add_argument("--places", required=True, help="GeoNames geoname-table extract (cities500.txt)")
    g.add_argument("--fa-catalogue", required=True, help="Persian GeoNames catalogue (geonames.mo)")
    g.add_argument("--pins", required=True, help="pinned rows (pins.tsv)")
    g.add_argument("--out", required=True, help="output file (assets/prayer_cities.json)")
    c = sub.add_parser("check", help="verify a written city list")
    c.add_argument("file")
    args = parser.parse_args()
    try:
        return generate(args) if args.command == "generate" else check(args)
    except (InputError, OSError) as e:
        print(f"make_prayer_cities: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
