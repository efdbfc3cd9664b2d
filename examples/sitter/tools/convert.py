#!/usr/bin/env python3
"""Converts the Sitter basin data set (grids as ESRI ASCII, daily series as CSV) into Tarnu inputs.

Usage: convert.py SOURCE_DIR OUTPUT_DIR [CONTROL_FILE]

Python 3 standard library only. Every source file is read and checked before anything is written;
each output file is written under a temporary name and then renamed, so a failed run leaves no
half-written file behind.

Choices the control file must match:
- Grids: tab-separated ASCII grids, nodata -9999. The corners keep all their source digits: the
  model takes its geometry from the zone grid's header, and the six digits of "%g" would move the
  grid about 2 m away from the stations.
- "flow_times.asc" holds seconds (the source holds hours). The subbasin outlet cells have a travel
  time of 0 in the source; the model needs a travel time above 0 in every basin cell, so they get
  1 s, which still lands them in the first travel-time zone for any time step.
- Station files: one record per day stamped with hour 24 (the end of the day), so the output
  control needs min_to_int_end 0; no additional columns. Sunshine stays relative sunshine
  duration in % (the model wants a fraction: scaling factor 0.01).
- Observed discharge: m3/s, one row per day: year month day 24 value.
- Routing descriptions (written into CONTROL_FILE between the fit offset of "[routing_model]" and
  "end of the routing descriptions" when it is given): one per subbasin of subbasins.txt, first
  the subbasins without tributaries, then the others, each group the farthest from the outlet
  first, so every description comes after those upstream of it. A tributary's channel is the
  main channel of the subbasin it flows into (that subbasin's length and slope), its catchment
  area (AE) the area above it. The other channel values are assumptions, not calibrated:
  CHANNEL_VALUES, and a width of SMALL_CHANNEL_WIDTH below SMALL_CATCHMENT_KM2 of catchment.
  The storage constants kh and kv count time steps of the routing (one day), not hours.
- River cells for the surface routing ("river_depth.asc", "river_width.asc"): every cell whose D8
  flow accumulation reaches RIVER_MIN_CELLS; width and depth by hydraulic geometry from the area A
  (km2) drained through the cell: width RIVER_WIDTH_COEFF * A^RIVER_WIDTH_EXP m, depth
  RIVER_DEPTH_COEFF * A^RIVER_DEPTH_EXP m (exponents of Leopold and Maddock 1953, USGS Professional
  Paper 252; coefficients set so that the outlet's channel is about 20 m wide and 1 m deep). Other
  cells hold nodata: no channel (0 would make them channel cells without a river, whose level the
  surface routing's method 6 holds).
"""

import csv
import datetime
import decimal
import os
import sys

NODATA = decimal.Decimal(-9999)

# (source file, output file, unit conversion); the first grid is the zone grid.
GRIDS = [
    ("subbasins.asc", "subbasins.asc", None),
    ("dem.asc", "dem.asc", None),
    ("slope.asc", "slope_angle.asc", None),
    ("aspect.asc", "slope_aspect.asc", None),
    ("flowtimes.asc", "flow_times.asc", "hours_to_seconds"),
]
RIVER_GRIDS = [("flowacc.asc", "river_width.asc", "river_depth.asc")]
RIVER_MIN_CELLS = 16
RIVER_WIDTH_COEFF, RIVER_WIDTH_EXP = decimal.Decimal("2.5"), 0.5
RIVER_DEPTH_COEFF, RIVER_DEPTH_EXP = decimal.Decimal("0.3"), 0.3

# (source series, output file, first header line); the series' units are given by the source.
SERIES = [
    ("meteo_temperature.csv", "temperature.dat",
     "Sitter at Appenzell (CAMELS-CH 2112): daily mean air temperature in degC, "
     "8 elevation-band stations; hour 24 = end of the day"),
    ("meteo_precipitation.csv", "precipitation.dat",
     "Sitter at Appenzell (CAMELS-CH 2112): daily precipitation in mm/day, "
     "8 elevation-band stations; hour 24 = end of the day"),
    ("meteo_sunshine.csv", "sunshine_duration.dat",
     "Sitter at Appenzell (CAMELS-CH 2112): daily relative sunshine duration in % "
     "(catchment mean); hour 24 = end of the day"),
]

DISCHARGE = ("discharge.csv", "observed_discharge.txt")

SUBBASINS = "subbasins.txt"
# Storage constants (1 h and 5 h in daily steps), flood-plain width (m), depth (m), Manning-Strickler
# coefficients of channel and flood plains (m^(1/3)/s): a gravel-bed mountain river; the main channel
# 10 m wide.
CHANNEL_VALUES = {"kh": "0.041667", "kv": "0.208333", "Bh": "10", "Bv": "60", "Th": "1.5",
                  "Mh": "30", "Mv": "15"}
SMALL_CATCHMENT_KM2 = 20
SMALL_CHANNEL_WIDTH = "8"
DESCRIPTIONS_END = "end of the routing descriptions"

ZONE_CODES = range(1, 6)
DAILY_HOUR = 24


class ConversionError(Exception):
    """A fault in the source data, named by file and line."""


def fail(path, line, message):
    raise ConversionError(f"{path}:{line}: {message}")


def parse_number(text, path, line):
    try:
        value = decimal.Decimal(text)
    except decimal.InvalidOperation:
        fail(path, line, f"not a number: {text!r}")
    if not value.is_finite():
        fail(path, line, f"not a finite number: {text!r}")
    return value


def format_number(value):
    """Shortest decimal text of a value, without exponent: the source digits are kept exactly."""
    if value == 0:
        return "0"  # never "-0"
    return format(value.normalize(), "f")


def read_ascii_grid(path):
    """Returns (header, rows) of an ESRI ASCII grid: header values keyed by lower-case name."""
    keys = ["ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"]
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    header = {}
    for number, key in enumerate(keys, start=1):
        tokens = lines[number - 1].split() if number <= len(lines) else []
        if len(tokens) != 2 or tokens[0].lower() != key:
            fail(path, number, f"expected the header line '{key} <value>'")
        header[key] = parse_number(tokens[1], path, number)
    ncols, nrows = int(header["ncols"]), int(header["nrows"])
    if ncols != header["ncols"] or nrows != header["nrows"] or ncols < 1 or nrows < 1:
        fail(path, 1, "ncols and nrows must be positive integers")
    rows = []
    for number in range(len(keys) + 1, len(keys) + 1 + nrows):
        if number > len(lines):
            fail(path, number, f"the grid ends after {len(rows)} of {nrows} rows")
        tokens = lines[number - 1].split()
        if len(tokens) != ncols:
            fail(path, number, f"{len(tokens)} values instead of {ncols}")
        rows.append([parse_number(t, path, number) for t in tokens])
    for number in range(len(keys) + 1 + nrows, len(lines) + 1):
        if lines[number - 1].strip():
            fail(path, number, f"more than {nrows} rows")
    return header, rows


def valid_cells(header, rows):
    nodata = header["nodata_value"]
    return {(r, c) for r, row in enumerate(rows) for c, v in enumerate(row) if v != nodata}


def grid_text(header, rows):
    """ASCII grid text in the model's layout: tab-separated, lower-case keys."""
    nodata = header["nodata_value"]
    out = [
        f"ncols\t{int(header['ncols'])}",
        f"nrows\t{int(header['nrows'])}",
        f"xllcorner\t{format_number(header['xllcorner'])}",
        f"yllcorner\t{format_number(header['yllcorner'])}",
        f"cellsize\t{format_number(header['cellsize'])}",
        f"nodata_value\t{format_number(NODATA)}",
    ]
    for row in rows:
        out.append("\t".join(format_number(NODATA if v == nodata else v) for v in row))
    return "\n".join(out) + "\n"


def convert_grids(source):
    """Returns {output name: text} and the zone grid's (header, rows)."""
    outputs = {}
    reference = None
    for source_name, output_name, conversion in GRIDS:
        path = os.path.join(source, source_name)
        header, rows = read_ascii_grid(path)
        cells = valid_cells(header, rows)
        if reference is None:
            reference = (path, header, rows, cells)
            for r, c in sorted(cells):
                code = rows[r][c]
                if code not in ZONE_CODES:
                    fail(path, 7 + r, f"column {c + 1}: zone code {code} is not one of 1..5")
        else:
            ref_path, ref_header, _, ref_cells = reference
            if header != ref_header:
                fail(path, 1, f"header differs from the zone grid {ref_path}")
            if cells != ref_cells:
                fail(path, 7, f"valid cells differ from those of the zone grid {ref_path}")
        if conversion == "hours_to_seconds":
            zero = 0
            for r, c in cells:
                hours = rows[r][c]
                if hours < 0:
                    fail(path, 7 + r, f"column {c + 1}: negative travel time {hours}")
                seconds = hours * 3600
                if seconds == 0:
                    seconds = decimal.Decimal(1)
                    zero += 1
                rows[r][c] = seconds
            print(f"{output_name}: hours converted to seconds; "
                  f"{zero} cells with travel time 0 (subbasin outlets) set to 1 s")
        outputs[output_name] = grid_text(header, rows)
    _, header, rows, _ = reference
    outputs.update(river_grids(source, reference))
    return outputs, header, rows


def river_grids(source, reference):
    """Width and depth of the river cells from the flow accumulation; nodata where no river runs."""
    ref_path, ref_header, _, ref_cells = reference
    cell_km2 = ref_header["cellsize"] * ref_header["cellsize"] / decimal.Decimal(10**6)
    outputs = {}
    for source_name, width_name, depth_name in RIVER_GRIDS:
        path = os.path.join(source, source_name)
        header, rows = read_ascii_grid(path)
        if header != ref_header:
            fail(path, 1, f"header differs from the zone grid {ref_path}")
        if valid_cells(header, rows) != ref_cells:
            fail(path, 7, f"valid cells differ from those of the zone grid {ref_path}")
        nodata = header["nodata_value"]
        width = [[nodata] * len(row) for row in rows]
        depth = [[nodata] * len(row) for row in rows]
        rivers = 0
        for r, c in ref_cells:
            count = rows[r][c]
            if count < 1:
                fail(path, 7 + r, f"column {c + 1}: flow accumulation {count} below 1 cell")
            if count >= RIVER_MIN_CELLS:
                area = float(count * cell_km2)
                width[r][c] = (RIVER_WIDTH_COEFF * decimal.Decimal(area**RIVER_WIDTH_EXP)).quantize(
                    decimal.Decimal("0.01"))
                depth[r][c] = (RIVER_DEPTH_COEFF * decimal.Decimal(area**RIVER_DEPTH_EXP)).quantize(
                    decimal.Decimal("0.01"))
                rivers += 1
        print(f"{width_name}, {depth_name}: {rivers} river cells "
              f"(flow accumulation of at least {RIVER_MIN_CELLS} cells)")
        outputs[width_name] = grid_text(header, width)
        outputs[depth_name] = grid_text(header, depth)
    return outputs


def read_stations(source):
    path = os.path.join(source, "stations.csv")
    stations = {}
    with open(path, newline="", encoding="ascii") as f:
        reader = csv.reader(f)
        if next(reader, None) != ["id", "x", "y", "elevation_m"]:
            fail(path, 1, "expected the header id,x,y,elevation_m")
        for row in reader:
            if len(row) != 4:
                fail(path, reader.line_num, "expected 4 fields")
            x, y, z = (parse_number(t, path, reader.line_num) for t in row[1:])
            if row[0] in stations:
                fail(path, reader.line_num, f"station {row[0]} appears twice")
            stations[row[0]] = (x, y, z)
    return stations


def read_series(path):
    """Returns (column ids, dates, rows of values) of a date,values CSV of consecutive days."""
    with open(path, newline="", encoding="ascii") as f:
        reader = csv.reader(f)
        titles = next(reader, None)
        if not titles or titles[0] != "date" or len(titles) < 2:
            fail(path, 1, "expected the header date,<columns>")
        dates, rows = [], []
        for row in reader:
            number = reader.line_num
            if len(row) != len(titles):
                fail(path, number, f"{len(row)} fields instead of {len(titles)}")
            try:
                date = datetime.date.fromisoformat(row[0])
            except ValueError:
                fail(path, number, f"not a date YYYY-MM-DD: {row[0]!r}")
            if dates and date != dates[-1] + datetime.timedelta(days=1):
                fail(path, number, f"{date} does not follow {dates[-1]}")
            values = [parse_number(t, path, number) for t in row[1:]]
            # The station reader's missing marker depends on the control file's nodata value,
            # so a gap is refused here rather than written as some number.
            if any(v == NODATA for v in values):
                fail(path, number, "missing value (-9999)")
            dates.append(date)
            rows.append(values)
    if not dates:
        fail(path, 2, "no records")
    return titles[1:], dates, rows


def station_file_text(title, ids, stations, dates, rows):
    lead = "YY\tMM\tDD\tHH\t"
    out = [
        title,
        lead + "\t".join(format_number(stations[i][2]) for i in ids),
        lead + "\t".join(format_number(stations[i][0]) for i in ids),
        lead + "\t".join(format_number(stations[i][1]) for i in ids),
        lead + "\t".join(ids),
    ]
    for date, values in zip(dates, rows):
        out.append(f"{date.year}\t{date.month}\t{date.day}\t{DAILY_HOUR}\t"
                   + "\t".join(format_number(v) for v in values))
    return "\n".join(out) + "\n"


def cell_of(header, x, y):
    """0-based (row, col) of the cell holding point (x, y), rows counted from the north."""
    cs = header["cellsize"]
    col = int((x - header["xllcorner"]) // cs)
    row = int(header["nrows"]) - 1 - int((y - header["yllcorner"]) // cs)
    return row, col


def convert_series(source, zone_header, zone_rows):
    stations = read_stations(source)
    outputs = {}
    reference = None
    for source_name, output_name, title in SERIES:
        path = os.path.join(source, source_name)
        ids, dates, rows = read_series(path)
        for i in ids:
            if i not in stations:
                fail(path, 1, f"station {i} is not in stations.csv")
            row, col = cell_of(zone_header, stations[i][0], stations[i][1])
            inside = 0 <= row < len(zone_rows) and 0 <= col < len(zone_rows[0])
            if not inside or zone_rows[row][col] == zone_header["nodata_value"]:
                fail(path, 1, f"station {i} lies outside the basin")
        if reference is None:
            reference = (path, dates)
        elif dates != reference[1]:
            fail(path, 2, f"dates differ from those of {reference[0]}")
        outputs[output_name] = station_file_text(title, ids, stations, dates, rows)
    path = os.path.join(source, DISCHARGE[0])
    ids, dates, rows = read_series(path)
    if ids != ["discharge_m3s"]:
        fail(path, 1, "expected the header date,discharge_m3s")
    if dates != reference[1]:
        fail(path, 2, f"dates differ from those of {reference[0]}")
    out = ["year\tmonth\tday\thour\tdischarge_m3s (observed daily mean at the basin outlet)"]
    for date, values in zip(dates, rows):
        out.append(f"{date.year}\t{date.month}\t{date.day}\t{DAILY_HOUR}\t{format_number(values[0])}")
    outputs[DISCHARGE[1]] = "\n".join(out) + "\n"
    return outputs


def read_subbasins(source):
    """{code: (area km2, drains_to, channel length m, channel slope)}, each checked."""
    path = os.path.join(source, SUBBASINS)
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    if not lines:
        fail(path, 1, "the file is empty")
    names = lines[0].split()
    wanted = ["code", "area_km2", "drains_to", "channel_length_m", "channel_slope_m_per_m"]
    for name in wanted:
        if name not in names:
            fail(path, 1, f"no column {name}")
    subbasins = {}
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split()
        if not fields:
            continue
        if len(fields) != len(names):
            fail(path, number, f"{len(fields)} values where the header names {len(names)}")
        values = {n: parse_number(fields[names.index(n)], path, number) for n in wanted}
        code, target = values["code"], values["drains_to"]
        if code != code.to_integral_value() or int(code) not in ZONE_CODES:
            fail(path, number, f"code {fields[names.index('code')]} is no subbasin of the zone grid")
        if int(code) in subbasins:
            fail(path, number, f"subbasin {int(code)} appears twice")
        for n in ["area_km2", "channel_length_m", "channel_slope_m_per_m"]:
            if values[n] <= 0:
                fail(path, number, f"{n} {fields[names.index(n)]} is not above 0")
        subbasins[int(code)] = (values["area_km2"], int(target), values["channel_length_m"],
                                values["channel_slope_m_per_m"], number)
    missing = [c for c in ZONE_CODES if c not in subbasins]
    if missing:
        fail(path, len(lines), f"no row for subbasin {missing[0]}")
    for code, (_, target, _, _, number) in subbasins.items():
        if target != 0 and target not in subbasins:
            fail(path, number, f"subbasin {code} drains to {target}, which is no subbasin")
    outlets = [c for c, v in subbasins.items() if v[1] == 0]
    if len(outlets) != 1:
        fail(path, len(lines), f"{len(outlets)} subbasins drain to 0 (the outlet); one must")
    return path, subbasins


def routing_descriptions(source):
    """The description lines of "[routing_model]", upstream first."""
    path, subbasins = read_subbasins(source)
    depth = {}
    for code in subbasins:
        seen, c = [], code
        while c != 0:
            if c in seen:
                fail(path, subbasins[code][4], f"subbasin {code} drains in a circle")
            seen.append(c)
            c = subbasins[c][1]
        depth[code] = len(seen)
    tributaries = {c: sorted(t for t, v in subbasins.items() if v[1] == c) for c in subbasins}
    upstream = {}

    def area_above(code):
        if code not in upstream:
            upstream[code] = subbasins[code][0] + sum(area_above(t) for t in tributaries[code])
        return upstream[code]

    def number(value):
        return repr(float(value))

    order = sorted(subbasins, key=lambda c: (bool(tributaries[c]), -depth[c], c))
    lines = []
    for code in order:
        _, _, length, slope, _ = subbasins[code]
        lines.append(f"TG {code} (AE= {number(area_above(code))}, AF= 1)")
        for t in tributaries[code]:
            values = dict(CHANNEL_VALUES)
            if area_above(t) < SMALL_CATCHMENT_KM2:
                values["Bh"] = SMALL_CHANNEL_WIDTH
            text = ", ".join(f"{k}= {v}" for k, v in values.items())
            lines.append(f"OL {t} ({text}, I= {number(slope)}, L= {number(length)}, "
                         f"AE= {number(area_above(t))})")
    return lines


def control_with_descriptions(path, descriptions):
    """The text of the control file at path, its routing descriptions replaced."""
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    try:
        section = lines.index("[routing_model]")
    except ValueError:
        fail(path, 1, "no section [routing_model]")
    first = next((i for i in range(section + 1, len(lines))
                  if lines[i].split()[:1] in (["TG"], ["OL"], ["SUMTRIB"], ["ZL"])), None)
    end = next((i for i in range(section + 1, len(lines))
                if lines[i].startswith(DESCRIPTIONS_END)), None)
    if first is None or end is None or first > end:
        fail(path, section + 1, f"[routing_model] holds no descriptions ended by "
                                f"\"{DESCRIPTIONS_END}\"")
    return "\n".join(lines[:first] + descriptions + lines[end:])


def write_all(output, texts):
    os.makedirs(output, exist_ok=True)
    for name, text in texts.items():
        path = os.path.join(output, name)
        partial = path + ".partial"
        with open(partial, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        os.replace(partial, path)
        print(f"wrote {path}")


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: convert.py SOURCE_DIR OUTPUT_DIR [CONTROL_FILE]", file=sys.stderr)
        return 2
    source, output = argv[1], argv[2]
    try:
        texts, zone_header, zone_rows = convert_grids(source)
        texts.update(convert_series(source, zone_header, zone_rows))
        control = None
        if len(argv) == 4:
            control = control_with_descriptions(argv[3], routing_descriptions(source))
        write_all(output, texts)
        if control is not None:
            directory, name = os.path.split(os.path.abspath(argv[3]))
            write_all(directory, {name: control})
    except ConversionError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    except (OSError, UnicodeDecodeError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
