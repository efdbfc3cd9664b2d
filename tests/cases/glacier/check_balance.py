#!/usr/bin/env python3
"""The water balance of the glacier reservoirs of the warm_start variant, from its outputs.

Each subbasin's reservoirs take the melt of its glacier areas (firnmelt, icemelt and snowonice
statistics, mm over the subbasin) and give the glacier runoff (qglac statistic). A reservoir of
recession constant k (steps) whose outflow is Q (mm per step over the glacier) holds
Q / (e^(1/k) - 1): over a year of glacierized share a (the glacier's cells over all cells of the
subbasin), the melt less the runoff is a times the change of the storages between the model-state
files. The share changes only at the yearly step, the last step of each year: year 1 has that of
input/glacier_shares.asc, year 2 that of out_first/glacier_shares.grd.
"""
import argparse
import math
import os
import struct
import sys

TOLERANCE = 0.01  # mm: 365 days of four values printed with 5 decimals


def ascii_grid(path):
    with open(path) as f:
        lines = f.read().split("\n")
    return [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]


def binary_grid(path):
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack("12d", data[:96])
    columns, rows = int(header[0]), int(header[1])
    values = struct.unpack(f"{columns * rows}d", data[96:96 + 8 * columns * rows])
    return [list(values[r * columns:(r + 1) * columns]) for r in range(rows)]


def shares(subbasins, glacier):
    """The glacierized share a of every subbasin."""
    sums = {}
    for zone_row, glacier_row in zip(subbasins, glacier):
        for zone, f in zip(zone_row, glacier_row):
            if zone == -9999:
                continue
            glacier_sum, cells = sums.get(int(zone), (0.0, 0))
            sums[int(zone)] = (glacier_sum + min(max(f, 0.0), 1.0), cells + 1)
    return {zone: s / n for zone, (s, n) in sums.items()}


def statistic_sums(path):
    """The sum over the rows of each subbasin's column."""
    with open(path) as f:
        lines = f.read().split("\n")
    codes = [int(c.strip('"')) for c in lines[0].split("\t")[4:-1]]
    sums = dict.fromkeys(codes, 0.0)
    for line in lines[3:]:
        if line.strip():
            values = line.split()[4:]
            for code, value in zip(codes, values):
                sums[code] += float(value)
    return sums


def reservoirs(path):
    """Per subbasin index the outflows of the ice, firn and snow reservoirs of the state file."""
    with open(path) as f:
        lines = f.read().split("\n")
    start = lines.index("[snow_model]")
    count = int(lines[start + 1].split()[0])
    q = {}
    for k in range(3 * count):
        index, rest = lines[start + 2 + k].split("\t")
        q.setdefault(int(index), []).append(float(rest.split("(")[0]))
    return q


def recession_constants(control):
    """kice_els, kfirn_els, ksnow_els: lines 10 to 12 of [ice_firn]."""
    with open(control) as f:
        lines = [line for line in f.read().split("\n")]
    start = lines.index("[ice_firn]")
    return [float(lines[start + i].split()[0]) for i in (10, 11, 12)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    work = parser.parse_args().work
    ks = recession_constants(os.path.join(work, "first_year.ctl"))
    subbasins = ascii_grid(os.path.join(work, "input", "subbasins.asc"))
    years = [
        ("year 1", shares(subbasins, ascii_grid(os.path.join(work, "input", "glacier_shares.asc"))),
         "out_first", None),
        ("year 2", shares(subbasins, binary_grid(os.path.join(work, "out_first",
                                                              "glacier_shares.grd"))),
         "out_second", "out_first"),
    ]
    storage = lambda q: sum(qk / (math.exp(1.0 / k) - 1.0) for qk, k in zip(q, ks))
    failures = 0
    runoff_of_new_glacier = 0.0
    for name, a, out, before in years:
        melt = {}
        for statistic in ("firnmelt.stat", "icemelt.stat", "snowonice.stat"):
            for code, value in statistic_sums(os.path.join(work, out, statistic)).items():
                melt[code] = melt.get(code, 0.0) + value
        runoff = statistic_sums(os.path.join(work, out, "qglac.stat"))
        end = reservoirs(os.path.join(work, out, "state.txt_0"))
        start = reservoirs(os.path.join(work, before, "state.txt_0")) if before else None
        # The subbasin index is the rank of its code in the grid (codes 1 and 2: index = code).
        for code in sorted(melt):
            change = storage(end[code]) - (storage(start[code]) if start else 0.0)
            difference = melt[code] - runoff[code] - a[code] * change
            ok = abs(difference) <= TOLERANCE
            failures += 0 if ok else 1
            print(f"{name} subbasin {code}: melt {melt[code]:.4f} mm, runoff {runoff[code]:.4f} mm, "
                  f"share {a[code]:.6f} x storage change {change:.4f} mm: off by {difference:.2e}"
                  f" {'ok' if ok else 'FAILED'}")
        if name == "year 2":
            runoff_of_new_glacier = runoff[1]
    # Subbasin 1 has no glacier in year 1; the glacier it gains at the first yearly step drains
    # in year 2.
    if not runoff_of_new_glacier > 0.0:
        print("FAILED: the new glacier of subbasin 1 gives no runoff in year 2")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
