#!/usr/bin/env python3
"""Writes input/slidefraction1.asc to 4.asc (north, west, east, south) from input/dem.asc and
input/subbasins.asc: each basin cell sends its slides to the lower of its four neighbours in the
basin, in proportion to the drop to each; a cell without a lower neighbour sends nothing."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
NODATA = -9999.0


def read(name):
    with open(os.path.join(HERE, "input", name)) as f:
        tokens = f.read().split()
    header = tokens[:12]
    ncols, nrows = int(header[1]), int(header[3])
    values = [float(v) for v in tokens[12:]]
    return header, [values[r * ncols:(r + 1) * ncols] for r in range(nrows)]


def main():
    header, dem = read("dem.asc")
    _, zones = read("subbasins.asc")
    nrows, ncols = len(dem), len(dem[0])
    steps = [(-1, 0), (0, -1), (0, 1), (1, 0)]
    grids = [[[NODATA] * ncols for _ in range(nrows)] for _ in steps]
    for r in range(nrows):
        for c in range(ncols):
            if zones[r][c] == NODATA:
                continue
            drops = []
            for dr, dc in steps:
                rn, cn = r + dr, c + dc
                inside = 0 <= rn < nrows and 0 <= cn < ncols and zones[rn][cn] != NODATA
                drops.append(max(dem[r][c] - dem[rn][cn], 0.0) if inside else 0.0)
            total = sum(drops)
            for n, drop in enumerate(drops):
                grids[n][r][c] = round(drop / total, 4) if total > 0.0 else 0.0
    for n, grid in enumerate(grids):
        with open(os.path.join(HERE, "input", f"slidefraction{n + 1}.asc"), "w") as f:
            for key, value in zip(header[0::2], header[1::2]):
                f.write(f"{key}\t{value}\n")
            for row in grid:
                f.write("\t".join(f"{v:g}" for v in row) + "\n")


if __name__ == "__main__":
    main()
