#!/usr/bin/python3
"""Rules of the city-list generator on small made-up places. The committed list itself is
covered by regenerating it and by the generator's check (see CMakeLists.txt)."""

import unittest

import make_prayer_cities as gen


def place(cid, name, ascii_name, alternate_names="", lat="35.5", lon="51.5"):
    cols = [""] * 19
    cols[gen.COL_ID], cols[gen.COL_NAME], cols[gen.COL_ASCII] = cid, name, ascii_name
    cols[gen.COL_ALT], cols[gen.COL_LAT], cols[gen.COL_LON] = alternate_names, lat, lon
    cols[gen.COL_CLASS], cols[gen.COL_COUNTRY] = "P", "IR"
    return cols


class PersianSpelling(unittest.TestCase):
    def test_normalised_to_persian_letters(self):
        cases = [
            ("علي آباد", "علی آباد"),           # Arabic yeh
            ("كرمان", "کرمان"),                 # Arabic kaf
            ("تِهِرَان", "تهران"),              # short vowels
            ("تازهآباد کلا", "تازه\u200cآباد کلا"),  # lost non-joiner before alef madda
            ("آزادآباد", "آزادآباد"),           # dal never joins: nothing was lost
            ("نو آباد", "نو آباد"),
            ("تازه\u200cآباد", "تازه\u200cآباد"),    # already written right
        ]
        for given, want in cases:
            self.assertEqual(want, gen.to_persian(given), given)

    def test_closest_to_the_romanised_name_wins(self):
        row = place("1", "Chāh Bahār", "Chabahar", "Chabahar,بندر چابهار,چابهار,چابہار,تشابهار")
        self.assertEqual("چابهار", gen.pick_persian(row, {}))
        self.assertIsNone(gen.pick_persian(place("2", "Pāsārgād", "Pasargad", "Pasargad"), {}))


class Build(unittest.TestCase):
    places = {
        "112931": place("112931", "Tehran", "Tehran", "Tehran,تهران"),
        "20": place("20", "Ābādeh", "Abadeh", "آباده"),
        "3": place("3", "Ābādeh", "Abadeh", "آباده", lat="31.16081"),
        "4": place("4", "Pāsārgād", "Pasargad", "Pasargad"),
        "139889": place("139889", "Būkān", "Bukan", "بوکان"),
        "13562246": place("13562246", "Bāghestān", "Baghestan"),
        "7": place("7", "Arvand Kenār", "Arvand Kenar"),
        "6": place("6", "Not selected", "Not selected", "نه"),
    }

    def test_leading_places_then_latin_then_persian_names(self):
        selection = ["3", "4", "7", "139889", "20", "13562246", "112931"]
        cities = gen.build(self.places, selection, {}, [("139889", "Būkān")])
        self.assertEqual(["112931", "13562246", "139889", "7", "4", "3", "20"], [c["id"] for c in cities])
        self.assertEqual("Būkān", cities[2]["name"])
        self.assertEqual(31.16081, cities[5]["latitude"])

    def test_refuses_inputs_that_do_not_fit(self):
        cases = [
            (["112931", "99"], []),             # selected but not in the places file
            (["112931"], [("6", "نه")]),        # pinned but not selected
            (["20"], []),                       # no default city
        ]
        for selection, pins in cases:
            with self.assertRaises(gen.InputError, msg=f"{selection} {pins}"):
                gen.build(self.places, selection, {}, pins)


if __name__ == "__main__":
    unittest.main()
