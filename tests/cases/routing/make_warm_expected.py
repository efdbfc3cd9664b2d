#!/usr/bin/env python3
"""expected/out_second/<file>: the header and the 21 June rows of expected/out/<file>.

The fit blocks behind the rows of the routed statistic cover the second day alone, which no row of
the whole run gives: they are taken from the warm start's own one-instance run (its work directory
the first argument), so that the rows before them must equal the whole run's.
usage: make_warm_expected.py <work directory of case.routing.warm_start.np1>
       make_warm_expected.py <work directory> <case directory> <file>...   (another case)
"""
import os
import sys

here = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.abspath(__file__))
work = sys.argv[1]


def split(lines):
    """Header, rows and the rest (fit blocks) of a file of dated rows."""
    first = next(i for i, l in enumerate(lines) if l.startswith("2000"))
    end = first
    while end < len(lines) and lines[end].startswith("2000"):
        end += 1
    return lines[:first], lines[first:end], lines[end:]


for name in sys.argv[3:] or ["routed_discharge.stat", "reservoir_1.txt"]:
    with open(os.path.join(here, "expected", "out", name)) as f:
        header, rows, _ = split(f.readlines())
    with open(os.path.join(work, "out_second", name)) as f:
        _, _, fits = split(f.readlines())
    kept = header + [r for r in rows if r.split()[2] == "21"] + fits
    os.makedirs(os.path.join(here, "expected", "out_second"), exist_ok=True)
    with open(os.path.join(here, "expected", "out_second", name), "w") as f:
        f.writelines(kept)
