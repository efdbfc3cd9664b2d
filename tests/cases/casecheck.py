"""Readers and a verdict for the cases' own checks (tests/cases/*/check.py).

A check recomputes numbers from a case's inputs and outputs without the program (a balance, a hand
computation, a closed form) and compares them with what the program wrote. It runs in the case's
run directory and exits non-zero on the first disagreement, naming the file and the numbers.
"""

import math
import sys

NODATA = -9999.0


def read_grid(path):
    """An ASCII grid: (header dict with lower-case keys, rows of floats from the top row)."""
    with open(path) as f:
        lines = f.read().split("\n")
    header = {}
    at = 0
    while at < len(lines) and lines[at].split() and not _is_number(lines[at].split()[0]):
        key, value = lines[at].split()[:2]
        header[key.lower()] = float(value)
        at += 1
    rows = [[float(v) for v in line.split()] for line in lines[at:] if line.split()]
    if len(rows) != int(header["nrows"]) or any(len(r) != int(header["ncols"]) for r in rows):
        fail(f"{path}: {len(rows)} rows, not the {int(header['nrows'])} of its header")
    return header, rows


def read_statistic(path):
    """A zone statistics file: (zone codes, shares, [(date tuple, values)]), the last value of a
    line being the total average where the file has one."""
    with open(path) as f:
        lines = f.read().split("\n")
    codes = [c.strip('"') for c in lines[0].split("\t")[4:]]
    shares = [float(v) for v in lines[2].split("\t")[4:]]
    data = []
    for line in lines[3:]:
        if line.startswith("---"):
            break  # the fit blocks of a routed statistic follow
        fields = line.split("\t")
        if len(fields) < 5:
            continue
        data.append((tuple(int(v) for v in fields[:4]), [float(v) for v in fields[4:]]))
    return codes, shares, data


def decimals(path, line=3):
    """Decimals of the values on a data line of a statistics file (0-based line number)."""
    with open(path) as f:
        value = f.read().split("\n")[line].split("\t")[-1]
    return len(value.split(".")[1]) if "." in value else 0


def _is_number(token):
    try:
        float(token)
        return True
    except ValueError:
        return False


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def expect_near(what, actual, expected, tolerance):
    """actual (the program's) within tolerance of expected (computed here)."""
    if not (abs(actual - expected) <= tolerance) or math.isnan(actual):
        fail(f"{what}: the program has {actual!r}, computed here {expected!r} "
             f"(difference {actual - expected:.3g}, allowed {tolerance:.3g})")


def done(summary):
    print(summary)
    sys.exit(0)
