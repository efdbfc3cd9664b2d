#!/usr/bin/env python3
"""The run cut in two continues exactly: every instance's model-state file at the end of the warm
second part is byte for byte the one the uncut run wrote at the same hour, and the second part's
rows of the statistics are the uncut run's rows of those hours.

usage: check_split.py <work directory of case.routing.exact_warm_start.np<k>>
"""
import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

work = sys.argv[1]
failures = []

whole_states = sorted(glob.glob(os.path.join(work, "out_whole", "state.txt_*")))
if not whole_states:
    failures.append("the uncut run wrote no model-state file")
failures += cc.differing_files(whole_states, os.path.join(work, "out_second"))

# The second part covers 11 h to 18 h of 21 June.
failures += cc.differing_hour_rows(["qg.stat", "qd.stat", "qi.stat", "qb.stat", "routed_discharge.stat"],
                                   os.path.join(work, "out_whole"), os.path.join(work, "out_second"))

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
