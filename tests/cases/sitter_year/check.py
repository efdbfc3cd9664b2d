"""The water balance of the year from the run's outputs, basin means in mm (casecheck's
soil_water_balance):

    P - ETR - Q - (S_soil,end - S_soil,start) - S_concentration,end - S_snow,end
      - S_interception,end - S_surface,end = 0

P and ETR the means of the yearly sum grids (ETR is every evaporation the evapotranspiration
writes: soil, transpiration, interception and snow), Q the daily total runoff that the surface
routing hands to the routing (qgsr.stat) summed over the year, S_soil the soil water of the
columns, water table included (modell_0.log), S_concentration the water that the surface routing's
runoff concentration holds at the end of the cold-started year (travel-time zones and linear
storages, from its section of the model-state files), and the snow cover, the interception storage
and the surface water on the cells at the year's end (the last lines of their statistics); all
three start empty. The soil model's own runoff concentration is not counted: with the surface
routing on, its total runoff (qg.stat) is not what the routing receives. The balance must close
within the rounding of the printed numbers.

First the control file must be the example's: the case follows the example, and a change there
that the case does not take over fails here until the case is brought along.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# What the case changes: one year, the daily interception storage for the balance.
CHANGES = (("1999 end year", "1990 end year"),
           ("interception_storage.stat 0", "interception_storage.stat 2001 daily subbasin means"))


def sections(path):
    """The control file without its leading comment lines, cut before [special_output] (the
    case's point output, which the example has not)."""
    with open(path) as f:
        lines = f.read().split("\n")
    while lines and lines[0].startswith("#"):
        lines.pop(0)
    text = "\n".join(lines)
    return text.split("\n[special_output]")[0].rstrip("\n")


example = sections(os.path.join(HERE, "..", "..", "..", "examples", "sitter", "sitter.ctl"))
for before, after in CHANGES:
    if example.count(before) != 1:
        cc.fail(f"examples/sitter/sitter.ctl: '{before}' not found once; bring the case along")
    example = example.replace(before, after)
if sections(os.path.join(HERE, "sitter_year.ctl")) != example:
    cc.fail("sitter_year.ctl differs from examples/sitter/sitter.ctl by more than the case's "
            "changes: bring the case along (and its expected/)")

cc.expect_soil_water_balance("the year", 4, "sitter_year.ctl", "out/precipitation_9000.sum",
                             "out/etr_9000.sum", "out/qgsr.stat", "out/input/subbasins.$rca",
                             concentration="SurfaceRoutingModel",
                             end_storages=(("S_snow", "out/snow_storage.stat"),
                                           ("S_interception", "out/interception_storage.stat"),
                                           ("S_surface", "out/storage.stat")))
