"""Irrigation amounts from a station (stations.ctl, out_stations/), checked without the program.

Both rules are of method 5, which applies the amount that the meteorological variable
"irrigation_amounts" gives the cell: one station, so every cell takes its value a(t) (mm per hourly
step; 0.8 mm in six hours of the first day, 0.5 mm in four of the second).
1. Groundwater: the statistic of subbasin s is n_gw(s) / n(s) a(t) in every step (the soil holds
   more pumpable water than 0.8 mm in every cell), and the soil model took it from the groundwater:
2. the land's water balance closes (basinbalance.py at the runoff, the rivers' irrigation brought
   in), which it does not where the water irrigated from the groundwater is not taken from it.
3. Surface water: subbasin 1 draws on the reservoir at its outlet, which holds far more than its
   demand: n_sw(1) / n(1) a(t); no subbasin gets more than its demand n_sw(s) / n(s) a(t).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import basinbalance  # noqa: E402
import casecheck as cc  # noqa: E402
from irrigated import cells  # noqa: E402

counts = cells()
amounts = cc.read_stations("input/irrigation_amounts.dat")[3]
gw_codes, _, groundwater = cc.read_statistic("out_stations/irrig_gw.stat")
sw_codes, _, surface = cc.read_statistic("out_stations/irrig_sw.stat")
gw_half = 0.5 * 10.0 ** -cc.decimals("out_stations/irrig_gw.stat")
sw_half = 0.5 * 10.0 ** -cc.decimals("out_stations/irrig_sw.stat")
if len(groundwater) != 48 or len(surface) != 48:
    cc.fail(f"{len(groundwater)} and {len(surface)} steps in the statistics, not 48")
applied = 0.0
for (date, gw), (_, sw) in zip(groundwater, surface):
    a = amounts[date][0]
    applied += a
    for code, c in counts.items():
        cc.expect_near(f"out_stations/irrig_gw.stat {date}: subbasin {code}",
                       gw[gw_codes.index(code)], c[1] / c["all"] * a, gw_half)
        demand = c[2] / c["all"] * a
        if sw[sw_codes.index(code)] > demand + sw_half:
            cc.fail(f"out_stations/irrig_sw.stat {date}: subbasin {code} gets "
                    f"{sw[sw_codes.index(code)]} mm, more than its demand of {demand} mm")
    cc.expect_near(f"out_stations/irrig_sw.stat {date}: subbasin 1", sw[sw_codes.index("1")],
                   counts["1"][2] / counts["1"]["all"] * a, sw_half)
if abs(applied - 6.8) > 1e-9:
    cc.fail(f"the station gives {applied} mm, not 6.8 mm")
failures = basinbalance.closing_failures(["stations.ctl"], at_runoff=True)
if failures:
    cc.fail("; ".join(failures))
cc.done(f"the station's {applied:g} mm applied as computed here in all {len(groundwater)} steps, "
        "the groundwater's share taken from the soil")
