#!/usr/bin/env python3
"""Ctrl-C end to end: starts tarnu on a long run, sends SIGINT to one instance, answers the menu
on standard input and checks the exit status and the output.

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
TIMEOUT = 240  # s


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
    parser.add_argument("--days", type=int, default=3660)
    parser.add_argument("--control", default="ctrlc.ctl")
    # A SpinUp pass that must not begin after the answer.
    parser.add_argument("--forbid", default=None)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    shutil.copytree(args.source, args.work, ignore=shutil.ignore_patterns("*.py", "README.md"))
    write_station_file(os.path.join(args.work, "input", "temperature.dat"), args.days)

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
                if time.monotonic() > deadline:
                    return False
                seen.wait(0.1)
        return True

    def fail(message):
        process.kill()
        print("".join(lines)[-6000:])
        print(f"FAILED: {message}")
        sys.exit(1)

    # The time loop runs once the set-up is over and the first steps are logged.
    if not wait_for("end of initialization reached"):
        fail("the run did not reach its time loop")
    time.sleep(0.2)
    instances = [pid for pid, name in descendants(process.pid) if name == "tarnu"]
    if len(instances) != args.ranks:
        fail(f"found {len(instances)} instances, expected {args.ranks}")
    # The press goes to the last instance: the first one shows the menu all the same.
    target = max(instances, key=lambda pid: rank_of(pid) or 0)
    # A press while an instance writes a file is ignored by design (the file must not be left
    # half-written): press again until the instance reports that it took a press. A press more
    # after that could open a second menu.
    taken = False
    for _ in range(40):
        try:
            os.kill(target, signal.SIGINT)
        except ProcessLookupError:
            break
        if wait_for(PRESSED, 2.0):
            taken = True
            break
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
