#!/usr/bin/env python3
"""Corruptions of the soil model's sections, one table per section, each on the case that runs the
section: "[unsatzon_model]" and "[heat_transfer]" on tests/cases/winter, macropores and tracers on
tests/cases/soil_hourly, irrigation on tests/cases/irrigation, silting-up on tests/cases/siltingup.
Every corruption must end with its FATAL code and a message naming section or file, key and value
within the time bound, or run on with the WARNING that says what it did; never a signal.

usage: run_soil_faults.py --program P --mpiexec M --ranks K --cases DIR --work DIR [--only NAME]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field
from types import SimpleNamespace

from run_sitter_faults import check_run, failure_text, instances, run_all

# Seconds: every case here ends at set-up or runs a few days; a count that ran away would not.
TIMEOUT = 60


@dataclass
class Case:
    name: str
    old: str  # text of the control file, exactly once
    new: str
    code: int
    messages: list = field(default_factory=list)
    absent: list = field(default_factory=list)  # texts no instance may write
    crlf: bool = False  # the whole control file with CR LF line ends


@dataclass
class Table:
    section: str
    case: str  # folder under tests/cases
    control: str
    cases: list


UNSATZON_HEAD = "[unsatzon_model]\n1 control flag\n1440 time step (min)\n2 method"

TABLES = [
    Table("unsatzon_model", "winter", "winter.ctl", [
        Case("blank_time_step", UNSATZON_HEAD,
             "[unsatzon_model]\n1 control flag\n\n2 method", 17,
             ["[unsatzon_model]: 6 numbers stand between the time step and the first statistics "
              "line", "the time step line is the one missing"]),
        # Values beyond 0 to 2 act as the nearest (above 1 is a single-instance option, code 9).
        Case("surface_interaction_negative", "0 surface water interaction\n0 ponding",
             "-2 surface water interaction\n0 ponding", 0,
             ["[unsatzon_model]: surface water interaction parameter -2: it acts as 0"]),
        Case("ponding_switch_2", "0 surface water interaction\n0 ponding",
             "0 surface water interaction\n2 ponding", 0,
             ["[unsatzon_model]: pond parameter 2: it is neither 0 nor 1"]),
        # A storage constant below 0.001 h acts as 0.001 h: the interflow leaves within the step.
        Case("kelsqi_negative", "96 kelsqi (h)", "-96 kelsqi (h)", 0,
             ["[unsatzon_model]: kelsqi[1] -96: below 0.001 h it acts as 0.001 h"]),
        # A negative recession depth acts as none: the baseflow keeps its rate at any table depth.
        Case("kelsqlat_negative", "0.5 kelsqlat (m)", "-0.5 kelsqlat (m)", 0,
             ["[unsatzon_model]: kelsqlat[1] -0.5: below 0 it acts as no recession depth"]),
        Case("kelsqi_1e300", "96 kelsqi (h)", "1e300 kelsqi (h)", 10,
             ["error in control file, [unsatzon_model]: kelsqi[1] 1e+300 lies outside its range "
              "876600 or less h"]),
        Case("step_1441_minutes", UNSATZON_HEAD,
             "[unsatzon_model]\n1 control flag\n1441 time step (min)\n2 method", 17,
             ["error in control file, [unsatzon_model]: time step 1441 lies outside its range a "
              "whole fraction of a day"]),
    ]),
    Table("heat_transfer", "winter", "winter.ctl", [
        Case("method_99", "11 method\n0 unused", "99 method\n0 unused", 17,
             ["error in control file, [heat_transfer]: method of heat transfer modelling 99 lies outside its range 0 to 12"]),
        Case("steps_microsecond", "60 dTModShortestStep (s)\n3600 dTModLongestStep",
             "1e-6 dTModShortestStep (s)\n1e-6 dTModLongestStep", 17,
             ["error in control file, [heat_transfer]: dTModShortestStep 1e-06 lies outside its range 1 to 86400 s"]),
        Case("longest_step_1e300", "3600 dTModLongestStep", "1e300 dTModLongestStep", 17,
             ["error in control file, [heat_transfer]: dTModLongestStep 1e+300 lies outside its range 1 to 86400 s"]),
        Case("water_density_1e-300", "1000 dTModRhoWater", "1e-300 dTModRhoWater", 17,
             ["error in control file, [heat_transfer]: dTModRhoWater 1e-300 lies outside its range 900 to 1100 kg/m3"]),
        Case("shortest_above_longest", "60 dTModShortestStep (s)\n3600 dTModLongestStep",
             "3600 dTModShortestStep (s)\n60 dTModLongestStep", 17,
             ["dTModShortestStep 3600 lies outside its range 1 s to dTModLongestStep (60 s)"]),
        Case("latent_heat_1e300", "334000 dTModLatHeat", "1e300 dTModLatHeat", 17,
             ["error in control file, [heat_transfer]: dTModLatHeat 1e+300 lies outside its range 100000 to 1000000 J/kg"]),
        Case("lower_boundary_1e12", "2 dTModLowBoundBase", "1e12 dTModLowBoundBase", 17,
             ["dTModLowBoundBase 1000000000000 lies outside its range -100 to 100 °C"]),
        Case("n_factor_negative", "1 dTModNFactorFreezing", "-1 dTModNFactorFreezing", 17,
             ["dTModNFactorFreezing -1 lies outside its range 0 to 5"]),
        Case("lapse_rate_nan", "0 dTModLapseRate", "nan dTModLapseRate", 17,
             ["dTModLapseRate ; unsatzon_model: nan is not a finite number"]),
        Case("saturation_threshold_2", "0.5 dTModSEForStat", "2 dTModSEForStat", 17,
             ["dTModSEForStat 2 lies outside its range 0 to 1"]),
    ]),
    Table("macropores", "soil_hourly", "macropores.ctl", [
        Case("threshold_negative", "PMacroThresh = 4;", "PMacroThresh = -4;", 30,
             ["error in control file, [soil_table], soil type 2 (sandy_loam): PMacroThresh -4 lies "
              "outside its range 0 or more mm/h"]),
        Case("capacity_1e12", "MacroCapacity = 3;", "MacroCapacity = 1e12;", 30,
             ["soil type 2 (sandy_loam): MacroCapacity 1000000000000 lies outside its range 0 to "
              "10000 mm/h"]),
        Case("reduction_negative", "CapacityRedu = 0.5;", "CapacityRedu = -0.5;", 30,
             ["soil type 2 (sandy_loam): CapacityRedu -0.5 lies outside its range 0 to 1 per m"]),
        Case("depth_1e300", "MacroDepth = 0.45;", "MacroDepth = 1e300;", 30,
             ["soil type 2 (sandy_loam): MacroDepth 1e+300 lies outside its range 0 to 1000 (0 "
              "excluded) m"]),
        Case("depth_negative", "MacroDepth = 0.45;", "MacroDepth = -1;", 30,
             ["soil type 2 (sandy_loam): MacroDepth -1 lies outside its range 0 to 1000 (0 "
              "excluded) m"]),
        Case("depth_missing", "MacroDepth = 0.45;", "", 0,
             ["MacroCapacity is given without MacroDepth; the macropores reach the default depth "
              "of 1 m"]),
    ]),
    Table("tracers", "soil_hourly", "tracers.ctl", [
        Case("half_time_0", "half_time = 0.5 d", "half_time = 0 d", 56,
             ["[substance_transport], tracer 2: half_time 0 lies outside its range 1e-05 or more d"]),
        Case("soilini_nan", "soilini = 1", "soilini = nan", 56,
             ["[substance_transport], tracer 2: soilini nan lies outside its range 0 or more"]),
        Case("rain_concentration_negative", "concflux_tracer_1_input readcode = 0 defaultValue = 2",
             "concflux_tracer_1_input readcode = 0 defaultValue = -1", 17,
             ["error in grid concflux_tracer_1_input (", "concentration -1 lies outside its range "
              "nodata or 0 to 1000000"]),
        Case("rain_concentration_1e300",
             "concflux_tracer_1_input readcode = 0 defaultValue = 2",
             "concflux_tracer_1_input readcode = 0 defaultValue = 1e300", 17,
             ["error in grid concflux_tracer_1_input (", "concentration 1e+300 lies outside its "
              "range nodata or 0 to 1000000"]),
    ]),
    Table("irrigation", "irrigation", "irrigation.ctl", [
        Case("amount_1e300", "1 pumped 1 1 100 300 2\n6 20 24", "1 pumped 1 1 100 300 2\n6 20 1e300",
             29, ["error in control file, [irrigation_table], row 1: amount[1] 1e+300 lies outside "
                  "its range 0 to 1000 mm per day"]),
        Case("amount_negative", "1 pumped 1 1 100 300 2\n6 20 24",
             "1 pumped 1 1 100 300 2\n6 20 -24", 29,
             ["[irrigation_table], row 1: amount[1] -24 lies outside its range 0 to 1000 mm per "
              "day"]),
    ]),
    Table("siltingup", "siltingup", "formulas.ctl", [
        Case("rain_pause_negative", "0.5 0.5 minimum rain pause", "0.5 -0.5 minimum rain pause",
             10, ["error in control file, [SiltingUpModel]: RainPause[2] -0.5 lies outside its "
                  "range 0 or more days"]),
        Case("capacity_formula_missing", "  V = (exp(-Z*Q)*(X-Y)+Y)*R/60;\n", "", 0,
             ["no formula in the SiltingUpExpressions assigns the infiltration capacity V"]),
        Case("variable_twice", "  X = 65;", "  X = 65; X = 70;", 0,
             ["X is assigned twice in the SiltingUpExpressions, by X=65 and by X=70"]),
    ]),
    # Soil readers: the rest of the irrigation, silting-up and soil-table numbers in the one
    # message form; the meanings kept run with their WARNING.
    Table("irrigation", "irrigation", "irrigation.ctl", [
        Case("tabcnt_negative", "1 pumped 1 1 100 300 2\n6 20 24\n6 21 24",
             "1 pumped 1 1 100 300 -2", 29,
             ["[irrigation_table], row 1: tabcnt -2 lies outside its range 0 or more"]),
        # The step of 20 June takes the first entry: the second is never applied.
        Case("day_twice", "1 pumped 1 1 100 300 2\n6 20 24\n6 21 24",
             "1 pumped 1 1 100 300 2\n6 20 24\n6 20 30", 0,
             ["[irrigation_table], row 1: the schedule gives the date 20.6. twice, in entry 1 (24 "
              "mm per day) and entry 2 (30 mm per day): a step of that date takes the first "
              "entry's amount, never the later one's (repeated dates in the schedule: 1)"]),
        Case("day_32", "1 pumped 1 1 100 300 2\n6 20 24", "1 pumped 1 1 100 300 2\n6 32 24", 29,
             ["[irrigation_table], row 1: day[1] 32 lies outside its range 1 to 30; the days of "
              "month 6"]),
        # Ten thousand million events of a typed repeat count would exhaust memory.
        Case("repeat_count_huge", "1 pumped 1 1 100 300 2\n6 20 24\n6 21 24",
             "1 pumped 2 1 100 300 starting from 6 20 with 24 mm 10000000000 times every 1 days",
             29, ["[irrigation_table], row 1: repeat count 10000000000 lies outside its range 1 to "
                  "366"]),
    ]),
    Table("siltingup", "siltingup", "formulas.ctl", [
        Case("method_4", "3 method: formulas", "4 method: formulas", 17,
             ["error in control file, [SiltingUpModel]: method 4 lies outside its range 1 to 3"]),
        Case("write_code_five_digits", "qdsu.asc\n10 write code", "qdsu.asc\n10000 write code", 17,
             ["[SiltingUpModel]: Writegrid for QDSU-grid 10000 lies outside its range 0 to 9999"]),
        Case("rain_pause_1e300", "0.5 0.5 minimum rain pause", "0.5 1e300 minimum rain pause", 0,
             ["[SiltingUpModel]: RainPause[2] 1e+300 lies outside its range 0 to 366 days; the "
              "kinetic energy of the rain is summed up without end"]),
        Case("read_grids_2", "rain pause (days)\n0 read grids",
             "rain pause (days)\n2 read grids", 0,
             ["[SiltingUpModel]: readgrid-Parameter 2: only 1 reads the state grids"]),
    ]),
    Table("macropores", "soil_hourly", "macropores.ctl", [
        # A hundred thousand layers took gigabytes of tables before anything ended the run.
        Case("layers_100000", "layers = 10;", "layers = 100000;", 29,
             ["error in control file, [soil_table] row 2 (code 2, name sandy_loam): layers 100000 "
              "lies outside its range 1 to 1000"]),
        # The per-horizon lists take their last entry. Lines are counted as every reader counts
        # them, in the copy of the control file without its comment and definition lines (here
        # the first three).
        Case("horizon_key_twice", "ksat = 4e-5; theta_sat", "ksat = 4e-5; theta_sat = 0.41;\n"
             "  ksat = 3e-5; theta_sat", 0,
             ["[soil_table] row 2 (code 2, name sandy_loam): ksat is given twice, in line 72 and "
              "line 73; line 73 is read",
              "[soil_table] row 2 (code 2, name sandy_loam): theta_sat is given twice, in line 72 "
              "and line 73; line 73 is read"]),
    ]),
    # The parameter tables: a key given twice runs as the reader takes it, a key no reader knows
    # and values beyond those read are passed over, each with its WARNING naming row, key and line
    # (of the copy without the file's first three lines, comments and a definition).
    # A grid the soil model makes, listed in the grid list as well: look-ups take the first, so
    # the lakes would read the listed grid and never their cells' ponds, and groundwater
    # irrigation a given pumping limit (1e-6 mm held it to nothing) and not the water there is.
    Table("standard_grids", "soil_hourly", "lakes1.ctl", [
        Case("ponding_storage_listed",
             "[standard_grids]\n7\n", "[standard_grids]\n8\n"
             "none.asc ponding_storage readcode = 0 defaultValue = 0 fillcode = 0 writecode = 0\n",
             17, ["the grid ponding_storage is given as none.asc, while the soil model makes it "
                  "itself: the other sub-models would read the given one; remove it from the grid "
                  "list"]),
        # Pond depths in mm in the grid of metres: 20 mm read as 20 m ran without a word.
        Case("max_ponding_in_mm",
             "$grids//max_pond.asc max_ponding_storage fillcode = 0 writecode = 0",
             "none.asc max_ponding_storage readcode = 0 defaultValue = 20 fillcode = 0 "
             "writecode = 0", 0,
             ["cell row 1 column 3: pond capacity (m) 20: 44 cells off the lakes hold ponds "
              "deeper than 1 m, this the first; the grid is in metres, so a depth meant in mm "
              "holds a thousand times the water (20 mm is 0.02)"]),
    ]),
    # A lake whose cells hold no pond: the routing counted their water as the lake's, which the
    # soil model never reached (no evaporation, no bed): this lake ended its three days at
    # 1 048 620 m3 instead of 1 034 210 m3.
    Table("lake_model", "lake_basin", "lake.ctl", [
        Case("lake_cells_without_pond",
             "input/max_ponding.asc max_ponding_storage fillcode = 0",
             "input/max_ponding.asc max_ponding_storage readcode = 0 defaultValue = 0 "
             "fillcode = 0", 215,
             ["error in grid max_ponding_storage (input/max_ponding.asc), cell row 23 column 12: "
              "pond capacity of a lake cell 0 lies outside its range above 0 m; a lake's water "
              "lies in the ponds of its cells (lake_codes 0 or more): give every lake cell a "
              "capacity, or no lake code"]),
    ]),
    Table("standard_grids", "irrigation", "irrigation.ctl", [
        Case("max_pumping_listed",
             "[standard_grids]\n6\n", "[standard_grids]\n7\n"
             "none.asc Max_Pumping readcode = 0 defaultValue = 1e-6 fillcode = 0\n",
             17, ["the grid Max_Pumping is given as none.asc, while the soil model makes it "
                  "itself: the other sub-models would read the given one; remove it from the grid "
                  "list"]),
    ]),
    Table("tables", "soil_hourly", "soil_hourly.ctl", [
        Case("landuse_key_twice", "RootDepth = 1.2 1.2 1.2 1.2; AltDep = 0 0 0 0; }",
             "RootDepth = 1.2 1.2 1.2 1.2; AltDep = 0 0 0 0;\n  LAI = 1 1 1 1; }", 0,
             ["[landuse_table] row 1 (code 1, name forest): LAI is given twice, in line 57 and line "
              "59; line 57 is read"]),
        Case("landuse_key_misspelt", "rs_evaporation = 250 250 250 250;",
             "rs_evaporaton = 250 250 250 250;", 0,
             ["[landuse_table] row 1 (code 1, name forest): key \"rs_evaporaton\" in line 57 is "
              "known to no reader of [landuse_table] and is passed over (did you mean "
              "\"rs_evaporation\"?)"]),
        Case("landuse_list_value_too_many", "Albedo = 0.12 0.12 0.12 0.12;",
             "Albedo = 0.12 0.12 0.12 0.12 0.3;", 0,
             ["[landuse_table] row 1 (code 1, name forest): \"Albedo\" takes 4 value(s), 5 are "
              "given; passed over: \"0.3\""]),
        Case("multilayer_key_twice", "k_extinct = 0.4;", "k_extinct = 0.4; k_extinct = 0.9;", 0,
             ["[multilayer_landuse] row 1 (code 11, name forest_over_grass): k_extinct is given "
              "twice, in line 66 and line 66; line 66 is read"]),
        Case("soil_one_line_value_too_many", "3.6 1.56 10 0.5 1000 0.8\n2 sandy_loam",
             "3.6 1.56 10 0.5 1000 0.8 0.9\n2 sandy_loam", 0,
             ["[soil_table] row 1 (code 1, name loam): a one-line row has 15 values, 16 are given; "
              "passed over: \"0.9\""]),
        Case("soil_layers_100000", "1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10",
             "1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 100000", 30,
             ["error in control file, [soil_table] row 1 (code 1, name loam): number of layers "
              "100000 lies outside its range 1 to 1000"]),
        # A row beyond the count is not read (the table is found by its header): a WARNING says so.
        Case("soil_row_beyond_count", "1.89 10 0.5 1000 0.8\n",
             "1.89 10 0.5 1000 0.8\n3 clay 25 35 1e-6 300 1 0.45 0.1 1.5 1.3 10 0.5 1000 0.8\n", 0,
             ["[soil_table] number of rows 2 is followed by the line \"3 clay 25 35",
              "it is not read. If it belongs to [soil_table], its count is too low"]),
        # A carriage return before each line end is a line end: the tables read as with LF alone.
        Case("crlf_line_ends", "", "", 0, [],
             ["[landuse_table] row", "[soil_table] row", "[multilayer_landuse] row"], crlf=True),
    ]),
    Table("macropores", "soil_hourly", "macropores.ctl", [
        Case("evaporation_depth_negative", "MacroDepth = 0.45; }",
             "MacroDepth = 0.45; EvapMaxDepth = -0.1; }", 0,
             ["[soil_table], soil type 2 (sandy_loam): EvapMaxDepth -0.1 lies outside its range 0 "
              "to 1 m; the soil evaporates from its first layer alone"]),
        Case("evaporation_depth_below_profile", "MacroDepth = 0.45; }",
             "MacroDepth = 0.45; EvapMaxDepth = 50; }", 0,
             ["soil type 2 (sandy_loam): EvapMaxDepth 50 lies outside its range 0 to 1 m; the soil "
              "evaporates from every layer of its profile"]),
    ]),
]


def run_case(table, case, args, env):
    work = os.path.join(args.work, table.section, case.name)
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(os.path.join(args.cases, table.case), work,
                    ignore=shutil.ignore_patterns("expected", "README.md", "*.py"))
    path = os.path.join(work, table.control)
    with open(path, newline="") as f:
        content = f.read()
    if case.old and content.count(case.old) != 1:
        return f"{case.name}: {case.old!r} occurs {content.count(case.old)} times in {path}"
    if case.old:
        content = content.replace(case.old, case.new)
    if case.crlf:
        content = content.replace("\n", "\r\n")
    with open(path, "w", newline="") as f:
        f.write(content)
    started = time.monotonic()
    try:
        run = instances.run(args.mpiexec, args.ranks, [args.program, table.control], work, env,
                            TIMEOUT)
    except subprocess.TimeoutExpired:
        return f"{case.name}: no end after {TIMEOUT} s"
    seconds = time.monotonic() - started
    problems = check_run(case.code, case.messages, run, work)
    problems += [f"an instance's output holds {text!r}" for text in case.absent if run.holds(text)]
    return failure_text(f"[{table.section}] {case.name} ({seconds:.1f} s)", problems, run)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--cases", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", help="run the cases whose section or name contains this text")
    args = parser.parse_args()

    cases = [SimpleNamespace(name=f"[{table.section}] {case.name}", table=table, case=case)
             for table in TABLES for case in table.cases
             if not args.only or args.only in table.section or args.only in case.name]
    args.only = None
    return run_all(cases, lambda one, args, env: run_case(one.table, one.case, args, env), args)


if __name__ == "__main__":
    sys.exit(main())
