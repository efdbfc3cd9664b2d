#!/usr/bin/env python3
"""Searches the example's assumed runoff and snow parameters on 1990-1994 and checks them on 1995-1999.

Usage (from the project root, after a release build):
  python3 examples/sitter/tools/calibrate.py [--tarnu build/release/app/tarnu] [--workers 4]
      [--generations 5] [--write] [--best-of calibration.csv]

Every evaluation runs the model on a copy of examples/sitter/sitter.ctl over 1990-1994 with the
parameters set, one instance each, and scores the routed discharge at the outlet by its
Nash-Sutcliffe efficiency against the observed. The search is scipy's differential evolution within
the ranges of PARAMETERS (a fixed seed: a rerun repeats it). The best set is then run over the ten
years; the fit of both halves is printed, the evaluations go to calibration.csv in the work
directory, and --write puts the set into sitter.ctl. Run by hand: it takes an hour or more.
--best-of skips the search and takes the best row of an earlier search's calibration.csv (a search
stopped early keeps every evaluation it finished there).
Needs python3-scipy (Debian).
"""

import argparse
import csv
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import sitterfit

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.dirname(HERE)
CALIBRATION = (datetime.date(1990, 1, 1), datetime.date(1994, 12, 31))
VALIDATION = (datetime.date(1995, 1, 1), datetime.date(1999, 12, 31))

# (name, low, high, pattern of the control-file text that holds it, replacement format).
# Ranges a hydrologist would accept for a pre-Alpine grassland basin on loam; sources in the README.
PARAMETERS = [
    ("kelsqd", 2.0, 48.0, r"^([0-9.e+-]+ ){5}kelsqd \(h\)$", "{v} {v} {v} {v} {v} kelsqd (h)"),
    ("kelsqi", 24.0, 480.0, r"^([0-9.e+-]+ ){5}kelsqi \(h\)$", "{v} {v} {v} {v} {v} kelsqi (h)"),
    ("drainage_density", 1.0, 10.0, r"^([0-9.e+-]+ ){5}drainage density$",
     "{v} {v} {v} {v} {v} drainage density"),
    ("baseflow_factor", 1.0, 50.0, r"^([0-9.e+-]+ ){5}QB-Red\.Faktor$", "{v} {v} {v} {v} {v} QB-Red.Faktor"),
    ("k_recession", 0.0, 0.8, r"k_recession = [0-9.e+-]+;", "k_recession = {v};"),
    ("degree_day_factor", 2.5, 6.0, r"^[0-9.e+-]+ C0 degree-day factor", "{v} C0 degree-day factor"),
]


def set_parameters(text, values):
    for (name, _, _, pattern, replacement), value in zip(PARAMETERS, values):
        v = f"{value:.4g}"
        text, count = re.subn(pattern, replacement.format(v=v), text, count=1, flags=re.M)
        if count != 1:
            raise ValueError(f"sitter.ctl: no line for {name} ({pattern})")
    return text


def set_period(text, last_year):
    text, count = re.subn(r"^\d{4} end year$", f"{last_year} end year", text, flags=re.M)
    if count != 1:
        raise ValueError("sitter.ctl: no end year")
    return text


def run(tarnu, text, work, last_year):
    """Runs the model on the control text in a fresh directory; returns the outlet's routed series."""
    os.makedirs(work)
    os.symlink(os.path.join(EXAMPLE, "input"), os.path.join(work, "input"))
    # The radiation correction feeds neither HAMON nor the degree-day snow: off, it only saves time.
    text = text.replace("[radiation_correction]\n1 control flag", "[radiation_correction]\n0 control flag")
    with open(os.path.join(work, "sitter.ctl"), "w", encoding="ascii") as f:
        f.write(set_period(text, last_year))
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive")
    result = subprocess.run(["mpiexec", "-n", "1", tarnu, "sitter.ctl"], cwd=work, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{work}: tarnu ended with {result.returncode}: {result.stderr[-500:]}")
    return sitterfit.read_routed(os.path.join(work, "out", "routed_discharge.stat"))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tarnu", default="build/release/app/tarnu")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--generations", type=int, default=5)
    parser.add_argument("--population", type=int, default=4, help="members per parameter")
    parser.add_argument("--work", default=None, help="work directory (default: a temporary one)")
    parser.add_argument("--write", action="store_true", help="write the best set into sitter.ctl")
    parser.add_argument("--best-of", default=None, help="an earlier search's calibration.csv")
    args = parser.parse_args(argv[1:])
    tarnu = os.path.abspath(args.tarnu)
    control = os.path.join(EXAMPLE, "sitter.ctl")
    with open(control, encoding="ascii") as f:
        template = f.read()
    observed = sitterfit.read_observed(os.path.join(EXAMPLE, "input", "observed_discharge.txt"))
    work = args.work or tempfile.mkdtemp(prefix="sitter-calibration-")
    os.makedirs(work, exist_ok=True)
    if args.best_of:
        with open(args.best_of, newline="") as f:
            rows = list(csv.reader(f))[1:]
        if not rows:
            raise ValueError(f"{args.best_of}: no evaluation")
        best = max(rows, key=lambda row: float(row[-1]))
        print(f"{len(rows)} evaluations in {args.best_of}; best NSE 1990-1994 {best[-1]}")
        return validate(tarnu, template, [float(v) for v in best[:-1]], observed, work, control,
                        args.write)
    from scipy.optimize import differential_evolution  # only the search needs scipy

    log = open(os.path.join(work, "calibration.csv"), "w", newline="")
    writer = csv.writer(log)
    writer.writerow([p[0] for p in PARAMETERS] + ["NSE 1990-1994"])
    counter = [0]

    def score(values):
        counter[0] += 1
        directory = os.path.join(work, f"run{counter[0]:04d}")
        try:
            routed = run(tarnu, set_parameters(template, values), directory, CALIBRATION[1].year)
            efficiency = sitterfit.fit(routed, observed, *CALIBRATION)["NSE"]
        finally:
            shutil.rmtree(directory, ignore_errors=True)
        writer.writerow([f"{v:.4g}" for v in values] + [f"{efficiency:.4f}"])
        log.flush()
        return -efficiency

    with ThreadPoolExecutor(args.workers) as pool:
        result = differential_evolution(
            score, [(p[1], p[2]) for p in PARAMETERS], popsize=args.population,
            maxiter=args.generations, seed=2112, polish=False, init="latinhypercube",
            updating="deferred", workers=pool.map)
    best = [float(f"{v:.4g}") for v in result.x]
    print(f"{counter[0]} evaluations; best NSE 1990-1994 {-result.fun:.3f}")
    return validate(tarnu, template, best, observed, work, control, args.write)


def validate(tarnu, template, best, observed, work, control, write):
    """Runs the set over the ten years, prints the fit of both halves, writes it when asked."""
    text = set_parameters(template, best)
    routed = run(tarnu, text, os.path.join(work, "ten_years"), VALIDATION[1].year)
    for name, value in zip([p[0] for p in PARAMETERS], best):
        print(f"  {name} = {value:g}")
    for label, period in (("1990-1994", CALIBRATION), ("1995-1999", VALIDATION)):
        measures = sitterfit.fit(routed, observed, *period)
        print(label + ": " + ", ".join(f"{k} {v:.3f}" for k, v in measures.items()))
    if write:
        partial = control + ".partial"
        with open(partial, "w", encoding="ascii") as f:
            f.write(text)
        os.replace(partial, control)
        print(f"wrote {control}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
