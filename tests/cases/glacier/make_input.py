#!/usr/bin/env python3
"""Writes input/ and the control files of the glacier case from formulas.

A valley of 6 x 8 cells of 200 m rising from 2300 m in the south-west to 3160 m in the north-east:
subbasin 1 in the western half, subbasin 2 in the eastern half with glacier 1 above 2750 m. Two
stations at 2000 m and 3000 m give daily temperature and precipitation for two hydrological years
(1 October 2000 to 30 September 2002). glacier.ctl runs both years; first_year.ctl and
second_year.ctl run them one after the other, the second starting warm from the first.
"""
import math
import os

here = os.path.dirname(os.path.abspath(__file__))
ROWS, COLUMNS, CELL = 6, 8, 200.0
X0, Y0 = 2700000.0, 1100000.0
NODATA = -9999


def valid(r, c):
    return not ((r == 1 and c == 1) or (r == 6 and c == 8))


def elevation(r, c):
    return 2300.0 + 80.0 * (c - 1) + 60.0 * (ROWS - r)


def share(r, c):
    if c <= 4:
        return 0.0
    return min(1.0, max(0.0, (elevation(r, c) - 2750.0) / 250.0))


def write_grid(name, value):
    with open(os.path.join(here, "input", name), "w") as f:
        f.write(f"ncols {COLUMNS}\nnrows {ROWS}\nxllcorner {X0:.0f}\nyllcorner {Y0:.0f}\n")
        f.write(f"cellsize {CELL:.0f}\nNODATA_value {NODATA}\n")
        for r in range(1, ROWS + 1):
            f.write(" ".join(value(r, c) if valid(r, c) else str(NODATA)
                             for c in range(1, COLUMNS + 1)) + "\n")


def days():
    day = 0
    for year, month, length in [(y, m, l) for y in (2000, 2001, 2002)
                                for m, l in enumerate([31, 28, 31, 30, 31, 30, 31, 31, 30, 31,
                                                       30, 31], start=1)]:
        for d in range(1, length + 1):
            if (year, month) < (2000, 10) or (year, month) > (2002, 9):
                continue
            day += 1
            yield year, month, d, day


def day_of_year(month, d):
    return sum([31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][:month - 1]) + d


def write_stations(name, title, value):
    with open(os.path.join(here, "input", name), "w") as f:
        f.write(title + "; hour 24 = end of the day\n")
        f.write("YY MM DD HH 2000 3000\n")
        f.write(f"YY MM DD HH {X0 - 3000:.0f} {X0 + 1500:.0f}\n")
        f.write(f"YY MM DD HH {Y0 - 2000:.0f} {Y0 + 1200:.0f}\n")
        f.write("YY MM DD HH low high\n")
        for year, month, d, n in days():
            low, high = value(year, month, d, n)
            f.write(f"{year} {month} {d} 24 {low:.2f} {high:.2f}\n")


def temperature(year, month, d, n):
    # A seasonal cycle with weather; the second year 1 K warmer.
    warm = 1.0 if n > 365 else 0.0
    t = 0.5 - 9.0 * math.cos(2.0 * math.pi * (day_of_year(month, d) - 20) / 365.0)
    t += 3.0 * math.sin(0.9 * n) + warm
    return t, t - 6.5


def precipitation(year, month, d, n):
    wet = n % 4 == 0 or n % 7 == 3
    p = 10.0 + 6.0 * math.sin(1.3 * n) if wet else 0.0
    return p, 1.4 * p


os.makedirs(os.path.join(here, "input"), exist_ok=True)
write_grid("subbasins.asc", lambda r, c: "1" if c <= 4 else "2")
write_grid("dem.asc", lambda r, c: f"{elevation(r, c):.0f}")
write_grid("glacier_shares.asc", lambda r, c: f"{share(r, c):.2f}")
# Wind drifts snow into a hollow at the top of subbasin 1.
write_grid("deposition_index.asc", lambda r, c: "3.0" if (r, c) == (1, 4) else "0.0")
write_grid("glacier_codes.asc", lambda r, c: "1" if share(r, c) > 0.0 else str(NODATA))
write_stations("temperature.dat", "synthetic daily mean air temperature in degC", temperature)
write_stations("precipitation.dat", "synthetic daily precipitation in mm", precipitation)

with open(os.path.join(here, "glacier.ctl.in")) as f:
    template = f.read()


# What the whole basin's water balance reads beyond the other runs' outputs: sums over the run of
# the rain, the evapotranspiration and the glacier's melt, and the evapotranspiration statistic of
# every step. The drift adds snow that comes from beyond the basin and that no output counts: it
# stays still.
SUMS = [("$grids//deposition_index.asc deposition_index fillcode = 0",
         "none.asc deposition_index readcode = 0 defaultValue = 0 fillcode = 0"),
        ("precipitation\n0 write code", "precipitation\n10 write code: sum over the run"),
        ("etr.asc\n0 write code", "etr.asc\n10 write code: sum over the run"),
        ("etr.stat 0", "etr.stat 2001 daily subbasin means"),
        ("firn_melt.grd\n0", "firn_melt.grd\n10 write code: sum over the run"),
        ("ice_melt.grd\n20 write code: yearly sums",
         "ice_melt.grd\n10 write code: sum over the run"),
        # Reservoirs that start with water: a store of the cold start that the balance counts.
        ("0 initial Qice_els\n0 initial Qfirn_els\n0 initial Qsnow_els",
         "1.5 initial Qice_els (mm per day)\n0.8 initial Qfirn_els\n0.4 initial Qsnow_els")]


def control(name, header, first, last, read, out, state_in=None, sums=False):
    text = template
    for old, new in SUMS if sums else []:
        if old not in text:
            raise SystemExit(f"glacier.ctl.in: no line {old!r}")
        text = text.replace(old, new)
    text = text.replace("@HEADER@", header)
    day, month, year = first.split()
    text = text.replace("@START@", f"{day} start day\n{month} start month\n{year} start year")
    day, month, year = last.split()
    text = text.replace("@END@", f"{day} end day\n{month} end month\n{year} end year")
    text = text.replace("@READ@", str(read)).replace("@OUT@", out)
    text = text.replace("@STATE_IN@", f"InitialStateDirectory = {state_in}\n" if state_in else "")
    grids = "../input/" if state_in else "input/"
    text = text.replace("@GRIDS@", grids)
    shares = "glacier_shares.grd" if read else grids + "glacier_shares.asc"
    codes = "glacier_codes.grd" if read else grids + "glacier_codes.asc"
    text = text.replace("@SHARES@", shares).replace("@CODES@", codes)
    with open(os.path.join(here, name), "w") as f:
        f.write(text)


control("glacier.ctl", "Two hydrological years of the dynamic glacier, one run.", "1 10 2000",
        "30 9 2002", 0, "out/")
control("first_year.ctl", "The first year of glacier.ctl; its state goes to out_first/.",
        "1 10 2000", "30 9 2001", 0, "out_first/")
control("season.ctl",
        "The first year of glacier.ctl without the snow drift, up to the day before its yearly\n"
        "# step; its whole basin's water balance closes.", "1 10 2000", "29 9 2001", 0,
        "out_season/", sums=True)
control("second_year.ctl",
        "The second year of glacier.ctl, started warm from out_first/ (grid names are read behind\n"
        "# InitialStateDirectory as well, station files are not).", "1 10 2001", "30 9 2002", 1,
        "out_second/", "out_first/")
