#!/usr/bin/env python3
"""The start once more with idle threads asleep (OMP_WAIT_POLICY=passive), on the routing case run
as one process bound by taskset, with arguments (a diagnostics file whose name holds a blank):

- two threads on a mask of one core: the program starts itself again, under its own name
  (/proc/<pid>/comm reads the program file's name, not "exe"), with every argument whole;
- TARNU_RESTART=no, or the program run by a tool (the dynamic loader, whose file is the one that
  runs, as valgrind's is): no new start, and the run ends 0;
- mpiexec -n 2 -bind-to core with one thread each: a core per thread, no new start (unless the
  machine's load exceeds its cores, which starts it again on purpose: that row is then not judged).

Every run that ends 0 passes check.py (the reservoir's balance and the head subbasins by hand).

usage: run_passive_restart.py --program P --mpiexec M --source DIR --work DIR
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

RESTARTED = "idle OpenMP threads sleep at once (OMP_WAIT_POLICY=passive"
DIAG = "diag file.xml"
# The first instance's diagnostics file under that name.
DIAG_FILE = "diag file_0.xml"
LOADER = "/lib64/ld-linux-x86-64.so.2"
TIMEOUT = 300


def prepare(source, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copy(os.path.join(source, "routing.ctl"), work)
    shutil.copytree(os.path.join(source, "input"), os.path.join(work, "input"))
    with open(os.path.join(work, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")


def watch(command, cwd, env):
    """Runs command; returns its status, its output and the names (/proc/<pid>/comm) the process
    had while its environment held OMP_WAIT_POLICY=passive."""
    process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    names = set()
    deadline = time.time() + TIMEOUT
    while process.poll() is None and time.time() < deadline:
        try:
            with open(f"/proc/{process.pid}/environ", "rb") as f:
                passive = b"OMP_WAIT_POLICY=passive\0" in f.read()
            if passive:
                with open(f"/proc/{process.pid}/comm") as f:
                    names.add(f.read().strip())
        except OSError:
            pass
        time.sleep(0.002)
    output = process.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
    return process.returncode, output, names


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    arguments = ["routing.ctl", "-diagfile:" + DIAG, "-diaglevel:INFO"]
    base = {k: v for k, v in os.environ.items()
            if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "TARNU_RESTART")}
    # name, command, extra environment, whether it starts again
    cases = [
        ("two threads on one core", ["taskset", "-c", "0", program] + arguments,
         {"OMP_NUM_THREADS": "2"}, True),
        ("the user says no", ["taskset", "-c", "0", program] + arguments,
         {"OMP_NUM_THREADS": "2", "TARNU_RESTART": "no"}, False),
        ("run by the dynamic loader", ["taskset", "-c", "0", LOADER, program] + arguments,
         {"OMP_NUM_THREADS": "2"}, False),
        ("a core for each instance's thread",
         [args.mpiexec, "-n", "2", "-bind-to", "core", program] + arguments,
         {"OMP_NUM_THREADS": "1"}, False),
    ]
    failures = []
    for name, command, extra, restarts in cases:
        work = os.path.join(args.work, name.replace(" ", "_").replace("'", ""))
        prepare(args.source, work)
        env = dict(base, **extra)
        loaded = os.getloadavg()[0] > os.cpu_count()
        status, output, names = watch(command, work, env)
        loaded = loaded or os.getloadavg()[0] > os.cpu_count()
        if status != 0:
            print(output[-3000:])
            failures.append(f"{name}: status {status}")
            continue
        restarted = RESTARTED in output
        if restarts and not restarted:
            failures.append(f"{name}: the program did not start again with sleeping threads")
        if restarts and names != {os.path.basename(program)[:15]}:
            failures.append(f"{name}: the process was called {sorted(names)} after its new start, "
                            f"not {os.path.basename(program)}")
        if not restarts and restarted and not (loaded and name.startswith("a core")):
            failures.append(f"{name}: the program started itself again")
        if not os.path.exists(os.path.join(work, DIAG_FILE)):
            failures.append(f"{name}: no diagnostics file \"{DIAG_FILE}\": an argument was lost")
        done = subprocess.run([sys.executable, os.path.join(args.source, "check.py")], cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            failures.append(f"{name}: check.py: {done.stdout.decode(errors='replace')}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
