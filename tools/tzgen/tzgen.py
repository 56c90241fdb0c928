#!/usr/bin/env python3
"""Builds the packed time-zone tables of the date library from the host's zone data.

Input: the list of built-in zone names (names.txt, table order), the reviewed map
from each name to a zone identifier (zone_map.txt) and the TZif files of the host
(/usr/share/zoneinfo). For every zone the rules in force from the build year on are
taken from the POSIX TZ rule in the TZif footer and packed into:

  * the name list: name, NUL, index of the zone definition; an empty name ends it;
  * zone definitions: 6 bytes each (standard offset in quarter hours, first rule,
    rule count, reserved, little-endian offset of the abbreviation format);
  * rules: 6 bytes each (years, day, time, letters, month, saving);
  * the abbreviation text block.

Where a zone does not fit the packed format, a documented approximation is encoded
and listed in the report. The packed result is checked against the zone data itself
(offsets and abbreviations at every transition from 2000 to 2100), which also gives
the first year from which each zone is exact; that goes to the test data header.

The build fails only when a name has no entry in the map (or the zone data for a
mapped zone cannot be read).
"""

from __future__ import annotations

import argparse
import bisect
import calendar
import datetime as _dt
import os
import re
import struct
import sys
from dataclasses import dataclass, field

LETTERS = ["", "S", "D", "GMT", "BST"]
SHORT_YEAR_OPEN = 255
CHECK_FIRST_YEAR = 2000
CHECK_LAST_YEAR = 2100
DAY = 86400


class TzgenError(Exception):
    pass


# ---------------------------------------------------------------- inputs


def read_names(path: str) -> list[str]:
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            names.append(line.strip())
    return names


def read_given(path: str) -> dict[str, str]:
    """Abbreviation formats the device's built-in table gives for some names ('name = format')."""
    return read_map(path)


def read_map(path: str) -> dict[str, str]:
    result: dict[str, str] = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            if "=" not in text:
                raise TzgenError(f"{path}:{number}: expected 'name = zone'")
            name, zone = (part.strip() for part in text.split("=", 1))
            if not name or not zone:
                raise TzgenError(f"{path}:{number}: empty name or zone")
            if name in result:
                raise TzgenError(f"{path}:{number}: '{name}' mapped twice")
            result[name] = zone
    return result


# ---------------------------------------------------------------- TZif


@dataclass
class TzifType:
    utoff: int
    isdst: bool
    abbr: str


@dataclass
class Tzif:
    times: list[int]
    type_idx: list[int]
    types: list[TzifType]
    footer: str


def parse_tzif(data: bytes) -> Tzif:
    def header(offset: int):
        if data[offset:offset + 4] != b"TZif":
            raise TzgenError("not a TZif file")
        version = data[offset + 4]
        counts = struct.unpack(">6l", data[offset + 20:offset + 44])
        return version, counts

    version, counts = header(0)
    isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt = counts
    v1_size = timecnt * 5 + typecnt * 6 + charcnt + leapcnt * 8 + isstdcnt + isutcnt
    if version < ord("2"):
        raise TzgenError("TZif version 1 has no footer rule")
    offset = 44 + v1_size
    _, counts = header(offset)
    isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt = counts
    offset += 44
    times = list(struct.unpack(f">{timecnt}q", data[offset:offset + 8 * timecnt]))
    offset += 8 * timecnt
    type_idx = list(data[offset:offset + timecnt])
    offset += timecnt
    raw_types = []
    for i in range(typecnt):
        utoff, isdst, abbrind = struct.unpack(">lBB", data[offset + 6 * i:offset + 6 * i + 6])
        raw_types.append((utoff, isdst, abbrind))
    offset += 6 * typecnt
    chars = data[offset:offset + charcnt]
    offset += charcnt + leapcnt * 12 + isstdcnt + isutcnt
    types = []
    for utoff, isdst, abbrind in raw_types:
        end = chars.index(b"\0", abbrind)
        types.append(TzifType(utoff, bool(isdst), chars[abbrind:end].decode("ascii")))
    rest = data[offset:]
    if not rest.startswith(b"\n"):
        raise TzgenError("TZif footer missing")
    footer = rest[1:rest.index(b"\n", 1)].decode("ascii")
    return Tzif(times, type_idx, types, footer)


# ---------------------------------------------------------------- POSIX TZ rules


@dataclass
class PosixDate:
    kind: str          # "M" (month.week.day), "J" (1..365, no leap day) or "N" (0..365)
    month: int = 0
    week: int = 0
    wday: int = 0      # 0 = Sunday
    day: int = 0


@dataclass
class PosixRule:
    std_abbr: str
    std_off: int               # seconds east of UTC
    dst_abbr: str | None = None
    dst_off: int = 0
    start: PosixDate | None = None
    start_time: int = 7200     # seconds, local standard time
    end: PosixDate | None = None
    end_time: int = 7200       # seconds, local daylight time


_ABBR = re.compile(r"<([+\-0-9A-Za-z]+)>|([A-Za-z]{3,})")
_OFFSET = re.compile(r"([+-]?)(\d{1,3})(?::(\d{1,2}))?(?::(\d{1,2}))?")


def _parse_hms(text: str, pos: int) -> tuple[int, int]:
    m = _OFFSET.match(text, pos)
    if not m:
        raise TzgenError(f"bad time in TZ rule '{text}'")
    sign = -1 if m.group(1) == "-" else 1
    value = int(m.group(2)) * 3600 + int(m.group(3) or 0) * 60 + int(m.group(4) or 0)
    return sign * value, m.end()


def _parse_date(text: str, pos: int) -> tuple[PosixDate, int]:
    if text.startswith("M", pos):
        m = re.compile(r"M(\d{1,2})\.(\d)\.(\d)").match(text, pos)
        if not m:
            raise TzgenError(f"bad date in TZ rule '{text}'")
        date = PosixDate("M", month=int(m.group(1)), week=int(m.group(2)), wday=int(m.group(3)))
        if not (1 <= date.month <= 12 and 1 <= date.week <= 5 and 0 <= date.wday <= 6):
            raise TzgenError(f"bad date in TZ rule '{text}'")
        return date, m.end()
    if text.startswith("J", pos):
        m = re.compile(r"J(\d{1,3})").match(text, pos)
        if not m or not 1 <= int(m.group(1)) <= 365:
            raise TzgenError(f"bad date in TZ rule '{text}'")
        return PosixDate("J", day=int(m.group(1))), m.end()
    m = re.compile(r"(\d{1,3})").match(text, pos)
    if not m or not 0 <= int(m.group(1)) <= 365:
        raise TzgenError(f"bad date in TZ rule '{text}'")
    return PosixDate("N", day=int(m.group(1))), m.end()


def parse_posix(text: str) -> PosixRule:
    pos = 0

    def abbr() -> str:
        nonlocal pos
        m = _ABBR.match(text, pos)
        if not m:
            raise TzgenError(f"bad abbreviation in TZ rule '{text}'")
        pos = m.end()
        return m.group(1) or m.group(2)

    std_abbr = abbr()
    west, pos = _parse_hms(text, pos)
    rule = PosixRule(std_abbr, -west)
    if pos == len(text):
        return rule
    rule.dst_abbr = abbr()
    rule.dst_off = rule.std_off + 3600
    if pos < len(text) and text[pos] != ",":
        west, pos = _parse_hms(text, pos)
        rule.dst_off = -west
    if pos >= len(text) or text[pos] != ",":
        raise TzgenError(f"TZ rule without transition dates '{text}'")
    rule.start, pos = _parse_date(text, pos + 1)
    if pos < len(text) and text[pos] == "/":
        rule.start_time, pos = _parse_hms(text, pos + 1)
    if pos >= len(text) or text[pos] != ",":
        raise TzgenError(f"bad TZ rule '{text}'")
    rule.end, pos = _parse_date(text, pos + 1)
    if pos < len(text) and text[pos] == "/":
        rule.end_time, pos = _parse_hms(text, pos + 1)
    if pos != len(text):
        raise TzgenError(f"trailing text in TZ rule '{text}'")
    return rule


def _days_from_civil(y: int, m: int, d: int) -> int:
    return (_dt.date(y, m, d) - _dt.date(1970, 1, 1)).days


def posix_date_day(date: PosixDate, year: int) -> int:
    """Days since 1970-01-01 of the date in the given year."""
    if date.kind == "J":
        d = _dt.date(year, 1, 1) + _dt.timedelta(days=date.day - 1)
        if calendar.isleap(year) and date.day >= 60:
            d += _dt.timedelta(days=1)
        return _days_from_civil(d.year, d.month, d.day)
    if date.kind == "N":
        return _days_from_civil(year, 1, 1) + date.day
    first = _dt.date(year, date.month, 1)
    shift = (date.wday - (first.isoweekday() % 7)) % 7
    day = 1 + shift + 7 * (date.week - 1)
    last = calendar.monthrange(year, date.month)[1]
    while day > last:
        day -= 7
    return _days_from_civil(year, date.month, day)


def posix_transitions(rule: PosixRule, year: int) -> tuple[int, int]:
    """UTC seconds of the start and end of daylight time in a year."""
    start = posix_date_day(rule.start, year) * DAY + rule.start_time - rule.std_off
    end = posix_date_day(rule.end, year) * DAY + rule.end_time - rule.dst_off
    return start, end


def posix_eval(rule: PosixRule, t: int) -> tuple[int, str]:
    if rule.dst_abbr is None:
        return rule.std_off, rule.std_abbr
    year = _dt.datetime.fromtimestamp(t, _dt.timezone.utc).year
    start, end = posix_transitions(rule, year)
    if start < end:
        dst = start <= t < end
    else:
        dst = not (end <= t < start)
    return (rule.dst_off, rule.dst_abbr) if dst else (rule.std_off, rule.std_abbr)


def tzif_eval(tz: Tzif, rule: PosixRule | None, t: int) -> tuple[int, str]:
    if not tz.times and rule is not None:
        return posix_eval(rule, t)
    if not tz.times or t < tz.times[0]:
        first = next((ty for ty in tz.types if not ty.isdst), tz.types[0])
        return first.utoff, first.abbr
    if t >= tz.times[-1] and rule is not None:
        return posix_eval(rule, t)
    ty = tz.types[tz.type_idx[bisect.bisect_right(tz.times, t) - 1]]
    return ty.utoff, ty.abbr


# ---------------------------------------------------------------- packed format


@dataclass(frozen=True)
class PackedRule:
    from_year: int      # short year
    to_year: int        # short year, 255 = open
    on_dayofweek: int   # 0 fixed day, else 1 (Monday) .. 7 (Sunday)
    on_dayofmonth: int  # 0 with a weekday = last such weekday
    at_is_local_time: bool
    at_hours: int
    at_inc_minutes: int
    letter: int
    in_month: int
    offset_hours: int

    def pack(self) -> bytes:
        return bytes([
            self.from_year,
            self.to_year,
            (self.on_dayofweek & 7) | (self.on_dayofmonth << 3),
            int(self.at_is_local_time) | (self.at_hours << 1) | (self.at_inc_minutes << 6),
            self.letter | (self.in_month << 3),
            self.offset_hours & 3,
        ])


@dataclass
class Zone:
    name: str
    tzid: str
    std_off: int                       # seconds
    rules: list[PackedRule] = field(default_factory=list)
    formatter: str = ""
    notes: list[str] = field(default_factory=list)
    approximation: str = ""            # "", "fixed-offset", "abbreviation"
    offset_valid_from: int = CHECK_FIRST_YEAR
    abbr_valid_from: int = CHECK_FIRST_YEAR
    given_abbreviation: str = ""       # the format the built-in table gives, where it differs


def utz_weekday(posix_wday: int) -> int:
    return 7 if posix_wday == 0 else posix_wday


def days_in_month(year: int, month: int) -> int:
    return calendar.monthrange(year, month)[1]


def packed_rule_day(rule: PackedRule, year: int) -> int:
    """Day of month a packed rule takes effect in a year (same as the library)."""
    if rule.on_dayofweek == 0:
        return rule.on_dayofmonth
    if rule.on_dayofmonth == 0:
        last = days_in_month(year, rule.in_month)
        wd = _dt.date(year, rule.in_month, last).isoweekday()
        return last - (wd - rule.on_dayofweek) % 7
    wd = _dt.date(year, rule.in_month, rule.on_dayofmonth).isoweekday()
    return rule.on_dayofmonth + (rule.on_dayofweek - wd) % 7


def encode_transition(date: PosixDate, local_time: int, std_off: int) -> tuple[dict, str] | None:
    """Packs one transition given in local standard time; None if it does not fit.

    Tries the moment as local standard time and as UTC, first without and then with
    moving the day, so that the time of day lands in 0:00 to 24:00.
    """
    candidates = []
    for is_local, t in ((True, local_time), (False, local_time - std_off)):
        if t % 900:
            continue
        if 0 <= t <= DAY:
            candidates.append((0, is_local, 0, t))
        else:
            k = t // DAY
            candidates.append((1, is_local, k, t - k * DAY))
    candidates.sort(key=lambda c: c[0])
    for _, is_local, shift, tod in candidates:
        fields = _shift_date(date, shift)
        if fields is None:
            continue
        fields.update(at_is_local_time=is_local, at_hours=tod // 3600,
                      at_inc_minutes=(tod % 3600) // 900)
        note = "" if date.kind != "N" else "day-of-year rule mapped to a calendar date"
        return fields, note
    return None


def _shift_date(date: PosixDate, shift: int) -> dict | None:
    if date.kind in ("J", "N"):
        d = _dt.date(2001, 1, 1) + _dt.timedelta(days=date.day - (1 if date.kind == "J" else 0))
        d += _dt.timedelta(days=shift)
        if d.year != 2001:
            return None
        return dict(on_dayofweek=0, on_dayofmonth=d.day, in_month=d.month)
    weekday = utz_weekday((date.wday + shift) % 7)
    if date.week == 5:
        if shift == 0:
            return dict(on_dayofweek=weekday, on_dayofmonth=0, in_month=date.month)
        if shift > 0 or date.month == 2:
            return None
        # The weekday `shift` days before the last one lies in one fixed week.
        first = days_in_month(2001, date.month) - 6 + shift
        return dict(on_dayofweek=weekday, on_dayofmonth=first, in_month=date.month)
    first = 7 * (date.week - 1) + 1 + shift
    # The week searched must lie inside the month in every year (February counted short).
    if first < 1 or first + 6 > days_in_month(2001, date.month):
        return None
    return dict(on_dayofweek=weekday, on_dayofmonth=first, in_month=date.month)


def derive_formatter(std: str, dst: str) -> tuple[str, int, int] | None:
    """A format with one "%s" and the letters of standard and daylight time."""
    for x, lx in enumerate(LETTERS):
        for y, ly in enumerate(LETTERS):
            if x == y:
                continue
            for i in range(len(std) - len(lx) + 1):
                if std[i:i + len(lx)] != lx:
                    continue
                prefix, suffix = std[:i], std[i + len(lx):]
                if dst == prefix + ly + suffix:
                    return prefix + "%s" + suffix, x, y
    return None


def build_zone(name: str, tzid: str, tz: Tzif, build_year: int) -> Zone:
    rule = parse_posix(tz.footer)
    build_start = _days_from_civil(build_year, 1, 1) * DAY
    next_year = _days_from_civil(build_year + 1, 1, 1) * DAY
    if not _footer_in_force(tz, rule, next_year):
        # Transitions after the build year do not follow the footer rule (they are
        # listed one by one instead): encode the offset in force for most of the
        # listed period from the build year on.
        return _fixed_majority(name, tzid, tz, build_start)
    zone = Zone(name, tzid, rule.std_off)
    if rule.std_off % 900:
        raise TzgenError(f"{name}: standard offset {rule.std_off}s is not in quarter hours")
    if rule.dst_abbr is None:
        zone.formatter = rule.std_abbr
        return zone
    save = rule.dst_off - rule.std_off
    start = encode_transition(rule.start, rule.start_time, rule.std_off)
    end = encode_transition(rule.end, rule.end_time - save, rule.std_off)
    if save <= 0 or save % 3600 or save > 3 * 3600 or start is None or end is None:
        zone.formatter = rule.std_abbr
        zone.approximation = "fixed-offset"
        zone.notes.append(f"rule '{tz.footer}' does not fit the packed rules: fixed standard offset")
        return zone
    fmt = derive_formatter(rule.std_abbr, rule.dst_abbr)
    if fmt is None:
        zone.formatter = rule.std_abbr
        std_letter, dst_letter = 0, LETTERS.index("D")
        zone.approximation = "abbreviation"
        zone.notes.append(f"abbreviations {rule.std_abbr}/{rule.dst_abbr} do not fit the letters: "
                          f"{rule.std_abbr} all year (offsets exact)")
    else:
        zone.formatter, std_letter, dst_letter = fmt
    for fields, note in (start, end):
        if note:
            zone.notes.append(note)
    zone.rules = [
        PackedRule(0, SHORT_YEAR_OPEN, letter=dst_letter, offset_hours=save // 3600, **start[0]),
        PackedRule(0, SHORT_YEAR_OPEN, letter=std_letter, offset_hours=0, **end[0]),
    ]
    # The library walks a year's rules in table order, so they go in calendar order.
    zone.rules.sort(key=lambda r: (r.in_month, r.on_dayofmonth))
    if zone.rules[0].in_month == zone.rules[1].in_month:
        raise TzgenError(f"{name}: both transitions in one month are not supported")
    return zone


def _footer_in_force(tz: Tzif, rule: PosixRule, since: int) -> bool:
    for i, t in enumerate(tz.times):
        if t < since:
            continue
        ty = tz.types[tz.type_idx[i]]
        if posix_eval(rule, t) != (ty.utoff, ty.abbr):
            return False
    return True


def _fixed_majority(name: str, tzid: str, tz: Tzif, build_start: int) -> Zone:
    spans: dict[tuple[int, str], int] = {}
    times = [t for t in tz.times if t >= build_start]
    points = [build_start] + times
    for a, b in zip(points, points[1:]):
        key = tzif_eval(tz, None, a)
        spans[key] = spans.get(key, 0) + (b - a)
    (off, abbr), _ = max(spans.items(), key=lambda kv: kv[1])
    if off % 900:
        raise TzgenError(f"{name}: offset {off}s is not in quarter hours")
    zone = Zone(name, tzid, off, formatter=abbr, approximation="fixed-offset")
    others = sorted({f"{o // 3600:+03d}:{abs(o) % 3600 // 60:02d}" for (o, _a) in spans if o != off})
    zone.notes.append(f"transitions listed one by one until {_dt.datetime.fromtimestamp(tz.times[-1], _dt.timezone.utc).year}: "
                      f"fixed {off // 3600:+03d}:{abs(off) % 3600 // 60:02d} ({abbr}); periods at "
                      f"{', '.join(others)} not encoded")
    return zone


# ---------------------------------------------------------------- earlier years


def apply_given_abbreviation(zone: Zone, formatter: str) -> None:
    """A format the device's own table gives for this name holds over the zone data's."""
    if formatter == zone.formatter:
        return
    if formatter.count("%s") > 1:
        raise TzgenError(f"{zone.name}: given abbreviation '{formatter}' has more than one %s")
    zone.notes.append(f"abbreviation {formatter} as the built-in table gives it (the zone data has {zone.formatter})")
    zone.given_abbreviation = formatter
    zone.formatter = formatter
    zone.approximation = zone.approximation or "abbreviation"


def _year_bounds(year: int) -> tuple[int, int]:
    return _days_from_civil(year, 1, 1) * DAY, _days_from_civil(year + 1, 1, 1) * DAY


def _year_exact(zone: Zone, rules: list[PackedRule], tz: Tzif, footer: PosixRule, year: int,
                offsets_only: bool = False) -> bool:
    """Whether the packed rules give the zone data's offsets (and abbreviations) all through a year."""
    trial = Zone(zone.name, zone.tzid, zone.std_off, rules=rules, formatter=zone.formatter)
    lo, hi = _year_bounds(year)
    instants = {lo, hi - 1}
    for t in tz.times:
        if lo <= t < hi:
            instants.update((t - 1, t))
    if footer.dst_abbr is not None:
        for t in posix_transitions(footer, year):
            instants.update((t - 1, t))
    for month in range(1, 13):
        instants.add(_days_from_civil(year, month, 15) * DAY + 43200)
    for r in rules:
        if not r.from_year <= year - 2000 <= r.to_year:
            continue
        moment = _days_from_civil(year, r.in_month, packed_rule_day(r, year)) * DAY + r.at_hours * 3600 + r.at_inc_minutes * 900
        if r.at_is_local_time:
            moment -= zone.std_off
        instants.update(moment + d for d in (-3601, -1, 0, 3600))
    def same(t: int) -> bool:
        got, want = packed_eval(trial, t), tzif_eval(tz, footer, t)
        return got[0] == want[0] if offsets_only else got == want
    return all(same(t) for t in instants if lo <= t < hi)


def _day_forms(year: int, month: int, day: int) -> set[tuple[int, int]]:
    """Every (weekday, day) form of the rule day that gives this date in this year."""
    weekday = _dt.date(year, month, day).isoweekday()
    forms = {(0, day)}
    if day + 7 > days_in_month(year, month):
        forms.add((weekday, 0))
    for first in range(max(1, day - 6), day + 1):
        # The week searched must lie inside the month in every year (February counted short).
        if first + 6 <= days_in_month(2001, month):
            forms.add((weekday, first))
    return forms


def _transition_forms(t: int, std_off: int) -> tuple[int, set[tuple]] | None:
    """The month and every packed form (weekday, day, local, hours, quarters) of a change at UTC t."""
    forms: set[tuple] = set()
    month = None
    for is_local, moment in ((True, t + std_off), (False, t)):
        if moment % 900:
            continue
        when = _dt.datetime.fromtimestamp(moment, _dt.timezone.utc)
        tod = when.hour * 3600 + when.minute * 60
        for wd, day in _day_forms(when.year, when.month, when.day):
            forms.add((when.month, wd, day, is_local, tod // 3600, (tod % 3600) // 900))
        month = when.month if month is None else month
    if not forms:
        return None
    months = {f[0] for f in forms}
    if len(months) != 1:
        # The local and the UTC moment fall in different months: the local form is the one kept.
        forms = {f for f in forms if f[3]}
        if not forms:
            return None
        months = {f[0] for f in forms}
    return months.pop(), forms


def _letter_for(zone: Zone, abbr: str, fallback: int) -> int:
    for i, letters in enumerate(LETTERS):
        if zone.formatter.replace("%s", letters) == abbr:
            return i
    return fallback


def _year_changes(zone: Zone, tz: Tzif, year: int):
    """The changes of a year as (month, forms, offset_hours, letter), or None if they do not fit."""
    lo, hi = _year_bounds(year)
    current_letters = sorted({r.letter for r in zone.rules}) or [0]
    changes = []
    times = [i for i, t in enumerate(tz.times) if lo <= t < hi]
    if not times:
        # One state all year: a rule on 1 January 00:00 UTC says which.
        ty_off, ty_abbr = tzif_eval(tz, None, (lo + hi) // 2)
        save = ty_off - zone.std_off
        if save < 0 or save % 3600 or save > 3 * 3600:
            return None
        letter = _letter_for(zone, ty_abbr, current_letters[0])
        return [(1, {(1, 0, 1, False, 0, 0)}, save // 3600, letter)]
    for i in times:
        ty = tz.types[tz.type_idx[i]]
        save = ty.utoff - zone.std_off
        if save < 0 or save % 3600 or save > 3 * 3600:
            return None
        found = _transition_forms(tz.times[i], zone.std_off)
        if found is None:
            return None
        month, forms = found
        fallback = current_letters[-1] if save else current_letters[0]
        changes.append((month, forms, save // 3600, _letter_for(zone, ty.abbr, fallback)))
    # A year that does not start as it ends (a rule change during it) says how it starts: the
    # library takes the start of a year from its latest rule.
    start_off, start_abbr = tzif_eval(tz, None, lo)
    end_ty = tz.types[tz.type_idx[times[-1]]]
    if (start_off, start_abbr) != (end_ty.utoff, end_ty.abbr):
        save = start_off - zone.std_off
        if save < 0 or save % 3600 or save > 3 * 3600:
            return None
        fallback = current_letters[-1] if save else current_letters[0]
        changes.insert(0, (1, {(1, 0, 1, False, 0, 0)}, save // 3600, _letter_for(zone, start_abbr, fallback)))
    months = [c[0] for c in changes]
    if len(changes) > 4 or months != sorted(months) or len(set(months)) != len(months):
        return None
    return changes


def _preferred(forms: set[tuple]) -> tuple:
    """The form a person would write: a last or numbered weekday before a fixed day, local time first."""
    def rank(f):
        _month, wd, day, is_local, _h, _q = f
        kind = 0 if wd and day in (0, 1, 8, 15, 22) else (1 if wd else 2)
        return (kind, not is_local, day)
    return min(forms, key=rank)


def add_history(zone: Zone, tz: Tzif, build_year: int) -> None:
    """Rules of the years before the rule in force, back to 2000, as far as the packed form holds them.

    Years are grouped into runs that share one set of changes; each run becomes rules with the
    run's first and last short year. The rule in force keeps its open end. A year that cannot be
    held ends the search: the earliest run then also stands for the years before it, as the rule
    in force did before.
    """
    footer = parse_posix(tz.footer)
    current = list(zone.rules)
    if not current:
        # A zone without daylight saving now gets one rule for its years from here on: once a zone
        # has rules, every year needs its own (the library starts a year from the zone's first rule).
        current = [PackedRule(0, SHORT_YEAR_OPEN, 0, 1, False, 0, 0, 0, 1, 0)]
    first = build_year
    while first > CHECK_FIRST_YEAR and _year_exact(zone, current, tz, footer, first - 1):
        first -= 1
    if first == CHECK_FIRST_YEAR:
        return  # the rule in force holds from 2000 on
    runs: list[tuple[int, int, list]] = []  # (first year, last year, changes with their common forms)
    year = first - 1
    while year >= CHECK_FIRST_YEAR:
        changes = _year_changes(zone, tz, year)
        if changes is None:
            break
        if runs and [c[0] for c in runs[0][2]] == [c[0] for c in changes] and all(
                (a[2], a[3]) == (b[2], b[3]) and a[1] & b[1] for a, b in zip(runs[0][2], changes)):
            merged = [(a[0], a[1] & b[1], a[2], a[3]) for a, b in zip(runs[0][2], changes)]
            candidate = (year, runs[0][1], merged)
        else:
            candidate = (year, year, changes)
        rules = _rules_of_runs([candidate] + (runs[1:] if candidate[1] == (runs[0][1] if runs else -1) else runs))
        trial = rules + [replace_years(r, first - 2000, SHORT_YEAR_OPEN) for r in current]
        # Offsets decide; an abbreviation the letters cannot spell is reported, not a reason to stop.
        if not _year_exact(zone, trial, tz, footer, year, offsets_only=True):
            break
        if runs and candidate[1] == runs[0][1]:
            runs[0] = candidate
        else:
            runs.insert(0, candidate)
        year -= 1
    if not runs:
        return
    earliest = year + 1
    history = _rules_of_runs(runs)
    if earliest > CHECK_FIRST_YEAR:
        # Years that cannot be held follow the earliest run, as all years followed one rule before.
        history = [replace_years(r, 0, r.to_year) if r.from_year == earliest - 2000 else r for r in history]
    zone.rules = history + [replace_years(r, first - 2000, SHORT_YEAR_OPEN) for r in current]
    if len(zone.rules) > 255:
        raise TzgenError(f"{zone.name}: too many rules")


def replace_years(rule: PackedRule, from_year: int, to_year: int) -> PackedRule:
    return PackedRule(from_year, to_year, rule.on_dayofweek, rule.on_dayofmonth, rule.at_is_local_time,
                      rule.at_hours, rule.at_inc_minutes, rule.letter, rule.in_month, rule.offset_hours)


def _rules_of_runs(runs) -> list[PackedRule]:
    rules = []
    for first, last, changes in sorted(runs, key=lambda r: r[0]):
        for _month, forms, save, letter in changes:
            month, wd, day, is_local, hours, quarters = _preferred(forms)
            rules.append(PackedRule(first - 2000, last - 2000, wd, day, is_local, hours, quarters, letter, month, save))
    return rules


# ---------------------------------------------------------------- evaluation of the packed form


def packed_eval(zone: Zone, t: int) -> tuple[int, str]:
    """Offset and abbreviation of the packed zone at UTC second t (as the library does)."""
    fmt = zone.formatter
    if not zone.rules:
        return zone.std_off, fmt.replace("%s", "")
    utc = _dt.datetime.fromtimestamp(t, _dt.timezone.utc)
    year = utc.year
    short = year - 2000
    applicable = [r for r in zone.rules if r.from_year <= short <= r.to_year][:4]
    candidate = zone.rules[0]
    for r in zone.rules:
        if r.from_year <= short <= r.to_year and r.in_month > candidate.in_month:
            candidate = r
    active = candidate
    for r in applicable:
        day = packed_rule_day(r, year)
        moment = _days_from_civil(year, r.in_month, day) * DAY + r.at_hours * 3600 + r.at_inc_minutes * 900
        check = t + zone.std_off if r.at_is_local_time else t
        # Compare calendar fields in the year of t (the moment is in that year's calendar).
        if moment > check:
            break
        active = r
    return zone.std_off + active.offset_hours * 3600, fmt.replace("%s", LETTERS[active.letter])


def verify_zone(zone: Zone, tz: Tzif) -> None:
    """Finds the first year from which offsets and abbreviations agree with the zone data."""
    rule = parse_posix(tz.footer)
    lo = _days_from_civil(CHECK_FIRST_YEAR, 1, 1) * DAY
    hi = _days_from_civil(CHECK_LAST_YEAR + 1, 1, 1) * DAY
    instants = set()
    for t in tz.times:
        if lo <= t < hi:
            instants.update((t - 1, t))
    for year in range(CHECK_FIRST_YEAR, CHECK_LAST_YEAR + 1):
        for month in range(1, 13):
            instants.add(_days_from_civil(year, month, 15) * DAY + 43200)
        if rule.dst_abbr is not None:
            for t in posix_transitions(rule, year):
                instants.update((t - 1, t))
        for r in zone.rules:
            day = packed_rule_day(r, year)
            moment = _days_from_civil(year, r.in_month, day) * DAY + r.at_hours * 3600 + r.at_inc_minutes * 900
            if r.at_is_local_time:
                moment -= zone.std_off
            for dt in (-3601, -1, 0, 3600):
                instants.add(moment + dt)
    bad_offset = bad_abbr = CHECK_FIRST_YEAR - 1
    for t in sorted(i for i in instants if lo <= i < hi):
        ref_off, ref_abbr = tzif_eval(tz, rule, t)
        off, abbr = packed_eval(zone, t)
        year = _dt.datetime.fromtimestamp(t, _dt.timezone.utc).year
        if off != ref_off:
            bad_offset = max(bad_offset, year)
        if off != ref_off or abbr != ref_abbr:
            bad_abbr = max(bad_abbr, year)
    zone.offset_valid_from = bad_offset + 1
    zone.abbr_valid_from = bad_abbr + 1


# ---------------------------------------------------------------- output


def c_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def generate(names: list[str], zone_map: dict[str, str], zoneinfo: str, build_year: int,
             given: dict[str, str] | None = None):
    given = given or {}
    missing = [n for n in names if n not in zone_map]
    if missing:
        raise TzgenError("no zone mapped for: " + ", ".join(missing))
    if len(set(names)) != len(names):
        raise TzgenError("duplicate names in the name list")
    for n in names:
        if len(n) > 16 or not n.isascii() or "\0" in n:
            raise TzgenError(f"name '{n}' longer than 16 characters or not plain text")
    cache: dict[str, Tzif] = {}
    zones = []
    for n in names:
        tzid = zone_map[n]
        if tzid not in cache:
            path = os.path.join(zoneinfo, tzid)
            try:
                with open(path, "rb") as f:
                    cache[tzid] = parse_tzif(f.read())
            except (OSError, TzgenError) as e:
                raise TzgenError(f"{n}: cannot read zone data {path}: {e}") from e
        tz = cache[tzid]
        zone = build_zone(n, tzid, tz, build_year)
        if not zone.approximation:
            plain = Zone(zone.name, zone.tzid, zone.std_off, list(zone.rules), zone.formatter, list(zone.notes))
            verify_zone(plain, tz)
            add_history(zone, tz, build_year)
            verify_zone(zone, tz)
            if (zone.offset_valid_from, zone.abbr_valid_from) > (plain.offset_valid_from, plain.abbr_valid_from):
                zone = plain  # the earlier years could not be held without losing later ones
        if n in given:
            apply_given_abbreviation(zone, given[n])
        verify_zone(zone, tz)
        zones.append(zone)
    return zones


def pack_tables(zones: list[Zone]):
    rule_sets: dict[tuple, int] = {}
    rules: list[PackedRule] = []
    abrevs: dict[str, int] = {}
    abrev_block = bytearray()
    defns: list[tuple] = []
    defn_index: dict[tuple, int] = {}
    zone_defn = []
    for z in zones:
        key = tuple(z.rules)
        if key and key not in rule_sets:
            rule_sets[key] = len(rules)
            rules.extend(z.rules)
        if z.formatter not in abrevs:
            abrevs[z.formatter] = len(abrev_block)
            abrev_block += z.formatter.encode("ascii") + b"\0"
        defn = (z.std_off // 900, rule_sets.get(key, 0) if key else 0, len(z.rules), abrevs[z.formatter])
        if defn not in defn_index:
            defn_index[defn] = len(defns)
            defns.append(defn)
        zone_defn.append(defn_index[defn])
    if len(rules) > 255 or len(defns) > 255 or len(abrev_block) > 0xFFFF:
        raise TzgenError("tables exceed the packed index sizes")
    return rules, defns, bytes(abrev_block), zone_defn


def write_outputs(zones: list[Zone], out_dir: str, tz_version: str, build_year: int) -> None:
    rules, defns, abrev_block, zone_defn = pack_tables(zones)
    names_block = bytearray()
    for z, d in zip(zones, zone_defn):
        names_block += z.name.encode("ascii") + b"\0" + bytes([d])
    names_block += b"\0"

    def byte_rows(data: bytes) -> str:
        rows = []
        for i in range(0, len(data), 16):
            rows.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
        return "\n".join(rows)

    lines = [
        f"// Built-in time zones, generated by tools/tzgen from the host's zone data"
        f" (tzdata {tz_version}, rules in force from {build_year}). Do not edit.",
        "#include \"utz_zones_internal.h\"",
        "",
        f"const uint8_t utz_num_zone_names = {len(zones)};",
        f"const uint8_t utz_num_zone_defns = {len(defns)};",
        f"const uint8_t utz_num_zone_rules = {len(rules)};",
        f"const uint16_t utz_zone_abrevs_size = {len(abrev_block)};",
        "",
        "// name, NUL, definition index; an empty name ends the list",
        f"const unsigned char utz_zone_names[{len(names_block)}] = {{",
        byte_rows(bytes(names_block)),
        "};",
        "",
        "// standard offset (quarter hours), first rule, rule count, reserved, format offset (LE)",
        f"const uzone_packed_t utz_zone_defns[{len(defns)}] = {{",
    ]
    for i, (q, ridx, rlen, aoff) in enumerate(defns):
        users = ", ".join(z.name for z, d in zip(zones, zone_defn) if d == i)
        lines.append(f"    {{{q}, {ridx}, {rlen}, 0, {{0x{aoff & 0xFF:02x}, 0x{aoff >> 8:02x}}}}}, // {users}")
    lines += ["};", "", "// from, to, weekday, day, local, hours, quarters, letter, month, saving; packed bytes",
              f"const utz_rule_packed_t utz_zone_rules[{max(len(rules), 1)}] = {{"]
    for r in rules:
        b = r.pack()
        lines.append(
            f"    {{{r.from_year}, {r.to_year}, {r.on_dayofweek}, {r.on_dayofmonth}, "
            f"{int(r.at_is_local_time)}, {r.at_hours}, {r.at_inc_minutes}, {r.letter}, "
            f"{r.in_month}, {r.offset_hours}}}, // " + " ".join(f"{x:02x}" for x in b))
    if not rules:
        lines.append("    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},")
    lines += ["};", "", f"const char utz_zone_abrevs[{len(abrev_block)}] = {{", byte_rows(abrev_block), "};", ""]
    _write(os.path.join(out_dir, "utz_zones.cpp"), "\n".join(lines))

    meta = [
        "// Test data: each built-in zone, the host zone it stands for and from which year",
        f"// the packed rules are exact. Generated by tools/tzgen (tzdata {tz_version}). Do not edit.",
        "#pragma once",
        "#include <cstdint>",
        "",
        "struct UtzZoneTestData {",
        "    const char* name;",
        "    const char* host_zone;",
        "    int32_t standard_offset_s;",
        "    uint16_t offset_exact_from;   // first year with exact offsets (9999: never)",
        "    uint16_t abbr_exact_from;     // first year with exact abbreviations (9999: never)",
        "    const char* approximation;    // \"\", \"fixed-offset\" or \"abbreviation\"",
        "};",
        "",
        f"inline constexpr int utz_test_build_year = {build_year};",
        f"inline constexpr UtzZoneTestData utz_zone_test_data[{len(zones)}] = {{",
    ]
    for z in zones:
        ov = z.offset_valid_from if z.offset_valid_from <= CHECK_LAST_YEAR else 9999
        av = z.abbr_valid_from if z.abbr_valid_from <= CHECK_LAST_YEAR else 9999
        meta.append(f"    {{{c_string(z.name)}, {c_string(z.tzid)}, {z.std_off}, {ov}, {av}, {c_string(z.approximation)}}},")
    meta += ["};", ""]
    _write(os.path.join(out_dir, "utz_zones_testdata.h"), "\n".join(meta))

    report = [f"Time-zone tables from tzdata {tz_version}, rules in force from {build_year}.",
              f"{len(zones)} names, {len(defns)} definitions, {len(rules)} rules, "
              f"{len(abrev_block)} bytes of abbreviations.", ""]
    report.append("Approximations in force from the build year on:")
    any_approx = False
    for z in zones:
        if z.approximation or z.offset_valid_from > build_year or z.abbr_valid_from > build_year:
            any_approx = True
            notes = list(z.notes)
            if z.offset_valid_from > build_year and z.offset_valid_from <= CHECK_LAST_YEAR:
                notes.append(f"the zone's rules changed during {z.offset_valid_from - 1}: "
                             f"exact from {z.offset_valid_from} on")
            report.append(f"  {z.name} ({z.tzid}): " + "; ".join(notes))
    if not any_approx:
        report.append("  none")
    report += ["", "Zones exact only from a later year than 2000 (earlier rules are not encoded):"]
    for z in zones:
        if z.offset_valid_from > CHECK_FIRST_YEAR or z.abbr_valid_from > CHECK_FIRST_YEAR:
            report.append(f"  {z.name} ({z.tzid}): offsets from {z.offset_valid_from}, "
                          f"abbreviations from {z.abbr_valid_from}")
    other = [f"  {z.name}: {n}" for z in zones for n in z.notes if not z.approximation]
    if other:
        report += ["", "Other notes:"] + other
    _write(os.path.join(out_dir, "tzgen-report.txt"), "\n".join(report) + "\n")


def _write(path: str, text: str) -> None:
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def tzdata_version(zoneinfo: str) -> str:
    for name in ("tzdata.zi", "+VERSION"):
        try:
            with open(os.path.join(zoneinfo, name), encoding="ascii") as f:
                first = f.readline().strip()
            return first.split()[-1] if first.startswith("#") else first
        except OSError:
            continue
    return "unknown"


def main(argv: list[str]) -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--zoneinfo", default="/usr/share/zoneinfo")
    ap.add_argument("--names", default=os.path.join(here, "names.txt"))
    ap.add_argument("--map", default=os.path.join(here, "zone_map.txt"))
    ap.add_argument("--abbreviations", default=os.path.join(here, "abbreviations.txt"))
    ap.add_argument("--year", type=int, default=_dt.datetime.now(_dt.timezone.utc).year)
    ap.add_argument("--out-dir", required=True)
    args = ap.parse_args(argv)
    try:
        names = read_names(args.names)
        zone_map = read_map(args.map)
        zones = generate(names, zone_map, args.zoneinfo, args.year, read_given(args.abbreviations))
        os.makedirs(args.out_dir, exist_ok=True)
        write_outputs(zones, args.out_dir, tzdata_version(args.zoneinfo), args.year)
    except TzgenError as e:
        print(f"tzgen: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
