#!/usr/bin/env python3
"""Corruptions of the snow, glacier, permafrost, snow-slide, interception and lake sections and
their grids, and of the parameter tables, each as a user could make it, on the cases that switch
them on (tests/cases/glacier, snow, soil_hourly, basin) cut to a few days: every one must end at set-up with its FATAL code and a message
naming section or grid, key or cell, and the value; never a signal. A mistyped count must end
within seconds and without taking the memory it names.

usage: run_section_faults.py --program P --mpiexec M --ranks K --cases DIR --work DIR --section S
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field

from run_sitter_faults import TIMEOUT, check_run, failure_text, instances, run_all
# A count refused before anything is allocated ends within this, using at most this memory.
COUNT_SECONDS = 30.0
COUNT_MEGABYTES = 1024.0

# The cases the corruptions start from: folder, control file, and its end of the model time
# moved to a few steps after the start.
BASES = {
    "glacier": ("glacier", "glacier.ctl", "30 end day\n9 end month\n2002 end year",
                "3 end day\n10 end month\n2000 end year"),
    "snow": ("snow", "snow_slides.ctl", "31 end day\n5 end month\n1990 end year",
             "3 end day\n1 end month\n1990 end year"),
    "interception": ("snow", "snow_interception_after.ctl",
                     "31 end day\n5 end month\n1990 end year",
                     "3 end day\n1 end month\n1990 end year"),
    "lakes": ("soil_hourly", "lakes2.ctl", None, None),
    "lake_glacier": ("basin", "dynamic_glacier.ctl", None, None),
}

# The permafrost runs beside the glaciers: its grids, as constants, and its section.
PERMAFROST_GRIDS = (
    "none.asc ThawCoeffPermaFrost readcode = 0 defaultValue = 0.05 fillcode = 0 writecode = 0\n"
    "none.asc PermafrostThawDepth readcode = 0 defaultValue = 0 fillcode = 0 writecode = 0\n")
PERMAFROST = ("[permafrost]\n1 method\n5 Min_Snow_Age_Refreeze (days)\n"
              "2 Max_SWE_SnowFree (mm)\nthaw.stat 0\n1e-9 reduced k_sat (m/s)\n\n")


@dataclass
class Case:
    name: str
    section: str
    edits: list
    code: int
    messages: list = field(default_factory=list)
    count: bool = False  # bound the time and memory
    control: str = None  # another control file of the section's folder


def ctl(old, new):
    """Replaces text of the control file, which must occur exactly once."""
    return ("ctl", old, new)


def cell(grid, row, column, value):
    """Sets one cell of an ASCII grid of input/ (rows and columns from 1)."""
    return ("cell", grid, row, column, value)


def with_permafrost(*edits):
    return [ctl("[standard_grids]\n7\n", "[standard_grids]\n9\n" + PERMAFROST_GRIDS),
            ctl("[variable_grids]\n", PERMAFROST + "[variable_grids]\n")] + list(edits)


ICE_KEYS = "[ice_firn]"
CASES = [
    # [ice_firn]: counts bounded before anything is allocated, then values.
    Case("firn_levels_1e8", "glacier",
         [ctl("3 2800 50 firn_levels", "100000000 2800 50 firn_levels")], 80,
         [ICE_KEYS, "firn_levels 100000000"], count=True),
    Case("elevation_bands_1e9", "glacier",
         [ctl("28.5 1.36 3 0 VAscaling", "28.5 1.36 1000000000 0 VAscaling")], 80,
         [ICE_KEYS, "numElevBands 1000000000 exceeds the 48 cells"], count=True),
    Case("band_weight_2e9", "glacier",
         [ctl("28.5 1.36 3 0 VAscaling", "28.5 1.36 3 2000000000 VAscaling")], 80,
         [ICE_KEYS, "extraWeightFactorBand0 2000000000"], count=True),
    Case("ice_factor_negative", "glacier", [ctl("7.0 DDFice", "-7.0 DDFice")], 80,
         [ICE_KEYS, "DDFice -7 lies outside its range 0 to 100"]),
    Case("snow_factor_1e300", "glacier", [ctl("4.0 DDFsnow", "1e300 DDFsnow")], 80,
         [ICE_KEYS, "DDFsnow 1e+300"]),
    Case("storage_constant_zero", "glacier", [ctl("8 kfirn_els", "0 kfirn_els")], 80,
         [ICE_KEYS, "kfirn_els 0 lies outside its range 0 to 1000000 (0 excluded)"]),
    Case("initial_outflow_negative", "glacier", [ctl("0 initial Qsnow_els", "-3 initial Qsnow_els")],
         80, [ICE_KEYS, "Qsnow_els -3"]),
    Case("firn_gradient_negative", "glacier",
         [ctl("3 2800 50 firn_levels", "3 2800 -50 firn_levels")], 80,
         [ICE_KEYS, "deltafirnper100m -50"]),
    Case("volume_area_scaling_zero", "glacier",
         [ctl("28.5 1.36 3 0 VAscaling", "0 1.36 3 0 VAscaling")], 80,
         [ICE_KEYS, "VAscaling 0"]),
    Case("debris_scaling_negative", "glacier",
         [ctl("1.0 global debris scaling factor", "-1.0 global debris scaling factor")], 80,
         [ICE_KEYS, "global debris scaling factor -1"]),
    Case("new_glacier_share_1_5", "glacier",
         [ctl("150 0.25 maxSnowPackToCreateGlacier", "150 1.5 maxSnowPackToCreateGlacier")], 80,
         [ICE_KEYS, "relSizeNewGlacier 1.5"]),
    Case("glacier_share_1_5", "glacier", [cell("glacier_shares.asc", 1, 8, "1.5")], 80,
         ["GlacierizedCells (input/glacier_shares.asc)", "the value 1.5 at row 1, column 8"]),
    Case("glacier_share_nan", "glacier", [cell("glacier_shares.asc", 6, 7, "nan")], 80,
         ["GlacierizedCells (input/glacier_shares.asc)", "the value nan at row 6, column 7"]),
    Case("glacier_share_negative", "glacier", [cell("glacier_shares.asc", 6, 7, "-1")], 80,
         ["GlacierizedCells (input/glacier_shares.asc)", "the value -1 at row 6, column 7"]),
    # [permafrost] beside the glaciers.
    Case("permafrost_method_2", "glacier",
         with_permafrost(ctl("[permafrost]\n1 method", "[permafrost]\n2 method")), 80,
         ["[permafrost]: Permafrost-Method 2 lies outside its range 1 to 1"]),
    Case("permafrost_snow_age_negative", "glacier",
         with_permafrost(ctl("5 Min_Snow_Age_Refreeze", "-5 Min_Snow_Age_Refreeze")), 80,
         ["[permafrost]", "Min_Snow_Age_Refreeze -5"]),
    Case("permafrost_snow_free_nan", "glacier",
         with_permafrost(ctl("2 Max_SWE_SnowFree", "nan Max_SWE_SnowFree")), 17,
         ["Max_SWE_SnowFree", "nan"]),
    Case("permafrost_thaw_coefficient_negative", "glacier",
         with_permafrost(ctl("defaultValue = 0.05", "defaultValue = -0.05")), 80,
         ["ThawCoeffPermaFrost", "the value -0.05 at row", "is no thaw coefficient"]),
    Case("permafrost_thaw_coefficient_2", "glacier",
         with_permafrost(ctl("defaultValue = 0.05", "defaultValue = 2")), 80,
         ["ThawCoeffPermaFrost", "the value 2 at row", "is no thaw coefficient"]),
    Case("permafrost_ksat_1e300", "glacier",
         with_permafrost(ctl("1e-9 reduced k_sat", "1e300 reduced k_sat")), 80,
         ["[permafrost]", "reduced k_sat 1e+300"]),
    # [snow_model] and its slides.
    Case("slide_fraction_1e300", "snow",
         [ctl("$input//slidefraction3.asc slidefraction3 fillcode = 0",
              "none.asc slidefraction3 readcode = 0 defaultValue = 1e300 fillcode = 0")], 408,
         ["slidefraction3", "the value 1e+300", "is not a share of the released snow"]),
    Case("slide_fraction_negative", "snow",
         [ctl("$input//slidefraction1.asc slidefraction1 fillcode = 0",
              "none.asc slidefraction1 readcode = 0 defaultValue = -0.5 fillcode = 0")], 408,
         ["slidefraction1", "the value -0.5"]),
    Case("slide_mass_fraction_1e300", "snow",
         [ctl("0.02 slideMassFrac", "1e300 slideMassFrac")], 408, ["1e+300"]),
    Case("min_slide_slope_100", "snow", [ctl("30 minSlideSlope", "100 minSlideSlope")], 407,
         ["100"]),
    Case("melt_threshold_1e12", "snow", [ctl("0.0 T0:", "1e12 T0:")], 17,
         ["[snow_model]", "T0 1000000000000 lies outside its range -100 to 100 °C"]),
    Case("liquid_capacity_2", "snow", [ctl("0.1 CWH", "2 CWH")], 17, ["[snow_model]", "CWH 2"]),
    # [interception_model].
    Case("water_layer_1e300", "interception",
         [ctl("0.3 maximum water layer thickness", "1e300 maximum water layer thickness")], 17,
         ["[interception_model]: maximum water layer thickness 1e+300 lies outside its range"]),
    Case("water_layer_negative", "interception",
         [ctl("0.3 maximum water layer thickness", "-0.3 maximum water layer thickness")], 17,
         ["[interception_model]: maximum water layer thickness -0.3 lies outside its range"]),
    # Only 1 reads the storage grids: 7 starts empty as 0 does, and says so.
    Case("interception_read_flag_7", "interception",
         [ctl("0 cold start: empty storages", "7 cold start: empty storages")], 0,
         ["[interception_model]: readgrid parameter 7: only 1 reads the storage grids"]),
    Case("interception_step_7_minutes", "interception",
         [ctl("1440 time step (min)\n1 method: after snow", "7 time step (min)\n1 method: after snow")],
         17, ["[interception_model]: time interval 7 lies outside its range a whole fraction of a day"]),
    Case("interception_write_code_negative", "interception",
         [ctl("after_evaporation.grd interception evaporation\n10",
              "after_evaporation.grd interception evaporation\n-7")],
         17, ["[interception_model]: write code potential interception evaporation grid -7 lies "
              "outside its range 0 to 9999"]),
    Case("interception_method_3", "interception",
         [ctl("1 method: after snow", "3 method: after snow")], 17,
         ["[interception_model]: method 3 lies outside its range 1 to 12"]),
    # [lake_model], method 2.
    Case("lake_albedo_5", "lakes", [ctl("0.08 albedo of open water", "5 albedo of open water")],
         10, ["[lake_model]: Albedo_OpenWater 5 lies outside its range 0 to 1"]),
    Case("lake_roughness_zero", "lakes",
         [ctl("0.001 z0 of open water", "0 z0 of open water")], 10,
         ["[lake_model]: z0_OpenWater 0 lies outside its range"]),
    # Lakes told to read a saved state while the soil model reads none.
    Case("lake_reads_missing_state", "lakes",
         [ctl("0 readgrids: the lakes", "1 readgrids: the lakes")], 17,
         ["[lake_model]: readgrids 1 lies outside its range 0 to 0: the lakes would read a saved "
          "state that is not there", "state.txt"]),
    # A lake code holds a lake's reservoir code: a fraction names none and is refused at the
    # cell; one lake given twice would be routed twice (in two descriptions it lies outside the
    # subbasin of one, 224).
    Case("lake_code_fraction", "lakes", [cell("lake_codes.asc", 4, 4, "1.5")], 224,
         ["error in routing description or LAKE grid: grid lake_codes (input/lake_codes.asc), "
          "cell row 4 column 4: lake code 1.5 is no whole number"]),
    Case("lake_in_two_descriptions", "lakes",
         [ctl("TG 2 (AE= 6.0, AF= 1)\n",
              "TG 2 (AE= 6.0, AF= 1)\nSP 1 (file = lake_1b.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)\n")],
         224, ["Lake 1 must be located completely within subbasin 2."]),
    Case("lake_given_twice", "lakes",
         [ctl("SP 1 (file = lake_1.txt V0 = 25000 C0 = 8 0 0 0 0 0 0 0 0)\n",
              "SP 1 (file = lake_1.txt V0 = 25000 C0 = 8 0 0 0 0 0 0 0 0)\n"
              "SP 1 (file = lake_1b.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)\n")],
         41, ["reservoir SP 1 is given in routing description 2 twice of [routing_model]: each "
              "lake code has one reservoir entry"]),
    Case("lake_method_3", "lakes",
         [ctl("2 initialization method", "3 initialization method")], 215,
         ["Error in initialization method for [lake_model]"]),
    # A glacier on a lake cell (row 3, column 4 of tests/cases/basin, lake 0): the lake took the
    # whole cell's area, rain and evaporation while the glacier took its share of the same cell,
    # and the run left +6.02 mm of the basin's balance with a share of 0.5, +27.57 mm with firn.
    Case("lake_glacier_share", "lake_glacier",
         [cell("glacier_shares.asc", 3, 4, "0.5"), cell("glacier_codes.asc", 3, 4, "1")], 80,
         ["error in grid GlacierizedCells (input/glacier_shares.asc), cell row 3 column 4: "
          "glacierized share of a lake cell 0.5 lies outside its range 0"]),
    Case("lake_firn", "lake_glacier", [cell("ice_firn.asc", 3, 4, "2")], 80,
         ["error in grid ice_firn (input/ice_firn.asc), cell row 3 column 4: glacier (1 ice, 2 "
          "firn) of a lake cell 2 lies outside its range 0"], control="glacier.ctl"),
    # A static glacier beside the surface routing (basin's glacier_surface.ctl) is refused only
    # where the snow model computes it on a cell of the basin: an "ice_firn" whose ice and firn lie
    # off the basin, or whose snow model is off, has no glacier water to lose and runs.
    Case("surface_ice_firn_off_the_basin", "lake_glacier",
         [cell("ice_firn.asc", 1, c, "0") for c in range(3, 9)]
         + [cell("ice_firn.asc", 2, c, "0") for c in range(6, 10)]
         + [cell("ice_firn.asc", 1, 1, "1"), cell("ice_firn.asc", 2, 10, "2")], 0,
         ["reached end of simulation sucessfully"], control="glacier_surface.ctl"),
    Case("surface_ice_firn_snow_off", "lake_glacier",
         [ctl("[snow_model]\n1 control flag", "[snow_model]\n0 control flag")], 0,
         ["the snow model is switched off (control flag 0 or no section), but the glacier grid "
          "\"ice_firn\" is given", "reached end of simulation sucessfully"],
         control="glacier_surface.ctl"),
    # Parameter tables: a one-line land use whose fix-point days run backwards, multilayer and
    # soil values beyond their range; each ends while its table is read.
    Case("landuse_one_line_days_out_of_order", "snow",
         [ctl("[landuse_table]\n1\n",
              "[landuse_table]\n2\n2 meadow 0.2 100 100 100 100 100 100 100 100 100 100 100 100 "
              "110 250 140 280 1 2 3 1 0.01 0.02 0.03 0.01 0.8 1 1 0.8 0.3 0.4 0.4 0.3 1.0 "
              "3.45\n")], 29,
         ["error in control file, [landuse_table] row 1 (code 2, name meadow): JulDays (value 3) "
          "140 lies outside its range 250 to 366 days",
          "landuse table code 2: some values could not be read"]),
    Case("multilayer_extinction_negative", "snow",
         [ctl("[landuse_table]\n",
              "[multilayer_landuse]\n1\n30 orchard { Landuse_Layers = 1; k_extinct = -0.4; }\n"
              "\n[landuse_table]\n")], 110,
         ["error in control file, [multilayer_landuse] row 1 (code 30, name orchard): k_extinct "
          "-0.4 lies outside its range 0 to 10",
          "multilayer_landuse_table code 30: some parameters could not be read"]),
    Case("soil_one_line_porosity_1e300", "lakes",
         [ctl("2 sandy_loam 25 35 4e-5", "2 sandy_loam 25 1e300 4e-5")], 30,
         ["error in control file, [soil_table] row 2 (code 2, name sandy_loam): mSB 1e+300 lies "
          "outside its range 25 to 100 %", "soil table code 2: some values could not be read"]),
    # Lake section and routing readers: a flow control other than 0 and 1 keeps its meaning (the
    # river exchange stops in every cell) with its WARNING.
    Case("lake_flow_control_2", "lakes",
         [ctl("1 flow control\n2 initialization method", "2 flow control\n2 initialization method")],
         0, ["control file, [lake_model]: flow control 2: taken as lakes on with the river "
             "exchange and the macropores stopped in every cell"]),
    # Glacier values a typo spoils: a reservoir of 1e300 steps never released its water, a start
    # outflow of 1e300 mm and a negative statistics code ran on without a word.
    Case("recession_constant_1e300", "glacier", [ctl("2 kice_els", "1e300 kice_els")], 80,
         [ICE_KEYS, "kice_els 1e+300 lies outside its range 0 to 1000000 (0 excluded) time steps"],
         count=True),
    Case("initial_outflow_1e300", "glacier",
         [ctl("0 initial Qfirn_els", "1e300 initial Qfirn_els")], 80,
         [ICE_KEYS, "Qfirn_els 1e+300 lies outside its range 0 to 2000 mm per step"], count=True),
    Case("statistic_code_negative", "glacier",
         [ctl("firnmelt.stat 2001", "firnmelt.stat -2001")], 17,
         ["error in control file, [ice_firn]: code of the statistic firnmelt.stat -2001 lies "
          "outside its range -1 to 1000 (none)"], count=True),
]


def apply(work, control, edit):
    if edit[0] == "ctl":
        path = os.path.join(work, control)
        with open(path) as f:
            content = f.read()
        if content.count(edit[1]) != 1:
            raise RuntimeError(f"{path}: {edit[1]!r} occurs {content.count(edit[1])} times")
        with open(path, "w") as f:
            f.write(content.replace(edit[1], edit[2]))
    elif edit[0] == "cell":
        path = os.path.join(work, "input", edit[1])
        with open(path) as f:
            lines = f.read().split("\n")
        values = lines[5 + edit[2]].split()
        values[edit[3] - 1] = edit[4]
        lines[5 + edit[2]] = " ".join(values)
        with open(path, "w") as f:
            f.write("\n".join(lines))
    else:
        raise RuntimeError(f"unknown edit {edit[0]}")


def run_case(case, args, env):
    folder, control, end, short_end = BASES[case.section]
    control = case.control or control
    work = os.path.join(args.work, case.name)
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(os.path.join(args.cases, folder), work,
                    ignore=shutil.ignore_patterns("expected", "*.py", "README.md"))
    edits = list(case.edits)
    if end is not None:
        edits.insert(0, ctl(end, short_end))
    for edit in edits:
        apply(work, control, edit)
    with open(os.path.join(work, control)) as f:
        for line in f:
            if line.startswith("DefaultOutputDirectory"):
                os.makedirs(os.path.join(work, line.split("=")[1].strip(), "input"),
                            exist_ok=True)
    start = time.monotonic()
    try:
        run = instances.run(args.mpiexec, args.ranks, [args.program, control], work, env,
                            TIMEOUT)
    except subprocess.TimeoutExpired:
        return f"{case.name}: no end after {TIMEOUT} s"
    seconds = time.monotonic() - start
    # The largest resident set of any process waited for so far (kB on Linux): a bound for all.
    megabytes = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
    problems = check_run(case.code, case.messages, run, work)
    if run.holds("Exception 103 caught"):
        problems.append("the output names no fault, only the exception 103")
    if case.count and seconds > COUNT_SECONDS:
        problems.append(f"{seconds:.1f} s, more than {COUNT_SECONDS} s")
    if case.count and megabytes > COUNT_MEGABYTES:
        problems.append(f"{megabytes:.0f} MB, more than {COUNT_MEGABYTES} MB")
    return failure_text(case.name, problems, run)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--cases", required=True, help="tests/cases of the source tree")
    parser.add_argument("--work", required=True)
    parser.add_argument("--section", required=True, choices=sorted(BASES))
    parser.add_argument("--only", help="run the cases whose name contains this text")
    args = parser.parse_args()

    return run_all([case for case in CASES if case.section == args.section], run_case, args)


if __name__ == "__main__":
    sys.exit(main())
