#!/usr/bin/env python3
"""A state grid or stack that cannot be written at the end of the run (a directory stands where
its temporary file goes), in ASCII (the first instance writes it) and in binary (every instance
writes its part), after first_day.ctl wrote a whole state into out_first/.

The run ends with 26 naming the file, the instance and the cause; the earlier state stays whole,
byte for byte, with no temporary file or marker beside it; and the statistics hold every step the
run computed: the 24 hourly steps of 20 June 2000 in each of the soil model's statistics (whose
last step comes before its state), at least the 23 before the last in every other one.

usage: run_state_failures.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import glob
import os
import shutil
import sys

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

STEPS = 24  # hourly steps of the model time, 1 to 24 h on 20 June 2000
SOIL_STATISTICS = ["gwstand.stat", "gwn.stat", "sb1.stat", "sb2.stat", "infex.stat", "qd.stat",
                   "qi.stat", "qb.stat", "qg.stat", "infilt.stat"]
GRIDS = ["theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
         "deltagw.asc"]
FORMATS = {
    "ascii": ("WriteAsciiGrids = 1", "WriteDoubleGrids = 0"),
    "binary": ("WriteAsciiGrids = 0", "WriteDoubleGrids = 1"),
}
CASES = [
    # name, format, the state file whose temporary file is blocked, the message's beginning
    ("a stack in ASCII", "ascii", "theta.stk",
     "error opening out_first/theta.stk.part; instance 0: Is a directory"),
    ("a grid in ASCII", "ascii", "gwstand.asc",
     "error creating out_first/gwstand.asc.part for writing in text mode.; instance 0: Is a "
     "directory"),
    ("a stack in binary", "binary", "theta.stk",
     "error opening out_first/theta.stk.part; instance 0: "),
    ("a grid in binary", "binary", "gwstand.asc",
     "error creating out_first/gwstand.asc.part for writing in binary mode.; instance 0: Is a "
     "directory"),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def steps(path):
    with open(path, errors="replace") as f:
        return sum(1 for line in f if line.startswith("2000\t"))


def run(args, cwd):
    return instances.run(args.mpiexec, int(args.ranks), [args.program, "first_day.ctl"], cwd,
                         instances.environment(), 300)


def prepare(args, work, form):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(args.source, "first_day.ctl")) as f:
        control = f.read()
    for line, replacement in zip(FORMATS["ascii"], FORMATS[form]):
        if line not in control:
            raise SystemExit(f"first_day.ctl lacks \"{line}\"")
        control = control.replace(line, replacement)
    with open(os.path.join(work, "first_day.ctl"), "w") as f:
        f.write(control)
    shutil.copytree(os.path.join(args.source, "input"), os.path.join(work, "input"))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    ranks = int(args.ranks)
    names = GRIDS + [f"state.txt_{k}" for k in range(ranks)]
    failures = []
    for name, form, blocked, message in CASES:
        work = os.path.join(args.work, name.replace(" ", "_"))
        prepare(args, work, form)
        first = run(args, work)
        if first.returncode != 0:
            print(first.text()[-3000:])
            failures.append(f"{name}: the earlier run ended with {first.returncode}")
            continue
        state = os.path.join(work, "out_first")
        earlier = {grid: read(os.path.join(state, grid)) for grid in names}
        statistics = sorted(os.path.basename(p) for p in glob.glob(os.path.join(state, "*.stat")))
        for statistic in statistics:
            os.remove(os.path.join(state, statistic))
        os.mkdir(os.path.join(state, blocked + ".part"))

        failed = run(args, work)
        if failed.returncode != 26:
            print(failed.text()[-3000:])
            failures.append(f"{name}: status {failed.returncode}, not 26")
        if not failed.holds(message):
            print(failed.text()[-3000:])
            failures.append(f"{name}: no message \"{message}\"")
        for grid, data in earlier.items():
            if read(os.path.join(state, grid)) != data:
                failures.append(f"{name}: the earlier {grid} did not stay whole")
        left = [p for p in glob.glob(os.path.join(state, "*.part")) + glob.glob(
            os.path.join(state, "*.commit")) if not os.path.isdir(p)]
        if left:
            failures.append(f"{name}: left behind: {sorted(left)}")
        if not statistics:
            failures.append(f"{name}: the earlier run wrote no statistic")
        for statistic in statistics:
            path = os.path.join(state, statistic)
            found = steps(path) if os.path.exists(path) else 0
            least = STEPS if statistic in SOIL_STATISTICS else STEPS - 1
            if found < least:
                failures.append(f"{name}: {statistic} holds {found} steps, not {least}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
