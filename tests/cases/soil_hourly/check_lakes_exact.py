#!/usr/bin/env python3
"""Lakes across a warm start: lakes_whole.ctl cut at 21.6. 10 h (lakes_first.ctl, then
lakes_second.ctl from 11 h). The second part continues exactly: every state file it writes at the
end is the uncut run's byte for byte, and every statistic and both lake outputs hold the uncut
run's rows of 11 h to 24 h.

Computed here, from the outputs and the input grids:
- the ponds of the state at the cut (pond.asc of the first part) are not the lakes' water: the
  soil wrote them before the routing's last step, so on lake 1 they hold V + Qout - Qin of that
  step's row (to the printed digits). A warm start that took the lake from them would start
  off the uncut run;
- each lake's volume at the cut is the level volume of its printed level: the sum over its cells
  of cell area x (W - bed) where the bed (DEM - pond capacity, lake method 2) lies below W;
- lake 1's balance closes over the cut: from the first part's last volume, every row of the
  second part gives V_t = V_(t-1) + Qin + QGW + PREC - Qout - Abstr - Irrig - ETR. (Lake 0's cell
  gains some 13 to 22 m3 an hour beyond its booked terms, its Err column, in the uncut run too.)

usage: check_lakes_exact.py (in the run's directory of case.soil_hourly.lakes_exact_warm_start.np<k>)
"""
import glob
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

WHOLE, FIRST, SECOND = "out_lakes_whole", "out_lakes_first", "out_lakes_second"
CELL_AREA = 500.0 * 500.0  # m2
STEP = 3600.0  # s
LAKES = ["lake_0.txt", "lake_1.txt"]
STATE = ["theta.stk", "hh.stk", "hgeo.stk", "chlunsat.stk", "gwstand.asc", "gwtheta.asc",
         "gwlevel.asc", "deltagw.asc", "pond.asc", "sunshine_state_state.txt"]


def read_binary(path):
    """Rows of a binary double grid: 12 header values, then the rows from the top."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack("<12d", data[:96])
    ncols, nrows = int(header[0]), int(header[1])
    values = struct.unpack("<%dd" % (ncols * nrows), data[96:96 + 8 * ncols * nrows])
    return [list(values[r * ncols:(r + 1) * ncols]) for r in range(nrows)]


def lake_cells(code):
    """(row, column, bed in m) of the lake's cells, 1-based, from the input grids."""
    _, codes = cc.read_grid("input/lake_codes_wide.asc")
    _, dem = cc.read_grid("input/dem_lake.asc")
    _, capacity = cc.read_grid("input/max_pond_wide.asc")  # m
    return [(r + 1, c + 1, dem[r][c] - capacity[r][c])
            for r in range(len(codes)) for c in range(len(codes[r])) if codes[r][c] == code]


failures = []
states = STATE + sorted(os.path.basename(p) for p in glob.glob(os.path.join(WHOLE, "state.txt_*")))
if "state.txt_0" not in states:
    cc.fail(f"the uncut run wrote no model-state file in {WHOLE}")
failures += [f"the uncut run wrote no {n}" for n in states
             if not os.path.exists(os.path.join(WHOLE, n))]
failures += cc.differing_files([os.path.join(WHOLE, n) for n in states
                                if os.path.exists(os.path.join(WHOLE, n))], SECOND)
statistics = sorted(os.path.basename(p) for p in glob.glob(os.path.join(WHOLE, "*.stat")))
failures += [f"{SECOND} holds no {n}" for n in statistics + LAKES
             if not os.path.exists(os.path.join(SECOND, n))]
failures += cc.differing_hour_rows([n for n in statistics + LAKES
                                    if os.path.exists(os.path.join(SECOND, n))],
                                   WHOLE, SECOND, 11, 24)

ponds = read_binary(os.path.join(FIRST, "pond.asc"))  # mm
for code, name in enumerate(LAKES):
    rows = cc.read_reservoir(os.path.join(FIRST, name))
    last = rows[-1]
    if (last["DD"].strip(), last["HH"].strip()) != ("21", "10"):
        cc.fail(f"{FIRST}/{name} does not end at 21.6. 10 h")
    level = float(last["W[m]"])
    volume = float(last["V[m3]"])
    cells = lake_cells(code)
    wet = [(r, c, bed) for r, c, bed in cells if bed < level]
    level_volume = sum(CELL_AREA * (level - bed) for _, _, bed in wet)
    # The level is printed to 1 mm: over the wet cells half of that.
    cc.expect_near(f"{name}: volume at the cut from its level {level} m over {len(wet)} wet cells",
                   volume, level_volume, len(wet) * CELL_AREA * cc.half_unit(last["W[m]"]))
    if code == 1:
        if len(wet) < 2:
            cc.fail(f"{name}: {len(wet)} wet cell(s) at the cut; the case needs two at least")
        stored = sum(ponds[r - 1][c - 1] / 1000.0 * CELL_AREA for r, c, _ in cells)
        before_routing = volume + float(last["Qout[m3]"]) - float(last["Qin[m3]"])
        cc.expect_near(f"{name}: ponds of the state at the cut (V + Qout - Qin of 10 h)", stored,
                       before_routing,
                       sum(cc.half_unit(last[k]) for k in ("V[m3]", "Qout[m3]", "Qin[m3]")))
        rows_second = cc.expect_reservoir_balance(os.path.join(SECOND, name), volume, STEP)
        if rows_second != 14:
            failures.append(f"{SECOND}/{name} holds {rows_second} rows, not 11 h to 24 h")

for failure in failures:
    print("FAILED:", failure)
if failures:
    sys.exit(1)
cc.done("lakes cut at 21.6. 10 h continue exactly; their volumes at the cut are their levels' and "
        "their balance closes across the cut")
