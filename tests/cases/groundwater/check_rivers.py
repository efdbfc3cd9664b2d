"""The river exchange of rivers.ctl (or rivers_exfiltration.ctl) by hand, step by step, from the
run's outputs and the case's grids (hourly steps of 3600 s, one sub-step, cells of 500 m, river
width W = 5 m):

- exfiltration at (6, 3), bed D = 3 m below the surface, kolmation K: the table d (m, negative
  below the surface) at the end of the step before stands above the bed, and the step gives
  K (d + D) W / cellsize x 3600 s x 1000 mm;
- infiltration at (6, 6), D = 1 m, K = 1e-7 1/s: the table lies below the bed, in a layer below
  the bed's layer m = 3 (0.05 + 0.45 + 0.5 m of sandy loam reach the bed), so the head under the
  bed is the hydraulic head h of layer 3 (the control cell's hhyd.txt, the step before); the water
  in the channel stands y = Q / (v W) deep, Q the channel's routed discharge of the step before
  and v the velocity of the channel's w-q table in the last row at or below Q; the step takes
  (z_bed + y - h) K W / cellsize x 3600 s x 1000 mm, less than its share (below);
- infiltration at (6, 5), K = 1e-3 1/s: its bed would let through metres, so it takes its share of
  the channel: the 3 river cells of code 2 share the step's water Q x 3600 s equally, q x A / 3 /
  cellsize^2 mm with q the routed discharge in mm over the channel's area A;
- the outlet: the channel stores nothing, so the routed discharge at 1 (mm over the basin) is the
  basin's runoff less the river water the soil took: (qg_1 A_1 + (qg_2 - in_2) A_2) / (A_1 + A_2),
  every step (in_2 the infiltration of subbasin 2, gwin.stat).

With surface interaction 1 nothing infiltrates: the infiltration is 0 everywhere and the outlet
gets the whole runoff.

usage: check_rivers.py <control file> <output directory>
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

STEP = 3600.0  # s
CELL = 500.0  # m
WIDTH = 5.0  # m, "river_width"
BED_LAYER = 3  # the layer of sandy loam holding a bed 1 m deep
VELOCITY_PRINTED = 0.005  # m/s, half a unit of the w-q table's velocities

control, out = sys.argv[1], sys.argv[2]
with open(control) as f:
    text = f.read()
interaction = int(text.split("[unsatzon_model]")[1].split("\n")[4].split()[0])

_, dem = cc.read_grid("input/dem.asc")
_, depth = cc.read_grid("input/river_depth.asc")
_, kolmation = cc.read_grid("input/kolmation.asc")
_, links = cc.read_grid("input/river_links.asc")
_, zones = cc.read_grid("input/zones.asc")
area = {z: CELL * CELL * sum(row.count(float(z)) for row in zones) for z in (1, 2)}  # m2
sharing = sum(row.count(2.0) for row in links)


def read_columns(path):
    with open(path) as f:
        lines = [line.split("\t") for line in f.read().split("\n") if line.strip()]
    return lines


points = read_columns(f"{out}/rivers.txt")
names = points[0][4:]
rows = [[float(v) for v in line[4:]] for line in points[3:]]
printed = [line[4:] for line in points[3:]]


def point(symbol, row, column, t):
    i = names.index(f"{symbol}/{column}/{row}")
    return rows[t][i], cc.half_unit(printed[t][i])


def statistic(name):
    _, _, steps = cc.read_statistic(f"{out}/{name}")
    places = cc.decimals(f"{out}/{name}")
    return [values for _, values in steps], 0.5 * 10.0 ** -places


routed, routed_half = statistic("routed_discharge.stat")
runoff, runoff_half = statistic("qg.stat")
river_in, in_half = statistic("gwin.stat")
heads = [[float(v) for v in line[4:] if v.strip()] for line in read_columns(f"{out}/hhyd.txt")[1:]]
table = [line.split() for line in open("wq_table.002").read().split("\n")
         if line.split() and line.split()[0].isdigit()]
specific = [float(row[2]) for row in table]  # l/s/km2
velocity = [float(row[6]) for row in table]  # m/s

steps = len(rows)
if steps != 48 or len(routed) != steps or len(heads) != steps:
    cc.fail(f"{steps} steps of {out}/rivers.txt, {len(routed)} routed, {len(heads)} heads: not 48")
checked = {"exfiltration": 0, "formula": 0, "share": 0}
for t in range(1, steps):
    # Exfiltration at (6, 3).
    d, d_half = point("D", 6, 3, t - 1)
    D, K = depth[5][2], kolmation[5][2]
    per_metre = K * WIDTH / CELL * STEP * 1000.0  # mm per m of head
    expected = per_metre * (d + D)
    actual, half = point("EX", 6, 3, t)
    if not d + D > 0.0 or abs(actual - expected) > half + per_metre * d_half + 1e-12:
        cc.fail(f"step {t + 1}: exfiltration at (6, 3) {actual} mm, by hand {expected} mm "
                f"(table {d} m, bed {D} m)")
    checked["exfiltration"] += 1
    for column in (5, 6):
        if point("EX", 6, column, t)[0] != 0.0 or point("IN", 6, 3, t)[0] != 0.0:
            cc.fail(f"step {t + 1}: the wrong way of exchange at (6, 3) or (6, {column})")

    q = routed[t - 1][1]  # mm over the channel's area, of the step before
    discharge = q / 1000.0 * area[2] / STEP  # m3/s
    share = q * area[2] / sharing / (CELL * CELL)  # mm per step and cell
    if interaction < 2:
        for column in (5, 6):
            if point("IN", 6, column, t)[0] != 0.0:
                cc.fail(f"step {t + 1}: infiltration at (6, {column}) with interaction 1")
        continue

    # The leaky bed at (6, 5) takes its share of the channel.
    actual, half = point("IN", 6, 5, t)
    share_half = routed_half * area[2] / sharing / (CELL * CELL)
    if abs(actual - share) > half + share_half:
        cc.fail(f"step {t + 1}: infiltration at (6, 5) {actual} mm, its share of the channel's "
                f"{discharge} m3/s is {share} mm")
    checked["share"] += 1

    # The tight bed at (6, 6): the formula, with the velocity of the table's row.
    row = max(k for k, s in enumerate(specific) if s <= discharge / (area[2] / 1e6) * 1000.0)
    D, K, surface = depth[5][5], kolmation[5][5], dem[5][5]
    h, h_half = heads[t - 1][BED_LAYER - 1], cc.half_unit(str(heads[t - 1][BED_LAYER - 1]))
    per_metre = K * WIDTH / CELL * STEP * 1000.0
    bounds = sorted(per_metre * (surface - D + discharge / (v * WIDTH) - h)
                    for v in (velocity[row] - VELOCITY_PRINTED, velocity[row] + VELOCITY_PRINTED))
    actual, half = point("IN", 6, 6, t)
    # The iteration sees the heads of the step, which move by the last printed digit.
    slack = half + per_metre * (h_half + abs(heads[t][BED_LAYER - 1] - h))
    if not bounds[0] - slack <= actual <= bounds[1] + slack or not actual < share:
        cc.fail(f"step {t + 1}: infiltration at (6, 6) {actual} mm, by hand {bounds[0]} to "
                f"{bounds[1]} mm below its share {share} mm (head {h} m, channel {discharge} m3/s, "
                f"velocity {velocity[row]} m/s)")
    checked["formula"] += 1

# The outlet: what the soil took from the channel is missing there.
basin = area[1] + area[2]
for t in range(steps):
    expected = (runoff[t][0] * area[1] + (runoff[t][1] - river_in[t][1]) * area[2]) / basin
    if interaction < 2 and river_in[t][1] != 0.0:
        cc.fail(f"step {t + 1}: infiltration {river_in[t][1]} mm in subbasin 2 with interaction 1")
    allowed = routed_half + runoff_half + in_half * area[2] / basin
    if abs(routed[t][0] - expected) > allowed:
        cc.fail(f"step {t + 1}: routed discharge at the outlet {routed[t][0]} mm, runoff less river "
                f"infiltration {expected} mm")
taken = sum(values[1] for values in river_in) * area[2] / basin
cc.done(f"{checked} steps checked by hand; the outlet lost the {taken:.5f} mm the soil took")
