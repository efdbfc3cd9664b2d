#!/usr/bin/env python3
"""A switch must never do nothing silently: each section, key or coupling input switched on in
the tiny case or in the first day of the soil_hourly case must run (heat transfer, macropores) or
end the run naming what is missing: a pre-SpinUp without heat transfer (1040), the routing without
the soil model's runoff (43), the coupling's groundwater table with several instances (1009).

usage: run_switched_on.py --program P --mpiexec M --ranks K --tiny DIR --work DIR
(the soil_hourly case is taken beside the tiny case)
"""

import argparse
import os
import re
import shutil
import sys

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

# The exit status keeps the lowest 8 bits of the code.
COUPLING_WITH_MPI_TEXT = "external coupling does not work when running in MPI mode"

# A switched-on routing section: the flag, the time step and one channel.
ROUTING_BODY = ("1 switched on\n1440 time step (min)\n1 1000 10 4 qmin qmax N S\n"
                "routed.stat 0 statistic\nnone.txt observed discharge\n0 column descriptors\n"
                "0 fit offset\nTG 1 (AE= 10, AF= 1)\n"
                "OL 2 (kh= 2, kv= 20, Bh= 5, Bv= 50, Th= 1, Mh= 25, Mv= 15, I= 0.005, L= 2000, "
                "AE= 8)\nend of the routing descriptions\n")
HEAT_BODY = ("1 switched on\n1 method\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n"
             "4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemper.txt\n"
             "thaw.stat 0\ntemper.stk\n0\nthaw.asc\n0\n")
SPINUP = "[SpinUp]\n1 on\n1 2 pre-SpinUp, passes\n2 grids to classify\nCoordX 500 linear\n" \
         "CoordY 500 linear\n"
COUPLING = ("[ExternalCoupling]\n1 coupled\npartner.sync semaphore file of the partner\n"
            "1000 clock ticks between looks\nD coupling interval: a day\n"
            "1440 the partner's time step (min)\n1 grid from the partner\n"
            "partner.asc GWTableExtern 0 0\n0 grids for the partner\n"
            "0 statistics for the partner\nmodel.ready semaphore file for the partner\nready\n")
# The second soil with a macropore capacity: the same horizon as the positional row it replaces.
MACROPORE_SOIL = ("2 sandy_loam { method = MultipleHorizons; layers = 10; ksat = 4e-5; "
                  "theta_sat = 0.41; theta_res = 0.065; alpha = 7.5; Par_n = 1.89; "
                  "thickness = 0.05; FCap = 25; mSB = 35; ksat_topmodel = 4e-5; suction = 300; "
                  "MacroCapacity = 7.2; }")


def section_pattern(section):
    return re.compile(r"^\[" + re.escape(section) + r"\]\n(?:(?!\[).*\n?)*", re.M)


def replace_section(control, section, body, companion=""):
    """The control file with the section replaced by body (appended when absent)."""
    replacement = f"[{section}]\n{body}\n" + companion
    pattern = section_pattern(section)
    if pattern.search(control):
        return pattern.sub(lambda _: replacement, control, count=1)
    return control + "\n" + replacement


def edit_section(control, section, edit):
    """The control file with edit applied to the body of the section."""
    pattern = section_pattern(section)
    match = pattern.search(control)
    assert match, section
    return control[:match.start()] + edit(match.group(0)) + control[match.end():]


ROWS = [
    ("routing_model", "tiny", lambda c: replace_section(c, "routing_model", ROUTING_BODY),
     {"code": 43, "texts": ["No valid discharges for discharge routing!",
                            "if discharges are wished."], "set_up": True}),
    # Built: heat transfer and macropores run; a pre-SpinUp without heat has no soil temperatures
    # to set.
    ("heat_transfer", "soil", lambda c: replace_section(c, "heat_transfer", HEAT_BODY),
     {"code": 0, "texts": ["the end."], "set_up": False}),
    ("pre-SpinUp", "soil", lambda c: c + "\n" + SPINUP,
     {"code": 1040, "texts": ["heat transfer model not active in unsatzon_model. This is "
                              "required for pre-SpinUp!"], "set_up": False}),
    ("macropores", "soil",
     lambda c: re.sub(r"^2 sandy_loam .*$", MACROPORE_SOIL, c, count=1, flags=re.M),
     {"code": 0, "texts": ["the end."], "set_up": False}),
    # Built: the partner's table is placed in the soil profiles (soil unit tests); with more
    # than one instance the coupling refuses before it reads any grid. With one it would wait for
    # its partner, so the row runs only with more.
    ("GWTableExtern", "soil", lambda c: c + "\n" + COUPLING,
     {"code": 1009, "texts": [COUPLING_WITH_MPI_TEXT], "set_up": True}),
]


def expectation(expect, ranks, row):
    """What the row must end with at ranks instances; None: the row does not run."""
    if row == "GWTableExtern" and ranks == 1:
        return None
    return expect


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--tiny", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    soil_hourly = os.path.join(os.path.dirname(os.path.abspath(args.tiny)), "soil_hourly")
    bases = {"tiny": (args.tiny, "tiny.ctl"), "soil": (soil_hourly, "first_day.ctl")}
    env = instances.environment()
    failures = []
    for row, base, edit, expect in ROWS:
        expect = expectation(expect, args.ranks, row)
        if expect is None:
            continue
        source, control_name = bases[base]
        with open(os.path.join(source, control_name)) as f:
            control = f.read()
        work = os.path.join(args.work, re.sub(r"\W+", "_", row))
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(source, work, ignore=shutil.ignore_patterns("expected", "README.md"))
        # The soil model opens its statistics in the output directory at construction.
        os.makedirs(os.path.join(work, "out_first"), exist_ok=True)
        with open(os.path.join(work, "switched.ctl"), "w") as f:
            f.write(edit(control))
        run = instances.run(args.mpiexec, args.ranks, [args.program, "switched.ctl"], work, env,
                            120)
        output = run.text()
        code = expect["code"]
        texts = expect["texts"]
        if code != 0:
            texts = texts + [f"Program aborted with exit code {code}"]
        missing = [text for text in texts if not run.holds(text)]
        early = expect["set_up"] and run.holds("end of initialization reached")
        if run.returncode != code % 256 or missing or early:
            failures.append(row)
            print(output[-3000:])
            print(f"FAILED {row}: exit status {run.returncode}, missing {missing}"
                  + (", passed the set-up" if early else ""))
        else:
            print(f"passed {row}")
    if failures:
        print("FAILED: " + ", ".join(failures))
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
