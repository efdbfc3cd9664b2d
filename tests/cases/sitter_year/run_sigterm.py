#!/usr/bin/env python3
"""SIGTERM, as a batch scheduler sends at a job's time limit: the Sitter from 1 January to 15 April
(split_whole.ctl's period and state grids in binary doubles) is sent SIGTERM once January is done,
to the launcher (which passes it on to every instance) and to the last instance alone.

Each time the run ends with status 99 (or the launcher's 0 after passing it on, see below) and
says why, within GRACE seconds, and runs no further control file of its command line; every
statistic and the point output hold every day up to the cut, the same lines as the uncut run's
(split_whole.ctl); and a warm start from the state of the cut (split_second.ctl from the day after
the cut to 15 April) ends with the uncut run's state files byte for byte and its statistics' lines
after the cut.

usage: run_sigterm.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import datetime
import glob
import os
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import casecheck as cc  # noqa: E402
import instances  # noqa: E402

# Seconds from the signal to the end of the run: a scheduler's grace time is commonly 30 s or more.
# The run needs one step and its end (0.3 to 3.5 s on the development machine, loaded by other
# work); that it ended at the next step, not the period's end, the cut's day shows.
GRACE = 30
SIGNALLED = "month 1.1990 done"
MESSAGE = "SIGTERM received: the run ends after the step of"
TIMEOUT = 600


def replace(text, old, new):
    if old not in text:
        raise SystemExit(f"the control file lacks \"{old}\"")
    return text.replace(old, new)


def dated_rows(path):
    """The lines of a statistic or point file that hold a step, by their date."""
    with open(path, errors="replace") as f:
        return [(tuple(int(v) for v in line.split()[1:3]), line) for line in f
                if line.split()[:1] == ["1990"]]


def cut_run(args, work, target, failures):
    """Runs cut.ctl and sends SIGTERM to target once January is done; returns the cut's day."""
    log = os.path.join(work, "run.0.log")
    for name in glob.glob(os.path.join(work, "run.*.log")) + glob.glob(os.path.join(work, "run.*.err")):
        os.remove(name)
    # A control file after the cut one must not run: it is not there, and would end with 28.
    command = instances.command(args.mpiexec, args.ranks, [args.program, "cut.ctl", "never.ctl"])
    launcher = subprocess.Popen(command, cwd=work, env=instances.environment(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
    deadline = time.monotonic() + TIMEOUT
    while launcher.poll() is None and time.monotonic() < deadline:
        try:
            with open(log, errors="replace") as f:
                if SIGNALLED in f.read():
                    break
        except OSError:
            pass
        time.sleep(0.02)
    if target == "launcher":
        pid = launcher.pid
    else:
        tarnus = [pid for pid, name in instances.descendants(launcher.pid) if name == "tarnu"]
        pid = max(tarnus, key=instances.rank_of) if tarnus else launcher.pid
    sent = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    output = launcher.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
    took = time.monotonic() - sent
    text = output + "".join(instances.outputs(work, args.ranks))
    print(f"{target}: the run ended {took:.2f} s after SIGTERM with status {launcher.returncode}")
    # MPICH's launcher that passed a signal on reports 0 in place of the instances' status: with
    # a single instance always (as after Ctrl-C), with several at times on a loaded machine (seen
    # twice in full test runs beside other test runs); the line "exitcode 99" carries it.
    statuses = (0, 99) if target == "launcher" else (99,)
    if launcher.returncode not in statuses:
        print(text[-3000:])
        failures.append(f"{target}: status {launcher.returncode}, not {' or '.join(map(str, statuses))}")
    for expected in (MESSAGE, "exitcode 99"):
        if expected not in text:
            failures.append(f"{target}: no \"{expected}\"")
    if took > GRACE:
        failures.append(f"{target}: the run took {took:.1f} s after SIGTERM, more than {GRACE}")
    rows = dated_rows(os.path.join(work, "out_first", "storage.stat"))
    return rows[-1][0] if rows else None


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    args.ranks = int(args.ranks)
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copytree(os.path.join(args.source, "input"), os.path.join(work, "input"))
    for name in ("split_whole.ctl", "split_second.ctl"):
        shutil.copy(os.path.join(args.source, name), work)
    with open(os.path.join(args.source, "split_first.ctl")) as f:
        first = f.read()
    first = replace(replace(first, "\n22 end day", "\n15 end day"), "\n3 end month", "\n4 end month")
    with open(os.path.join(work, "cut.ctl"), "w") as f:
        f.write(first)

    env = instances.environment()
    whole = instances.run(args.mpiexec, args.ranks, [args.program, "split_whole.ctl"], work, env,
                          TIMEOUT)
    if whole.returncode != 0:
        print(whole.text()[-3000:])
        cc.fail(f"the uncut run ended with {whole.returncode}")
    whole_files = sorted(f for f in glob.glob(os.path.join(work, "out_whole", "*"))
                         if os.path.isfile(f) and not f.endswith(".stat")
                         and os.path.basename(f) != "points.txt"
                         and not os.path.basename(f).startswith("MPIRegions"))
    outputs = sorted(os.path.basename(p) for p in glob.glob(os.path.join(work, "out_whole", "*.stat")))
    outputs.append("points.txt")

    failures = []
    for target in ("launcher", "instance"):
        for part in ("out_first", "out_second"):
            shutil.rmtree(os.path.join(work, part), ignore_errors=True)
        cut = cut_run(args, work, target, failures)
        if cut is None or not (1, 31) <= cut < (4, 15):
            failures.append(f"{target}: the cut run ends on {cut}, not between 31 January and "
                            "15 April")
            continue
        # Every output of the cut run holds every day up to the cut, as the uncut run wrote it.
        for name in outputs:
            expected = [line for date, line in dated_rows(os.path.join(work, "out_whole", name))
                        if date <= cut]
            path = os.path.join(work, "out_first", name)
            rows = [line for _, line in dated_rows(path)] if os.path.exists(path) else []
            if rows != expected:
                failures.append(f"{target}: out_first/{name} holds {len(rows)} days, not the "
                                f"uncut run's {len(expected)} up to {cut}")

        # The warm start from the day after the cut to the end.
        start = datetime.date(1990, *cut) + datetime.timedelta(days=1)
        with open(os.path.join(args.source, "split_second.ctl")) as f:
            second = f.read()
        second = replace(replace(second, "\n23 start day", f"\n{start.day} start day"),
                         "\n3 start month", f"\n{start.month} start month")
        second = replace(replace(second, "\n31 end day", "\n15 end day"),
                         "\n3 end month", "\n4 end month")
        with open(os.path.join(work, "warm.ctl"), "w") as f:
            f.write(second)
        warm = instances.run(args.mpiexec, args.ranks, [args.program, "warm.ctl"], work, env,
                             TIMEOUT)
        if warm.returncode != 0:
            print(warm.text()[-3000:])
            failures.append(f"{target}: the warm start from {cut} ended with {warm.returncode}")
            continue
        failures += [f"{target}: {f}" for f in cc.differing_files(
            whole_files, os.path.join(work, "out_second"))]
        for name in outputs:
            expected = [line for date, line in dated_rows(os.path.join(work, "out_whole", name))
                        if date > cut]
            rows = [line for _, line in dated_rows(os.path.join(work, "out_second", name))]
            if rows != expected:
                failures.append(f"{target}: the lines of out_second/{name} after {cut} differ "
                                "from the uncut run's")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
