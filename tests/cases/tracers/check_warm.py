#!/usr/bin/env python3
"""A run with tracers cut in two continues exactly: every file of the state and every tracer grid
and stack the warm second part writes at its end is the uncut run's byte for byte (the model-state
files, the soil's stacks, the snow, the canopy, the surface water with its tracers, the
groundwater's heads and tracer grids), and so are the second part's rows of the statistics,
tracers among them. The chloride's mass closes over the uncut run and over each part, the second
from the first's end (../tracerbalance.py).

usage: check_warm.py NAME HOUR (the runs NAME_whole.ctl, NAME_first.ctl and NAME_second.ctl, cut
       on 21.6.2000 after HOUR h; 0 at midnight before it)
"""

import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402
import tracerbalance as tb  # noqa: E402

name, hour = sys.argv[1], int(sys.argv[2])
whole, second = f"out_{name}_whole", f"out_{name}_second"
ends = [path for pattern in ("state.txt_*", "*.grd", "*.stk", "*.asc", "surface_*", "sunshine_*")
        for path in glob.glob(os.path.join(second, pattern))
        if os.path.exists(os.path.join(whole, os.path.basename(path)))]
ends += [path for path in glob.glob(os.path.join(second, "gw", "heads_*.grd"))]
if not any(os.path.basename(path).startswith("chl") for path in ends):
    cc.fail(f"{second} holds no tracer grid the uncut run wrote as well")
failures = []
for path in sorted(ends):
    counterpart = os.path.join(whole, os.path.relpath(path, second))
    with open(path, "rb") as a, open(counterpart, "rb") as b:
        if a.read() != b.read():
            failures.append(f"{path} differs from {counterpart}")
statistics = [os.path.basename(path) for path in glob.glob(os.path.join(second, "*.sta"))
              + glob.glob(os.path.join(second, "*.stat")) if "point" not in path]
failures += cc.differing_hour_rows(sorted(statistics), whole, second, hour + 1, 24)
if failures:
    cc.fail("; ".join(failures[:10]))
print(f"{len(ends)} state files and grids and {len(statistics)} statistics as the uncut run's")
# The runs in the order they ran: the log of the soil water holds them so.
failures = tb.closing_failures([f"{name}_whole.ctl", f"{name}_first.ctl", f"{name}_second.ctl"])
if failures:
    cc.fail("; ".join(failures))
cc.done("the cut run continues the uncut one exactly, and the chloride's mass closes")
