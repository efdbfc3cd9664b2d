#!/usr/bin/env python3
"""expected/out_second/<file>: the header and the 21 June lines of expected/out/<file>."""
import os
import sys

HEADER_LINES = 3
here = os.path.dirname(os.path.abspath(__file__))
for name in sys.argv[1:] or ["qg.stat", "qd.stat", "qi.stat", "qb.stat", "sb1.stat", "gwstand.stat"]:
    with open(os.path.join(here, "expected", "out", name)) as f:
        lines = f.readlines()
    kept = lines[:HEADER_LINES] + [l for l in lines[HEADER_LINES:] if l.split()[2] == "21"]
    os.makedirs(os.path.join(here, "expected", "out_second"), exist_ok=True)
    with open(os.path.join(here, "expected", "out_second", name), "w") as f:
        f.writelines(kept)
