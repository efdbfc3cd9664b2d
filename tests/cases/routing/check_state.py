"""The model-state file checked against numbers computed without the program:

1. The reservoir's volume in the state is its volume at the end of the run: V_0 = 200 000 m3 plus
   inflow - release - abstraction of every step of out/reservoir_1.txt, whose rows must close
   their balance (casecheck), to the printed digits of the last row.
2. The internal inflow carried into the next step is the abstraction at the outlet's reservoir:
   half the discharge, at most 1 mm per step over the 3.0 km2 of subbasin 1, i.e. 3000 m3 in the
   hour, 0.8333 m3/s, which the last step reaches.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

STEP = 3600.0  # s
V0 = 200000.0  # m3
CAP = 1.0 * 3.0 * 1000.0  # m3 per step: 1 mm over 3.0 km2

with open("out/state.txt_0") as f:
    state = f.read()
volume = re.search(r"^(\S+)\s+\(reservoir 1\)$", state, re.M)
carried = re.search(r"^(\S+)\s+\(subbasin_outflow\[0\.\.0\]\[\d+\] of internal inflow 1\)$", state,
                    re.M)
if volume is None or carried is None:
    cc.fail("out/state.txt_0: no line of reservoir 1 or of internal inflow 1")

rows = cc.expect_reservoir_balance("out/reservoir_1.txt", V0, STEP)
last = cc.read_reservoir("out/reservoir_1.txt")[-1]
cc.expect_near("out/state.txt_0: volume of reservoir 1 against the last row's", float(volume.group(1)),
               float(last["V[m3]"]), cc.half_unit(last["V[m3]"]))
cc.expect_near("out/reservoir_1.txt: abstraction of the last step at its cap", float(last["Abstr[m3]"]),
               CAP, cc.half_unit(last["Abstr[m3]"]))
cc.expect_near("out/state.txt_0: internal inflow carried", float(carried.group(1)), CAP / STEP, 1e-8)
cc.done(f"the state holds the reservoir's {float(volume.group(1)):.0f} m3 after {rows} balanced rows "
        f"and the {CAP / STEP:.4f} m3/s abstracted in the last step")
