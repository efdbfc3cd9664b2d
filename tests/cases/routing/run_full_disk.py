#!/usr/bin/env python3
"""Writing on a full disk, stood in for by a limit on the size of every file the program writes
(RLIMIT_FSIZE, with SIGXFSZ ignored, so that a write beyond it fails with EFBIG as on a full disk):
30000 bytes hold every output of routing.ctl but the model-state file of the first instance
(47 kB). The run ends with code 18 naming the instance, that file and the cause, no exception
leaves a destructor, and no instance leaves a state file, a temporary one or a commit marker.

usage: run_full_disk.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import glob
import os
import resource
import shutil
import signal
import subprocess
import sys

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

CASES = [
    # name, file size limit (bytes), text the output must hold
    ("state", 30000, "instance 0 could not write out/state.txt_0 (File too large)"),
]


def limited(limit):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return apply


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    failures = []
    for name, limit, text in CASES:
        work = os.path.join(args.work, name)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        shutil.copy(os.path.join(args.source, "routing.ctl"), work)
        shutil.copytree(os.path.join(args.source, "input"), os.path.join(work, "input"))
        # Shared-memory transports of MPI grow files of their own: the instances talk over TCP here.
        # The instances share the console: files of their own would count against the limit.
        env = instances.environment(UCX_TLS="self,tcp", MPIR_CVAR_NOLOCAL="1")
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
        for expected in (text, "Program aborted with exit code 18"):
            if expected not in diagnostics:
                failures.append(f"{name}: the first instance's diagnostics lack \"{expected}\"")
        if "terminate called" in output:
            failures.append(f"{name}: an exception left a destructor")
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
