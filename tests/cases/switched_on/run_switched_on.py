#!/usr/bin/env python3
"""A switch must never do nothing silently: each section of a sub-model that is not built yet,
switched on in the tiny case, must end the run at set-up with code 1100 naming the section. The
routing is built, but without the soil model it has no runoff to route: code 43.

usage: run_switched_on.py --program P --mpiexec M --ranks K --tiny DIR --work DIR
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

# Section, and the lines of a switched-on section: the flag, the time step and a method line for
# the sections that read one before they refuse.
SECTIONS = [
    "interception_model",
    "SiltingUpModel",
    "irrigation",
    "routing_model",
]
SWITCHED_ON = "1 switched on\n1440 time step (min)\n4 method\n"
# The routing builds its network from a complete section before it finds no runoff to route.
SECTION_BODIES = {
    "routing_model": "1 switched on\n1440 time step (min)\n1 1000 10 4 qmin qmax N S\n"
                     "routed.stat 0 statistic\nnone.txt observed discharge\n0 column descriptors\n"
                     "0 fit offset\nTG 1 (AE= 10, AF= 1)\n"
                     "OL 2 (kh= 2, kv= 20, Bh= 5, Bv= 50, Th= 1, Mh= 25, Mv= 15, I= 0.005, L= 2000, "
                     "AE= 8)\nend of the routing descriptions\n",
}
# What a section needs elsewhere in the control file once it is on: irrigation reads its table.
COMPANIONS = {"irrigation": "[irrigation_table]\n0 number of irrigation types\n"}
# The exit status keeps the lowest 8 bits of the code.
CODE = 1100
# Sections that end otherwise: their code and what their FATAL says.
OTHER_ENDS = {"routing_model": (43, ["No valid discharges for discharge routing!",
                                     "if discharges are wished."])}


def switch_on(control, section):
    """The control file with the section replaced by a switched-on one (appended when absent)."""
    pattern = re.compile(r"^\[" + re.escape(section) + r"\]\n(?:(?!\[).*\n?)*", re.M)
    body = SECTION_BODIES.get(section, SWITCHED_ON)
    replacement = f"[{section}]\n{body}\n" + COMPANIONS.get(section, "")
    if pattern.search(control):
        return pattern.sub(lambda _: replacement, control, count=1)
    return control + "\n" + replacement


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--tiny", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    with open(os.path.join(args.tiny, "tiny.ctl")) as f:
        tiny = f.read()
    env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive")
    failures = []
    for section in SECTIONS:
        work = os.path.join(args.work, section)
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(args.tiny, work, ignore=shutil.ignore_patterns("expected", "README.md"))
        with open(os.path.join(work, "switched.ctl"), "w") as f:
            f.write(switch_on(tiny, section))
        run = subprocess.run([args.mpiexec, "-n", str(args.ranks), args.program, "switched.ctl"],
                             cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=120)
        output = run.stdout.decode(errors="replace")
        code, expected = OTHER_ENDS.get(
            section, (CODE, [f"the section [{section}] is switched on",
                             f"the module {section} is not available in this build"]))
        expected = expected + [f"Program aborted with exit code {code}"]
        missing = [text for text in expected if text not in output]
        if run.returncode != code % 256 or missing or "end of initialization reached" in output:
            failures.append(section)
            print(output[-3000:])
            print(f"FAILED {section}: exit status {run.returncode}, missing {missing}")
        else:
            print(f"passed {section}")
    if failures:
        print("FAILED: " + ", ".join(failures))
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
