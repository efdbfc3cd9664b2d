"""The tracer of rivers_tracer.ctl, 5 mg/l in the rain, the soil water and both groundwater layers:

- both groundwater layers hold 5 mg/l in every subbasin at every step (all water they exchange,
  with each other and with the soil's saturated zone, carries 5);
- the runoff of the soil model (its exfiltration into the rivers among it) and the routed
  discharge never carry less than 5 mg/l: the tracer does not evaporate, so evaporation may only
  raise the concentration, and nothing dilutes it;
- the soil did exfiltrate into the rivers of both subbasins, so the exfiltration was checked.

A first aquifer counted as negative water below the profile emptied the saturated zone of its
tracer: the groundwater then held 0 mg/l and the runoff 0.1 to 1 mg/l.

usage: check_tracer.py <output directory>
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

CONCENTRATION = 5.0  # mg/l
PRINTED = 5e-6  # half a unit of the sixth significant digit

out = sys.argv[1]
for layer in (1, 2):
    _, _, rows = cc.read_statistic(os.path.join(out, f"chlgrou{layer}.sta"))
    if len(rows) != 48:
        cc.fail(f"chlgrou{layer}.sta holds {len(rows)} steps, not 48")
    for date, values in rows:
        for value in values:
            cc.expect_near(f"groundwater layer {layer} at {date}", value, CONCENTRATION, PRINTED)

for name in ("chlunsat.sta", "chlrouti.sta"):
    _, _, rows = cc.read_statistic(os.path.join(out, name))
    if len(rows) != 48:
        cc.fail(f"{name} holds {len(rows)} steps, not 48")
    lowest = min(min(values) for _, values in rows)
    if lowest < CONCENTRATION - PRINTED:
        cc.fail(f"{name}: the runoff carries {lowest} mg/l of a tracer at {CONCENTRATION} "
                "everywhere")

_, _, rows = cc.read_statistic(os.path.join(out, "gwex.stat"))
for zone in (0, 1):
    if not any(values[zone] > 0.0 for _, values in rows):
        cc.fail(f"subbasin {zone + 1} never exfiltrates into its rivers")

cc.done("the groundwater keeps 5 mg/l and the runoff carries no less, exfiltration included")
