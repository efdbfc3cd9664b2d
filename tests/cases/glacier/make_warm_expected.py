#!/usr/bin/env python3
"""expected/out_second/: the statistics' header and second-year lines of expected/out/, and its
grids at the end of the run."""
import os
import shutil

HEADER_LINES = 3
here = os.path.dirname(os.path.abspath(__file__))
source = os.path.join(here, "expected", "out")
target = os.path.join(here, "expected", "out_second")
os.makedirs(target, exist_ok=True)
for name in sorted(os.listdir(source)):
    if name.endswith(".grd"):
        shutil.copyfile(os.path.join(source, name), os.path.join(target, name))
        continue
    with open(os.path.join(source, name)) as f:
        lines = f.readlines()
    kept = lines[:HEADER_LINES] + [
        l for l in lines[HEADER_LINES:] if l.strip() and (int(l.split()[0]), int(l.split()[1])) >= (2001, 10)
    ]
    with open(os.path.join(target, name), "w") as f:
        f.writelines(kept)
