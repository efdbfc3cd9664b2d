"""The zone means of tiny's elevation statistic, by hand from input/: the mean of the DEM over
the cells of each zone, and over all, every cell weighing 1 (cells of 500 m)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

_, dem = cc.read_grid("input/dem.asc")
_, zones = cc.read_grid("input/zones.asc")
cells = {}
for dem_row, zone_row in zip(dem, zones):
    for elevation, zone in zip(dem_row, zone_row):
        if zone != cc.NODATA:
            cells.setdefault(int(zone), []).append(elevation)
codes = sorted(cells)
count = sum(len(cells[z]) for z in codes)
means = [sum(cells[z]) / len(cells[z]) for z in codes]
total = sum(sum(cells[z]) for z in codes) / count

file_codes, shares, lines = cc.read_statistic("elevation.stat")
if file_codes != [str(z) for z in codes] + ["tot_average"]:
    cc.fail(f"elevation.stat: columns {file_codes}, zones {codes}")
for z, share in zip(codes, shares):
    cc.expect_near(f"elevation.stat: share of zone {z}", share, len(cells[z]) / count, 5e-8)
half = 0.5 * 10.0 ** -cc.decimals("elevation.stat")  # half a unit of the last printed digit
for date, values in lines:
    for z, value, mean in zip(codes + ["total"], values, means + [total]):
        cc.expect_near(f"elevation.stat {date}: zone {z}", value, mean, half + 1e-9)
_, _, constant = cc.read_statistic("constant.stat")
for date, values in constant:
    cc.expect_near(f"constant.stat {date}", values[-1], 2.5, 0.0)
cc.done(f"zone means {', '.join(f'{m:.5f}' for m in means)}, total {total:.5f} m, as by hand")
