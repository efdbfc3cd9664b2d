#!/usr/bin/env python3
"""One run at a time per output directory, on the routing case (routing.ctl, into out/):

- a run that finds out/ held by a live process ends at set-up with 26 naming the directory and
  that process, and writes nothing there; a lock from another host is never taken over; a lock of
  a process that has ended, or whose number a later process took, is taken over with a WARNING
  and the run goes on;
- two runs into one directory: the second, started while the first holds it, ends with 26 naming
  the first; the first ends 0;
- every run that went on leaves no lock behind, also one that ends with a FATAL after taking it,
  and its outputs pass check.py (the reservoir's balance and the head subbasins by hand).

usage: run_one_run_per_directory.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

LOCK = "out/tarnu_run.lock"
TIMEOUT = 300


def process_start(pid):
    """Field 22 of /proc/<pid>/stat: the process's start in clock ticks after the boot."""
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    return text[text.rindex(")") + 2:].split()[19]


def lock_text(host, pid, start):
    return (f"host {host}\nprocess {pid}\nprocess_start {start}\nsince 2026-01-01 00:00:00 UTC\n"
            f"control_file other.ctl\n")


def ended_process():
    """The number of a process of this host that has ended."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def prepare(source, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copy(os.path.join(source, "routing.ctl"), work)
    shutil.copytree(os.path.join(source, "input"), os.path.join(work, "input"))


def run(args, cwd):
    return instances.run(args.mpiexec, int(args.ranks), [args.program, "routing.ctl"], cwd,
                         instances.environment(), TIMEOUT)


def check(args, cwd):
    """The outputs against the numbers check.py computes without the program."""
    done = subprocess.run([sys.executable, os.path.join(args.source, "check.py")], cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode == 0, done.stdout.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    host = socket.gethostname()
    failures = []

    sleeper = subprocess.Popen(["sleep", "600"])
    try:
        live = (sleeper.pid, process_start(sleeper.pid))
        gone = ended_process()
        # name, lock text, whether the run goes on, text of its message
        cases = [
            ("held by a live process", lock_text(host, *live), False,
             f"the output directory out is held by another run: process {live[0]} on host "
             f"{host}"),
            ("held from another host", lock_text("another-node", gone, "1"), False,
             "a lock from another host is never taken over"),
            ("left by an ended process", lock_text(host, gone, "1"), True,
             f"was held by process {gone} on host {host}"),
            ("its number taken by a later process", lock_text(host, live[0], "1"), True,
             f"was held by process {live[0]} on host {host}"),
        ]
        for name, text, goes_on, message in cases:
            work = os.path.join(args.work, name.replace(" ", "_"))
            prepare(args.source, work)
            os.makedirs(os.path.join(work, "out"))
            with open(os.path.join(work, LOCK), "w") as f:
                f.write(text)
            result = run(args, work)
            expected = 0 if goes_on else 26
            if result.returncode != expected:
                print(result.text()[-3000:])
                failures.append(f"{name}: status {result.returncode}, not {expected}")
            if not result.holds(message):
                print(result.text()[-3000:])
                failures.append(f"{name}: no message \"{message}\"")
            if goes_on:
                if os.path.exists(os.path.join(work, LOCK)):
                    failures.append(f"{name}: the lock is left behind")
                passed, report = check(args, work)
                if not passed:
                    failures.append(f"{name}: check.py: {report}")
            else:
                with open(os.path.join(work, LOCK)) as f:
                    if f.read() != text:
                        failures.append(f"{name}: the other run's lock was changed")
                written = sorted(set(os.listdir(os.path.join(work, "out"))) - {"tarnu_run.lock"})
                if written:
                    failures.append(f"{name}: wrote into the held directory: {written}")
    finally:
        sleeper.kill()
        sleeper.wait()

    # Two runs into one directory: the second starts once the first holds it.
    work = os.path.join(args.work, "two_runs")
    prepare(args.source, work)
    second = os.path.join(work, "second")
    os.makedirs(second)
    with open(os.path.join(work, "routing.ctl")) as f:
        control = f.read()
    with open(os.path.join(second, "routing.ctl"), "w") as f:
        f.write(control.replace("$set $grids = input/", "$set $grids = ../input/").replace(
            "DefaultOutputDirectory = out/", "DefaultOutputDirectory = ../out/"))
    # The first is held still (SIGSTOP to its launcher, proxies and instances) once it holds the
    # directory, so that the second starts while it runs whatever the machine's speed.
    first = subprocess.Popen(instances.command(args.mpiexec, int(args.ranks),
                                               [args.program, "routing.ctl"]),
                             cwd=work, env=instances.environment(), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    deadline = time.time() + TIMEOUT
    while not os.path.exists(os.path.join(work, LOCK)) and first.poll() is None and \
            time.time() < deadline:
        time.sleep(0.001)
    held = first.poll() is None
    if held:
        os.killpg(first.pid, signal.SIGSTOP)
    try:
        with open(os.path.join(work, LOCK)) as f:
            holder = dict(line.split(" ", 1) for line in f.read().splitlines())["process"]
    except (OSError, KeyError, ValueError):
        holder = None
    later = run(args, second) if holder is not None else None
    if held:
        os.killpg(first.pid, signal.SIGCONT)
    launcher = first.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
    if first.returncode != 0:
        print(launcher[-3000:])
        failures.append(f"two runs: the first ended with {first.returncode}")
    if holder is None:
        failures.append("two runs: the first run took no lock")
    elif later.returncode != 26 or not later.holds(
            f"held by another run: process {holder} on host {host}"):
        print(later.text()[-3000:])
        failures.append(f"two runs: the second ended with {later.returncode}, not 26 naming the "
                        f"first")
    if os.path.exists(os.path.join(work, LOCK)):
        failures.append("two runs: the lock is left behind")
    passed, report = check(args, work)
    if not passed:
        failures.append(f"two runs: check.py: {report}")

    # A FATAL after the lock was taken (a station file missing) leaves no lock; the next run
    # finds the directory free and takes it without a WARNING.
    work = os.path.join(args.work, "after_a_fatal")
    prepare(args.source, work)
    os.rename(os.path.join(work, "input", "wind_speed.dat"),
              os.path.join(work, "input", "wind_speed.away"))
    failed = run(args, work)
    if failed.returncode == 0 or not failed.holds("FATAL"):
        print(failed.text()[-3000:])
        failures.append(f"after a FATAL: status {failed.returncode}")
    if os.path.exists(os.path.join(work, LOCK)):
        failures.append("after a FATAL: the lock is left behind")
    os.rename(os.path.join(work, "input", "wind_speed.away"),
              os.path.join(work, "input", "wind_speed.dat"))
    again = run(args, work)
    if again.returncode != 0 or again.holds("takes the directory over"):
        print(again.text()[-3000:])
        failures.append(f"after a FATAL: the next run ended {again.returncode} or took a lock over")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
