#!/usr/bin/env python3
"""Faults of the control file's structure, as a typo makes them, on the Sitter example (cut to two
days) and the groundwater case: a line deleted from a positional section, a section short of lines,
a misspelt header, ends and counts that would never finish or would take all memory. Each must end
at set-up with its FATAL code and a message naming section, key (or line) and value, within seconds
and small; the misspelt header runs on with a WARNING on the console naming the nearest section,
and its sub-model is then switched off (no output of it), which the WARNING must have said; an end
hour inside a daily step runs that step with a WARNING naming the end and the step.

usage: run_structure_faults.py --program P --mpiexec M --ranks K --example DIR --groundwater DIR
                               --work DIR [--only NAME]
"""

import argparse
import copy
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_sitter_faults as faults  # noqa: E402
from run_sitter_faults import Case, ctl  # noqa: E402

# A fault of the structure is found before anything is allocated: it ends at once and small.
BOUND = {"seconds": 30.0, "memory_mb": 3072}

# A SpinUp section for the example: one response unit per cell, passes as given.
def spin_up(passes):
    return ctl("[substance_transport]\n0\n",
               "[substance_transport]\n0\n\n[SpinUp]\n1 on\n"
               f"0 {passes} pre-SpinUp, passes\n1 grid to classify\nCoordX 500 linear\n")


def last_day(day):
    """The check that the run's statistic ends with the daily step of January day, 24 h: an end
    hour inside a daily step runs on to the step's end, the records' hour 24."""
    def check(work):
        with open(os.path.join(work, "out", "etp.stat")) as f:
            rows = [line.split()[:4] for line in f if line[:4].isdigit()]
        wanted = ["1990", "1", str(day), "24"]
        return [] if rows and rows[-1] == wanted and len(rows) == day else [
            f"out/etp.stat ends with {rows[-1:]} after {len(rows)} rows, not {wanted} after {day}"]
    return check


# Per case: what the console must show besides the messages (the level word of a WARNING is kept
# in the diagnostics file's level attribute, on the console it stands in the text), and files of
# out/ that must not exist.
CONSOLE = {}
ABSENT = {}
# Files of the work folder that must exist, and texts the console must not show.
PRESENT = {}
NOT_SHOWN = {}

SITTER = [
    # Three lines of [heat_transfer] from its end, the temperature file's name deleted: every later
    # name shifts by one line, and the thaw-depth grid would be named after the next header.
    Case("heat_transfer_line_deleted", [ctl("temper.txt\n", "")], 17,
         ["the section header [routing_model] stands where [heat_transfer] expects "
          "name of the thawdepth-grid", "[heat_transfer] has fewer lines than its reader reads"],
         **BOUND),
    Case("heat_transfer_misspelt", [ctl("[heat_transfer]", "[heat_transfr]")], 0,
         ["no part of the program reads a section [heat_transfr]; the nearest known section is "
          "[heat_transfer]"]),
    Case("end_year_99999", [ctl("1990 end year", "99999 end year")], 17,
         ["[model_time]: end year 99999 lies outside its range 0 to 9999"], **BOUND),
    Case("spinup_passes_1e9", [spin_up(1000000000)], 17,
         ["[SpinUp]: repeatCnt (passes) 1000000000 lies outside its range 0 to 1000"], **BOUND),
    Case("spinup_passes_negative", [spin_up(-3)], 17,
         ["[SpinUp]: repeatCnt (passes) -3 lies outside its range 0 to 1000"], **BOUND),
    Case("wq_intervals_2e9",
         [ctl("1 5000 50 910 qmin qmax", "1 5000 2000000000 910 qmin qmax")], 17,
         ["[routing_model]: w-q table intervals N 2000000000 lies outside its range 1 to 10000"],
         **BOUND),
    Case("standard_grids_count_one_too_high",
         [ctl("[standard_grids]\n11\n", "[standard_grids]\n12\n")], 17,
         ["[standard_grids]: number of grids 12 lies outside its range 0 to 11 (the grid lines "
          "of the section)"], **BOUND),
    # Application readers: counts below their lines, sections short of a line where a reader of
    # its own scans, a count that would take all memory, a run longer than its step counters.
    # A line below a counted section's lines is read by nobody, as every section is found by its
    # header: the run goes on and says which lines it passed over. A grid switched off this way
    # is then missing where a sub-model needs it.
    Case("standard_grids_count_one_too_low",
         [ctl("[standard_grids]\n11\n", "[standard_grids]\n10\n")], 33,
         ["[standard_grids] number of grids 10 is followed by the line \"none.asc "
          "SurfStorSiltingUp readcode = 0",
          "If it belongs to [standard_grids], its count is too low",
          "SurfStorSiltingUp not found in memory"], **BOUND),
    Case("standard_grids_note_after_the_grids",
         [ctl("SurfStorSiltingUp readcode = 0 defaultValue = 0 fillcode = 0 writecode = 0\n",
              "SurfStorSiltingUp readcode = 0 defaultValue = 0 fillcode = 0 writecode = 0\n"
              "grids of the survey of 1990\n")], 0,
         ["line 56: [standard_grids] number of grids 11 is followed by the line \"grids of the "
          "survey of 1990\" before the next section header; it is not read"]),
    Case("meteo_names_count_one_too_low",
         [ctl("[meteo_data_count]\n3\n", "[meteo_data_count]\n2\n")], 0,
         ["[meteo_names] number of names ([meteo_data_count]) 2 is followed by the line "
          "\"sunshine_duration\" before the next section header; it is not read"]),
    Case("variable_grids_count_below_lines",
         [ctl("[variable_grids]\n0\n", "[variable_grids]\n0\nnone.asc soil_storage 0 0\n0\n0\n")],
         0, ["[variable_grids] number of variable grids 0 is followed by 3 lines before the next "
             "section header: line 188 \"none.asc soil_storage 0 0\", line 189 \"0\" and line 190 "
             "\"0\"; they are not read"]),
    # A line doubled in a section of fixed lines shifts its values and leaves the last unread.
    Case("coordinates_line_doubled",
         [ctl("47.29 latitude (degrees north)\n",
              "47.29 latitude (degrees north)\n47.29 latitude (degrees north)\n")], 0,
         ["[coordinates] time shift, its last line, is followed by the line \"0 time shift (h)\" "
          "before the next section header; it is not read"]),
    # Lines 2 to 4 of [output_interval] may be left out: the key lines after the first line are
    # read as such (they were once taken for lines 2 to 4 and lost, and the results went to the
    # working directory).
    Case("output_interval_first_line_only",
         [ctl("0 station warnings\n1 discharge unit of the routing: m3/s\n0 min_to_int_end\n", "")],
         0, ["[output_interval]: lines 2 to 4 (interpolation warnings, third value and "
             "min_to_int_end) are not given: \"WriteAsciiGrids = 1\" follows line 1; they take 0"]),
    # Given twice: the first section and symbol, the later key line are read, and said so.
    Case("model_time_given_twice",
         [ctl("[substance_transport]", "[model_time]\n24\n1\n1\n1990\n24\n2\n2\n1990\n\n"
              "[substance_transport]")], 0,
         ["file sitter.ctl.$$$: [model_time] is given twice, in line 27 and line "]),
    # An end hour inside the last day's step: that step runs, with a WARNING naming the end and
    # the step. Hour 0 of the second day orders after the first day's 24 h, so the second day runs.
    Case("end_hour_0", [ctl("24 end hour\n2 end day", "0 end hour\n2 end day")], 0,
         ["[model_time]: the end 2.1.1990 0 h is the end of no step of the run: it ended with the "
          "step of 2.1.1990 24 h, the first whose date is not before the end (the dates order a "
          "day's hour 0 after the day before's 24 h)"], check=last_day(2)),
    Case("end_hour_23", [ctl("24 end hour\n2 end day", "23 end hour\n2 end day")], 0,
         ["[model_time]: the end 2.1.1990 23 h is the end of no step of the run: it ended with the "
          "step of 2.1.1990 24 h"], check=last_day(2)),
    Case("output_key_given_twice",
         [ctl("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteAsciiGrids = 1\n")], 0,
         ["file sitter.ctl.$$$: WriteAsciiGrids is given twice, in line 6 and line 7; line 7 is "
          "read"]),
    Case("symbol_given_twice",
         [ctl("$set $input = input/\n", "$set $input = input/\n$set $input = elsewhere/\n")], 0,
         ["file sitter.ctl: $input is given twice, in line 6 and line 7; line 6 is read"]),
    # Line ends written on Windows are line ends: the key scan of [output_interval] ran on
    # through the whole file and warned about the land-use lines.
    Case("crlf_line_ends", [("crlf",)], 0, []),
    # A NUL byte ended the number before it, the rest of the line dropped unseen.
    Case("nul_byte", [ctl("0 min_to_int_end", "0\0 min_to_int_end")], 17,
         ["line 11 of control file sitter.ctl holds a NUL byte at column 2: a control file is "
          "text"], **BOUND),
    Case("variable_grids_count_above_lines",
         [ctl("[variable_grids]\n0\n", "[variable_grids]\n1\n")], 17,
         ["the section header [precipitation_correction] stands where [variable_grids] expects",
          "file for vargrid 1 or the identifier"], **BOUND),
    Case("tracer_count_below_lines",
         [ctl("[substance_transport]\n0\n",
              "[substance_transport]\n0\nCl non_radioactive non_evaporating min_conc = 0 "
              "max_conc = 0.2 g/l soilini = 0 gwini = 0 statcode = 1 gridcode = 0 path = out "
              "statext = .stat gridext = .grd\n")], 0,
         ["[substance_transport] number of tracers 0 is followed by the line \"Cl "
          "non_radioactive", "it is not read"]),
    Case("coordinates_line_deleted", [ctl("0 time shift (h)\n", "")], 17,
         ["the section header [meteo_data_count] stands where [coordinates] expects time shift "
          "of data time to lokal time"], **BOUND),
    Case("spinup_line_deleted",
         [ctl("[substance_transport]\n0\n", "[substance_transport]\n0\n\n[SpinUp]\n1 on\n")], 17,
         ["the section header [temperature] stands where [SpinUp] expects doTemperaturePreSpinUp "
          "not found"], **BOUND),
    Case("meteo_count_2e9", [ctl("[meteo_data_count]\n3\n", "[meteo_data_count]\n2000000000\n")],
         17, ["[meteo_data_count]: number of meteorological variables 2000000000 lies outside its "
              "range 0 to 999"], **BOUND),
    # 1.1.1990 24 h to 2.1.9999 24 h: 2925228 days of 1440 one-minute steps, and the first step.
    Case("run_of_4e9_minute_steps",
         [ctl("1990 end year", "9999 end year"),
          ctl("1440 time step (min)\n1 method: temperature index",
              "1 time step (min)\n1 method: temperature index")], 17,
         ["[model_time]: run length in steps of 1 min of [snow_model] 4212328321 lies outside its "
          "range 1 to 2147483647 steps"], **BOUND),
]
CONSOLE["heat_transfer_line_deleted"] = ["FATAL: error in control file sitter.ctl.$$$, line "]
ABSENT["heat_transfer_line_deleted"] = ["out/[routing_model]"]
CONSOLE["heat_transfer_misspelt"] = ["WARNING: control file sitter.ctl.$$$, line "]
# Soil heat off: no thaw depth is written.
ABSENT["heat_transfer_misspelt"] = ["out/thaw.stat"]
CONSOLE["output_interval_first_line_only"] = ["WARNING: control file, [output_interval]"]
# DefaultOutputDirectory is taken from its key line.
PRESENT["output_interval_first_line_only"] = ["out/etp.stat"]
NOT_SHOWN["crlf_line_ends"] = ["names no key"]
PRESENT["crlf_line_ends"] = ["out/etp.stat"]

GROUNDWATER = [
    # The last grid of the second layer and its write code missing: the name would be read from
    # the next section's header and its write code from that section's control flag.
    Case("groundwater_two_lines_short", [ctl("gw/balance_2.grd\n3\n", "")], 17,
         ["the section header [routing_model] stands where [groundwater_flow] expects"], **BOUND),
]


def run_case(case, args, env):
    failure = faults.run_case(case, args, env)
    work = os.path.join(args.work, case.name)
    problems = []
    with open(os.path.join(work, "run.log"), errors="replace") as f:
        console = f.read()
    for text in CONSOLE.get(case.name, []):
        if text not in console:
            problems.append(f"the console lacks {text!r}")
    for path in ABSENT.get(case.name, []):
        if os.path.exists(os.path.join(work, path)):
            problems.append(f"{path} exists")
    for path in PRESENT.get(case.name, []):
        if not os.path.exists(os.path.join(work, path)):
            problems.append(f"{path} does not exist")
    for text in NOT_SHOWN.get(case.name, []):
        if text in console:
            problems.append(f"the console shows {text!r}")
    if problems:
        failure = (failure + "\n" if failure else f"{case.name}: ") + "; ".join(problems)
    return failure


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--example", required=True, help="examples/sitter")
    parser.add_argument("--groundwater", required=True, help="tests/cases/groundwater")
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", help="run the cases whose name contains this text")
    args = parser.parse_args()

    # The Sitter cases run cut to two days; the groundwater case as it is.
    faults.CONTROL = faults.TABLES["sitter"][0]
    args.table = "sitter"
    status = faults.run_all(SITTER, run_case, args)
    gw = copy.copy(args)
    gw.example = args.groundwater
    gw.table = "groundwater"
    faults.CONTROL = faults.TABLES["groundwater"][0]
    return max(status, faults.run_all(GROUNDWATER, run_case, gw))


if __name__ == "__main__":
    sys.exit(main())
