#!/usr/bin/env python3
"""Writes the inputs of the case etp_warm_start and the control file of each of its rows (every
method of the potential evapotranspiration at the steps it runs with) from etp_warm_start.ctl.in.
Run from this folder; the outputs are committed, so the case needs no step before it runs.

Twelve cells of 500 m (two subbasins) on a slope from 640 to 760 m, inside a border that the
radiation correction derives their slopes from; one grass, one loam of 8 layers of 0.25 m; snow,
interception and the soil model beside the evapotranspiration. One station at the basin's middle
gives March weather around 0 degC: snow falls, lies over the cut and melts after it.
"""

import math
import os

ROWS, COLUMNS = 5, 6
CELL = 500.0
X0, Y0 = 2740000.0, 1230000.0
STATION = (X0 + 3 * CELL, Y0 + 2.5 * CELL)

# name: method, step (min), data, model start (hour, day), cut (hour, day: the first part's last
# step), end (hour, day); all in March 2000. The 720-minute steps and the daily ones keep one
# daylight episode open over the whole run (every step has daylight); the hourly ones close it
# every night and are cut by night, whose steps after the cut take the day's mean sunshine that
# the state keeps (a cut by day over snow is not exact: README, "Starting warm").
ROW_TABLE = {
    "penman_daily": (1, 1440, "daily", (24, 20), (24, 23), (24, 27)),
    "penman_halfday": (1, 720, "halfday", (12, 20), (12, 22), (24, 23)),
    "penman_hourly": (1, 60, "hourly", (1, 20), (4, 21), (24, 21)),
    "hamon": (2, 1440, "daily", (24, 20), (24, 23), (24, 27)),
    "wendling": (3, 1440, "daily", (24, 20), (24, 23), (24, 27)),
    "haude": (4, 1440, "daily", (24, 20), (24, 23), (24, 27)),
}
METHOD_NAMES = {1: "Penman-Monteith", 2: "HAMON", 3: "WENDLING", 4: "HAUDE"}

# Daily weather of 20 to 27 March: mean temperature (degC), precipitation (mm), relative humidity,
# wind (m/s), global radiation (Wh/m2).
DAYS = list(range(20, 28))
DAILY_T = [-4.0, -2.0, 0.0, -1.0, 0.0, -1.0, 3.0, 6.0]
DAILY_P = [6.0, 0.0, 4.0, 0.0, 8.0, 2.0, 0.0, 0.0]
DAILY_RH = [0.85, 0.7, 0.8, 0.65, 0.9, 0.8, 0.6, 0.55]
DAILY_U = [2.0, 3.5, 1.5, 2.5, 4.0, 2.0, 1.0, 3.0]
DAILY_RG = [1500.0, 4200.0, 2400.0, 3900.0, 1200.0, 2600.0, 4500.0, 4300.0]


def grid(values, nodata_border=False):
    header = (f"ncols {COLUMNS}\nnrows {ROWS}\nxllcorner {X0:.0f}\nyllcorner {Y0:.0f}\n"
              f"cellsize {CELL:.0f}\nNODATA_value -9999\n")
    lines = []
    for r in range(ROWS):
        row = []
        for c in range(COLUMNS):
            inside = 0 < r < ROWS - 1 and 0 < c < COLUMNS - 1
            row.append(values(r, c) if inside or not nodata_border else "-9999")
        lines.append(" ".join(row))
    return header + "\n".join(lines) + "\n"


def station_file(what, records):
    """records: (day, hour, value) of March 2000."""
    lines = [what, "YY MM DD HH 700", f"YY MM DD HH {STATION[0]:.0f}",
             f"YY MM DD HH {STATION[1]:.0f}", "YY MM DD HH s1"]
    lines += [f"2000 3 {day} {hour} {value:.3f}" for day, hour, value in records]
    return "\n".join(lines) + "\n"


def hourly_share(hour):
    """The share of a day's radiation in the hour ending at hour (clock): sunrise about 6.25 h,
    sunset about 18.75 h."""
    def up(t):
        return max(0.0, math.sin(math.pi * (t - 6.25) / 12.5))
    total = sum(up(h - 0.5) for h in range(1, 25))
    return up(hour - 0.5) / total


def series():
    """Per data folder and variable: the records (day, hour, value)."""
    # Values of day k (from 0) at the clock hour t; a daily record takes the day's mean.
    variables = {
        "temperature": lambda k, t: DAILY_T[k] + 3.0 * math.sin(math.pi * (t - 9.0) / 12.0),
        "temperature_14": lambda k, t: DAILY_T[k] + 3.0,
        "air_humidity": lambda k, t: DAILY_RH[k],
        "air_humidity_14": lambda k, t: DAILY_RH[k] - 0.15,
        "wind_speed": lambda k, t: DAILY_U[k],
    }
    days = list(enumerate(DAYS))
    data = {"daily": {}, "halfday": {}, "hourly": {}}
    for name, value in variables.items():
        daily = DAILY_T if name == "temperature" else None
        data["daily"][name] = [(d, 24, daily[k] if daily else value(k, 0.0)) for k, d in days]
        data["halfday"][name] = [(d, h, value(k, h - 6.0)) for k, d in days for h in (12, 24)]
        data["hourly"][name] = [(d, h, value(k, h - 0.5)) for k, d in days[:2]
                                for h in range(1, 25)]
    data["daily"]["precipitation"] = [(d, 24, DAILY_P[k]) for k, d in days]
    data["daily"]["global_radiation"] = [(d, 24, DAILY_RG[k]) for k, d in days]
    data["halfday"]["precipitation"] = [(d, h, DAILY_P[k] * (0.75 if h == 12 else 0.25))
                                        for k, d in days for h in (12, 24)]
    data["halfday"]["global_radiation"] = [
        (d, h, DAILY_RG[k] * sum(hourly_share(x) for x in range(h - 11, h + 1)))
        for k, d in days for h in (12, 24)]
    # Snow in the first night, rain in the second afternoon.
    data["hourly"]["precipitation"] = [
        (d, h, 1.0 if (k == 0 and 3 <= h <= 8) else 0.5 if (k == 1 and 15 <= h <= 17) else 0.0)
        for k, d in days[:2] for h in range(1, 25)]
    data["hourly"]["global_radiation"] = [(d, h, DAILY_RG[k] * hourly_share(h))
                                          for k, d in days[:2] for h in range(1, 25)]
    return data


def control(template, name):
    method, step, data, start, cut, end = ROW_TABLE[name]
    replace = {
        "@TITLE@": f"{METHOD_NAMES[method]} in steps of {step} min",
        "@OUT@": f"out_{name}/",
        "@DATA@": data,
        "@STEP@": str(step),
        "@METHOD@": str(method),
        "@START_HOUR@": str(start[0]), "@START_DAY@": str(start[1]),
        "@END_HOUR@": str(end[0]), "@END_DAY@": str(end[1]),
        "@SUBINTERVALS@": str(max(1, step // 60)),
        "@SUBSTEPS@": "2" if step == 60 else "1",
    }
    text = template
    for key, value in replace.items():
        text = text.replace(key, value)
    return text


def main():
    files = {
        "input/dem.asc": grid(lambda r, c: f"{640 + 30 * c + 10 * r:.0f}"),
        "input/zones.asc": grid(lambda r, c: "1" if c <= 2 else "2", nodata_border=True),
        "input/flow_times.asc": grid(lambda r, c: f"{3600 * (c if c <= 2 else c - 2)}",
                                     nodata_border=True),
    }
    for folder, variables in series().items():
        for name, records in variables.items():
            files[f"input/{folder}/{name}.dat"] = station_file(
                f"{name} at one station, {folder}; hour 24 = end of the day", records)
    with open("etp_warm_start.ctl.in") as f:
        template = f.read()
    for name in ROW_TABLE:
        files[f"{name}.ctl"] = control(template, name)
    for path, text in files.items():
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
