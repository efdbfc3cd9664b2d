#!/usr/bin/env python3
"""The water the surface routing took from the soil model is what it handed on.

Every step the surface routing takes the soil model's direct runoff (qd.stat, which holds the
surface water the routing left at the end of the step before, as the soil model gives it back)
and interflow (qi.stat). It hands on its runoff through the linear storages (qdsr.stat,
qisr.stat) and leaves surface water (storage.stat, at the end of the step); at the end of the run
the rest waits in the travel-time zones and linear storages of its model-state section (one file
per instance, the zones holding each instance's own cells). All statistics are means over the
subbasins' cells: with the cells counted from the zone grid, the sums over the run must agree to
the statistics' printed digits. One soil sub-step per step.

The chloride comes in at 5 mg/l with the rain and is at 5 mg/l in the soil and the groundwater at
the start; it does not evaporate, so the water that leaves can only carry it at 5 mg/l or above:
every step's runoff of the surface routing (chlSurfa.sta) is at least 5 mg/l, to its printed
digits.

usage: check_balance.py <work directory of the case> <control file> <output directory>
"""
import glob
import math
import os
import re
import sys


def statistic(path):
    """Rows of a zone statistic: per date the values of its zones, in the order of the codes."""
    with open(path) as f:
        lines = f.read().splitlines()
    codes = [int(c.strip('"')) for c in lines[0].split("\t")[4:-1]]
    rows = []
    for line in lines[3:]:
        fields = line.split()
        if fields and fields[0].isdigit():
            rows.append(dict(zip(codes, map(float, fields[4:4 + len(codes)]))))
    return rows


def cells_per_subbasin(zone_grid):
    with open(zone_grid) as f:
        lines = f.read().splitlines()
    cells = {}
    for line in lines[6:]:
        for value in line.split():
            if value != "-9999":
                cells[int(value)] = cells.get(int(value), 0) + 1
    return cells


def recession_minutes(control, label):
    """The per-subbasin recession constants of "[unsatzon_model]" (hours there) in minutes."""
    with open(control) as f:
        for line in f:
            if line.rstrip().endswith(label):
                return [60.0 * float(v) for v in line.split()[:-2]]
    raise SystemExit(f"no line ending in {label} in {control}")


def state_section(path):
    """Zones beyond the first (sx of direct runoff and interflow) and QDd, QIi per subbasin."""
    with open(path) as f:
        text = f.read()
    numbers = []
    for line in text[text.index("[SurfaceRoutingModel]"):].splitlines()[1:]:
        if line.startswith("["):
            break
        leading = re.match(r"\s*(-?[0-9.eE+-]+(?:\s+-?[0-9.eE+-]+)*)", line)
        if leading:
            numbers.append([float(v) for v in leading.group(1).split()])
    subbasins = int(numbers[0][0])
    at = 3  # behind the counts and the flow index 0
    waiting, qdd, qii = {}, {}, {}
    for s in range(1, subbasins + 1):
        zones = int(numbers[at][1])
        at += 1
        waiting[s] = 0.0
        for k in range(1, zones + 1):
            direct, inter = numbers[at], numbers[at + 1]
            at += 2
            if k >= 2:
                waiting[s] += direct[1] + inter[1]
        qdd[s], qii[s] = numbers[at][0], numbers[at + 1][0]
        at += 2
    return waiting, qdd, qii


def main():
    work, control, output = sys.argv[1], sys.argv[2], sys.argv[3]
    cells = cells_per_subbasin(os.path.join(work, "input", "zones.asc"))
    codes = sorted(cells)
    out = os.path.join(work, output)
    taken = given = 0.0
    for soil, surface in (("qd.stat", "qdsr.stat"), ("qi.stat", "qisr.stat")):
        for row in statistic(os.path.join(out, soil)):
            taken += sum(row[c] * cells[c] for c in codes)
        for row in statistic(os.path.join(out, surface)):
            given += sum(row[c] * cells[c] for c in codes)
    left = sum(sum(row[c] * cells[c] for c in codes)
               for row in statistic(os.path.join(out, "storage.stat")))
    kelsqd = recession_minutes(control, "kelsqd (h)")
    kelsqi = recession_minutes(control, "kelsqi (h)")
    waiting = 0.0
    files = sorted(glob.glob(os.path.join(out, "state.txt_*")))
    for path in files:
        zones, qdd, qii = state_section(path)
        waiting += sum(zones.values())
        if path.endswith("_0"):
            for i, c in enumerate(codes, start=1):
                a = math.exp(-60.0 / kelsqd[i - 1])
                b = math.exp(-60.0 / kelsqi[i - 1])
                waiting += (a / (1.0 - a) * qdd[i] + b / (1.0 - b) * qii[i]) * cells[c]
    total = given + left + waiting
    # Four to six printed decimals of a value per subbasin, step and statistic.
    tolerance = 1e-5 * sum(cells.values()) * len(statistic(os.path.join(out, "qd.stat"))) * 5
    print(f"taken {taken:.6f} mm x cells; handed on {given:.6f}, left on the surface {left:.6f}, "
          f"waiting {waiting:.6f}: {total:.6f} ({len(files)} state files)")
    if taken <= 0.0 or abs(total - taken) > tolerance:
        print(f"FAILED: the balance misses {total - taken:.6f} (tolerance {tolerance:.6f})")
        return 1
    runoff = statistic(os.path.join(out, "qgsr.stat"))
    chloride = statistic(os.path.join(out, "chlSurfa.sta"))
    lowest = min(row[c] for water, row in zip(runoff, chloride) for c in codes if water[c] > 0.0)
    print(f"lowest chloride concentration of the runoff {lowest} mg/l ({len(chloride)} steps)")
    if len(chloride) != len(runoff) or lowest < 5.0 - 1e-5:
        print("FAILED: the runoff carries chloride below every source's 5 mg/l")
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
