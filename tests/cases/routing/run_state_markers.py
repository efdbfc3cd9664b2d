#!/usr/bin/env python3
"""Commit markers of an earlier run in the directories of the next one.

Chained runs: an earlier run wrote its state (here: the state second_day.ctl writes) into
out_first/ and stopped in its commit, at each point where a crash leaves it (temporary files
without marker; marker and every temporary file; marker, half the files renamed; marker, every
file renamed). first_day.ctl then runs cold and writes its own state into out_first/: it must end
normally with every state file byte for byte that of first_day.ctl in an empty directory, no
marker and no temporary file, and say what its set-up found.

Beside a marker that cannot be completed (it lists the earlier state, whose files are not there):
a cold run that reads its grids from out_first/ (second_day.ctl with read grids 0) ends normally,
changes nothing and says so; the warm start from there (second_day.ctl) is refused with code 18
naming the marker and the state file.

usage: run_state_markers.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import glob
import os
import shutil
import sys
import zlib

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

MARKER = "model_state.commit"
GRIDS = ["theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
         "deltagw.asc"]

CASES = [
    # name, the files of the earlier state renamed / left temporary, marker written,
    # WARNING of the set-up (None: the set-up says nothing of a commit)
    ("before the marker", "none", False, None),
    ("before the renames", "none", True, "temporary file(s) took their names"),
    ("between the renames", "half", True, "temporary file(s) took their names"),
    ("after the renames", "all", True, "is in place and whole"),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def marker(names, earlier):
    """The marker of the earlier commit: every file with its size and CRC-32."""
    lines = ["model state commit, run 00000000000000e1 at 2000-06-22 00:00:00 UTC"]
    for name in names:
        data = read(os.path.join(earlier, name))
        lines.append(f"R {len(data)} {zlib.crc32(data):08x} {name}")
    return "\n".join(lines + ["end of the list", ""])


def prepare(args, work, base):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name in ("first_day.ctl", "second_day.ctl"):
        shutil.copy(os.path.join(args.source, name), work)
    shutil.copytree(os.path.join(args.source, "input"), os.path.join(work, "input"))
    if base is not None:
        shutil.copytree(os.path.join(base, "out_first"), os.path.join(work, "out_first"))


def run(args, cwd, control):
    return instances.run(args.mpiexec, int(args.ranks), [args.program, control], cwd,
                         instances.environment(), 300)


def leftovers(directory):
    return sorted(glob.glob(os.path.join(directory, "*.part")) +
                  glob.glob(os.path.join(directory, MARKER)))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    ranks = int(args.ranks)
    names = GRIDS + [f"state.txt_{k}" for k in range(ranks)]
    failures = []

    # The state first_day.ctl writes into an empty directory, and the earlier run's state.
    base = os.path.join(args.work, "base")
    prepare(args, base, None)
    for control in ("first_day.ctl", "second_day.ctl"):
        done = run(args, base, control)
        if done.returncode != 0:
            print(done.text()[-3000:])
            print(f"FAILED: {control} ended with {done.returncode}")
            return 1
    expected = os.path.join(base, "out_first")
    earlier = os.path.join(base, "out_second")

    for name, renamed, marked, warning in CASES:
        work = os.path.join(args.work, name.replace(" ", "_"))
        prepare(args, work, base)
        state = os.path.join(work, "out_first")
        for i, grid in enumerate(names):
            done = renamed == "all" or (renamed == "half" and i % 2 == 0)
            write(os.path.join(state, grid if done else grid + ".part"),
                  read(os.path.join(earlier, grid)))
        if marked:
            write(os.path.join(state, MARKER), marker(names, earlier).encode())
        chained = run(args, work, "first_day.ctl")
        if chained.returncode != 0:
            print(chained.text()[-3000:])
            failures.append(f"{name}: first_day.ctl ended with {chained.returncode}")
            continue
        for grid in names:
            if read(os.path.join(state, grid)) != read(os.path.join(expected, grid)):
                failures.append(f"{name}: {grid} is not the state of this run")
        if leftovers(state):
            failures.append(f"{name}: left behind: {leftovers(state)}")
        if warning is not None and not chained.holds(warning):
            failures.append(f"{name}: no WARNING \"{warning}\"")
        if warning is None and chained.holds(MARKER):
            failures.append(f"{name}: a message about a marker where there is none")
        if chained.holds("No file of the new state is left"):
            failures.append(f"{name}: a message of a commit that failed")

    # A marker that cannot be completed: it lists the earlier state, which is not there.
    work = os.path.join(args.work, "stale_marker")
    prepare(args, work, base)
    state = os.path.join(work, "out_first")
    write(os.path.join(state, MARKER), marker(names, earlier).encode())
    with open(os.path.join(work, "second_day.ctl")) as f:
        warm = f.read()
    cold = warm.replace("1 read grids: the state of first_day.ctl", "0 read grids")
    if cold == warm:
        failures.append("second_day.ctl has no read flag to switch off")
    with open(os.path.join(work, "cold.ctl"), "w") as f:
        f.write(cold)
    before = {grid: read(os.path.join(state, grid)) for grid in names + [MARKER]}
    started = run(args, work, "cold.ctl")
    if started.returncode != 0:
        print(started.text()[-3000:])
        failures.append(f"a cold run beside the marker ended with {started.returncode}")
    for text in ("cannot be completed", "nothing in the directory"):
        if not started.holds(text):
            failures.append(f"the cold run does not say \"{text}\"")
    if started.holds("completed it"):
        failures.append("the cold run says a warm start completed the commit")
    for grid, data in before.items():
        if not os.path.exists(os.path.join(state, grid)) or read(os.path.join(state, grid)) != data:
            failures.append(f"the cold run changed {grid}")
    refused = run(args, work, "second_day.ctl")
    if refused.returncode != 18:
        failures.append(f"the warm start beside the marker ended with {refused.returncode}, not 18")
    if not refused.holds(f"is not read: out_first/{MARKER}"):
        print(refused.text()[-3000:])
        failures.append("the warm start's refusal does not name the marker")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
