"""The superposed and corrected precipitation by hand.

precip_a and precip_b: inverse distance weighting (1/d^2) of their two stations at each cell's
lower left corner. Regions: 1 west and 2 east of the border in input/regions.asc, with a
transition of 3 cells (3000 m): a cell whose nearest cell of the other region lies p whole cells
away (p = floor of the distance, searched within the circle of 3 cells) keeps its own region at
p / 6 + 0.5 (at most 1) and gives the rest to the other region. The entity "precipitation" takes
precip_a in region 1 and precip_b in region 2, so a cell gets w A + (1 - w) B in region 1 and
w B + (1 - w) A in region 2; the correction then multiplies it by 1.1 (rain: the one temperature
station reports 3 degC on 1 January) or 1.3 (snow: -2 degC on 2 January).

Checked: the zone means of both days within the statistic's rounding, every cell of the last
day's grid within its printed rounding, and the transition cell of row 2, column 8 (region 1, one
cell from region 2: weight 2/3) by its own numbers.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

TRANSITION = 3  # cells
FACTORS = {(2000, 1, 1, 24): 1.1, (2000, 1, 2, 24): 1.3}

header, zones = cc.read_grid("input/zones.asc")
_, regions = cc.read_grid("input/regions.asc")
nrows, ncols = len(zones), len(zones[0])
cells = [(r, c) for r in range(nrows) for c in range(ncols) if zones[r][c] != cc.NODATA]


def own_weight(r, c):
    """The weight of the cell's own region, and whether another region is in reach."""
    own = regions[r][c]
    nearest = None
    for i in range(max(0, r - TRANSITION), min(nrows, r + TRANSITION + 1)):
        e = r - i
        reach = math.floor(math.sqrt(TRANSITION * TRANSITION - e * e))
        for j in range(max(0, c - reach), min(ncols, c + reach + 1)):
            if zones[i][j] == cc.NODATA or regions[i][j] == own:
                continue
            p = math.floor(math.sqrt((c - j) ** 2 + e * e))
            nearest = p if nearest is None else min(nearest, p)
    if nearest is None:
        return 1.0, False
    return min(max(nearest / (2.0 * TRANSITION) + 0.5, 0.5), 1.0), True


a_x, a_y, _, a_records = cc.read_stations("input/precip_a.dat")
b_x, b_y, _, b_records = cc.read_stations("input/precip_b.dat")
codes, _, lines = cc.read_statistic("out/precipitation.stat")
half = 0.5 * 10.0 ** -cc.decimals("out/precipitation.stat")
expected = {}
for date, written in lines:
    for r, c in cells:
        x, y = cc.cell_corner(header, r + 1, c + 1)
        a = cc.idw(a_x, a_y, a_records[date], x, y)
        b = cc.idw(b_x, b_y, b_records[date], x, y)
        own, other = (a, b) if regions[r][c] == 1 else (b, a)
        w, _ = own_weight(r, c)
        expected[(r, c)] = (w * own + (1.0 - w) * other) * FACTORS[date]
    sums = {}
    for (r, c), value in expected.items():
        sums.setdefault(int(zones[r][c]), []).append(value)
    means = [sum(sums[int(code)]) / len(sums[int(code)]) for code in codes[:-1]]
    means.append(sum(expected.values()) / len(expected))
    for code, value, mean in zip(codes, written, means):
        cc.expect_near(f"out/precipitation.stat {date} column {code}", value, mean, half + 1e-9)

_, grid, rounding = cc.read_grid("out/precipitation.asc", rounding=True)
transition = 0
for (r, c), value in expected.items():
    cc.expect_near(f"out/precipitation.asc row {r + 1}, column {c + 1}", grid[r][c], value,
                   rounding[r][c] + 1e-9)
    transition += 1 if own_weight(r, c)[0] < 1.0 else 0

# Row 2, column 8 on 2 January: A = 8.62185 (10 mm at 4.53 km, 2 mm at 9.92 km), B = 7.67881
# (3 mm at 8.86 km, 12 mm at 8.51 km), region 1 at 2/3: (2/3 A + 1/3 B) x 1.3 = 10.7998.
x, y = cc.cell_corner(header, 2, 8)
a = (10.0 / (4500.0 ** 2 + 500.0 ** 2) + 2.0 / (6500.0 ** 2 + 7500.0 ** 2)) / (
    1.0 / (4500.0 ** 2 + 500.0 ** 2) + 1.0 / (6500.0 ** 2 + 7500.0 ** 2))
b = (3.0 / (2500.0 ** 2 + 8500.0 ** 2) + 12.0 / (8500.0 ** 2 + 500.0 ** 2)) / (
    1.0 / (2500.0 ** 2 + 8500.0 ** 2) + 1.0 / (8500.0 ** 2 + 500.0 ** 2))
if (x, y) != (header["xllcorner"] + 7000.0, header["yllcorner"] + 10000.0) or regions[1][7] != 1:
    cc.fail("the transition cell of row 2, column 8 is not where its numbers assume")
cc.expect_near("out/precipitation.asc row 2, column 8 by hand", grid[1][7],
               (2.0 / 3.0 * a + 1.0 / 3.0 * b) * 1.3, rounding[1][7] + 1e-9)
cc.done(f"{len(expected)} cells ({transition} in the transition) and the zone means of "
        f"{len(lines)} days as by hand; row 2, column 8: {grid[1][7]}")
