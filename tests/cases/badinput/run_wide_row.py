#!/usr/bin/env python3
"""A zone grid whose rows are too long for one matrix block (ncols 268434997, and a file long
enough to hold them) ends every instance with code 1 and a well-formed diagnostics file: the
clean-up of the failed set-up frees only grids that were made, and no destructor throws. The file
is sparse, so that it takes no disk space.

usage: run_wide_row.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import os
import shutil
import sys
import xml.etree.ElementTree as ElementTree

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

COLUMNS = 268434997  # (COLUMNS + 1) x 8 + 24 bytes exceed the largest block
CODE = 1


def write_wide_zone_grid(path, zones):
    """The header of zones with COLUMNS columns and one row, and room for the values."""
    with open(zones) as f:
        header = f.read().split("\n")[:6]
    header[0] = f"ncols {COLUMNS}"
    header[1] = "nrows 1"
    text = "\n".join(header) + "\n"
    with open(path, "w") as f:
        f.write(text)
        f.truncate(len(text) + 2 * COLUMNS)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    shutil.copytree(args.source, args.work, ignore=shutil.ignore_patterns("*.py", "README.md"))
    write_wide_zone_grid(os.path.join(args.work, "input", "zones_wide.asc"),
                         os.path.join(args.work, "input", "zones.asc"))
    with open(os.path.join(args.work, "good.ctl")) as f:
        control = f.read().replace("$grids//zones.asc", "$grids//zones_wide.asc")
    with open(os.path.join(args.work, "wide.ctl"), "w") as f:
        f.write(control)
    run = instances.run(args.mpiexec, args.ranks, [args.program, "wide.ctl"], args.work,
                        instances.environment(), 120)
    os.remove(os.path.join(args.work, "input", "zones_wide.asc"))
    output = run.text()
    problems = []
    if run.returncode != CODE:
        problems.append(f"exit status {run.returncode}, expected {CODE}")
    for text in ["too long matrix rows", f"Program aborted with exit code {CODE}"]:
        if not run.holds(text):
            problems.append(f"no instance's output holds {text!r}")
    try:
        root = ElementTree.parse(os.path.join(args.work, "Tarnu_Diag_0.xml")).getroot()
        descriptions = [line.get("description") for line in root]
        if f"Program aborted with exit code {CODE}" not in descriptions:
            problems.append("the diagnostics file lacks the abort line")
    except (OSError, ElementTree.ParseError) as error:
        problems.append(f"the diagnostics file is not well-formed: {error}")
    if problems:
        print(output[-3000:])
        print("FAILED: " + "; ".join(problems))
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
