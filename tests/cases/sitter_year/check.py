"""The water balance of the year from the run's outputs, basin means in mm (casecheck's
soil_water_balance):

    P - ETR - Q - (S_soil,end - S_soil,start) - S_concentration,end = 0

P and ETR the means of the yearly sum grids (ETR is every evaporation the evapotranspiration
writes, interception included), Q the daily total runoff after runoff concentration summed over
the year, S_soil the soil water of the columns, water table included (modell_0.log), and
S_concentration the water that the runoff concentration holds at the end of the cold-started year
(travel-time zones and linear storages, from the model-state files). No other storage is counted:
with snow, interception, ponding or surface routing switched on, their storages at the start and
the end of the year belong here as well. The balance must close within the rounding of the
printed numbers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

cc.expect_soil_water_balance("the year", 4, "sitter_year.ctl", "out/precipitation_9000.sum",
                             "out/etr_9000.sum", "out/qg.stat", "out/input/subbasins.$rca")
