"""Writes the winter case's inputs and its four control files (heat method 11 or 12, with or
without the temperature pre-SpinUp) from one template. Run from this folder; the outputs are
committed, so the case needs no step before it runs.

Twelve flat cells of 200 m at 500 m a.s.l., one subbasin, one loam of 20 layers of 0.1 m, daily
steps from 1 to 16 January 2001: eight days of -12 degC with rain on frozen ground on days 5 and 7,
then eight days of +6 degC without rain. No snow model, so that the air temperature times the
n-factor 1 is the surface temperature; the lower boundary is 2 degC at 2 m.
"""

ROWS, COLUMNS = 3, 4
FROST_DAYS, THAW_DAYS = 8, 8
FROST, THAW = -12.0, 6.0  # degC
RAIN = {5: 6.0, 7: 6.0}  # mm on days of frost

VARIANTS = {  # file: heat method, pre-SpinUp, output directory
    "winter.ctl": (11, 0, "out/"),
    "winter_m12.ctl": (12, 0, "out_m12/"),
    "winter_prespinup.ctl": (11, 1, "out_prespinup/"),
    "winter_m12_prespinup.ctl": (12, 1, "out_m12_prespinup/"),
}


def grid(value):
    header = (f"ncols {COLUMNS}\nnrows {ROWS}\nxllcorner 0\nyllcorner 0\n"
              "cellsize 200\nNODATA_value -9999\n")
    return header + "".join(" ".join(value for _ in range(COLUMNS)) + "\n" for _ in range(ROWS))


def station_file(what, values):
    lines = [what, "YY MM DD HH 500", "YY MM DD HH 400", "YY MM DD HH 300",
             "YY MM DD HH s1"]
    lines += [f"2001 1 {day} 24 {value:.1f}" for day, value in enumerate(values, start=1)]
    return "\n".join(lines) + "\n"


def main():
    days = FROST_DAYS + THAW_DAYS
    files = {
        "input/dem.asc": grid("500"),
        "input/zones.asc": grid("1"),
        "input/temperature.dat": station_file(
            "daily mean air temperature in degC; hour 24 = end of the day",
            [FROST] * FROST_DAYS + [THAW] * THAW_DAYS),
        "input/precipitation.dat": station_file(
            "daily precipitation in mm", [RAIN.get(day, 0.0) for day in range(1, days + 1)]),
    }
    with open("winter.ctl.in") as f:
        template = f.read()
    for name, (method, prespinup, output) in VARIANTS.items():
        files[name] = (template.replace("@METHOD@", str(method))
                       .replace("@PRESPINUP@", str(prespinup))
                       .replace("@OUTPUT@", output)
                       .replace("@END_DAY@", str(days)))
    for path, text in files.items():
        with open(path, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
