#!/usr/bin/env python3
"""expected/<to>/<file>: the header and the 21 June lines of expected/<from>/<file>.

usage: make_warm_expected.py [--from out --to out_second] [<file>...]"""
import os
import sys

HEADER_LINES = 3
here = os.path.dirname(os.path.abspath(__file__))
arguments = sys.argv[1:]
source, target = "out", "out_second"
if arguments[:1] == ["--from"]:
    source, target, arguments = arguments[1], arguments[3], arguments[4:]
for name in arguments or ["qg.stat", "qd.stat", "qi.stat", "qb.stat", "sb1.stat", "gwstand.stat"]:
    with open(os.path.join(here, "expected", source, name)) as f:
        lines = f.readlines()
    kept = lines[:HEADER_LINES] + [l for l in lines[HEADER_LINES:] if l.split()[2] == "21"]
    os.makedirs(os.path.join(here, "expected", target), exist_ok=True)
    with open(os.path.join(here, "expected", target, name), "w") as f:
        f.writelines(kept)
