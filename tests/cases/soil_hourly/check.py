"""The water balance of the two days from the run's outputs, basin means in mm (casecheck's
soil_water_balance):

    P - ETR - Q - (S_soil,end - S_soil,start) - S_concentration,end = 0

P and ETR the means of the run's sum grids, Q the hourly total runoff after runoff concentration
summed, S_soil the soil water of the columns, water table included (modell_0.log), and
S_concentration what the runoff concentration of the cold start holds at the end: the runoff of
the travel-time zones still on its way (zones 2 to 5 of subbasin 1, 2 to 4 of subbasin 2, from
every instance's model-state file) and the linear storages of direct runoff and interflow. The
balance must close within the rounding of the printed numbers.

usage: check.py [<control file> <output directory>] (default soil_hourly.ctl out); with
macropores.ctl the macropores must also have taken water (macro.stat).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

control, out = (sys.argv[1], sys.argv[2]) if len(sys.argv) > 2 else ("soil_hourly.ctl", "out")
if control == "macropores.ctl":
    _, _, steps = cc.read_statistic(f"{out}/macro.stat")
    if not sum(values[-1] for _, values in steps) > 0.0:
        cc.fail(f"{out}/macro.stat: the macropores took no water from the rain burst")
cc.expect_soil_water_balance("the two days", 5, control, f"{out}/precipitation.sum",
                             f"{out}/etr.sum", f"{out}/qg.stat", f"{out}/input/zones.$rca",
                             f"{out}/state.txt_*")
