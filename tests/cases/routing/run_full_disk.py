#!/usr/bin/env python3
"""Writing on a full disk, stood in for by a limit on the size of every file the program writes
(RLIMIT_FSIZE, with SIGXFSZ ignored, so that a write beyond it fails with EFBIG as on a full disk):
30000 bytes hold every output of routing.ctl but the model-state file of the first instance
(47 kB). The run ends with code 18 naming the instance, that file and the cause, no exception
leaves a destructor, and no instance leaves a state file, a temporary one or a commit marker.

A real full disk as well: the output directory is a small tmpfs (a mount namespace of its own,
unshare -m, as root; a system where that is not possible fails the test). first_day.ctl with a
point output, in ASCII or binary grids, runs once into a large tmpfs; the tmpfs is then made too small for
a second state, with the earlier state in it or emptied. The second run ends with 18, its last
message naming the instance and the cause; no temporary file is left; the earlier state stays
byte for byte; and every statistic, the point output and the goodness of fit hold every step, the
same bytes as the first run's.

usage: run_full_disk.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import glob
import os
import re
import resource
import shutil
import signal
import subprocess
import sys

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_state_failures as earlier_run  # noqa: E402

PAGE = 4096  # bytes: tmpfs counts every file in whole pages
# name, whether the earlier run's state stays in the directory, the room left for the new state
# (bytes; -1: half the state's pages): two pages fill the disk at the last step's grids, half the
# state at the stacks written after the outputs.
# Grids in ASCII are written at once, binary ones in the background and found failed later.
TMPFS_CASES = [("binary grids beside an earlier state", "binary", True, 2 * PAGE),
               ("binary grids without an earlier state", "binary", False, -1),
               ("ASCII grids beside an earlier state", "ascii", True, 2 * PAGE)]

CASES = [
    # name, file size limit (bytes), text the output must hold
    ("state", 30000, "instance 1 could not write out/state.txt_0 (File too large)"),
]


def normal_end_after_fatal(output):
    """The words of a normal end that follow a FATAL line: a failed run must not say them."""
    fatal = output.find("FATAL:")
    if fatal < 0:
        return []
    lines = [re.sub(r"^\(mpi-rank +\d+\) ", "", line).strip()
             for line in output[fatal:].splitlines()]
    return [text for text in ("reached end of simulation sucessfully", "o.k.") if text in lines]


def limited(limit):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return apply


def pages(path):
    return -(-os.path.getsize(path) // PAGE) * PAGE


def used(path):
    stat = os.statvfs(path)
    return (stat.f_blocks - stat.f_bfree) * stat.f_frsize


def inside(args, work, keep, room):
    """In a mount namespace of its own: both runs on a tmpfs at work/out_first; what the checks need
    is copied beside it."""
    state = os.path.join(work, "out_first")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", state], check=True)
    first = earlier_run.run(args, work)
    if first.returncode != 0:
        print(first.text()[-3000:])
        return 2
    # Every file of the state, as the commit marker's list would give it: the grids, the model-state
    # files and the state stacks written beside them.
    names = earlier_run.GRIDS + [f"state.txt_{k}" for k in range(int(args.ranks))] + [
        os.path.basename(p) for p in glob.glob(os.path.join(state, "*state*"))]
    state_bytes = sum(pages(os.path.join(state, name)) for name in set(names))
    shutil.copytree(state, os.path.join(work, "first"))
    size = used(state) + (room if room >= 0 else state_bytes // 2)
    if not keep:
        size -= state_bytes
        for name in os.listdir(state):
            if os.path.isfile(os.path.join(state, name)):
                os.remove(os.path.join(state, name))
    size = size // PAGE * PAGE
    subprocess.run(["mount", "-o", f"remount,size={size}", "tmpfs", state], check=True)
    second = earlier_run.run(args, work)
    with open(os.path.join(work, "second.txt"), "w") as f:
        f.write(f"{second.returncode}\n{second.text()}")
    shutil.copytree(state, os.path.join(work, "after"))
    return 0


def tmpfs_cases(args):
    failures = []
    probe = subprocess.run(["unshare", "-m", "true"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    if probe.returncode != 0:
        return [f"no mount namespace (unshare -m, as root) for the tmpfs cases: {probe.stdout}"]
    ranks = int(args.ranks)
    for name, form, keep, room in TMPFS_CASES:
        work = os.path.join(args.work, name.replace(" ", "_"))
        earlier_run.prepare(args, work, form)
        os.makedirs(os.path.join(work, "out_first"))
        command = ["unshare", "-m", sys.executable, os.path.abspath(__file__), "--inside", work,
                   "--keep", "1" if keep else "0", "--room", str(room)]
        for option in ("program", "mpiexec", "ranks", "source", "work"):
            command += [f"--{option}", getattr(args, option)]
        if subprocess.run(command, timeout=600).returncode != 0:
            failures.append(f"{name}: the runs in the tmpfs did not take place")
            continue
        with open(os.path.join(work, "second.txt"), errors="replace") as f:
            status, output = f.read().split("\n", 1)
        first = os.path.join(work, "first")
        after = os.path.join(work, "after")
        if status != "18":
            print(output[-3000:])
            failures.append(f"{name}: status {status}, not 18")
        # The end is one message: the last FATAL, naming an instance (from 1) and the cause.
        fatal = [line[line.find("FATAL:"):] for line in output.splitlines() if "FATAL:" in line]
        last = fatal[-1] if fatal else ""
        if ("No space left on device" not in last or "is not kept" not in last or
                not any(f"instance {k}" in last for k in range(1, ranks + 1))):
            failures.append(f"{name}: the last message names no instance and cause: {last!r}")
        for misleading in ("Exception in", "possible error in control file", "instance 0"):
            if misleading in output:
                failures.append(f"{name}: the output says \"{misleading}\"")
        for normal in normal_end_after_fatal(output):
            failures.append(f"{name}: the output says \"{normal}\" after a FATAL")
        left = glob.glob(os.path.join(after, "*.part")) + glob.glob(
            os.path.join(after, "*.commit"))
        if left:
            failures.append(f"{name}: left behind: {sorted(os.path.basename(p) for p in left)}")
        names = earlier_run.GRIDS + [f"state.txt_{k}" for k in range(ranks)]
        for grid in names:
            path = os.path.join(after, grid)
            if keep and (not os.path.exists(path) or
                         earlier_run.read(path) != earlier_run.read(os.path.join(first, grid))):
                failures.append(f"{name}: the earlier {grid} did not stay whole")
            if not keep and os.path.exists(path):
                failures.append(f"{name}: {grid} of the new state is there")
        whole = earlier_run.outputs(first)
        if "points.txt" not in whole or earlier_run.FIT.encode() not in whole.get(
                "routed_discharge.stat", b""):
            failures.append(f"{name}: the first run wrote {sorted(whole)} without the fit")
        for output_name, data in sorted(whole.items()):
            path = os.path.join(after, output_name)
            found = earlier_run.steps(path) if os.path.exists(path) else 0
            if found != earlier_run.STEPS:
                failures.append(f"{name}: {output_name} holds {found} steps, not "
                                f"{earlier_run.STEPS}")
            elif earlier_run.read(path) != data:
                failures.append(f"{name}: {output_name} differs from the first run's")
    return failures


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--inside")
    parser.add_argument("--keep")
    parser.add_argument("--room", type=int)
    args = parser.parse_args()
    if args.inside:
        return inside(args, args.inside, args.keep == "1", args.room)
    failures = tmpfs_cases(args)
    for name, limit, text in CASES:
        work = os.path.join(args.work, name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        shutil.copy(os.path.join(args.source, "routing.ctl"), work)
        shutil.copytree(os.path.join(args.source, "input"), os.path.join(work, "input"))
        # MPI's shared memory in files (its own, and UCX's posix) grows them past the limit: the
        # instances talk through System V shared memory here, which no file holds. Not over TCP:
        # with more instances than cores, MPI_Finalize over UCX's TCP hangs at times in any program
        # (seen in 6 of 10 runs of an empty one: 3 instances on 2 cores, MPICH 4.0.2, UCX 1.13).
        # The instances share the console: files of their own would count against the limit.
        env = instances.environment(UCX_TLS="self,sysv", MPIR_CVAR_NOLOCAL="1")
        run = subprocess.run([args.mpiexec, "-n", args.ranks, args.program, "routing.ctl"],
                             cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, errors="replace", preexec_fn=limited(limit), timeout=300)
        output = run.stdout
        with open(os.path.join(work, "output.txt"), "w") as f:
            f.write(output)
        if run.returncode != 18:
            failures.append(f"{name}: status {run.returncode}, not 18")
        # The texts are looked for in the first instance's diagnostics file: on the shared console
        # another instance's lines may cut one in two.
        try:
            with open(os.path.join(work, "Tarnu_Diag_0.xml"), errors="replace") as f:
                diagnostics = f.read()
        except OSError as error:
            diagnostics = ""
            failures.append(f"{name}: no diagnostics file of the first instance ({error})")
        for expected in (text, "exitcode 18"):
            if expected not in diagnostics:
                failures.append(f"{name}: the first instance's diagnostics lack \"{expected}\"")
        if "terminate called" in output:
            failures.append(f"{name}: an exception left a destructor")
        for normal in normal_end_after_fatal(output):
            failures.append(f"{name}: the output says \"{normal}\" after a FATAL")
        if name == "state":
            left = glob.glob(os.path.join(work, "out", "state.txt*")) + glob.glob(
                os.path.join(work, "out", "*.part")) + glob.glob(os.path.join(work, "out", "*.commit"))
            if left:
                failures.append(f"{name}: state files left behind: {sorted(left)}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
