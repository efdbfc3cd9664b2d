#!/usr/bin/env python3
"""Ctrl-C end to end: starts tarnu on an hourly run, sends SIGINT to one instance as soon as its
time loop has begun, answers the menu on standard input and checks the exit status and the output.

usage: run_ctrlc.py --program P --mpiexec M --ranks K --answer A --source DIR --work DIR
"""

import argparse
import datetime
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

# Exit status and a text the output must hold, per answer.
EXPECTED = {
    "0": (0, "exitcode 0"),
    "1": (99, "exitcode 99"),
    "2": (98, "program manually killed by pressing Ctrl-C and selecting 2!"),
    "3": (0, "exitcode 0"),
}
MENU = "choose one of the above options"
PRESSED = "Cntr-C pressed! please wait..."
SET_UP = "end of initialization reached"
FIRST_DAY = "1.1.2000 24. h"
TIMEOUT = 240  # s
# Days of the run per instance count. The press goes out after the first day; answers 0 and 3 run
# the rest, which is what the case costs on a slow machine. Before the press the run goes on while
# the first day's line makes its way through the launcher, which on a busy machine has been seen to
# take a third of a second: on a fast machine, where a step takes about 20 us at 1 instance and
# 80 us at 3, the days outlast that two (3 instances) to five times (1 instance, whose run is
# cheap on a slow machine too).
DAYS = {1: 3660, 3: 360}


def write_station_file(path, days):
    """Hourly temperatures of three stations for the given number of days from 1.1.2000."""
    with open(path, "w") as f:
        f.write("temperature in degC, generated for the Ctrl-C case\n")
        f.write("YY MM DD HH 500 600 700\n")
        f.write("YY MM DD HH 500 1500 3500\n")
        f.write("YY MM DD HH 500 2500 1500\n")
        f.write("YY MM DD HH s1 s2 s3\n")
        date = datetime.date(2000, 1, 1)
        for _ in range(days):
            for hour in range(1, 25):
                t = hour % 7
                f.write(f"{date.year} {date.month} {date.day} {hour} {t} {t + 1} {t + 2}\n")
            date += datetime.timedelta(days=1)


def descendants(root):
    """Process ids below root, with their command names."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1: stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [root]
    while todo:
        for pid, name in children.get(todo.pop(), []):
            found.append((pid, name))
            todo.append(pid)
    return found


def handles_sigint(pid):
    """Whether the process has a handler of its own for SIGINT (neither the default action nor
    ignored)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)) != 0
    except OSError:
        pass
    return False


def rank_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            for item in f.read().split(b"\0"):
                if item.startswith(b"PMI_RANK="):
                    return int(item.split(b"=", 1)[1])
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--answer", required=True, choices=sorted(EXPECTED))
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    # Length of the station file in days, and so of the run (default: see DAYS).
    parser.add_argument("--days", type=int, default=None)
    parser.add_argument("--control", default="ctrlc.ctl")
    # A SpinUp pass that must not begin after the answer.
    parser.add_argument("--forbid", default=None)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    shutil.copytree(args.source, args.work, ignore=shutil.ignore_patterns("*.py", "README.md"))
    os.makedirs(os.path.join(args.work, "out"), exist_ok=True)
    days = args.days if args.days is not None else DAYS.get(args.ranks, DAYS[3])
    write_station_file(os.path.join(args.work, "input", "temperature.dat"), days)

    env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
    process = subprocess.Popen([args.mpiexec, "-n", str(args.ranks), args.program, args.control],
                               cwd=args.work, env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = []
    seen = threading.Condition()

    def reader():
        for raw in process.stdout:
            with seen:
                lines.append(raw.decode(errors="replace"))
                seen.notify_all()
        with seen:
            seen.notify_all()

    threading.Thread(target=reader, daemon=True).start()

    def wait_for(text, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        with seen:
            while not any(text in line for line in lines):
                if process.poll() is not None and not any(text in line for line in lines):
                    return False
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                seen.wait(min(left, 0.05))
        return True

    def fail(message):
        process.kill()
        print("".join(lines)[-6000:])
        print(f"FAILED: {message}")
        sys.exit(1)

    # The instances, found while they set up.
    deadline = time.monotonic() + TIMEOUT
    instances = []
    while len(instances) < args.ranks and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
        instances = [pid for pid, name in descendants(process.pid) if name == "tarnu"]
    if len(instances) != args.ranks:
        fail(f"found {len(instances)} instances, expected {args.ranks}")
    # The press goes to the last instance: the first one shows the menu all the same.
    target = max(instances, key=lambda pid: rank_of(pid) or 0)
    # A press before an instance's time loop would end the run (its handler may be installed for a
    # while after a file it writes during the set-up, before there is a run to tell of the press).
    # The first instance reports the end of the first day only after every instance has joined
    # the first steps' polls: from then on a press is taken, unless the target is writing a file
    # (a press is ignored then by design, so that no file is left half-written): it goes out when
    # the target's handler is installed, and again should it not be taken. A press more after the
    # one taken could open a second menu.
    if not wait_for(SET_UP) or not wait_for(FIRST_DAY):
        fail("the run did not reach its time loop")
    taken = False
    deadline = time.monotonic() + TIMEOUT
    while not taken and process.poll() is None and time.monotonic() < deadline:
        if not handles_sigint(target):
            taken = wait_for(PRESSED, 0.001)
            continue
        try:
            os.kill(target, signal.SIGINT)
        except ProcessLookupError:
            break
        taken = wait_for(PRESSED, 0.5)
    if not taken:
        fail("no press was taken")
    if not wait_for(MENU):
        fail("no Ctrl-C menu")
    process.stdin.write((args.answer + "\n").encode())
    process.stdin.flush()
    try:
        status = process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("the run did not end")
    time.sleep(0.2)
    output = "".join(lines)
    expected_status, expected_text = EXPECTED[args.answer]
    if status != expected_status:
        fail(f"exit status {status}, expected {expected_status}")
    if expected_text not in output:
        fail(f"the output lacks '{expected_text}'")
    if output.count(MENU) != 1 or output.count(PRESSED) != 1:
        fail("more than one press or menu")
    if args.forbid is not None and args.forbid in output:
        fail(f"the output holds '{args.forbid}'")
    if args.answer == "2" and "exitcode" in output:
        fail("answer 2 went on to a normal end")
    print(output[-3000:])
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
