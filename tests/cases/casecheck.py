"""Readers and a verdict for the cases' own checks (tests/cases/*/check.py).

A check recomputes numbers from a case's inputs and outputs without the program (a balance, a hand
computation, a closed form) and compares them with what the program wrote. It runs in the case's
run directory and exits non-zero on the first disagreement, naming the file and the numbers.
"""

import glob
import math
import os
import re
import sys

NODATA = -9999.0


def half_unit(token):
    """Half a unit of the last digit of a number printed with "%g" (six significant digits, as
    the grids and the point output are written): 0 for an exact 0."""
    value = abs(float(token))
    if value == 0.0:
        return 0.0
    return 0.5 * 10.0 ** (math.floor(math.log10(value)) - 5)


def read_grid(path, rounding=False):
    """An ASCII grid: (header dict with lower-case keys, rows of floats from the top row), and
    with rounding the half units of the printed values' last digits (half_unit), row by row."""
    with open(path) as f:
        lines = f.read().split("\n")
    header = {}
    at = 0
    while at < len(lines) and lines[at].split() and not _is_number(lines[at].split()[0]):
        key, value = lines[at].split()[:2]
        header[key.lower()] = float(value)
        at += 1
    tokens = [line.split() for line in lines[at:] if line.split()]
    rows = [[float(v) for v in row] for row in tokens]
    if len(rows) != int(header["nrows"]) or any(len(r) != int(header["ncols"]) for r in rows):
        fail(f"{path}: {len(rows)} rows, not the {int(header['nrows'])} of its header")
    if rounding:
        return header, rows, [[half_unit(v) for v in row] for row in tokens]
    return header, rows


def read_points(path):
    """The point output: the dates of the steps and {symbol/column/row: [the values of the steps
    as printed]}."""
    with open(path) as f:
        lines = [line.split("\t") for line in f.read().split("\n") if line]
    names = lines[0][4:]
    series = {name: [] for name in names}
    dates = []
    for fields in lines[3:]:
        dates.append(tuple(int(v) for v in fields[:4]))
        for name, value in zip(names, fields[4:]):
            series[name].append(value)
    return dates, series


def read_statistic(path):
    """A zone statistics file: (zone codes, shares, [(date tuple, values)]), the last value of a
    line being the total average where the file has one."""
    with open(path) as f:
        lines = f.read().split("\n")
    codes = [c.strip('"') for c in lines[0].split("\t")[4:]]
    shares = [float(v) for v in lines[2].split("\t")[4:]]
    data = []
    for line in lines[3:]:
        if line.startswith("---"):
            break  # the fit blocks of a routed statistic follow
        fields = line.split("\t")
        if len(fields) < 5:
            continue
        data.append((tuple(int(v) for v in fields[:4]), [float(v) for v in fields[4:]]))
    return codes, shares, data


def decimals(path, line=3):
    """Decimals of the values on a data line of a statistics file (0-based line number)."""
    with open(path) as f:
        value = f.read().split("\n")[line].split("\t")[-1]
    return len(value.split(".")[1]) if "." in value else 0


def _is_number(token):
    try:
        float(token)
        return True
    except ValueError:
        return False


def differing_files(whole_files, second_directory):
    """The failures of a run cut in two: each of the uncut run's files that the second part's
    directory lacks or holds with other bytes."""
    failures = []
    for whole in whole_files:
        second = os.path.join(second_directory, os.path.basename(whole))
        if not os.path.exists(second):
            failures.append(f"{second} is missing")
            continue
        with open(whole, "rb") as a, open(second, "rb") as b:
            if a.read() != b.read():
                failures.append(f"{second} differs from {whole}")
    return failures


def differing_hour_rows(names, whole_directory, second_directory, first_hour=11, last_hour=18):
    """The failures of a run cut in two on 21.6.2000: each statistic whose rows of the second
    part (first_hour to last_hour) are not the uncut run's rows of those hours."""
    failures = []
    for name in names:
        with open(os.path.join(whole_directory, name)) as f:
            whole_rows = [l for l in f if l.startswith("2000\t 6\t21\t")]
        with open(os.path.join(second_directory, name)) as f:
            second_rows = [l for l in f if l.startswith("2000\t")]
        expected = [l for l in whole_rows if first_hour <= int(l.split("\t")[3]) <= last_hour]
        if len(expected) != last_hour - first_hour + 1 or second_rows != expected:
            failures.append(f"the rows of {name} of 21.6. {first_hour} h to {last_hour} h differ "
                            "from the uncut run's")
    return failures


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def expect_near(what, actual, expected, tolerance):
    """actual (the program's) within tolerance of expected (computed here)."""
    if not (abs(actual - expected) <= tolerance) or math.isnan(actual):
        fail(f"{what}: the program has {actual!r}, computed here {expected!r} "
             f"(difference {actual - expected:.3g}, allowed {tolerance:.3g})")


def done(summary):
    print(summary)
    sys.exit(0)


def read_stations(path):
    """A station file: (x, y, altitudes, {date tuple: values}); the header lines give the
    altitudes, x and y of the stations."""
    with open(path) as f:
        rows = [line.split() for line in f.read().split("\n")[1:] if line.split()]
    altitudes, xs, ys = ([float(v) for v in rows[k][4:]] for k in range(3))
    records = {tuple(int(v) for v in r[:4]): [float(v) for v in r[4:]] for r in rows[4:]}
    return xs, ys, altitudes, records


def idw(xs, ys, values, x, y):
    """Inverse distance weighting with weights 1/d^2 (d^2 taken as 1 where a station lies on the
    point), every station in reach."""
    weights = []
    for sx, sy in zip(xs, ys):
        d2 = (sx - x) ** 2 + (sy - y) ** 2
        weights.append(1.0 / (d2 if d2 > 0.0 else 1.0))
    return sum(w * v for w, v in zip(weights, values)) / sum(weights)


def cell_corner(header, row, column):
    """The model's coordinates of a cell (rows and columns from 1): its lower left corner."""
    size = header["cellsize"]
    return (header["xllcorner"] + (column - 1) * size,
            header["yllcorner"] + (int(header["nrows"]) - row) * size)


def sun(day_of_year, clock_hour, latitude, longitude, meridian):
    """Elevation and azimuth (degrees; azimuth clockwise from north) of the sun at a clock hour of
    the time zone of meridian, by the usual series for declination and equation of time
    (Spencer 1971), independent of the model's own solar geometry."""
    g = 2.0 * math.pi * (day_of_year - 1) / 365.0
    declination = (0.006918 - 0.399912 * math.cos(g) + 0.070257 * math.sin(g)
                   - 0.006758 * math.cos(2 * g) + 0.000907 * math.sin(2 * g)
                   - 0.002697 * math.cos(3 * g) + 0.00148 * math.sin(3 * g))
    equation = 229.18 * (0.000075 + 0.001868 * math.cos(g) - 0.032077 * math.sin(g)
                         - 0.014615 * math.cos(2 * g) - 0.040849 * math.sin(2 * g))  # minutes
    solar = clock_hour + (longitude - meridian) / 15.0 + equation / 60.0
    hour_angle = math.radians(15.0 * (solar - 12.0))
    phi = math.radians(latitude)
    sin_elevation = (math.sin(phi) * math.sin(declination)
                     + math.cos(phi) * math.cos(declination) * math.cos(hour_angle))
    elevation = math.asin(max(-1.0, min(1.0, sin_elevation)))
    cos_azimuth = ((math.sin(declination) - math.sin(elevation) * math.sin(phi))
                   / (math.cos(elevation) * math.cos(phi)))
    azimuth = math.degrees(math.acos(max(-1.0, min(1.0, cos_azimuth))))
    if hour_angle > 0.0:
        azimuth = 360.0 - azimuth
    return math.degrees(elevation), azimuth


def day_of_year(year, month, day):
    days = [31, 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28, 31, 30, 31,
            30, 31, 31, 30, 31, 30, 31]
    return sum(days[:month - 1]) + day


def basin_mean(path, weights):
    """The mean of a grid over the basin cells (weights: the relative cell areas), and the most
    the printed rounding of its values can move it."""
    _, rows, halves = read_grid(path, rounding=True)
    total = rounding = area = 0.0
    for row, half_row, weight_row in zip(rows, halves, weights):
        for value, half, weight in zip(row, half_row, weight_row):
            if value != NODATA:
                total += value * weight
                rounding += half * weight
                area += weight
    return total / area, rounding / area


def _concentration_state(path, section="unsatzon_model"):
    """A runoff concentration's section of a model-state file (the soil model's or the surface
    routing's): its labelled lines, and per subbasin the travel-time zones of direct runoff and
    interflow ([n, sx, zone, rel, RelCellSum] each) and the outflows of the two linear storages."""
    with open(path) as f:
        text = f.read()
    if f"[{section}]" not in text:
        fail(f"{path} holds no section [{section}]")
    lines = text.split(f"[{section}]")[1].split("\n[")[0].split("\n")
    subbasins = []
    i = 0
    while i < len(lines):
        if not lines[i].endswith("and maxzeit)"):
            i += 1
            continue
        zones = int(lines[i].split()[1])
        record = {"QD": [], "QI": []}
        for k in range(zones):
            for j, kind in enumerate(("QD", "QI")):
                line = lines[i + 1 + 2 * k + j]
                record[kind].append([float(v) for v in line.split("(")[0].split()])
        record["QDd"] = float(lines[i + 1 + 2 * zones].split()[0])
        record["QIi"] = float(lines[i + 2 + 2 * zones].split()[0])
        subbasins.append(record)
        i += 2 * zones + 3
    return lines, subbasins


def concentration_storage(states, concentration, shares, step):
    """What a runoff concentration holds (basin mean in mm) by the model-state files states (one
    per instance), its section named concentration: the water in the travel-time zones still to
    come (zones 2 on of every instance's file, over the subbasin's weight in zone 1 of the first
    instance's) and the two linear storages of every subbasin (the first instance's). A storage
    stepped as Q_t = c Q_(t-1) + (1 - c) I_t with c = exp(-dt/k) holds S = c / (1 - c) Q, since
    S_t = S_(t-1) + I_t - Q_t. The recession constants are the soil model's; step in minutes,
    shares the subbasins' area shares. Returns the storage and what its printed rounding allows."""
    lines = _concentration_state(states[0])[0]
    # The runoff's records come first; with tracers each tracer's follow.
    count = int(next(line for line in lines if line.endswith("(number of subasins)")).split()[0])
    first = _concentration_state(states[0], concentration)[1][:count]

    def constants(label):
        return [float(v) for line in lines if line.endswith(f"({label})")
                for v in line.split("(")[0].split()]

    storage = rounding = 0.0
    for s, (share, record) in enumerate(zip(shares, first)):
        for outflow, k in ((record["QDd"], constants("kelsqd in min")[s]),
                           (record["QIi"], constants("kelsqi in min")[s])):
            c = math.exp(-step / k)
            storage += share * outflow * c / (1.0 - c)
            rounding += share * half_unit(outflow) * c / (1.0 - c)
        weight = record["QD"][0][4]
        for path in states:
            held = _concentration_state(path, concentration)[1][s]
            for kind in ("QD", "QI"):
                storage += share * sum(zone[1] for zone in held[kind][1:]) / weight
                rounding += share * sum(half_unit(zone[1]) for zone in held[kind][1:]) / weight
    area = sum(shares[:len(first)])
    return storage / area, rounding / area


def soil_water_balance(control, precipitation_grid, evaporation_grid, runoff_statistic,
                       weights_grid, states="out/state.txt_*", concentration="unsatzon_model",
                       end_storages=(), other_terms=()):
    """The water balance of a soil-model run from its outputs, basin means in mm:

        P - ETR - Q - dS_soil - S_concentration - S_1 - S_2 ... = 0,

    P and ETR the means of sum grids of the run, Q the sum of the total runoff after runoff
    concentration (the runoff statistic, the subbasins weighed by their areas), dS_soil the change
    of the soil water (water table included) logged in modell_0.log, and S_concentration what the
    runoff concentration whose total runoff Q is (the model-state section named concentration:
    the soil model's, or the surface routing's when it routes the direct runoff) holds at the end
    of a cold start: the water in the travel-time zones still to come (zones 2 on of every
    instance's state file, over the subbasin's weight in zone 1 of the first instance's) and the
    two linear storages of every subbasin. A storage stepped as Q_t = c Q_(t-1) + (1 - c) I_t with
    c = exp(-dt/k) holds S = c / (1 - c) Q, since S_t = S_(t-1) + I_t - Q_t. end_storages are
    (name, statistic) of the other storages that start empty (snow, interception, surface water):
    the basin mean of each statistic's last line is what it holds at the end. other_terms are
    (name, mm, rounding in mm) of further terms taken off P. Returns the terms, the residual and
    what rounding allows."""
    _, weights = read_grid(weights_grid)
    if any(w not in (1.0, NODATA) for row in weights for w in row):
        fail(f"{weights_grid}: a relative cell area other than 1: the soil water of modell_0.log "
             "does not weigh the cells, the balance would not close")
    terms = {}
    rounding = 0.0
    for name, path in (("P", precipitation_grid), ("ETR", evaporation_grid)):
        terms[name], half = basin_mean(path, weights)
        rounding += half
    _, shares, steps = read_statistic(runoff_statistic)
    terms["Q"] = sum(values[-1] for _, values in steps)
    rounding += len(steps) * 0.5 * 10.0 ** -decimals(runoff_statistic)

    with open("modell_0.log") as f:
        log = f.read()
    soil = []
    for when in ("start", "end"):
        match = re.search(rf"mean soil water content for all cells at model-{when}: (\S+) m", log)
        if not match:
            fail(f"modell_0.log holds no soil water content at model-{when}")
        soil.append(float(match.group(1)) * 1000.0)
    terms["dS_soil"] = soil[1] - soil[0]
    rounding += 2 * 0.5e-6 * 1000.0  # six decimals of m

    with open(control) as f:
        step = float(f.read().split("[unsatzon_model]")[1].split("\n")[2].split()[0])  # min
    terms["S_concentration"], half = concentration_storage(sorted(glob.glob(states)),
                                                           concentration, shares, step)
    rounding += half
    for name, statistic in end_storages:
        terms[name] = read_statistic(statistic)[2][-1][1][-1]
        rounding += 0.5 * 10.0 ** -decimals(statistic)
    for name, value, half in other_terms:
        terms[name] = value
        rounding += half
    residual = terms["P"] - sum(value for name, value in terms.items() if name != "P")
    return terms, residual, rounding


def expect_soil_water_balance(what, digits, *arguments, **options):
    """soil_water_balance(*arguments, **options) must close within what rounding allows; ends the
    check."""
    terms, residual, allowed = soil_water_balance(*arguments, **options)
    text = " - ".join(f"{name} {value:.{digits}f}" for name, value in terms.items())
    if not abs(residual) <= allowed:
        fail(f"water balance of {what} (mm): {text} = {residual:.{digits}f}, more than the "
             f"{allowed:.{digits}f} that rounding allows")
    done(f"{text} = {residual:.{digits}f} mm (rounding allows {allowed:.{digits}f})")


def read_reservoir(path):
    """The rows of a reservoir output (reservoir_N.txt) after its three header lines, each a dict
    of the printed texts by column name."""
    with open(path) as f:
        lines = [line.split("\t") for line in f.read().split("\n") if line]
    names = lines[0]
    return [dict(zip(names, fields)) for fields in lines[3:]]


def expect_reservoir_balance(path, v0, step):
    """The reservoir's balance closes every row of path (m3 in the step): V_t = V_(t-1) + inflow -
    release - abstraction - irrigation + groundwater + precipitation - evaporation from V_0 = v0,
    and each rate in m3/s is the step's volume over step seconds. Gives the number of rows."""
    rows = read_reservoir(path)
    volume = v0
    volume_rounding = 0.0
    gains = ("Qin", "QGW", "PREC")
    losses = ("Qout", "Abstr", "Irrig", "ETR")
    for row in rows:
        value = {k: float(v) for k, v in row.items()}
        day, month, hour = (row[k].strip() for k in ("DD", "MM", "HH"))
        where = f"{path} {day}.{month}. {hour} h"
        for term in gains + losses:
            expect_near(f"{where}: {term} as a rate", value[f"{term}[m3s]"] * step,
                        value[f"{term}[m3]"],
                        half_unit(row[f"{term}[m3s]"]) * step + half_unit(row[f"{term}[m3]"]))
        change = (sum(value[f"{t}[m3]"] for t in gains)
                  - sum(value[f"{t}[m3]"] for t in losses))
        rounding = sum(half_unit(row[f"{t}[m3]"]) for t in gains + losses)
        expect_near(f"{where}: volume", value["V[m3]"], volume + change,
                    volume_rounding + rounding + half_unit(row["V[m3]"]))
        volume = value["V[m3]"]
        volume_rounding = half_unit(row["V[m3]"])
    return len(rows)
