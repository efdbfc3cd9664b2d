"""The ridge's shadow by hand (usage: check.py SUBINTERVALS_PER_DAY SHADOW_GRID DAY ...: the
day's shadow grid of each day of February 2000 given).

A cell lies in the shadow of the ridge when the terrain towards the sun rises above the sun: its
horizon angle in the sun's azimuth, atan((z - z_cell) / d) at its highest over the basin cells
on the way, exceeds the sun's elevation. Along the crest this is the shadow length
(z_crest - z_cell) / tan(elevation). The sun's position at the middle of every sub-interval of
the day comes from the usual series for declination and equation of time (Spencer 1971), not
from the model. The grid holds the day's mean of the shadow grid over the sub-intervals, 1 in
shadow and 0 in sun or at night: the number of shaded sub-intervals over their number per day.

The horizons are taken with 3 degrees of azimuth and 1 degree of elevation to spare, over lines
half a cell to either side (the model's rays step from cell to cell), from a cell away on, the
terrain bilinear between cell centres: a sub-interval counts as surely in shadow, surely in sun,
or either. Every cell's count of shaded sub-intervals must lie within what
is sure and what is possible, and the sure counts must decide most cells. Cells on the rim of the
basin are left out: the model's rays enter the basin there from cells outside it, which cast no
shadow.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

LATITUDE, LONGITUDE, MERIDIAN = 47.3, 9.4, 15.0
SPARE_AZIMUTH, SPARE_ELEVATION = 3.0, 1.0  # degrees
per_day = int(sys.argv[1])

header, dem = cc.read_grid("input/dem.asc")
_, zones = cc.read_grid("input/zones.asc")
rows, columns, size = len(dem), len(dem[0]), header["cellsize"]
basin = [[zones[r][c] != cc.NODATA and dem[r][c] != cc.NODATA for c in range(columns)]
         for r in range(rows)]


def height(x, y):
    """The terrain at a point (x east, y south, in cells from the centre of the top left cell),
    bilinear between the four cell centres around it; None unless all four are basin cells."""
    r0, c0 = math.floor(y), math.floor(x)
    if not (0 <= r0 < rows - 1 and 0 <= c0 < columns - 1):
        return None
    if not all(basin[r][c] for r in (r0, r0 + 1) for c in (c0, c0 + 1)):
        return None
    fy, fx = y - r0, x - c0
    return ((1 - fy) * ((1 - fx) * dem[r0][c0] + fx * dem[r0][c0 + 1])
            + fy * ((1 - fx) * dem[r0 + 1][c0] + fx * dem[r0 + 1][c0 + 1]))


def horizon(r, c, azimuth):
    """The lowest and highest horizon angle (degrees) of cell r, c towards azimuth, from a cell
    away on, over lines a few degrees aside and half a cell to either side (the model's rays step
    from cell to cell)."""
    angles = []
    for spare in (-SPARE_AZIMUTH, 0.0, SPARE_AZIMUTH):
        a = math.radians(azimuth + spare)
        dx, dy = math.sin(a), -math.cos(a)  # towards the sun: east and north (rows go south)
        for aside in (-0.5, 0.0, 0.5):
            highest = -90.0
            distance = 1.0
            while True:
                x = c + dx * distance - dy * aside
                y = r + dy * distance + dx * aside
                if not (0.0 <= x <= columns - 1 and 0.0 <= y <= rows - 1):
                    break
                z = height(x, y)
                if z is not None:
                    metres = math.hypot(x - c, y - r) * size
                    highest = max(highest, math.degrees(math.atan((z - dem[r][c]) / metres)))
                distance += 0.5
            angles.append(highest)
    return min(angles), max(angles)


def check_day(grid_name, day):
    """Checks the day's shadow grid; a summary of it."""
    day_of_year = cc.day_of_year(2000, 2, day)
    suns = []  # (elevation, azimuth) of the sub-intervals with the sun surely up
    possible = 0  # sub-intervals whose sun may be up
    for k in range(per_day):
        middle = (k + 0.5) * 24.0 / per_day
        ends = [cc.sun(day_of_year, middle + d * 12.0 / per_day, LATITUDE, LONGITUDE, MERIDIAN)[0]
                for d in (-1, 1)]
        elevation, azimuth = cc.sun(day_of_year, middle, LATITUDE, LONGITUDE, MERIDIAN)
        if min(ends) > SPARE_ELEVATION:
            suns.append((elevation, azimuth))
        elif max(ends) > -SPARE_ELEVATION:
            possible += 1

    _, written, rounding = cc.read_grid(f"out/{grid_name}", rounding=True)
    decided = cells = shaded_somewhere = 0
    for r in range(rows):
        for c in range(columns):
            inside = [basin[r + i][c + j] for i in (-1, 0, 1) for j in (-1, 0, 1)
                      if 0 <= r + i < rows and 0 <= c + j < columns]
            if len(inside) < 9 or not all(inside):
                continue
            sure = maybe = 0
            for elevation, azimuth in suns:
                low, high = horizon(r, c, azimuth)
                sure += low > elevation + SPARE_ELEVATION
                maybe += high > elevation - SPARE_ELEVATION
            count = written[r][c] * per_day
            where = f"out/{grid_name} row {r + 1}, column {c + 1}"
            spread = rounding[r][c] * per_day + 1e-6
            if not sure - spread <= count <= maybe + possible + spread:
                cc.fail(f"{where}: {count:.3f} of {per_day} sub-intervals in shadow, by hand at "
                        f"least {sure} and at most {maybe + possible}")
            cells += 1
            decided += maybe - sure <= max(1, len(suns) // 10)
            shaded_somewhere += sure > 0
    if decided < 0.8 * cells or shaded_somewhere < 0.2 * cells:
        cc.fail(f"only {decided} of {cells} cells decided by hand within a tenth of the day, "
                f"{shaded_somewhere} surely shaded")
    return (f"{grid_name}: {cells} inner cells within the hand bounds, {decided} decided within "
            f"a tenth of the {len(suns)} sunny sub-intervals, {shaded_somewhere} shaded")


cc.done("; ".join(check_day(name, int(day)) for name, day in zip(sys.argv[2::2], sys.argv[3::2])))
