"""The water balance of the year from the run's outputs, basin means in mm:

    P - ETR - Q - (S_soil,end - S_soil,start) - (S_conc,end - S_conc,start) = 0

P and ETR are the means of the yearly sum grids (precipitation_9000.sum, etr_9000.sum; ETR is
every evaporation the evapotranspiration writes, interception included), Q the sum of the daily
total runoff after runoff concentration (qg.stat, the subbasins weighed by their areas), S_soil the
soil water of the columns, water table included (modell_0.log, m at the start and the end), and
S_conc the linear storages of direct runoff and interflow of every subbasin. A storage whose
outflow is stepped as Q_t = c Q_(t-1) + (1 - c) I_t with c = exp(-dt/k) holds S = c / (1 - c) Q
(from S_t = S_(t-1) + I_t - Q_t); a cold start begins empty. Q, k and dt come from the model
state at the end and the control file. No other storage is counted: a run with snow,
interception, ponding or surface routing on, or travel times of more than one step, needs their
storages here. The balance must close within the rounding of the printed numbers.
"""

import math
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402


def grid_mean(path, weights):
    """The mean of a grid over the basin, and the most its printed rounding can move it."""
    _, rows, halves = cc.read_grid(path, rounding=True)
    total = 0.0
    rounding = 0.0
    area = 0.0
    for row, half_row, weight_row in zip(rows, halves, weights):
        for value, half, weight in zip(row, half_row, weight_row):
            if value != cc.NODATA:
                total += value * weight
                rounding += half * weight
                area += weight
    return total / area, rounding / area


_, weights = cc.read_grid("out/input/subbasins.$rca")
if any(w not in (1.0, cc.NODATA) for row in weights for w in row):
    cc.fail("a relative cell area other than 1: the soil's mean water content in modell_0.log "
            "does not weigh the cells, this balance would not close")
precipitation, p_rounding = grid_mean("out/precipitation_9000.sum", weights)
evaporation, e_rounding = grid_mean("out/etr_9000.sum", weights)

codes, shares, days = cc.read_statistic("out/qg.stat")
runoff = sum(values[-1] for _, values in days)
runoff_rounding = len(days) * 0.5 * 10.0 ** -cc.decimals("out/qg.stat")

with open("modell_0.log") as f:
    log = f.read()
soil = {}
for when in ("start", "end"):
    found = re.search(rf"mean soil water content for all cells at model-{when}: ([0-9.eE+-]+) m", log)
    if not found:
        cc.fail(f"modell_0.log holds no soil water content at model-{when}")
    soil[when] = float(found.group(1)) * 1000.0  # mm
soil_rounding = 2 * 0.5e-6 * 1000.0  # two values of six decimals in m

with open("sitter_year.ctl") as f:
    control = f.read()
step = float(control.split("[unsatzon_model]")[1].split("\n")[2].split()[0])  # minutes
with open("out/state.txt_0") as f:
    state = f.read().split("[unsatzon_model]")[1].split("\n[")[0]


def state_line(label):
    """The values of the line labelled "(label)": one per subbasin."""
    for line in state.split("\n"):
        if line.endswith("(" + label + ")"):
            return [float(v) for v in line.split("(")[0].split()]
    cc.fail(f"out/state.txt_0 has no line ({label})")


def state_per_subbasin(name):
    """The values of the lines "value (name[0][s])", subbasin after subbasin."""
    return [float(line.split()[0]) for line in state.split("\n") if f"({name}[0][" in line]


for line in state.split("\n"):
    if line.endswith("and maxzeit)") and int(line.split()[1]) != 1:
        cc.fail(f"out/state.txt_0: {line}: travel times of more than one step hold water that "
                "this balance does not count")
concentration = 0.0
for storage, constant in (("QDd", "kelsqd in min"), ("QIi", "kelsqi in min")):
    outflows = state_per_subbasin(storage)
    for share, outflow, k in zip(shares, outflows, state_line(constant)):
        c = math.exp(-step / k)
        concentration += share * outflow * c / (1.0 - c)
shares_total = sum(shares[:-1])
concentration /= shares_total
state_rounding = 5e-6 * concentration  # six significant digits of each outflow

residual = precipitation - evaporation - runoff - (soil["end"] - soil["start"]) - concentration
allowed = p_rounding + e_rounding + runoff_rounding + soil_rounding + state_rounding
if not abs(residual) <= allowed:
    cc.fail(f"water balance of the year (mm): P {precipitation:.4f} - ETR {evaporation:.4f} - "
            f"Q {runoff:.4f} - dS_soil {soil['end'] - soil['start']:.4f} - S_conc "
            f"{concentration:.4f} = {residual:.4f}, more than the {allowed:.4f} of rounding")
cc.done(f"P {precipitation:.3f} - ETR {evaporation:.3f} - Q {runoff:.3f} - dS_soil "
        f"{soil['end'] - soil['start']:.3f} - S_conc {concentration:.3f} = {residual:.4f} mm "
        f"(rounding allows {allowed:.4f})")
