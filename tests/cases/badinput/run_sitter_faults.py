#!/usr/bin/env python3
"""Corruptions of a case, each as a user could make it: the Sitter example (examples/sitter, cut to
a few days of January 1990) and, one table per section, the cases of the sub-models built last: every one must end with its FATAL code and a message that names the fault (its
file or section, its key or cell, and the value), or run on and say what it did in a WARNING; never
a signal, never a silent success.

usage: run_sitter_faults.py --program P --mpiexec M --ranks K --example DIR --work DIR
                            [--table sitter|groundwater|superposition|station_mesh|routing|
                                     stations|irrigation|siltingup|gridlist]
                            [--only NAME]
"""

import argparse
import html
import math
import os
import re
import resource
import shutil
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import casecheck  # noqa: E402
import instances  # noqa: E402

CONTROL = "sitter.ctl"
# The diagnostics file of the first instance under its default name.
DIAG_FILE = "Tarnu_Diag_0.xml"
# Seconds: a case that runs longer hangs.
TIMEOUT = 120


@dataclass
class Case:
    name: str
    edits: list
    code: int
    messages: list = field(default_factory=list)
    days: int = 2
    # Messages that only the first instance is known to print: at more instances a fault found
    # elsewhere may reach the console as the launcher's abort line alone.
    first_instance_only: bool = False
    # For counts: the run must end within these seconds and this address space (MB) per process.
    seconds: float = 0.0
    memory_mb: int = 0
    # Messages no instance may print (a WARNING that misread the line).
    absent: list = field(default_factory=list)
    # For runs that end as expected: a check of their outputs against numbers computed here,
    # given the case's folder, returning what is wrong.
    check: object = None


# Edits: ("ctl", old, new) replaces text of the control file, which must occur exactly once;
# ("cell", grid, row, column, value) sets one cell of an ASCII grid (rows and columns from 1);
# ("text", file, old, new) replaces text of an input file, exactly once;
# ("keep", file, lines) cuts an input file after its first lines;
# ("record", file, date, value) gives every station of the record of the date the value;
# ("scale", file, factor) multiplies every value of a station file's records by factor;
# ("crlf",) writes every line end of the control file as carriage return and line feed;
# ("header", file, line, value) gives every station the value on a station file's header line (3 x,
# 4 y);
# ("blank", grid) makes every cell of an ASCII grid nodata;
# ("grow", grid, row, value) appends a value to a row of an ASCII grid (rows from 1);
# ("append", file, line) adds a line at the end of an input file;
# ("gridheader", grid, key, value) gives a key of an ASCII grid's header another value;
# ("sparse", file, size) extends an input file with NUL bytes to size bytes, without writing them;
# ("gridscale", grid, factor) multiplies every cell of an ASCII grid that is not nodata by factor;
# ("sub", file, pattern, replacement) replaces every match of a regular expression (lines matched by
# ^ and $) in an input file, which must match once at least;
# ("bom", file) puts a UTF-8 byte-order mark before an input file's text;
# ("fifo", file) puts a FIFO (named pipe) in an input file's place;
# ("link", file) moves an input file aside and puts a symbolic link to it in its place.


def ctl(old, new):
    return ("ctl", old, new)


def cell(grid, row, column, value):
    return ("cell", grid, row, column, value)


def text(path, old, new):
    return ("text", path, old, new)


def keep(path, lines):
    return ("keep", path, lines)


def record(path, date, value):
    return ("record", path, date, value)


SOIL = ("layers = 12; thickness = 0.15; ksat = 2.89e-6;\n"
        "  theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56;")


def scale(path, factor):
    return ("scale", path, factor)


def header(path, line, value):
    return ("header", path, line, value)


def blank(grid):
    return ("blank", grid)


def grow(grid, row, value):
    return ("grow", grid, row, value)


def append(path, line):
    return ("append", path, line)


def gridheader(grid, key, value):
    return ("gridheader", grid, key, value)


def sub(path, pattern, replacement):
    return ("sub", path, pattern, replacement)


def sparse(path, size):
    return ("sparse", path, size)


def gridscale(grid, factor):
    return ("gridscale", grid, factor)


def day_two_keeps_day_one(work):
    """What is wrong with a second day of temperature that no station reports: every zone's mean
    in out/temperature.stat must be the first day's."""
    _, _, rows = casecheck.read_statistic(os.path.join(work, "out", "temperature.stat"))
    days = {date: values for date, values in rows}
    first, second = days.get((1990, 1, 1, 24)), days.get((1990, 1, 2, 24))
    if first is None or second is None:
        return ["out/temperature.stat lacks the lines of 1 or 2 January 1990"]
    return [] if first == second else [f"2 January {second} differs from 1 January {first}"]


def bom(path):
    return ("bom", path)


def fifo(path):
    return ("fifo", path)


def link(path):
    return ("link", path)


def soil(**values):
    """The soil row with some of its values replaced."""
    row = SOIL
    for key, value in values.items():
        row = re.sub(rf"\b{key} = [^;]*;", f"{key} = {value};", row)
    return ctl(SOIL, row)


# Checks of runs that end as expected, given the case's folder: what is wrong.
def outputs_in(folder, name):
    """The run wrote name into folder (of the working directory), where the control file puts
    it."""
    def check(work):
        path = os.path.join(work, folder, name)
        return [] if os.path.isfile(path) else [f"no file {folder}/{name}"]
    return check


def kelsqd_minutes(hours):
    """The soil model's state file holds the storage constants of direct runoff of subbasins 1,
    2, ... as given in hours, in minutes (x 60)."""
    def check(work):
        with open(os.path.join(work, "out", "state.txt_0")) as f:
            line = [x for x in f.read().split("\n") if x.endswith("(kelsqd in min)")][0]
        values = [float(v) for v in line.split()[:-3]]
        expected = [60.0 * h for h in hours]
        if len(values) != len(expected) or any(abs(a - b) > 1e-9 * b
                                                for a, b in zip(values, expected)):
            return [f"kelsqd in minutes {values}, by hand {expected}"]
        return []
    return check


UNEDITED = {}
UNEDITED_LOCK = threading.Lock()
ARGS = None  # the runner's arguments, for a run of the case as it stands


def same_as_unedited(folder):
    """Every statistic (*.stat) in folder equals, byte for byte, that of a run of the case as it
    stands: the form edited reads as the plain one."""
    def check(work):
        with UNEDITED_LOCK:
            if "work" not in UNEDITED:
                plain = prepare(Case("unedited", [], 0), ARGS)
                run = instances.run(ARGS.mpiexec, ARGS.ranks, [ARGS.program, CONTROL], plain,
                                    instances.environment(), TIMEOUT)
                UNEDITED["work"] = plain if run.returncode == 0 else None
        plain = UNEDITED["work"]
        if plain is None:
            return ["the case as it stands does not run"]
        names = sorted(n for n in os.listdir(os.path.join(plain, folder)) if n.endswith(".stat"))
        problems = []
        for name in names:
            try:
                with open(os.path.join(work, folder, name), "rb") as f:
                    edited = f.read()
            except OSError:
                problems.append(f"no {folder}/{name}")
                continue
            with open(os.path.join(plain, folder, name), "rb") as f:
                if f.read() != edited:
                    problems.append(f"{folder}/{name} differs from the unedited run's")
        return problems
    return check


def reservoir_balances(*files):
    """Each reservoir file in out/ closes its balance row by row from its V0 (casecheck)."""
    def check(work):
        problems = []
        for name, v0 in files:
            try:
                casecheck.expect_reservoir_balance(os.path.join(work, "out", name), v0, 3600.0)
            except SystemExit:
                problems.append(f"out/{name} does not close its balance (see the output)")
        return problems
    return check


# The run from 27 February to 2 March 1990, and a record of 29 February 1990 (no leap year) after
# that of the 28th, the values of the 28th repeated.
FEBRUARY_END = ("start_end", "24 start hour\n27 start day\n2 start month",
                "2 end day\n3 end month")


def leap_day(path):
    return ("leap_day", path)


KELSQD = ctl("20.61 20.61 20.61 20.61 20.61 kelsqd (h)", "10 20 30 40 50 kelsqd (h)")
SUBBASIN_CODES = "1 2 3 4 5 subbasin codes"


CASES = [
    # Counts and sizes read from input, bounded before anything is allocated or looped.
    Case("flow_time_1e300", [cell("flow_times.asc", 3, 40, "1e300")], 6,
         ["input/flow_times.asc", "row 3, column 40", "1e+300"]),
    Case("flow_time_1e12", [cell("flow_times.asc", 3, 40, "1e12")], 6,
         ["input/flow_times.asc", "row 3, column 40", "1e+12"]),
    Case("flow_time_1e15_last_instance", [cell("flow_times.asc", 48, 14, "1e15")], 6,
         ["input/flow_times.asc", "row 48, column 14", "1e+15"]),
    Case("soil_layers_huge", [soil(layers="100000000")], 29,
         ["[soil_table] row 1 (code 1, name loam): layers 100000000 lies outside its range 1 to "
          "1000"]),
    Case("soil_rows_huge", [ctl("[soil_table]\n1\n", "[soil_table]\n100000000\n")], 30,
         ["[soil_table]: number of rows 100000000 lies outside its range 0 to"]),
    Case("radiation_subintervals_huge",
         [ctl("24 sub-intervals per step", "100000000 sub-intervals per step")], 17,
         ["[radiation_correction]: number of splittings 100000000 lies outside its range"]),
    # Soil and land use.
    Case("soil_layers_zero", [soil(layers="0")], 29,
         ["[soil_table] row 1 (code 1, name loam): layers 0 lies outside its range 1 to 1000"]),
    Case("soil_layers_negative", [soil(layers="-12")], 29,
         ["[soil_table] row 1 (code 1, name loam)",
          "a layer count of \"layers\" is not a non-negative integer: \"-12\""]),
    Case("soil_layers_fraction", [soil(layers="12.5")], 29,
         ["[soil_table] row 1 (code 1, name loam)", "\"layers\"", "12.5"]),
    Case("soil_layers_word", [soil(layers="twelve")], 29,
         ["[soil_table] row 1 (code 1, name loam)", "\"layers\"", "twelve"]),
    Case("soil_theta_sat_below_theta_res", [soil(theta_sat="0.05")], 29,
         ["[soil_table] row 1 (code 1, name loam)", "theta_sat", "0.05", "theta_res"]),
    Case("soil_ksat_zero", [soil(ksat="0")], 29,
         ["[soil_table] row 1 (code 1, name loam): ksat of layer 1 0 lies outside its range 0 to 1 "
          "(0 excluded) m/s"]),
    Case("soil_par_n_one", [soil(Par_n="1")], 29,
         ["[soil_table] row 1 (code 1, name loam): Par_n of layer 1 1 lies outside its range"]),
    Case("soil_alpha_negative", [soil(alpha="-3.6")], 29,
         ["[soil_table] row 1 (code 1, name loam)", "alpha", "-3.6"]),
    Case("soil_thickness_zero", [soil(thickness="0")], 29,
         ["[soil_table] row 1 (code 1, name loam): thickness of layer 1 0 lies outside its range "
          "0 to 1000 (0 excluded) m"]),
    Case("soil_thickness_1e300", [soil(thickness="1e300")], 29,
         ["[soil_table] row 1 (code 1, name loam): thickness of layer 1 1e+300 lies outside"]),
    Case("root_depth_negative",
         [ctl("RootDepth = 0.3 0.4 0.4 0.3", "RootDepth = 0.3 -0.4 0.4 0.3")], 29,
         ["[landuse_table] row 1 (code 1, name grassland)", "RootDepth", "-0.4"]),
    Case("soil_step_not_whole_minutes",
         [ctl("[unsatzon_model]\n1 control flag\n1440 time step (min)",
              "[unsatzon_model]\n1 control flag\n1440.5 time step (min)")], 17,
         ["[unsatzon_model]: time step 1440.5 lies outside its range a whole number of minutes"]),
    # A sub-model step that does not fit the model's day.
    Case("soil_step_1441",
         [ctl("[unsatzon_model]\n1 control flag\n1440 time step (min)",
              "[unsatzon_model]\n1 control flag\n1441 time step (min)")], 17,
         ["error in control file, [unsatzon_model]: time step 1441 lies outside its range a whole "
          "fraction of a day"]),
    # Grids.
    Case("slope_nodata", [cell("slope_angle.asc", 3, 40, "-9999")], 22,
         ["input/slope_angle.asc", "row 3, column 40", "nodata"]),
    Case("slope_95", [cell("slope_angle.asc", 48, 14, "95")], 22,
         ["input/slope_angle.asc", "row 48, column 14", "95"]),
    Case("dem_nodata", [cell("dem.asc", 3, 40, "-9999")], 22,
         ["input/dem.asc", "row 3, column 40", "nodata"]),
    Case("dem_nan_last_instance", [cell("dem.asc", 48, 14, "nan")], 22,
         ["input/dem.asc", "row 48, column 14", "nan"]),
    Case("aspect_400", [cell("slope_aspect.asc", 3, 40, "400")], 22,
         ["input/slope_aspect.asc", "row 3, column 40", "400"]),
    # A row of a value more and a row more than the header were dropped unseen; the row at fault
    # is named, not a later cell.
    Case("slope_row_of_56_values", [grow("slope_angle.asc", 12, "7.5")], 22,
         ["error reading ascii grid input/slope_angle.asc in ASCII-Format in row 12, col 56 "
          "(line 18): the line holds 56 values, a row of its header 55"]),
    Case("slope_row_more", [append("slope_angle.asc", "\t".join(["3.5"] * 55))], 22,
         ["error reading ascii grid input/slope_angle.asc in ASCII-Format: line 57 holds values "
          "beyond the 50 rows of 55 columns of its header"]),
    # GIS exports carry noise in the last digits of the cell size; a real difference is named.
    Case("aspect_cellsize_noise", [gridheader("slope_aspect.asc", "cellsize", "250.0000001")], 0,
         ["reached end of simulation sucessfully"]),
    Case("aspect_cellsize_off", [gridheader("slope_aspect.asc", "cellsize", "250.01")], 24,
         ["input/slope_aspect.asc has not the specified grid measures",
          "differing: cellsize 250 of the model, 250.01 of the file (beyond a relative 1e-06)"]),
    # Codes read by a section that does not check them pass the check of every grid and
    # statistic.
    Case("soil_write_code_negative",
         [ctl("sb05.asc\n0 write code", "sb05.asc\n-3 write code")], 17,
         ["(sb05.asc) of unsatzon_model: write code -3 lies outside its range 0 to 9999"]),
    Case("soil_statistic_code_negative",
         [ctl("gwstand.stat 2001 daily", "gwstand.stat -2001 daily")], 17,
         ["error in statistic gwstand.stat: statistics code -2001 lies outside its range -1 to "
          "1000 (none) or mode * 1000 + 1 to 999 intervals per line"]),
    # Routing.
    Case("channel_length_negative", [ctl("L= 4328.4", "L= -4328.4")], 17,
         ["OL 5", "channel length", "-4328.4"]),
    Case("channel_slope_negative", [ctl("I= 0.0249", "I= -0.0249")], 17,
         ["OL 5", "slope", "-0.0249"]),
    Case("channel_width_negative", [ctl("Bh= 8, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= 0.0249",
                                        "Bh= -8, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= 0.0249")],
         17, ["OL 5", "width of the main channel", "-8"]),
    Case("subbasin_described_twice", [ctl("TG 3 (AE= 21.9375", "TG 2 (AE= 21.9375")], 41,
         ["subbasin 2", "routing descriptions 2 and 4"]),
    # A decimal comma was read up to the comma (kh 0, a channel without retention); a unit typed
    # without a blank leaves the number, as before, now said.
    Case("channel_kh_decimal_comma",
         [ctl("OL 2 (kh= 0.041667", "OL 2 (kh= 0,041667")], 17,
         ["error in control file, the storage constant of the main channel of the channel entry "
          "OL 2 \"0,041667\" holds a decimal comma: only 0 would be read; a number takes a decimal "
          "point (0.041667) (routing description 5 of [routing_model])"]),
    Case("subbasin_area_decimal_comma", [ctl("TG 4 (AE= 13.125", "TG 4 (AE= 13,125")], 17,
         ["the area of TG 4 \"13,125\" holds a decimal comma: only 13 would be read"]),
    Case("channel_length_with_unit", [ctl("L= 4328.4,", "L= 4328.4m,")], 0,
         ["control file, the channel length of the channel entry OL 5 \"4328.4m\": a "
          "letter follows the number without a blank; the run takes 4328.4 (routing description 4 "
          "of [routing_model])", "reached end of simulation sucessfully"]),
    # Snow and evapotranspiration.
    Case("degree_day_factor_negative",
         [ctl("4.521 C0 degree-day factor", "-4.521 C0 degree-day factor")], 17,
         ["[snow_model]", "C0", "-4.521"]),
    Case("transzone_negative", [ctl("1.0 transzone", "-1.0 transzone")], 17,
         ["[snow_model]", "transzone", "-1"]),
    Case("pec_negative", [ctl("1 1 1 1 1 1 1 1 1 1 1 1\n", "1 1 1 -1 1 1 1 1 1 1 1 1\n")], 45,
         ["[evapotranspiration]", "PEC", "April", "-1"]),
    Case("pec_eleven_values", [ctl("1 1 1 1 1 1 1 1 1 1 1 1\n", "1 1 1 1 1 1 1 1 1 1 1\n")], 45,
         ["[evapotranspiration]", "PEC", "fewer than 12 numbers"]),
    Case("temperature_limits_upside_down",
         [ctl("-60 lower limit\n-60 value given below the lower limit\n50 upper limit",
              "50 lower limit\n-60 value given below the lower limit\n-60 upper limit")], 17,
         ["[temperature]: upper limit of results -60 lies outside its range 50 or more"]),
    Case("latitude_147", [ctl("47.29 latitude", "147.29 latitude")], 17,
         ["[coordinates]", "latitude", "147.29"]),
    # Input that runs on, saying what it did.
    Case("stations_at_nodata", [record("temperature.dat", "1990\t1\t2\t24", "-9999")], 0,
         ["no station of temperature in input/temperature.dat reports a valid value from "
          "2.1.1990 24 h on", "1 step(s) of temperature had no station"],
         check=day_two_keeps_day_one),
    # Without a value at the first step no grid can stand in: the sub-models would compute with
    # the nodata value, -9999 degC or mm. Every variable alike, whether its values are the grids'
    # nodata value or lie beyond N.
    Case("temperature_missing_all_run",
         [record("temperature.dat", f"1990\t1\t{day}\t24", "-9999") for day in (1, 2)], 49,
         ["no station of temperature in input/temperature.dat reports a valid value (every value "
          "lies beyond the nodata value 9999 or is the grids' nodata value -9999) at 1.1.1990 "
          "24 h, the first step of the run, and no earlier step left a grid to keep"]),
    Case("precipitation_missing_first_day",
         [record("precipitation.dat", "1990\t1\t1\t24", "-99999")], 49,
         ["no station of precipitation in input/precipitation.dat reports a valid value",
          "at 1.1.1990 24 h, the first step of the run"]),
    Case("start_day_0", [ctl("24 start hour\n1 start day", "24 start hour\n0 start day")], 0,
         ["[model_time]: start day 0 lies outside its range 1 to 31; the run takes 1"]),
    Case("observed_negative",
         [text("observed_discharge.txt", "1990\t1\t2\t24\t0.697", "1990\t1\t2\t24\t-0.697")],
         0, ["negative discharge -0.697 in column 1 for 3.1.1990 0h in",
             "observed_discharge.txt: taken as missing"]),
    # A daily gauge dated at 0 h (its day's mean under the next day's midnight): read at the time
    # of its date it was compared a day off without a word; the run dates its days at 24 h.
    Case("observed_day_ends_at_0_h",
         [text("observed_discharge.txt", "1990\t1\t1\t24\t0.636", "1990\t1\t2\t0\t0.636")], 36,
         ["error comparing dates in input/observed_discharge.txt: line 2 holds 2.1.1990 0 h, the "
          "time the run dates 1.1.1990 24 h: the run's steps carry the dates of its station "
          "records, whose day ends at hour 24, and a row is read at the step of its own date; date "
          "the rows so (hours 1 to 24)"]),
    # 23 hourly rows before each day's row of 24 h in the daily run's two days: 46 rows that no
    # step's date meets, passed over with one WARNING (the days read ahead count none).
    Case("observed_hourly_in_a_daily_run",
         [text("observed_discharge.txt", f"1990\t1\t{day}\t24\t",
               "".join(f"1990\t1\t{day}\t{hour}\t0.6\n" for hour in range(1, 24)) +
               f"1990\t1\t{day}\t24\t") for day in (1, 2)], 0,
         ["observed runoff: 46 row(s) of input/observed_discharge.txt lie between the run's steps "
          "of 1440 minutes, the first at line 2 (1.1.1990 1h): they are passed over, as a step "
          "compares the row of its own date alone", "reached end of simulation sucessfully"]),
    # A path with a blank: a name ends at its first blank, so one cut there would read or write
    # another file ("outetp.stat" in the case's folder); it ends naming the whole path.
    Case("output_directory_with_a_blank",
         [ctl("DefaultOutputDirectory = out/", "DefaultOutputDirectory = out dir/")], 17,
         ["DefaultOutputDirectory: the path \"out dir/\" holds a blank; a name there ends at its "
          "first blank, so blanks are not allowed in paths"]),
    Case("symbol_value_with_a_blank", [ctl("$set $input = input/", "$set $input = input files/")],
         17, ["value of symbol $input at line 6 of control file sitter.ctl: the path \"input "
              "files/\" holds a blank"]),
    Case("zone_grid_with_a_blank",
         [ctl("$input//subbasins.asc\n", "$input//sub basins.asc\n")], 17,
         ["the path \"input/sub basins.asc\" holds a blank"]),
    Case("standard_grid_with_a_blank",
         [ctl("$input//subbasins.asc river_links", "$input//sub basins.asc river_links")], 17,
         ["grid 10: the path \"input/sub basins.asc\" holds a blank"]),
    Case("observed_discharge_with_a_blank",
         [ctl("$input//observed_discharge.txt observed",
              "$input//observed discharge.txt observed")],
         17, ["the path \"input/observed discharge.txt\" holds a blank"]),
    # A comparison asked for and dropped is said where warnings are looked for.
    Case("observed_discharge_missing",
         [ctl("$input//observed_discharge.txt observed", "$input//observed_gone.txt observed")], 0,
         ["error opening input/observed_gone.txt",
          "Routing will be done without comparison to observed discharge data!"]),
    # A temperature file cut short names itself, not the precipitation that goes on.
    Case("temperature_cut_short", [keep("temperature.dat", 7)], 52,
         ["the input of temperature in input/temperature.dat ends at 2.1.1990 24 h, while that "
          "of precipitation in input/precipitation.dat goes on to 3.1.1990 24 h"], days=4),
    # Values bound by their position while the text names another; references to nothing,
    # repeats, and values beyond what physics gives.
    Case("channel_kh_and_kv_swapped",
         [ctl("OL 5 (kh= 0.041667, kv= 0.208333,", "OL 5 (kv= 0.208333, kh= 0.041667,")], 17,
         ["error in control file, the channel entry OL 5 labels its 1. value \"kv\", the place of "
          "kh (storage constant of the main channel), while kv (storage constant of the flood "
          "plain) is its 2. value"]),
    Case("subbasin_codes_descending",
         [ctl("1 2 3 4 5 subbasin codes", "5 4 3 2 1 subbasin codes")], 10,
         ["error reading code[4] for unsatzon_model: the subbasin codes must be given in "
          "ascending order (4 after 5)"]),
    Case("slope_grid_misspelt",
         [ctl("slope_angle.asc slope_angle fillcode", "slope_angle.asc slope_angel fillcode")], 0,
         ["[standard_grids], grid 2 (slope_angel, ", "no sub-model reads a grid of this name, "
          "while one asked for slope_angle"]),
    Case("slope_grid_given_twice",
         [ctl("[standard_grids]\n11\n", "[standard_grids]\n12\n"),
          ctl("$input//slope_aspect.asc slope_aspect fillcode = 0 writecode = 0\n",
              "$input//slope_aspect.asc slope_aspect fillcode = 0 writecode = 0\n"
              "$input//flow_times.asc slope_angle fillcode = 0 writecode = 0\n")], 0,
         ["[standard_grids], grids 2 and 4 are both slope_angle, from input/slope_angle.asc and "
          "input/flow_times.asc: the sub-models read the first, input/slope_angle.asc; the second "
          "is not used"]),
    Case("soil_code_fraction",
         [ctl("soil_types readcode = 0 defaultValue = 1 ", "soil_types readcode = 0 "
              "defaultValue = 1.5 ")], 32,
         ["soil type 1.5 in grid none.asc (soil_types), row 3, column 40,", "is no whole number: "
          "the codes of the soil table in the control file are whole numbers"]),
    Case("subbasin_without_channel",
         [ctl("OL 5 (kh= 0.041667, kv= 0.208333, Bh= 8, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, "
              "I= 0.0249, L= 4328.4, AE= 15.0)\n", "")], 0,
         ["[routing_model], subbasin 5 (TG of routing description 1): it flows into no other "
          "subbasin, as no OL or SUMTRIB entry names it: its water leaves at its own outlet and "
          "does not reach the outlet of subbasin 1"]),
    Case("two_statistics_one_file", [ctl("etr.stat 2001 daily", "etp.stat 2001 daily")], 17,
         ["error in statistic etp.stat: another statistic of the run writes the file",
          "both would append their lines into one file under one header"]),
    Case("root_depth_in_cm",
         [ctl("RootDepth = 0.3 0.4 0.4 0.3", "RootDepth = 30 40 40 30")], 0,
         ["[landuse_table] row 1 (code 1, name grassland): RootDepth (value 1) 30: deeper than "
          "the roots of any crop or forest"]),
    Case("leaf_area_index_350", [ctl("LAI = 1 3.5 3.5 1", "LAI = 100 350 350 100")], 29,
         ["[landuse_table] row 1 (code 1, name grassland): LAI (value 1) 100 lies outside its "
          "range 0 to 30"]),
    Case("snow_correction_15",
         [ctl("0 do_it: 0 leaves", "1 do_it: 0 leaves"),
          ctl("1.0 snow factor constant", "15 snow factor constant")], 17,
         ["[precipitation_correction]: snow factor constant 15 lies outside its range 0 to 10 "
          "(0 excluded)"]),
    Case("statistic_code_letter_glued",
         [ctl("\nstorage.stat 2001 daily", "\nstorage.stat 20O1 daily")], 0,
         ["[SurfaceRoutingModel]: code of the surface storage statistic \"20O1\": a letter "
          "follows the number without a blank; the run takes 20"]),
    Case("longest_routing_sub_step_below_shortest",
         [ctl("3600 longest routing sub-step", "300 longest routing sub-step")], 0,
         ["[SurfaceRoutingModel]: minimum sub time step 600: the shortest routing sub-step of "
          "600 s is longer than the longest of 300 s: a routing sub-step takes the shortest where "
          "the flow needs a shorter one, else the longest (288 passes in a soil sub-step of "
          "86400 s)", "reached end of simulation sucessfully"]),
    # ASCII grids as GIS programs write them: header words in upper case (the zone grid, whose
    # header sets the model's geometry), the centre of the lower left cell (corner + 125 m of the
    # 250 m cells), a footer after the last row. A centre given with the corner's value lies half
    # a cell off (2742538.1 - 125 = 2742413.1); a file of 2 GB behind the header is refused from
    # its size, not read into memory.
    Case("grid_header_in_upper_case",
         [text("subbasins.asc", key, key.upper()) for key in
          ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value")], 0,
         ["reached end of simulation sucessfully"]),
    Case("grid_header_cell_centre",
         [text("slope_angle.asc", "xllcorner\t2742538.115867", "xllcenter\t2742663.115867"),
          text("slope_angle.asc", "yllcorner\t1233562.145222", "YLLCENTER\t1233687.145222")], 0,
         ["reached end of simulation sucessfully"]),
    Case("grid_header_corner_given_as_centre",
         [text("slope_angle.asc", "xllcorner\t2742538.115867", "xllcenter\t2742538.115867")], 24,
         ["input/slope_angle.asc has not the specified grid measures",
          "differing: xllcorner 2742538.115867 of the model, 2742413 of the file"]),
    Case("grid_footer_comment", [append("slope_angle.asc", "# exported 2019")], 0,
         ["ascii grid input/slope_angle.asc: the text from line 57 (\"# exported 2019\") "
          "on follows the last of its 50 rows and is no value: it is not read",
          "reached end of simulation sucessfully"]),
    Case("grid_footer_then_a_row", [append("slope_angle.asc", "# exported 2019"),
                                    append("slope_angle.asc", "\t".join(["3.5"] * 55))], 22,
         ["error reading ascii grid input/slope_angle.asc in ASCII-Format: line 58 holds values "
          "beyond the 50 rows of 55 columns of its header"]),
    Case("grid_file_of_2_gb", [sparse("slope_angle.asc", 2 << 30)], 22,
         ["error reading ascii grid input/slope_angle.asc: the file holds 2147483648 bytes, more "
          "than the", "it is no grid of its header"], seconds=30.0, memory_mb=3072),
    # Codes that have a meaning: -1 switches a statistic or a grid off.
    Case("soil_write_code_minus_1", [ctl("sb05.asc\n0 write code", "sb05.asc\n-1 write code")], 0,
         ["(sb05.asc) of unsatzon_model: write code -1 lies outside its range 0 to 9999; taken as "
          "0: the grid is not written", "reached end of simulation sucessfully"]),
    # Messages that named another fault than the one made.
    Case("leap_day_1990_in_temperature", [FEBRUARY_END, leap_day("temperature.dat")], 49,
         ["error in station file input/temperature.dat, line 65: impossible date: year 1990, "
          "month 2, day 29, hour 24 (February 1990 has 28 days)"]),
    Case("leap_day_1990_in_every_file",
         [FEBRUARY_END] + [leap_day(f) for f in ("temperature.dat", "precipitation.dat",
                                                 "sunshine_duration.dat")], 49,
         ["impossible date: year 1990, month 2, day 29, hour 24 (February 1990 has 28 days)"]),
    Case("temperature_named_twice",
         [ctl("temperature\nprecipitation\nsunshine_duration",
              "temperature\ntemperature\nsunshine_duration")], 17,
         ["error in control file, [meteo_names]: name 2 \"temperature\" repeats name "
          "1: each variable is named once"]),
    Case("radiation_correction_hourly_in_a_daily_model",
         [ctl("1440 time step (min)\n1 method of correction",
              "60 time step (min)\n1 method of correction")], 33,
         ["error in control file, [snow_model]: the time step 1440 min (above 720) reads the night "
          "temperature \"temperature_night\", which the radiation correction keeps only when its "
          "own time step lies above 720 min as well: give [radiation_correction] the time step "
          "1440 min"]),
    Case("landuse_method_word_in_other_case",
         [ctl("method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95",
              "method = VariableDaycount; RootDist = 1.0; TReduWet = 0.95")], 29,
         ["[landuse_table] row 1: method \"VariableDaycount\" is none of the methods of a block "
          "row (VariableDayCount, DynamicPhenology_1, DynamicPhenology_2, DynamicPhenology_3, "
          "DynamicPhenology_4; written as here, capitals included)"]),
    # Station elevations that leave the fitted profile nothing to fit, or that lie in another unit
    # than the elevation model: said at set-up, the run goes on as the profile gives.
    Case("stations_at_one_elevation", [header("temperature.dat", 2, "1500")], 0,
         ["all 8 stations of temperature in input/temperature.dat stand at 1500 m: the elevation "
          "profile of method 10 fitted to them has no gradient, and every elevation takes the "
          "stations' mean value at each step", "reached end of simulation sucessfully"]),
    # Each station against the elevation model at its own cell: the highest band station, B35 at
    # 2493.9 m, stands on a cell of 2414.09 m, in feet 2414.09 x 3.2808 = 7920.15.
    Case("station_altitudes_in_km",
         [text("temperature.dat", "793.9\t1043.9\t1293.9\t1543.9\t1793.9\t2043.9\t2293.9\t2493.9",
               "0.7939\t1.0439\t1.2939\t1.5439\t1.7939\t2.0439\t2.2939\t2.4939")], 0,
         ["8 of the 8 station(s) of temperature in input/temperature.dat stand more than 500 m "
          "above or below the elevation model input/dem.asc at their cells, the farthest, station "
          "8 (B35), at 2.4939 m on a cell of 2414.09 m (row 45, column 7): are the station "
          "altitudes and the elevation model both in metres",
          "Method 10 takes each cell's value at its elevation from them as given",
          "reached end of simulation sucessfully"]),
    Case("elevation_model_in_feet", [gridscale("dem.asc", 3.2808)], 0,
         ["8 of the 8 station(s) of temperature in input/temperature.dat stand more than 500 m "
          "above or below the elevation model input/dem.asc at their cells, the farthest, station "
          "8 (B35), at 2493.9 m on a cell of 7920.15 m (row 45, column 7)",
          "8 of the 8 station(s) of precipitation in input/precipitation.dat stand more than",
          "reached end of simulation sucessfully"]),
    # Every file ends before the model time: said at set-up, not after the run.
    Case("model_time_beyond_the_data",
         [keep(f, 7) for f in ("temperature.dat", "precipitation.dat", "sunshine_duration.dat")],
         0, ["the data of temperature in input/temperature.dat end at 2.1.1990 24 h, before the "
             "end of the model time 4.1.1990 24 h: the run will end with the data's last date",
             "the data of sunshine_duration in input/sunshine_duration.dat end at 2.1.1990 24 h",
             "reached end of simulation sucessfully"], days=4),
    # A code out of range named its file alone.
    Case("subbasin_code_negative", [cell("subbasins.asc", 48, 14, "-3")], 3,
         ["invalid zone code in input/subbasins.asc", "(first at row 48, column 14: -3)"]),
    Case("control_file_in_utf16", [("utf16",)], 17,
         ["sitter.ctl holds a NUL byte at column", "a control file is text; the file looks UTF-16 "
          "encoded (two bytes per character): save it as UTF-8 or ASCII"]),
    # Whole numbers written with a point are read as the whole numbers, by every reader, without
    # taking the comment's first word for text glued to them.
    Case("whole_numbers_written_with_a_point",
         [ctl("2 method: fixed step", "2.0 method: fixed step"),
          ctl("etp.stat 2001 daily", "etp.stat 2001.0 daily"),
          ctl("[soil_table]\n1\n", "[soil_table]\n1.0\n"),
          ctl("[landuse_table]\n1\n", "[landuse_table]\n1.00\n")], 0,
         ["reached end of simulation sucessfully"],
         absent=["a letter follows the number", "WARNING: control file, [unsatzon_model]",
                 "WARNING: control file, [evapotranspiration]"]),
    # A path with blanks is named whole, up to the line's next key or number, with its section.
    Case("paths_with_blanks_named_whole",
         [ctl("[elevation_model]\n$input//dem.asc", "[elevation_model]\nin put/dem.asc")], 17,
         ["error in control file, [elevation_model], Name: the path \"in put/dem.asc\" holds a "
          "blank; a name there ends at its first blank, so blanks are not allowed in paths"]),
    Case("standard_grid_with_two_blanks",
         [ctl("$input//slope_angle.asc slope_angle", "in put/slope angle.asc slope_angle")], 17,
         ["[standard_grids], grid 2: the path \"in put/slope angle.asc\" holds a blank"]),
    Case("observed_discharge_with_two_blanks",
         [ctl("$input//observed_discharge.txt observed", "in put/obs q.txt observed")], 17,
         ["error in control file, [routing_model], name of spec.discharge files: the path \"in "
          "put/obs q.txt\" holds a blank"]),
    Case("statistic_name_with_a_blank", [ctl("qd.stat 2001 daily", "qd stat 2001 daily")], 17,
         ["error in control file, [unsatzon_model], name of the QDstatfiles: the path \"qd "
          "stat\" holds a blank"]),
    Case("observed_discharge_in_a_missing_folder",
         [ctl("$input//observed_discharge.txt observed",
              "$input//gone/observed_discharge.txt observed")],
         0, ["error opening input/gone/observed_discharge.txt: No such file or directory",
             "Routing will be done without comparison to observed discharge data!"]),
    # Grids written under one name overwrite each other; grids only read share "none.asc".
    Case("written_grids_share_a_file",
         [ctl("none.asc landuse readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0",
              "none.asc landuse readcode = 0 defaultValue = 1 fillcode = 0 writecode = 1"),
          ctl("none.asc soil_types readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0",
              "none.asc soil_types readcode = 0 defaultValue = 1 fillcode = 0 writecode = 3")], 17,
         ["grid landuse (none.asc)", "grid soil_types (none.asc)",
          "would both write the file out/none.asc"]),
    # A value is one word and the rest of its line free text, as the readers read it; only where
    # the next word goes on a path (the cases above) was a name cut by a blank.
    Case("symbol_value_then_free_text",
         [ctl("$set $input = input/", "$set $input = input/ the basin grids")], 0,
         ["reached end of simulation sucessfully"], absent=["holds a blank"],
         check=same_as_unedited("out")),
    Case("output_directory_then_free_text",
         [ctl("DefaultOutputDirectory = out/",
              "DefaultOutputDirectory = out/ results of the first try")], 0,
         ["reached end of simulation sucessfully"], absent=["holds a blank"],
         check=outputs_in("out", "qd.stat")),
    # Subbasin codes are read up to the largest, also over line ends; the rest of that line is
    # free text. The storage constants land where the codes put them (by hand, in minutes).
    Case("subbasin_codes_then_a_comment_with_a_code",
         [ctl(SUBBASIN_CODES, "1 2 3 4 5 5 subbasins, codes ascending"), KELSQD], 0,
         ["reached end of simulation sucessfully"], check=kelsqd_minutes([10, 20, 30, 40, 50])),
    Case("subbasin_codes_over_two_lines",
         [ctl(SUBBASIN_CODES, "1 2 3\n4 5 subbasin codes"), KELSQD], 0,
         ["reached end of simulation sucessfully"], check=kelsqd_minutes([10, 20, 30, 40, 50])),
    Case("subbasin_codes_grouped_over_two_lines",
         [ctl(SUBBASIN_CODES, "1\n3 5 subbasin codes"),
          ctl("20.61 20.61 20.61 20.61 20.61 kelsqd (h)", "10 30 50 kelsqd (h)")], 0,
         ["reached end of simulation sucessfully"], check=kelsqd_minutes([10, 10, 30, 30, 50])),
    # A list that descends before its largest code, or from it, would give the values to other
    # subbasins. A subbasin code 0 takes the first value of every line, so that a line of one
    # value per code falls short: the message names the cell.
    Case("subbasin_codes_descending_before_the_largest",
         [ctl(SUBBASIN_CODES, "1 3 2 4 5 subbasin codes")], 10,
         ["error reading code[2] for unsatzon_model: the subbasin codes must be given in "
          "ascending order (2 after 3)"]),
    Case("subbasin_code_0", [cell("subbasins.asc", 3, 40, "0")], 10,
         ["error reading kelsqd[5] for unsatzon_model (grid zonegrid_soilmodel "
          "(input/subbasins.asc), cell row 3 column 40 holds the subbasin code 0, below the "
          "codes a list can give: it takes the first value of every line, ahead of the codes "
          "listed)"]),
    # A byte-order mark before an ASCII grid, as before the control file and station files.
    Case("grid_with_a_byte_order_mark",
         [bom("subbasins.asc"), bom("slope_angle.asc"), bom("temperature.dat")], 0,
         ["reached end of simulation sucessfully"], check=same_as_unedited("out")),
    Case("control_file_with_a_byte_order_mark",
         [("bomctl",), ctl("# Sitter at Appenzell", "[output_interval]\n# Sitter at Appenzell"),
          ctl("routing. Run from examples/sitter/.\n$set $input = input/\n[output_interval]\n",
              "routing. Run from examples/sitter/.\n$set $input = input/\n")], 0,
         ["reached end of simulation sucessfully"], check=same_as_unedited("out")),
    # Inputs that are no regular files: a FIFO waited for a writer for ever, /dev/zero was read
    # without end, a folder read as empty; a link to a file is that file.
    Case("station_file_a_fifo", [fifo("temperature.dat")], 49,
         ["error opening input/temperature.dat: it is a FIFO (named pipe), not a regular file"],
         seconds=30.0),
    Case("observed_discharge_dev_zero",
         [ctl("$input//observed_discharge.txt observed", "/dev/zero observed")], 37,
         ["error opening /dev/zero: it is a character device, not a regular file"],
         seconds=30.0),
    Case("elevation_model_a_folder",
         [ctl("[elevation_model]\n$input//dem.asc", "[elevation_model]\ninput")], 21,
         ["error opening input: it is a directory, not a regular file"]),
    Case("inputs_behind_links", [link("temperature.dat"), link("dem.asc")], 0,
         ["reached end of simulation sucessfully"], check=same_as_unedited("out")),
    # A second number on a line of one value is a comment, as any text after a value.
    Case("latitude_in_degrees_and_minutes", [ctl("47.29 latitude", "47 17 latitude")], 0,
         ["control file, [coordinates]: geographic latitude \"47 17\": a second number follows "
          "the value on its line of one value; the run takes 47 and the rest of the line for a "
          "comment", "reached end of simulation sucessfully"]),
]


# A count that is refused before anything is allocated ends at once and small.
COUNT_BOUND = {"seconds": 30.0, "memory_mb": 3072}

GROUNDWATER = [
    Case("gw_layers_huge", [ctl("2 number of layers", "100000000 number of layers")], 17,
         ["[groundwater_flow]: number of layers 100000000 lies outside its range 1 to 55"],
         **COUNT_BOUND),
    Case("gw_maxiter_2e9_error_0",
         [ctl("500 maxiter\n1e-10 maxerror_allowed", "2000000000 maxiter\n0 maxerror_allowed")],
         17, ["[groundwater_flow]: maxiter 2000000000 lies outside its range 1 to 100000"],
         **COUNT_BOUND),
    Case("gw_maxerror_negative", [ctl("1e-10 maxerror_allowed", "-1e-10 maxerror_allowed")], 17,
         ["[groundwater_flow]: maxerror_allowed -1e-10 lies outside its range 0 to 1000 m"]),
    Case("gw_sor_2", [ctl("0 sor parameter", "2 sor parameter")], 17,
         ["[groundwater_flow]: sor-parameter 2 lies outside its range below 2"]),
    Case("gw_pond_flag_2", [ctl("1 Use-Pond-Flag", "2 Use-Pond-Flag")], 17,
         ["error in control file, [groundwater_flow]: Use-Pond-Flag 2 lies outside its range 0 or "
          "1"]),
    Case("gw_step_100000", [ctl("[groundwater_flow]\n1 control flag\n60 time step (min)",
                                "[groundwater_flow]\n1 control flag\n100000 time step (min)")],
         17, ["[groundwater_flow]: time step 100000 lies outside its range a whole fraction"]),
    Case("gw_alpha_nan", [ctl("1 alpha: fully implicit", "nan alpha: fully implicit")], 17,
         ["alpha in ; groundwater_flow: nan is not a finite number"]),
    # Write codes: a negative one wrote nothing, a fifth digit was dropped, both without a word;
    # a digit that writes nothing keeps that meaning, said in a WARNING.
    Case("gw_write_code_negative",
         [ctl("gw/heads_2.grd\n2 write code", "gw/heads_2.grd\n-7 write code")], 17,
         ["error in control file, [groundwater_flow]: Writegrid (hydraulic heads) of layer 2 -7 "
          "lies outside its range 0 to 9999"]),
    Case("gw_write_code_minus_1",
         [ctl("gw/heads_2.grd\n2 write code", "gw/heads_2.grd\n-1 write code")], 0,
         ["[groundwater_flow]: Writegrid (hydraulic heads) of layer 2 -1 lies outside its range 0 "
          "to 9999; taken as 0: the grid is not written", "reached end of simulation sucessfully"]),
    Case("gw_write_code_9", [ctl("gw/balance_2.grd\n3\n", "gw/balance_2.grd\n9\n")], 0,
         ["[groundwater_flow]: Writegrid balances of layer 2 9: its ones digit 9 writes the grid "
          "never, as 0 does"]),
    # A million sub-steps of 3.6 ms an hour ran for days.
    Case("gw_substeps_million",
         [ctl("1 sub-step per time step", "1000000 sub-steps per time step")], 17,
         ["error in control file, [soil_surface_groundwater_substeps]: number of sub-steps 1000000 "
          "lies outside its range 3600 or less; a groundwater sub-step lasts at least 1 s"],
         **COUNT_BOUND),
    Case("gw_well_1e300", [cell("well.asc", 4, 5, "1e300")], 10,
         ["gw_boundary_fix_q_2 (", "cell row 4 column 5: fixed inflow 1e+300 lies outside its range"]),
    Case("gw_conductivity_negative",
         [ctl("gw_k_x_2 readcode = 0 defaultValue = 5e-6", "gw_k_x_2 readcode = 0 defaultValue = -1")],
         10, ["grid gw_k_x_2 (", "hydraulic conductivity -1 lies outside its range 0 to 1 m/s"]),
    Case("gw_thickness_zero",
         [ctl("aquifer_thickness_2 readcode = 0 defaultValue = 30",
              "aquifer_thickness_2 readcode = 0 defaultValue = 0")],
         10, ["grid aquifer_thickness_2 (", "aquifer thickness 0 lies outside its range"]),
    Case("gw_kolmation_1e12",
         [ctl("gw_kolmation_1 readcode = 0 defaultValue = 1e-7",
              "gw_kolmation_1 readcode = 0 defaultValue = 1e12")],
         10, ["grid gw_kolmation_1 (", "leakage coefficient 1000000000000 lies outside"]),
    Case("gw_storage_1_5",
         [ctl("gw_storage_coeff_2 readcode = 0 defaultValue = 0.005",
              "gw_storage_coeff_2 readcode = 0 defaultValue = 1.5")],
         10, ["grid gw_storage_coeff_2 (", "storage coefficient 1.5 lies outside"]),
    Case("gw_fixed_head_1e12",
         [ctl("gw_boundary_fix_h_1 readcode = 0 defaultValue = -9999",
              "gw_boundary_fix_h_1 readcode = 0 defaultValue = 1e12")],
         10, ["grid gw_boundary_fix_h_1 (", "fixed head 1000000000000 lies outside"]),
    # River exchange.
    # A river width or depth of 0 is no river there: the channel cells run on, said in a WARNING.
    Case("river_width_zero",
         [ctl("river_width readcode = 0 defaultValue = 5", "river_width readcode = 0 defaultValue = 0")],
         0, ["grid river_width (none.asc), cell row", "river width 0: a channel cell "
             "(river_links above 0) without a river width exchanges no water with its river"]),
    Case("river_depth_negative",
         [ctl("river_depth readcode = 0 defaultValue = 1", "river_depth readcode = 0 defaultValue = -1")],
         10, ["error in grid river_depth (none.asc), cell row", "river depth -1 lies outside its "
              "range nodata or 0 (no river) or above 0 to 1000 m"]),
    Case("river_width_1e300",
         [ctl("river_width readcode = 0 defaultValue = 5", "river_width readcode = 0 defaultValue = 1e300")],
         10, ["error in grid river_width (none.asc), cell row", "river width 1e+300 lies outside "
              "its range nodata or 0 (no river) or above 0 to 100000 m"]),
    # A river wider than its cell (600 m on 500 m cells) is taken as given.
    Case("river_width_beyond_the_cell",
         [ctl("river_width readcode = 0 defaultValue = 5", "river_width readcode = 0 defaultValue = 600")],
         0, ["grid river_width (none.asc), cell row", "river width 600: the river is wider than the "
             "cell's 500 m: taken as given, it exchanges water over a bed larger than the cell (",
             "reached end of simulation sucessfully"]),
    # No sub-step: the soil, surface routing and groundwater models would never step.
    Case("substeps_zero", [ctl("1 sub-step per time step", "0 sub-step per time step")], 17,
         ["error in control file, [soil_surface_groundwater_substeps]: number of sub-steps 0 lies "
          "outside its range 1 or more"]),
    # A kolmation at or below 0 seals the bed: below 0 runs on as 0, with its WARNING.
    Case("river_kolmation_negative",
         [ctl("kolmation readcode = 0 defaultValue = 1e-6", "kolmation readcode = 0 defaultValue = -1")],
         0, ["grid kolmation (none.asc), cell row", "kolmation -1: below 0 it acts as 0, "
             "a sealed river bed"]),
    Case("river_kolmation_5",
         [ctl("kolmation readcode = 0 defaultValue = 1e-6", "kolmation readcode = 0 defaultValue = 5")],
         10, ["error in grid kolmation (none.asc), cell row", "kolmation 5 lies outside its range "
              "a finite number, at most 1 1/s where the cell has a river"]),
    Case("river_interaction_negative",
         [ctl("1 surface water interaction", "-1 surface water interaction")], 0,
         ["[unsatzon_model]: surface water interaction parameter -1: it acts as 0"]),
    # The soil model's drainable porosity replaces the first layer's storage coefficient.
    Case("gw_storage_1_replaced", [], 0,
         ["the values given for gw_storage_coeff_1 are replaced at the end of every sub-step"]),
    # Groundwater section values a typo spoils: 2.5 layers ran as 2, a control cell outside
    # the grid was refused in a message of its own.
    Case("gw_layers_2_5", [ctl("2 number of layers", "2.5 number of layers")], 17,
         ["number of layers in ; groundwater_flow: 2.5 is not a whole number"], **COUNT_BOUND),
    Case("gw_control_row_negative", [ctl("4 5 control cell", "-1 5 control cell")], 8,
         ["error in control file, [groundwater_flow]: control row -1 lies outside its range 1 to 6 "
          "(a row of the grid), or 0 0 for none"], **COUNT_BOUND),
]

SUPERPOSITION = [
    Case("entities_zero", [ctl("NumberOfEntities = 1;", "NumberOfEntities = 0;")], 17,
         ["[RegionalSuperposition]: NumberOfEntities 0 lies outside its range 1 to 999"]),
    Case("entities_huge", [ctl("NumberOfEntities = 1;", "NumberOfEntities = 100000000;")], 17,
         ["NumberOfEntities 100000000 lies outside its range 1 to 999"], **COUNT_BOUND),
    Case("transition_negative",
         [ctl("3000 transition distance", "-3000 transition distance")], 0,
         ["the transition distance -3000 acts as 0.01"]),
    Case("transition_1e300",
         [ctl("3000 transition distance", "1e300 transition distance")], 17,
         ["[region_transition_distance]: the transition distance 1e+300 lies beyond the grid's "
          "diagonal"], **COUNT_BOUND),
]

STATION_MESH = [
    # Every mesh station on one line (all y alike): the bilinear mesh (method 5) finds no box and
    # takes inverse distance weighting everywhere, the splines (method 7) rest on the line alone.
    Case("mesh_on_one_line",
         [header("temperature.dat", 4, "205000"), header("precipitation.dat", 4, "205000")], 0,
         ["the 36 stations of temperature in input/temperature.dat lie on one line, a mesh of a "
          "single row: no cell lies in a box of four stations, and every cell takes inverse "
          "distance weighting", "the 36 stations of precipitation in input/precipitation.dat lie "
          "on one line, a mesh of a single row: the splines have no station across the line"]),
    Case("mesh_coordinate_1e300",
         [text("temperature.dat", "700514.755762\t699146.675188", "1e300\t699146.675188")], 70,
         ["error in file ", "temperature.dat: x of station 1 of temperature 1e+300 lies outside its "
          "range -1000000000 to 1000000000 m"]),
    # Two stations at one place (station 1 moved onto station 2): the bilinear mesh (method 5)
    # takes the first as its point there and runs; the spline mesh (method 7) leaves the second
    # out of the first's column, and its columns differ in length.
    Case("mesh_points_at_one_place",
         [text("temperature.dat", "700514.755762\t699146.675188", "699146.675188\t699146.675188"),
          text("temperature.dat", "192738.111368\t196496.881851", "196496.881851\t196496.881851")],
         0, ["stations 1 and 2 of temperature in", "stand at one place (x 699147, y "
             "196497): interpolation method 5 takes station 1 as the mesh point there; station 2 "
             "counts only where a cell falls back to inverse distance weighting"]),
    Case("mesh_points_at_one_place_splines",
         [text("precipitation.dat", "700514.755762\t699146.675188",
               "699146.675188\t699146.675188"),
          text("precipitation.dat", "192738.111368\t196496.881851",
               "196496.881851\t196496.881851")],
         70, ["Error converting the station coordinates into a grid",
              "stations 1 and 2 of precipitation in", "stand at one place (x 699147, y 196497): "
              "station 2 is left out of the column of station 1 and begins a column of its own"]),
]

def fit_by_hand(work, shifts=(0, 1, 3)):
    """What is wrong with the goodness of fit of subbasin 1 in out/routed_discharge.stat against
    the Nash-Sutcliffe efficiencies computed here from the routed discharge written there and the
    rows of input/observed_discharge.txt: 1 - sum (f - o)^2 / sum (o - mean o)^2 over the steps
    after the fit offset whose observation o, shift steps later, is a row of the file (a missing
    row left out), linear and of the logarithms. Tolerance: the rounding of the four printed
    decimals and that of the routed values' five."""
    with open(os.path.join(work, CONTROL)) as f:
        offset = int(re.search(r"^(\d+) fit offset", f.read(), re.M).group(1))
    observed = {}
    with open(os.path.join(work, "input", "observed_discharge.txt")) as f:
        for line in f.read().split("\n")[1:]:
            fields = line.split()
            if len(fields) == 5:
                observed[tuple(int(v) for v in fields[:4])] = float(fields[4])
    codes, _, rows = casecheck.read_statistic(os.path.join(work, "out", "routed_discharge.stat"))
    routed = [values[codes.index("1")] for _, values in rows]
    dates = [date for date, _ in rows]
    written = {}
    with open(os.path.join(work, "out", "routed_discharge.stat")) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0].lower() in ("lin. r-square", "log. r-square"):
                written[(fields[0].lower()[:3], int(fields[1]))] = float(fields[2])
    half = 0.5e-5  # the routed values' rounding, m3/s
    problems = []
    for shift in shifts:
        pairs = [(routed[t], observed[dates[t + shift]]) for t in range(offset, len(routed) - shift)
                 if dates[t + shift] in observed]
        for kind, transform, slope in (("lin", lambda q: q, lambda q: 1.0),
                                       ("log", math.log, lambda q: 1.0 / q)):
            f = [transform(r) for r, _ in pairs]
            o = [transform(v) for _, v in pairs]
            mean = sum(o) / len(o)
            spread = sum((v - mean) ** 2 for v in o)
            efficiency = 1.0 - sum((a - b) ** 2 for a, b in zip(f, o)) / spread
            # Each routed value's rounding is uniform within half its last decimal and independent
            # of the others': four standard deviations of the sum of squares it moves.
            rounding = 4.0 * math.sqrt(sum((2.0 * (a - b) * half * slope(r)) ** 2 / 3.0
                                           for a, b, (r, _) in zip(f, o, pairs))) / spread
            actual = written.get((kind, shift))
            if actual is None or abs(actual - efficiency) > 0.5e-4 + rounding:
                problems.append(f"{kind}. R-square of shift {shift} for subbasin 1 is {actual}, "
                                f"by hand {efficiency:.6f} over {len(pairs)} steps")
    return problems


def fit_is_one(work, compared=range(-10, 11)):
    """What is wrong with the goodness of fit of subbasin 1 in out/routed_discharge.stat where its
    observations never vary, or fewer than three steps are compared: the four values of each shift
    that compares a step are 1 (the variance of equal values is 0 by hand), none beyond it; the
    other shifts, which compare none, the nodata value -9999."""
    written = {}
    with open(os.path.join(work, "out", "routed_discharge.stat")) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0].lower() in ("lin. r-square", "log. r-square", "coeff.var.lin",
                                     "coeff.var.log"):
                written[(fields[0].lower(), int(fields[1]))] = float(fields[2])
    wrong = [f"{label} {shift}: {value}" for (label, shift), value in sorted(written.items())
             if value != (1.0 if shift in compared else -9999.0)]
    if len(written) != 84 or wrong:
        return [f"the fit of subbasin 1 differs from the hand's at {wrong} of {len(written)} values"]
    return []


ROUTING = [
    Case("channel_slope_zero", [ctl("I= 0.005, L= 6000", "I= 0, L= 6000")], 0,
         ["channel OL 2", "the slope is 0 and takes the default 0.0009"]),
    Case("channel_width_zero",
         [ctl("OL 2 (kh= 1, kv= 5, Bh= 5,", "OL 2 (kh= 1, kv= 5, Bh= 0,")], 0,
         ["channel OL 2", "the width of the main channel is 0 and takes the default 0.1"]),
    # Lake section and routing readers: the section's numbers through the one range check.
    Case("routed_statistic_code_2000",
         [ctl("routed_discharge.stat 2001", "routed_discharge.stat 2000")], 17,
         ["[routing_model]: code of the routed discharge statistic 2000 lies outside its range"]),
    Case("observed_column_beyond_int",
         [ctl("1 1\n2 fit offset", "1 4294967297\n2 fit offset")], 17,
         ["the column of column descriptor 1 for ; routing_model: the value is not a whole "
          "number"]),
    Case("abstraction_fraction_in_percent",
         [ctl("AL 1 (modus = intern 0 0.5 1 mm)", "AL 1 (modus = intern 0 50 1 mm)")], 17,
         ["[routing_model], abstraction entry AL 1: fraction 50 lies outside its range 0 to 1"]),
    Case("abstraction_unit_unknown",
         [ctl("AL 1 (modus = intern 0 0.5 1 mm)", "AL 1 (modus = intern 0 0.5 1 l/s)")], 0,
         ["control file, [routing_model], abstraction entry AL 1: unit \"l/s\": taken as mm per "
          "step"]),
    # A negative inflow in the file's fifth hour, read during the run: it would take water out.
    Case("inflow_negative", [text("inflow.txt", "2000 6 20 5 ", "2000 6 20 5 -")], 203,
         ["error in file input/inflow.txt, row of 20.6.2000 5 h: inflow ZL 2 -"]),
    Case("rule_release_nan",
         [ctl("100000 0.2\n1e9 5", "100000 nan\n1e9 5")], 17,
         ["[abstraction_rule_reservoir_1], line", "row 2, column 1 nan lies outside its range 0 "
          "or more"]),
    # Rule rows run as they stand: a key row of -1 below the first, a column on day 366.
    Case("rule_key_row_minus_1",
         [ctl("[abstraction_rule_reservoir_1]\n3\n0 0\n", "[abstraction_rule_reservoir_1]\n4\n-1 0\n0 0\n")],
         0, ["reached end of simulation sucessfully"]),
    Case("rule_column_on_day_366",
         [ctl("[abstraction_rule_reservoir_1]\n3\n0 0\n100000 0.2\n1e9 5",
              "[abstraction_rule_reservoir_1]\n3 1 366\n0 0 0\n100000 0.2 0.4\n1e9 5 6")],
         0, ["[abstraction_rule_reservoir_1], line", "day of column 2 366: the model's year has 365 "
             "days (February always 28)", "reached end of simulation sucessfully"]),
    # The run has 48 hourly steps: an offset of them all compares none, as a production file that
    # leaves out its spin-up does when tried over a short run.
    Case("fit_offset_beyond_the_run", [ctl("2 fit offset", "48 fit offset")], 0,
         ["control file, [routing_model]: fit offset 48: the run has 48 steps, all of them within "
          "the offset: no step enters the goodness of fit", "reached end of simulation "
          "sucessfully"]),
    # The rule acts while start_hour <= hour <= stop_hour: a stop hour of 25 acts to the end of
    # every day, a start hour of 25 never.
    Case("rule_stop_hour_25",
         [ctl("100000 0.2\n1e9 5\n", "100000 0.2\n1e9 5\nWeekDays = 1234567\nstart_hour = 0\n"
              "stop_hour = 25\n")], 0,
         ["control file, [abstraction_rule_reservoir_1], line", "hour 25 lies outside its range 0 "
          "to 24 h; the hours of a day never reach it", "reached end of simulation sucessfully"]),
    Case("rule_start_hour_25",
         [ctl("100000 0.2\n1e9 5\n", "100000 0.2\n1e9 5\nWeekDays = 1234567\nstart_hour = 25\n"
              "stop_hour = 24\n")], 0,
         ["[abstraction_rule_reservoir_1], line", "hour 25 lies outside its range 0 to 24 h; the "
          "hours of a day never reach it: as start_hour the rule never acts",
          "reached end of simulation sucessfully"]),
    Case("fit_offset_negative", [ctl("2 fit offset", "-2 fit offset")], 0,
         ["[routing_model]: fit offset -2: below 0 it acts as 0", "reached end of simulation "
          "sucessfully"]),
    # A kind word run together is none: it was read as the kind it holds.
    Case("tracer_kind_run_together",
         [ctl("[substance_transport]\n0\n",
              "[substance_transport]\n1\nCl nonradioactive non_evaporating min_conc = 0 "
              "max_conc = 0.2 g/l soilini = 0 gwini = 0 statcode = 0 gridcode = 0 path = out/ "
              "statext = stat gridext = asc\n")], 56,
         ["need a key word \"radioactive\" or \"non_radioactive\"", "read here: \"nonradioactive\""]),
    Case("tracer_statcode_negative",
         [ctl("[substance_transport]\n0\n",
              "[substance_transport]\n1\nCl non_radioactive non_evaporating min_conc = 0 "
              "max_conc = 0.2 g/l soilini = 0 gwini = 0 statcode = -2001 gridcode = 0 path = out/ "
              "statext = stat gridext = asc\n")], 56,
         ["[substance_transport], tracer 1: statcode -2001 lies outside its range -1 to 1000 "
          "(none)"]),
    # Repeats and rows beyond their count; the tracers' grids bound by number.
    # Without the lake model a reservoir in two descriptions is two of their own, each with its
    # volume and file and the one rule of its code; each closes its balance (by hand). Two
    # writing one file would mix their rows.
    Case("reservoir_in_two_descriptions",
         [ctl("TG 4 (AE= 2.25, AF= 1)\n", "TG 4 (AE= 2.25, AF= 1)\nSP 1 (file = reservoir_b.txt "
              "V0 = 50000 C0 = 0 0 0 0 0 0 0 0 0)\n")], 0,
         ["[routing_model], reservoir SP 1 is given in routing descriptions 1 and 4: without the "
          "lake model each is a reservoir of its own, with its own volume and file "
          "(out/reservoir_b.txt, out/reservoir_1.txt), both releasing by the one rule section "
          "[abstraction_rule_reservoir_1]", "reached end of simulation sucessfully"],
         check=reservoir_balances(("reservoir_1.txt", 200000.0), ("reservoir_b.txt", 50000.0))),
    Case("reservoirs_writing_one_file",
         [ctl("TG 4 (AE= 2.25, AF= 1)\n", "TG 4 (AE= 2.25, AF= 1)\nSP 1 (file = reservoir_1.txt "
              "V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)\n")], 41,
         ["reservoirs SP 1 and SP 1 of routing descriptions 1 and 4 of [routing_model] would both "
          "write the file"]),
    Case("rule_keys_equal", [ctl("100000 0.2\n1e9 5\n", "100000 0.2\n100000 5\n")], 0,
         ["[abstraction_rule_reservoir_1], line", "the key of row 3 equals that of row 2: the "
          "keys should ascend; the rule steps there from the value of row 2 to that of row 3"]),
    Case("rule_row_beyond_its_count", [ctl("1e9 5\n", "1e9 5\n2e9 6\n")], 0,
         ["[abstraction_rule_reservoir_1], line", "the 3 rows of the count line are followed by "
          "the row \"2e9 6\"; it is not read. If it belongs to the rule, its count is too low"]),
    Case("rule_weekday_twice", [ctl("1e9 5\n", "1e9 5\nWeekDays = 1135\n")], 0,
         ["[abstraction_rule_reservoir_1]: WeekDays of column 1 1135: the day 1 is given twice"]),
    Case("tracer_named_with_its_grid",
         [ctl("[substance_transport]\n0\n",
              "[substance_transport]\n1\nchloride non_radioactive non_evaporating min_conc = 0 "
              "max_conc = 0.2 g/l soilini = 0 gwini = 0 statcode = 0 gridcode = 0 path = ./ "
              "statext = stat gridext = asc\n")], 33,
         ["tracer 1 is chloride: its concentration in precipitation is the grid "
          "concflux_tracer_1_input", "concflux_tracer_1_input"]),
    # Dated tables are read as the station files are: a row out of order or a repeated hour ends
    # naming its line and cause (a search for a later date passed over them); observations of
    # another year compare nothing and give no fit value, not a perfect fit of 1.
    Case("observed_rows_reversed",
         [text("observed_discharge.txt", "2000\t6\t20\t1\t0.2000\n2000\t6\t20\t2\t0.2020",
               "2000\t6\t20\t2\t0.2020\n2000\t6\t20\t1\t0.2000")], 203,
         ["error in file input/observed_discharge.txt, line 3: rows out of order: the date "
          "20.6.2000 1 h comes after the date 20.6.2000 2 h of line 2"]),
    Case("observed_hour_repeated",
         [text("observed_discharge.txt", "2000\t6\t20\t2\t0.2020", "2000\t6\t20\t1\t0.2020")],
         203, ["error in file input/observed_discharge.txt, line 3: rows out of order: the date "
               "20.6.2000 1 h repeats that of line 2"]),
    Case("observed_of_another_year",
         [keep("observed_discharge.txt", 2),
          text("observed_discharge.txt", "2000\t6\t20\t1\t", "1999\t6\t20\t1\t")], 0,
         ["observed runoff: input/observed_discharge.txt holds no observation of the "
          "steps compared (after the fit offset) for subbasin 1: its goodness of fit is written as "
          "the nodata value -9999, not as a fit", "reached end of simulation sucessfully"]),
    # A file without the start's row and another compares every later row: the fits of the steps
    # it holds, computed here, with one WARNING that counts the steps without a row.
    Case("observed_first_row_missing",
         [text("observed_discharge.txt", "2000\t6\t20\t1\t0.2000\n", ""),
          text("observed_discharge.txt", "2000\t6\t20\t5\t0.2072\n", "")], 0,
         ["observed runoff: no row for 20.6.2000 1h in input/observed_discharge.txt: the steps "
          "without a row of their own date are left out of the comparison; 2 such step(s), this "
          "the first", "reached end of simulation sucessfully"],
         absent=["holds no observation of the steps compared"], check=fit_by_hand),
    # The fit offset counts the run's steps from its start: 0 compares from the first step on. A
    # run that starts at 9 h passes over the file's rows of 1 h to 8 h, which have no routed
    # value, without a word.
    Case("fit_offset_zero", [ctl("2 fit offset", "0 fit offset")], 0,
         ["reached end of simulation sucessfully"], check=fit_by_hand),
    Case("fit_offset_zero_run_starting_at_9_h",
         [ctl("1 start hour", "9 start hour"), ctl("2 fit offset", "0 fit offset")], 0,
         ["reached end of simulation sucessfully"], absent=["observed runoff"],
         check=fit_by_hand),
    # Dates no calendar has, and values that are no numbers, end as in the station files: line,
    # column, text and cause.
    Case("observed_29_february_1999",
         [text("observed_discharge.txt", "2000\t6\t20\t1\t",
               "1999\t2\t29\t24\t0.2\n2000\t6\t20\t1\t")],
         203, ["error in file input/observed_discharge.txt, line 2: impossible date: year 1999, "
               "month 2, day 29, hour 24 (February 1999 has 28 days)"]),
    Case("observed_hour_25",
         [text("observed_discharge.txt", "2000\t6\t21\t1\t", "2000\t6\t20\t25\t")], 203,
         ["error in file input/observed_discharge.txt, line 26: impossible date: year 2000, "
          "month 6, day 20, hour 25"]),
    Case("observed_na",
         [text("observed_discharge.txt", "2000\t6\t20\t12\t0.2081", "2000\t6\t20\t12\tNA")],
         203, ["error in file input/observed_discharge.txt, line 13: column 5 (value 1), "
               "\"NA\", is not a number"]),
    Case("observed_decimal_comma",
         [text("observed_discharge.txt", "2000\t6\t21\t3\t0.1912", "2000\t6\t21\t3\t0,1912")],
         203, ["error in file input/observed_discharge.txt, line 28: column 5 (value 1), "
               "\"0,1912\", holds a decimal comma; a number takes a decimal point (0.1912)"]),
    Case("observed_empty_cell",
         [text("observed_discharge.txt", "2000\t6\t20\t5\t0.2072", "2000\t6\t20\t5\t")], 203,
         ["error in file input/observed_discharge.txt, line 6: the row holds 4 columns where 5 "
          "are expected (the 4 of the date and the 1 of the first row's values)"]),
    Case("observed_column_more",
         [text("observed_discharge.txt", "2000\t6\t21\t20\t0.2073",
               "2000\t6\t21\t20\t0.2073\t0.5")], 203,
         ["error in file input/observed_discharge.txt, line 45: the row holds 6 columns where 5 "
          "are expected"]),
    # A regulated outflow of one value every hour: the variance of equal values, computed from
    # their sums, is rounding about 0, and divided by it gave fits of -5e14; it is 0, and the
    # fit of 1 that the documents give it is said to be none. The same for one step compared.
    Case("observed_constant", [sub("observed_discharge.txt", r"\t0\.\d+$", "\t0.697")], 0,
         ["observed runoff: the observations in input/observed_discharge.txt do not vary over the "
          "steps compared (after the fit offset) for subbasin 1 (0.697 at each of its 46 steps): "
          "its goodness of fit is written as 1, which is no fit here"], check=fit_is_one),
    Case("observed_constant_one_step_compared",
         [sub("observed_discharge.txt", r"\t0\.\d+$", "\t0.636"),
          ctl("2 fit offset", "47 fit offset")], 0,
         ["observed runoff: input/observed_discharge.txt holds observations of fewer than three of "
          "the steps compared (after the fit offset) for subbasin 1 (1 step): its goodness of fit "
          "is written as 1, which is no fit here"],
         # Step 48 alone is compared: the shifts after it find no observation in the file.
         check=lambda work: fit_is_one(work, compared=range(-10, 1))),
    # Hour 0 of the next day where the run's steps (its station records) end a day at 24 h: an
    # observation was compared an hour late without a word, an inflow refused without a reason.
    Case("observed_day_ends_at_0_h",
         [text("observed_discharge.txt", "2000\t6\t20\t24\t", "2000\t6\t21\t0\t")], 36,
         ["error comparing dates in input/observed_discharge.txt: line 25 holds 21.6.2000 0 h, the "
          "time the run dates 20.6.2000 24 h: the run's steps carry the dates of its station "
          "records, whose day ends at hour 24"]),
    Case("inflow_day_ends_at_0_h", [text("inflow.txt", "2000 6 20 24 ", "2000 6 21 0 ")], 36,
         ["error comparing dates in input/inflow.txt:", "line 25 holds 21.6.2000 0 h, the time the "
          "run dates 20.6.2000 24 h"]),
    Case("inflow_ends_before_the_run", [keep("inflow.txt", 30)], 39,
         ["error reading from input/inflow.txt (or from its buffer) for inflow 2",
          "reached end of file! The file's rows end at line 30 (21.6.2000 5 h), before the row of "
          "the step 21.6.2000 6 h"]),
    # A daily gauge in the hourly run, its file going on after it: 46 of the 48 steps have no row
    # of their date (the 11 steps the window reads beyond the run's end counted as well: 57).
    Case("observed_daily_in_an_hourly_run",
         [sub("observed_discharge.txt", r"^2000\t6\t2[01]\t([1-9]|1\d|2[0-3])\t.*\n", ""),
          append("observed_discharge.txt", "2000\t6\t22\t24\t0.2")], 0,
         ["observed runoff: no row for 20.6.2000 1h in input/observed_discharge.txt: the steps "
          "without a row of their own date are left out of the comparison; 46 such step(s), this "
          "the first", "holds observations of fewer than three of the steps compared (after the "
          "fit offset) for subbasin 1 (2 steps)"]),
    # A minutes column before the discharge is compared as the discharge: said at set-up.
    Case("observed_minutes_column",
         [sub("observed_discharge.txt", r"^(2000\t6\t2[01]\t\d+)\t", r"\1\t30\t")], 0,
         ["observed runoff: input/observed_discharge.txt: the first column after the date (the 5th "
          "of a row) holds 30 in each of its first 48 rows and another column follows it, as a "
          "column of minutes would (\"year month day hour minute value\"): it is read as the "
          "observed discharge of subbasin 1",
          "(30 at each of its 46 steps)"]),
    Case("inflow_minutes_column", [sub("inflow.txt", r"^(2000 6 2[01] \d+) ", r"\1 30 ")], 0,
         ["input/inflow.txt: the first column after the date (the 5th of a row) holds 30 in each of "
          "its first 48 rows and another column follows it, as a column of minutes would (\"year "
          "month day hour minute value\"): it is read as inflow ZL 2 in m3/s"]),
    # A spreadsheet's export ends with its last row; a gauge that delivers nothing yet, its file
    # empty or a header alone, is a gauge without a file.
    Case("observed_last_row_without_line_break",
         [text("observed_discharge.txt", "2000\t6\t21\t24\t0.2002\n", "2000\t6\t21\t24\t0.2002")],
         0, ["reached end of simulation sucessfully"], absent=["observed runoff"],
         check=fit_by_hand),
    Case("observed_header_only", [keep("observed_discharge.txt", 1)], 0,
         ["observed discharge file input/observed_discharge.txt: the file holds 1 header line(s) "
          "and no row", "Routing will be done without comparison to observed discharge "
          "data!"]),
    Case("observed_empty", [("sparse", "observed_discharge.txt", 0)], 0,
         ["observed discharge file input/observed_discharge.txt: the file is empty: it holds no "
          "row", "Routing will be done without comparison to observed discharge data!"]),
    Case("inflow_rows_reversed",
         [text("inflow.txt", "2000 6 20 1 0.200\n2000 6 20 2 0.225",
               "2000 6 20 2 0.225\n2000 6 20 1 0.200")], 203,
         ["error in file input/inflow.txt, line 3: rows out of order: the date 20.6.2000 1 h comes "
          "after the date 20.6.2000 2 h of line 2 for inflow"]),
]

# Irrigation on its case: a cell of code -1 runs as one without rule, as the rules give it; a
# statistics code that writes nothing ends.
IRRIGATION = [
    Case("irrigation_code_below_0", [cell("irrigation.asc", 3, 3, "-1")], 0,
         ["grid irrigation_codes (", "cell row 3 column 3: irrigation code -1: below 0 a cell has "
          "no irrigation rule and is not irrigated (1 cell(s) alike)",
          "reached end of simulation sucessfully"]),
    Case("irrigation_statistic_code_2000", [ctl("irrig_sw.stat 2001", "irrig_sw.stat 2000")], 17,
         ["[irrigation]: code of the surface-water irrigation statistic 2000 lies outside its "
          "range -1 to 1000 (none)"]),
]

# Silting-up formulas: a formula deleted that another reads ends at set-up naming both; the
# unit energy W deleted counts 0, as the formulas define it, with its WARNING.
FORMULA_Z = "  Z = (O>0)*0.013*(100*L)^(-1.03)*K^0.7*(O+(O<=0))^(-0.19);\n"
FORMULA_W = "  W = (P>0.05)*(P<76.2)*(11.89+8.73*log10(P+(P<=0.05))) + (P>=76.2)*28.33;\n"
SILTINGUP = [
    # A static glacier grid that no snow model computes (the case has none) takes no water.
    Case("ice_firn_without_snow_model", [ctl("[standard_grids]\n6\n", "[standard_grids]\n7\n"
                                          "none.asc ice_firn readcode = 0 defaultValue = 0 "
                                          "fillcode = 0 writecode = 0\n")], 0,
         ["reached end of simulation sucessfully"]),
    Case("formula_read_after_its_deletion", [ctl(FORMULA_Z, "")], 403,
         ["error in control file, [SiltingUpModel]: formula 4 V=(exp(-Z*Q)*(X-Y)+Y)*R/60 reads "
          "the variable Z, which neither the inputs A to R nor an earlier formula define"]),
    Case("formula_W_deleted", [ctl(FORMULA_W, "")], 0,
         ["[SiltingUpModel]: no formula before the one of the capacity V assigns the unit kinetic "
          "energy W: it counts 0", "reached end of simulation sucessfully"]),
]

# Station data in another unit or outside physics, on the hourly case that reads temperature,
# precipitation, humidity, wind and radiation: what can only be another unit or has no meaning ends
# with 49 naming file, line, variable, station, value, range and the conversion, at set-up (the
# start record) or when its block is read; readings just beyond the range by sensor noise, values
# that count as missing, a column that looks like another unit, rows with values beyond the last
# station and stations far away or at one place run on, each with its WARNING.
HUMIDITY_SCALING = ("air_humidity\n0 write code\n1 scaling factor",
                    "air_humidity\n0 write code\n0.01 scaling factor")
HUMIDITY_NODATA_9 = ("air_humidity.stat 0\n999 nodata", "air_humidity.stat 0\n9 nodata")
RADIATION_NODATA_1E9 = ("global_radiation.stat 0\n999 nodata",
                        "global_radiation.stat 0\n1e9 nodata")
TEMPERATURE_SLOPE = ("temperature.stat 0\n999 nodata\n2 weight of inverse distance\n"
                     "1 fraction of inverse distance weighting\n100000 search radius (m)\n"
                     "0 anisotropy slope")
def cells_beyond_reach(work):
    """What is wrong with the one WARNING of the temperature cells that have no station within the
    search radius: the cells and steps counted here from input/zones.asc (a cell at its west and
    south edges, as the interpolation places it), the stations of input/temperature.dat and the
    radius of [temperature]; each instance's output holds the same line, the first once."""
    with open(os.path.join(work, CONTROL)) as f:
        radius = float(re.search(r"^\[temperature\](?:\n.*){10}\n(\S+) search radius", f.read(),
                                 re.M).group(1))
    with open(os.path.join(work, "input", "zones.asc")) as f:
        lines = f.read().split("\n")
    head = {line.split()[0].lower(): float(line.split()[1]) for line in lines[:6]}
    rows = [line.split() for line in lines[6:] if line.strip()]
    with open(os.path.join(work, "input", "temperature.dat")) as f:
        station_lines = f.read().split("\n")
    xs = [float(v) for v in station_lines[2].split()[4:]]
    ys = [float(v) for v in station_lines[3].split()[4:]]
    records = [line.split() for line in station_lines[5:] if line.strip()]
    far = []
    for r, row in enumerate(rows, start=1):
        for c, value in enumerate(row, start=1):
            if float(value) == head["nodata_value"]:
                continue
            x = head["xllcorner"] + (c - 1) * head["cellsize"]
            y = head["yllcorner"] + (head["nrows"] - r) * head["cellsize"]
            if all(math.hypot(x - sx, y - sy) > radius for sx, sy in zip(xs, ys)):
                far.append((r, c, x, y))
    # Every record reports every station: each step has the same cells beyond reach.
    r, c, x, y = far[0]
    expected = (f" at x={x:g}, y={y:g} no station within the specified search radius! "
                f"(temperature: in {len(far) * len(records)} cells over the {len(records)} steps "
                f"of the run, a cell counted once per step; the first at row {r} column {c} on "
                f"20.6.2000 1 h)")
    problems = []
    outputs = instances.outputs(work, len([n for n in os.listdir(work) if n.endswith(".log")
                                           and n.startswith("run.")]))
    for instance, output in enumerate(outputs):
        said = [line for line in output.splitlines()
                if "(temperature: in" in line and "search radius" in line]
        if len(said) > 1 or (instance == 0 and len(said) != 1) or \
                any(not line.endswith(expected) for line in said):
            problems.append(f"instance {instance} says {said}, by hand {expected!r}")
    return problems


STATIONS = [
    # A result grid's name with its unit after it: the unit is free text, no path cut by a blank.
    Case("result_grid_name_then_a_unit",
         [ctl("wind_speed\n0 write code", "wind_speed m/s at 10 m\n0 write code")], 0,
         ["reached end of simulation sucessfully"], absent=["holds a blank"],
         check=same_as_unedited("out")),
    # Float noise of a GIS export in the code grids: taken as the whole number, counted.
    Case("code_grids_with_float_noise",
         [cell("landuse.asc", 2, 3, "10.9999996"), cell("soil.asc", 3, 5, "1.0000001"),
          cell("soil.asc", 4, 6, "2.0000003"), cell("zones.asc", 5, 2, "1.0000002")], 0,
         ["grid landuse (input/landuse.asc), cell row 2 column 3: code 10.9999996 lies "
          "within 1e-06 of the whole number 11, float noise of an export: taken as 11 (1 cell(s) "
          "of the grid alike)",
          "grid soil_types (input/soil.asc), cell row 3 column 5: code 1.0000001 lies within "
          "1e-06 of the whole number 1, float noise of an export: taken as 1 (2 cell(s)",
          "grid zonegrid_soilmodel (input/zones.asc), cell row 5 column 2: code 1.0000002",
          "grid [zone_grid] (input/zones.asc), cell row 5 column 2: code 1.0000002"],
         check=same_as_unedited("out")),
    Case("soil_code_beyond_float_noise", [cell("soil.asc", 3, 5, "1.00001")], 32,
         ["soil type 1.00001 in grid input/soil.asc (soil_types), row 3, column 5,",
          "is no whole number"]),
    # A basin set up with humidity in percent, as station data carry it.
    Case("humidity_in_percent", [scale("air_humidity.dat", 100)], 49,
         ["error in file input/air_humidity.dat, line 6: air_humidity of station 1 (s1) 77 lies "
          "outside its range -0.05 to 1.1; relative humidity is a fraction 0 to 1; the value looks "
          "like percent: divide percent by 100"], **COUNT_BOUND),
    Case("humidity_in_percent_scaled", [scale("air_humidity.dat", 100), ctl(*HUMIDITY_SCALING)],
         0, ["reached end of simulation sucessfully"]),
    Case("humidity_250", [text("air_humidity.dat", "2000 6 20 7 0.68 0.73 0.78",
                               "2000 6 20 7 0.68 250 0.78")], 49,
         ["error in file input/air_humidity.dat, line 12: air_humidity of station 2 (s2) 250 lies "
          "outside its range -0.05 to 1.1"], **COUNT_BOUND),
    Case("wind_negative", [text("wind_speed.dat", "2000 6 20 7 1.79 2.59 3.39",
                                "2000 6 20 7 1.79 2.59 -30")], 49,
         ["error in file input/wind_speed.dat, line 12: wind_speed of station 3 (s3) -30 lies "
          "outside its range -0.5 to 100 m/s; wind speed is in m/s"], **COUNT_BOUND),
    Case("precipitation_negative", [text("precipitation.dat", "2000 6 20 7 6.00 7.20 9.00",
                                         "2000 6 20 7 -50 7.20 9.00")], 49,
         ["error in file input/precipitation.dat, line 12: precipitation of station 1 (s1) -50 "
          "lies outside its range -1 to 2000 mm per step"], **COUNT_BOUND),
    Case("temperature_inf_at_one_station",
         [text("temperature.dat", "2000 6 20 1 8.80 6.30 3.80", "2000 6 20 1 8.80 inf 3.80")], 49,
         ["error in file input/temperature.dat, line 6: temperature of station 2 (s2) inf lies "
          "outside its range -100 to 100 °C"], **COUNT_BOUND),
    # Units that only another unit explains, at set-up and in the first block.
    Case("temperature_in_kelvin",
         [text("temperature.dat", "2000 6 20 1 8.80 6.30 3.80", "2000 6 20 1 281.95 6.30 3.80")],
         49, ["error in file input/temperature.dat, line 6: temperature of station 1 (s1) 281.95 "
              "lies outside its range -100 to 100 °C; air temperature is in °C; the value looks "
              "like kelvin: subtract 273.15 from kelvin"], **COUNT_BOUND),
    Case("radiation_in_joules", [scale("global_radiation.dat", 3600), ctl(*RADIATION_NODATA_1E9)],
         49, ["error in file input/global_radiation.dat, line 11: global_radiation of station 1 "
              "(s1) 27684 lies outside its range -10 to 1540 Wh/m² per step; global radiation is a "
              "sum of 0 or more Wh/m² per step", "the value looks like J/m²: divide J/m² by 3600"],
         **COUNT_BOUND),
    # The same beyond the nodata value 999: missing by day, each column said once at set-up.
    Case("radiation_in_joules_beyond_nodata", [scale("global_radiation.dat", 3600)], 0,
         ["file input/global_radiation.dat: station 1 (s1) of global_radiation has 32 value(s) "
          "beyond the nodata value 999 in the first 48 records (lines 6 to 53), and so have 2 more "
          "station(s); their values above 999 (11412 to 2852320) count as missing, and look like "
          "J/m²: divide J/m² by 3600"]),
    # The start record one row late was reported as a date the file lacks.
    Case("rows_swapped_at_the_start",
         [text("temperature.dat", "2000 6 20 1 8.80 6.30 3.80\n2000 6 20 2 8.20 5.70 3.20",
               "2000 6 20 2 8.20 5.70 3.20\n2000 6 20 1 8.80 6.30 3.80")], 49,
         ["error in station file input/temperature.dat, line 7: rows out of order: the date "
          "20.6.2000 1 h comes after the date 20.6.2000 2 h of line 6"], **COUNT_BOUND),
    # Missing values keep their meaning: beyond the nodata value N (999 here) on either side.
    Case("humidity_beyond_nodata", [text("air_humidity.dat", "2000 6 20 7 0.68 0.73 0.78",
                                         "2000 6 20 7 0.68 1000 0.78")], 0,
         ["reached end of simulation sucessfully"]),
    Case("precipitation_nodata",
         [text("precipitation.dat", "2000 6 21 1 0.00 0.00 0.00", "2000 6 21 1 0.00 -9999 0.00")],
         0, ["reached end of simulation sucessfully"]),
    # Sensor noise just beyond the physical range runs, counted in one WARNING per file.
    Case("humidity_102_and_105",
         [text("air_humidity.dat", "2000 6 20 7 0.68 0.73 0.78", "2000 6 20 7 0.68 1.02 0.78"),
          text("air_humidity.dat", "2000 6 21 1 0.77 0.82 0.87", "2000 6 21 1 0.77 0.82 1.05")],
         0, ["file input/air_humidity.dat, line 12: air_humidity of station 2 (s2) 1.02: beyond "
             "the range 0 to 1 by no more than sensor noise (-0.05 to 1.1); 2 such value(s) in "
             "the file, this the first: taken as read; the results pass the limits of control "
             "file, [air_humidity]: below 0 they become 0, above 1 they become 1"]),
    Case("precipitation_minus_0_01",
         [text("precipitation.dat", "2000 6 21 1 0.00 0.00 0.00", "2000 6 21 1 0.00 -0.01 0.00")],
         0, ["file input/precipitation.dat, line 30: precipitation of station 2 (s2) -0.01: "
             "beyond the range 0 to 2000 mm per step by no more than sensor noise (-1 to 2000 "
             "mm per step); 1 such value(s) in the file"]),
    # Columns whose every value is possible, yet which together look like another unit.
    Case("wind_in_km_h", [scale("wind_speed.dat", 3.6)], 0,
         ["file input/wind_speed.dat: station 3 (s3) of wind_speed averages 12.69 m/s over the "
          "first 48 records (lines 6 to 53): it looks like km/h: divide km/h by 3.6 (the values "
          "are taken as m/s)"]),
    Case("radiation_in_megajoules", [scale("global_radiation.dat", 0.0036)], 0,
         ["file input/global_radiation.dat: station 1 (s1) of global_radiation reaches no more "
          "than 2.852 Wh/m² per step over the first 48 records (lines 6 to 53), and so do 2 "
          "more station(s): it looks like MJ/m²: multiply MJ/m² by 277.78"]),
    # A whole unit beyond the nodata value reads as missing: said once, with the unit it looks
    # like. Missing from the first step on, no grid can stand in: the run ends there.
    Case("humidity_in_percent_beyond_nodata",
         [scale("air_humidity.dat", 100), ctl(*HUMIDITY_NODATA_9)], 49,
         ["file input/air_humidity.dat: station 1 (s1) of air_humidity has no valid value in the "
          "first 48 records (lines 6 to 53), nor have 2 more station(s); their values above 9 (30 "
          "to 90) count as missing, and look like percent: divide percent by 100",
          "no station of air_humidity in input/air_humidity.dat reports a valid value (every "
          "value lies beyond the nodata value 9 or is the grids' nodata value -9999) at 20.6.2000 "
          "1 h, the first step of the run"]),
    # A value for a station that line 2 does not list is dropped, with a WARNING for the rows.
    Case("rows_with_a_fourth_value",
         [text("temperature.dat", "2000 6 20 7 11.00 8.50 6.00", "2000 6 20 7 11.00 8.50 6.00 4"),
          text("temperature.dat", "2000 6 21 1 10.30 7.80 5.30", "2000 6 21 1 10.30 7.80 5.30 4")],
         0, ["file input/temperature.dat, line 12: values after the date 4: more than the 3 "
             "stations of line 2; 2 row(s) of the file hold more, this the first: the values after "
             "the 3 stations' are dropped"]),
    # Places that are most likely coordinates in another system.
    Case("station_500_km_outside",
         [text("precipitation.dat", "YY MM DD HH 2740750 2742250 2744250",
               "YY MM DD HH 2740750 2742250 3244250")], 0,
         ["1 station(s) of precipitation in input/precipitation.dat lie more than 100 km outside "
          "the grid (x 2740000 to 2745000, y 1230000 to 1233000), the farthest, station 3, at x "
          "3244250, y 1231750, 499 km beyond its edge"]),
    Case("stations_at_one_place",
         [header("temperature.dat", 3, "2742000"), header("temperature.dat", 4, "1231000")], 0,
         ["all 3 stations of temperature in input/temperature.dat stand at one place (x 2742000, "
          "y 1231000)"]),
    # Cells without a station in reach, with the station warnings on: one WARNING per variable
    # over the run, its count the same at every number of instances.
    Case("temperature_search_radius_1500",
         [ctl("0 station warnings", "1 station warnings"),
          ctl(TEMPERATURE_SLOPE, TEMPERATURE_SLOPE.replace("100000 search radius",
                                                           "1500 search radius"))], 0,
         ["reached end of simulation sucessfully"], check=cells_beyond_reach),
    # Section values that end the run name their section.
    Case("temperature_slope_100", [ctl(TEMPERATURE_SLOPE, TEMPERATURE_SLOPE.replace(
        "0 anisotropy slope", "100 anisotropy slope"))], 54,
         ["error in control file, [temperature]: slope of the main axis of the anisotropy ellipse "
          "100 lies outside its range -90 to 90 degrees", "anisotropy slope has to range from -90 "
          "to +90 degree"], **COUNT_BOUND),
    Case("wind_method_13", [ctl("[wind_speed]\n1 interpolation method",
                                "[wind_speed]\n13 interpolation method")], 53,
         ["error in control file, [wind_speed]: interpolation method 13 lies outside its range 1 to "
          "12", "error! interpolation method has to range from 1..12 (here: 13)"], **COUNT_BOUND),
    # Offsets of anemometers and gauges a little below 0, and an hour of cloud enhancement a
    # little above the clear sky's bound (readable with the nodata value raised above it), are
    # sensor noise: taken as read, the section's limits act (1450 becomes the upper limit 1400).
    Case("wind_minus_0_1",
         [text("wind_speed.dat", "2000 6 20 7 1.79 2.59 3.39", "2000 6 20 7 1.79 2.59 -0.1")], 0,
         ["file input/wind_speed.dat, line 12: wind_speed of station 3 (s3) -0.1: beyond the range "
          "0 to 100 m/s by no more than sensor noise (-0.5 to 100 m/s); 1 such value(s) in the "
          "file, this the first: taken as read; the results pass the limits of control file, "
          "[wind_speed]", "reached end of simulation sucessfully"]),
    Case("precipitation_minus_0_6",
         [text("precipitation.dat", "2000 6 20 7 6.00 7.20 9.00", "2000 6 20 7 -0.6 7.20 9.00"),
          text("precipitation.dat", "2000 6 20 12 0.00 0.00 0.00", "2000 6 20 12 0.00 -0.2 0.00")],
         0, ["file input/precipitation.dat, line 12: precipitation of station 1 (s1) -0.6: beyond "
             "the range 0 to 2000 mm per step by no more than sensor noise (-1 to 2000 mm per "
             "step); 2 such value(s) in the file, this the first: taken as read; the results pass "
             "the limits of control file, [precipitation]: below 0 they become 0",
             "reached end of simulation sucessfully"]),
    Case("radiation_1450_in_an_hour",
         [text("global_radiation.dat", "2000 6 20 12 732.59 677.64 622.70",
               "2000 6 20 12 1450 677.64 622.70"),
          ctl("global_radiation.stat 0\n999 nodata", "global_radiation.stat 0\n9999 nodata")],
         0, ["file input/global_radiation.dat, line 17: global_radiation of station 1 (s1) 1450: "
             "beyond the range 0 to 1400 Wh/m² per step by no more than sensor noise (-10 to 1540 "
             "Wh/m² per step); 1 such value(s) in the file, this the first: taken as read; the "
             "results pass the limits of control file, [global_radiation]: below 0 they become 0, "
             "above 1400 they become 1400", "reached end of simulation sucessfully"]),
]

# A listed grid without any value in the basin (grid lists, method 9), on the grid-list variant of
# the regression case: its cells become what the section's limits give nodata, said once.
GRIDLIST = [
    Case("listed_grid_of_nodata", [blank("precipitation_b.asc")], 0,
         ["the grid input/precipitation_b.asc (3.1.1990 24 h) listed in "
          "input/precipitation_grids.txt for precipitation holds no value in the basin, only "
          "nodata: its cells become 0 (the nodata value -9999 times the scaling factor, through "
          "the limits of control file, [precipitation])"]),
]

# Per table: the control file, the cases, whether the run is cut to the first days of 1990.
TABLES = {
    "sitter": ("sitter.ctl", None, True),
    "groundwater": ("gw.ctl", GROUNDWATER, False),
    "superposition": ("superposition.ctl", SUPERPOSITION, False),
    "station_mesh": ("station_mesh.ctl", STATION_MESH, False),
    "routing": ("routing.ctl", ROUTING, False),
    "irrigation": ("irrigation.ctl", IRRIGATION, False),
    "siltingup": ("formulas.ctl", SILTINGUP, False),
    "stations": ("soil_hourly.ctl", STATIONS, False),
    "gridlist": ("gridlist.ctl", GRIDLIST, False),
}


def apply(work, edit):
    kind = edit[0]
    if kind == "ctl":
        path, old, new = os.path.join(work, CONTROL), edit[1], edit[2]
    elif kind == "text":
        path, old, new = os.path.join(work, "input", edit[1]), edit[2], edit[3]
    if kind in ("ctl", "text"):
        with open(path) as f:
            content = f.read()
        if content.count(old) != 1:
            raise RuntimeError(f"{path}: {old!r} occurs {content.count(old)} times")
        with open(path, "w") as f:
            f.write(content.replace(old, new))
    elif kind == "crlf":
        # The control file with every line end written as on Windows.
        path = os.path.join(work, CONTROL)
        with open(path, newline="") as f:
            content = f.read()
        with open(path, "w", newline="") as f:
            f.write(content.replace("\n", "\r\n"))
    elif kind == "cell":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        values = lines[5 + edit[2]].split()
        values[edit[3] - 1] = edit[4]
        lines[5 + edit[2]] = "\t".join(values)
        with open(path, "w") as f:
            f.write("\n".join(lines))
    elif kind == "keep":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        with open(path, "w") as f:
            f.write("\n".join(lines[:edit[2]]) + "\n")
    elif kind == "record":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        dated = [i for i, line in enumerate(lines) if line.startswith(edit[2] + "\t")]
        if len(dated) != 1:
            raise RuntimeError(f"{path}: {len(dated)} records of {edit[2]!r}")
        fields = lines[dated[0]].split("\t")
        lines[dated[0]] = "\t".join(fields[:4] + [edit[3]] * (len(fields) - 4))
        with open(path, "w") as f:
            f.write("\n".join(lines))
    elif kind == "scale":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        for i in range(5, len(lines)):
            fields = lines[i].split()
            if len(fields) > 4:
                values = [f"{float(v) * edit[2]:g}" for v in fields[4:]]
                lines[i] = " ".join(fields[:4] + values)
        with open(path, "w") as f:
            f.write("\n".join(lines))
    elif kind == "grow":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        lines[5 + edit[2]] = lines[5 + edit[2]].rstrip() + "\t" + edit[3]
        with open(path, "w") as f:
            f.write("\n".join(lines))
    elif kind == "append":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            content = f.read()
        with open(path, "w") as f:
            f.write(content + ("" if content.endswith("\n") else "\n") + edit[2] + "\n")
    elif kind == "header":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        fields = lines[edit[2] - 1].split()
        lines[edit[2] - 1] = " ".join(fields[:4] + [edit[3]] * (len(fields) - 4))
        with open(path, "w") as f:
            f.write("\n".join(lines))
    elif kind == "blank":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        for i in range(6, len(lines)):
            lines[i] = " ".join("-9999" for _ in lines[i].split())
        with open(path, "w") as f:
            f.write("\n".join(lines))
    elif kind == "utf16":
        path = os.path.join(work, CONTROL)
        with open(path) as f:
            content = f.read()
        with open(path, "wb") as f:
            f.write(content.encode("utf-16"))
    elif kind == "start_end":
        path = os.path.join(work, CONTROL)
        with open(path) as f:
            content = f.read()
        content = re.sub(r"24 start hour\n\d+ start day\n\d+ start month", edit[1], content, 1)
        content = re.sub(r"\d+ end day\n\d+ end month", edit[2], content, 1)
        with open(path, "w") as f:
            f.write(content)
    elif kind == "leap_day":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        dated = [i for i, line in enumerate(lines) if line.startswith("1990\t2\t28\t")]
        fields = lines[dated[0]].split("\t")
        lines.insert(dated[0] + 1, "\t".join(fields[:2] + ["29"] + fields[3:]))
        with open(path, "w") as f:
            f.write("\n".join(lines))
    elif kind == "gridheader":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        keyed = [i for i in range(6) if lines[i].split()[0].lower() == edit[2]]
        if len(keyed) != 1:
            raise RuntimeError(f"{path}: no header key {edit[2]!r}")
        lines[keyed[0]] = lines[keyed[0]].split()[0] + "\t" + edit[3]
        with open(path, "w") as f:
            f.write("\n".join(lines))
    elif kind == "sparse":
        os.truncate(os.path.join(work, "input", edit[1]), edit[2])
    elif kind == "gridscale":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        for i in range(6, len(lines)):
            lines[i] = "\t".join(v if float(v) == -9999 else f"{float(v) * edit[2]:.6f}"
                                 for v in lines[i].split())
        with open(path, "w") as f:
            f.write("\n".join(lines))
    elif kind == "sub":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            content, count = re.subn(edit[2], edit[3], f.read(), flags=re.M)
        if count == 0:
            raise RuntimeError(f"{path}: {edit[2]!r} matches nothing")
        with open(path, "w") as f:
            f.write(content)
    elif kind == "bomctl":
        path = os.path.join(work, CONTROL)
        with open(path, "rb") as f:
            content = f.read()
        with open(path, "wb") as f:
            f.write(b"\xef\xbb\xbf" + content)
    elif kind == "bom":
        path = os.path.join(work, "input", edit[1])
        with open(path, "rb") as f:
            content = f.read()
        with open(path, "wb") as f:
            f.write(b"\xef\xbb\xbf" + content)
    elif kind == "fifo":
        path = os.path.join(work, "input", edit[1])
        os.remove(path)
        os.mkfifo(path)
    elif kind == "link":
        path = os.path.join(work, "input", edit[1])
        os.rename(path, path + ".real")
        os.symlink(os.path.basename(path) + ".real", path)
    else:
        raise RuntimeError(f"unknown edit {kind}")


def shorten(work, days):
    """The run from 1 January 1990 over the given days."""
    path = os.path.join(work, CONTROL)
    with open(path) as f:
        content = f.read()
    old = "24 end hour\n31 end day\n12 end month\n1999 end year"
    new = f"24 end hour\n{days} end day\n1 end month\n1990 end year"
    if old not in content:
        raise RuntimeError("the example's model time has changed")
    with open(path, "w") as f:
        f.write(content.replace(old, new))


def prepare(case, args):
    """The case's folder: the example copied, cut as its table cuts it, the edits made."""
    work = os.path.join(args.work, case.name)
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(args.example, work,
                    ignore=shutil.ignore_patterns("tools", "README.md", "expected"))
    if TABLES[getattr(args, "table", "sitter")][2]:
        shorten(work, case.days)
    for edit in case.edits:
        apply(work, edit)
    return work


def run_case(case, args, env):
    work = prepare(case, args)

    def limit_memory():
        # Every process of the run inherits the bound: a count allocated before it is checked
        # ends in an allocation failure, not in the FATAL that names it.
        if case.memory_mb > 0:
            size = case.memory_mb * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size, size))

    started = time.monotonic()
    try:
        run = instances.run(args.mpiexec, args.ranks, [args.program, CONTROL], work, env,
                            TIMEOUT, preexec_fn=limit_memory)
    except subprocess.TimeoutExpired:
        return f"{case.name}: no end after {TIMEOUT} s"
    seconds = time.monotonic() - started
    problems = check_run(case.code, case.messages, run, work,
                         args.ranks > 1 and case.first_instance_only)
    problems += [f"the output holds {m!r}" for m in case.absent if run.holds(m)]
    if case.check is not None and run.returncode == case.code % 256:
        problems += case.check(work)
    if case.seconds > 0.0 and seconds > case.seconds:
        problems.append(f"ended after {seconds:.1f} s, beyond {case.seconds} s")
    return failure_text(case.name, problems, run)


def check_run(code, messages, run, work, messages_unknown=False):
    """What is wrong with a finished run: its status, a signal in its output, and each message
    (with the abort line of the code) missing from the output or from the first instance's
    diagnostics file; messages_unknown drops the messages."""
    output = run.text()
    with open(os.path.join(work, "run.log"), "w") as f:
        f.write(output)
    problems = []
    # The status keeps the lowest 8 bits of the code; a signal shows as a negative status or as
    # the launcher's report of one.
    if run.returncode != code % 256:
        problems.append(f"exit status {run.returncode}, expected {code % 256}")
    for sign in ("signal", "Segmentation", "terminate called", "AddressSanitizer",
                 "runtime error"):
        if run.holds(sign):
            problems.append(f"the output shows {sign!r}")
    expected = list(messages)
    if code != 0:
        expected.append(f"Program aborted with exit code {code}")
    if messages_unknown:
        expected = []
    for message in expected:
        if not run.holds(message):
            problems.append(f"no instance's output holds {message!r}")
    # The diagnostics file of the first instance keeps every message as well, also those of a
    # fault that another instance found while the first waited for it.
    diag_path = os.path.join(work, DIAG_FILE)
    try:
        with open(diag_path, errors="replace") as f:
            diag = html.unescape(f.read())
    except OSError:
        diag = None
        problems.append(f"no diagnostics file {DIAG_FILE}")
    if diag is not None:
        for message in expected:
            if message not in diag:
                problems.append(f"{DIAG_FILE} lacks {message!r}")
    return problems


def failure_text(name, problems, run):
    if not problems:
        return None
    tail = "\n".join(run.text().splitlines()[-25:])
    return f"{name}: " + "; ".join(problems) + f"\n--- output ends:\n{tail}\n---"


# Cases run at once: a run that fails at set-up spends most of its time starting and ending its
# instances, not computing (a fifth of its wall time on two cores), so two overlap well.
CASES_AT_ONCE = 2


def run_all(cases, run_one, args, bound=None):
    """Runs the cases (those named by --only) with run_one(case, args, env), CASES_AT_ONCE at a
    time, each in its own folder; each must also end within bound seconds when one is given. The
    exit status: 1 when any failed."""
    env = instances.environment()

    def timed(case):
        start = time.monotonic()
        failure = run_one(case, args, env)
        took = time.monotonic() - start
        if failure is None and bound is not None and took > bound:
            failure = f"{case.name}: took {took:.0f} s, more than {bound} s"
        print(f"{'FAILED' if failure else 'passed'}: {case.name}", flush=True)
        return failure

    chosen = [case for case in cases if not args.only or args.only in case.name]
    with ThreadPoolExecutor(max_workers=CASES_AT_ONCE) as pool:
        failures = [failure for failure in pool.map(timed, chosen) if failure]
    for failure in failures:
        print(failure)
    print(f"{len(failures)} of the cases failed" if failures else "PASSED")
    return 1 if failures else 0


def run_cases(cases, args, bound=None):
    """The cases of this runner's kind (a copy of a case folder, edits, one run each)."""
    return run_all(cases, run_case, args, bound)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", help="run the cases whose name contains this text")
    parser.add_argument("--table", default="sitter", choices=sorted(TABLES))
    args = parser.parse_args()
    global CONTROL, ARGS
    CONTROL = TABLES[args.table][0]
    ARGS = args
    return run_cases(TABLES[args.table][1] or CASES, args)


if __name__ == "__main__":
    sys.exit(main())
