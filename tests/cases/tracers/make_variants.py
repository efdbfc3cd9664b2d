#!/usr/bin/env python3
"""Writes the control files of the tracers case from ../basin/basin.ctl (and the static glacier of
../basin/glacier.ctl): chloride (non-evaporating, 5 mg/l) and an isotope (evaporating, 2) in the
rain, the soil, the groundwater, the lakes and a snow pack read at the start, the sub-models
switched on in the combinations of COMBINATIONS, and two runs cut in two (CUTS). Also writes the
snow pack the runs read (snow_*.asc, from ../basin/input, with its tracers chlsnow_.grd and
isosnow_.grd: 5 mg/l times its water, 2 mg/l), input/max_pond_small.asc (2 mm ponds, the lakes'
0.8 m kept) and input/thickness_2.asc (a second layer of 20 to 40 m). Run it here after a change
of ../basin/basin.ctl."""
import os
import re

CHLORIDE, ISOTOPE = 5.0, 2.0
PACK = ("snow_days", "snow_age", "snow_solid", "snow_liquid", "snow_total")
STATE_GRIDS = ("theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
               "deltagw.asc", "pond.asc")

INTERCEPTION = """[interception_model]
1 control flag
60 time step (min)
{method} method: {what}
throughfall.grd throughfall of the lowest layer
0
throughfall.stat 0
interception_evaporation.grd
0
interception_evaporation.stat 0
interception.grd interception storage
3 write code: at the end of the run
interception_storage.stat 2001
0.3 maximum water layer thickness (mm per unit of leaf area index) where the land use gives none
0 cold start: empty storages

"""

SILTING = """[SiltingUpModel]
1 control flag
60 time step (min)
1 method: built-in parameters
sdisp.stat 0
qdsu.stat 2001
cv.asc
0
rp.asc
0
ek.asc
0
tsbb.asc
0
qdsu.asc
0
1 2 3 4 subbasin codes
0.5 0.5 0.5 0.5 minimum rain pause (days)
0 read grids
"""

IRRIGATION = """[irrigation]
1 irrigation switch
60 time step (min)
irrig_gw.stat 2001
irrig_sw.stat 2001

[irrigation_table]
2 number of irrigation types
1 pumped 1 1 100 300 2
6 20 24
6 21 24
2 river 1 2 100 300 2
6 20 24
6 21 24
"""


def replace(text, old, new):
    assert old in text, old
    return text.replace(old, new, 1)


def flag(text, section, value):
    return re.sub(r"(\[%s\]\n)\S+" % re.escape(section), lambda m: m.group(1) + str(value), text,
                  count=1)


def grids(text, extra):
    count = int(re.search(r"\[standard_grids\]\n(\d+)", text).group(1))
    return replace(text, f"[standard_grids]\n{count}\n",
                   f"[standard_grids]\n{count + len(extra)}\n" + "".join(e + "\n" for e in extra))


def snow_section():
    """The snow model of ../basin/snow_read.ctl, its pack read from (and written to) snow_*.asc."""
    with open("../basin/snow_read.ctl") as f:
        snow = re.search(r"\[snow_model\]\n.*?\n\n", f.read(), re.S).group(0)
    for grid in PACK:
        snow = replace(snow, f"$grids//{grid}.asc\n0", f"{grid}.asc\n3 write code: at the end")
    return snow


def tracers(text, name, comment):
    text = re.sub(r"^(#.*\n)+", comment, text)
    text = re.sub(r"DefaultOutputDirectory = \S+", f"DefaultOutputDirectory = out_{name}/", text)
    text = grids(text, [
        f"none.asc concflux_tracer_1_input readcode = 0 defaultValue = {CHLORIDE:g} fillcode = 0",
        f"none.asc concflux_tracer_2_input readcode = 0 defaultValue = {ISOTOPE:g} fillcode = 0"])
    lines = [f"Chloride non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l "
             f"soilini = {CHLORIDE:g} gwini = {CHLORIDE:g} statcode = 2001 gridcode = 3 path = ./ "
             "statext = sta gridext = grd",
             f"Isotope non_radioactive evaporating min_conc = 0 max_conc = 1000 mg/l "
             f"soilini = {ISOTOPE:g} gwini = {ISOTOPE:g} statcode = 2001 gridcode = 3 path = ./ "
             "statext = sta gridext = grd"]
    text = replace(text, "[substance_transport]\n0\n",
                   "[substance_transport]\n2\n" + "\n".join(lines) + "\n")
    return text.replace("C0 = 0 0", f"C0 = {CHLORIDE:g} {ISOTOPE:g}")


def combination(text, groundwater=0, surface=0, ponds=0, lakes=0, small_ponds=False, snow=False,
                interception=0, silting=False, irrigation=False, conductive=False,
                thickness_grid=False, exchanging=False, deep=False, daily=False, substeps=1):
    text = flag(text, "groundwater_flow", groundwater)
    if substeps != 1:
        text = replace(text, "[soil_surface_groundwater_substeps]\n1 sub-step per time step",
                       f"[soil_surface_groundwater_substeps]\n{substeps} sub-steps per time step")
    if thickness_grid:
        text = replace(text, "none.asc aquifer_thickness_2 readcode = 0 defaultValue = 30",
                       "$grids//thickness_2.asc aquifer_thickness_2")
    text = flag(text, "SurfaceRoutingModel", surface)
    text = flag(text, "lake_model", lakes)
    if not ponds:
        text = replace(text, "1 ponding\n", "0 ponding\n")
    if small_ponds:
        text = replace(text, "$grids//max_pond.asc", "$grids//max_pond_small.asc")
    if conductive:
        # A first layer that carries more than the valleys' soil can take: the table reaches the
        # surface there and the groundwater runs off.
        for axis in "xy":
            text = replace(text, f"gw_k_{axis}_1 readcode = 0 defaultValue = 1e-5",
                           f"gw_k_{axis}_1 readcode = 0 defaultValue = 1e-2")
    if deep:
        # A first aquifer 3.5 m deeper than the 4.5 m profiles: the soil mixes that water too.
        text = replace(text, "aquifer_thickness_1 readcode = 0 defaultValue = 1 ",
                       "aquifer_thickness_1 readcode = 0 defaultValue = 8 ")
    if exchanging:
        # A second layer that carries water to the valleys and gives it up through the first.
        for axis in "xy":
            text = replace(text, f"gw_k_{axis}_2 readcode = 0 defaultValue = 5e-6",
                           f"gw_k_{axis}_2 readcode = 0 defaultValue = 5e-4")
        text = replace(text, "gw_kolmation_1 readcode = 0 defaultValue = 1e-7",
                       "gw_kolmation_1 readcode = 0 defaultValue = 1e-5")
    if daily:
        # Two daily steps over the hourly data, the second layer storing more and giving its water
        # up slowly: within a step each cell of the first layer gains or loses far more than the
        # basin, at its own concentration.
        text = text.replace("\n60 time step (min)\n", "\n1440 time step (min)\n")
        text = replace(text, "gw_storage_coeff_2 readcode = 0 defaultValue = 0.005",
                       "gw_storage_coeff_2 readcode = 0 defaultValue = 0.2")
        text = replace(text, "gw_kolmation_1 readcode = 0 defaultValue = 1e-5",
                       "gw_kolmation_1 readcode = 0 defaultValue = 1e-6")
    if interception:
        what = "before snow" if interception > 10 else "after snow"
        text = replace(text, "[unsatzon_model]\n",
                       INTERCEPTION.format(method=interception, what=what) + "[unsatzon_model]\n")
    if snow:
        text = replace(text, "[unsatzon_model]\n", snow_section() + "[unsatzon_model]\n")
    if silting:
        text = replace(text, "[unsatzon_model]\n", SILTING + "[unsatzon_model]\n")
        # Grass tilled on the first day and nearly bare.
        text = replace(text, "AltDep = 0 0 0 0; }\n\n[multilayer",
                       "AltDep = 0 0 0 0;\n  SoilTillage = 100 172; }\n\n[multilayer")
        text = replace(text, "VCF = 0.8 1 1 0.8", "VCF = 0.1 0.1 0.1 0.1")
    if irrigation:
        text = replace(text, "[irrigation]\n0 irrigation switch\n60 time step (min)\n", IRRIGATION)
        text = grids(text, ["$grids//irrigation.asc irrigation_codes fillcode = 0 writecode = 0"])
    return text


# Name, what it is, the sub-models.
COMBINATIONS = (
    ("soil", "the soil model and the routing's reservoirs alone", {}),
    ("surface", "2 mm ponds and the lakes beside the surface routing",
     dict(surface=1, ponds=1, lakes=1, small_ponds=True)),
    ("groundwater", "two groundwater layers whose first carries more water to the valleys than "
     "their soil takes", dict(groundwater=1, conductive=True)),
    ("groundwater_grid", "the same layers, the second's thickness a grid of 20 to 40 m",
     dict(groundwater=1, conductive=True, thickness_grid=True)),
    ("groundwater_exchange", "a second layer that carries water to the valleys, where it rises "
     "through the first", dict(groundwater=1, exchanging=True)),
    ("groundwater_deep", "the exchanging layers under a first aquifer deeper than the profile",
     dict(groundwater=1, exchanging=True, deep=True)),
    ("groundwater_daily", "the exchanging layers in daily steps, the second storing 0.2",
     dict(groundwater=1, exchanging=True, daily=True)),
    ("snow", "a snow pack beneath the canopy, its runoff into 2 mm ponds",
     dict(ponds=1, small_ponds=True, snow=True, interception=11)),
    ("silting", "silting-up runoff beside the surface, the canopy above the snow",
     dict(silting=True, snow=True, interception=1)),
    ("silting_ponds", "silting-up runoff into 2 mm ponds and the lakes",
     dict(silting=True, ponds=1, lakes=1, small_ponds=True)),
    ("silting_surface", "silting-up beside the surface routing and 2 mm ponds, three soil "
     "sub-steps a step", dict(silting=True, surface=1, ponds=1, small_ponds=True, substeps=3)),
    ("irrigation", "irrigation from the groundwater and the rivers",
     dict(groundwater=1, irrigation=True)),
    ("all", "the groundwater, ponds, lakes, the surface routing, snow and canopy at once",
     dict(groundwater=1, surface=1, ponds=1, lakes=1, small_ponds=True, snow=True,
          interception=11)),
)

# Name, what it is, the hour of the cut on 21 June (0: at midnight before it), the sub-models.
CUTS = (
    ("midnight", "the snow, two groundwater layers, ponds, lakes and the surface routing",
     0, dict(groundwater=1, surface=1, ponds=1, lakes=1, snow=True)),
    ("rain", "2 mm ponds and the surface routing, in the rain with water on the surface", 11,
     dict(groundwater=1, surface=1, ponds=1, lakes=1, small_ponds=True)),
)


def cut(text, name, hour):
    """The whole run, its first part (its state written at its end) and the second, warm."""
    for grid in STATE_GRIDS:
        text = replace(text, f"{grid}\n0 write code", f"{grid}\n3 write code: at the end of the run")
    first = replace(text, f"out_{name}_whole/", f"out_{name}_first/")
    if hour == 0:
        first = replace(first, "21 end day", "20 end day")
    else:
        first = replace(first, "24 end hour", f"{hour} end hour")
    second = replace(first, "$set $grids = input/",
                     "$set $grids = ../input/\n$set $stations = input/")
    second = replace(second, f"DefaultOutputDirectory = out_{name}_first/",
                     f"InitialStateDirectory = out_{name}_first/\n"
                     f"DefaultOutputDirectory = out_{name}_second/")
    if hour == 0:
        second = replace(second, "20 start day", "21 start day")
        second = replace(second, "20 end day", "21 end day")
    else:
        second = replace(second, "1 start hour", f"{hour + 1} start hour")
        second = replace(second, "20 start day", "21 start day")
        second = replace(second, f"{hour} end hour", "24 end hour")
    second = replace(second, "0 read grids\nstate.txt", "1 read grids: the first part's state\n"
                     "state.txt")
    second = replace(second, "0 grid read parameter: start heads from the soil's table",
                     "1 grid read parameter: the first part's heads")
    second = replace(second, "0 readgrids: the lakes start from their volumes in the routing",
                     "1 readgrids: the first part's lakes")
    second = re.sub(r"^\$grids//(\w+\.dat)$", r"$stations//\1", second, flags=re.M)
    return text, first, second


def write_pack():
    def rows(path):
        with open(path) as f:
            lines = f.read().split("\n")
        return lines[:6], [[float(v) for v in line.split()] for line in lines[6:] if line.split()]

    for grid in PACK:
        with open(f"../basin/input/{grid}.asc") as f, open(f"{grid}.asc", "w") as g:
            g.write(f.read())
    header, solid = rows("../basin/input/snow_solid.asc")
    liquid = rows("../basin/input/snow_liquid.asc")[1]
    for name, value in (("chl", lambda s, w: CHLORIDE * (s + w)), ("iso", lambda s, w: ISOTOPE)):
        cells = [" ".join("-9999" if s == -9999 else f"{value(s, w):g}" for s, w in zip(a, b))
                 for a, b in zip(solid, liquid)]
        with open(f"{name}snow_.grd", "w") as f:
            f.write("\n".join(header + cells) + "\n")
    with open("input/max_pond.asc") as f, open("input/max_pond_small.asc", "w") as g:
        g.write(f.read().replace("0.02", "0.002"))
    # A second layer 20, 30 or 40 m thick by column where the basin has a cell.
    header, dem = rows("input/dem.asc")
    cells = [" ".join("-9999" if z == -9999 else f"{20 + 10 * (c % 3)}" for c, z in enumerate(row))
             for row in dem]
    with open("input/thickness_2.asc", "w") as f:
        f.write("\n".join(header + cells) + "\n")


def main():
    with open("../basin/basin.ctl") as f:
        basin = f.read()
    with open("../basin/glacier.ctl") as f:
        glacier = f.read()
    write_pack()
    for name, what, switches in COMBINATIONS:
        text = tracers(basin, name, f"# The tracers of the basin case: {what}.\n")
        with open(f"{name}.ctl", "w") as f:
            f.write(combination(text, **switches))
    text = tracers(glacier, "glacier", "# The tracers beside the static glacier of "
                   "../basin/glacier.ctl.\n")
    with open("glacier.ctl", "w") as f:
        f.write(text)
    for name, what, hour, switches in CUTS:
        comment = (f"# The tracers of the basin case cut in two "
                   f"{'at midnight' if hour == 0 else f'at 21.6. {hour} h'}: {what}.\n")
        text = combination(tracers(basin, f"{name}_whole", comment), **switches)
        for part, content in zip(("whole", "first", "second"), cut(text, name, hour)):
            with open(f"{name}_{part}.ctl", "w") as f:
                f.write(content)


os.chdir(os.path.dirname(os.path.abspath(__file__)))
main()
