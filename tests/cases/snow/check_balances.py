#!/usr/bin/env python3
"""Balances of a snow case, computed from its binary double grids (run sums and end states):

  check_balances.py canopy INPUT THROUGHFALL EVAPORATION STORAGE
      every basin cell: the water that reached the canopy over the run is what passed it, what
      evaporated from it and what it holds at the end (it starts empty);
  check_balances.py slides INPUT_MASS DEPOSITION MOBILE_MASS
      the basin: every mm released by slides over the run was deposited or settled as mobile
      mass, and slides did release snow.
"""

import struct
import sys

NODATA = -9999.0


def read_grid(path):
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack("<12d", data[:96])
    if header[5] != NODATA:
        sys.exit(f"{path}: not a binary grid of doubles")
    count = int(header[0]) * int(header[1])
    return struct.unpack(f"<{count}d", data[96:96 + 8 * count])


def canopy(names):
    water, through, evaporated, stored = (read_grid(name) for name in names)
    worst = 0.0
    total = 0.0
    cells = 0
    for i, w in enumerate(water):
        if w == NODATA:
            continue
        cells += 1
        total += w
        worst = max(worst, abs(w - (through[i] + evaporated[i] + stored[i])) / max(w, 1.0))
    print(f"canopy: {cells} cells, {total / cells:.3f} mm per cell, worst relative gap {worst:.2e}")
    return cells > 0 and total > 0.0 and worst <= 1e-12


def slides(names):
    released, deposited, mobile = (read_grid(name) for name in names)
    cells = [i for i, v in enumerate(released) if v != NODATA]
    out = sum(released[i] for i in cells)
    settled = sum(deposited[i] + mobile[i] for i in cells)
    print(f"slides: {out:.6f} mm released over {len(cells)} cells, {settled:.6f} mm settled")
    return out > 1.0 and abs(out - settled) <= 1e-12 * out


def main():
    checks = {"canopy": (canopy, 4), "slides": (slides, 3)}
    if len(sys.argv) < 2 or sys.argv[1] not in checks or len(sys.argv) != checks[sys.argv[1]][1] + 2:
        sys.exit(__doc__)
    check, _ = checks[sys.argv[1]]
    sys.exit(0 if check(sys.argv[2:]) else 1)


if __name__ == "__main__":
    main()
