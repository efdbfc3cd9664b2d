#!/usr/bin/env python3
"""Numbers of the Sitter example outside their range, as a typo would put them: the time shift,
the interpolation and precipitation-correction sections, the land-use table, sub-model steps,
write codes and channel values. Each must end
with its FATAL code and a message naming section or row, key and value, or, where the method does
not read the value, run on with a WARNING naming it; never a signal, never a silent success.
The cases run as those of run_sitter_faults.py.

usage: run_range_faults.py --program P --mpiexec M --ranks K --example DIR --work DIR [--only NAME]
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_sitter_faults as faults  # noqa: E402
from run_sitter_faults import COUNT_BOUND, Case, cell, ctl  # noqa: E402

def lines(block, *changes):
    """The block of the control file with each (old, new) of changes made once in it."""
    edited = block
    for old, new in changes:
        edited = edited.replace(old, new, 1)
    return ctl(block, edited)


# The temperature section's value lines from the scaling factor to the search radius.
TEMPERATURE = ("1 scaling factor\ntemperature.stat 2001\n"
               "9999 nodata: station values below -9999 are missing\n"
               "2 weight of the inverse distance\n1 fraction of inverse distance weighting\n"
               "15000 maximum distance (m)\n0 slope")

# Temperature by method 11, which reads the weight, the share and the radius of inverse distance
# weighting (the example's method 10 reads none of them).
METHOD_11 = ctl("10 interpolation method: elevation profile fitted to the stations at every step\n"
                "$input//temperature.dat",
                "11 interpolation method: profile and inverse distance weighting\n"
                "$input//temperature.dat")

CORRECTION = ("0 do_it: 0 leaves precipitation uncorrected\n"
              "0.5 threshold temperature (degC): above it rain, at or below it snow\n"
              "1.0 rain factor constant\n0.0 rain factor per m/s of wind speed\n"
              "1.0 snow factor constant\n0.0 snow factor per m/s of wind speed\n")
CORRECTION_ON = ("0 do_it", "1 do_it")

GRASSLAND = "[landuse_table] row 1 (code 1, name grassland)"

CASES = [
    Case("time_shift_25_hours", [ctl("0 time shift (h)", "25 time shift (h)")], 17,
         ["[coordinates]: time shift of data time to local time 25 lies outside its range -24 to "
          "24 h"]),
    Case("scaling_factor_zero", [lines(TEMPERATURE, ("1 scaling", "0 scaling"))], 17,
         ["[temperature]: scaling factor 0 lies outside its range below 0 or above 0"]),
    Case("idw_weight_negative", [METHOD_11, lines(TEMPERATURE, ("2 weight", "-2 weight"))], 17,
         ["[temperature]: idw weight -2 lies outside its range 0 to 10 (0 excluded)"]),
    Case("idw_fraction_15", [METHOD_11, lines(TEMPERATURE, ("1 fraction", "15 fraction"))], 17,
         ["[temperature]: idw fraction 15 lies outside its range 0 to 1"]),
    Case("search_radius_zero",
         [METHOD_11, lines(TEMPERATURE, ("15000 maximum", "0 maximum"))], 17,
         ["[temperature]: maximum distance 0 lies outside its range above 0 m"]),
    Case("inversions_upside_down", [ctl("$input//temperature.dat\n0 3000 100",
                                        "$input//temperature.dat\n3000 0 100")], 49,
         ["[temperature]: upper inversion 0 lies outside its range above 3000 m"]),
    Case("scenario_switch_2", [ctl("50 value given above the upper limit\n0 no scenario",
                                   "50 value given above the upper limit\n2 no scenario")], 17,
         ["[temperature]: scenario switch SzenUse 2 lies outside its range 0 to 1"]),
    Case("rain_factor_zero",
         [lines(CORRECTION, CORRECTION_ON, ("1.0 rain factor constant", "0 rain factor constant"))],
         17,
         ["[precipitation_correction]: rain factor constant 0 lies outside its range above 0"]),
    Case("threshold_temperature_150",
         [lines(CORRECTION, CORRECTION_ON, ("0.5 threshold", "150 threshold"))], 17,
         ["[precipitation_correction]: threshold temperature 150 lies outside its range -100 to 100 °C"]),
    Case("canopy_resistance_zero", [ctl("rsc = 100 70 70 100;", "rsc = 100 0 70 100;")], 29,
         [GRASSLAND, "rsc (value 2) 0 lies outside its range above 0"]),
    Case("evaporation_resistance_negative",
         [ctl("rs_evaporation = 250 250 250 250;", "rs_evaporation = 250 250 -250 250;")], 29,
         [GRASSLAND, "rs_evaporation (value 3) -250 lies outside its range above 0"]),
    Case("treduwet_95", [ctl("TReduWet = 0.95;", "TReduWet = 95;")], 29,
         [GRASSLAND, "TReduWet (value 1) 95 lies outside its range 0 to 1"]),
    Case("hredudry_negative", [ctl("HReduDry = 3.45;", "HReduDry = -3.45;")], 29,
         [GRASSLAND, "HReduDry (value 1) -3.45 lies outside its range above 0"]),
    Case("juldays_out_of_order", [ctl("JulDays = 1 110 280 366;", "JulDays = 1 280 110 366;")], 29,
         [GRASSLAND, "JulDays (value 3) 110 lies outside its range 280 to 366 days"]),
    Case("intercepcap_negative", [ctl("IntercepCap = 0.2;", "IntercepCap = -0.2;")], 29,
         [GRASSLAND, "IntercepCap -0.2 lies outside its range -1 (the interception section's "
                     "capacity) or 0 or more mm"]),
    # Values the configuration does not read run on with a WARNING.
    Case("idw_fraction_unread", [lines(TEMPERATURE, ("1 fraction", "15 fraction"))], 0,
         ["[temperature]: idw fraction 15 lies outside its range 0 to 1; method 10 does not read "
          "it"]),
    Case("correction_off_slope_negative",
         [lines(CORRECTION, ("0.0 snow factor per", "-0.1 snow factor per"))], 0,
         ["[precipitation_correction]: snow factor per m/s of wind speed -0.1 lies outside its "
          "range 0 or more s/m; do_it 0 does not read it"]),
    # Sub-model steps that never meet a day end, write codes beyond four digits, channel values
    # beyond any river.
    Case("snow_step_61_minutes",
         [ctl("1440 time step (min)\n1 method: temperature index",
              "61 time step (min)\n1 method: temperature index")], 17,
         ["[snow_model]: time interval 61 lies outside its range a whole fraction of a day"]),
    Case("evapotranspiration_step_100000_minutes",
         [ctl("1440 time step (min)\n2 method: HAMON", "100000 time step (min)\n2 method: HAMON")],
         17, ["[evapotranspiration]: time interval 100000 lies outside its range"]),
    Case("routing_step_1441_minutes",
         [ctl("1440 time step (min)\n1 5000 50 910", "1441 time step (min)\n1 5000 50 910")], 17,
         ["[routing_model]: time interval 1441 lies outside its range"]),
    Case("write_code_6000000",
         [ctl("etp.asc potential evapotranspiration\n20 write code",
              "etp.asc potential evapotranspiration\n6000000 write code")], 17,
         ["[evapotranspiration]: Writegrid ETP 6000000 lies outside its range 0 to 9999"]),
    Case("write_code_negative",
         [ctl("interception_evap.asc interception evaporation\n20 write code",
              "interception_evap.asc interception evaporation\n-7 write code")], 17,
         ["[interception_model]: write code potential interception evaporation grid -7 lies "
          "outside its range 0 to 9999"]),
    Case("channel_kh_1e300", [ctl("OL 5 (kh= 0.041667,", "OL 5 (kh= 1e300,")], 17,
         ["[routing_model], channel entry OL 5: kh (storage constant of the main channel) 1e+300 "
          "lies outside its range 0 to 1000000 time steps"]),
    Case("channel_area_1e300", [ctl("L= 4328.4, AE= 15.0)", "L= 4328.4, AE= 1e300)")], 17,
         ["[routing_model], channel entry OL 5: AE (catchment area) 1e+300 lies outside"]),
    # A subbasin code that is no whole number, on the rows of the last instance.
    Case("zone_code_2_5", [cell("subbasins.asc", 48, 14, "2.5")], 3,
         ["cell row 48 column 14: zone code 2.5 lies outside its range 0 to 32767, whole "
          "numbers"]),
    # Kept meanings: a read flag other than 1 starts empty; a row of monthly values may carry a
    # comment as every line may.
    Case("interception_read_flag_2",
         [ctl("0 cold start: empty storages", "2 cold start: empty storages")], 0,
         ["[interception_model]: readgrid parameter 2: only 1 reads the storage grids: the "
          "canopies start empty"]),
    Case("monthly_row_with_comment",
         [ctl("1 1 1 1 1 1 1 1 1 1 1 1\n", "1 1 1 1 1 1 1 1 1 1 1 1 PEC of HAMON, January to December\n")],
         0, []),
    # Application readers: model time, output control and coordinates.
    Case("start_hour_300", [ctl("24 start hour", "300 start hour")], 17,
         ["[model_time]: start hour 300 lies outside its range -249 to 249 h"]),
    Case("latitude_147", [ctl("47.29 latitude", "147.29 latitude")], 17,
         ["[coordinates]: latitude 147.29 lies outside its range -90 to 90 degrees"]),
    Case("min_to_int_end_nan", [ctl("0 min_to_int_end", "nan min_to_int_end")], 17,
         ["[output_interval]: min_to_int_end nan lies outside its range -525600 to 525600 min"]),
    Case("message_interval_zero", [ctl("1000 message interval", "0 message interval")], 17,
         ["[output_interval]: message interval 0 lies outside its range 1 or more h"]),
    # Evapotranspiration, snow, interception and surface routing: the values a typo spoils.
    # A whole number that goes on as a number was read as its leading digits (snow method 2, a
    # warm start from grids that do not exist).
    Case("snow_method_2_5",
         [ctl("1 method: temperature index (the data have no wind)",
              "2.5 method: temperature index (the data have no wind)")], 17,
         ["method for ; snow_model: 2.5 is not a whole number"], **COUNT_BOUND),
    Case("interception_read_flag_1e300",
         [ctl("0 cold start: empty storages", "1e300 cold start: empty storages")], 17,
         ["readgrid parameter for ; interception_model: 1e300 is not a whole number"],
         **COUNT_BOUND),
    # A negative flag had the sub-model read its section while the application left it out:
    # surface routing ended in a segmentation fault, snow ran on.
    Case("surface_routing_flag_negative",
         [ctl("[SurfaceRoutingModel]\n1 control flag", "[SurfaceRoutingModel]\n-1 control flag")],
         17, ["error in control file, [SurfaceRoutingModel]: flow control parameter -1 lies "
              "outside its range 0 or more"], **COUNT_BOUND),
    Case("snow_flag_negative",
         [ctl("[snow_model]\n1 control flag", "[snow_model]\n-1 control flag")], 17,
         ["[snow_model]: flow control parameter -1 lies outside its range 0 or more"],
         **COUNT_BOUND),
    Case("statistic_code_negative", [ctl("etp.stat 2001", "etp.stat -3")], 17,
         ["error in control file, [evapotranspiration]: code of the statistic etp.stat -3 lies "
          "outside its range -1 to 1000 (none)"], **COUNT_BOUND),
    Case("pec_1e300", [ctl("1 1 1 1 1 1 1 1 1 1 1 1\n", "1e300 1 1 1 1 1 1 1 1 1 1 1\n")], 45,
         ["[evapotranspiration]: PEC of January 1e+300 lies outside its range 0 to 10"],
         **COUNT_BOUND),
    Case("degree_day_factor_1e300",
         [ctl("4.521 C0 degree-day factor", "1e300 C0 degree-day factor")], 17,
         ["[snow_model]: C0 1e+300 lies outside its range 0 to 100 mm per °C and day"],
         **COUNT_BOUND),
    # HAMON does not read HAUDE's factors: one in percent runs on with a WARNING.
    Case("fh_in_percent_unread",
         [ctl("0.2 0.2 0.21 0.29", "20 0.2 0.21 0.29")], 0,
         ["[evapotranspiration]: fh of January 20 lies outside its range 0 to 10; method 2 does "
          "not read it"]),
    # Below a minute the step counts as none in the run's whole minutes.
    Case("snow_step_half_a_minute",
         [ctl("1440 time step (min)\n1 method: temperature index",
              "0.5 time step (min)\n1 method: temperature index")], 17,
         ["[snow_model]: time step 0.5 lies outside its range a whole number of minutes"]),
    # A step of whole seconds fits the day, but the run counts it in whole minutes (22).
    Case("snow_step_22_5_minutes",
         [ctl("1440 time step (min)\n1 method: temperature index",
              "22.5 time step (min)\n1 method: temperature index")], 17,
         ["error in control file, [snow_model]: time step 22.5 lies outside its range a whole "
          "number of minutes: the run counts its steps in whole minutes"], **COUNT_BOUND),
    # Text glued to a number: a decimal comma was read as the whole part, the rest taken for a
    # comment; a letter is a unit typed without a blank and runs with the number before it.
    Case("latitude_decimal_comma", [ctl("47.29 latitude", "47,29 latitude")], 17,
         ["error in control file, [coordinates]: geographic latitude \"47,29\" holds a decimal "
          "comma: only 47 would be read, the rest taken for a comment; a number takes a decimal "
          "point (47.29)"], **COUNT_BOUND),
    Case("degree_day_factor_decimal_comma",
         [ctl("4.521 C0 degree-day factor", "4,521 C0 degree-day factor")], 17,
         ["[snow_model]: C0 \"4,521\" holds a decimal comma: only 4 would be read"],
         **COUNT_BOUND),
    Case("statistic_code_glued_letter", [ctl("etp.stat 2001", "etp.stat 20O1")], 0,
         ["control file, [evapotranspiration]: Name of ETP-stat.file \"20O1\": a "
          "letter follows the number without a blank; the run takes 20 and the rest of the line "
          "for a comment"]),
    Case("time_step_glued_unit",
         [ctl("1440 time step (min)\n1 method: temperature index",
              "1440min time step\n1 method: temperature index")], 0,
         ["control file, [snow_model]: time interval \"1440min\": a letter follows the number "
          "without a blank; the run takes 1440"]),
    # Thirteen monthly values shifted fk into the grid's name and blamed its write code.
    Case("pec_thirteen_values",
         [ctl("1 1 1 1 1 1 1 1 1 1 1 1\n", "1 1 1 1 1 1 1 1 1 1 1 1 1\n")], 45,
         ["error in control file, [evapotranspiration]: the 12 monthly PEC values, the 12 "
          "monthly fh values and fk are 25 numbers in a row, but a 26th, 1.0, stands where the "
          "file name of the potential evapotranspiration grid belongs: a line of PEC or fh holds "
          "more than 12 numbers"], **COUNT_BOUND),
    # Codes with a meaning: every statistics code below 1001 is off, -1 the usual mark
    # of it; a write code of -1 is a grid switched off, taken as 0.
    Case("statistic_code_minus_1", [ctl("etp.stat 2001", "etp.stat -1")], 0,
         ["reached end of simulation sucessfully"]),
    Case("write_code_minus_1",
         [ctl("etp.asc potential evapotranspiration\n20 write code",
              "etp.asc potential evapotranspiration\n-1 write code")], 0,
         ["error in control file, [evapotranspiration]: Writegrid ETP -1 lies outside its "
          "range 0 to 9999; taken as 0: the grid is not written",
          "reached end of simulation sucessfully"]),
    # Fill codes other than 1 and 2 fill no hole, in standard and variable grids alike.
    Case("standard_grid_fill_code_7",
         [ctl("river_depth fillcode = 0", "river_depth fillcode = 7")], 0,
         ["control file, [standard_grids], grid 8 (river_depth): fillcode 7 lies outside its "
          "range 0 to 2; no hole is filled, as with 0"]),
    Case("variable_grid_fill_code_7",
         [ctl("[variable_grids]\n0\n", "[variable_grids]\n1\nnone.asc spare 7 0\n0\n0\n")], 0,
         ["control file, [variable_grids], grid 1: fillcode 7 lies outside its range 0 to 2; no "
          "hole is filled, as with 0"]),
    # A step that fits the day but not the daily records: the interception would take each day
    # for an hour. It runs, as every step that fits the day does, with its WARNING.
    Case("interception_step_unlike_the_records",
         [ctl("[interception_model]\n1 control flag\n1440 time step (min)",
              "[interception_model]\n1 control flag\n60 time step (min)")], 0,
         ["control file, [interception_model]: time step 60: the meteorological records "
          "lie 1440 min apart (1.1.1990 24 h and 2.1.1990 24 h), and the sub-model takes each for "
          "a step of its own length"]),
]

if __name__ == "__main__":
    faults.CASES = CASES
    sys.exit(faults.main())
