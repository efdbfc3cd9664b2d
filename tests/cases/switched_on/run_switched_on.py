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
    "RegionalSuperposition",
    "interception_model",
    "SiltingUpModel",
    "SurfaceRoutingModel",
    "irrigation",
    "groundwater_flow",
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
SECTION_BODIES["SurfaceRoutingModel"] = (
    "1 switched on\n1440 time step (min)\n2 method\nqdsr.stat 0\nqisr.stat 0\nqbsr.stat 0\n"
    "qgsr.stat 0\nvelocity.stk\n0\nfluxes.stk\n0\n0.001 max error A_NL\n20 max steps A_NL\n"
    "1e-6 max error velocity\n50 max steps velocity\n60 shortest sub-step\n600 longest sub-step\n"
    "0.01 min crop flow depth\n1 concentration factor\n0 read grids\n")
# What a section needs elsewhere in the control file once it is on: irrigation reads its table.
COMPANIONS = {"irrigation": "[irrigation_table]\n0 number of irrigation types\n"}
# The surface routing is built up to its time step: it links the grids of the soil model,
# silting-up and the channel network, and the land use's Strickler coefficient.
SURFACE_GRIDS = [
    "none.asc landuse readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0",
    "none.asc albedo readcode = 0 defaultValue = 0.23 fillcode = 0 writecode = 0",
    "none.asc soil_types readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0",
    "none.asc SurfStorSiltingUp readcode = 0 defaultValue = 0 fillcode = 0 writecode = 0",
    "none.asc directflow readcode = 0 defaultValue = 0 fillcode = 0 writecode = 0",
    "none.asc interflow readcode = 0 defaultValue = 0 fillcode = 0 writecode = 0",
    "none.asc river_depth readcode = 0 defaultValue = -9999 fillcode = 0 writecode = 0",
    "none.asc river_width readcode = 0 defaultValue = -9999 fillcode = 0 writecode = 0",
    "$grids//zones.asc river_links fillcode = 0 writecode = 0",
]
SURFACE_TABLES = {
    "[landuse_table]\n0\n":
        "[landuse_table]\n1\n1 grassland { method = VariableDayCount; RootDist = 1.0; "
        "TReduWet = 0.95; HReduDry = 3.45;\n  JulDays = 1 366; Albedo = 0.23 0.23; rsc = 100 100; "
        "rs_interception = 20 20;\n  rs_evaporation = 250 250; LAI = 1 1; Z0 = 0.01 0.01; "
        "VCF = 0.8 0.8; RootDepth = 0.3 0.3;\n  AltDep = 0 0; }\n",
    "[soil_table]\n0\n":
        "[soil_table]\n1\n1 loam { method = MultipleHorizons; layers = 2; thickness = 0.5; "
        "ksat = 2.89e-6;\n  theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; "
        "k_recession = 0.2; }\n",
}


def with_surface_inputs(control):
    """The control file with the grids and tables the surface routing links."""
    grids = re.search(r"^\[standard_grids\]\n(\d+)\n", control, re.M)
    count = int(grids.group(1)) + len(SURFACE_GRIDS)
    control = (control[:grids.start(1)] + str(count) + "\n" + "\n".join(SURFACE_GRIDS) + "\n" +
               control[grids.end():])
    for table, filled in SURFACE_TABLES.items():
        control = control.replace(table, filled)
    return control


PREPARE = {"SurfaceRoutingModel": with_surface_inputs}
# The part a refusal names, for the modules built up to it.
MISSING = {"SurfaceRoutingModel": "the surface routing time step"}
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
    control = PREPARE.get(section, lambda text: text)(control)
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
        if section in MISSING:
            expected = expected + [f"{MISSING[section]} is not built yet"]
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
