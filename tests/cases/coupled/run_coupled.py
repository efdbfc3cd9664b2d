#!/usr/bin/env python3
"""A partner model coupled with tarnu interval by interval (a day, or an hour): for every interval
it writes a grid and its synchronisation file, waits for the model's semaphore file and reads the
grid the model delivered. Checks that the model took each interval's grid (its zone statistic),
removed the partner's files and delivered the interval's mean temperature (with hourly steps and
daily intervals the mean of the day's 24 steps).

With --table the partner also sets the soil model's groundwater table ("GWTableExtern") and gets
back the water the move booked ("Balance"), the table and its layer: groundwater_table.py checks
them by hand and closes the run's water balance with the booked water.

usage: run_coupled.py --program P --mpiexec M --source DIR --work DIR --control FILE
                      --intervals N --steps-per-interval K [--inputs DIR --table] [--ranks R]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

import groundwater_table

TIMEOUT = 120  # s for each turn of the partner and for the end of the run
NODATA = -9999.0


def read_grid(path):
    with open(path) as f:
        lines = f.read().split("\n")
    header = {}
    for line in lines[:6]:
        key, value = line.split()
        header[key.lower()] = float(value)
    values = [float(v) for line in lines[6:] for v in line.split()]
    return header, values


def write_grid(path, header_lines, value, zones):
    """The zone grid's shape, value at every basin cell, written aside and renamed."""
    rows = []
    for zone_row in zones:
        rows.append(" ".join(str(value) if z != NODATA else "-9999" for z in zone_row))
    with open(path + ".part", "w") as f:
        f.write("\n".join(header_lines + rows) + "\n")
    os.rename(path + ".part", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--intervals", type=int, required=True)
    parser.add_argument("--steps-per-interval", type=int, required=True)
    parser.add_argument("--inputs", help="a basin's input folder, copied as input_soil/")
    parser.add_argument("--table", action="store_true", help="the partner sets the table")
    parser.add_argument("--ranks", type=int, default=1)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    shutil.copytree(args.source, args.work, ignore=shutil.ignore_patterns("*.py", "README.md"))
    if args.inputs:
        shutil.copytree(args.inputs, os.path.join(args.work, "input_soil"))
    os.chdir(args.work)
    partner = groundwater_table.Partner("input_soil", args.control) if args.table else None

    with open("input/zones.asc") as f:
        lines = f.read().split("\n")
    header_lines = lines[:6]
    ncols = int(header_lines[0].split()[1])
    cells = [float(v) for line in lines[6:] for v in line.split()]
    zones = [cells[i:i + ncols] for i in range(0, len(cells), ncols)]

    log = open("run.log", "w")
    process = subprocess.Popen(instances.command(args.mpiexec, args.ranks,
                                                 [args.program, args.control]),
                               stdout=log, stderr=subprocess.STDOUT, env=instances.environment())

    def fail(message):
        process.kill()
        log.flush()
        with open("run.log") as f:
            print(f.read()[-6000:])
        print("".join(instances.outputs(".", args.ranks))[-6000:])
        print(f"FAILED: {message}")
        sys.exit(1)

    if args.ranks > 1:
        # The coupling works with one instance only: every instance stops at set-up, none waits.
        try:
            status = process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            fail("the model did not end")
        log.close()
        refused = any("external coupling does not work when running in MPI mode" in text
                      for text in instances.outputs(".", args.ranks))
        if status == 0 or not refused:
            fail(f"{args.ranks} instances: exit status {status} without the refusal of the coupling")
        print("PASSED")
        return 0

    # With an output directory in the control file the delivered grids and statistics are there.
    out = "out/" if partner else ""
    delivered = []
    for day in range(1, args.intervals + 1):
        write_grid("partner.asc", header_lines, 10 * day, zones)
        if partner:
            partner.write_table("gw_table.asc", day)
        with open("partner.sync.part", "w") as f:
            f.write("go\n")
        os.rename("partner.sync.part", "partner.sync")
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists("model.ready"):
            if process.poll() is not None:
                fail(f"the model ended with {process.returncode} before day {day} was delivered")
            if time.monotonic() > deadline:
                fail(f"no semaphore file from the model for day {day}")
            time.sleep(0.01)
        with open("model.ready") as f:
            if f.read().strip() != "ready":
                fail("the semaphore file does not hold the configured text")
        # The model consumed what the partner wrote before it answered.
        for name in ("partner.asc", "partner.sync"):
            if os.path.exists(name):
                fail(f"{name} is still there after day {day}")
        delivered.append(read_grid(out + "temperature_out.asc"))
        if partner:
            partner.receive(day, out)
        os.remove("model.ready")

    try:
        status = process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("the model did not end")
    if status != 0:
        fail(f"exit status {status}")

    # Each day's partner grid reached the model at the day's first step: its zone statistic
    # shows 10, 20, ... in both zones and in the total at every step of the day.
    steps = args.intervals * args.steps_per_interval
    with open(out + "partner.stat") as f:
        rows = [line.split() for line in f.read().split("\n")[3:] if line.strip()]
    if len(rows) != steps:
        fail(f"partner.stat holds {len(rows)} steps, expected {steps}")
    for step, row in enumerate(rows):
        day = step // args.steps_per_interval + 1
        if [float(v) for v in row[4:]] != [10.0 * day] * 3:
            fail(f"partner.stat step {step + 1}: {row}")

    # The delivered temperature is the mean of the day's grids: its basin mean is the mean of the
    # day's statistics.
    with open(out + "temperature.stat") as f:
        stats = [float(line.split()[-1]) for line in f.read().split("\n")[3:] if line.strip()]
    if len(stats) != steps:
        fail(f"temperature.stat holds {len(stats)} steps, expected {steps}")
    k = args.steps_per_interval
    means = [sum(stats[i:i + k]) / k for i in range(0, steps, k)]
    for day, (header, values) in enumerate(delivered, start=1):
        basin = [v for v in values if v != header["nodata_value"]]
        if not basin:
            fail(f"the delivered temperature of day {day} has no basin cell")
        mean = sum(basin) / len(basin)
        if abs(mean - means[day - 1]) > 1e-3:
            fail(f"delivered temperature of day {day}: mean {mean}, statistic {means[day - 1]}")
        if len(set(basin)) < 2:
            fail(f"the delivered temperature of day {day} is flat: not the interpolated grid")

    if partner:
        message = partner.check(args.control)
        if message:
            fail(message)
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
