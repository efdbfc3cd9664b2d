#!/usr/bin/env python3
"""The run cut in two continues exactly, at midnight and at 10 h: the state every second part
writes at the end of 21.6. (stacks, grids, every instance's model-state file, the day's sunshine,
the snow's grids) is byte for byte the uncut run's, and every statistic of a second part holds the
uncut run's rows of its hours. So do the runs on stations that agree (input/equal/), whose every
step takes the common value, cut at 10 h, and with snow melting at midnight, cut there: a warm
start's first step must not interpolate what the uncut run took as it was. With the snow model on
and no snow, an albedo curve that changes daily, cut at 10 h: the first step after the cut takes
the albedo the snow model left for it (the land use's of that day), not the day before's.

The second parts run through night steps: the sun stays below the horizon for the whole step
(by casecheck.sun, not the model's geometry) at 21.6. 1 h to 3 h and 22 h to 24 h. By night the
potential evapotranspiration takes the day's mean sunshine, which the steps before the cut summed:
those rows of etp.stat must hold evapotranspiration, or the comparison would not see it.

usage: check_exact.py (in the run's directory of case.soil_hourly.exact_warm_start.np<k>)
"""
import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

STATE = ["theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
         "deltagw.asc", "sunshine_state_state.txt"]
SNOW = ["snow_solid.asc", "snow_liquid.asc", "snow_storage.asc", "snow_age.asc", "snow_days.asc"]
# uncut run's output directory, second part's, first hour of 21.6. of the second part, its extra
# state files
CUTS = [("out_exact", "out_night_second", 1, []),
        ("out_exact", "out_day_second", 11, []),
        ("out_equal", "out_equal_day_second", 11, []),
        ("out_snow", "out_snow_night_second", 1, SNOW),
        ("out_albedo", "out_albedo_day_second", 11, SNOW)]

failures = []
for whole, part, first_hour, extra in CUTS:
    states = STATE + extra + sorted(os.path.basename(p)
                                    for p in glob.glob(os.path.join(whole, "state.txt_*")))
    statistics = sorted(os.path.basename(p) for p in glob.glob(os.path.join(whole, "*.stat")))
    if "state.txt_0" not in states or "etp.stat" not in statistics:
        cc.fail(f"the uncut run wrote no model-state file or no etp.stat in {whole}")
    failures += [f"the uncut run wrote no {n} in {whole}" for n in states
                 if not os.path.exists(os.path.join(whole, n))]
    failures += cc.differing_files([os.path.join(whole, n) for n in states
                                    if os.path.exists(os.path.join(whole, n))], part)
    failures += [f"{part} holds no {n}" for n in statistics
                 if not os.path.exists(os.path.join(part, n))]
    failures += cc.differing_hour_rows([n for n in statistics if os.path.exists(os.path.join(part, n))],
                                       whole, part, first_hour, 24)

# The snow's cut is worth its row only with snow melting in the first step after it.
_, _, rows = cc.read_statistic(os.path.join("out_snow", "snow_storage.stat"))
snow = {(date, hour): values[-1] for (year, month, date, hour), values in rows}
if not snow.get((20, 24), 0.0) > snow.get((21, 1), 0.0) > 0.0:
    failures.append(f"out_snow/snow_storage.stat: no snow melting at 21.6. 1 h ({snow.get((20, 24))} "
                    f"mm at 20.6. 24 h, {snow.get((21, 1))} mm at 21.6. 1 h)")

# Night steps of 21.6. (clock hours of the step's end, latitude 47.3, longitude 9.4, meridian 15).
day = cc.day_of_year(2000, 6, 21)
night = [h for h in range(1, 25)
         if max(cc.sun(day, h - 1, 47.3, 9.4, 15)[0], cc.sun(day, h, 47.3, 9.4, 15)[0]) < 0.0]
if not {1, 2, 3, 22, 23, 24} <= set(night):
    cc.fail(f"the night steps of 21.6. by the sun are {night}, not 1 h to 3 h and 22 h to 24 h")
_, _, rows = cc.read_statistic(os.path.join("out_exact", "etp.stat"))
for (year, month, date, hour), values in rows:
    if date == 21 and hour in night and not values[-1] > 0.0:
        failures.append(f"etp.stat: no evapotranspiration at 21.6. {hour} h, a night step")

for failure in failures:
    print("FAILED:", failure)
if failures:
    sys.exit(1)
cc.done(f"cut at midnight and at 10 h, both continue exactly over the night steps {night} of 21.6., "
        "and so do the cut at 10 h on equal stations and the one at midnight under melting snow")
