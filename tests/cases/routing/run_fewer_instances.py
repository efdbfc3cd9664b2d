#!/usr/bin/env python3
"""A warm start at more instances than the run that wrote the state: first_day.ctl at one instance,
then second_day.ctl at --ranks instances from its state. Every instance reads the state file of
its own number, which a run of fewer instances did not write: the run ends with 64, and the first
instance's console names the missing file, the first instance's file beside it and what to do,
not only the code. At one instance the warm start runs on, and the soil water of the control cell
at its start is that of the end of the first day (both as modell_0.log holds them).

usage: run_fewer_instances.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import os
import re
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    ranks = int(args.ranks)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    for name in ("first_day.ctl", "second_day.ctl"):
        shutil.copy(os.path.join(args.source, name), args.work)
    shutil.copytree(os.path.join(args.source, "input"), os.path.join(args.work, "input"))
    env = instances.environment()
    first = instances.run(args.mpiexec, 1, [args.program, "first_day.ctl"], args.work, env, 300)
    if first.returncode != 0:
        print(first.text()[-3000:])
        print("FAILED: the first day ended with", first.returncode)
        return 1
    second = instances.run(args.mpiexec, ranks, [args.program, "second_day.ctl"], args.work, env,
                           300)
    failures = []
    if ranks == 1:
        # The soil water of the control cell at the end of the first day, as modell_0.log holds
        # it, is the second day's at its start, within the state file's six digits.
        with open(os.path.join(args.work, "modell_0.log")) as f:
            log = f.read()
        end = re.findall(r"control point r=3 c=4\) at model-end: ([0-9.]+)", log)
        start = re.findall(r"control point r=3 c=4\) at model-start: ([0-9.]+)", log)
        if second.returncode != 0:
            failures.append(f"the warm start at one instance ended with {second.returncode}")
        elif len(end) < 1 or len(start) < 2 or abs(float(start[1]) - float(end[0])) > 1e-5 * float(
                end[0]):
            failures.append(f"soil water at the end of the first day {end[:1]}, at the start of "
                            f"the second {start[1:2]}")
    else:
        message = ("error opening storage content file out_first/state.txt_1: No such file or "
                   "directory; out_first/state.txt_0 exists beside it: the state was written by "
                   "fewer instances than this run's, and each instance reads the file of its own "
                   "number: start warm with the number of instances that wrote the state")
        if second.returncode != 64:
            failures.append(f"status {second.returncode}, not 64")
        if not second.holds(message):
            failures.append(f"no message \"{message}\"")
    if failures:
        print(second.text()[-3000:])
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
