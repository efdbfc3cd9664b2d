"""The Sitter example cut in two continues exactly (split_first.ctl, then split_second.ctl started
warm with every start flag set, against split_whole.ctl), and the cut holds surface water, which
is what the split must carry:

- the surface water grid that the first part left (binary doubles) averaged per subbasin here
  equals the first part's last line of storage.stat, and subbasin 2 holds more than 1 mm of it;
- every instance's model-state file and the surface water grid of the second part are the uncut
  run's byte for byte, and so are the second part's lines of the statistics.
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
# The first part's surface water, per subbasin, against its statistic of 22 March.
codes, _, rows = cc.read_statistic("out_first/storage.stat")
date, printed = rows[-1]
if date[:3] != (1990, 3, 22):
    cc.fail(f"out_first/storage.stat ends on {date}, not on 22 March 1990")
if printed[codes.index("2")] <= 1.0:
    cc.fail("subbasin 2 holds no surface water at the cut: the split shows nothing")
if not os.path.exists(os.path.join("out_first", WATER)):
    failures.append(f"out_first/{WATER} is missing: the state does not hold the surface water")
else:
    _, subbasins = cc.read_grid("input/subbasins.asc")
    water = binary_grid(os.path.join("out_first", WATER))
    for k, code in enumerate(codes):
        if not code.isdigit():
            continue  # the basin's average
        cells = [w for zr, wr in zip(subbasins, water) for z, w in zip(zr, wr) if z == float(code)]
        cc.expect_near(f"surface water of subbasin {code} on 22 March (mm)", printed[k],
                       sum(cells) / len(cells), 5.1e-7)

whole_files = sorted(glob.glob("out_whole/state.txt_*")) + [os.path.join("out_whole", WATER)]
if not all(os.path.exists(f) for f in whole_files) or len(whole_files) < 2:
    failures.append("the uncut run wrote no model-state file or no surface water grid")
failures += cc.differing_files(whole_files, "out_second")

for name in STATISTICS:
    with open(os.path.join("out_whole", name)) as f:
        expected = [l for l in f if l.startswith("1990\t")
                    and tuple(int(v) for v in l.split("\t")[1:3]) >= (3, 23)]
    with open(os.path.join("out_second", name)) as f:
        second_rows = [l for l in f if l.startswith("1990\t")]
    if len(expected) != 24 or second_rows != expected:
        failures.append(f"the lines of {name} of 23 March to 15 April differ from the uncut run's")

for failure in failures:
    print("FAILED:", failure)
if failures:
    sys.exit(1)
cc.done("the split continues the uncut run exactly; the cut carried "
        f"{printed[codes.index('2')]:.6f} mm of surface water in subbasin 2")
