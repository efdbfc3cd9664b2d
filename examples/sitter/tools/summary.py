#!/usr/bin/env python3
"""Prints how well a run's routed discharge at the outlet fits the observed one: NSE, log-NSE and
KGE over the days of the run (tools/sitterfit.py), and the model's own fit lines at time shift 0
("LIN. R-SQUARE", "LOG. R-SQUARE") from below the series.

Usage: summary.py ROUTED_DISCHARGE_STAT OBSERVED_DISCHARGE_TXT

Python 3 standard library only.
"""

import sys

import sitterfit


def model_fit_lines(path, column=1):
    """{"LIN. R-SQUARE": value, "LOG. R-SQUARE": value} of the outlet's column at shift 0."""
    lines = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] in ("LIN. R-SQUARE", "LOG. R-SQUARE"):
                lines[fields[0]] = float(fields[1 + column])
    return lines


def main(argv):
    if len(argv) != 3:
        print(__doc__.splitlines()[4], file=sys.stderr)
        return 2
    simulated = sitterfit.read_routed(argv[1])
    observed = sitterfit.read_observed(argv[2])
    first, last = min(simulated), max(simulated)
    measures = sitterfit.fit(simulated, observed, first, last)
    print(f"Routed discharge at the outlet against the observed, {first} to {last}:")
    print(f"  NSE {measures['NSE']:.3f}, log-NSE {measures['logNSE']:.3f}, "
          f"KGE {measures['KGE']:.3f}, bias {measures['bias %']:+.1f} %")
    own = model_fit_lines(argv[1])
    if own:
        print("  the model's own fit lines (below the series in the file): " +
              ", ".join(f"{name} {value:.4f}" for name, value in own.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
