#!/usr/bin/env python3
"""Converts the Sitter basin data set (grids as ESRI ASCII, daily series as CSV) into Tarnu inputs.

Usage: convert.py SOURCE_DIR OUTPUT_DIR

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
    return outputs, header, rows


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
    if len(argv) != 3:
        print("usage: convert.py SOURCE_DIR OUTPUT_DIR", file=sys.stderr)
        return 2
    source, output = argv[1], argv[2]
    try:
        texts, zone_header, zone_rows = convert_grids(source)
        texts.update(convert_series(source, zone_header, zone_rows))
        write_all(output, texts)
    except ConversionError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    except (OSError, UnicodeDecodeError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
