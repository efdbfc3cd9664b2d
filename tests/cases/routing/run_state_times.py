#!/usr/bin/env python3
"""The time a state was written for, against the start of the warm start that reads it.

first_day.ctl ends with the hourly step of 20.6.2000 24 h: every instance's state file must say so
in its section [model_time]. second_day.ctl then starts warm from it, at its own start and at
starts that do not follow that step, and from the state with the time taken out (a state of an
earlier version). Each run ends normally; only a start other than 21.6.2000 1 h gets the one
WARNING naming both times, and the state without a time a note instead.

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

CASES = [
    # name, start lines of second_day.ctl, the time taken out of the state, messages expected,
    # messages not expected
    ("the next step", START, False, [], [WARNING, NOTE]),
    ("an hour late", "2 start hour\n21 start day\n", False,
     [f"{STATE_TEXT}; the run starts at 21.6.2000 2 h, not one step (60 min) after it "
      "(21.6.2000 1 h)"], [NOTE]),
    ("the state's own day again", "1 start hour\n20 start day\n", False,
     [f"{STATE_TEXT}; the run starts at 20.6.2000 1 h"], [NOTE]),
    ("a state without its time", START, True,
     ["the warm start's state out_first/state.txt_0 keeps no time (written by an earlier "
      "version): whether it belongs to the start 21.6.2000 1 h is not checked"], [WARNING]),
]


def run(args, cwd, control):
    return instances.run(args.mpiexec, int(args.ranks), [args.program, control], cwd,
                         instances.environment(), 300)


def section_time(path):
    with open(path) as f:
        found = re.search(r"^\[model_time\]\n([^(]*)\(", f.read(), re.M)
    return found.group(1).strip() if found else None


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
    states = [os.path.join(base, "out_first", f"state.txt_{k}") for k in range(ranks)]
    for state in states:
        if section_time(state) != STATE_TIME:
            failures.append(f"{state} keeps the time {section_time(state)}, not {STATE_TIME}")

    with open(os.path.join(args.source, "second_day.ctl")) as f:
        second = f.read()
    if START not in second:
        raise SystemExit(f"second_day.ctl lacks \"{START}\"")
    for name, start, untimed, expected, unexpected in CASES:
        work = os.path.join(args.work, name.replace(" ", "_").replace("'", ""))
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(base, work)
        with open(os.path.join(work, "second_day.ctl"), "w") as f:
            f.write(second.replace(START, start))
        if untimed:
            for path in glob.glob(os.path.join(work, "out_first", "state.txt_*")):
                with open(path) as f:
                    text = f.read()
                with open(path, "w") as f:
                    f.write(text[:text.index("[model_time]")])
        warm = run(args, work, "second_day.ctl")
        if warm.returncode != 0:
            print(warm.text()[-3000:])
            failures.append(f"{name}: second_day.ctl ended with {warm.returncode}")
            continue
        for text in expected:
            if not warm.holds(text):
                failures.append(f"{name}: no message \"{text}\"")
        for text in unexpected:
            if warm.holds(text):
                failures.append(f"{name}: a message \"{text}\"")
        if warm.text().count(WARNING) > 1:
            failures.append(f"{name}: the WARNING more than once")
        # The state it leaves keeps its own last step.
        ended = section_time(os.path.join(work, "out_second", "state.txt_0"))
        if ended != "24 21 6 2000":
            failures.append(f"{name}: out_second/state.txt_0 keeps the time {ended}")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
