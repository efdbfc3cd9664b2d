#!/usr/bin/env python3
"""The run cut in two in daylight continues exactly: the heads of every layer at the end of the
warm second part are byte for byte the uncut run's heads of that hour, and the second part's rows
of the soil model's groundwater statistics are the uncut run's rows of those hours.

usage: check_split.py <work directory of case.groundwater.exact_warm_start.np<k>>
"""
import os
import sys

work = sys.argv[1]
failures = []

for layer in (1, 2):
    whole = os.path.join(work, "out", "gw", "heads_%d_20000621.018" % layer)
    second = os.path.join(work, "out_second", "gw", "heads_%d.grd" % layer)
    if not os.path.exists(whole):
        failures.append(f"the uncut run wrote no {whole}")
    elif not os.path.exists(second):
        failures.append(f"{second} is missing")
    else:
        with open(whole, "rb") as a, open(second, "rb") as b:
            if a.read() != b.read():
                failures.append(f"{second} differs from {whole}")

for name in ["gwstand.stat", "gwin.stat", "gwex.stat", "qg.stat"]:
    with open(os.path.join(work, "out", name)) as f:
        whole_rows = [l for l in f if l.startswith("2000\t 6\t21\t")]
    with open(os.path.join(work, "out_second", name)) as f:
        second_rows = [l for l in f if l.startswith("2000\t")]
    # The second part covers 11 h to 18 h of 21 June.
    expected = [l for l in whole_rows if 11 <= int(l.split("\t")[3]) <= 18]
    if len(expected) != 8 or second_rows != expected:
        failures.append(f"the rows of {name} of 21.6. 11 h to 18 h differ from the uncut run's")

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
