#!/usr/bin/env python3
"""The time a state was written for, against the start of the warm start that reads it.

first_day.ctl ends with the hourly step of 20.6.2000 24 h: every instance's state file must say so
in its section [model_time], with its step of 60 min and its own instance. second_day.ctl then
starts warm from it, at its own start and at starts that do not follow that step, and from the
state with the time taken out (a state of an earlier version). Each run ends normally; only a
start other than 21.6.2000 1 h gets the one WARNING naming both times, the state without a time
a note instead, and a state given its section twice a WARNING naming both lines. A state that is
not the run's ends the warm start (71) saying why: of two-hour steps; with three instances,
instance 1's file copied as instance 2's (which would route instance 1's runoff on its way twice)
and instance 2's time alone changed.

usage: run_state_times.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import glob
import os
import re
import shutil
import sys

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

WARNING = "WARNING: the warm start's state"
NOTE = "keeps no time"
# The state's time, from first_day.ctl's end (hour, day, month, year) and in the messages' words.
STATE_TIME = "24 20 6 2000"
STATE_TEXT = "20.6.2000 24 h"
START = "1 start hour\n21 start day\n"
REFUSED = "error in storage file content reading the time of the state: "


def untimed(state):
    """The state as an earlier version wrote it: no section [model_time]."""
    for path in glob.glob(os.path.join(state, "state.txt_*")):
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text[:text.index("[model_time]")])


def twice(state):
    """The first instance's file with a second section [model_time] after its own: lines 462 and
    467, behind the routing's 405 lines and the soil's 56."""
    with open(os.path.join(state, "state.txt_0"), "a") as f:
        f.write("[model_time]\n24 21 6 2000 (hour day month year of the last step)\n")


def copied(state):
    shutil.copy(os.path.join(state, "state.txt_0"), os.path.join(state, "state.txt_1"))


def retimed(state):
    path = os.path.join(state, "state.txt_1")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace(f"[model_time]\n{STATE_TIME} ", "[model_time]\n23 20 6 2000 "))


def two_hour_steps(control):
    """second_day.ctl in steps of 120 min, its first step 21.6.2000 2 h."""
    return re.sub(r"^60 time step \(min\)", "120 time step (min)",
                  control.replace(START, "2 start hour\n21 start day\n"), flags=re.M)


CASES = [
    # name, fewest instances, start lines of second_day.ctl or a change of the control, a change
    # of the state, exit status, messages expected, messages not expected
    ("the next step", 1, START, None, 0, [], [WARNING, NOTE, "is given twice"]),
    ("an hour late", 1, "2 start hour\n21 start day\n", None, 0,
     [f"{STATE_TEXT}; the run starts at 21.6.2000 2 h, not one step (60 min) after it "
      "(21.6.2000 1 h)"], [NOTE]),
    ("the state's own day again", 1, "1 start hour\n20 start day\n", None, 0,
     [f"{STATE_TEXT}; the run starts at 20.6.2000 1 h"], [NOTE]),
    ("a state without its time", 1, START, untimed, 0,
     ["the warm start's state out_first/state.txt_0 keeps no time (written by an earlier "
      "version): whether it belongs to the start 21.6.2000 1 h is not checked"], [WARNING]),
    ("its time given twice", 1, START, twice, 0,
     ["file out_first/state.txt_0: the section [model_time] is given twice, in line 462 and line "
      "467; line 462 is read"],
     [WARNING]),
    ("two-hour steps", 1, two_hour_steps, None, 71,
     [REFUSED + "out_first/state.txt_0 holds the state of a run of steps of 60 min, and this run "
      "takes steps of 120 min"], []),
    ("the first instance's file copied", 2, START, copied, 71,
     [REFUSED + "out_first/state.txt_1 holds the state of instance 1, not of instance 2, which "
      "reads it"], []),
    ("another time in one file", 2, START, retimed, 71,
     [REFUSED + "out_first/state.txt_1 of instance 2 holds the state after the step of 20.6.2000 "
      "23 h, out_first/state.txt_0 of instance 1 the state after the step of 20.6.2000 24 h: the "
      "instances' files of one warm start belong to different runs"], []),
]


def run(args, cwd, control):
    return instances.run(args.mpiexec, int(args.ranks), [args.program, control], cwd,
                         instances.environment(), 300)


def section_lines(path):
    """The values of the lines of the section [model_time] of the state file at path."""
    with open(path) as f:
        found = re.search(r"^\[model_time\]\n((?:[^\n]+\n)*)", f.read(), re.M)
    if not found:
        return []
    return [line.split("(")[0].strip() for line in found.group(1).splitlines()]


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    ranks = int(args.ranks)
    failures = []

    base = os.path.join(args.work, "base")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    shutil.copy(os.path.join(args.source, "first_day.ctl"), base)
    shutil.copytree(os.path.join(args.source, "input"), os.path.join(base, "input"))
    first = run(args, base, "first_day.ctl")
    if first.returncode != 0:
        print(first.text()[-3000:])
        print(f"FAILED: first_day.ctl ended with {first.returncode}")
        return 1
    for k in range(ranks):
        state = os.path.join(base, "out_first", f"state.txt_{k}")
        kept = section_lines(state)
        wanted = [STATE_TIME, "60", str(k + 1)]
        if kept != wanted:
            failures.append(f"{state} keeps {kept} in [model_time], not {wanted}")

    with open(os.path.join(args.source, "second_day.ctl")) as f:
        second = f.read()
    if START not in second:
        raise SystemExit(f"second_day.ctl lacks \"{START}\"")
    for name, fewest, start, change, status, expected, unexpected in CASES:
        if ranks < fewest:
            continue
        work = os.path.join(args.work, name.replace(" ", "_").replace("'", ""))
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(base, work)
        with open(os.path.join(work, "second_day.ctl"), "w") as f:
            f.write(start(second) if callable(start) else second.replace(START, start))
        if change:
            change(os.path.join(work, "out_first"))
        warm = run(args, work, "second_day.ctl")
        if warm.returncode != status:
            print(warm.text()[-3000:])
            failures.append(f"{name}: second_day.ctl ended with {warm.returncode}, not {status}")
            continue
        for text in expected:
            if not warm.holds(text):
                failures.append(f"{name}: no message \"{text}\"")
        for text in unexpected:
            if warm.holds(text):
                failures.append(f"{name}: a message \"{text}\"")
        if warm.text().count(WARNING) > 1:
            failures.append(f"{name}: the WARNING more than once")
        if status != 0:
            # One FATAL tells the cause, however many instances found it.
            if warm.text().count(REFUSED) != 1:
                failures.append(f"{name}: the cause told {warm.text().count(REFUSED)} times")
            continue
        # The state it leaves keeps its own last step.
        ended = section_lines(os.path.join(work, "out_second", "state.txt_0"))
        if ended[:1] != ["24 21 6 2000"]:
            failures.append(f"{name}: out_second/state.txt_0 keeps the time {ended}")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
