#!/usr/bin/env python3
"""A state grid or stack that cannot be written at the end of the run (a directory stands where
its temporary file goes), in ASCII (the first instance writes it) and in binary (every instance
writes its part), after first_day.ctl wrote a whole state into out_first/.

The run ends with 26 naming the file, the instance and the cause, and nothing points at the
control file; the earlier state stays whole, byte for byte, with no temporary file or marker beside
it; and every output holds every step the run computed: each statistic and the point output of
[special_output] the 24 hourly steps of 20 June 2000, the routed discharge its goodness-of-fit
blocks too, each the same bytes as the earlier run's whole one.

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
# A point output beside the case's own outputs: the air temperature at two cells, every step.
POINTS = """
[special_output]
1 control flag
60 time step (min)
numfiles = 1;
{
header = points; filename = points.txt;
entity { ID = temperature; Symbol = T; Xcoords = 2741250, 2743750; Ycoords = 1231750, 1230750; }
}
"""
FIT = "lin. R-square"
GRIDS = ["theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
         "deltagw.asc"]
FORMATS = {
    "ascii": ("WriteAsciiGrids = 1", "WriteDoubleGrids = 0"),
    "binary": ("WriteAsciiGrids = 0", "WriteDoubleGrids = 1"),
}
CASES = [
    # name, format, the state file whose temporary file is blocked, the message's beginning
    ("a stack in ASCII", "ascii", "theta.stk",
     "error opening out_first/theta.stk.part; instance 1: Is a directory"),
    ("a grid in ASCII", "ascii", "gwstand.asc",
     "error creating out_first/gwstand.asc.part for writing in text mode.; instance 1: Is a "
     "directory"),
    ("a stack in binary", "binary", "theta.stk",
     "error opening out_first/theta.stk.part; instance 1: "),
    ("a grid in binary", "binary", "gwstand.asc",
     "error creating out_first/gwstand.asc.part for writing in binary mode.; instance 1: Is a "
     "directory"),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def steps(path):
    with open(path, errors="replace") as f:
        return sum(1 for line in f if line.split()[:1] == ["2000"])


def outputs(state):
    """The statistics and the point output of a run, by name."""
    names = glob.glob(os.path.join(state, "*.stat")) + [os.path.join(state, "points.txt")]
    return {os.path.basename(p): read(p) for p in names if os.path.exists(p)}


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
        f.write(control + POINTS)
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
        whole = outputs(state)
        for output in whole:
            os.remove(os.path.join(state, output))
        os.mkdir(os.path.join(state, blocked + ".part"))

        failed = run(args, work)
        if failed.returncode != 26:
            print(failed.text()[-3000:])
            failures.append(f"{name}: status {failed.returncode}, not 26")
        if not failed.holds(message):
            print(failed.text()[-3000:])
            failures.append(f"{name}: no message \"{message}\"")
        # After the failure nothing points at the control file or at the MPI library's insides.
        after = [o[o.find("FATAL"):] for o in failed.outputs if "FATAL" in o]
        for misleading in ("possible error in control file", "error stack"):
            if any(misleading in text for text in after):
                failures.append(f"{name}: after the failure the output says \"{misleading}\"")
        for grid, data in earlier.items():
            if read(os.path.join(state, grid)) != data:
                failures.append(f"{name}: the earlier {grid} did not stay whole")
        left = [p for p in glob.glob(os.path.join(state, "*.part")) + glob.glob(
            os.path.join(state, "*.commit")) if not os.path.isdir(p)]
        if left:
            failures.append(f"{name}: left behind: {sorted(left)}")
        if "points.txt" not in whole or "routed_discharge.stat" not in whole:
            failures.append(f"{name}: the earlier run wrote {sorted(whole)}")
        if FIT.encode() not in whole.get("routed_discharge.stat", FIT.encode()):
            failures.append(f"{name}: the earlier run wrote no goodness of fit ({FIT!r})")
        for output, data in sorted(whole.items()):
            path = os.path.join(state, output)
            found = steps(path) if os.path.exists(path) else 0
            if found != STEPS:
                failures.append(f"{name}: {output} holds {found} steps, not {STEPS}")
            elif read(path) != data:
                failures.append(f"{name}: {output} differs from the earlier run's")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
