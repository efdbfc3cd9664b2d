#!/usr/bin/env python3
"""A state whose commit a failure interrupted after its marker: first_day.ctl writes its state,
which is then put back as a crash between the renames leaves it: the last instance's model-state
file still under its temporary name, an earlier (here: unreadable) file under the name, and the
marker listing every file of the new state with its size and checksum. second_day.ctl, started
warm from it, completes the commit with a WARNING and continues as from the state written whole:
its routed discharge and its state files are those of the same warm start from the untouched
state, byte for byte, and no marker or temporary file is left. (Without the completion the warm
start reads the earlier file and stops with code 71.)

usage: run_interrupted_commit.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import zlib

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

MARKER = "model_state.commit"


def marker(state, ranks):
    """The commit marker of the new state: every instance's model-state file with its size and
    CRC-32, found under its temporary name where it still has it."""
    lines = ["model state commit, run 0123456789abcdef at 2000-06-21 00:00:00 UTC"]
    for k in range(ranks):
        path = os.path.join(state, f"state.txt_{k}")
        with open(path + ".part" if os.path.exists(path + ".part") else path, "rb") as f:
            data = f.read()
        lines.append(f"R {len(data)} {zlib.crc32(data):08x} state.txt_{k}")
    return "\n".join(lines + ["end of the list", ""])


def run(args, cwd, control):
    return instances.run(args.mpiexec, int(args.ranks), [args.program, control], cwd,
                         instances.environment(), 300)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    ranks = int(args.ranks)
    failures = []
    shutil.rmtree(args.work, ignore_errors=True)
    interrupted = os.path.join(args.work, "interrupted")
    untouched = os.path.join(args.work, "untouched")
    os.makedirs(interrupted)
    for name in ("first_day.ctl", "second_day.ctl"):
        shutil.copy(os.path.join(args.source, name), interrupted)
    shutil.copytree(os.path.join(args.source, "input"), os.path.join(interrupted, "input"))
    first = run(args, interrupted, "first_day.ctl")
    if first.returncode != 0:
        print(first.text()[-3000:])
        print(f"FAILED: first_day.ctl ended with {first.returncode}")
        return 1
    shutil.copytree(interrupted, untouched)

    # The crash between the renames: the instances before the last renamed theirs.
    state = os.path.join(interrupted, "out_first")
    last = os.path.join(state, f"state.txt_{ranks - 1}")
    os.rename(last, last + ".part")
    with open(last, "w") as f:
        f.write("[routing_model]\nan earlier state\n")
    with open(os.path.join(state, MARKER), "w") as f:
        f.write(marker(state, ranks))

    second = run(args, interrupted, "second_day.ctl")
    reference = run(args, untouched, "second_day.ctl")
    if second.returncode != 0 or reference.returncode != 0:
        print(second.text()[-3000:])
        failures.append(f"second_day.ctl ended with {second.returncode} after the interrupted "
                        f"commit, {reference.returncode} after the whole one")
    if not second.holds("temporary file(s) took their names"):
        failures.append("no WARNING that the set-up completed the commit")
    left = glob.glob(os.path.join(state, "*.part")) + glob.glob(os.path.join(state, MARKER))
    if left:
        failures.append(f"left behind: {sorted(left)}")
    names = ["routed_discharge.stat", "reservoir_1.txt"] + [f"state.txt_{k}" for k in range(ranks)]
    for name in names:
        paths = [os.path.join(d, "out_second", name) for d in (interrupted, untouched)]
        if not all(os.path.exists(p) for p in paths):
            failures.append(f"{name} is missing")
            continue
        with open(paths[0], "rb") as a, open(paths[1], "rb") as b:
            if a.read() != b.read():
                failures.append(f"{name} differs from the warm start from the whole state")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
