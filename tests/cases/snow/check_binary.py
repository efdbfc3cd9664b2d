#!/usr/bin/env python3
"""A binary storage grid read back without the program (usage: check_binary.py GRID): its size
and geometry as its 12-value header says, 32-bit floats or 64-bit doubles; every cell the value
of the ASCII storage grid of the same run written by snow.ctl (expected/out/snow_storage.asc,
itself checked by the cells' balance in check.py) within the printed digits and the float's
rounding; and the header statistics (count, minimum, maximum, sum, mean, sample standard
deviation) those of the cells.
"""

import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
path = sys.argv[1]
with open(path, "rb") as f:
    data = f.read()
ascii_header, ascii_rows, ascii_half = cc.read_grid(
    os.path.join(HERE, "expected", "out", "snow_storage.asc"), rounding=True)
cells = int(ascii_header["ncols"]) * int(ascii_header["nrows"])
width = len(data) // (12 + cells)
if width not in (4, 8) or len(data) != (12 + cells) * width:
    cc.fail(f"{path}: {len(data)} bytes, not 12 + {cells} values of 4 or 8 bytes")
kind = "f" if width == 4 else "d"
relative = 2.0 ** -24 if width == 4 else 2.0 ** -53  # rounding of one stored value
header = struct.unpack(f"<12{kind}", data[:12 * width])
values = struct.unpack(f"<{cells}{kind}", data[12 * width:])

for index, key in enumerate(("ncols", "nrows", "xllcorner", "yllcorner", "cellsize")):
    cc.expect_near(f"{path}: {key}", header[index], ascii_header[key],
                   abs(ascii_header[key]) * relative + 1e-6)
if header[5] != cc.NODATA:
    cc.fail(f"{path}: nodata {header[5]}, not {cc.NODATA}")

ncols = int(ascii_header["ncols"])
valid = []
for r, row in enumerate(ascii_rows):
    for c, expected in enumerate(row):
        value = values[r * ncols + c]
        where = f"{path}: row {r + 1}, column {c + 1}"
        if expected == cc.NODATA or value == cc.NODATA:
            if expected != value:
                cc.fail(f"{where}: {value} where the ASCII grid holds {expected}")
            continue
        cc.expect_near(where, value, expected, ascii_half[r][c] + abs(expected) * relative)
        valid.append(value)

count = len(valid)
total = math.fsum(valid)
mean = total / count
deviation = math.sqrt(math.fsum((v - mean) ** 2 for v in valid) / (count - 1))
for index, name, expected in ((6, "count", count), (7, "minimum", min(valid)),
                              (8, "maximum", max(valid)), (9, "sum", total), (10, "mean", mean),
                              (11, "standard deviation", deviation)):
    cc.expect_near(f"{path}: header {name}", header[index], expected,
                   abs(expected) * max(relative * 4, 1e-12) * (count if index == 9 else 1))
cc.done(f"{path}: {count} cells as in the ASCII grid, header statistics those of the cells")
