#!/usr/bin/env python3
"""Prints the README's yearly tables of a ten-year run of the example from its outputs.

Usage: yearly.py RUN_DIRECTORY   (the directory holding out/ and modell_0.log)

Basin means are the statistics' "tot_average" column (subbasins weighted by area); the routed
discharge at the outlet is turned into mm over the basin's 74.625 km². Python 3 standard library only.
"""

import os
import re
import sys

import sitterfit

BASIN_KM2 = 74.625
HERE = os.path.dirname(os.path.abspath(__file__))


def basin_means(path):
    """[(year, basin mean)] of a daily subbasin statistic."""
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    values = []
    for line in lines[3:]:
        fields = line.split()
        if not fields or not fields[0].isdigit():
            break
        values.append((int(fields[0]), float(fields[-1])))
    return values


def per_year(values, combine):
    years = {}
    for year, value in values:
        years.setdefault(year, []).append(value)
    return {year: combine(v) for year, v in years.items()}


def soil_water(log, moment):
    with open(log, encoding="latin-1") as f:
        match = re.search(rf"mean soil water content for all cells at model-{moment}: ([0-9.]+)", f.read())
    return 1000 * float(match.group(1))


def main(argv):
    if len(argv) != 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    out = os.path.join(argv[1], "out")
    mm_per_day = 86400 / (BASIN_KM2 * 1000)  # m3/s over the basin in mm/day
    routed = sitterfit.read_routed(os.path.join(out, "routed_discharge.stat"))
    observed = sitterfit.read_observed(os.path.join(HERE, "..", "input", "observed_discharge.txt"))
    rows = {
        "P": per_year(basin_means(os.path.join(out, "precipitation.stat")), sum),
        "ETR": per_year(basin_means(os.path.join(out, "etr.stat")), sum),
        "Q routed": per_year([(d.year, q * mm_per_day) for d, q in routed.items()], sum),
        "Q observed": per_year([(d.year, q * mm_per_day) for d, q in observed.items() if d in routed], sum),
        "largest snow water equivalent": per_year(basin_means(os.path.join(out, "snow_storage.stat")), max),
        "days with a basin mean above 5 mm": per_year(
            basin_means(os.path.join(out, "snow_storage.stat")), lambda v: sum(x > 5 for x in v)),
        "outflow from the snow cover": per_year(basin_means(os.path.join(out, "snow_outflow.stat")), sum),
    }
    years = sorted(rows["P"])
    print("| year | " + " | ".join(str(y) for y in years) + " | mean |")
    print("|---|" + "---|" * (len(years) + 1))
    for name, values in rows.items():
        mean = sum(values[y] for y in years) / len(years)
        print(f"| {name} | " + " | ".join(f"{values[y]:.0f}" for y in years) + f" | {mean:.0f} |")
    snow = basin_means(os.path.join(out, "snow_storage.stat"))
    total = {name: sum(values.values()) for name, values in rows.items()}
    soil = soil_water(os.path.join(argv[1], "modell_0.log"), "end") - soil_water(
        os.path.join(argv[1], "modell_0.log"), "start")
    rest = total["P"] - total["ETR"] - total["Q routed"] - soil - snow[-1][1]
    print(f"ten years: P {total['P']:.0f}, ETR {total['ETR']:.0f}, Q routed {total['Q routed']:.0f}, "
          f"soil water change {soil:.0f}, snow left {snow[-1][1]:.0f}, "
          f"rest (runoff storages and channels at the end) {rest:.1f} mm")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
