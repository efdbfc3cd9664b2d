#!/usr/bin/env python3
"""Brings the figures that the example's documents quote up to date with a ten-year run of the
example as shipped: the blocks between "<!-- generated: NAME -->" and "<!-- end generated -->" in
examples/sitter/README.md, examples/sitter/discharge.png, and the balance line of
tests/cases/sitter_year/README.md (from a run of that case and its check.py).

Usage: refresh_figures.py --run RUN_DIRECTORY --program TARNU [--seconds S --load "L1 L5 L15"]

RUN_DIRECTORY holds out/ and modell_0.log of the run (scripts/run-example makes it; run
`scripts/run-example --figures` to do both); S is the run's duration and L1 L5 L15 the load
averages at its end, for the README's time line (kept as it is without them).
Needs python3-matplotlib for the picture.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap

import sitterfit
import yearly

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.dirname(HERE)
ROOT = os.path.dirname(os.path.dirname(EXAMPLE))
OBSERVED = os.path.join(EXAMPLE, "input", "observed_discharge.txt")
BLOCK = re.compile(r"(<!-- generated: (\w+) -->\n)(.*?)(<!-- end generated -->)", re.S)


def table(rows, years, digits=0):
    """A markdown table of {name: {year: value}} with a column per year and their mean."""
    lines = ["| year | " + " | ".join(str(y) for y in years) + " | mean |",
             "|---|" + "---|" * (len(years) + 1)]
    for name, values in rows.items():
        mean = sum(values[y] for y in years) / len(years)
        lines.append(f"| {name} | " + " | ".join(f"{values[y]:.{digits}f}" for y in years)
                     + f" | {mean:.{digits}f} |")
    return "\n".join(lines)


def statistic(out, name):
    return yearly.basin_means(os.path.join(out, name))


def snow_block(run, out, years):
    snow = statistic(out, "snow_storage.stat")
    rows = {
        "largest snow water equivalent": yearly.per_year(snow, max),
        "days with a basin mean above 5 mm": yearly.per_year(snow, lambda v: sum(x > 5 for x in v)),
        "outflow from the snow cover": yearly.per_year(statistic(out, "snow_outflow.stat"), sum),
        "precipitation": yearly.per_year(statistic(out, "precipitation.stat"), sum),
    }
    return table(rows, years)


def interception_block(run, out, years):
    evaporation = yearly.per_year(statistic(out, "interception_evap.stat"), sum)
    low = min(years, key=evaporation.get)
    high = max(years, key=evaporation.get)
    mean = sum(evaporation.values()) / len(evaporation)
    return (f"Over the ten years it evaporates {mean:.0f} mm a year from the canopy "
            f"({evaporation[low]:.0f} in {low} to {evaporation[high]:.0f} in {high}).")


def balance_block(run, out, years):
    mm_per_day = 86400 / (yearly.BASIN_KM2 * 1000)
    routed = sitterfit.read_routed(os.path.join(out, "routed_discharge.stat"))
    observed = sitterfit.read_observed(OBSERVED)
    rows = {
        "P": yearly.per_year(statistic(out, "precipitation.stat"), sum),
        "ETR": yearly.per_year(statistic(out, "etr.stat"), sum),
        "Q routed": yearly.per_year([(d.year, q * mm_per_day) for d, q in routed.items()], sum),
        "Q observed": yearly.per_year(
            [(d.year, q * mm_per_day) for d, q in observed.items() if d in routed], sum),
    }
    total = {name: sum(values[y] for y in years) for name, values in rows.items()}
    log = os.path.join(run, "modell_0.log")
    soil = yearly.soil_water(log, "end") - yearly.soil_water(log, "start")
    snow_left = statistic(out, "snow_storage.stat")[-1][1]
    rest = total["P"] - total["ETR"] - total["Q routed"] - soil - snow_left
    below = 100 * (1 - total["Q routed"] / total["Q observed"])
    return (table(rows, years) + "\n\n"
            f"Over the ten years P {total['P']:.0f} = ETR {total['ETR']:.0f} + Q "
            f"{total['Q routed']:.0f} + soil water change {soil:.0f} (the log's \"mean soil water "
            f"content\" at model start and end) + snow left {snow_left:.0f} + {rest:.0f} mm still "
            "in the runoff storages and channels at the end; the routed runoff is "
            f"{abs(below):.1f} % {'below' if below >= 0 else 'above'} the observed over the ten "
            "years.")


def fit_block(run, out, years):
    path = os.path.join(out, "routed_discharge.stat")
    simulated = sitterfit.read_routed(path)
    observed = sitterfit.read_observed(OBSERVED)
    lines = ["| period | NSE | log-NSE | KGE | bias | mean annual maximum (observed) |",
             "|---|---|---|---|---|---|"]
    periods = (("1990-1994 (search)", 1990, 1994), ("1995-1999 (check)", 1995, 1999),
               ("1990-1999", 1990, 1999))
    for label, first, last in periods:
        m = sitterfit.fit(simulated, observed, min(d for d in simulated if d.year == first),
                          max(d for d in simulated if d.year == last))
        lines.append(f"| {label} | {m['NSE']:.3f} | {m['logNSE']:.3f} | {m['KGE']:.3f} | "
                     f"{m['bias %']:+.1f} % | {m['mean annual max']:.1f} m³/s "
                     f"({m['observed mean annual max']:.1f}) |")
    search = sitterfit.fit(simulated, observed, min(simulated),
                           max(d for d in simulated if d.year == 1994))
    own = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] in ("LIN. R-SQUARE", "LOG. R-SQUARE"):
                own[fields[0]] = fields[2]
    return ("\n".join(lines) + "\n\n"
            f"The model's own fit line for 1990-1999 gives \"LIN. R-SQUARE\" {own['LIN. R-SQUARE']} "
            f"and \"LOG. R-SQUARE\" {own['LOG. R-SQUARE']}. On the search half the spread of the "
            f"daily discharge is {search['variability']:.2f} of the observed (correlation "
            f"{search['r']:.2f}).")


def thaw_block(run, out, years):
    thaw = statistic(out, "thaw.stat")
    days = yearly.per_year(thaw, lambda v: sum(x != 0 for x in v))
    # Depths are written negative below the surface: the largest is the deepest.
    largest = yearly.per_year(thaw, lambda v: max(abs(x) for x in v))
    return (f"Its basin mean is not 0 on {min(days.values())} to {max(days.values())} days of "
            f"each year, and its largest basin mean in a year is {min(largest.values()):.2f} to "
            f"{max(largest.values()):.2f} m.")


def time_block(seconds, load):
    return (f"The ten years took {seconds // 60} min {seconds % 60} s on 2 instances, each with its "
            f"share of the cores as threads (`scripts/run-example` on the {os.cpu_count()}-core "
            f"development "
            f"machine, load averages {load} at the end of the run, shared with other work).")


def refresh_readme(run, seconds, load):
    out = os.path.join(run, "out")
    years = sorted(yearly.per_year(statistic(out, "precipitation.stat"), sum))
    makers = {"snow": snow_block, "interception": interception_block, "balance": balance_block,
              "fit": fit_block, "thaw": thaw_block}
    path = os.path.join(EXAMPLE, "README.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = set()

    def replace(match):
        name = match.group(2)
        found.add(name)
        if name == "time":
            if seconds is None:
                return match.group(0)
            body = time_block(seconds, load)
        else:
            body = makers[name](run, out, years)
        # Tables stay as they are; sentences are wrapped as the rest of the file.
        body = "\n\n".join(part if part.startswith("|") else textwrap.fill(part, 100)
                           for part in body.split("\n\n"))
        return match.group(1) + body + "\n" + match.group(4)

    text = BLOCK.sub(replace, text)
    missing = set(makers) - found
    if missing:
        sys.exit(f"{path}: no generated block for {', '.join(sorted(missing))}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"rewrote the figures of {path}")


def refresh_picture(run):
    picture = os.path.join(EXAMPLE, "discharge.png")
    subprocess.run([sys.executable, os.path.join(HERE, "plot.py"),
                    os.path.join(run, "out", "routed_discharge.stat"), OBSERVED, picture],
                   check=True)
    print(f"drew {picture}")


def refresh_case(program):
    """Runs tests/cases/sitter_year on one instance (as its expected/ is made) and puts the
    balance that its check.py prints into the case's README."""
    case = os.path.join(ROOT, "tests", "cases", "sitter_year")
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(os.path.join(case, "sitter_year.ctl"), work)
        shutil.copytree(os.path.join(case, "input"), os.path.join(work, "input"))
        # Idle threads asleep, as in scripts/run-example: spinning ones slow a busy machine down.
        environment = dict(os.environ, OMP_WAIT_POLICY=os.environ.get("OMP_WAIT_POLICY", "passive"))
        with open(os.path.join(work, "console.txt"), "w") as log:
            subprocess.run(["mpiexec", "-n", "1", program, "-diagfile:diagnostics",
                            "sitter_year.ctl"], cwd=work, check=True, stdout=log,
                           stderr=subprocess.STDOUT, env=environment)
        check = subprocess.run([sys.executable, os.path.join(case, "check.py")], cwd=work,
                               check=True, capture_output=True, text=True)
    balance = check.stdout.strip().splitlines()[-1]
    path = os.path.join(case, "README.md")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    at = next(i for i, line in enumerate(lines) if line.startswith("check.py closes"))
    lines[at] = ("check.py closes the year's water balance from the outputs (basin means, mm; "
                 "P, ETR and the runoff handed to the routing, the change of soil water and what "
                 f"the storages hold at the end): {balance}.")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    print(f"rewrote the balance of {path}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--run", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=int)
    parser.add_argument("--load", help="the load averages when the run ended (/proc/loadavg)")
    args = parser.parse_args(argv[1:])
    refresh_readme(os.path.abspath(args.run), args.seconds, args.load)
    refresh_picture(os.path.abspath(args.run))
    refresh_case(os.path.abspath(args.program))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
