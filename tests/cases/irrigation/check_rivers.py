"""River irrigation of rivers.ctl checked without the program. Every subbasin is its own outlet
without a channel, so what it routes is its runoff R (qg.stat) less what irrigation takes from it.
Per subbasin and hourly step, from R alone:

- the river offers what left the subbasin before the step's withdrawal less what it still owes
  (nothing at the first step); the river cells (irrigation.asc 2) ask 1 mm, so the subbasin's
  irrigation I is the smaller of n_river / n mm and that offer;
- the step pays I and what it owed out of R: the routed discharge is max(0, R - I - owed) and what
  R cannot give stays owed, to the end of the run (the state file's line of it).

So routed discharge + irrigation = runoff + owed at the end, in every subbasin. The whole basin's
balance closes at the outlets (../basinbalance.py), the owed water a store below 0.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import basinbalance  # noqa: E402
import casecheck as cc  # noqa: E402
from irrigated import cells  # noqa: E402

OUT = "out_rivers"
DEMAND = 1.0  # mm per hourly step of a river cell: 24 mm a day


def river_shares():
    return {code: c[2] / c["all"] for code, c in cells().items()}


def owed_at_end():
    with open(os.path.join(OUT, "state.txt_0")) as f:
        for line in f:
            if "(river water owed to irrigation" in line:
                return [float(v) for v in line.split("(")[0].split()]
    cc.fail(f"{OUT}/state.txt_0 holds no river water owed to irrigation")


shares = river_shares()
r_codes, _, runoff = cc.read_statistic(os.path.join(OUT, "qg.stat"))
i_codes, _, irrigation = cc.read_statistic(os.path.join(OUT, "irrig_sw.stat"))
q_codes, _, routed = cc.read_statistic(os.path.join(OUT, "routed_discharge.stat"))
if not len(runoff) == len(irrigation) == len(routed):
    cc.fail("qg.stat, irrig_sw.stat and routed_discharge.stat differ in their rows")
# The hand values start from runoff of six decimals; the compared ones have five.
tolerance = 0.5 * 10.0 ** -cc.decimals(os.path.join(OUT, "irrig_sw.stat")) + 2e-6
owed_end = owed_at_end()
short_steps = 0
for k, code in enumerate(sorted(shares, key=int)):
    offered, owed = 0.0, 0.0
    sums = {"R": 0.0, "I": 0.0, "Q": 0.0}
    for (date, r_row), (_, i_row), (_, q_row) in zip(runoff, irrigation, routed):
        r = r_row[r_codes.index(code)]
        taken = min(shares[code] * DEMAND, offered)
        need = taken + owed
        discharge = max(0.0, r - need)
        owed = max(0.0, need - r)
        offered = max(0.0, r - owed)
        short_steps += owed > 0.0
        cc.expect_near(f"{OUT}/irrig_sw.stat {date}: subbasin {code}",
                       i_row[i_codes.index(code)], taken, tolerance)
        cc.expect_near(f"{OUT}/routed_discharge.stat {date}: subbasin {code}",
                       q_row[q_codes.index(code)], discharge, tolerance)
        for name, value in (("R", r), ("I", i_row[i_codes.index(code)]),
                            ("Q", q_row[q_codes.index(code)])):
            sums[name] += value
    cc.expect_near(f"{OUT}/state.txt_0: owed to irrigation in subbasin {code}", owed_end[k], owed,
                   tolerance)
    cc.expect_near(f"subbasin {code}: routed discharge + irrigation", sums["Q"] + sums["I"],
                   sums["R"] + owed_end[k], tolerance * len(runoff))
if short_steps == 0:
    cc.fail("no step took more than its runoff gave: the case no longer shows what it checks")
failures = basinbalance.closing_failures(["rivers.ctl"])
if failures:
    cc.fail("; ".join(failures))
cc.done(f"river irrigation took, in all {len(runoff)} steps, the last step's runoff less what "
        f"it still owed, and the rivers paid it ({short_steps} steps short) out of what left")
