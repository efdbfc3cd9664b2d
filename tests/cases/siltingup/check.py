"""Silting-up from outside the program: the direct runoff by silting-up (QDSU) summed over the two
days in a tilled grass cell, computed by hand from the station precipitation (inverse distance
weighting) with the formulas of the method-1 parameters, must equal the run's sum grid; then the
water balance of the two days must close with the silting-up runoff in the direct runoff:

    P - ETR - Q - (S_soil,end - S_soil,start) - S_concentration,end = 0
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

CONTROL = sys.argv[1] if len(sys.argv) > 1 else "siltingup.ctl"
ROW, COLUMN = 1, 5  # land use 12: grass alone, tilled on days 100 and 172
A, B, C, D, E, F, G, H = 65.0, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19
# The soil rows give no grain sizes: the table's defaults. Class constants: 2 log10 of the mean
# diameter (um) of clay, silt and sand.
CLAY, SILT, SAND = 0.3334, 0.3333, 0.3333
grain = 10.0 ** (0.5 * (CLAY * -1.0969100130080562 + SILT * 2.1003620619491743
                        + SAND * 5.100385157531412))
final = B * grain ** C * (100.0 * SAND) ** D  # mm/h
cover = min(1.0, 0.01 + 0.1)  # residue coverage default + VCF of grass
minimum_pause = 0.5  # days
dt = 60.0  # minutes

header, landuse = cc.read_grid("input/landuse.asc")
if landuse[ROW - 1][COLUMN - 1] != 12:
    cc.fail(f"input/landuse.asc: the cell {ROW},{COLUMN} is no longer grass alone")
xs, ys, _, records = cc.read_stations("input/precipitation.dat")
x, y = cc.cell_corner(header, ROW, COLUMN)
energy = pause = runoff = 0.0
for date in sorted(records):
    water = cc.idw(xs, ys, records[date], x, y)  # mm in the hour
    tsbb = cc.day_of_year(*date[:3]) - 172
    tsbb = 0.3 if tsbb <= 0 else tsbb
    intensity = water / (dt / 60.0)
    pause = 0.0 if intensity > 0.05 else pause + dt / 1440.0
    unit = (28.33 if intensity >= 76.2 else
            11.89 + 8.73 * math.log10(intensity) if intensity > 0.05 else 0.0)
    disposition = E * (100.0 * SAND) ** F * grain ** G * tsbb ** H
    step = (1.0 - cover) * intensity * unit * dt / 60.0
    energy = energy + step if minimum_pause > pause else step
    capacity = (math.exp(-disposition * energy) * (A - final) + final) * dt / 60.0
    runoff += water - min(water, capacity)

_, grid, halves = cc.read_grid("out/qdsu.sum", rounding=True)
if not runoff > 1.0:
    cc.fail(f"the hand computation gives {runoff:.3f} mm of QDSU: the case no longer seals")
cc.expect_near(f"QDSU summed over the two days in row {ROW}, column {COLUMN} (mm)",
               grid[ROW - 1][COLUMN - 1], runoff, halves[ROW - 1][COLUMN - 1] + 1e-9 * runoff)
print(f"QDSU {runoff:.4f} mm by hand")
cc.expect_soil_water_balance("the two days", 5, CONTROL, "out/precipitation.sum",
                             "out/etr.sum", "out/qg.stat", "out/input/zones.$rca")
