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


CASES = [
    # Counts: each bounded before a sub-step runs.
    Case("velocity_iterations_2e9",
         [line("50 maximum iteration steps of the velocity",
               "2000000000 maximum iteration steps of the velocity"),
          line("1e-6 maximum iteration error of the velocity",
               "0 maximum iteration error of the velocity")], 17,
         ["maximum iteration steps for velocity in SurfaceRoutingModel: 2000000000"]),
    Case("wake_length_iterations_negative",
         [line("20 maximum iteration steps of the wake length",
               "-1 maximum iteration steps of the wake length")], 17,
         ["maximum iteration steps for A_NL in SurfaceRoutingModel: -1"]),
    Case("shortest_sub_step_below_a_second",
         [line("60 shortest routing sub-step", "0.001 shortest routing sub-step")], 17,
         ["minimum sub time step [s] in SurfaceRoutingModel: 0.001 s"]),
    # Values without physical meaning.
    Case("longest_sub_step_1e300",
         [line("600 longest routing sub-step", "1e300 longest routing sub-step")], 17,
         ["maximum sub time step [s] in SurfaceRoutingModel: 1e+300 s"]),
    Case("shortest_above_longest",
         [line("60 shortest routing sub-step", "900 shortest routing sub-step")], 17,
         ["minimum sub time step [s] in SurfaceRoutingModel: 900 s",
          "longer than the longest of 600 s"]),
    Case("velocity_error_negative",
         [line("1e-6 maximum iteration error of the velocity",
               "-1e-6 maximum iteration error of the velocity")], 17,
         ["maximum iteration error [m/s] for velocity in SurfaceRoutingModel: -1e-06 m/s"]),
    Case("concentration_below_one",
         [line("1 rill concentration factor", "0.5 rill concentration factor")], 17,
         ["Concentration factor [1/1] in SurfaceRoutingModel: 0.5"]),
    Case("crop_flow_depth_negative",
         [line("0.01 flow depth from which crops add friction",
               "-0.01 flow depth from which crops add friction")], 17,
         ["roughness of the crops [m] in SurfaceRoutingModel: -0.01 m"]),
    Case("read_grids_2", [line("rill concentration factor\n0 read grids",
                               "rill concentration factor\n2 read grids")], 17,
         ["read control parameter for storage grids for SurfaceRoutingModel: 2"]),
    Case("control_flag_2", [ctl(SECTION, "[SurfaceRoutingModel]\n2 control flag")], 17,
         ["flow control parameter for SurfaceRoutingModel: 2"]),
    Case("statistic_code_negative", [line("qbsr.stat 2001", "qbsr.stat -2001")], 17,
         ["(QBSR) SurfaceRoutingModel: -2001"]),
    # Cells, on the first and the last instance.
    Case("dem_1e12", [cell("dem.asc", 2, 4, "1e12")], 22,
         ["of SurfaceRoutingModel holds 1e+12 in cell row 2, column 4"]),
    Case("river_width_negative_last_instance", [cell("river_width.asc", 6, 4, "-1")], 22,
         ["the grid river_width (input/river_width.asc) of SurfaceRoutingModel holds -1 in cell "
          "row 6, column 4"]),
    Case("river_width_nodata_under_a_depth", [cell("river_width.asc", 5, 8, "-9999")], 22,
         ["SurfaceRoutingModel holds -9999 in cell row 5, column 8: a river cell needs a depth "
          "and a width above 0"]),
    # Runs on, saying what it does.
    Case("storage_statistic_line_missing", [line("storage.stat 2001\n", "")], 0,
         ["no name and code of the surface storage statistic"]),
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
