#!/usr/bin/env python3
"""Compares result files of a case with their expected versions.

Text files are compared token by token (tokens separated by white space): a token that reads as
a number in both files passes when |a - b| <= ABS + REL * |b| (b the expected value), nodata
(-9999) must match exactly, every other token must match exactly. Binary grids and stacks
(12-value header of 32-bit floats or 64-bit doubles with nodata -9999) are compared by their
header and values in the same way. The first ten differences are reported as file:line:column
(binary files: file:row:column, and for stacks the level). Exit status 0 when every pair agrees,
1 when they differ, 2 when a file is missing or unreadable.

usage: compare.py [--rel R] [--abs A] ACTUAL EXPECTED [ACTUAL EXPECTED ...]
"""

import argparse
import math
import os
import struct
import sys

NODATA = -9999.0
MAX_REPORTED = 10


class Differences:
    def __init__(self):
        self.count = 0
        self.lines = []

    def add(self, where, what):
        self.count += 1
        if len(self.lines) < MAX_REPORTED:
            self.lines.append(f"{where}: {what}")


def as_number(token):
    try:
        return float(token)
    except ValueError:
        return None


def values_agree(actual, expected, rel, abs_tol):
    if actual == NODATA or expected == NODATA:
        return actual == expected
    if math.isnan(actual) or math.isnan(expected):
        return math.isnan(actual) and math.isnan(expected)
    if math.isinf(actual) or math.isinf(expected):
        return actual == expected
    return abs(actual - expected) <= abs_tol + rel * abs(expected)


def tokens_with_columns(line):
    """(column from 1, token) for every white-space separated token of line."""
    result = []
    column = 0
    length = len(line)
    while column < length:
        while column < length and line[column].isspace():
            column += 1
        start = column
        while column < length and not line[column].isspace():
            column += 1
        if column > start:
            result.append((start + 1, line[start:column]))
    return result


def compare_text(actual_path, expected_path, name, rel, abs_tol, diffs):
    with open(actual_path, encoding="utf-8", errors="replace") as f:
        actual_lines = f.read().splitlines()
    with open(expected_path, encoding="utf-8", errors="replace") as f:
        expected_lines = f.read().splitlines()
    for number in range(1, max(len(actual_lines), len(expected_lines)) + 1):
        if number > len(actual_lines):
            diffs.add(f"{name}:{number}:1", "line missing in the result")
            continue
        if number > len(expected_lines):
            diffs.add(f"{name}:{number}:1", "line not expected")
            continue
        actual = tokens_with_columns(actual_lines[number - 1])
        expected = tokens_with_columns(expected_lines[number - 1])
        for k in range(max(len(actual), len(expected))):
            if k >= len(actual):
                diffs.add(f"{name}:{number}:{expected[k][0]}",
                          f"missing token, expected '{expected[k][1]}'")
                continue
            if k >= len(expected):
                diffs.add(f"{name}:{number}:{actual[k][0]}", f"extra token '{actual[k][1]}'")
                continue
            column, a = actual[k]
            e = expected[k][1]
            if a == e:
                continue
            va = as_number(a)
            ve = as_number(e)
            if va is not None and ve is not None and values_agree(va, ve, rel, abs_tol):
                continue
            diffs.add(f"{name}:{number}:{column}", f"'{a}' differs from expected '{e}'")


def binary_layout(data):
    """(format char, width, header, levels or 0 for a grid) of a binary grid or stack, or None."""
    for code, width in (("d", 8), ("f", 4)):
        if len(data) < 12 * width:
            continue
        header = struct.unpack("<12" + code, data[: 12 * width])
        if header[5] != NODATA:
            continue
        ncols, nrows = int(header[0]), int(header[1])
        if ncols < 1 or nrows < 1:
            continue
        count = len(data) // width - 12
        if len(data) % width == 0 and count == ncols * nrows:
            return code, width, header, 0
        levels = int(header[11])
        if len(data) % width == 0 and levels >= 0 and count == ncols * nrows * (levels + 1):
            return code, width, header, levels
    return None


def is_binary(data):
    return not data[:4] == b"ncol" and not data[:6] == b"stack_" and b"\0" in data[:96]


def compare_binary(actual_data, expected_data, name, rel, abs_tol, diffs):
    actual = binary_layout(actual_data)
    expected = binary_layout(expected_data)
    if expected is None:
        diffs.add(f"{name}:0:0", "expected file is no binary grid or stack")
        return
    if actual is None:
        diffs.add(f"{name}:0:0", "result is no binary grid or stack")
        return
    if actual[0] != expected[0] or actual[3] != expected[3]:
        diffs.add(f"{name}:0:0", "value width or level count differs")
        return
    code, width, header, levels = expected
    for i in range(12):
        if not values_agree(actual[2][i], header[i], rel, abs_tol):
            diffs.add(f"{name}:0:{i + 1}",
                      f"header value {actual[2][i]!r} differs from expected {header[i]!r}")
    if actual[2][0] != header[0] or actual[2][1] != header[1]:
        return
    ncols = int(header[0])
    per_cell = levels + 1 if levels > 0 else 1
    count = len(expected_data) // width - 12
    a_values = struct.unpack(f"<{count}{code}", actual_data[12 * width:])
    e_values = struct.unpack(f"<{count}{code}", expected_data[12 * width:])
    for i in range(count):
        if values_agree(a_values[i], e_values[i], rel, abs_tol):
            continue
        cell, level = divmod(i, per_cell)
        row, column = divmod(cell, ncols)
        where = f"{name}:{row + 1}:{column + 1}" + (f" level {level}" if levels > 0 else "")
        diffs.add(where, f"{a_values[i]!r} differs from expected {e_values[i]!r}")


def compare_pair(actual_path, expected_path, rel, abs_tol, diffs):
    name = os.path.basename(actual_path)
    for path in (actual_path, expected_path):
        if not os.path.isfile(path):
            print(f"compare: missing file {path}", file=sys.stderr)
            return False
    with open(actual_path, "rb") as f:
        actual_data = f.read()
    with open(expected_path, "rb") as f:
        expected_data = f.read()
    if is_binary(expected_data) or is_binary(actual_data):
        compare_binary(actual_data, expected_data, name, rel, abs_tol, diffs)
    else:
        compare_text(actual_path, expected_path, name, rel, abs_tol, diffs)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rel", type=float, default=0.0)
    parser.add_argument("--abs", dest="abs_tol", type=float, default=0.0)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    if len(args.files) % 2 != 0:
        parser.error("files come in pairs: ACTUAL EXPECTED")
    diffs = Differences()
    complete = True
    for k in range(0, len(args.files), 2):
        complete &= compare_pair(args.files[k], args.files[k + 1], args.rel, args.abs_tol, diffs)
    for line in diffs.lines:
        print(line)
    if diffs.count > MAX_REPORTED:
        print(f"... {diffs.count - MAX_REPORTED} more differences")
    if not complete:
        return 2
    return 1 if diffs.count > 0 else 0


if __name__ == "__main__":
    sys.exit(main())
