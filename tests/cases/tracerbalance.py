#!/usr/bin/env python3
"""The mass balance of every conservative tracer of a run from what it wrote, basin means in
concentration times mm (mg/l x mm = mg/m2 for a tracer in mg/l):

    R - O - W - (M_end - M_start) = residual,

R what the rain brought (its sum grid "precipitation" times the tracer's concentration in the
rain, the grid concflux_tracer_N_input of "[standard_grids]": a default value or a grid read once),
O what left the basin: at each outlet (a subbasin no channel takes on) the routed discharge of
every step times its concentration (the routing's tracer statistic, "<tracer>routi.<statext>")
and what the abstractions that take water out of the network took (AL entries of the modes
extern, extern_with_rule and from_file: the m3/s of their output files times the tracer's column),
or without the routing the runoff handed on ("qgsr.stat" and "<tracer>Surfa" beside the surface
routing, else "qg.stat" and "<tracer>unsat") times its concentration, and W what the
groundwater's wells drew (each step's line of its layer's statistic for the well's subbasin; a
fixed inflow brings no tracer, fixed heads are refused). M is the tracer in every store:

- the soil stack "<tracer>unsat.<gridext>" written at the end (a grid code that writes at the
  end): levels 1 to n the soil layers, level 0 the water on the surface (the ponds; on the cells
  of the routing's lakes the lake's, counted with the lake); a cold start holds soilini times the
  soil water of the log at the start (modell_0.log, soilini = gwini needed);
- the snow and the canopy (their tracer grids written at the end; at a cold start the snow pack's
  tracer grids it read), and the surface routing's surface water (its concentration grid times
  the water of its state grid);
- the runoff concentration (the surface routing's where it runs, else the soil model's): the
  tracer rows of its section of the model-state files, the travel-time zones still to come and
  the two linear storages (their outflow times its concentration, c / (1 - c) of it held);
- the routing's channels (basinbalance.channel_store's water, each queue position at its
  concentration and the linear storages at the concentration of what last entered them) and its
  reservoirs and lakes (volume times concentration in its section of the model-state file; a
  cold start's V0 times C0 of their SP lines);
- the groundwater layers: the water the basin's balance counts in them (lower layers S h, the
  first layer's last gain on its way to the soil) at the layer's mean concentration, the first
  layer's last gain cell by cell where its heads and storage coefficient are written at the end
  (each cell gains or loses at its own concentration), the first layer's water below the soil
  profile (theta_sat times the part of "aquifer_thickness_1" deeper
  than the profile) at its concentration, and the
  change of that concentration over the water the layer's tracer mixing counts (its thickness,
  a default value or a grid, times the first layer's storage coefficient, cell by cell).

The silting-up storage is none: its water went on to the soil or ran off. Only a tracer that
neither decays nor evaporates keeps its mass: evaporation and decay take it where no output counts.
A glacier is refused: it keeps no tracer of its own. The residual may be what the printed digits
allow (the statistics' and an ASCII stack's last digits, the log's soil water) and the tolerance
(1e-5 by default) times what the rain brought or the stores held, whichever is more: the other
stores are read in binary doubles or at 17 digits.

usage: tracerbalance.py [--tolerance REL] [--after CONTROL] CONTROL [CONTROL ...]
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
import basinbalance as bb  # noqa: E402
import casecheck as cc  # noqa: E402


# What the printed digits of a run's stores allow, not a store.
ROUNDING = "rounding"


def tracers(control):
    """The tracers of "[substance_transport]": name (three letters), number, kinds, settings."""
    lines = [line for line in bb.section(control, "substance_transport") if line.strip()]
    if not lines or int(lines[0].split()[0]) < 1:
        return []
    found = []
    for number, line in enumerate(lines[1:1 + int(lines[0].split()[0])], 1):
        words = line.split()

        def value(key):
            return words[words.index(key) + 2]

        found.append({"number": number, "name": words[0][:3].lower().ljust(3, "_"),
                      "radioactive": "radioactive" in words,
                      "evaporating": "evaporating" in words,
                      "soilini": float(value("soilini")), "gwini": float(value("gwini")),
                      "gridcode": int(value("gridcode")), "path": value("path"),
                      "statext": value("statext"), "gridext": value("gridext")})
    return found


def input_concentration(control, basin, number):
    """Per basin cell the tracer's concentration in the rain: the grid concflux_tracer_N_input of
    "[standard_grids]", a default value or a grid; refused where it changes in time."""
    name = f"concflux_tracer_{number}_input"
    if re.search(r"^\S+ %s\b" % name, "\n".join(bb.section(control, "variable_grids")), re.M):
        cc.fail(f"{name} is a variable grid: its concentration changes from step to step")
    given = bb.default_value(control, name)
    if given is not None:
        return {cell: given for cell in basin.cells}
    match = re.search(r"^(\S+) %s " % name, control, re.M)
    if match is None:
        cc.fail(f"no grid {name} in [standard_grids]")
    rows = bb.read_any_grid(bb.grid_path(control, match.group(1)))
    return {(r, c): rows[r][c] for r, c in basin.cells}


def read_stack(path):
    """A stack as {(row, column): [levels]} (rows from the top) and per cell the most its
    printed digits can be off (0 for binary doubles): ASCII, or binary doubles (12 header values,
    the last the level count, then each cell's levels 0..n)."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack("<12d", data[:96])
    if 0 < header[0] < 1e6 and header[0] == int(header[0]):
        ncols, nrows, levels = int(header[0]), int(header[1]), int(header[11]) + 1
        values = struct.unpack("<%dd" % (ncols * nrows * levels),
                               data[96:96 + 8 * ncols * nrows * levels])
        halves = [0.0] * len(values)
    else:
        # Twelve named header values, the first the columns, the last the level count.
        words = data.decode().split()
        header = [float(words[2 * i + 1]) for i in range(12)]
        ncols, nrows, levels = int(header[0]), int(header[1]), int(header[11]) + 1
        values = [float(v) for v in words[24:24 + ncols * nrows * levels]]
        halves = [cc.half_unit(v) for v in words[24:24 + ncols * nrows * levels]]
    cells = [(r, c) for r in range(nrows) for c in range(ncols)]
    at = {cell: k * levels for k, cell in enumerate(cells)}
    return ({cell: values[at[cell]:at[cell] + levels] for cell in cells},
            {cell: sum(halves[at[cell]:at[cell] + levels]) for cell in cells})


def tracer_file(out, tracer, module, extension):
    """A tracer's output file as the sub-models name it: path, three letters of the tracer,
    five of the module, the extension."""
    return os.path.join(out, tracer["path"], f"{tracer['name']}{module[:5]}.{extension}")


def soil_mass(control, basin, out, tracer, run, runs, when):
    """The tracer in the soil (levels 1..n) and on its surface (level 0), basin means; a cold
    start from the log's soil water."""
    if when == "start":
        if tracer["soilini"] != tracer["gwini"]:
            cc.fail(f"tracer {tracer['name']}: soilini and gwini differ, the log's soil water does "
                    "not tell how much of it lies below the table")
        # The log's six decimals of m.
        return {"soil": tracer["soilini"] * bb.soil_water("modell_0.log", "start", run, runs),
                "surface": 0.0, ROUNDING: tracer["soilini"] * 0.5e-3}
    if tracer["gridcode"] % 10 not in (1, 3, 8):
        cc.fail(f"tracer {tracer['name']}: its grids are not written at the end of the run "
                "(gridcode ones digit 1, 3 or 8)")
    stack, halves = read_stack(tracer_file(out, tracer, "unsatzon_model", tracer["gridext"]))
    soil = sum(sum(stack[cell][1:]) for cell in basin.cells) / len(basin.cells)
    rounding = sum(halves[cell] for cell in basin.cells) / len(basin.cells)
    # A lake's cells hold on their surface what the routing's lake holds, as it left them.
    lakes = lake_cells(control, basin)
    surface = sum(stack[cell][0] for cell in basin.cells if cell not in lakes) / len(basin.cells)
    return {"soil": soil, "surface": surface, ROUNDING: rounding}


def lake_cells(control, basin):
    """The cells of the routing's lakes (lake codes of SP lines, the lake model on)."""
    if not (bb.switched_on(control, "lake_model") and bb.switched_on(control, "routing_model")):
        return set()
    codes = {float(code) for code in re.findall(r"^SP (\S+) \(", control, re.M)}
    match = re.search(r"^(\S+) lake_codes ", control, re.M)
    if match is None or not codes:
        return set()
    rows = bb.read_any_grid(bb.grid_path(control, match.group(1)))
    return {(r, c) for r, c in basin.cells if rows[r][c] in codes}


def concentration_mass(control, out, tracer, shares, step):
    """The tracer on its way in the runoff concentration of the run whose output directory is
    out: its rows of the model-state files (per zone its load times the cell weights, over the
    cells' weight in zone 1 of the water's rows; per linear storage its concentration)."""
    states = sorted(glob.glob(os.path.join(out, "state.txt_*")))
    section = ("SurfaceRoutingModel" if bb.switched_on(control, "SurfaceRoutingModel")
               else "unsatzon_model")
    lines, first = cc._concentration_state(states[0], section)
    count = int(next(line for line in cc._concentration_state(states[0])[0]
                     if line.endswith("(number of subasins)")).split()[0])

    def constants(label):
        return [float(v) for line in cc._concentration_state(states[0])[0]
                if line.endswith(f"({label})") for v in line.split("(")[0].split()]

    held = 0.0
    k = tracer["number"]
    # Each sub-step adds the cells' weights to a zone and the water N times over, so that content
    # over weight is the step's water; a tracer row's load is added once.
    substeps = bb.soil_substeps(control)
    for s in range(count):
        water, load = first[s], first[k * count + s]
        for kind, label in (("QDd", "kelsqd in min"), ("QIi", "kelsqi in min")):
            c = math.exp(-step / constants(label)[s])
            held += shares[s] * water[kind] * load[kind] * c / (1.0 - c)
        weight = water["QD"][0][4]
        for path in states:
            zones = cc._concentration_state(path, section)[1][k * count + s]
            for kind in ("QD", "QI"):
                held += substeps * shares[s] * sum(zone[1] for zone in zones[kind][1:]) / weight
    return held / sum(shares[:count])


def reservoir_mass(control, basin, out, tracer, cold):
    """The tracer in the routing's reservoirs and lakes: volume times concentration of each, from
    the routing's section of the model-state file; cold: V0 times C0 of the SP lines."""
    k = tracer["number"]
    if cold:
        lines = re.findall(r"^SP \S+ \(file = \S+ V0 = (\S+) C0 = ([^)]*)", control, re.M)
        return basin.mm(sum(float(v0) * float(c0.split()[k - 1]) for v0, c0 in lines))
    states = sorted(glob.glob(os.path.join(out, "state.txt_*")))
    held = 0.0
    with open(states[0]) as f:
        text = f.read()
    if "[routing_model]" not in text:
        return 0.0
    text = text.split("[routing_model]")[1].split("\n[")[0]
    for line in text.split("\n"):
        if line.rstrip().endswith(")") and "(reservoir" in line:
            values = [float(v) for v in line.split("(")[0].split()]
            held += values[0] * values[k]
    return basin.mm(held)


def channel_mass(control, out, tracer):
    """The tracer in the routing's channels (as basinbalance.channel_store counts their water):
    each queue position's water times its concentration (the tracer's rows of the model-state
    file), and each linear storage's water at the concentration of what last entered it (the S
    positions that just left the sub-channel's queue). The storages keep no concentration of their
    own: where the concentrations change from step to step this is the nearest count."""
    held = 0.0
    for sub in bb.sub_channels(control, out):
        water, concentration = sub["queues"][0], sub["queues"][tracer["number"]]
        first, c = sub["first"], sub["c"]
        mass = sum(water[x] * concentration[x] for x in range(first, sub["last"] + 1))
        entered = sum(concentration[first - sub["S"]:first]) / sub["S"]
        mass += c / (1.0 - c) * sub["output"] * entered
        held += mass * sub["scale"]
    return held


def outflow(control, basin, out, tracer):
    """What left the basin: at the outlets the routed discharge times its concentration, without
    the routing the runoff handed on times its; and the most the printed digits of both can move
    it."""
    statext = tracer["statext"]

    def printed(path):
        """Per row and zone a value's half unit of its last printed digit."""
        with open(path) as f:
            lines = [line.split("\t") for line in f.read().split("\n")[3:]]
        return [[cc.half_unit(v) for v in fields[4:]] for fields in lines
                if len(fields) > 4 and fields[0].strip().isdigit()]

    if bb.switched_on(control, "routing_model"):
        path = os.path.join(out, bb.section(control, "routing_model")[3].split()[0])
        codes, shares, rows = cc.read_statistic(path)
        concentration_path = tracer_file(out, tracer, "routing_model", statext)
        _, _, concentrations = cc.read_statistic(concentration_path)
        unit = int(bb.section(control, "output_interval")[2].split()[0])
        step = float(bb.section(control, "routing_model")[1].split()[0]) * 60.0
        water_halves, halves = printed(path), printed(concentration_path)
        left = rounding = 0.0
        for outlet in bb.outlets(control):
            k = codes.index(outlet)
            for (_, q), (_, c), hq, hc in zip(rows, concentrations, water_halves, halves):
                def depth(value):
                    return basin.mm(value * step) if unit == 1 else value * shares[k]
                left += depth(q[k]) * c[k]
                rounding += depth(hq[k]) * abs(c[k]) + abs(depth(q[k])) * hc[k]
        # The abstractions that take water out of the network take its tracer along.
        for fields in bb.abstraction_rows(control, out):
            q, c = float(fields[0]), float(fields[tracer["number"]])
            left += basin.mm(q * step) * c
            rounding += (basin.mm(cc.half_unit(fields[0]) * step) * abs(c)
                         + basin.mm(abs(q) * step) * cc.half_unit(fields[tracer["number"]]))
        return left, rounding
    surface = bb.switched_on(control, "SurfaceRoutingModel")
    path = os.path.join(out, "qgsr.stat" if surface else "qg.stat")
    codes, shares, rows = cc.read_statistic(path)
    concentration_path = tracer_file(out, tracer, "SurfaceRoutingModel" if surface
                                     else "unsatzon_model", statext)
    _, _, concentrations = cc.read_statistic(concentration_path)
    water_halves, halves = printed(path), printed(concentration_path)
    count = len(codes) - 1
    area = sum(shares[:count])
    left = rounding = 0.0
    for (_, q), (_, c), hq, hc in zip(rows, concentrations, water_halves, halves):
        for s in range(count):
            left += shares[s] * q[s] * c[s] / area
            rounding += shares[s] * (hq[s] * abs(c[s]) + abs(q[s]) * hc[s]) / area
    return left, rounding


def layer_concentrations(basin, out, tracer, k, cold):
    """Layer k's concentration per basin cell: its tracer grid written at the end
    ("<tracer><k>grou.<gridext>"), gwini at a cold start."""
    if cold:
        return {cell: tracer["gwini"] for cell in basin.cells}
    name = f"{tracer['name']}{k}grou.{tracer['gridext']}"
    rows = bb.read_any_grid(os.path.join(out, tracer["path"], name))
    return {(r, c): rows[r][c] for r, c in basin.cells}


def pending_mass(control, basin, out, concentration, water):
    """The tracer of the first layer's last gain, water mm (basin mean) still on its way to the
    soil, which the soil gains or loses at each cell's concentration of the layer: cell by cell
    its storage coefficient times the change of its head over the last sub-step (the heads and
    the coefficient written at the end), what is left of water at the mean concentration. The
    gains and losses of the cells are far larger than their sum: counted at the mean, what the
    cells of more concentrated water gained went missing (1.19 of 1740 mg/m2 in a month of daily
    steps). Without those grids all of it at the mean."""
    layers = bb.groundwater(control)
    mean = sum(concentration[cell] for cell in basin.cells) / len(basin.cells)
    stem = os.path.join(out, os.path.splitext(layers["layers"][0]["heads"])[0])
    heads, old = stem + ".grd", stem + "_old.grd"
    if not os.path.exists(heads) or not os.path.exists(old):
        heads = (sorted(glob.glob(stem + "_2*")) or [None])[-1]
        old = (sorted(glob.glob(stem + "_old_2*")) or [None])[-1]
    storage = bb.first_storage_grids(control, out)
    if heads is None or old is None or not storage:
        return mean * water
    h, h0, s1 = (bb.read_any_grid(path) for path in (heads, old, storage[-1]))
    gains = {(r, c): s1[r][c] * (h[r][c] - h0[r][c]) * 1000.0 for r, c in basin.cells}
    held = sum(concentration[cell] * gain for cell, gain in gains.items()) / len(basin.cells)
    return held + mean * (water - sum(gains.values()) / len(basin.cells))


def groundwater_change(control, basin, out, tracer, before):
    """The change of the tracer in the groundwater layers and what its wells drew, basin means:
    each layer's water as the basin's balance counts it (lower layers S h, the first layer's last
    gain on its way to the soil, cell by cell where it can) at the layer's mean concentration,
    its concentration's change over the water its tracer mixing counts (each cell's thickness
    times the first layer's storage coefficient); a well draws the concentration of its
    subbasin's line in the layer's statistic, a fixed inflow brings none. Fixed heads are refused:
    their water is not counted by the mixing."""
    layers = bb.groundwater(control)
    if layers is None:
        return 0.0, 0.0
    for k in range(1, len(layers["layers"]) + 1):
        if bb.boundary_cells(control, basin, f"gw_boundary_fix_h_{k}"):
            cc.fail(f"fixed heads of layer {k}: the water they bring or take is not mixed")
    end_water = bb.stores(control, basin, out, before is None)
    start_water = (end_water[1] if before is None else
                   bb.stores(before[0], basin, before[1], False)[0])
    end_water = end_water[0]
    change = 0.0
    for k in range(1, len(layers["layers"]) + 1):
        end = layer_concentrations(basin, out, tracer, k, False)
        start = (layer_concentrations(basin, out, tracer, k, True) if before is None
                 else layer_concentrations(basin, before[1], tracer, k, False))
        c_end, c_start = (sum(values.values()) / len(basin.cells) for values in (end, start))
        if k == 1:
            # The first layer's last gain, still to reach the soil, and the water the soil mixes
            # with its saturated zone below the profile: theta_sat times the part of
            # "aquifer_thickness_1" deeper than the profile, at the layer's concentration.
            change += (pending_mass(control, basin, out, end, end_water["soil"])
                       - (c_start * start_water["soil"] if before is None else pending_mass(
                           before[0], basin, before[1], start, start_water["soil"])))
            depths = bb.soil_depths(control)
            contents = bb.saturated_contents(control)
            soils = bb.boundary_cells(control, basin, "soil_types")
            below = 0.0
            for cell, held in bb.boundary_cells(control, basin, "aquifer_thickness_1").items():
                code = int(soils[cell])
                deeper = max(held - depths[code], 0.0)
                if deeper > 0.0 and contents[code] is None:
                    cc.fail(f"soil {code}: its horizons' theta_sat differ, the water below the "
                            "profile that the first layer's tracer mixes with is not known here")
                if deeper > 0.0:
                    below += contents[code] * deeper * (end[cell] - start[cell])
            change += below / len(basin.cells) * 1000.0
            continue
        name = f"groundwater layer {k}"
        water = end_water[name] - start_water[name] + end_water.get(f"{name} below its top", 0.0)
        # A thickness given as a grid weighs each cell's change of concentration by its own;
        # nodata is no layer, which mixes nothing.
        thickness = bb.boundary_cells(control, basin, f"aquifer_thickness_{k}")
        storage = bb.default_value(control, "gw_storage_coeff_1")
        if storage is None:
            cc.fail("gw_storage_coeff_1 is no default value: the water the lower layers' tracer "
                    "mixing counts is not known here")
        mixed = sum((end[cell] - start[cell]) * held for cell, held in thickness.items())
        change += c_end * water + mixed / len(basin.cells) * storage * 1000.0
    drawn = 0.0
    codes = cc.read_statistic(os.path.join(out, "qg.stat"))[0]
    zones = cc.read_grid(bb.grid_path(control, bb.section(control, "zone_grid")[0].split()[0]))[1]
    for k in range(1, len(layers["layers"]) + 1):
        wells = bb.boundary_cells(control, basin, f"gw_boundary_fix_q_{k}")
        if not any(q < 0.0 for q in wells.values()):
            continue
        _, _, rows = cc.read_statistic(os.path.join(
            out, tracer["path"], f"{tracer['name']}grou{k}.{tracer['statext']}"))
        for (r, c), q in wells.items():
            s = codes.index(str(int(zones[r][c])))
            drawn -= sum(min(q, 0.0) * basin.step * values[s] for _, values in rows)
    return change, drawn * 1000.0 / len(basin.cells)


def grid_mean(basin, path):
    return basin.mean(bb.read_any_grid(path))


def surface_stores(control, basin, out, tracer, cold):
    """The tracer in the snow and on the canopy (their tracer grids, masses), and in the surface
    routing's surface water (its concentration grid times the water of its state grid), basin
    means, at the end of the run whose output directory is out; cold: at a cold start, where only
    a snow pack read with its tracer holds any."""
    held = {}
    if bb.switched_on(control, "snow_model"):
        lines = [line for line in bb.section(control, "snow_model") if line.strip()]
        name = tracer_file(tracer["path"] if cold else out, tracer, "snow_model",
                           tracer["gridext"])
        if cold and not lines[-1].split()[0] == "1":
            held["snow"] = 0.0
        elif cold and not os.path.exists(bb.grid_path(control, name)):
            held["snow"] = 0.0
        else:
            held["snow"] = grid_mean(basin, bb.grid_path(control, name) if cold else name)
    if bb.switched_on(control, "interception_model"):
        held["canopy"] = 0.0 if cold else grid_mean(
            basin, tracer_file(out, tracer, "interception_model", tracer["gridext"]))
    if bb.switched_on(control, "SurfaceRoutingModel"):
        held["surface water"] = 0.0
        if not cold:
            # The model-state file's name is line 89, not the last line (method 3 adds four).
            state = [line for line in bb.section(control, "unsatzon_model") if line.strip()][88]
            water = bb.read_any_grid(os.path.join(out, "surface_water_" + state.split()[0]))
            concentration = bb.read_any_grid(
                tracer_file(out, tracer, "SurfaceRoutingModel", tracer["gridext"]))
            held["surface water"] = sum(water[r][c] * concentration[r][c]
                                        for r, c in basin.cells) / len(basin.cells)
    return held


def stores(control, basin, out, tracer, run, runs, cold):
    codes, shares = cc.read_statistic(os.path.join(out, "qg.stat"))[:2]
    shares = shares[:-1]
    held = soil_mass(control, basin, out, tracer, run, runs, "end")
    held.update(surface_stores(control, basin, out, tracer, False))
    held["runoff concentration"] = concentration_mass(control, out, tracer, shares,
                                                      basin.step / 60.0)
    held["reservoirs and lakes"] = reservoir_mass(control, basin, out, tracer, False)
    if bb.switched_on(control, "routing_model"):
        held["channels"] = channel_mass(control, out, tracer)
    start = {name: 0.0 for name in held}
    if cold:
        start.update(soil_mass(control, basin, out, tracer, run, runs, "start"))
        start.update(surface_stores(control, basin, out, tracer, True))
        start["reservoirs and lakes"] = reservoir_mass(control, basin, out, tracer, True)
    return held, start


def balance(control_path, tracer, run, runs, before_path=None):
    control = bb.read_control(control_path)
    basin = bb.Basin(control)
    out = bb.output_directory(control)
    rain = bb.read_any_grid(bb.grid_file(out, "precipitation"))
    concentration = input_concentration(control, basin, tracer["number"])
    terms = {"R": sum(rain[r][c] * concentration[(r, c)] for r, c in basin.cells)
             / len(basin.cells)}
    terms["O"], printed = outflow(control, basin, out, tracer)
    end, start = stores(control, basin, out, tracer, run, runs, before_path is None)
    if before_path is not None:
        before = bb.read_control(before_path)
        start = stores(before, basin, bb.output_directory(before), tracer, run - 1, runs,
                       False)[0]
    rounding = end.pop(ROUNDING) + start.pop(ROUNDING, 0.0) + printed
    # The scale of the tolerance: what the rain brought or the stores held, whichever is more.
    terms["scale"] = max(terms["R"], sum(end.values()), sum(start.values()))
    changes = {f"d {name}": end[name] - start[name] for name in end}
    changes["d groundwater"], terms["wells"] = groundwater_change(
        control, basin, out, tracer,
        None if before_path is None else (before, bb.output_directory(before)))
    residual = terms["R"] - terms["O"] - terms["wells"] - sum(changes.values())
    return terms, changes, residual, rounding


def closing_failures(controls, tolerance=1e-5, after=None):
    """The mass balance of every conservative tracer of each run of controls (control files of
    runs in this directory, in order), printed; the failures of those whose residual exceeds
    tolerance times what the rain brought. after is the run whose end the first control's warm
    start continues (not balanced itself)."""
    failures = []
    for run, control_path in enumerate(controls):
        control = bb.read_control(control_path)
        if bb.glacier_shares(control) is not None:
            cc.fail(f"{control_path}: a glacier: its runoff takes the concentration of its "
                    "subbasin's other runoff, and the rain on it and its melt keep no tracer of "
                    "their own, so its tracer is counted nowhere")
        warm = re.search(r"^\s*InitialStateDirectory\s*=", control, re.M) is not None
        before = controls[run - 1] if run > 0 else after
        if warm and before is None:
            cc.fail(f"{control_path} starts warm: name the run it continues (--after CONTROL)")
        for tracer in tracers(control):
            if tracer["radioactive"] or tracer["evaporating"]:
                print(f"{control_path}: tracer {tracer['name']} decays or evaporates: its mass "
                      "is not balanced")
                continue
            terms, changes, residual, rounding = balance(control_path, tracer, run,
                                                         len(controls), before if warm else None)
            allowed = tolerance * terms.pop("scale") + rounding
            text = ", ".join(f"{k} {v:.6f}" for k, v in list(terms.items())
                             + list(changes.items()))
            print(f"{control_path}: tracer {tracer['name']} (concentration x mm): {text}: "
                  f"residual {residual:.6f} (allowed {allowed:.6f})")
            if not abs(residual) <= allowed:
                failures.append(f"{control_path}: tracer {tracer['name']}: residual "
                                f"{residual:.6f}, more than {allowed:.6f}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("controls", nargs="+",
                        help="the control files of the directory's last runs in order")
    parser.add_argument("--tolerance", type=float, default=1e-5,
                        help="relative to what the rain brought")
    parser.add_argument("--after", metavar="CONTROL",
                        help="the run the first control's warm start continues")
    args = parser.parse_args()
    failures = closing_failures(args.controls, args.tolerance, args.after)
    if failures:
        cc.fail("; ".join(failures))
    cc.done("every conservative tracer's mass closes")


if __name__ == "__main__":
    main()
