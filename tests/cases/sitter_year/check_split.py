"""The Sitter example cut in three continues exactly: split_first.ctl (1 January to 22 March),
split_second.ctl (23 to 31 March, started warm from the first) and split_third.ctl (1 to 15 April,
started warm from the second), every start flag set, against split_whole.ctl. Both cuts hold surface
water, which is what a split must carry:

- the surface water grid that each part left (binary doubles) averaged per subbasin here equals
  that part's last line of storage.stat; at 22 March subbasin 2 holds more than 1 mm of it, at 31
  March (the end of a quarter, where a user cuts) more than 0.5 mm;
- every instance's model-state file, the surface water and velocity grids and the state stacks of
  the third part are the uncut run's byte for byte, and so are the lines of the statistics of the
  second and the third part.
"""

import glob
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

WATER = "surface_water_state.txt"
STATISTICS = ("qgsr.stat", "storage.stat", "routed_discharge.stat", "qg.stat", "qd.stat",
              "qi.stat", "qb.stat", "gwstand.stat", "infex.stat", "etr.stat", "snow_storage.stat",
              "snow_outflow.stat", "interception_storage.stat", "thaw.stat")
# part, its last day, the least surface water of subbasin 2 there (mm)
CUTS = (("out_first", (1990, 3, 22), 1.0), ("out_second", (1990, 3, 31), 0.5))
# part, its first and last (month, day)
PARTS = (("out_second", (3, 23), (3, 31)), ("out_third", (4, 1), (4, 15)))


def binary_grid(path):
    """Rows of a binary grid of doubles (12 header values), from the top row."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack("<12d", data[:96])
    ncols, nrows = int(header[0]), int(header[1])
    if len(data) != 8 * (12 + ncols * nrows):
        cc.fail(f"{path}: not a binary grid of doubles")
    values = struct.unpack(f"<{ncols * nrows}d", data[96:])
    return [list(values[r * ncols:(r + 1) * ncols]) for r in range(nrows)]


failures = []
carried = []
_, subbasins = cc.read_grid("input/subbasins.asc")
for part, day, least in CUTS:
    # The part's surface water, per subbasin, against its statistic of the cut.
    codes, _, rows = cc.read_statistic(f"{part}/storage.stat")
    date, printed = rows[-1]
    if date[:3] != day:
        cc.fail(f"{part}/storage.stat ends on {date}, not on {day}")
    if printed[codes.index("2")] <= least:
        cc.fail(f"subbasin 2 holds no more than {least} mm of surface water at the cut of {part}: "
                "the split shows nothing")
    carried.append(printed[codes.index("2")])
    if not os.path.exists(os.path.join(part, WATER)):
        failures.append(f"{part}/{WATER} is missing: the state does not hold the surface water")
        continue
    water = binary_grid(os.path.join(part, WATER))
    for k, code in enumerate(codes):
        if not code.isdigit():
            continue  # the basin's average
        cells = [w for zr, wr in zip(subbasins, water) for z, w in zip(zr, wr) if z == float(code)]
        cc.expect_near(f"surface water of subbasin {code} at the end of {part} (mm)", printed[k],
                       sum(cells) / len(cells), 5.1e-7)

# Every file of the uncut run's state: the model-state files, the surface water and velocities,
# and the grids and stacks written at the end (write code 3).
whole_files = sorted(f for f in glob.glob("out_whole/*") if os.path.isfile(f)
                     and not f.endswith(".stat") and os.path.basename(f) != "points.txt"
                     and not os.path.basename(f).startswith("MPIRegions"))
for name in ("state.txt_0", WATER, "surface_velocity_state.txt", "theta.stk"):
    if os.path.join("out_whole", name) not in whole_files:
        failures.append(f"the uncut run wrote no {name}")
failures += cc.differing_files(whole_files, "out_third")

for part, first, last in PARTS:
    for name in STATISTICS:
        with open(os.path.join("out_whole", name)) as f:
            expected = [l for l in f if l.startswith("1990\t")
                        and first <= tuple(int(v) for v in l.split("\t")[1:3]) <= last]
        with open(os.path.join(part, name)) as f:
            rows = [l for l in f if l.startswith("1990\t")]
        if not expected or rows != expected:
            failures.append(f"the lines of {part}/{name} differ from the uncut run's")

for failure in failures:
    print("FAILED:", failure)
if failures:
    sys.exit(1)
cc.done("the split continues the uncut run exactly at both cuts; they carried "
        f"{carried[0]:.6f} and {carried[1]:.6f} mm of surface water in subbasin 2")
