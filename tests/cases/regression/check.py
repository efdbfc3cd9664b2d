"""Precipitation over the Sitter basin by hand, from the inputs (usage: check.py profile|list).

The band stations lie on straight lines: the least-squares line P = a + g z through the eight
precipitation stations and T = aT + gT z through the eight temperature stations (elevation z in m).
Rain (T above 0.5 degC) is corrected by the factor 1.1, snow by 1.3 (no wind).

profile: corrected at the stations, the profile is fitted again: at z_k = k top / 10 (k = 0..10,
top the highest cell of the DEM) the line's value a + g z_k is corrected with T(z_k), and the
least-squares line a' + g' z through these eleven points is the precipitation of a cell at z,
plus the least-squares plane c0 + cx x + cy y - a through the stations' v - g z (x, y the
stations' coordinates; a cell's are those of its lower left corner): it is a where the station
values lie on the line, and within a few 1e-4 mm of it where they were rounded.
list: the day's grid of the list (-9999: the grid before) times the factor of the cell's own
temperature aT + gT z. The interpolation's statistic holds the grid as read: the correction
follows it.

Either way the subbasin means and the total of the statistic (cells of weight 1) and the grid at
the end of the run must agree within the printed rounding.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

THRESHOLD, RAIN, SNOW = 0.5, 1.1, 1.3
variant = sys.argv[1]


def line(xs, ys):
    n = len(xs)
    sx, sy = sum(xs), sum(ys)
    g = (n * sum(x * y for x, y in zip(xs, ys)) - sx * sy) / (n * sum(x * x for x in xs) - sx * sx)
    return (sy - g * sx) / n, g


def plane(xs, ys, values):
    """The least-squares plane v = c0 + cx x + cy y, by its normal equations."""
    n = len(xs)
    m = [[n, sum(xs), sum(ys)],
         [sum(xs), sum(x * x for x in xs), sum(x * y for x, y in zip(xs, ys))],
         [sum(ys), sum(x * y for x, y in zip(xs, ys)), sum(y * y for y in ys)]]
    b = [sum(values), sum(x * v for x, v in zip(xs, values)),
         sum(y * v for y, v in zip(ys, values))]
    for k in range(3):  # Gaussian elimination with the largest pivot
        p = max(range(k, 3), key=lambda i: abs(m[i][k]))
        m[k], m[p], b[k], b[p] = m[p], m[k], b[p], b[k]
        for i in range(k + 1, 3):
            f = m[i][k] / m[k][k]
            m[i] = [u - f * w for u, w in zip(m[i], m[k])]
            b[i] -= f * b[k]
    solution = [0.0, 0.0, 0.0]
    for k in (2, 1, 0):
        solution[k] = (b[k] - sum(m[k][j] * solution[j] for j in range(k + 1, 3))) / m[k][k]
    return solution


def factor(temperature):
    return RAIN if temperature > THRESHOLD else SNOW


header, dem = cc.read_grid("input/dem.asc")
_, zones = cc.read_grid("input/subbasins.asc")
cells = [(r, c, dem[r][c], int(zones[r][c])) for r in range(len(dem)) for c in range(len(dem[0]))
         if zones[r][c] != cc.NODATA]
top = max(z for _, _, z, _ in cells)
size = header["cellsize"]
corner_x = [header["xllcorner"] + c * size for c in range(len(dem[0]))]
corner_y = [header["yllcorner"] + (len(dem) - 1 - r) * size for r in range(len(dem))]
_, _, t_altitudes, temperatures = cc.read_stations("input/temperature.dat")
if variant == "profile":
    p_x, p_y, p_altitudes, precipitation = cc.read_stations("input/precipitation.dat")
    statistic, end_grid = "out/precipitation.stat", "out/precipitation.asc"
else:
    with open("input/precipitation_grids.txt") as f:
        listed = [line.split() for line in f.read().split("\n")[5:] if line.split()]
    statistic, end_grid = "out/precipitation_list.stat", "out/precipitation_list.asc"

codes, _, lines = cc.read_statistic(statistic)
half = 0.5 * 10.0 ** -cc.decimals(statistic)
grid = None
for index, (date, written) in enumerate(lines):
    a_t, g_t = line(t_altitudes, temperatures[date])
    if variant == "profile":
        v = precipitation[date]
        a, g = line(p_altitudes, v)
        c0, cx, cy = plane(p_x, p_y, [p - g * z for p, z in zip(v, p_altitudes)])
        samples = [top * k / 10.0 for k in range(11)]
        a2, g2 = line(samples, [(a + g * z) * factor(a_t + g_t * z) for z in samples])
        values = {(r, c): min(max(a2 + g2 * z + c0 + cx * corner_x[c] + cy * corner_y[r] - a,
                                  0.0), 1000.0) for r, c, z, _ in cells}
    else:
        name = listed[index][4]
        grid = cc.read_grid(name)[1] if name != "-9999" else grid
        read = {(r, c): grid[r][c] for r, c, _, _ in cells}
        values = {}
        for r, c, z, _ in cells:
            temperature = a_t + g_t * z
            if abs(temperature - THRESHOLD) < 1e-9:
                cc.fail(f"{date}: a cell at {THRESHOLD} degC, rain or snow by rounding alone")
            values[(r, c)] = grid[r][c] * factor(temperature)
    sums = {}
    for r, c, _, zone in cells:
        sums.setdefault(zone, []).append(values[(r, c)] if variant == "profile" else read[(r, c)])
    means = [sum(sums[int(code)]) / len(sums[int(code)]) for code in codes[:-1]]
    means.append(sum(sum(v) for v in sums.values()) / len(cells))
    for code, value, mean in zip(codes, written, means):
        cc.expect_near(f"{statistic} {date} column {code}", value, mean, half + 1e-9)

_, end, rounding = cc.read_grid(end_grid, rounding=True)
for (r, c), value in values.items():
    cc.expect_near(f"{end_grid} row {r + 1}, column {c + 1}", end[r][c], value,
                   rounding[r][c] + 1e-9)
cc.done(f"{len(lines)} days of {len(codes) - 1} subbasins and the last day's {len(values)} cells "
        "as by hand")
