"""Tests of the zone table generator: TZ rule parsing, packing, abbreviations and the build."""

import datetime as dt
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tzgen  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ZONEINFO = os.environ.get("TZGEN_ZONEINFO", "/usr/share/zoneinfo")


def utc(*args):
    return int(dt.datetime(*args, tzinfo=dt.timezone.utc).timestamp())


def footer_only(footer):
    rule = tzgen.parse_posix(footer)
    return tzgen.Tzif([], [], [tzgen.TzifType(rule.std_off, False, rule.std_abbr)], footer)


class ParsePosixTest(unittest.TestCase):
    def test_rules(self):
        cases = [
            ("CET-1CEST,M3.5.0,M10.5.0/3", 3600, 7200, "CET", "CEST", 7200, 10800),
            ("EST5EDT,M3.2.0,M11.1.0", -18000, -14400, "EST", "EDT", 7200, 7200),
            ("<-02>2<-01>,M3.5.0/-1,M10.5.0/0", -7200, -3600, "-02", "-01", -3600, 0),
            ("IST-2IDT,M3.4.4/26,M10.5.0", 7200, 10800, "IST", "IDT", 93600, 7200),
            ("NST3:30NDT,M3.2.0,M11.1.0", -12600, -9000, "NST", "NDT", 7200, 7200),
            ("AAA3BBB2:30,J60/1:15,100/4", -10800, -9000, "AAA", "BBB", 4500, 14400),
        ]
        for text, std, dst, sa, da, st, et in cases:
            with self.subTest(text=text):
                r = tzgen.parse_posix(text)
                self.assertEqual((r.std_off, r.dst_off, r.std_abbr, r.dst_abbr), (std, dst, sa, da))
                self.assertEqual((r.start_time, r.end_time), (st, et))

    def test_fixed_offsets(self):
        for text, off, abbr in [("<+0545>-5:45", 20700, "+0545"), ("UTC0", 0, "UTC"), ("HST10", -36000, "HST")]:
            with self.subTest(text=text):
                r = tzgen.parse_posix(text)
                self.assertEqual((r.std_off, r.std_abbr, r.dst_abbr), (off, abbr, None))

    def test_malformed_rules_are_refused(self):
        for text in ["", "CE", "CET", "CET-1CEST", "CET-1CEST,M13.1.0,M10.5.0", "CET-1CEST,M3.6.0,M10.5.0",
                     "CET-1CEST,M3.5.0", "CET-1CEST,M3.5.0,M10.5.0/3x", "<+01-1"]:
            with self.subTest(text=text):
                with self.assertRaises(tzgen.TzgenError):
                    tzgen.parse_posix(text)

    def test_transitions_of_a_year(self):
        r = tzgen.parse_posix("CET-1CEST,M3.5.0,M10.5.0/3")
        self.assertEqual(tzgen.posix_transitions(r, 2025), (utc(2025, 3, 30, 1), utc(2025, 10, 26, 1)))
        r = tzgen.parse_posix("IST-2IDT,M3.4.4/26,M10.5.0")
        self.assertEqual(tzgen.posix_transitions(r, 2025)[0], utc(2025, 3, 28, 0))


class EncodeTransitionTest(unittest.TestCase):
    def encode(self, date_text, local_time, std_off):
        date, _ = tzgen._parse_date(date_text, 0)
        return tzgen.encode_transition(date, local_time, std_off)

    def test_encodings(self):
        cases = [
            # date, local standard time, standard offset -> fields
            ("M3.5.0", 7200, 3600, dict(on_dayofweek=7, on_dayofmonth=0, in_month=3, at_is_local_time=True, at_hours=2, at_inc_minutes=0)),
            ("M3.2.0", 7200, -18000, dict(on_dayofweek=7, on_dayofmonth=8, in_month=3, at_is_local_time=True, at_hours=2, at_inc_minutes=0)),
            # 26:00 local after the fourth Thursday is 24:00 UTC of that Thursday.
            ("M3.4.4", 93600, 7200, dict(on_dayofweek=4, on_dayofmonth=22, in_month=3, at_is_local_time=False, at_hours=24, at_inc_minutes=0)),
            # Where only moving the day helps, the weekday follows the day.
            ("M3.4.4", 93600, 0, dict(on_dayofweek=5, on_dayofmonth=23, in_month=3, at_is_local_time=True, at_hours=2, at_inc_minutes=0)),
            # One hour before midnight local is 01:00 UTC of the same Sunday.
            ("M3.5.0", -3600, -7200, dict(on_dayofweek=7, on_dayofmonth=0, in_month=3, at_is_local_time=False, at_hours=1, at_inc_minutes=0)),
            # Saturday before the last Sunday of October lies in the week from the 24th.
            ("M10.5.0", -3600, 7200, dict(on_dayofweek=6, on_dayofmonth=24, in_month=10, at_is_local_time=True, at_hours=23, at_inc_minutes=0)),
            ("M9.1.6", 86400, -14400, dict(on_dayofweek=6, on_dayofmonth=1, in_month=9, at_is_local_time=True, at_hours=24, at_inc_minutes=0)),
            ("J60", 4500, 0, dict(on_dayofweek=0, on_dayofmonth=1, in_month=3, at_is_local_time=True, at_hours=1, at_inc_minutes=1)),
        ]
        for date, local, std, want in cases:
            with self.subTest(date=date, local=local):
                got = self.encode(date, local, std)
                self.assertIsNotNone(got)
                self.assertEqual(got[0], want)

    def test_unexpressible_moments(self):
        # The day before the first Sunday can fall in the previous month; times off the quarter hour.
        self.assertIsNone(self.encode("M3.1.0", -3600, 0))
        self.assertIsNone(self.encode("M3.5.0", 7200 + 60, 0))
        # The day after the last Sunday can fall in the next month.
        self.assertIsNone(self.encode("M3.5.0", 86400 + 7200, 0))


class FormatterTest(unittest.TestCase):
    def test_letters(self):
        cases = [
            ("CET", "CEST", ("CE%sT", 0, 1)),
            ("EST", "EDT", ("E%sT", 1, 2)),
            ("GMT", "BST", ("%s", 3, 4)),
            ("NZST", "NZDT", ("NZ%sT", 1, 2)),
            ("ACST", "ACDT", ("AC%sT", 1, 2)),
            ("-02", "-01", None),
            ("IST", "GMT", None),
        ]
        for std, dst, want in cases:
            with self.subTest(std=std):
                self.assertEqual(tzgen.derive_formatter(std, dst), want)


class ZoneTest(unittest.TestCase):
    def test_footer_rules_are_exact_from_2000(self):
        for footer in ["CET-1CEST,M3.5.0,M10.5.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3", "IST-2IDT,M3.4.4/26,M10.5.0",
                       "EET-2EEST,M3.5.0/0,M10.5.0/0", "<-04>4<-03>,M9.1.6/24,M4.1.6/24", "EET-2EEST,M4.5.5/0,M10.5.4/24"]:
            with self.subTest(footer=footer):
                tz = footer_only(footer)
                zone = tzgen.build_zone("Test", "Test/Zone", tz, 2026)
                self.assertEqual(len(zone.rules), 2)
                self.assertLess(zone.rules[0].in_month, zone.rules[1].in_month)
                tzgen.verify_zone(zone, tz)
                self.assertEqual(zone.offset_valid_from, 2000)

    def test_unpackable_rule_gives_fixed_standard_offset(self):
        tz = footer_only("AAA3BBB2:30,M3.2.0,M11.1.0")  # half-hour saving
        zone = tzgen.build_zone("Test", "Test/Zone", tz, 2026)
        self.assertEqual((zone.rules, zone.approximation, zone.std_off), ([], "fixed-offset", -10800))

    def test_transitions_listed_past_the_build_year_give_the_main_offset(self):
        types = [tzgen.TzifType(3600, False, "+01"), tzgen.TzifType(0, True, "+00")]
        times, idx = [], []
        for year in range(2020, 2040):
            times += [utc(year, 3, 1), utc(year, 4, 1)]
            idx += [1, 0]
        tz = tzgen.Tzif(times, idx, types, "<+00>0")
        zone = tzgen.build_zone("Test", "Test/Zone", tz, 2026)
        self.assertEqual((zone.std_off, zone.formatter, zone.approximation), (3600, "+01", "fixed-offset"))
        self.assertTrue(zone.notes)


class EarlierYearsTest(unittest.TestCase):
    def test_rules_of_earlier_years_carry_their_years(self):
        # Daylight time from the first Sunday of April to the last Sunday of October until 2006,
        # from the second Sunday of March to the first Sunday of November since.
        types = [tzgen.TzifType(-18000, False, "EST"), tzgen.TzifType(-14400, True, "EDT")]
        times, idx = [], []
        for year in range(1999, 2027):
            if year < 2007:
                start = tzgen._days_from_civil(year, 4, tzgen.packed_rule_day(
                    tzgen.PackedRule(0, 0, 7, 1, True, 2, 0, 0, 4, 0), year)) * tzgen.DAY + 7 * 3600
                end = tzgen._days_from_civil(year, 10, tzgen.packed_rule_day(
                    tzgen.PackedRule(0, 0, 7, 0, True, 2, 0, 0, 10, 0), year)) * tzgen.DAY + 6 * 3600
            else:
                start, end = tzgen.posix_transitions(tzgen.parse_posix("EST5EDT,M3.2.0,M11.1.0"), year)
            times += [start, end]
            idx += [1, 0]
        tz = tzgen.Tzif(times, idx, types, "EST5EDT,M3.2.0,M11.1.0")
        zone = tzgen.build_zone("Test", "Test/Zone", tz, 2026)
        tzgen.add_history(zone, tz, 2026)
        tzgen.verify_zone(zone, tz)
        self.assertEqual((zone.offset_valid_from, zone.abbr_valid_from), (2000, 2000))
        early = [(r.from_year, r.to_year, r.in_month) for r in zone.rules if r.to_year != tzgen.SHORT_YEAR_OPEN]
        self.assertEqual(early, [(0, 6, 4), (0, 6, 10)])
        late = [(r.from_year, r.in_month) for r in zone.rules if r.to_year == tzgen.SHORT_YEAR_OPEN]
        self.assertEqual(late, [(7, 3), (7, 11)])

    def test_a_year_that_cannot_be_held_ends_the_search(self):
        # A standard offset below today's before 2016 cannot be written as a saving.
        types = [tzgen.TzifType(7200, False, "EET"), tzgen.TzifType(10800, False, "+03")]
        tz = tzgen.Tzif([utc(2016, 9, 7)], [1], types, "<+03>-3")
        zone = tzgen.build_zone("Test", "Test/Zone", tz, 2026)
        tzgen.add_history(zone, tz, 2026)
        tzgen.verify_zone(zone, tz)
        self.assertEqual(zone.offset_valid_from, 2017)


class GivenAbbreviationTest(unittest.TestCase):
    @unittest.skipUnless(os.path.isfile(os.path.join(ZONEINFO, "Asia/Kathmandu")), "no zone data")
    def test_given_abbreviations_hold_and_differences_are_noted(self):
        given = tzgen.read_given(os.path.join(HERE, "abbreviations.txt"))
        names = list(given)
        zmap = {n: z for n, z in tzgen.read_map(os.path.join(HERE, "zone_map.txt")).items() if n in given}
        zones = {z.name: z for z in tzgen.generate(names, zmap, ZONEINFO, 2026, given)}
        for name, formatter in given.items():
            with self.subTest(name=name):
                self.assertEqual(zones[name].formatter, formatter)
        # Katmandu's "NPT" differs from the zone data's "+0545".
        differing = sorted(z.name for z in zones.values() if z.given_abbreviation)
        self.assertIn("Katmandu", differing)
        self.assertEqual(zones["Katmandu"].approximation, "abbreviation")
        self.assertIn("+0545", " ".join(zones["Katmandu"].notes))


class BuildTest(unittest.TestCase):
    def write(self, directory, name, text):
        path = os.path.join(directory, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    @unittest.skipUnless(os.path.isfile(os.path.join(ZONEINFO, "Europe/Berlin")), "no zone data")
    def test_name_without_map_entry_fails_the_build(self):
        with tempfile.TemporaryDirectory() as d:
            names = self.write(d, "names.txt", "Berlin\nAtlantis\n")
            zmap = self.write(d, "map.txt", "Berlin = Europe/Berlin\n")
            out = os.path.join(d, "out")
            rc = tzgen.main(["--zoneinfo", ZONEINFO, "--names", names, "--map", zmap, "--out-dir", out, "--year", "2026"])
            self.assertEqual(rc, 1)
            self.assertFalse(os.path.exists(os.path.join(out, "utz_zones.cpp")))

    def test_malformed_map_lines_are_refused(self):
        with tempfile.TemporaryDirectory() as d:
            for text in ["Berlin Europe/Berlin\n", "Berlin =\n", "Berlin = A\nBerlin = B\n"]:
                with self.subTest(text=text):
                    with self.assertRaises(tzgen.TzgenError):
                        tzgen.read_map(self.write(d, "map.txt", text))

    def test_map_has_a_zone_for_every_name(self):
        names = tzgen.read_names(os.path.join(HERE, "names.txt"))
        zmap = tzgen.read_map(os.path.join(HERE, "zone_map.txt"))
        self.assertEqual(len(names), 115)
        self.assertEqual(sorted(names), sorted(zmap))
        self.assertIn("Washington, D.C.", names)

    @unittest.skipUnless(os.path.isfile(os.path.join(ZONEINFO, "Europe/Berlin")), "no zone data")
    def test_full_build(self):
        with tempfile.TemporaryDirectory() as d:
            rc = tzgen.main(["--zoneinfo", ZONEINFO, "--out-dir", d, "--year", "2026"])
            self.assertEqual(rc, 0)
            with open(os.path.join(d, "utz_zones.cpp"), encoding="utf-8") as f:
                text = f.read()
            self.assertIn("utz_num_zone_names = 115;", text)
            with open(os.path.join(d, "tzgen-report.txt"), encoding="utf-8") as f:
                self.assertIn("Approximations", f.read())


if __name__ == "__main__":
    unittest.main()
