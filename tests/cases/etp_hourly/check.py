"""Penman-Monteith by hand, hour by hour, at a grass cell and a forest-over-grass cell (the two
points of out/points.txt), for every hour entirely by day or entirely by night (sunrise and sunset
by the usual solar series, 20 minutes apart from the hour; the hours around them are left out).

The inputs at the cells are first checked against inverse distance weighting (1/d^2) of the
stations at each cell's lower left corner. With T (degC), relative humidity RH, wind u (m/s),
global radiation RG (Wh/m2 per hour), albedo alb, the relative sunshine s of the hour (the rise of
the model's running sum "SSDTemp"; at night its mean of the day) and the land use of June
(grass: LAI 3, VCF 1, rsc 60, rsi 20, z0 0.1 m; forest: LAI 6, VCF 0.9, rsc 70, rsi 30,
z0 1.5 m; soil evaporation resistance 200 under grass, 250 under forest, the first layer's),
in hPa, mm and s/m:

  es = 6.1078 exp(17.269 T / (237.3 + T))          (FAO-56 eq. 11)     e = RH es, VPD = es - e
  Delta = 25029 exp(17.26 T / (237.3 + T)) / (237.3 + T)^2           (FAO-56 eq. 13)
  p = 1013 exp(-z / (29.33 T + 7991)),  gamma = 1.6158 p / (2500.8 - 2.372 T)
      (FAO-56 eq. 8, cp p / (eps lambda), with cp = 1.005 kJ/(kg K)),   D = Delta / gamma
  L = 694.67 - 0.6589 T (Wh/m2 per mm)
  Lnet = 5.67e-8 (T + 273.15)^4 (0.48 - 0.065 sqrt(e)) (0.25 + 0.75 s) (Wh/m2 in the hour)
  Rn = 0.9 (RG (1 - alb) - Lnet) / L by day, -Lnet / L by night; a layer absorbs
      Q = VCF Rn (1 - exp(-k LAI)) (k 0.4 under forest, 0.3 for grass alone), the rest goes on
  ra = 4.72 ln(20 / z0)^2 / (0.54 u + 1) for the top layer, LAI_scale LAI_above + ra below
  rc = rsc / (1 - 0.6^(LAI VCF)) by day, 1 / (0.0004 LAI VCF) by night
  A = 0.216876 * 3600 * VPD / (T + 273.15) / ra
  ET = (Q D + A) / (D + 1 + rc / ra),  EI = (Q D + A) / (rsi / ra + 1 + D)
  ES = (Rrest D + A) / (rse / ra + 1 + D) below the lowest layer.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

LATITUDE, LONGITUDE, MERIDIAN = 47.3, 9.4, 15.0
GRASS = dict(LAI=3.0, VCF=1.0, rsc=60.0, rsi=20.0, z0=0.1, rse=200.0)
FOREST = dict(LAI=6.0, VCF=0.9, rsc=70.0, rsi=30.0, z0=1.5, rse=250.0)
CELLS = {(3, 3): dict(layers=[GRASS], k=0.3, scale=10.0),
         (5, 2): dict(layers=[FOREST, GRASS], k=0.4, scale=10.0)}
TOLERANCE = 1e-4  # relative: the inputs are printed with six significant digits


def penman_monteith(T, RH, u, RG, albedo, s, z, day, cell):
    es = 6.1078 * math.exp(17.269 * T / (237.3 + T))
    e = RH * es
    vpd = max(0.0, es - e)
    delta = 25029.0 * math.exp(17.26 * T / (237.3 + T)) / (237.3 + T) ** 2
    p = 1013.0 * math.exp(-z / (29.33 * T + 7991.0))
    d = delta / (1.6158 * p / (2500.8 - 2.372 * T))
    latent = 694.67 - 0.6589 * T
    longwave = 5.67e-8 * (T + 273.15) ** 4 * (0.48 - 0.065 * math.sqrt(e)) * (0.25 + 0.75 * s)
    rn = 0.9 * (RG * (1.0 - albedo) - longwave) / latent if day else -longwave / latent
    result = {}
    above = 0.0
    for k, layer in enumerate(cell["layers"], start=1):
        q = layer["VCF"] * rn * (1.0 - math.exp(-cell["k"] * layer["LAI"]))
        rn = max(0.0, rn - q)
        if k == 1:
            ra = top = 4.72 * math.log(20.0 / layer["z0"]) ** 2 / (0.54 * u + 1.0)
        else:
            above += cell["layers"][k - 2]["LAI"]
            ra = cell["scale"] * above + top
        lv = layer["LAI"] * layer["VCF"]
        rc = layer["rsc"] / (1.0 - 0.6 ** lv) if day else 1.0 / (0.0004 * lv)
        a = 0.216876 * 3600.0 * vpd / (T + 273.15) / ra
        result[f"ET{k}"] = max(0.0, (q * d + a) / (d + 1.0 + rc / ra))
        result[f"EI{k}"] = max(0.0, (q * d + a) / (layer["rsi"] / ra + 1.0 + d))
        if k == len(cell["layers"]):
            result["ES"] = (rn * d + a) / (cell["layers"][0]["rse"] / ra + 1.0 + d)
    return result


header, dem = cc.read_grid("input/dem.asc")
inputs = {symbol: cc.read_stations(f"input/{name}.dat") for symbol, name in
          (("T", "temperature"), ("H", "air_humidity"), ("U", "wind_speed"),
           ("R", "global_radiation"))}
dates, series = cc.read_points("out/points.txt")
hours = {"day": 0, "night": 0}
for (row, column), cell in CELLS.items():
    point = f"{column}/{row}"  # the point output names column, then row
    x, y = cc.cell_corner(header, row, column)
    for t, date in enumerate(dates):
        value = {k: float(v[t]) for k, v in series.items() if k.endswith("/" + point)}
        get = lambda symbol: value[f"{symbol}/{point}"]  # noqa: E731
        where = f"out/points.txt {date[2]}.{date[1]}. {date[3]} h at row {row}, column {column}"
        for symbol, (xs, ys, _, records) in inputs.items():
            cc.expect_near(f"{where}: {symbol}", get(symbol), cc.idw(xs, ys, records[date], x, y),
                           cc.half_unit(series[f"{symbol}/{point}"][t]) + 1e-12)
        day_of_year = cc.day_of_year(*date[:3])
        start, end = (cc.sun(day_of_year, h, LATITUDE, LONGITUDE, MERIDIAN)[0]
                      for h in (date[3] - 1 - 1 / 3, date[3] + 1 / 3))
        middle = cc.sun(day_of_year, date[3] - 0.5, LATITUDE, LONGITUDE, MERIDIAN)[0]
        if min(start, end) > 0.0:
            day = True
            previous = float(series[f"S/{point}"][t - 1])
            sunshine = get("S") - previous
        elif max(start, end, middle) < 0.0:
            day = False
            sunshine = get("S")
        else:
            continue
        hours["day" if day else "night"] += 1
        expected = penman_monteith(get("T"), get("H"), get("U"), get("R"), get("A"), sunshine,
                                   dem[row - 1][column - 1], day, cell)
        for symbol, amount in expected.items():
            cc.expect_near(f"{where}: {symbol}", get(symbol), amount,
                           TOLERANCE * abs(amount) + 1e-9)
if hours["day"] < 20 or hours["night"] < 8:
    cc.fail(f"only {hours['day']} day and {hours['night']} night hours checked")
cc.done(f"{hours['day']} day and {hours['night']} night hours at two cells by hand")
