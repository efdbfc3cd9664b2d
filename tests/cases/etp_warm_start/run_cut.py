#!/usr/bin/env python3
"""Every method of the potential evapotranspiration, at the steps it runs with, cut in two: each
row of make_input.ROW_TABLE runs uncut, then to its cut and on from there, started warm from the
state of the first part with every start flag set (soil, snow, interception). The second part's
state files (every instance's model-state file, the day's sunshine, the state grids and stacks in
binary doubles) must be the uncut run's byte for byte, and so must every row of its statistics
and point files. The water balance of the basin closes for the uncut run and for either part
(basinbalance.py: the second from the first's end stores), a number the program does not write.

With three instances a state of three continues on one as well, byte for byte. A warm start from
the state lacking snow_days.asc ends 21 with one FATAL that names the grid and its write code; one
from a directory that holds no model state (a run cut in its set-up leaves its statistics' headers
alone) says so.

usage: run_cut.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import datetime
import os
import re
import shutil
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
import basinbalance  # noqa: E402
import instances  # noqa: E402
from make_input import ROW_TABLE  # noqa: E402

# The row continued at one instance from the state of three.
FEWER = "penman_daily"
# The row whose state is taken apart.
FAULTS = "hamon"


def set_line(text, section, index, value):
    """The line index (1: the first after the section's header) of section given value, its
    comment kept; index -1: the section's last line."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.strip() == f"[{section}]")
    end = start + 1
    while end < len(lines) and lines[end].strip() and not lines[end].startswith("["):
        end += 1
    at = end - 1 if index == -1 else start + index
    words = lines[at].split(None, 1)
    lines[at] = value + (" " + words[1] if len(words) > 1 else "")
    return "\n".join(lines)


def set_time(text, first, hour_day):
    """The start (first) or end of [model_time] at hour_day (hour, day of March 2000)."""
    offset = 1 if first else 5
    text = set_line(text, "model_time", offset, str(hour_day[0]))
    return set_line(text, "model_time", offset + 1, str(hour_day[1]))


def next_step(hour_day, step):
    """The first step after the one that ends at hour_day, as the records stamp it."""
    hour, day = hour_day
    after = datetime.datetime(2000, 3, day) + datetime.timedelta(hours=hour, minutes=step)
    if after.hour == 0:
        return 24, after.day - 1
    return after.hour, after.day


def part_controls(source, name):
    """The first and the second part of the row's control, as texts."""
    method, step, data, start, cut, end = ROW_TABLE[name]
    with open(os.path.join(source, f"{name}.ctl")) as f:
        whole = f.read()
    first = set_time(whole, False, cut).replace(f"out_{name}/", f"out_{name}_first/")
    second = set_time(whole, True, next_step(cut, step))
    second = second.replace(f"out_{name}/", f"out_{name}_second/").replace(
        "DefaultOutputDirectory", f"InitialStateDirectory = out_{name}_first/\n"
        "DefaultOutputDirectory", 1)
    # Grid names are read behind the state's directory, station files are not.
    second = second.replace("$set $grids = input/", "$set $grids = ../input/")
    for section in ("snow_model", "interception_model"):
        second = set_line(second, section, -1, "1")
    soil = re.search(r"^(\d+) read control", second, re.M)
    second = second[:soil.start(1)] + "1" + second[soil.end(1):]
    return first, second


def dated(path):
    """The header lines and the dated rows (keyed by year, month, day, hour) of a statistic or a
    point file. A header line that names the run's control file (and the grids' paths as it
    gives them) is its own."""
    header, rows = [], {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) >= 4 and words[0] == "2000":
                rows[tuple(words[:4])] = line
            elif "control file" not in line:
                header.append(line)
    return header, rows


def compare(whole, part):
    """The differences of the output directory part from whole: files of the state byte for
    byte, statistics and point files by their rows."""
    failures = []
    names = sorted(n for n in os.listdir(part) if os.path.isfile(os.path.join(part, n)))
    for name in names:
        mine, theirs = os.path.join(part, name), os.path.join(whole, name)
        # The sums belong to one run; the instances' rows to one division.
        if name.endswith(".sum") or name.startswith("MPIRegions"):
            continue
        if not os.path.exists(theirs):
            failures.append(f"{mine}: the uncut run wrote no {name}")
        elif name.endswith(".stat") or (name.endswith(".txt") and not name.startswith(
                ("state.txt", "sunshine_state_"))):
            header, rows = dated(mine)
            whole_header, whole_rows = dated(theirs)
            differing = [key for key, row in rows.items() if whole_rows.get(key) != row]
            if header != whole_header or differing or not rows:
                failures.append(f"{mine}: {len(differing)} of {len(rows)} rows differ from "
                                f"{theirs} (first: {differing[:1]}), header equal: "
                                f"{header == whole_header}")
        else:
            with open(mine, "rb") as f, open(theirs, "rb") as g:
                if f.read() != g.read():
                    failures.append(f"{mine} differs from {theirs}")
    for name in ("state.txt_0", "theta.stk", "snow_days.asc", "interception_storage_Layer_1.asc"):
        if name not in names:
            failures.append(f"{part} holds no {name}")
    return failures


def run(args, work, control, ranks=None):
    return instances.run(args.mpiexec, ranks or int(args.ranks), [args.program, control], work,
                         instances.environment(), 300)


def run_row(args, name):
    work = os.path.join(args.work, name)
    os.makedirs(work)
    shutil.copytree(os.path.join(args.source, "input"), os.path.join(work, "input"))
    shutil.copy(os.path.join(args.source, f"{name}.ctl"), work)
    first, second = part_controls(args.source, name)
    for suffix, text in (("first", first), ("second", second)):
        with open(os.path.join(work, f"{name}_{suffix}.ctl"), "w") as f:
            f.write(text)
    controls = [f"{name}.ctl", f"{name}_first.ctl", f"{name}_second.ctl"]
    for control in controls:
        done = run(args, work, control)
        if done.returncode != 0 or done.holds("FATAL"):
            return [f"{name}: {control} ended with {done.returncode}:\n{done.text()[-2000:]}"]
    failures = [f"{name}: {f}" for f in compare(os.path.join(work, f"out_{name}"),
                                                 os.path.join(work, f"out_{name}_second"))]
    here = os.getcwd()
    os.chdir(work)
    try:
        failures += [f"{name}: {f}" for f in basinbalance.closing_failures(controls)]
    finally:
        os.chdir(here)
    return failures


def run_fewer(args):
    """The state of three instances continued on one."""
    work = os.path.join(args.work, FEWER)
    name = f"{FEWER}_second"
    with open(os.path.join(work, f"{name}.ctl")) as f:
        text = f.read()
    with open(os.path.join(work, f"{FEWER}_one.ctl"), "w") as f:
        f.write(text.replace(f"out_{name}/", f"out_{FEWER}_one/"))
    done = run(args, work, f"{FEWER}_one.ctl", 1)
    if done.returncode != 0:
        return [f"one instance after three: ended with {done.returncode}:\n{done.text()[-2000:]}"]
    return [f"one instance after three: {f}" for f in compare(
        os.path.join(work, f"out_{FEWER}"), os.path.join(work, f"out_{FEWER}_one"))]


def run_faults(args):
    """Warm starts from a state without snow_days.asc and from a directory without a state."""
    work = os.path.join(args.work, FAULTS)
    second = os.path.join(work, f"{FAULTS}_second.ctl")
    with open(second) as f:
        text = f.read()
    state = os.path.join(work, f"out_{FAULTS}_first")
    lacking = os.path.join(work, "state_lacking")
    shutil.copytree(state, lacking)
    os.remove(os.path.join(lacking, "snow_days.asc"))
    # What a run cut in its set-up leaves: the headers of its statistics.
    setup = os.path.join(work, "cut_in_setup")
    os.makedirs(setup)
    for name in os.listdir(state):
        if name.endswith(".stat"):
            with open(os.path.join(state, name)) as f, open(os.path.join(setup, name), "w") as g:
                g.writelines(f.readlines()[:3])
    cases = [
        ("state_lacking", "the warm start of snow_model reads state_lacking/snow_days.asc, which "
         "the run that wrote the state there did not write: a run leaves snow_days.asc for a warm "
         "start when the write code of snow_days.asc in [snow_model] has 3 as its ones digit"),
        ("cut_in_setup", "the initial-state directory cut_in_setup/ holds no model state"),
    ]
    failures = []
    for directory, message in cases:
        control = f"from_{directory}.ctl"
        with open(os.path.join(work, control), "w") as f:
            f.write(text.replace(f"InitialStateDirectory = out_{FAULTS}_first/",
                                 f"InitialStateDirectory = {directory}/").replace(
                f"out_{FAULTS}_second/", f"out_{directory}/"))
        done = run(args, work, control)
        fatal = [line for line in done.text().split("\n") if "FATAL" in line]
        if done.returncode != 21 or not done.holds(message):
            failures.append(f"{control}: ended with {done.returncode}, not 21 with \"{message}\":\n"
                            + done.text()[-2000:])
        # One FATAL tells the cause; the others only how it passed up to the entry.
        elif len([line for line in fatal if "snow_" in line]) != 1:
            failures.append(f"{control}: the cause in {len(fatal)} FATAL lines:\n"
                            + "\n".join(fatal))
    return failures


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    for option in ("program", "source", "work"):
        setattr(args, option, os.path.abspath(getattr(args, option)))
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = []
    for name in ROW_TABLE:
        failures += run_row(args, name)
    if int(args.ranks) > 1:
        failures += run_fewer(args)
    failures += run_faults(args)
    for failure in failures:
        print("FAILED:", failure)
    if failures:
        return 1
    print(f"PASSED: {len(ROW_TABLE)} rows continue their uncut runs exactly, and every balance "
          "closes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
