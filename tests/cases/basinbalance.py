#!/usr/bin/env python3
"""The whole basin's water balance of a run from what it wrote, basin means in mm:

    P + W + M - ETR - Q - (S_end - S_start) = residual,

P the precipitation (the run's sum grid "precipitation.sum", ASCII or binary), W what the
groundwater's fixed heads and wells give (negative where they take): per layer its fixed inflows
"gw_boundary_fix_q_k" (m/s) over every step, or where it has fixed heads its balance grid's sum
over the run (one sub-step per step only: the sum holds each step's last sub-step), M the melt of
the glacier's ice and firn (the sum grids of "[ice_firn]", named "ice_melt" and "firn_melt", mm
over a cell's glacierized share f, the glacier grid clipped to 0..1, so each counts f times its
value: the firn's melt statistic holds the snow cover's outflow on firn as well), ETR the real
evapotranspiration ("etr.sum", the lakes' evaporation in it; beside a dynamic glacier the sum of
its statistic, the line after the grid's write code in "[evapotranspiration]", a mean of the
cell's parts by their shares, where the grid holds the part beside the glacier alone) and Q what
leaves the basin: the routed discharge of every outlet (a subbasin no channel takes on; the
statistic named in "[routing_model]") and what the abstractions that take water out of the
network took (AL entries of the modes extern, extern_with_rule and from_file: the m3/s of their
output files), or without the routing the runoff handed on ("qgsr.stat" beside the surface
routing, else "qg.stat"). S is every store:

- the soil water with its saturated zone, the first groundwater layer (modell_0.log, each run's
  start and end: the log is appended run after run, the runs given are its last ones); the soil
  takes the first layer's gain a sub-step later, so the last sub-step's (the fixed heads' and
  wells' less what the lower layers gained) is added to it;
- the ponds ("pond.stat", last line; beyond one soil sub-step per step, whose mean that line is,
  the pond grid of "[unsatzon_model]" written at the end) and, with the lake model, the lakes
  (their files' last volume; a lake is the pond of its cells, which the pond statistic shows as
  the routing found it in the last step: the last row's V less its Qin, plus its Qout, Irrig and
  Abstr; a cold start's lakes hold V0 of their SP lines);
- surface water ("storage.stat"), snow ("snow_storage.stat") and canopy
  ("interception_storage.stat"), each its statistic's last line, 0 at a cold start (the snow
  the solid and liquid grids give where [snow_model]'s read flag is 1, over the whole cell: beside
  a dynamic glacier the glacier's own snow starts with the same pack); beside a
  dynamic glacier ("GlacierizedCells") the snow lies in two parts of a cell, each in mm over its
  part: (1 - f) times the snow model's storage grid plus f times the glacier's total snow grid of
  "[ice_firn]", both as written at the end of the run;
- the runoff concentration (the surface routing's where it runs, else the soil model's:
  casecheck.concentration_storage) and the glacier reservoirs (the snow model's section of the
  state file: Q_t = c Q_(t-1) + (1 - c) I_t with c = exp(-1/k), k in steps, holds c / (1 - c) Q_t
  over the subbasin's glacierized share, the mean of the glacier grid clipped to 0..1; a cold
  start's hold the initial outflows of [ice_firn]);
- each lower groundwater layer k, confined: Sk hk with its heads at the end ("_old": the last
  sub-step's start); a cold start's are the first step's "_old" heads, written only with the
  heads at every step (ones digit 2) and one sub-step; else the helper refuses. With method 1 a
  cell whose head starts a sub-step below the layer's top (the ground less the soil profile's
  depth and the thicknesses of the layers between) gains by the first layer's coefficient of
  that sub-step instead: where a written head lies below the top, the helper sums those gains
  from the heads and "gw_storage_coeff_1" written at every step of one sub-step, else refuses.
- the routing's channels (OL lines; summed tributaries and inflows refused) where the balance is
  closed at the outlets: channel_store; a cold start's beside the surface routing hold nothing,
  beside the soil model its starting baseflow, which is not written (refused);
- the reservoirs of SP lines without the lake model where the balance is closed at the outlets:
  the last volume ("V[m3]") of each one's file; a cold start's hold V0 of their SP lines.

Not counted, so a run with them does not close: the snow a deposition index adds (D times the
snowfall, made by the index) and a dynamic glacier's yearly step (glacier snow turned into firn,
the shares of a cell's parts changed under their stores). Refused rather than counted wrong: a
relative cell area, the channels of summed tributaries and inflows (ZL, whose water may come from
outside), a cold start's channels beside the soil model (its starting baseflow is not written),
fixed heads at more than one sub-step, a cold start without the lower layers' first heads, a cold
start whose dynamic glaciers read their state, and --at-runoff with the lake model.

With --at-runoff Q is the runoff the routing takes and the balance is the land's (the rivers'
irrigation then comes in; not with the lake model, whose lakes are ponds). At the outlets the
rivers' irrigation stays inside the basin: what it took that the runoff has not yet given (the
routing's section of the state file) is a store below 0. A run with InitialStateDirectory starts
from the stores at the end of the run before it: the control given before it, for the first one
the run --after names (not balanced itself); a first run that starts warm without it is refused.
The tolerance, 0.003 mm, is what the printed
values allow: the soil water's six decimals of m alone give 0.001 mm; with the routed discharge
in m3/s its printed digits add four deviations of their roundings' sum ("Q rounding").

usage: basinbalance.py [--at-runoff] [--tolerance MM] [--after CONTROL] CONTROL [CONTROL ...]
       (in the runs' working directory; the control files of its last runs in the order they ran)
"""

import argparse
import glob
import math
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import casecheck as cc  # noqa: E402


def read_control(path):
    """The control file as the program reads it: comments cut, symbols replaced, "//" deleted."""
    symbols = {}
    lines = []
    with open(path) as f:
        for line in f:
            match = re.match(r"\$set\s+(\$\w+)\s*=\s*(\S+)", line)
            if match:
                symbols.setdefault(match.group(1), match.group(2))
                continue
            line = line.split("#")[0]
            for name, value in symbols.items():
                line = line.replace(name, value)
            lines.append(line.replace("//", "").rstrip("\n"))
    return "\n".join(lines)


def section(control, name):
    """The lines of a section after its header, up to the next header ([] when it is missing)."""
    lines = control.split("\n")
    for k, line in enumerate(lines):
        if line.split()[:1] == [f"[{name}]"]:
            body = []
            for rest in lines[k + 1:]:
                if rest.startswith("["):
                    break
                body.append(rest)
            return body
    return []


def switched_on(control, name):
    lines = [line for line in section(control, name) if line.strip()]
    return bool(lines) and lines[0].split()[0] not in ("0",)


def grid_path(control, path):
    """A grid's name is read behind InitialStateDirectory where the run has one."""
    match = re.search(r"InitialStateDirectory\s*=\s*(\S+)", control)
    return os.path.normpath(os.path.join(match.group(1), path)) if match else path


def output_directory(control):
    match = re.search(r"DefaultOutputDirectory\s*=\s*(\S+)", control)
    return match.group(1) if match else "./"


def read_any_grid(path):
    """A grid as rows from the top: ASCII, or binary doubles (12 header values)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:5].lower() == b"ncols":
        return cc.read_grid(path)[1]
    header = struct.unpack("<12d", data[:96])
    ncols, nrows = int(header[0]), int(header[1])
    values = struct.unpack("<%dd" % (ncols * nrows), data[96:96 + 8 * ncols * nrows])
    return [list(values[r * ncols:(r + 1) * ncols]) for r in range(nrows)]


def grid_file(out, stem):
    for extension in (".sum", ".grd", ".asc"):
        if os.path.exists(os.path.join(out, stem + extension)):
            return os.path.join(out, stem + extension)
    cc.fail(f"{out}: no grid {stem}")


class Basin:
    """The basin's cells (the zone grid) and the run's step."""

    def __init__(self, control):
        if re.search(r"^\S+ RelCellArea ", control, re.M):
            cc.fail("a relative cell area: the soil water of modell_0.log does not weigh the "
                    "cells, the balance would not close")
        zone_path = grid_path(control, section(control, "zone_grid")[0].split()[0])
        header, zones = cc.read_grid(zone_path)
        self.cells = [(r, c) for r, row in enumerate(zones) for c, v in enumerate(row)
                      if v != cc.NODATA]
        self.cell_area = header["cellsize"] ** 2  # m2
        self.area = len(self.cells) * self.cell_area
        self.step = float(section(control, "unsatzon_model")[1].split()[0]) * 60.0  # s

    def mean(self, rows):
        return sum(rows[r][c] for r, c in self.cells) / len(self.cells)

    def mm(self, cubic_metres):
        return cubic_metres / self.area * 1000.0


def last_mean(path):
    """The basin mean of a statistic's last line (its subbasins weighted by their shares)."""
    _, shares, rows = cc.read_statistic(path)
    values = rows[-1][1]
    return sum(s * v for s, v in zip(shares, values)) / sum(shares[:len(values)])


def statistic_sum(path):
    _, shares, rows = cc.read_statistic(path)
    return sum(sum(s * v for s, v in zip(shares, values)) / sum(shares[:len(values)])
               for _, values in rows), len(rows)


def state_numbers(path, name):
    """The leading numbers of every line of a model-state section."""
    with open(path) as f:
        text = f.read()
    if f"[{name}]" not in text:
        return None
    numbers = []
    for line in text.split(f"[{name}]")[1].split("\n[")[0].split("\n")[1:]:
        match = re.match(r"\s*(-?[0-9.eE+-]+(?:\s+-?[0-9.eE+-]+)*)", line)
        numbers.append([float(v) for v in match.group(1).split()] if match else [])
    return numbers


def dynamic_glacier(control):
    glacier = re.search(r"^\S+ GlacierizedCells ", control, re.M)
    return glacier is not None and bool(section(control, "ice_firn"))


def glacier_shares(control):
    """The glacier grid clipped to 0..1 (rows from the top), None without a glacier."""
    glacier = re.search(r"^(\S+) (?:GlacierizedCells|ice_firn) ", control, re.M)
    if glacier is None or not section(control, "ice_firn"):
        return None
    return [[min(max(f, 0.0), 1.0) for f in row]
            for row in read_any_grid(grid_path(control, glacier.group(1)))]


def end_grid(control, out, lines, index, what):
    """A grid a section names in lines[index] with its write code in the next line, as written at
    the end of the run."""
    name = lines[index].split()[0]
    if int(lines[index + 1].split()[0]) % 10 not in (1, 3, 8):
        cc.fail(f"{what} ({name}) is not written at the end of the run (write code 1, 3 or 8)")
    return read_any_grid(os.path.join(out, name))


def two_part_snow(control, basin, out, shares):
    """mm (basin mean) of snow beside and on a dynamic glacier, each part by its share."""
    beside = end_grid(control, out, section(control, "snow_model"), 40, "the snow storage grid")
    on = end_grid(control, out, section(control, "ice_firn"), 42, "the glacier's total snow grid")
    return sum((1.0 - shares[r][c]) * beside[r][c] + shares[r][c] * on[r][c]
               for r, c in basin.cells) / len(basin.cells)


def glacier_store(path, control, codes, shares):
    """mm (basin mean) in the glacier reservoirs: the snow model's section holds per subbasin the
    outflows of ice, firn and snow, mm per step over the subbasin's glacierized share a (the mean
    of the glacier grid clipped to 0..1 over its cells); k in steps from [ice_firn]."""
    numbers = state_numbers(path, "snow_model")
    lines = section(control, "ice_firn")
    if numbers is None or not lines:
        return 0.0
    return glacier_held(control, codes, shares, [n[1] for n in numbers if len(n) == 2])


def glacier_start(control, codes, shares):
    """mm (basin mean) a cold start's glacier reservoirs hold: each subbasin's three start with
    the initial outflows of [ice_firn] (lines 13 to 15)."""
    lines = section(control, "ice_firn")
    if not lines:
        return 0.0
    initial = [float(lines[k].split()[0]) for k in (12, 13, 14)]
    return glacier_held(control, codes, shares, initial * len(codes))


def glacier_held(control, codes, shares, values):
    """mm (basin mean) in the glacier reservoirs whose outflows are values (ice, firn and snow of
    each subbasin in turn)."""
    lines = section(control, "ice_firn")
    ks = [float(lines[k].split()[0]) for k in (9, 10, 11)]
    glacier = re.search(r"^(\S+) (?:GlacierizedCells|ice_firn) ", control, re.M).group(1)
    zone_path = grid_path(control, section(control, "zone_grid")[0].split()[0])
    zones, fractions = cc.read_grid(zone_path)[1], read_any_grid(grid_path(control, glacier))
    held = 0.0
    for s, (code, share) in enumerate(zip(codes, shares)):
        cells = [min(max(f, 0.0), 1.0) for zone_row, row in zip(zones, fractions)
                 for z, f in zip(zone_row, row) if z != cc.NODATA and int(z) == int(code)]
        a = sum(cells) / len(cells)
        for j, k in enumerate(ks):
            c = math.exp(-1.0 / k)
            held += share * a * values[3 * s + j] * c / (1.0 - c)
    return held / sum(shares)


def groundwater(control):
    """The layers of [groundwater_flow] (None when it is off): per layer its heads and balance
    grid names, and the sub-steps per step."""
    if not switched_on(control, "groundwater_flow"):
        return None
    lines = [line for line in section(control, "groundwater_flow") if line.strip()]
    count = int(lines[8].split()[0])
    first = 12 if lines[11].split()[0] in ("0", "1") else 11
    layers = [{"heads": lines[first + 8 * k].split()[0],
               "balance": lines[first + 8 * k + 6].split()[0]} for k in range(count)]
    return {"layers": layers, "substeps": soil_substeps(control),
            "method": int(lines[2].split()[0])}


def soil_substeps(control):
    """The soil model's sub-steps per time step (1 without the section)."""
    substeps = section(control, "soil_surface_groundwater_substeps")
    substeps = int(substeps[0].split()[0]) if substeps and substeps[0].strip() else 1
    return max(substeps, 1)


def soil_depths(control):
    """Per soil code the depth of its profile (m) as the soil table builds it: a block row sums
    layers times thickness per horizon (a horizon without a value takes the one before), scaled;
    a one-line row of n layers of thickness t holds a 0.05 m top layer and t - 0.05 below it,
    (n - 1) t in all."""
    text = "\n".join(section(control, "soil_table")[1:])
    depths = {}
    for code, body in re.findall(r"(-?\d+)\s+\S+\s*\{([^}]*)\}", text):
        keys = {}
        for item in body.split(";"):
            if "=" in item:
                key, value = item.split("=", 1)
                keys[key.strip()] = value.split()
        counts = [int(v) for v in keys["layers"]]
        thickness = [float(v) for v in keys["thickness"]]
        thickness += thickness[-1:] * (len(counts) - len(thickness))
        scaling = float(keys.get("ThicknessScaling", ["1"])[0])
        depths[int(code)] = sum(n * t for n, t in zip(counts, thickness)) * scaling
    for row in re.sub(r"\S+\s+\S+\s*\{[^}]*\}", "", text).split("\n"):
        words = row.split()
        if len(words) >= 13:
            n, t = int(words[11]), float(words[12])
            depths[int(words[0])] = (n - 1) * t if n > 1 else 0.05
    return depths


def saturated_contents(control):
    """Per soil code the saturated water content of its profile, None where its horizons differ:
    theta_sat of a block row, the eighth word of a one-line row."""
    text = "\n".join(section(control, "soil_table")[1:])
    contents = {}
    for code, body in re.findall(r"(-?\d+)\s+\S+\s*\{([^}]*)\}", text):
        match = re.search(r"theta_sat\s*=([^;]*)", body)
        values = {float(v) for v in match.group(1).split()} if match else set()
        contents[int(code)] = values.pop() if len(values) == 1 else None
    for row in re.sub(r"\S+\s+\S+\s*\{[^}]*\}", "", text).split("\n"):
        words = row.split()
        if len(words) >= 13:
            contents[int(words[0])] = float(words[7])
    return contents


def layer_tops(control, basin, count):
    """Per layer k from 2 to count the top of each cell (m): the ground less the first layer's
    thickness (the soil profile's depth where "aquifer_thickness_1" gives a layer) and that of
    every layer between (none where its thickness is nodata)."""
    elevation = read_any_grid(grid_path(control, section(control, "elevation_model")[0].split()[0]))
    depths = soil_depths(control)
    soils = boundary_cells(control, basin, "soil_types")
    top = {cell: elevation[cell[0]][cell[1]] for cell in basin.cells}
    tops = {}
    for k in range(1, count):
        thickness = boundary_cells(control, basin, f"aquifer_thickness_{k}")
        for cell in thickness:
            top[cell] -= depths[int(soils[cell])] if k == 1 else thickness[cell]
        tops[k + 1] = dict(top)
    return tops


def first_storage_grids(control, out):
    """The first layer's storage coefficient as written at every step (its outname dated)."""
    match = re.search(r"^\S+ gw_storage_coeff_1 .*outname = (\S+)", control, re.M)
    if match is None:
        return []
    return sorted(glob.glob(os.path.join(out, os.path.splitext(match.group(1))[0] + "_2*")))


def boundary_cells(control, basin, name):
    """The basin cells where a grid of the layers gives a value (a fixed head or inflow), with
    their values."""
    match = re.search(r"^(\S+) %s " % name, control, re.M)
    if match is None:
        return {}
    given = default_value(control, name)
    if given is not None:
        return {} if given == cc.NODATA else {cell: given for cell in basin.cells}
    rows = read_any_grid(grid_path(control, match.group(1)))
    return {(r, c): rows[r][c] for r, c in basin.cells if rows[r][c] != cc.NODATA}


def wells(control, basin, k, seconds):
    """mm (basin mean) layer k's fixed inflows give in seconds (negative where wells draw)."""
    cells = boundary_cells(control, basin, f"gw_boundary_fix_q_{k}")
    return sum(cells.values()) * seconds / len(basin.cells) * 1000.0


def etr_statistic(control):
    """The statistic of the real evapotranspiration: the line after the grid "etr" and its write
    code; a line of one step's values (statistics code x001) or sums."""
    lines = [line for line in section(control, "evapotranspiration") if line.strip()]
    for k, line in enumerate(lines):
        if os.path.splitext(line.split()[0])[0] == "etr":
            name, code = lines[k + 2].split()[:2]
            if int(code) % 1000 != 1 and int(code) // 1000 not in (3, 4, 6):
                cc.fail(f"{name} (code {code}) holds means over several steps")
            return name
    cc.fail("[evapotranspiration] names no grid etr")


def default_value(control, grid):
    match = re.search(r"^\S+ %s readcode = 0 defaultValue = (\S+)" % grid, control, re.M)
    return float(match.group(1)) if match else None


def boundaries(control, basin, out, steps):
    """mm (basin mean) the fixed heads and inflows of every layer brought over the run and in its
    last sub-step: a layer with fixed heads from its balance grid (the grid holds the last
    sub-step, its sum each step's last one), else from its fixed inflows."""
    layers = groundwater(control)
    total, last = 0.0, 0.0
    for k, layer in enumerate(layers["layers"] if layers else [], 1):
        if not boundary_cells(control, basin, f"gw_boundary_fix_h_{k}"):
            total += wells(control, basin, k, basin.step * steps)
            last += wells(control, basin, k, basin.step / layers["substeps"])
            continue
        if layers["substeps"] != 1:
            cc.fail(f"fixed heads of layer {k} with {layers['substeps']} sub-steps: the balance "
                    "grid's sum holds each step's last sub-step alone, so what the fixed heads "
                    "brought is not written; close such a run at one sub-step per step")
        stem, extension = os.path.splitext(os.path.join(out, layer["balance"]))
        if not os.path.exists(stem + ".sum"):
            cc.fail(f"fixed heads of layer {k}: the sum of its balance grid over the run "
                    f"({stem}.sum, tens digit 1 of its write code) is not written")
        if not os.path.exists(stem + extension):
            cc.fail(f"fixed heads of layer {k}: its balance grid at the end ({stem}{extension}) is "
                    "not written, the last sub-step's is on its way to the soil")
        total += basin.mean(read_any_grid(stem + ".sum"))
        last += basin.mean(read_any_grid(stem + extension))
    return total, last


def ponds(control, basin, out):
    """mm (basin mean) in the ponds at the end of the run. Like every state statistic of the soil
    model the pond statistic's line is the mean of the step's sub-steps, so beyond one sub-step per
    step its last line is not the end: the pond grid written at the end is (its cell's share beside
    a glacier, as the statistic weighs it)."""
    path = os.path.join(out, "pond.stat")
    if not os.path.exists(path):
        return 0.0
    if soil_substeps(control) == 1:
        return last_mean(path)
    grid = end_grid(control, out, section(control, "unsatzon_model"), 63,
                    f"at {soil_substeps(control)} sub-steps per step the pond grid")
    shares = glacier_shares(control)
    return sum(grid[r][c] * (1.0 - shares[r][c] if shares else 1.0)
               for r, c in basin.cells) / len(basin.cells)


def stores(control, basin, out, cold):
    """Every store at the end of the run whose output directory is out, and (cold) at its start
    where a cold start fills it; mm, basin means."""
    codes, shares = cc.read_statistic(os.path.join(out, "qg.stat"))[:2]
    codes, shares = codes[:-1], shares[:-1]
    if not codes:
        # The subbasins' shares weigh the runoff concentration and the glacier reservoirs.
        cc.fail(f"{os.path.join(out, 'qg.stat')} has no subbasin columns: give it a statistics "
                "code with a column per subbasin (mode 2 or 4, e.g. 2001)")
    held = {}
    held["soil"] = 0.0  # the log's soil water of each run is added in balance()
    held["ponds"] = ponds(control, basin, out)
    for name, statistic in (("surface water", "storage.stat"), ("snow", "snow_storage.stat"),
                            ("canopy", "interception_storage.stat")):
        path = os.path.join(out, statistic)
        held[name] = last_mean(path) if os.path.exists(path) else 0.0
    if dynamic_glacier(control):
        held["snow"] = two_part_snow(control, basin, out, glacier_shares(control))
    states = sorted(glob.glob(os.path.join(out, "state.txt_*")))
    # Beside the surface routing the soil model's own runoff concentration stands idle: its
    # direct runoff and interflow go to the surface routing's.
    concentration = ("SurfaceRoutingModel" if switched_on(control, "SurfaceRoutingModel")
                     else "unsatzon_model")
    held["runoff concentration"] = cc.concentration_storage(states, concentration, shares,
                                                            basin.step / 60.0)[0]
    lakes = sorted(set(re.findall(r"^SP \S+ \(file = (\S+)", control, re.M)))
    # Without the lake model a reservoir is the routing's alone.
    if lakes and switched_on(control, "routing_model") and switched_on(control, "lake_model"):
        # A lake's water is the pond of its cells. The soil model runs first: its pond statistic
        # of the last step shows the lake as the routing found it, V of the last row before that
        # step's inflow, release and withdrawals. The lake's rain, evaporation and exchange are
        # not taken from its file: they are what its cells report, not what moved the pond.
        volumes = [cc.read_reservoir(os.path.join(out, lake)) for lake in lakes]
        held["lakes"] = basin.mm(sum(float(rows[-1]["V[m3]"]) for rows in volumes))
        held["ponds"] -= basin.mm(sum(
            float(row["V[m3]"]) - float(row["Qin[m3]"]) + float(row["Qout[m3]"]) +
            float(row["Irrig[m3]"]) + float(row["Abstr[m3]"])
            for row in (rows[-1] for rows in volumes)))
    held["glacier reservoirs"] = glacier_store(states[0], control, codes, shares)
    layers = groundwater(control)
    steps = statistic_sum(os.path.join(out, "qg.stat"))[1]
    lower = {}  # per lower layer: S, the heads at the end, at the last sub-step's start
    for k, layer in enumerate(layers["layers"][1:] if layers else [], 2):
        stem = os.path.join(out, os.path.splitext(layer["heads"])[0])
        # The grids written at the end where the run writes them, else the last stamped ones.
        heads, old = [stem + ".grd"], [stem + "_old.grd"]
        if not os.path.exists(heads[0]) or not os.path.exists(old[0]):
            heads = sorted(glob.glob(stem + "_2*"))
            old = sorted(glob.glob(stem + "_old_2*"))
        storage = default_value(control, f"gw_storage_coeff_{k}")
        if storage is None:
            cc.fail(f"gw_storage_coeff_{k} is no default value of [standard_grids]: S{k} is not "
                    "known here")
        lower[k] = (storage, heads, old)
        held[f"groundwater layer {k}"] = basin.mean(read_any_grid(heads[-1])) * storage * 1000.0
    # The water a lower layer gains in a sub-step is S (h - h0), S its own, or with method 1 the
    # first layer's where h0 lies below the layer's top: that one changes every sub-step, so the
    # gain below the top is summed step by step from what was written at every step.
    last_gain = {k: basin.mean(read_any_grid(heads[-1])) - basin.mean(read_any_grid(old[-1]))
                 for k, (storage, heads, old) in lower.items()}
    last_gain = {k: v * lower[k][0] * 1000.0 for k, v in last_gain.items()}
    if lower and layers["method"] == 1:
        tops = layer_tops(control, basin, len(layers["layers"]))
        for k, (storage, heads, old) in lower.items():
            stem = os.path.join(out, os.path.splitext(layers["layers"][k - 1]["heads"])[0])
            stamped = sorted(glob.glob(stem + "_2*")), sorted(glob.glob(stem + "_old_2*"))
            starts = [read_any_grid(path) for path in sorted(set(old) | set(stamped[1]))]
            below = {cell for rows in starts for cell in basin.cells
                     if rows[cell[0]][cell[1]] < tops[k][cell]}
            if not below:
                continue
            first = first_storage_grids(control, out)
            if (layers["substeps"] != 1 or len(stamped[0]) != steps
                    or len(stamped[1]) != steps or len(first) != steps):
                cc.fail(f"layer {k}'s heads lie below its top at {len(below)} cells: there "
                        "method 1 takes the first layer's storage coefficient, which changes "
                        "every sub-step; write gw_storage_coeff_1 at every step (writecode = 2 "
                        "and an outname in [standard_grids]) and the heads of layer "
                        f"{k} at every step (ones digit 2), with one sub-step per step")
            extra = 0.0
            for new, start, sc in zip(stamped[0], stamped[1], first):
                h, h0, s1 = read_any_grid(new), read_any_grid(start), read_any_grid(sc)
                gain = sum((s1[r][c] - storage) * (h[r][c] - h0[r][c]) for r, c in basin.cells
                           if h0[r][c] < tops[k][(r, c)]) / len(basin.cells) * 1000.0
                extra += gain
            last_gain[k] += gain
            # Not a store of its own: what the heads below the top gained beyond S{k} (h - h0).
            held[f"groundwater layer {k} below its top"] = extra
    if layers:
        # The soil takes each sub-step's gain of the first layer a sub-step later: the last one's
        # (what the fixed heads and wells brought less what the layers below gained) is still on
        # its way to the soil.
        held["soil"] = boundaries(control, basin, out, steps)[1] - sum(last_gain.values())
    start = dict.fromkeys(held, 0.0)
    if cold:
        volumes = [float(v) for v in re.findall(r"^SP \S+ \(.*V0 = (\S+)", control, re.M)]
        if "lakes" in held:
            start["lakes"] = basin.mm(sum(volumes))
        start["snow"] = read_snow(control, basin)
        start["glacier reservoirs"] = glacier_start(control, codes, shares)
        for k, (storage, heads, old) in lower.items():
            # The first sub-step's start heads are the cold start's: written only where the
            # heads are written at every step of one sub-step.
            stamped = sorted(glob.glob(os.path.join(
                out, os.path.splitext(layers["layers"][k - 1]["heads"])[0] + "_old_2*")))
            if len(stamped) != steps or layers["substeps"] != 1:
                cc.fail(f"a cold start's heads of layer {k} are not written: write them at every "
                        "step (ones digit 2) with one sub-step per step, or start from heads "
                        "read (grid read parameter 1)")
            start[f"groundwater layer {k}"] = (basin.mean(read_any_grid(stamped[0])) * storage
                                               * 1000.0)
    return held, start


def owed_to_irrigation(out):
    """mm (basin mean) the rivers still owe irrigation at the end of the run whose output
    directory is out: the routing's line of it in the state file, mm over each subbasin."""
    states = sorted(glob.glob(os.path.join(out, "state.txt_*")))
    if not states:
        return 0.0
    with open(states[0]) as f:
        for line in f:
            if "(river water owed to irrigation" in line:
                owed = [float(v) for v in line.split("(")[0].split()]
                shares = cc.read_statistic(os.path.join(out, "qg.stat"))[1][:len(owed)]
                return sum(s * v for s, v in zip(shares, owed)) / sum(shares)
    return 0.0


def read_snow(control, basin):
    """mm (basin mean) of the snow a cold start reads (read flag 1, the last line of
    [snow_model]): the step starts from its solid and liquid storage (lines 36 and 38). Beside a
    dynamic glacier whose own snow starts cold the glacierized part starts with the same pack."""
    lines = [line for line in section(control, "snow_model") if line.strip()]
    if len(lines) < 43 or not switched_on(control, "snow_model") or lines[42].split()[0] != "1":
        return 0.0
    if dynamic_glacier(control):
        glacier = [line for line in section(control, "ice_firn") if line.strip()]
        if glacier[23].split()[0] == "1":
            cc.fail("a cold start whose dynamic glaciers read their state (firn, snow on the "
                    "glacier): not counted here")
    held = 0.0
    for line in (lines[35], lines[37]):
        rows = read_any_grid(grid_path(control, line.split()[0]))
        if any(rows[r][c] == cc.NODATA for r, c in basin.cells):
            cc.fail(f"{line.split()[0]}: a basin cell without snow, which the run fills from the "
                    "nearest cell; give every basin cell its value")
        held += basin.mean(rows)
    return held


def sub_channels(control, out):
    """The routing's sub-channels at the end of the run whose output directory is out, from its
    model-state file, one dict each: "queues" per tracer/flow index (0 the water) by position from
    1, "first" to "last" the positions still in the sub-channel (segments of L = S + the delay of
    its table's first row, "wq_table.*" in the working directory: from (p-1) L + S + 1 for
    sub-channel p; the S before it just left), "c" / (1 - c) times "output" (its "Qaus") what its
    two linear storages hold, c = cm (1 - a) + cf a with a the flood-plain share "qvzuq" and cm,
    cf = exp(-1/k) of kh and kv (0.01 where <= 0), and "scale" what turns a position's depth into
    mm of the basin: 1/S of a step's depth over the tributary's routed area, its share in the
    routed statistic over its TG factor."""
    lines = section(control, "routing_model")
    entries = [line.strip() for line in lines if re.match(r"\s*(TG|OL|SUMTRIB|ZL) ", line)]
    if not any(entry.startswith("OL ") for entry in entries):
        return
    if any(entry.startswith(("SUMTRIB ", "ZL ")) for entry in entries):
        cc.fail("a summed tributary or an inflow channel: its store is not computed here")
    S = int(lines[2].split()[3])
    factors, constants, receiving = {}, {}, None
    for entry in entries:
        code = entry.split()[1]
        values = [float(v) for v in re.findall(r"=\s*([-+0-9.eE]+)", entry)]
        if entry.startswith("TG "):
            receiving = code
            factors[code] = values[1]
            constants[code] = []
        else:
            constants[receiving].append([math.exp(-1.0 / (k if k > 0.0 else 0.01))
                                         for k in values[:2]])
    segments = {}  # (outlet, tributary): L
    for path in glob.glob("wq_table.*"):
        with open(path) as f:
            table = f.read().split("\n")
        match = re.match(r".*channel of subbasin (\S+) to the outlet of subbasin (\S+)", table[0])
        row = next(line for line in table if re.match(r"\s*1\s", line))
        segments[(match.group(2), match.group(1))] = S + int(row.split()[10])
    codes, shares = cc.read_statistic(
        os.path.join(out, section(control, "routing_model")[3].split()[0]))[:2]
    state = sorted(glob.glob(os.path.join(out, "state.txt_*")))[0]
    with open(state) as f:
        text = f.read().split("[routing_model]")[1].split("\n[")[0].split("\n")
    queues = {}  # (tributary, flow index): values from position 1
    outlet, tributary, p = None, None, 0
    for k, line in enumerate(text):
        match = re.match(r"(\S+) \(routing subbasin with tributaries", line)
        if match:
            outlet = match.group(1)
        match = re.match(r"(\d+) (\S+) \(tracer/flow index and tributary subbasin\)", line)
        if match:
            index, tributary = int(match.group(1)), match.group(2)
            values = []
            for rest in text[k + 1:]:
                if not rest.strip() or "(" in rest:
                    break
                values.extend(float(v) for v in rest.split())
            queues[(tributary, index)] = [0.0] + values
            p = 0
        # Each sub-channel's lines: Qaus, qvzuq, the last occupied position.
        match = re.match(r"(.*) \(wqtab\[local tributary (\d+)\]\.(\w+)", line.strip())
        if match and match.group(3) == "Qaus":
            p += 1
            channel, output = int(match.group(2)), [float(v) for v in match.group(1).split()]
        elif match and match.group(3) == "qvzuq":
            a = float(match.group(1))
        elif match and match.group(3) == "last":
            cm, cf = constants[outlet][channel - 1]
            yield {"queues": {index: values for (name, index), values in queues.items()
                              if name == tributary},
                   "first": (p - 1) * segments[(outlet, tributary)] + S + 1,
                   "last": int(match.group(1)), "S": S, "c": cm * (1.0 - a) + cf * a,
                   "output": sum(output),
                   "scale": shares[codes.index(tributary)] / factors.get(tributary, 1.0) / S}


def channel_store(control, out):
    """mm (basin mean) the routing's channels hold at the end of the run whose output directory is
    out, from its model-state file: per sub-channel (sub_channels) the queue's positions still in
    it and the two linear storages."""
    held = 0.0
    for sub in sub_channels(control, out):
        c = sub["c"]
        water = sum(sub["queues"][0][sub["first"]:sub["last"] + 1]) + c / (1.0 - c) * sub["output"]
        held += water * sub["scale"]
    return held


def reservoir_store(control, basin, out, cold):
    """mm (basin mean) the plain reservoirs (SP lines beside the routing without the lake model)
    hold at the end of the run whose output directory is out: each file's last V; cold, at the
    start: V0 of their SP lines."""
    lines = re.findall(r"^SP \S+ \(file = (\S+) V0 = (\S+)", control, re.M)
    if cold:
        return basin.mm(sum(float(v0) for _, v0 in lines))
    return basin.mm(sum(float(cc.read_reservoir(os.path.join(out, name))[-1]["V[m3]"])
                        for name in sorted({name for name, _ in lines})))


def cold_channel_store(control):
    """mm (basin mean) the channels hold at a cold start: the routing fills them with the runoff
    it finds before the first step, the surface routing's none."""
    if not switched_on(control, "SurfaceRoutingModel") and any(
            line.split()[:1] == ["OL"] for line in section(control, "routing_model")):
        cc.fail("a cold start routes the soil model's starting baseflow through the channels, "
                "which the run does not write: close it at the runoff (--at-runoff) or start "
                "warm")
    return 0.0


def soil_water(log, when, run, runs):
    """The basin's mean soil water (mm) the run-th (from 0) of the last runs runs logged."""
    with open(log) as f:
        text = f.read()
    match = re.findall(rf"mean soil water content for all cells at model-{when}: (\S+) m", text)
    if len(match) < runs:
        cc.fail(f"{log} holds the soil water content at model-{when} of {len(match)} runs, not of "
                f"the {runs} given")
    # The log is appended run after run: the runs weighed are its last ones, whatever ran here
    # before them.
    return float(match[len(match) - runs + run]) * 1000.0


def abstraction_rows(control, out):
    """The rows of the output files of the AL entries that take water out of the network (modes
    extern, extern_with_rule and from_file, in the output directory): per step the fields after
    the date, m3/s and then each tracer's concentration."""
    files = []
    for line in section(control, "routing_model"):
        match = re.match(r"\s*AL \S+ \(modus = (extern|extern_with_rule) (\S+)", line)
        if match is None:
            match = re.match(r"\s*AL \S+ \(modus = (from_file) .*=\s*(\S+)\s*$", line)
        if match:
            files.append(match.group(2).split(")")[0])
    rows = []
    for name in files:
        with open(os.path.join(out, name)) as f:
            for line in f:
                fields = line.split()
                if len(fields) > 4 and all(re.fullmatch(r"-?\d+", v) for v in fields[:4]):
                    rows.append(fields[4:])
    return rows


def external_abstractions(control, out, step):
    """m3 the abstractions that take water out of the network took over the run: the m3/s of
    every step of abstraction_rows, step the routing's time step in s."""
    return sum(float(fields[0]) * step for fields in abstraction_rows(control, out))


def outlets(control):
    """The subbasins whose routed discharge leaves the basin: those no channel takes on."""
    lines = section(control, "routing_model")
    receiving = [line.split()[1] for line in lines if line.startswith("TG ")]
    tributaries = set()
    for line in lines:
        if line.startswith(("OL ", "SUMTRIB ")):
            tributaries.update(line.split()[1].split("&"))
    return [code for code in receiving if code not in tributaries]


def balance(control_path, run, runs, before_path=None, at_runoff=False):
    """The terms, the changes of the stores and the residual of the run-th run (from 0) of the
    last runs runs in this directory; a warm start takes its start stores from the end of the run
    before_path. at_runoff closes the land alone: Q is the runoff handed to the routing (its
    channels and lakes are the routing checks' own)."""
    control = read_control(control_path)
    basin = Basin(control)
    out = output_directory(control)
    terms = {}
    terms["P"] = basin.mean(read_any_grid(grid_file(out, "precipitation")))
    steps = statistic_sum(os.path.join(out, "qg.stat"))[1]
    terms["W"] = boundaries(control, basin, out, steps)[0]
    # The melt statistics of the firn hold the snow cover's outflow on firn as well (rain among
    # it): the sum grids hold the melt of ice and firn alone.
    glacier = glacier_shares(control)
    terms["glacier melt"] = sum(
        basin.mean([[f * m for f, m in zip(share_row, melt_row)]
                    for share_row, melt_row in zip(glacier, read_any_grid(grid_file(out, stem)))])
        for stem in ("ice_melt", "firn_melt") if glacier is not None)
    terms["irrigation from rivers"] = 0.0
    irrigation = section(control, "irrigation")
    if at_runoff and switched_on(control, "irrigation"):
        # Water the routing gives the land; beside the routing the basin's own.
        terms["irrigation from rivers"] = statistic_sum(
            os.path.join(out, irrigation[3].split()[0]))[0]
    if dynamic_glacier(control):
        terms["ETR"] = statistic_sum(os.path.join(out, etr_statistic(control)))[0]
    else:
        terms["ETR"] = basin.mean(read_any_grid(grid_file(out, "etr")))
    if switched_on(control, "routing_model") and not at_runoff:
        path = os.path.join(out, section(control, "routing_model")[3].split()[0])
        codes, shares, rows = cc.read_statistic(path)
        unit = int(section(control, "output_interval")[2].split()[0])
        step = float(section(control, "routing_model")[1].split()[0]) * 60.0
        terms["Q"] = 0.0
        for outlet in outlets(control):
            if outlet not in codes:
                cc.fail(f"{path} has no column of outlet {outlet}: give the routed discharge a "
                        "statistics code with a column per subbasin (mode 2 or 4, e.g. 2001)")
            k = codes.index(outlet)
            total = sum(values[k] for _, values in rows)
            terms["Q"] += basin.mm(total * step) if unit == 1 else total * shares[k]
        # Water an abstraction takes out of the network leaves the basin as well.
        terms["Q abstracted"] = basin.mm(external_abstractions(control, out, step))
        if unit == 1:
            # Each printed m3/s is off by up to half its last digit, on a small basin more than
            # the tolerance over a few days: the independent roundings' sum, four deviations wide.
            half = basin.mm(0.5 * 10.0 ** -cc.decimals(path) * step)
            terms["Q rounding"] = 4.0 * half * math.sqrt(len(rows) * len(outlets(control)) / 3.0)
    else:
        name = "qgsr.stat" if switched_on(control, "SurfaceRoutingModel") else "qg.stat"
        terms["Q"] = statistic_sum(os.path.join(out, name))[0]
    end, start = stores(control, basin, out, before_path is None)
    if before_path is not None:
        before = read_control(before_path)
        start = stores(before, basin, output_directory(before), False)[0]
        # The gains below a layer's top are summed over this run alone, also where the run
        # before had none (or wrote none).
        start.update({name: 0.0 for name in set(start) | set(end)
                      if name.endswith("below its top")})
    if (at_runoff and switched_on(control, "lake_model")
            and re.search(r"^SP \S+ \(file = ", control, re.M)):
        cc.fail(f"{control}: --at-runoff with the lake model: a lake is the pond of its cells and "
                "the routing's store at once; close it at the outlets")
    if switched_on(control, "routing_model") and not at_runoff:
        end["channels"] = channel_store(control, out)
        start["channels"] = (channel_store(before, output_directory(before)) if before_path
                             else cold_channel_store(control))
        if not switched_on(control, "lake_model"):
            end["reservoirs"] = reservoir_store(control, basin, out, False)
            start["reservoirs"] = (reservoir_store(before, basin, output_directory(before), False)
                                   if before_path else reservoir_store(control, basin, out, True))
    end["soil"] += soil_water("modell_0.log", "end", run, runs)
    start["soil"] += soil_water("modell_0.log", "start", run, runs)
    changes = {f"d {name}": end[name] - start[name] for name in end}
    if not at_runoff and switched_on(control, "irrigation"):
        owed_before = (owed_to_irrigation(output_directory(read_control(before_path)))
                       if before_path is not None else 0.0)
        changes["d owed to irrigation"] = -(owed_to_irrigation(out) - owed_before)
    residual = (terms["P"] + terms["W"] + terms["glacier melt"]
                + terms["irrigation from rivers"] - terms["ETR"] - terms["Q"]
                - terms.get("Q abstracted", 0.0) - sum(changes.values()))
    return terms, changes, residual


def closing_failures(controls, tolerance=3e-3, at_runoff=False, after=None):
    """The balance of each run of controls (control files of runs in this directory, in order),
    printed; the failures of those whose residual exceeds tolerance (mm). after is the run whose
    end the first control's warm start continues (not balanced itself)."""
    failures = []
    for run, control in enumerate(controls):
        warm = re.search(r"^\s*InitialStateDirectory\s*=", read_control(control), re.M) is not None
        before = controls[run - 1] if run > 0 else after
        if warm and before is None:
            cc.fail(f"{control} starts warm: name the run it continues (--after CONTROL), its "
                    "start stores are that run's end")
        terms, changes, residual = balance(control, run, len(controls),
                                           before if warm else None, at_runoff)
        text = ", ".join(f"{k} {v:.6f}" for k, v in list(terms.items()) + list(changes.items()))
        print(f"{control}: the basin's water balance (mm): {text}: residual {residual:.6f}")
        allowed = tolerance + terms.get("Q rounding", 0.0)
        if not abs(residual) <= allowed:
            failures.append(f"{control}: residual {residual:.6f} mm, more than {allowed:g}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("controls", nargs="+",
                        help="the control files of the directory's last runs in order")
    parser.add_argument("--tolerance", type=float, default=3e-3, help="mm")
    parser.add_argument("--after", metavar="CONTROL",
                        help="the run the first control's warm start continues (its end stores "
                        "are the first control's start; not balanced itself)")
    parser.add_argument("--at-runoff", action="store_true",
                        help="Q is the runoff handed to the routing (a case whose channels hold "
                        "water)")
    args = parser.parse_args()
    failures = closing_failures(args.controls, args.tolerance, args.at_runoff, args.after)
    if failures:
        cc.fail("; ".join(failures))
    cc.done(f"every balance closes within {args.tolerance:g} mm")


if __name__ == "__main__":
    main()
