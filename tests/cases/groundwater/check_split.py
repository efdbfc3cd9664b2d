#!/usr/bin/env python3
"""The run cut in two in daylight continues exactly, through the night steps after it: the heads
of every layer at the end of the warm second part are byte for byte the uncut run's heads of that
hour, and the second part's rows of the soil model's groundwater statistics are the uncut run's
rows of those hours.

usage: check_split.py <work directory of case.groundwater.exact_warm_start.np<k>>
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

work = sys.argv[1]
failures = []

for layer in (1, 2):
    whole = os.path.join(work, "out", "gw", "heads_%d_20000621.024" % layer)
    second = os.path.join(work, "out_second", "gw", "heads_%d.grd" % layer)
    if not os.path.exists(whole):
        failures.append(f"the uncut run wrote no {whole}")
        continue
    # The second part writes the grid under its own name: compare it with the uncut run's.
    with open(whole, "rb") as a:
        whole_bytes = a.read()
    if not os.path.exists(second):
        failures.append(f"{second} is missing")
    else:
        with open(second, "rb") as b:
            if b.read() != whole_bytes:
                failures.append(f"{second} differs from {whole}")

# The second part covers 11 h to 24 h of 21 June, the night steps from 22 h on included.
failures += cc.differing_hour_rows(["gwstand.stat", "gwin.stat", "gwex.stat", "qg.stat"],
                                   os.path.join(work, "out"), os.path.join(work, "out_second"),
                                   11, 24)

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
