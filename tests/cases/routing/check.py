"""The routing checked without the program, from its outputs:

1. The reservoir's balance closes every row (out/reservoir_1.txt, m3 in the step): the volume
   V_t = V_(t-1) + inflow - release - abstraction (- irrigation + groundwater + precipitation -
   evaporation, all 0 here), from V_0 = 200 000 m3; each rate in m3/s is the step's volume over
   3600 s.
2. The head subbasins 3 and 4 (no channel upstream, no storage on the way to their outlets) give
   their total runoff at once: routed discharge = qg * AE * 1000 / 3600 m3/s with qg in mm per
   hourly step and the areas AE of 2.5 and 2.25 km2 (out/qg.stat, out/routed_discharge.stat).
3. The land's water balance closes (basinbalance.py, at the runoff the routing takes: the
   channels' store is not computed).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import basinbalance  # noqa: E402
import casecheck as cc  # noqa: E402

STEP = 3600.0  # s
V0 = 200000.0  # m3
HEADS = {"3": 2.5, "4": 2.25}  # km2


def head_subbasins():
    codes, _, runoff = cc.read_statistic("out/qg.stat")
    routed_codes, _, routed = cc.read_statistic("out/routed_discharge.stat")
    runoff_half = 0.5 * 10.0 ** -cc.decimals("out/qg.stat")
    routed_half = 0.5 * 10.0 ** -cc.decimals("out/routed_discharge.stat")
    for (date, q), (routed_date, r) in zip(runoff, routed):
        if date != routed_date:
            cc.fail(f"qg.stat and routed_discharge.stat disagree in their dates: {date}, "
                    f"{routed_date}")
        for code, area in HEADS.items():
            expected = q[codes.index(code)] * area * 1000.0 / STEP
            cc.expect_near(f"out/routed_discharge.stat {date}: subbasin {code}",
                           r[routed_codes.index(code)], expected,
                           routed_half + runoff_half * area * 1000.0 / STEP + 1e-12)
    return len(runoff)


rows = cc.expect_reservoir_balance("out/reservoir_1.txt", V0, STEP)
steps = head_subbasins()
failures = basinbalance.closing_failures(["routing.ctl"], at_runoff=True)
if failures:
    cc.fail("; ".join(failures))
cc.done(f"the reservoir balances its {rows} rows; the head subbasins route their runoff at once in "
        f"all {steps} steps")
