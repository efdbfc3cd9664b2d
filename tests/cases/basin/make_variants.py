#!/usr/bin/env python3
"""Writes the variants of basin.ctl: glacier.ctl (a static glacier in place of the surface routing),
dynamic_glacier.ctl (glacier.ctl with a glacierized share per cell, method 11, and its two grids
in input/), dynamic_glacier_snow_read.ctl (that with a snow pack read), glacier_surface.ctl (both,
which the surface routing refuses), first_day.ctl and second_day.ctl (basin.ctl cut at midnight,
the second day warm from the first's state), the first day's groundwater and snow variants
(GROUNDWATER_VARIANTS), inside_day.ctl (basin.ctl ended at 11 h of the second day) and
pond_substeps.ctl (that at three sub-steps, the first layer alone).
Run it here after a change of basin.ctl."""
import re

SNOW = """[snow_model]
1 control flag
60 time step (min)
1 method: degree days
1.0 transzone (K)
1.0 T0R (deg C)
0.0 T0 (deg C)
0.1 CWH
0.5 CRFR
4.0 C0 (mm/(deg C day))
2.0 C1
0.5 C2
0 z0
1.0 RMFMIN
2.5 RMFMAX
0.5 ALBsnow_min
0.9 ALBsnow_max
rain.grd
0
rain.stat 0
snowfall.grd
0
snowfall.stat 0
snow_days.grd
0
snow_days.stat 0
snow_age.grd
0
snow_age.stat 0
albedo.stat 0
snow_outflow.grd
0
snow_outflow.stat 0
melt_only.grd
0
melt_only.stat 0
snow_solid.grd
0
snow_liquid.grd
0
snow_storage.stat 2001
snow_total.grd
0
0 read storage grids

[ice_firn]
1 glacier method: ice and firn by degree days
7.0 DDFice (mm/(deg C day))
5.0 DDFfirn
4.0 DDFsnow
0 MF
0 Aice_min
0 Aice_max
0 Asnow_min
0 Asnow_max
2 kice_els (steps)
8 kfirn_els
4 ksnow_els
0 initial Qice_els
0 initial Qfirn_els
0 initial Qsnow_els
firn_melt.grd
10 write code: sum over the run
firnmelt.stat 2001
ice_melt.grd
10 write code: sum over the run
icemelt.stat 2001
qglac.stat 2001

"""


# The lines of the dynamic glacier after the total glacier melt's statistics.
DYNAMIC = """snowonice.stat 2001
0 read grid parameter for the glaciers
3 2800 50 firn_levels firn_base (m) deltafirnper100m
30 9 GMBEvalDay GMBEvalMonth: after the run
28.5 1.36 3 0 VAscaling VAexponent numElevBands extraWeightFactorBand0
firn.stk
3 write code: end of the run
firn.stat 2001
mass_balance.grd
3 write code: end of the run
old_mass_balance.grd
3 write code: end of the run
mb1.stat 2001
mb2.stat 2001
1.0 global debris scaling factor
snow_no_glacier.stat 0
glacier_solid.grd
3 write code: end of the run
glacier_liquid.grd
3 write code: end of the run
glacier_total.grd
3 write code: end of the run
glacier_snow_melt.grd
0
glacier_surftemp.grd
0
glacier_snowtemp.grd
0
glacier_evaporation.grd
0
1000 0.25 maxSnowPackToCreateGlacier (mm) relSizeNewGlacier
"""


def glacier_grids():
    """A glacierized share of 0.2 to 0.8 on the cells of the top three rows but the lake cells,
    glacier k in subbasin k; ASCII text of the shares and the codes."""
    with open("input/zones.asc") as f:
        lines = f.read().split("\n")
    with open("input/lake_codes.asc") as f:
        lakes = [row.split() for row in f.read().split("\n")[6:12]]
    shares, codes = [], []
    for r, row in enumerate(line.split() for line in lines[6:12]):
        share, code = [], []
        for c, zone in enumerate(row):
            glacier = zone != "-9999" and r < 3 and lakes[r][c] == "-1"
            share.append(f"{0.2 + 0.15 * ((r + c) % 5):g}" if glacier else "0")
            code.append(zone if glacier else "0")
        shares.append(" ".join(share))
        codes.append(" ".join(code))
    header = "\n".join(lines[:6]) + "\n"
    return header + "\n".join(shares) + "\n", header + "\n".join(codes) + "\n"


STATE_GRIDS = ("theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
               "deltagw.asc", "pond.asc")


def replace(text, old, new):
    assert old in text, old
    return text.replace(old, new, 1)


def grids(text, extra):
    count = int(re.search(r"\[standard_grids\]\n(\d+)", text).group(1))
    added = "".join(line + "\n" for line in extra)
    return replace(text, f"[standard_grids]\n{count}\n",
                   f"[standard_grids]\n{count + len(extra)}\n" + added)


def layer_two_removed(text):
    text = replace(text, "2 number of layers", "1 number of layers")
    return re.sub(r"gw/heads_2\.grd\n.*?(?=\n\n)", "", text, flags=re.S)


def heads_with_balance(text):
    text = grids(text, ["$grids//fix_h_1.asc gw_boundary_fix_h_1 fillcode = 0 writecode = 0"])
    text = replace(text, "none.asc gw_boundary_fix_h_1 readcode = 0 defaultValue = -9999 "
                   "fillcode = 0\n", "")
    count = int(re.search(r"\[standard_grids\]\n(\d+)", text).group(1))
    text = replace(text, f"[standard_grids]\n{count}\n", f"[standard_grids]\n{count - 1}\n")
    return replace(text, "gw/balance_1.grd\n0", "gw/balance_1.grd\n13 write code: sum and end")


def pack_read(text):
    """text whose [snow_model] starts from the snow pack of input/ (read flag 1)."""
    for grid in ("snow_days", "snow_age", "snow_solid", "snow_liquid", "snow_total"):
        text = replace(text, f"{grid}.grd\n", f"$grids//{grid}.asc\n")
    return replace(text, "0 read storage grids", "1 read storage grids")


def snow_read(text):
    snow = pack_read(SNOW.split("[ice_firn]")[0])
    return replace(text, "[unsatzon_model]", snow + "[unsatzon_model]")


# The first day with what the balance of the groundwater and the snow has to reckon with: name,
# what it is, the change. The last two the helper refuses.
GROUNDWATER_VARIANTS = (
    ("fixed_heads", "the first layer held at (6, 3), its balance grid summed",
     heads_with_balance),
    ("one_layer", "the first layer alone", layer_two_removed),
    ("deep_well", "the well drawing the second layer's heads below its top",
     lambda text: replace(text, "$grids//well.asc gw_boundary_fix_q_2",
                          "$grids//deep_well.asc gw_boundary_fix_q_2")),
    ("snow_read", "a snow pack of its own at the start", snow_read),
    ("fixed_heads_substeps", "fixed heads at three sub-steps per step",
     lambda text: replace(heads_with_balance(text), "1 sub-step per time step",
                          "3 sub-steps per time step")),
    ("heads_at_end", "the second layer's heads written at the end alone",
     lambda text: replace(text, "gw/heads_2.grd\n2 write code: every step, stamped",
                          "gw/heads_2.grd\n3 write code: at the end of the run")),
)


def main():
    with open("basin.ctl") as f:
        basin = f.read()
    glacier_surface = replace(basin, "[unsatzon_model]", SNOW + "[unsatzon_model]")
    glacier_surface = grids(glacier_surface,
                            ["$grids//ice_firn.asc ice_firn fillcode = 0 writecode = 0"])
    header = re.match(r"(#.*\n)+", basin).group(0)
    glacier = replace(glacier_surface, "[SurfaceRoutingModel]\n1 control flag",
                      "[SurfaceRoutingModel]\n0 control flag")
    glacier = replace(glacier, header,
                      "# basin.ctl with a static glacier (ice on the top row, firn below it) and "
                      "the snow model\n# in place of the surface routing.\n")
    glacier_surface = replace(glacier_surface, header, "# basin.ctl with a static glacier beside "
                              "the surface routing, which refuses it (2).\n")
    # The soil under a glacierized share is not stepped: the groundwater's first layer exchanges
    # its water through the share beside the glacier.
    dynamic = replace(glacier, "$grids//ice_firn.asc ice_firn fillcode = 0 writecode = 0\n",
                      "$grids//glacier_shares.asc GlacierizedCells fillcode = 0 writecode = 0\n"
                      "$grids//glacier_codes.asc GlacierCodes fillcode = 0 writecode = 0\n")
    count = int(re.search(r"\[standard_grids\]\n(\d+)", dynamic).group(1))
    dynamic = replace(dynamic, f"[standard_grids]\n{count}\n", f"[standard_grids]\n{count + 1}\n")
    dynamic = replace(dynamic, "1 glacier method: ice and firn by degree days",
                      "11 glacier method: degree days, dynamic glaciers")
    dynamic = replace(dynamic, "qglac.stat 2001\n", "qglac.stat 2001\n" + DYNAMIC)
    dynamic = replace(dynamic, "snow_total.grd\n0\n",
                      "snow_total.grd\n3 write code: end of the run\n")
    dynamic = replace(dynamic, "# basin.ctl with a static glacier (ice on the top row, firn below "
                      "it) and the snow model\n# in place of the surface routing.\n",
                      "# glacier.ctl with dynamic glaciers: a glacierized share of 0.2 to 0.8 on "
                      "the cells of the\n# top three rows but the lakes', beside the two "
                      "groundwater layers.\n")
    # The glacier's own snow starts cold beside a pack read: the cells keep the whole pack.
    dynamic_read = replace(pack_read(dynamic), "# glacier.ctl with dynamic glaciers: a glacierized "
                           "share of 0.2 to 0.8 on the cells of the\n# top three rows but the "
                           "lakes', beside the two groundwater layers.\n",
                           "# dynamic_glacier.ctl starting from a snow pack of its own (read flag "
                           "1), the glaciers' own\n# snow from the section (read flag 0).\n")
    shares, codes = glacier_grids()
    for name, text in (("input/glacier_shares.asc", shares), ("input/glacier_codes.asc", codes)):
        with open(name, "w") as f:
            f.write(text)
    for name, text in (("glacier.ctl", glacier), ("dynamic_glacier.ctl", dynamic),
                       ("dynamic_glacier_snow_read.ctl", dynamic_read),
                       ("glacier_surface.ctl", glacier_surface)):
        with open(name, "w") as f:
            f.write(text.replace("DefaultOutputDirectory = out/",
                                 f"DefaultOutputDirectory = out_{name[:-4]}/"))

    # The soil state the second day starts from (binary doubles: it continues exactly).
    first = basin
    for grid in STATE_GRIDS:
        first = replace(first, f"{grid}\n0 write code",
                        f"{grid}\n3 write code: at the end of the run")
    first = replace(first, "21 end day", "20 end day")
    first = replace(first, "DefaultOutputDirectory = out/", "DefaultOutputDirectory = out_first/")
    first = re.sub(r"^# Every store.*?\n(?=\$set)",
                   "# The first day of basin.ctl, its state written at its end for "
                   "second_day.ctl.\n",
                   first, flags=re.S | re.M)
    second = replace(first, "# The first day of basin.ctl, its state written at its end for "
                     "second_day.ctl.\n$set $grids = input/",
                     "# The second day of basin.ctl, started warm from the state first_day.ctl "
                     "wrote.\n# Grid names are read behind InitialStateDirectory as well, station "
                     "files are not.\n$set $grids = ../input/\n$set $stations = input/")
    second = replace(second, "DefaultOutputDirectory = out_first/",
                     "InitialStateDirectory = out_first/\nDefaultOutputDirectory = out_second/")
    second = replace(second, "20 start day", "21 start day")
    second = replace(second, "20 end day", "21 end day")
    second = replace(second, "0 read grids\nstate.txt", "1 read grids: the state of first_day.ctl\n"
                     "state.txt")
    second = replace(second, "0 grid read parameter: start heads from the soil's table",
                     "1 grid read parameter: the heads of first_day.ctl")
    second = replace(second, "0 readgrids: the lakes start from their volumes in the routing",
                     "1 readgrids: the lakes' volumes of first_day.ctl")
    second = re.sub(r"^\$grids//(\w+\.dat)$", r"$stations//\1", second, flags=re.M)
    for name, text in (("first_day.ctl", first), ("second_day.ctl", second)):
        with open(name, "w") as f:
            f.write(text)
    for name, what, change in GROUNDWATER_VARIANTS:
        variant = replace(first, "# The first day of basin.ctl, its state written at its end for "
                          "second_day.ctl.\n", f"# The first day of basin.ctl: {what}.\n")
        variant = replace(change(variant), "DefaultOutputDirectory = out_first/",
                          f"DefaultOutputDirectory = out_{name}/")
        with open(f"{name}.ctl", "w") as f:
            f.write(variant)

    # Ended in the rain of the second day, after basin.ctl in the same directory.
    inside = replace(basin, "24 end hour", "11 end hour")
    inside = replace(inside, "DefaultOutputDirectory = out/",
                     "DefaultOutputDirectory = out_inside_day/")
    inside = replace(inside, header, "# basin.ctl ended at 21.6.2000 11 h, in the rain of the "
                     "second day.\n")
    with open("inside_day.ctl", "w") as f:
        f.write(inside)

    # Ended in the rain at three sub-steps, the ponds filling within the last step: the pond
    # statistic holds the mean of a step's sub-steps, the pond grid the end (the first layer alone:
    # a cold start's second layer needs one sub-step).
    ponds = replace(layer_two_removed(inside), "1 sub-step per time step",
                    "3 sub-steps per time step")
    ponds = replace(ponds, "pond.asc\n0 write code", "pond.asc\n3 write code: at the end of the run")
    ponds = replace(ponds, "DefaultOutputDirectory = out_inside_day/",
                    "DefaultOutputDirectory = out_pond_substeps/")
    ponds = replace(ponds, "# basin.ctl ended at 21.6.2000 11 h, in the rain of the second day.\n",
                    "# basin.ctl ended at 21.6.2000 11 h, in the rain of the second day, at three "
                    "sub-steps per\n# step with the first groundwater layer alone.\n")
    with open("pond_substeps.ctl", "w") as f:
        f.write(ponds)


main()
