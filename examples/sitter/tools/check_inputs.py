#!/usr/bin/env python3
"""Checks that the converted Sitter inputs agree with each other and with the model's readers.

Usage: check_inputs.py INPUT_DIR

Python 3 standard library only. Prints every fault as file:line: message and exits with 1 when
there is one, else prints a summary and exits with 0.
"""

import datetime
import math
import os
import sys

GRID_KEYS = ["ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"]
ZONE_GRID = "subbasins.asc"
GRIDS = [ZONE_GRID, "dem.asc", "slope_angle.asc", "slope_aspect.asc", "flow_times.asc",
         "river_width.asc", "river_depth.asc"]
ZONE_CODES = {1, 2, 3, 4, 5}
# Grids valid on the river cells alone: a cell with a value belongs to the channel network.
RIVER_GRIDS = {"river_width.asc", "river_depth.asc"}
# Value ranges a basin cell must keep: physical bounds, and travel times above 0 (the model puts
# a cell with travel time 0 in no travel-time zone).
GRID_RANGES = {
    ZONE_GRID: (1, 5),
    "dem.asc": (500.0, 3000.0),  # m a.s.l.
    "slope_angle.asc": (0.0, 90.0),  # degrees
    "slope_aspect.asc": (0.0, 360.0),  # degrees clockwise from north
    "flow_times.asc": (1.0, 86400.0),  # s
    "river_width.asc": (0.0, 50.0),  # m; nodata where no river runs
    "river_depth.asc": (0.0, 5.0),  # m
}

# name: (station count, lowest and highest valid value)
STATION_FILES = {
    "temperature.dat": (8, -50.0, 50.0),  # degC
    "precipitation.dat": (8, 0.0, 500.0),  # mm/day
    "sunshine_duration.dat": (1, 0.0, 100.0),  # % of the possible duration
}
DISCHARGE = "observed_discharge.txt"
FIRST_DAY = datetime.date(1990, 1, 1)
DAYS = 3652
DAILY_HOUR = 24
STATION_LEAD = 4  # year, month, day, hour; the files carry no additional columns


class Checker:
    def __init__(self, directory):
        self.directory = directory
        self.faults = []

    def fault(self, name, line, message):
        self.faults.append(f"{os.path.join(self.directory, name)}:{line}: {message}")

    def lines(self, name):
        path = os.path.join(self.directory, name)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            self.fault(name, 0, f"cannot be read ({e.strerror})")
            return None
        if not data.endswith(b"\n"):
            self.fault(name, data.count(b"\n") + 1, "the last line has no line break")
        try:
            return data.decode("ascii").split("\n")[:-1]
        except UnicodeDecodeError:
            self.fault(name, 0, "not plain ASCII text")
            return None

    def number(self, name, line, text):
        try:
            value = float(text)
        except ValueError:
            self.fault(name, line, f"not a number: {text!r}")
            return None
        if not math.isfinite(value):
            self.fault(name, line, f"not a finite number: {text!r}")
            return None
        return value

    def grid(self, name):
        """Returns (header text lines, header values, rows) or None."""
        lines = self.lines(name)
        if lines is None:
            return None
        if len(lines) < len(GRID_KEYS):
            self.fault(name, len(lines), "the header is incomplete")
            return None
        values = []
        for number, key in enumerate(GRID_KEYS, start=1):
            parts = lines[number - 1].split("\t")
            # The model recognises an ASCII grid by the lower-case "ncol" in its first bytes.
            if len(parts) != 2 or parts[0] != key:
                self.fault(name, number, f"expected '{key}', a tab and a value")
                return None
            value = self.number(name, number, parts[1])
            if value is None:
                return None
            values.append(value)
        ncols, nrows = values[0], values[1]
        if ncols != int(ncols) or nrows != int(nrows) or ncols < 1 or nrows < 1:
            self.fault(name, 1, "ncols and nrows must be positive integers")
            return None
        ncols, nrows = int(ncols), int(nrows)
        body = lines[len(GRID_KEYS):]
        if len(body) != nrows:
            self.fault(name, len(lines), f"{len(body)} grid rows instead of {nrows}")
            return None
        rows = []
        for number, line in enumerate(body, start=len(GRID_KEYS) + 1):
            parts = line.split("\t")
            if len(parts) != ncols:
                self.fault(name, number, f"{len(parts)} tab-separated values instead of {ncols}")
                return None
            row = [self.number(name, number, p) for p in parts]
            if None in row:
                return None
            rows.append(row)
        return lines[:len(GRID_KEYS)], values, rows

    def check_grids(self):
        """Returns the zone grid's (header values, rows), or None."""
        zone = None
        rivers = None
        for name in GRIDS:
            grid = self.grid(name)
            if grid is None:
                continue
            header, values, rows = grid
            nodata = values[5]
            if nodata != -9999:
                self.fault(name, 6, "nodata must be -9999")
            cells = {(r, c) for r, row in enumerate(rows) for c, v in enumerate(row) if v != nodata}
            if name == ZONE_GRID:
                zone = (header, values, rows, cells)
                codes = {rows[r][c] for r, c in cells}
                if codes != ZONE_CODES:
                    listed = ", ".join(f"{c:g}" for c in sorted(codes))
                    self.fault(name, 7, f"zone codes {listed} instead of 1..5")
            elif zone is not None:
                if header != zone[0]:
                    self.fault(name, 1, f"header differs from that of {ZONE_GRID}")
                if name in RIVER_GRIDS:
                    if not cells <= zone[3]:
                        self.fault(name, 7, f"{len(cells - zone[3])} river cells outside the "
                                   f"basin of {ZONE_GRID}")
                    if rivers is not None and cells != rivers:
                        self.fault(name, 7, f"{len(cells ^ rivers)} cells differ in validity "
                                   "from the other river grid")
                    rivers = cells
                elif cells != zone[3]:
                    self.fault(name, 7, f"{len(cells ^ zone[3])} cells differ in validity "
                               f"from {ZONE_GRID}")
            low, high = GRID_RANGES[name]
            for r, c in sorted(cells):
                if not low <= rows[r][c] <= high:
                    self.fault(name, 7 + r, f"column {c + 1}: {rows[r][c]:g} outside "
                               f"[{low:g}, {high:g}]")
                    break
        return None if zone is None else (zone[1], zone[2])

    def check_date(self, name, number, index, fields):
        """Checks the date of record `index` (from 0) written on line `number`."""
        expected = FIRST_DAY + datetime.timedelta(days=index)
        try:
            date = [int(t) for t in fields[:4]]
        except ValueError:
            self.fault(name, number, f"the date is not four integers: {' '.join(fields[:4])}")
            return False
        wanted = [expected.year, expected.month, expected.day, DAILY_HOUR]
        if date != wanted:
            self.fault(name, number, f"date {date} instead of {wanted}")
            return False
        return True

    def check_records(self, name, lines, first, count, low, high):
        records = lines[first:]
        if len(records) != DAYS:
            self.fault(name, len(lines), f"{len(records)} daily records instead of {DAYS}")
        for index, line in enumerate(records[:DAYS]):
            number = first + index + 1
            fields = line.split()
            if len(fields) != STATION_LEAD + count:
                self.fault(name, number, f"{len(fields)} fields instead of {STATION_LEAD + count}")
                return
            if not self.check_date(name, number, index, fields):
                return  # every later date would be reported too
            for text in fields[STATION_LEAD:]:
                value = self.number(name, number, text)
                if value is not None and not low <= value <= high:
                    self.fault(name, number, f"value {text} outside [{low:g}, {high:g}]")
                    return

    def check_station_files(self, zone):
        stations = {}
        for name, (count, low, high) in STATION_FILES.items():
            lines = self.lines(name)
            if lines is None:
                continue
            if len(lines) < 5:
                self.fault(name, len(lines), "the five header lines are incomplete")
                continue
            header = []
            for number in (2, 3, 4):
                fields = lines[number - 1].split()
                values = [self.number(name, number, t) for t in fields[STATION_LEAD:]]
                if len(values) != count or None in values:
                    self.fault(name, number, f"expected {STATION_LEAD} leading tokens "
                               f"and {count} numbers")
                    values = None
                header.append(values)
            ids = lines[4].split()[STATION_LEAD:]
            if len(ids) != count:
                self.fault(name, 5, f"{len(ids)} station names instead of {count}")
            if None not in header:
                stations[name] = (ids, header)
                if zone is not None:
                    self.check_station_cells(name, zone, ids, header[1], header[2])
            self.check_records(name, lines, 5, count, low, high)
        # The 8-station files describe the same stations.
        same = [stations[n] for n in ("temperature.dat", "precipitation.dat") if n in stations]
        if len(same) == 2 and same[0] != same[1]:
            self.fault("precipitation.dat", 2, "stations differ from those of temperature.dat")

    def check_station_cells(self, name, zone, ids, xs, ys):
        values, rows = zone
        xll, yll, cellsize, nodata = values[2], values[3], values[4], values[5]
        for station, x, y in zip(ids, xs, ys):
            col = math.floor((x - xll) / cellsize)
            row = len(rows) - 1 - math.floor((y - yll) / cellsize)
            if not (0 <= row < len(rows) and 0 <= col < len(rows[0])) or rows[row][col] == nodata:
                self.fault(name, 3, f"station {station} at ({x:g}, {y:g}) lies outside the basin")

    def check_discharge(self):
        lines = self.lines(DISCHARGE)
        if lines is None:
            return
        # Header lines are those that do not begin with a digit.
        first = 0
        while first < len(lines) and not lines[first][:1].isdigit():
            first += 1
        if first != 1:
            self.fault(DISCHARGE, 1, f"{first} header lines instead of 1")
        self.check_records(DISCHARGE, lines, first, 1, 0.0, 10000.0)  # m3/s

    def run(self):
        zone = self.check_grids()
        self.check_station_files(zone)
        self.check_discharge()
        return self.faults


def main(argv):
    if len(argv) != 2:
        print("usage: check_inputs.py INPUT_DIR", file=sys.stderr)
        return 2
    faults = Checker(argv[1]).run()
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} fault(s) in {argv[1]}")
        return 1
    print(f"{argv[1]}: {len(GRIDS)} grids with equal headers and valid cells "
          "(the river grids on the river cells), "
          f"{len(STATION_FILES)} station files and the observed discharge with {DAYS} "
          f"consecutive daily records")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
