"""Snow checked without the program, from its inputs and outputs (usage: check.py STORAGE_GRID
[points]):

1. The balance of every cell over the run, which starts without snow: snowfall + rainfall -
   outflow - snow evaporation - storage at the end = 0 (the sums of the run, out/*.sum, and the
   storage grid), within the rounding of the five printed values.
2. With "points", the degree-day method day by day at the two points of out/points.txt: from the
   day before (solid S, liquid L), the temperature T and water input P of the day and the snow
   evaporation E taken from the solid storage before the snow step, with C0 = 3 mm/(degC day),
   T0 = 0 degC, rain/snow threshold 1 +- 1 degC and CWH = 0.1:
       snow share s = (1 + 1 - T) / 2 clipped to 0..1,   S' = S - E + s P,   L' = L + (1 - s) P,
       melt m = min(S', C0 max(T - T0, 0)),   S' -= m,   L' += m,
       outflow O = max(0, L' - CWH S'),   L' = min(L', CWH S').
   A daily step melts at the night and at the day temperature, both the day's temperature here
   (the radiation correction copies it), weighted by the night and day shares: C0 T in all.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

C0, T0, THRESHOLD, TRANSITION, CWH = 3.0, 0.0, 1.0, 1.0, 0.1
storage_grid = sys.argv[1]


def balance():
    names = ["out/snowfall.sum", "out/rain.sum", "out/snow_outflow.sum", "out/evas.sum",
             storage_grid]
    grids = [cc.read_grid(name, rounding=True) for name in names]
    cells = 0
    largest = 0.0
    for r, row in enumerate(grids[0][1]):
        for c, snowfall in enumerate(row):
            if snowfall == cc.NODATA:
                continue
            snowfall, rain, outflow, evaporation, storage = (g[1][r][c] for g in grids)
            allowed = sum(g[2][r][c] for g in grids) + 1e-9
            cc.expect_near(f"balance of row {r + 1}, column {c + 1}: snowfall {snowfall} + rain "
                           f"{rain} - outflow {outflow} - evaporation {evaporation} - storage",
                           storage, snowfall + rain - outflow - evaporation, allowed)
            cells += 1
            largest = max(largest, snowfall + rain)
    return f"{cells} cells balance their {largest:.1f} mm of input at most"


def degree_days():
    dates, series = cc.read_points("out/points.txt")
    checked = {"melt": 0, "outflow": 0}
    for point in sorted({name.split("/", 1)[1] for name in series}):
        value = {k: [float(v) for v in series[f"{k}/{point}"]] for k in "TPSLOE"}
        half = {k: [cc.half_unit(v) for v in series[f"{k}/{point}"]] for k in "TPSLOE"}
        for t in range(1, len(dates)):
            T, P, E = value["T"][t], value["P"][t], value["E"][t]
            s = min(max((THRESHOLD + TRANSITION - T) / (2.0 * TRANSITION), 0.0), 1.0)
            solid = value["S"][t - 1] - E + s * P
            liquid = value["L"][t - 1] + (1.0 - s) * P
            melt = min(solid, C0 * max(T - T0, 0.0)) if solid > 0.0 else 0.0
            solid -= melt
            liquid += melt
            outflow = max(0.0, liquid - CWH * solid)
            liquid = min(liquid, CWH * solid)
            # The rounding of the printed inputs of the day, carried through the formulas.
            inputs = half["S"][t - 1] + half["L"][t - 1] + half["E"][t] + half["P"][t] + \
                (C0 + P / TRANSITION) * half["T"][t]
            where = f"out/points.txt {point} {dates[t][2]}.{dates[t][1]}.{dates[t][0]}"
            cc.expect_near(where + ": solid", value["S"][t], solid, inputs + half["S"][t])
            cc.expect_near(where + ": liquid", value["L"][t], liquid,
                           (1 + CWH) * inputs + half["L"][t])
            cc.expect_near(where + ": outflow", value["O"][t], outflow,
                           (1 + CWH) * inputs + half["O"][t])
            checked["melt"] += melt > 0.0
            checked["outflow"] += outflow > 0.0
    if checked["melt"] < 10 or checked["outflow"] < 5:
        cc.fail(f"too few days with melt ({checked['melt']}) or outflow ({checked['outflow']}) "
                "at the points to test the degree-day method")
    return f"; {checked['melt']} melt days and {checked['outflow']} days with outflow by hand"


summary = balance()
if "points" in sys.argv[2:]:
    summary += degree_days()
cc.done(summary)
