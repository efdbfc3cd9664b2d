"""The SpinUp's temperature statistic by hand: inverse distance weighting with weights 1/d^2 of
the three stations at each cell's lower left corner (the model's cell coordinates), d^2 taken as
1 where a station lies on the corner, the zone means of the cells (all of weight 1), and the three
passes of the period one after the other."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

header, zones = cc.read_grid("input/zones.asc")
stations_x, stations_y, _, records = cc.read_stations("input/temperature.dat")
codes = sorted({int(z) for row in zones for z in row if z != cc.NODATA})

expected = []
for date, values in sorted(records.items()):
    sums = {z: [0.0, 0] for z in codes}
    for r, row in enumerate(zones, start=1):
        for c, zone in enumerate(row, start=1):
            if zone != cc.NODATA:
                value = cc.idw(stations_x, stations_y, values, *cc.cell_corner(header, r, c))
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
cc.done("three passes of " + "; ".join(
    f"{d[2]}.{d[1]}. total {v[-1]:.4f}" for d, v in expected) + " degC, as by hand")
