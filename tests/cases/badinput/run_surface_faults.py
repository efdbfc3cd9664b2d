#!/usr/bin/env python3
"""Corruptions of "[SurfaceRoutingModel]" and its grids in the surface_routing case, each as a user
could make it: every one ends at set-up with its FATAL code and a message naming key or cell and
the value, or runs on and says so in a WARNING; never a signal, and a count never runs long.
The runner is that of run_sitter_faults.py, on the surface_routing case instead of the example.

usage: run_surface_faults.py --program P --mpiexec M --ranks K --case DIR --work DIR [--only NAME]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_sitter_faults as faults  # noqa: E402
from run_sitter_faults import Case, cell, ctl  # noqa: E402

# Seconds: the case runs in about one; a count that is not bounded runs far beyond.
BOUND = 30

SECTION = "[SurfaceRoutingModel]\n1 control flag"


def line(old, new):
    """A line of the section with its value replaced."""
    return ctl(old, new)


P = "error in control file, [SurfaceRoutingModel]: "

CASES = [
    # Counts: each bounded before a sub-step runs.
    Case("velocity_iterations_2e9",
         [line("50 maximum iteration steps of the velocity",
               "2000000000 maximum iteration steps of the velocity"),
          line("1e-6 maximum iteration error of the velocity",
               "0 maximum iteration error of the velocity")], 17,
         [P + "maximum iteration steps for velocity 2000000000 lies outside its range 0 to 1000"]),
    Case("wake_length_iterations_negative",
         [line("20 maximum iteration steps of the wake length",
               "-1 maximum iteration steps of the wake length")], 17,
         [P + "maximum iteration steps for A_NL -1 lies outside its range 0 to 1000"]),
    # Values without physical meaning.
    Case("velocity_error_negative",
         [line("1e-6 maximum iteration error of the velocity",
               "-1e-6 maximum iteration error of the velocity")], 17,
         [P + "maximum iteration error for velocity -1e-06 lies outside its range 0 to 10 m/s"]),
    Case("concentration_1e300",
         [line("1 rill concentration factor", "1e300 rill concentration factor")], 17,
         [P + "concentration factor 1e+300 lies outside its range 1000 or less"]),
    Case("crop_flow_depth_negative",
         [line("0.01 flow depth from which crops add friction",
               "-0.01 flow depth from which crops add friction")], 17,
         [P + "minimum flow depth for crop roughness -0.01 lies outside its range 0 to 10 m"]),
    Case("statistic_code_negative", [line("qbsr.stat 2001", "qbsr.stat -2001")], 17,
         [P + "code of the statistics for baseflow from surface routing (QBSR) -2001 lies outside "
          "its range"]),
    Case("time_step_61", [ctl(SECTION + "\n60 time step", SECTION + "\n61 time step")], 17,
         [P + "time step 61 lies outside its range a whole fraction of a day"]),
    # Cells, on the first and the last instance.
    Case("dem_1e12", [cell("dem.asc", 2, 4, "1e12")], 22,
         ["cell row 2 column 4: elevation 1000000000000 lies outside its range -1000 to 9000 m"]),
    Case("river_width_negative_last_instance", [cell("river_width.asc", 6, 4, "-1")], 22,
         ["error in grid river_width (input/river_width.asc), cell row 6 column 4: river width -1 "
          "lies outside its range nodata or 0 to 100000 m"]),
    # Values with a meaning run on, saying what they do.
    Case("storage_statistic_line_missing", [line("storage.stat 2001\n", "")], 0,
         ["no name and code of the surface storage statistic"]),
    Case("shortest_sub_step_below_a_second",
         [line("60 shortest routing sub-step", "0.001 shortest routing sub-step")], 0,
         ["[SurfaceRoutingModel]: minimum sub time step 0.001: routing sub-steps of 0.001 s are "
          "allowed"]),
    Case("shortest_sub_step_0",
         [line("60 shortest routing sub-step", "0 shortest routing sub-step")], 0,
         ["shortest allowed subtimestep changed from 0 to",
          "[SurfaceRoutingModel]: minimum sub time step 0: the shortest routing sub-step of"]),
    Case("longest_sub_step_1e300",
         [line("600 longest routing sub-step", "1e300 longest routing sub-step")], 0,
         ["[SurfaceRoutingModel]: maximum sub time step 1e+300: longer than the time step",
          "longest allowed subtimestep changed from 1e+300 to"]),
    # Both given and inverted: a sub-step is the shortest or the longest.
    Case("shortest_above_longest",
         [line("60 shortest routing sub-step", "900 shortest routing sub-step")], 0,
         ["[SurfaceRoutingModel]: minimum sub time step 900: the shortest routing sub-step of "
          "900 s is longer than the longest of 600 s: a routing sub-step takes the shortest where "
          "the flow needs a shorter one, else the longest (6 passes in a soil sub-step of "
          "3600 s)"]),
    Case("concentration_below_one",
         [line("1 rill concentration factor", "0.5 rill concentration factor")], 0,
         [P + "concentration factor 0.5 lies outside its range 1 to 1000; it acts as 1"]),
    Case("read_grids_2", [line("rill concentration factor\n0 read grids",
                               "rill concentration factor\n2 read grids")], 0,
         ["[SurfaceRoutingModel]: read control parameter for storage grids 2: it acts as 0"]),
    Case("control_flag_2", [ctl(SECTION, "[SurfaceRoutingModel]\n2 control flag")], 0,
         ["[SurfaceRoutingModel]: flow control parameter 2: it is none of 0 (off), 1 (on) and 3"]),
    Case("river_width_nodata_under_a_depth", [cell("river_width.asc", 5, 8, "-9999")], 0,
         ["cell row 5 column 8: river depth", "with one of them nodata the cell is no channel"]),
    Case("river_depth_0_under_a_width", [cell("river_depth.asc", 5, 8, "0")], 0,
         ["cell row 5 column 8: river depth 0: river width",
          "a cell of the channel network but no river cell"]),
    # A Manning n typed as the Strickler coefficient ran without a word.
    Case("strickler_given_as_manning_n",
         [ctl("RootDepth = 0.3 0.4 0.4 0.3; AltDep = 0 0 0 0; }",
              "RootDepth = 0.3 0.4 0.4 0.3; AltDep = 0 0 0 0; SR_K_ST = 0.04; }")], 0,
         ["Strickler coefficient of the land use 0.04: below 1 m^(1/3)/s in ",
          "SR_K_ST of [landuse_table] is a Strickler coefficient, 1/n of a Manning n (n = 0.04 "
          "s/m^(1/3) gives 25 m^(1/3)/s)"]),
    # Method 6 holds the level of a channel cell: 0 in both grids off the river keeps the water.
    Case("river_grids_0_off_the_river_method_6",
         [line("2 method: the terrain's steepest sector", "6 method: implicit"),
          cell("river_depth.asc", 2, 3, "0"), cell("river_width.asc", 2, 3, "0"),
          cell("river_depth.asc", 5, 3, "0"), cell("river_width.asc", 5, 3, "0.5")], 0,
         ["cell row 2 column 3: river depth 0: method 6 holds the level of 2 cells of the channel "
          "network without a river", "write nodata (not 0) in river_depth and river_width"]),
    # Surface routing values a typo spoils: a statistics code of 2.5 wrote as 2, a method -1
    # was refused in a message of its own, a longest sub-step of -1 became the soil sub-step
    # with only an INFO.
    Case("statistic_code_2_5", [line("qdsr.stat 2001", "qdsr.stat 2.5")], 17,
         ["name of the statistics for direct runoff from surface routing (QDSR) ; "
          "SurfaceRoutingModel: 2.5 is not a whole number"]),
    Case("method_negative",
         [line("2 method: the terrain's steepest sector", "-1 method: the terrain's steepest sector")],
         10, [P + "method for flowpath-calculation -1 lies outside its range 1 to 6"]),
    Case("storage_statistic_code_1e300", [line("storage.stat 2001", "storage.stat 1e300")], 17,
         [P + "code of the surface storage statistic 1e+300 lies outside its range a whole "
          "number"]),
    Case("longest_sub_step_negative",
         [line("600 longest routing sub-step", "-1 longest routing sub-step")], 0,
         ["[SurfaceRoutingModel]: maximum sub time step -1: not a length that splits the soil "
          "sub-step of"]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--case", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", help="run the cases whose name contains this text")
    args = parser.parse_args()
    args.example = args.case
    # The case's own control file, already two days long.
    faults.CONTROL = "surface_routing.ctl"
    faults.shorten = lambda work, days: None
    faults.TIMEOUT = BOUND

    return faults.run_cases(CASES, args, BOUND)


if __name__ == "__main__":
    sys.exit(main())
