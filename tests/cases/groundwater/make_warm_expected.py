#!/usr/bin/env python3
"""expected/out_second/gw/heads_<k>.grd: the whole run's heads at the end of 21 June."""
import os
import shutil

here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(os.path.join(here, "expected", "out_second", "gw"), exist_ok=True)
for layer in (1, 2):
    shutil.copyfile(
        os.path.join(here, "expected", "out", "gw", "heads_%d_20000621.024" % layer),
        os.path.join(here, "expected", "out_second", "gw", "heads_%d.grd" % layer))
