"""The partner's groundwater table for the soil model, and its check by hand.

Each hour the partner places the table of every basin cell at a depth below the surface that
follows a cycle of six hours (CYCLE, plus 0.02 m per column modulo 3): 2.25 m, 2.4 m (down within
a layer), 3.75 m (down across layers), 1.25 m (up across layers), 6 m (below the 4.5 m profile:
the model lowers it to the bottom), 1.75 m (up again; "no value", nodata, at every other
column). After each hour it gets back the water booked for the move ("Balance", mm), the table
("groundwater_distance", m below the surface, negative) and its layer ("groundwater_level"), all
as they stand at the end of the hour.

The check, without the program:
- a table that falls from H to c books -1000 W, W = (theta_s - theta(3.45 m)) x (H - c) summed
  over the layers it leaves (the part of each layer between the old and the new table), with
  theta(3.45 m) of van Genuchten; the layer of the new table is the one holding c;
- a table that rises books water (at most the pores between the two tables, theta_s - theta_r);
- a cell without value books 0;
- after the hour a fallen table stands where the partner put it, moved only by the hour's flows,
  in the layer that holds it. (A risen table does not: the rise books the pores it fills,
  (c - H) x (theta_s - theta), while the soil step places the table by the layer's water content
  between theta(3.45 m) and theta_s, which puts it higher.)
- the run's water balance closes with the booked water as one more input:
  P - ETR - Q - dS_soil - S_concentration + sum(Balance) = 0.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

NODATA = -9999.0
TOP_LAYER = 0.05  # m, the thin top layer of a one-line soil row
WILTING_SUCTION = 3.45  # m
# m below the surface, for the hours 1, 2, ... of each cycle.
CYCLE = (2.25, 2.4, 3.75, 1.25, 6.0, 1.75)
# The table of an hour may move by the hour's own flows: rain, evapotranspiration, drainage from
# above. An error in where the move puts it (a layer too far, a thickness taken twice) is 0.05 m
# or more.
MOVED_BY_THE_HOUR = 0.02  # m


def read_soils(control):
    """{code: (theta_s, theta_r, alpha, n, thicknesses of layers 1..L)} of [soil_table]."""
    with open(control) as f:
        lines = f.read().split("[soil_table]")[1].split("\n")[1:]
    soils = {}
    for line in lines[1:1 + int(lines[0].split()[0])]:
        v = line.split()
        layers, thickness = int(v[11]), float(v[12])
        soils[int(v[0])] = (float(v[7]), float(v[8]), float(v[9]), float(v[10]),
                            [TOP_LAYER, thickness - TOP_LAYER] + [thickness] * (layers - 2))
    return soils


def wilting_content(theta_s, theta_r, alpha, n):
    m = 1.0 - 1.0 / n
    return theta_r + (theta_s - theta_r) / (1.0 + (alpha * WILTING_SUCTION) ** n) ** m


class Partner:
    def __init__(self, inputs, control):
        self.header, self.zones = cc.read_grid(f"{inputs}/zones.asc")
        self.dem = cc.read_grid(f"{inputs}/dem.asc")[1]
        self.soil = cc.read_grid(f"{inputs}/soil.asc")[1]
        self.soils = read_soils(control)
        self.control = control
        with open(f"{inputs}/zones.asc") as f:
            self.header_lines = f.read().split("\n")[:6]
        self.sent = {}
        self.received = {}

    def cells(self):
        for r, row in enumerate(self.zones):
            for c, zone in enumerate(row):
                if zone != NODATA:
                    yield r, c

    def table(self, interval, r, c):
        """The table the partner sets at the cell, or None."""
        depth = CYCLE[(interval - 1) % len(CYCLE)]
        if (interval - 1) % len(CYCLE) == len(CYCLE) - 1 and c % 2 == 1:
            return None
        # Cells differ a little; every table stays well inside its layer.
        return self.dem[r][c] - depth - 0.02 * (c % 3)

    def write_table(self, path, interval):
        values = [[NODATA] * len(row) for row in self.zones]
        for r, c in self.cells():
            t = self.table(interval, r, c)
            values[r][c] = NODATA if t is None else t
        self.sent[interval] = values
        rows = [" ".join("-9999" if v == NODATA else repr(v) for v in row) for row in values]
        with open(path + ".part", "w") as f:
            f.write("\n".join(self.header_lines + rows) + "\n")
        os.rename(path + ".part", path)

    def receive(self, interval, out):
        self.received[interval] = {
            name: cc.read_grid(f"{out}{name}_out.asc", rounding=True)[1:]
            for name in ("balance", "distance", "level")
        }

    def expected_fall(self, r, c, before_distance, before_level, external):
        """(W in m removed, new layer, table) of a fall to external."""
        theta_s, theta_r, alpha, n, dz = self.soils[int(self.soil[r][c])]
        drainable = theta_s - wilting_content(theta_s, theta_r, alpha, n)
        g = [self.dem[r][c]]
        for d in dz:
            g.append(g[-1] - d)
        table = g[0] + before_distance
        new = max(external, g[-1])
        w = drainable * (table - new)  # the same drainable content in every layer of the soil
        layer = next((k for k in range(before_level, len(dz) + 1) if g[k] <= new), len(dz))
        return w, layer, new

    def check(self, control):
        """None when everything holds, else what does not."""
        intervals = sorted(self.received)
        booked = 0.0
        rounding = 0.0
        cells = list(self.cells())
        falls = rises = empty = 0
        for k in intervals:
            (balance, balance_half) = self.received[k]["balance"]
            (distance, distance_half) = self.received[k]["distance"]
            (level, _) = self.received[k]["level"]
            for r, c in cells:
                booked += balance[r][c] / len(cells)
                rounding += balance_half[r][c] / len(cells)
                external = self.sent[k][r][c]
                where = f"hour {k}, cell (row {r + 1}, column {c + 1})"
                if external == NODATA:
                    empty += 1
                    if balance[r][c] != 0.0:
                        return f"{where}: no table sent, yet Balance {balance[r][c]}"
                    continue
                if k == 1:
                    continue  # the cold-start table is not delivered
                before_distance = self.received[k - 1]["distance"][0][r][c]
                before_half = self.received[k - 1]["distance"][1][r][c]
                before_level = int(self.received[k - 1]["level"][0][r][c])
                if external < self.dem[r][c] + before_distance:
                    falls += 1
                    w, layer, new = self.expected_fall(r, c, before_distance, before_level,
                                                       external)
                    tolerance = 1000.0 * before_half + balance_half[r][c] + 1e-9
                    if abs(balance[r][c] - (-1000.0 * w)) > tolerance:
                        return (f"{where}: the table fell from {before_distance} m to "
                                f"{new - self.dem[r][c]:.6f} m, booked {balance[r][c]} mm, by "
                                f"hand {-1000.0 * w:.6f} mm")
                else:
                    rises += 1
                    theta_s, theta_r = self.soils[int(self.soil[r][c])][:2]
                    most = 1000.0 * (theta_s - theta_r) * (external - self.dem[r][c]
                                                           - before_distance)
                    if not 0.0 < balance[r][c] <= most + balance_half[r][c]:
                        return (f"{where}: the table rose from {before_distance} m to "
                                f"{external - self.dem[r][c]:.6f} m, booked {balance[r][c]} mm, "
                                f"not within (0, {most:.6f}]")
                    continue
                moved = distance[r][c] - (new - self.dem[r][c])
                if abs(moved) > MOVED_BY_THE_HOUR:
                    return (f"{where}: the partner set the table to {new - self.dem[r][c]:.6f} m, "
                            f"at the end of the hour it stands at {distance[r][c]} m")
                if layer is not None and int(level[r][c]) != layer:
                    return f"{where}: the table lies in layer {int(level[r][c])}, not {layer}"
        if not (falls and rises and empty):
            return f"the cycle made {falls} falls, {rises} rises, {empty} cells without value"

        terms, residual, allowed = cc.soil_water_balance(
            control, "out/precipitation.sum", "out/etr.sum", "out/qg.stat",
            "out/input_soil/zones.$rca", "out/state.txt_*")
        residual += booked
        allowed += rounding
        text = " - ".join(f"{name} {value:.5f}" for name, value in terms.items())
        if not abs(residual) <= allowed:
            return (f"water balance (mm): {text} + Balance {booked:.5f} = {residual:.5f}, more "
                    f"than the {allowed:.5f} that rounding allows")
        print(f"{falls} falls checked by hand, {rises} rises, {empty} cells without value; "
              f"{text} + Balance {booked:.5f} = {residual:.5f} mm (rounding allows {allowed:.5f})")
        return None
