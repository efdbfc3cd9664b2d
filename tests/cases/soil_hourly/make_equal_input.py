#!/usr/bin/env python3
"""input/equal/: the station files of input/ with station s2's value at all three stations, so that
every step takes the common value, and temperature_cold.dat, 14 K colder on 20.6. (the rain burst
of 6 h to 9 h falls as snow, 12 mm of it lie at midnight and melt on 21.6. by 11 h) and 8.1 degC,
not 7.8, at 21.6. 1 h: interpolated, the three equal values come back a bit off in some cells,
which the state at the end shows for 8.1 and did not for 7.8.

usage: make_equal_input.py"""
import os

here = os.path.dirname(os.path.abspath(__file__))
HEADER_LINES = 5
os.makedirs(os.path.join(here, "input", "equal"), exist_ok=True)


def write(source, target, shift=lambda day, hour: 0.0):
    with open(os.path.join(here, "input", source)) as f:
        lines = f.readlines()
    out = lines[:HEADER_LINES]
    for line in lines[HEADER_LINES:]:
        year, month, day, hour, _, value, _ = line.split()
        value = f"{float(value) + shift(int(day), int(hour)):.2f}"
        out.append(" ".join([year, month, day, hour, value, value, value]) + "\n")
    with open(os.path.join(here, "input", "equal", target), "w") as f:
        f.writelines(out)


for name in ["temperature", "precipitation", "air_humidity", "wind_speed", "global_radiation"]:
    write(name + ".dat", name + ".dat")
write("temperature.dat", "temperature_cold.dat",
      lambda day, hour: -14.0 if day == 20 else (0.3 if hour == 1 else 0.0))
