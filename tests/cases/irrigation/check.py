"""Irrigation checked without the program, from its outputs and the input grids:

1. Groundwater: every groundwater cell (irrigation.asc 1) applies the schedule's 24 mm a day,
   1 mm per hourly step, so the statistic of subbasin s is n_gw(s) / n(s) mm every step.
2. Surface water: the river cells (irrigation.asc 2) of subbasin 1 draw on the reservoir at its
   outlet, which holds far more than their demand from the second step on (at the first step the
   routing has offered nothing yet): n_sw(1) / n(1) mm, and 0 at the first step. No subbasin gets
   more than its demand.
3. Water applied = water taken: the reservoir books, step by step, the surface water applied in
   subbasin 1: Irrig[m3] = statistic (mm) x AE of subbasin 1 (3 km2) x 1000, and its balance
   closes every row with the irrigation taken out: V_t = V_(t-1) + inflow - release - abstraction
   - irrigation, from V_0 = 200 000 m3.
4. The land's water balance closes (basinbalance.py, at the runoff the routing takes, with the
   irrigation from the rivers and the reservoir brought in).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import basinbalance  # noqa: E402
import casecheck as cc  # noqa: E402
from irrigated import cells  # noqa: E402

AREA_1 = 3.0  # km2
STEP = 3600.0  # s
V0 = 200000.0  # m3


counts = cells()
gw_codes, _, groundwater = cc.read_statistic("out/irrig_gw.stat")
sw_codes, _, surface = cc.read_statistic("out/irrig_sw.stat")
gw_half = 0.5 * 10.0 ** -cc.decimals("out/irrig_gw.stat")
sw_half = 0.5 * 10.0 ** -cc.decimals("out/irrig_sw.stat")
for date, values in groundwater:
    for code, c in counts.items():
        cc.expect_near(f"out/irrig_gw.stat {date}: subbasin {code}",
                       values[gw_codes.index(code)], c[1] / c["all"], gw_half)
for step, (date, values) in enumerate(surface):
    for code, c in counts.items():
        demand = c[2] / c["all"]
        value = values[sw_codes.index(code)]
        if value > demand + sw_half:
            cc.fail(f"out/irrig_sw.stat {date}: subbasin {code} gets {value} mm, more than its "
                    f"demand of {demand} mm")
    expected = counts["1"][2] / counts["1"]["all"] if step > 0 else 0.0
    cc.expect_near(f"out/irrig_sw.stat {date}: subbasin 1", values[sw_codes.index("1")], expected,
                   sw_half)

rows = cc.read_reservoir("out/reservoir_1.txt")
if len(rows) != len(surface):
    cc.fail(f"out/reservoir_1.txt has {len(rows)} rows, out/irrig_sw.stat {len(surface)}")
for row, (date, values) in zip(rows, surface):
    applied = values[sw_codes.index("1")] * AREA_1 * 1000.0
    cc.expect_near(f"out/reservoir_1.txt {date}: Irrig[m3]", float(row["Irrig[m3]"]), applied,
                   sw_half * AREA_1 * 1000.0 + cc.half_unit(row["Irrig[m3]"]))
cc.expect_reservoir_balance("out/reservoir_1.txt", V0, STEP)
failures = basinbalance.closing_failures(["irrigation.ctl"], at_runoff=True)
if failures:
    cc.fail("; ".join(failures))
cc.done(f"groundwater and reservoir irrigation as computed here in all {len(surface)} steps; "
        f"the reservoir gave what subbasin 1 applied and balances every row")
