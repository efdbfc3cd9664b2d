#!/usr/bin/env python3
"""Numbers of the Sitter example outside their range, as a typo would put them: the time shift,
the interpolation and precipitation-correction sections and the land-use table. Each must end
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
from run_sitter_faults import Case, ctl  # noqa: E402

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
         ["[coordinates]", "time shift of data time to local time 25 hours", "-24 to 24"]),
    Case("scaling_factor_zero", [lines(TEMPERATURE, ("1 scaling", "0 scaling"))], 17,
         ["[temperature]: the scaling factor 0 lies outside its range (not 0)"]),
    Case("idw_weight_negative", [METHOD_11, lines(TEMPERATURE, ("2 weight", "-2 weight"))], 17,
         ["[temperature]: the idw weight -2 lies outside its range (above 0, at most 10)"]),
    Case("idw_fraction_15", [METHOD_11, lines(TEMPERATURE, ("1 fraction", "15 fraction"))], 17,
         ["[temperature]: the idw fraction 15 lies outside its range (0 to 1)"]),
    Case("search_radius_zero",
         [METHOD_11, lines(TEMPERATURE, ("15000 maximum", "0 maximum"))], 17,
         ["[temperature]: the maximum distance 0 lies outside its range (above 0)"]),
    Case("inversions_upside_down", [ctl("$input//temperature.dat\n0 3000 100",
                                        "$input//temperature.dat\n3000 0 100")], 49,
         ["[temperature]: the upper inversion 0 lies outside its range (above the lower "
          "inversion)"]),
    Case("scenario_switch_2", [ctl("50 value given above the upper limit\n0 no scenario",
                                   "50 value given above the upper limit\n2 no scenario")], 17,
         ["[temperature]: the scenario switch SzenUse 2 is neither 0"]),
    Case("rain_factor_zero",
         [lines(CORRECTION, CORRECTION_ON, ("1.0 rain factor constant", "0 rain factor constant"))],
         17,
         ["[precipitation_correction]: the rain factor constant 0 lies outside its range"]),
    Case("threshold_temperature_150",
         [lines(CORRECTION, CORRECTION_ON, ("0.5 threshold", "150 threshold"))], 17,
         ["[precipitation_correction]: the threshold temperature 150 lies outside"]),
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
         [GRASSLAND, "IntercepCap -0.2 is neither -1"]),
    # Values the configuration does not read run on with a WARNING.
    Case("idw_fraction_unread", [lines(TEMPERATURE, ("1 fraction", "15 fraction"))], 0,
         ["[temperature]: the idw fraction 15 lies outside its range (0 to 1); method 10 does "
          "not read it"]),
    Case("correction_off_slope_negative",
         [lines(CORRECTION, ("0.0 snow factor per", "-0.1 snow factor per"))], 0,
         ["[precipitation_correction]: the snow factor per m/s of wind speed -0.1 lies outside "
          "its range (0 or more); do_it 0 does not read it"]),
]

if __name__ == "__main__":
    faults.CASES = CASES
    sys.exit(faults.main())
