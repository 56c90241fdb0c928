#!/usr/bin/env python3
"""Battery calibration files: builds the binary calibration the power service reads from a text
table, and prints a calibration file back as text.

Text table: '#' comments, the lines "tolerance <percent>" and "current_range <mA>", then one line
per battery current (lowest first, spread evenly over -current_range..+current_range) holding the
battery voltage in mV at each charge level 0 .. 100 % (evenly spread).

Binary file: "qvxncal", version 0, then tolerance, current_range, percent_points, current_points
(uint16 little-endian each) and the rows. A row holds the first two points as uint16 mV, each middle
point as a signed 8-bit step from the point before, and the last two points as uint16 mV.
"""
import argparse
import os
import struct
import sys

SIGNATURE = b"qvxncal"
VERSION = 0


def parse_table(text):
    tolerance = None
    current_range = None
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] == "tolerance" and len(words) == 2:
            tolerance = int(words[1])
        elif words[0] == "current_range" and len(words) == 2:
            current_range = int(words[1])
        else:
            try:
                rows.append([int(w) for w in words])
            except ValueError:
                raise SystemExit(f"line {number}: not a row of mV values: {line}")
    if tolerance is None or current_range is None:
        raise SystemExit("the table needs 'tolerance' and 'current_range' lines")
    if not rows:
        raise SystemExit("the table has no rows")
    points = len(rows[0])
    if points < 4 or any(len(r) != points for r in rows):
        raise SystemExit("every row needs the same number of points, at least 4")
    for i, row in enumerate(rows):
        if any(b < a for a, b in zip(row, row[1:])):
            raise SystemExit(f"row {i + 1}: voltages must rise with the charge level")
        if i and any(b < a for a, b in zip(rows[i - 1], row)):
            raise SystemExit(f"row {i + 1}: voltages must rise with the current")
    return tolerance, current_range, rows


def encode_row(row):
    out = bytearray(struct.pack("<HH", row[0], row[1]))
    for prev, cur in zip(row[1:-3], row[2:-2]):
        step = cur - prev
        if not -128 <= step <= 127:
            raise SystemExit(f"step of {step} mV does not fit a middle point")
        out += struct.pack("<b", step)
    out += struct.pack("<HH", row[-2], row[-1])
    return bytes(out)


def build(tolerance, current_range, rows):
    header = SIGNATURE + struct.pack("<BHHHH", VERSION, tolerance, current_range, len(rows[0]), len(rows))
    return header + b"".join(encode_row(r) for r in rows)


def decode(data):
    if len(data) < 16 or data[:7] != SIGNATURE:
        raise SystemExit("not a calibration file")
    version, tolerance, current_range, points, currents = struct.unpack("<BHHHH", data[7:16])
    size = points + 4
    rows = []
    for i in range(currents):
        r = data[16 + i * size:16 + (i + 1) * size]
        if len(r) != size:
            raise SystemExit("file cut short")
        values = list(struct.unpack("<HH", r[:4]))
        for b in struct.unpack(f"<{points - 4}b", r[4:4 + points - 4]):
            values.append(values[-1] + b)
        values += list(struct.unpack("<HH", r[-4:]))
        rows.append(values)
    return version, tolerance, current_range, rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    b = sub.add_parser("build", help="text table to calibration file")
    b.add_argument("table")
    b.add_argument("-o", "--output", required=True)
    d = sub.add_parser("dump", help="calibration file to text table")
    d.add_argument("file")
    args = parser.parse_args()
    if args.command == "build":
        with open(args.table, encoding="utf-8") as f:
            data = build(*parse_table(f.read()))
        tmp = args.output + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, args.output)
    else:
        with open(args.file, "rb") as f:
            version, tolerance, current_range, rows = decode(f.read())
        print(f"# version {version}")
        print(f"tolerance {tolerance}")
        print(f"current_range {current_range}")
        for row in rows:
            print(" ".join(f"{v:4d}" for v in row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
