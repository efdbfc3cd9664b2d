"""The water balance of the two days from the run's outputs, basin means in mm (casecheck's
soil_water_balance):

    P - ETR - Q - (S_soil,end - S_soil,start) - S_concentration,end = 0

P and ETR the means of the run's sum grids, Q the hourly total runoff after runoff concentration
summed, S_soil the soil water of the columns, water table included (modell_0.log), and
S_concentration what the runoff concentration of the cold start holds at the end: the runoff of
the travel-time zones still on its way (zones 2 to 5 of subbasin 1, 2 to 4 of subbasin 2, from
every instance's model-state file) and the linear storages of direct runoff and interflow. The
balance must close within the rounding of the printed numbers.

usage: check.py [<control file> <output directory>] (default soil_hourly.ctl out); with
macropores.ctl the macropores must also have taken water (macro.stat).

With tracers.ctl two tracers run besides. Chloride comes with the rain at 2 mg/l into a soil that
holds none at the start; its mass (mg/l x mm, basin means) closes as the water does:

    2 P - M_soil,end - sum over the steps of Qg x c_Qg - M_concentration,end = 0,

M_soil the storage stack written at the end (levels 0 to 10 of every cell), Qg x c_Qg the total
runoff (qg.stat) times its concentration (chlunsat.sta) per subbasin, weighed by area, and
M_concentration the chloride still in the travel-time zones (its flow index of the state files:
mass times cell weight per zone, not multiplied by the sub-steps as the water is) and in the
linear storages (c / (1 - c) Qd x c_Qd). The radioactive tracer (half time 12 h, "max_conc" 0:
it does not move) decays in the control cell (3, 4), loam of 10 layers 0.05, 0.45 and 8 x 0.5 m,
by 2^(-t / 12 h): its mass sum_k c_k theta_k dz_k 1000 from tripoint.sta and theta.txt falls from
the first sub-step's line to the last, 95 half-hour sub-steps later, by 2^(-47.5 / 12). With
tracers_second_day.ctl (the warm start of its second day) that mass at the end of day 2 is a
quarter of what day 1 left: the tracer stacks carry it over.

With lakes1.ctl or lakes2.ctl the ponds hold water at the end (the basin mean of pond.stat's last
line), and the lake control cell (3, 4), loam of 10 layers 0.05, 0.45 and 8 x 0.5 m, starts
saturated: 0.43 * 4.5 m * 1000 = 1935 mm at model-start (its bottom layer already was), with the
table at the surface: after the first sub-step it stands in layer 1, less than a millimetre below.
Its first layer's hydraulic head, saturated at the surface, is the elevation 895 m of dem.asc,
lowered by the pond capacity of 0.8 m under method 2: 894.2 m (hhyd.txt).

With lakes2.ctl the routing also balances both lake cells as lakes (lake_0.txt, lake_1.txt): their
start volumes (50000 + 25000 m3) and what the routing brings in and releases (Qin - Qout of every
step but the last, which follows pond.stat's last line) are pond water the soil did not have, over
the basin's 46 cells of 0.25 km2. Lake 1 takes only what lake 0 releases, at lake 0's printed
concentration; on a step without rain its pond keeps the evaporating tracer's concentration of the
step before, so it mixes to c1 = (Vp c1' + Qin c0) / (Vp + Qin) with Vp = V - Qin + Qout.
"""

import glob
import math
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

control, out = (sys.argv[1], sys.argv[2]) if len(sys.argv) > 2 else ("soil_hourly.ctl", "out")
if control == "macropores.ctl":
    _, _, steps = cc.read_statistic(f"{out}/macro.stat")
    if not sum(values[-1] for _, values in steps) > 0.0:
        cc.fail(f"{out}/macro.stat: the macropores took no water from the rain burst")
end_storages = ()
if control.startswith("lakes"):
    end_storages = (("S_pond", f"{out}/pond.stat"),)
    match = None
    for log in sorted(glob.glob("modell_*.log")):  # the owner of the cell logs it
        with open(log) as f:
            match = match or re.search(r"control point r=3 c=4\) at model-start: (\S+) mm",
                                       f.read())
    if not match:
        cc.fail("modell_0.log holds no soil water of the control cell at model-start")
    cc.expect_near("lake cell (3, 4): soil water at model-start (mm)", float(match.group(1)),
                   0.43 * 4.5 * 1000.0, 0.5e-6)
    with open(f"{out}/other.txt") as f:
        labels, first = (line.split() for line in f.readlines()[:2])
    # By their labels GWST and GWLEVEL: the table depth (m) and its layer.
    table, level = float(first[labels.index("GWST")]), float(first[labels.index("GWLEVEL")])
    if not (level == 1.0 and -1e-3 < table <= 0.0):
        cc.fail(f"{out}/other.txt: after the first sub-step the lake cell's table stands at {table} m"
                f" in layer {level}, not at the surface")
    with open(f"{out}/hhyd.txt") as f:
        head = float(f.readlines()[1].split()[4])
    surface = 895.0 - (0.8 if control == "lakes2.ctl" else 0.0)
    cc.expect_near("lake cell (3, 4): hydraulic head of layer 1 (m)", head, surface, 0.5e-3)
other_terms = ()
if control == "lakes2.ctl":
    lakes = [cc.read_reservoir(f"{out}/lake_{code}.txt") for code in (0, 1)]
    added = 50000.0 + 25000.0  # m3
    half = 0.0
    for rows in lakes:
        for row in rows[:-1]:
            added += float(row["Qin[m3]"]) - float(row["Qout[m3]"])
            half += cc.half_unit(row["Qin[m3]"]) + cc.half_unit(row["Qout[m3]"])
    area = 46 * 0.25e6  # m2
    other_terms = (("-lakes", -added / area * 1000.0, half / area * 1000.0),)
    with open("input/precipitation.dat") as f:
        wet = {tuple(int(v) for v in line.split()[1:4]) for line in f
               if line[:1].isdigit() and any(float(v) > 0.0 for v in line.split()[4:])}
    checked = 0
    for before, row, upstream in zip(lakes[1], lakes[1][1:], lakes[0][1:]):
        if tuple(int(row[k]) for k in ("MM", "DD", "HH")) in wet:
            continue
        V, q_in, q_out = (float(row[k]) for k in ("V[m3]", "Qin[m3]", "Qout[m3]"))
        pond = V - q_in + q_out
        c_before, c_up = float(before["chl"]), float(upstream["chl"])
        expected = (pond * c_before + q_in * c_up) / (pond + q_in)
        tolerance = (cc.half_unit(before["chl"]) + cc.half_unit(upstream["chl"])
                     + cc.half_unit(row["chl"]) + 1e-5 * abs(c_up - c_before))
        cc.expect_near(f"lake_1.txt {row['DD'].strip()}.6. {row['HH'].strip()} h: tracer",
                       float(row["chl"]), expected, tolerance)
        checked += 1
    if checked < 40 or not float(lakes[1][-1]["chl"]) < 7.0:
        cc.fail(f"{out}/lake_1.txt: {checked} dry steps checked, the tracer did not mix")


def radioactive_masses(directory):
    """The radioactive tracer's mass in the control cell after every sub-step (mg/l x mm)."""
    def layer_lines(path):
        with open(path) as f:
            return [line.split("\t")[4:14] for line in f.read().split("\n")[1:] if line]

    thickness = [0.05, 0.45] + [0.5] * 8
    return [sum(float(c) * float(t) * dz * 1000.0 for c, t, dz in zip(concentrations, contents,
                                                                       thickness))
            for concentrations, contents in zip(layer_lines(f"{directory}/tripoint.sta"),
                                                layer_lines(f"{directory}/theta.txt"))]


if control == "tracers_second_day.ctl":
    # The warm start carries the radioactive tracer on: a day after the first day's end a quarter.
    first, second = radioactive_masses("out_tracers_first"), radioactive_masses(out)
    cc.expect_near("radioactive tracer in the control cell: end of day 2 / end of day 1",
                   second[-1] / first[-1], 0.25, 1e-4 * 0.25)
    cc.done(f"radioactive tracer: {second[-1] / first[-1]:.6f} of day 1's end after 24 h")
if control == "tracers.ctl":
    _, weights = cc.read_grid(f"{out}/input/zones.$rca")
    cells = sum(1 for row in weights for w in row if w != cc.NODATA)
    rain, rain_rounding = cc.basin_mean(f"{out}/precipitation.sum", weights)
    with open(f"{out}/chlunsat.stk") as f:
        tokens = f.read().split()
    values = tokens[tokens.index("numlevels") + 2:]
    stored = sum(float(v) for v in values if float(v) != cc.NODATA) / cells
    stored_rounding = sum(cc.half_unit(v) for v in values if float(v) != cc.NODATA) / cells
    _, shares, water = cc.read_statistic(f"{out}/qg.stat")
    _, _, chloride = cc.read_statistic(f"{out}/chlunsat.sta")
    with open(f"{out}/qg.stat") as f:
        water_text = [line.split("\t")[4:] for line in f.read().split("\n")[3:] if line]
    with open(f"{out}/chlunsat.sta") as f:
        chloride_text = [line.split("\t")[4:] for line in f.read().split("\n")[3:] if line]
    if len(water) != len(chloride) or len(water) != 48:
        cc.fail(f"{out}/qg.stat and chlunsat.sta: {len(water)} and {len(chloride)} steps, not 48")
    area = sum(shares[:2])
    routed = routed_rounding = 0.0
    for (_, q), (_, c), q_text, c_text in zip(water, chloride, water_text, chloride_text):
        for s in range(2):
            routed += shares[s] * q[s] * c[s] / area
            routed_rounding += shares[s] * (0.5e-6 * abs(c[s]) + abs(q[s]) *
                                            cc.half_unit(c_text[s])) / area
    with open(control) as f:
        text = f.read()
    step = float(text.split("[unsatzon_model]")[1].split("\n")[2].split()[0])  # min
    substeps = int(text.split("[soil_surface_groundwater_substeps]")[1].split()[0])
    states = sorted(glob.glob(f"{out}/state.txt_*"))
    lines, first = cc._concentration_state(states[0])
    constants = {label: [float(v) for line in lines if line.endswith(f"({label})")
                         for v in line.split("(")[0].split()]
                 for label in ("kelsqd in min", "kelsqi in min")}
    on_the_way = 0.0
    for s in range(2):
        water_record, chloride_record = first[s], first[2 + s]
        for kind, label in (("QDd", "kelsqd in min"), ("QIi", "kelsqi in min")):
            c = math.exp(-step / constants[label][s])
            on_the_way += shares[s] * water_record[kind] * chloride_record[kind] * c / (1 - c)
        weight = water_record["QD"][0][4] / substeps  # the water's zone weight holds the sub-steps
        for path in states:
            held = cc._concentration_state(path)[1][2 + s]
            for kind in ("QD", "QI"):
                on_the_way += shares[s] * sum(zone[1] for zone in held[kind][1:]) / weight
    on_the_way /= area
    residual = 2.0 * rain - stored - routed - on_the_way
    allowed = 2.0 * rain_rounding + stored_rounding + routed_rounding
    if not abs(residual) <= allowed or routed <= 0.0:
        cc.fail(f"chloride (mg/l x mm): input {2 * rain:.6f} - soil {stored:.6f} - routed "
                f"{routed:.6f} - on the way {on_the_way:.6f} = {residual:.6f}, more than the "
                f"{allowed:.6f} that rounding allows")
    print(f"chloride (mg/l x mm): input {2 * rain:.6f} - soil {stored:.6f} - routed {routed:.6f}"
          f" - on the way {on_the_way:.6f} = {residual:.6f} (rounding allows {allowed:.6f})")

    masses = radioactive_masses(out)
    if len(masses) != 96:
        cc.fail(f"{out}/tripoint.sta: {len(masses)} sub-step lines, not 96")
    cc.expect_near("radioactive tracer in the control cell: last / first sub-step",
                   masses[-1] / masses[0], 2.0 ** (-47.5 / 12.0), 1e-4 * 2.0 ** (-47.5 / 12.0))
cc.expect_soil_water_balance("the two days", 5, control, f"{out}/precipitation.sum",
                             f"{out}/etr.sum", f"{out}/qg.stat", f"{out}/input/zones.$rca",
                             f"{out}/state.txt_*", end_storages=end_storages,
                             other_terms=other_terms)
