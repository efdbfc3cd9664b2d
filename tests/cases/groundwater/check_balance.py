#!/usr/bin/env python3
"""The second layer's water balance of every step of gw.ctl, from the heads the run wrote.

With one sub-step per hourly step, no fixed head and closed edges, the second layer stores what
the well and the leakage from the first layer bring:
    sum S2 (h2 - h2_old) A = sum (q - leak) A dt,
where leak (upwards, positive) is the mean over the hour of the exchange between the two layers
as two storages, S1 above and S2 below, whose head difference D = h2 - h1 drives kolmation *
clamp(D, -1 m, 1 m): beyond 1 m D falls linearly at kolmation (1/S1 + 1/S2) per second, within
1 m it decays as exp(-kolmation (1/S1 + 1/S2) t), and the water that passed is D's fall over
(1/S1 + 1/S2). D starts the step as h2_old - h1_before, h1_before being the first layer's head
at the end of the step before (the layers start equal, so the first step leaks nothing); S1 is
the first layer's coefficient of the step, which the soil sets every sub-step and the run writes
(gw/storage_1_<stamp>). The second layer stays confined (heads above its top, the surface less
the soil's depth) where its own storage coefficient holds. The old heads of a step must be the
heads of the step before, and the well must have drawn 0.002 m3/s for 48 hours.

The balance grid of the last step shows the fixed inflow and nothing else: q dt in mm at the well
(-0.0288 mm), within the solver's tolerance of 0 elsewhere.

usage: check_balance.py --work <the case's working directory> --source <tests/cases/groundwater>
"""
import argparse
import math
import os
import re
import struct
import sys

CELL_AREA = 500.0 * 500.0  # m2
DT = 3600.0  # s, one sub-step per hourly step
NODATA = -9999.0
TOP_LAYER = 0.05  # m: a one-line soil row puts a thin top layer into its first standard layer


def read_binary(path):
    """Rows of a binary double grid: 12 header values, then the rows from the top."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack("<12d", data[:96])
    ncols, nrows = int(header[0]), int(header[1])
    values = struct.unpack("<%dd" % (ncols * nrows), data[96:96 + 8 * ncols * nrows])
    return [list(values[r * ncols:(r + 1) * ncols]) for r in range(nrows)]


def read_ascii(path):
    with open(path) as f:
        lines = f.read().split("\n")
    return [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]


def soil_depths(control):
    """Depth (m) of every soil type of the one-line rows of [soil_table] (n layers, standard
    thickness t): a top layer of 0.05 m and one of t - 0.05 m make up one standard layer, the
    other n - 2 layers are standard, so the soil is (n - 1) t deep."""
    lines = control[control.index("[soil_table]"):].split("\n")
    depths = {}
    for line in lines[2:2 + int(lines[1].split()[0])]:
        tokens = line.split()
        layers, thickness = int(tokens[11]), float(tokens[12])
        depths[int(tokens[0])] = TOP_LAYER + (thickness - TOP_LAYER) + (layers - 2) * thickness
    return depths


def mean_leakage(d0, kolmation, s1, s2, dt):
    """m/s upwards over dt seconds from the start difference d0 = h2 - h1 (m)."""
    rate = kolmation * (1.0 / s1 + 1.0 / s2)  # 1/s: how fast D closes per metre of drive
    size = abs(d0)
    if size <= 1.0:
        fall = d0 * (1.0 - math.exp(-rate * dt))
    else:
        linear = (size - 1.0) / rate  # s until D is down to 1 m
        if linear >= dt:
            fall = math.copysign(rate * dt, d0)
        else:
            fall = math.copysign(size - 1.0 + 1.0 - math.exp(-rate * (dt - linear)), d0)
    return fall / (1.0 / s1 + 1.0 / s2) / dt


def read_grid(path):
    with open(path, "rb") as f:
        start = f.read(5)
    return read_ascii(path) if start == b"ncols" else read_binary(path)


def default_value(control, grid):
    match = re.search(r"^none\.asc %s readcode = 0 defaultValue = (\S+)" % grid, control, re.M)
    return float(match.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    with open(os.path.join(args.source, "gw.ctl")) as f:
        control = f.read()
    storage = default_value(control, "gw_storage_coeff_2")
    kolmation = default_value(control, "gw_kolmation_1")
    dem = read_ascii(os.path.join(args.source, "input", "dem.asc"))
    well = read_ascii(os.path.join(args.source, "input", "well.asc"))
    depths = soil_depths(control)
    soil = read_ascii(os.path.join(args.source, "input", "soil.asc"))
    out = os.path.join(args.work, "out", "gw")
    stamps = ["200006%02d.%03d" % (day, hour) for day in (20, 21) for hour in range(1, 25)]

    failures = []
    pumped = 0.0
    h1_before = None
    h2_before = None
    for n, stamp in enumerate(stamps):
        h1 = read_binary(os.path.join(out, "heads_1_%s" % stamp))
        h2 = read_binary(os.path.join(out, "heads_2_%s" % stamp))
        h2_old = read_binary(os.path.join(out, "heads_2_old_%s" % stamp))
        s1 = read_binary(os.path.join(out, "storage_1_%s" % stamp))
        stored = 0.0
        brought = 0.0
        for r, row in enumerate(dem):
            for c, elevation in enumerate(row):
                if elevation == NODATA:
                    continue
                if h2_before is not None and h2_old[r][c] != h2_before[r][c]:
                    failures.append("%s (%d, %d): old head %r is not the head %r of the step "
                                    "before" % (stamp, r + 1, c + 1, h2_old[r][c],
                                                h2_before[r][c]))
                if h2_old[r][c] < elevation - depths[int(soil[r][c])]:
                    failures.append("%s (%d, %d): the second layer is not confined" %
                                    (stamp, r + 1, c + 1))
                below = h1_before[r][c] if h1_before is not None else h2_old[r][c]
                leak = mean_leakage(h2_old[r][c] - below, kolmation, s1[r][c], storage, DT)
                q = well[r][c] if well[r][c] != NODATA else 0.0
                stored += storage * (h2[r][c] - h2_old[r][c]) * CELL_AREA
                brought += (q - leak) * CELL_AREA * DT
                pumped -= q * CELL_AREA * DT
        # The point iteration stops once no confined head moves by 5e-10 m (a fifth of it counts
        # against 1e-10 m): 5e-10 m x S2 x A = 6.3e-7 m3 per cell, 3e-5 m3 over the 47 cells.
        if abs(stored - brought) > 3e-5:
            failures.append("%s: the second layer stored %.9g m3, the well and the leakage "
                            "brought %.9g m3" % (stamp, stored, brought))
        h1_before = h1
        h2_before = h2
    if abs(pumped - 0.002 * 48 * 3600) > 1e-9:
        failures.append("the well drew %.9g m3 instead of 345.6 m3" % pumped)
    # 5e-10 m x S2 in mm: what the iteration may leave in a cell's balance.
    tolerance = 5e-10 * storage * 1000.0
    balance = read_grid(os.path.join(out, "balance_2.grd"))
    for r, row in enumerate(dem):
        for c, elevation in enumerate(row):
            if elevation == NODATA:
                continue
            q = well[r][c] if well[r][c] != NODATA else 0.0
            if abs(balance[r][c] - q * DT * 1000.0) > tolerance:
                failures.append("(%d, %d): the balance grid shows %.9g mm, the fixed inflow is "
                                "%.9g mm" % (r + 1, c + 1, balance[r][c], q * DT * 1000.0))
    for failure in failures[:10]:
        print(failure)
    if failures:
        return 1
    print("second layer balance closes in all %d steps; the well drew %.6g m3 and its balance "
          "grid shows the fixed inflow" % (len(stamps), pumped))
    return 0


if __name__ == "__main__":
    sys.exit(main())
