"""The winter case against numbers computed without the program. Arguments: the control file, its
output directory, and "prespinup" when the run had the temperature pre-SpinUp.

1. The water balance of the 16 days closes (casecheck's soil_water_balance): frozen soil holds or
   passes water only through its liquid share, and heat steps move no water.
2. The thaw depth at the end of the eight thawing days against Stefan's solution for layered soil:
   a front at X has moved when the latent heat of the thawed soil, each increment dx weighed with
   the thermal resistance R(x) = int_0^x dz / lambda_t above it, equals the thawing index:
       int_0^X L(x) R(x) dx = T_s t,   L = rho_w L_f (theta - theta_r),
   with T_s = 6 degC (n-factor 1, no snow), t = 8 days, theta per layer at the end of the frost
   (the control cell; every cell is alike) and lambda_t of the thawed layer from the conductivities
   of "[heat_transfer]" (geometric mean of solids and water, air in the open pores). Stefan leaves
   out the heat that warms the thawed soil and the heat drawn off by the colder ground below, so the
   program's front lies above his, by less than a quarter: a lost or doubled latent heat (0.7 or
   1.4 times the depth) falls outside.
3. With the pre-SpinUp: freezing and thawing degree days and the mean air temperature of the period
   from the station file (one station, so every cell has its values).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import casecheck as cc  # noqa: E402

# The case's soil and heat parameters (winter.ctl.in).
THETA_SAT, THETA_RES, LAYER = 0.43, 0.078, 0.1  # m3/m3, m3/m3, m
LAMBDA_SOLIDS, LAMBDA_WATER, LAMBDA_AIR = 0.58, 0.5562, 0.0262  # W/(m K)
LATENT, RHO_WATER = 334000.0, 1000.0  # J/kg, kg/m3
FROST_DAYS, THAW_DAYS, THAW_TEMPERATURE = 8, 8, 6.0


def thawed_conductivity(theta):
    d = theta + 1.0 - THETA_SAT
    return (LAMBDA_AIR * (THETA_SAT - theta)
            + d * LAMBDA_SOLIDS ** ((1.0 - THETA_SAT) / d) * LAMBDA_WATER ** (theta / d))


def stefan_depth(theta):
    """Depth (m) where int L R dx reaches the thawing index, integrated in steps of 0.1 mm."""
    index = THAW_TEMPERATURE * THAW_DAYS * 86400.0
    step = 1e-4
    depth = resistance = heat = 0.0
    while heat < index:
        layer_theta = theta[int(depth / LAYER)]
        resistance += step / thawed_conductivity(layer_theta)
        heat += RHO_WATER * LATENT * (layer_theta - THETA_RES) * resistance * step
        depth += step
    return depth


def main():
    control, out = sys.argv[1], sys.argv[2]
    prespinup = len(sys.argv) > 3 and sys.argv[3] == "prespinup"
    terms, residual, allowed = cc.soil_water_balance(
        control, out + "precipitation.sum", out + "etr.sum", out + "qg.stat",
        out + "input/zones.$rca", states=out + "state.txt_*")
    balance = " - ".join(f"{name} {value:.5f}" for name, value in terms.items())
    if not abs(residual) <= allowed:
        cc.fail(f"water balance of the winter (mm): {balance} = {residual:.5f}, more than the "
                f"{allowed:.5f} that rounding allows")

    with open(out + "theta.txt") as f:
        rows = [line.split() for line in f.read().split("\n")[1:] if line.split()]
    end_of_frost = [float(v) for v in rows[FROST_DAYS - 1][4:]]
    stefan = stefan_depth(end_of_frost)
    _, depths = cc.read_grid(out + "thaw.asc")
    for row in depths:
        for value in row:
            if not 0.75 * stefan <= -value <= stefan:
                cc.fail(f"{out}thaw.asc: thaw depth {-value:.4f} m, outside 0.75 to 1 times "
                        f"Stefan's {stefan:.4f} m")
    summary = f"{balance} = {residual:.5f} mm; thaw depth {-depths[0][0]:.4f} m, Stefan {stefan:.4f} m"

    if prespinup:
        with open("input/temperature.dat") as f:
            air = [float(line.split()[4]) for line in f.read().split("\n")[5:] if line.split()]
        expected = {"FreezingDegreeDays": sum(-t for t in air if t < 0.0),
                    "thawingDegreeDays": sum(t for t in air if t >= 0.0),
                    "AnnualTemperature": sum(air) / len(air)}
        for name, value in expected.items():
            _, grid = cc.read_grid(out + name)
            for row in grid:
                for cell in row:
                    cc.expect_near(out + name, cell, value, 1e-9)
        summary += "; degree days {FreezingDegreeDays:g} / {thawingDegreeDays:g}, mean {AnnualTemperature:g} degC".format(**expected)
    cc.done(summary)


if __name__ == "__main__":
    main()
