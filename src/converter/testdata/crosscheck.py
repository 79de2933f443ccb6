#!/usr/bin/python3
"""Independent reference for the converter's cross-check test.

Reads one JSON conversion per line (amount, from, to, source, language, quotes) and writes one
line per conversion: "<amount shown>|<stale>|<observed_at>" or "error: <message>". Written
from the rules alone, with Python's own decimal reading (repr/Fraction), so that the C++
converter and this script share no code.

usage: crosscheck.py CATALOG_JSON NOW_RFC3339 INPUT OUTPUT
"""
import datetime
import json
import math
import re
import sys
from fractions import Fraction

DOLLAR_PRICED = {"bitcoin", "ethereum", "tether", "solana", "binancecoin", "ripple",
                 "dogecoin", "cardano", "gold-ounce", "silver-ounce", "brent"}
DEFAULT_WINDOW = {"kovalic": 420, "tgju": 420, "bonbast": 420}
FUTURE_TOLERANCE = datetime.timedelta(seconds=60)
DIGITS = {**{0x06F0 + i: str(i) for i in range(10)}, **{0x0660 + i: str(i) for i in range(10)},
          0x066B: ".", 0x066C: ","}
AMOUNT = re.compile(r"(?:[0-9]{1,3}(?:,[0-9]{3})+|[0-9]+)(?:\.[0-9]{1,12})?", re.ASCII)
RFC3339 = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{1,9})?(?:Z|[+-]\d\d:\d\d)", re.ASCII)


class Failure(Exception):
    pass


def parse_amount(text):
    if len(text.encode("utf-8")) > 512:
        raise Failure("invalid conversion amount")
    text = text.strip().translate(DIGITS)
    if not AMOUNT.fullmatch(text):
        raise Failure("invalid conversion amount")
    plain = text.replace(",", "")
    value = Fraction(plain)
    if len(plain) > 30 or value > 10**15:
        raise Failure("invalid conversion amount")
    return value


def dollar_side(c):
    return c == "usd-irt" or c in DOLLAR_PRICED


def required(frm, to):
    if frm == to:
        return []
    pair = dollar_side(frm) and dollar_side(to)
    out = []
    for c in (frm, to):
        if c in ("irt", "irr") or (pair and c == "usd-irt"):
            continue
        for need in [c] + (["usd-irt"] if c in DOLLAR_PRICED and not pair else []):
            if need not in out:
                out.append(need)
    return out


def instant(text):
    if not RFC3339.fullmatch(text):
        return None
    try:
        return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        return None


def shown_time(text):
    """The observation as the bridge writes it back: trailing fraction zeros and a zero
    offset's digits dropped."""
    m = re.fullmatch(r"(.{19})(?:\.(\d+))?(Z|[+-]\d\d:\d\d)", text)
    head, frac, zone = m.groups()
    frac = (frac or "").rstrip("0")
    zone = "Z" if zone in ("Z", "+00:00", "-00:00") else zone
    return head + ("." + frac if frac else "") + zone


def valid(x):
    return x is not None and math.isfinite(x) and x > 0


def fresh(source, now, q, observed):
    if not valid(q.get("price")) or q.get("is_stale"):
        return False
    window = q.get("stale_after_seconds", 0)
    if window <= 0:
        window = DEFAULT_WINDOW.get(source, 300)
    return now - observed <= datetime.timedelta(seconds=window)


def exact(x):
    return Fraction(repr(float(x)))


def convert(case, currencies, now):
    amount = parse_amount(case["amount"])
    frm, to, source = case["from"], case["to"], case["source"]
    if frm not in currencies or to not in currencies:
        raise Failure("invalid currency pair")
    quotes = {q["id"]: q for q in case["quotes"]}
    values, stale, earliest, earliest_text = {}, False, None, None
    for c in required(frm, to):
        q = quotes.get(c)
        observed = instant(q["observed_at"]) if q else None
        if not q or not valid(q.get("price")) or observed is None or observed > now + FUTURE_TOLERANCE:
            raise Failure("quote unavailable: " + c)
        if "toman_price" in q and not valid(q["toman_price"]):
            raise Failure("quote unavailable: " + c + " local quote")
        price = q["price"]
        if source == "talair" and c not in DOLLAR_PRICED:
            price = float(math.floor(price))
        values[c] = exact(price)
        if values[c] <= 0:
            raise Failure("quote unavailable")
        stale = stale or not fresh(source, now, q, observed)
        if earliest is None or observed < earliest:
            earliest, earliest_text = observed, q["observed_at"]

    pair = dollar_side(frm) and dollar_side(to)

    def unit(c):
        if frm == to or c == "irt" or (c == "usd-irt" and pair):
            return Fraction(1)
        if c == "irr":
            return Fraction(1, 10)
        if c not in DOLLAR_PRICED or pair:
            return values[c]
        if "toman_price" in quotes[c]:
            return exact(quotes[c]["toman_price"])
        return values[c] * values["usd-irt"]

    value = amount * unit(frm) / unit(to)
    try:
        as_float = float(value)
    except OverflowError:
        raise Failure("conversion outside supported range")
    if value > 0 and as_float == 0:
        raise Failure("conversion outside supported range")
    observed_text = shown_time(earliest_text) if earliest_text else "0001-01-01T00:00:00Z"
    return "%s|%s|%s" % (show(value, case["language"]), "true" if stale else "false", observed_text)


def show(value, language):
    quotient, remainder = divmod(value.numerator * 10**8, value.denominator)
    if 2 * remainder > value.denominator or (2 * remainder == value.denominator and quotient % 2):
        quotient += 1
    whole, fraction = divmod(quotient, 10**8)
    text = format(whole, ",")
    fraction = ("%08d" % fraction).rstrip("0")
    if fraction:
        text += "." + fraction
    if language == "fa":
        text = text.translate({ord(str(i)): chr(0x06F0 + i) for i in range(10)})
        text = text.replace(",", "\u066C").replace(".", "\u066B")
    return text


def main():
    catalog_path, now_text, input_path, output_path = sys.argv[1:5]
    with open(catalog_path, encoding="utf-8") as f:
        currencies = {"irt", "irr"} | {item["id"] for item in json.load(f)}
    now = instant(now_text)
    with open(input_path, encoding="utf-8") as src, open(output_path, "w", encoding="utf-8") as out:
        for line in src:
            try:
                result = convert(json.loads(line), currencies, now)
            except Failure as e:
                result = "error: " + str(e)
            out.write(result + "\n")


if __name__ == "__main__":
    main()
