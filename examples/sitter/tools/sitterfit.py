#!/usr/bin/env python3
"""Reads the example's routed and observed daily discharge and measures how well they agree.

Shared by calibrate.py and plot.py. Python 3 standard library only.
"""

import datetime
import math


def read_routed(path, column="1", steps=None):
    """{date: m3/s} of one column of a routing statistic (the series above its fit lines): the
    mean of the day's steps, so that an hourly run gives daily means, not its last hour. steps, a
    dict, receives the number of steps of each day."""
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    names = [n.strip('"') for n in lines[0].split()]
    index = names.index(column)
    values = {}
    for number, line in enumerate(lines[3:], start=4):
        fields = line.split()
        if not fields or not fields[0].isdigit():
            break
        if len(fields) != len(names):
            raise ValueError(f"{path}:{number}: {len(fields)} values where the header names {len(names)}")
        date = datetime.date(int(fields[0]), int(fields[1]), int(fields[2]))
        values.setdefault(date, []).append(float(fields[index]))
    if not values:
        raise ValueError(f"{path}: no daily values")
    return daily_means(values, steps)


def daily_means(values, steps):
    if steps is not None:
        steps.update({d: len(v) for d, v in values.items()})
    return {d: sum(v) / len(v) for d, v in values.items()}


def read_observed(path):
    """{date: m3/s} of the converter's observed_discharge.txt (one header line): the mean of the
    day's records, as read_routed takes it."""
    values = {}
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f.read().splitlines()[1:], start=2):
            fields = line.split()
            if len(fields) != 5:
                raise ValueError(f"{path}:{number}: expected year month day hour value")
            date = datetime.date(int(fields[0]), int(fields[1]), int(fields[2]))
            values.setdefault(date, []).append(float(fields[4]))
    return daily_means(values, None)


def paired(simulated, observed, first, last):
    """Simulated and observed values of the days from first to last that both series hold."""
    days = sorted(d for d in simulated if first <= d <= last and d in observed)
    if not days:
        raise ValueError(f"no common day between {first} and {last}")
    return days, [simulated[d] for d in days], [observed[d] for d in days]


def nse(sim, obs):
    mean = sum(obs) / len(obs)
    return 1 - sum((s - o) ** 2 for s, o in zip(sim, obs)) / sum((o - mean) ** 2 for o in obs)


def kge(sim, obs):
    """Kling-Gupta efficiency (Gupta et al. 2009) and its correlation, variability and bias ratio."""
    n = len(obs)
    ms, mo = sum(sim) / n, sum(obs) / n
    ss = math.sqrt(sum((s - ms) ** 2 for s in sim) / n)
    so = math.sqrt(sum((o - mo) ** 2 for o in obs) / n)
    r = sum((s - ms) * (o - mo) for s, o in zip(sim, obs)) / (n * ss * so)
    alpha, beta = ss / so, ms / mo
    return 1 - math.sqrt((r - 1) ** 2 + (alpha - 1) ** 2 + (beta - 1) ** 2), r, alpha, beta


def annual_maxima(days, values):
    maxima = {}
    for d, v in zip(days, values):
        maxima[d.year] = max(maxima.get(d.year, v), v)
    return sum(maxima.values()) / len(maxima)


def fit(simulated, observed, first, last):
    """The measures of the README's table for the days from first to last."""
    days, sim, obs = paired(simulated, observed, first, last)
    efficiency, r, alpha, beta = kge(sim, obs)
    return {
        "NSE": nse(sim, obs),
        # A floor of 1 % of the mean observed flow keeps the logarithm finite on dry days.
        "logNSE": nse(*(([math.log(v + 0.01 * sum(obs) / len(obs)) for v in x]) for x in (sim, obs))),
        "KGE": efficiency,
        "r": r,
        "variability": alpha,
        "bias %": 100 * (beta - 1),
        "mean annual max": annual_maxima(days, sim),
        "observed mean annual max": annual_maxima(days, obs),
    }
