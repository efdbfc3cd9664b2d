"""The station mesh by hand: every station file holds a plane a + b x + c y, sampled at a mesh of
6 x 6 points whose rows and columns are turned by 20 degrees (5000 m apart along the turned x
axis, 4000 m along the turned y axis); the second file of wind_speed and humidity holds the
gradient with elevation as a plane of its own.

temperature, wind_speed (bilinear): the form over any four corners reproduces a plane, so every
cell holds the plane at its coordinates (its lower left corner), plus the gradient times the cell's
elevation for wind_speed. On the second day the mesh point (2, 2) of the first file reports
nothing: a cell whose corners may include it (turned coordinates within the four mesh boxes around
it) is weighted by inverse distance instead, which lies between the smallest and the largest
reporting value; at least one such cell must differ from the plane.
precipitation, humidity (splines): natural splines through points of a line are that line, so
every cell holds the plane at the spline node nearest to it in the turned frame: nodes 1000 m
apart from the westernmost and southernmost mesh point. On the second day the point without a
value splits its column's spline, and the row splines split at that column between the mesh rows
next to it: nodes there have no value, and their cells are weighted by inverse distance (for
humidity both files), within the reporting values; at least one such cell must differ.

Checked: the last day's grids cell by cell within their printed rounding, and the zone means of
both days (of the first day only for the bilinear variables) within the statistics' rounding.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

TURN = math.radians(20.0)
H, V = 5000.0, 4000.0  # mesh spacings (m) along the turned axes
HOLE = (2, 2)  # mesh column and row (from 0) of the point without a value on the second day

header, dem = cc.read_grid("input/dem.asc")
_, zones = cc.read_grid("input/zones.asc")
x0, y0, size = header["xllcorner"], header["yllcorner"], header["cellsize"]
nrows = len(dem)


def turned(x, y):
    dx, dy = x - x0, y - y0
    return (x0 + dx * math.cos(TURN) + dy * math.sin(TURN),
            y0 - dx * math.sin(TURN) + dy * math.cos(TURN))


def plain(xt, yt):
    dx, dy = xt - x0, yt - y0
    return (x0 + dx * math.cos(TURN) - dy * math.sin(TURN),
            y0 + dx * math.sin(TURN) + dy * math.cos(TURN))


def plane(xs, ys, values):
    """The plane a + b x + c y through three points of the mesh that are not on a line."""
    (xa, ya, va), (xb, yb, vb), (xc, yc, vc) = [(xs[k], ys[k], values[k]) for k in (0, 1, 6)]
    det = (xb - xa) * (yc - ya) - (xc - xa) * (yb - ya)
    b = ((vb - va) * (yc - ya) - (vc - va) * (yb - ya)) / det
    c = ((xb - xa) * (vc - va) - (xc - xa) * (vb - va)) / det
    return lambda x, y: va + b * (x - xa) + c * (y - ya)


cells = [(r, c) for r in range(nrows) for c in range(len(dem[0])) if zones[r][c] != cc.NODATA]
xs, ys, _, first_records = cc.read_stations("input/temperature.dat")
mesh = [turned(x, y) for x, y in zip(xs, ys)]
min_x = min(p[0] for p in mesh)
min_y = min(p[1] for p in mesh)
max_y = max(p[1] for p in mesh)
spline_rows = int((max_y - min_y) / size + 0.49999) + 1


def node(xt, yt):
    """The plain coordinates of the spline node nearest to a turned point."""
    row = spline_rows - math.floor((yt - min_y) / size + 0.4999)
    column = math.floor((xt - min_x) / size + 0.4999) + 1
    return plain(min_x + (column - 1) * size, min_y + (spline_rows - row) * size)


def near_hole(xt, yt, spline):
    """Whether a turned point may be weighted by inverse distance on the second day: within the
    four mesh boxes around the point without a value (bilinear), or between the mesh columns and
    rows next to it, where its column's spline is split and the row splines are split with it."""
    i = (xt - min_x) / H
    j = (yt - min_y) / V
    if spline:
        # A node on a column next to it may fall just outside that column's run by rounding.
        margin = 1e-6
        return (HOLE[0] - 1 - margin <= i <= HOLE[0] + 1 + margin
                and HOLE[1] - 1 - margin <= j <= HOLE[1] + 1 + margin)
    return HOLE[0] - 1 <= math.floor(i) <= HOLE[0] and HOLE[1] - 1 <= math.floor(j) <= HOLE[1]


checked = 0
for variable, method, first, second in (("temperature", 5, "temperature", None),
                                        ("precipitation", 7, "precipitation", None),
                                        ("wind_speed", 6, "wind", "wind2"),
                                        ("humidity", 8, "humidity", "humidity2")):
    records = cc.read_stations(f"input/{first}.dat")[3]
    gradients = cc.read_stations(f"input/{second}.dat")[3] if second else None
    codes, _, lines = cc.read_statistic(f"out/{variable}.stat")
    half = 0.5 * 10.0 ** -cc.decimals(f"out/{variable}.stat")
    idw_cells = 0
    for day, (date, written) in enumerate(lines):
        values = records[date]
        holes = [k for k, v in enumerate(values) if v < -999.0]
        if holes != ([] if day == 0 else [HOLE[0] * 6 + HOLE[1]]):
            cc.fail(f"input/{first}.dat {date}: points without a value {holes}")
        f = plane(xs, ys, values)
        g = plane(xs, ys, gradients[date]) if gradients else (lambda x, y: 0.0)
        valid = [v for v in values if v >= -999.0]
        slopes = gradients[date] if gradients else [0.0]
        expected = {}
        for r, c in cells:
            x, y = cc.cell_corner(header, r + 1, c + 1)
            z = dem[r][c]
            xt, yt = turned(x, y)
            at = node(xt, yt) if method in (7, 8) else (x, y)
            value = f(*at) + g(*at) * z
            if day == 1 and near_hole(*turned(*at), method in (7, 8)):
                # Weighted by inverse distance: the first file's, and for method 8 the second
                # file's too (method 6 keeps the bilinear form of the second).
                low = min(slopes) * z if method == 8 else g(x, y) * z
                high = max(slopes) * z if method == 8 else g(x, y) * z
                expected[(r, c)] = (min(valid) + low, max(valid) + high, value)
            else:
                expected[(r, c)] = value
        if all(not isinstance(v, tuple) for v in expected.values()):
            sums = {}
            for (r, c), v in expected.items():
                sums.setdefault(int(zones[r][c]), []).append(v)
            means = [sum(sums[int(code)]) / len(sums[int(code)]) for code in codes[:-1]]
            means.append(sum(expected.values()) / len(expected))
            for code, value, mean in zip(codes, written, means):
                cc.expect_near(f"out/{variable}.stat {date} column {code}", value, mean,
                               half + 1e-9)
    _, grid, rounding = cc.read_grid(f"out/{variable}.asc", rounding=True)
    for (r, c), want in expected.items():
        where = f"out/{variable}.asc row {r + 1}, column {c + 1}"
        got = grid[r][c]
        if isinstance(want, tuple):
            lowest, highest, on_plane = want
            if abs(got - on_plane) > rounding[r][c] + 1e-9:
                idw_cells += 1
                if not (lowest - rounding[r][c] <= got <= highest + rounding[r][c]):
                    cc.fail(f"{where}: {got} lies outside the reporting values "
                            f"{lowest} to {highest}")
            continue
        cc.expect_near(where, got, want, rounding[r][c] + 1e-9 * abs(want))
        checked += 1
    if idw_cells == 0:
        cc.fail(f"out/{variable}.asc: no cell next to the point without a value is weighted by "
                "inverse distance")
cc.done(f"{checked} cells of four variables on the planes by hand, the others weighted by "
        "inverse distance next to the missing point")
