"""The SpinUp's temperature statistic and response units by hand. Units: the cells of one 100 m
elevation band, numbered in row order of their first cell (the master cell), whose value every
cell of the unit takes. Temperature: inverse distance weighting with weights 1/d^2 of the three
stations at the master cell's lower left corner (the model's cell coordinates), d^2 taken as 1
where a station lies on the corner, the zone means of the cells (all of weight 1), and the three
passes of the period one after the other."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

header, zones = cc.read_grid("input/zones.asc")
_, dem = cc.read_grid("input/dem.asc")
stations_x, stations_y, _, records = cc.read_stations("input/temperature.dat")
codes = sorted({int(z) for row in zones for z in row if z != cc.NODATA})

# Units in row order over the whole grid, whatever the instances.
unit_of_band = {}
masters = []  # (row, column) by unit number - 1
units = [[cc.NODATA] * len(row) for row in zones]
master_grid = [[cc.NODATA] * len(row) for row in zones]
for r, row in enumerate(zones, start=1):
    for c, zone in enumerate(row, start=1):
        if zone == cc.NODATA:
            continue
        band = int(dem[r - 1][c - 1] // 100)
        if band not in unit_of_band:
            masters.append((r, c))
            unit_of_band[band] = len(masters)
            master_grid[r - 1][c - 1] = float(len(masters))
        units[r - 1][c - 1] = float(unit_of_band[band])
for name, want in (("All_HydrologicResponseUnits", units),
                   ("Master_HydrologicResponseUnits", master_grid)):
    if cc.read_grid(name)[1] != want:
        cc.fail(f"{name}: {cc.read_grid(name)[1]}, not the units in row order {want}")

expected = []
for date, values in sorted(records.items()):
    sums = {z: [0.0, 0] for z in codes}
    for r, row in enumerate(zones, start=1):
        for c, zone in enumerate(row, start=1):
            if zone != cc.NODATA:
                master = masters[int(units[r - 1][c - 1]) - 1]
                value = cc.idw(stations_x, stations_y, values, *cc.cell_corner(header, *master))
                sums[int(zone)][0] += value
                sums[int(zone)][1] += 1
    total = sum(s for s, _ in sums.values()) / sum(n for _, n in sums.values())
    expected.append((date, [sums[z][0] / sums[z][1] for z in codes] + [total]))

_, _, lines_written = cc.read_statistic("temperature.stat")
passes = 3
if len(lines_written) != passes * len(expected):
    cc.fail(f"temperature.stat: {len(lines_written)} lines, not {passes} passes of "
            f"{len(expected)} days")
half = 0.5 * 10.0 ** -cc.decimals("temperature.stat")
for i, (date, values) in enumerate(lines_written):
    want_date, want = expected[i % len(expected)]
    if date != want_date:
        cc.fail(f"temperature.stat line {i + 4}: date {date}, pass {i // len(expected) + 1} "
                f"should give {want_date}")
    for column, (value, mean) in enumerate(zip(values, want)):
        cc.expect_near(f"temperature.stat line {i + 4} column {column + 5}", value, mean,
                       half + 1e-9)
cc.done(f"{len(masters)} units; three passes of " + "; ".join(
    f"{d[2]}.{d[1]}. total {v[-1]:.4f}" for d, v in expected) + " degC, as by hand")
