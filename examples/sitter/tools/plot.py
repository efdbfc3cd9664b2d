#!/usr/bin/env python3
"""Draws the example's routed discharge at the outlet against the observed into a PNG.

Usage: plot.py ROUTED_DISCHARGE_STAT OBSERVED_DISCHARGE_TXT OUTPUT_PNG

Three panels: the daily discharge of the driest and of the wettest year (by observed mean) and the
flow duration curves of the whole run. A run of shorter steps is drawn as daily means of its steps,
and the title says so. Needs python3-matplotlib (Debian).
"""

import sys

import sitterfit


def main(argv):
    if len(argv) != 4:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    steps = {}
    simulated = sitterfit.read_routed(argv[1], steps=steps)
    observed = sitterfit.read_observed(argv[2])
    days, sim, obs = sitterfit.paired(simulated, observed, min(simulated), max(simulated))
    years = sorted({d.year for d in days})
    means = {y: sum(o for d, o in zip(days, obs) if d.year == y) / sum(1 for d in days if d.year == y)
             for y in years}
    dry, wet = min(years, key=means.get), max(years, key=means.get)

    figure, axes = plt.subplots(3, 1, figsize=(10, 11))
    for ax, year, label in ((axes[0], dry, "driest"), (axes[1], wet, "wettest")):
        picked = [(d, s, o) for d, s, o in zip(days, sim, obs) if d.year == year]
        ax.plot([p[0] for p in picked], [p[2] for p in picked], color="black", lw=1, label="observed")
        ax.plot([p[0] for p in picked], [p[1] for p in picked], color="tab:blue", lw=1, label="simulated")
        ax.set_title(f"{year}, the {label} year (observed mean {means[year]:.2f} m³/s)")
        ax.set_ylabel("discharge (m³/s)")
        ax.legend()
    for values, color, label in ((obs, "black", "observed"), (sim, "tab:blue", "simulated")):
        ranked = sorted(values, reverse=True)
        exceedance = [100 * (i + 1) / (len(ranked) + 1) for i in range(len(ranked))]
        axes[2].plot(exceedance, ranked, color=color, label=label)
    axes[2].set_yscale("log")
    axes[2].set_xlabel("days exceeded (%)")
    axes[2].set_ylabel("discharge (m³/s)")
    axes[2].set_title(f"flow duration curves {years[0]}-{years[-1]}")
    axes[2].legend()
    per_day = max(steps.values())
    what = "daily discharge" if per_day == 1 else f"daily means of {per_day} steps a day"
    figure.suptitle(f"Sitter at Appenzell: {what} at the outlet")
    figure.tight_layout()
    figure.savefig(argv[3], dpi=80)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
