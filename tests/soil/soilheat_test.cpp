// Soil heat of one column against closed forms (a periodic surface temperature, a step at the
// surface, a steady profile), the heat balance of every scheme while layers freeze and thaw, and
// hand-computed conductivities, limiter cases, thresholds, thaw depths and TTOP profiles.
#include "soil/soilheat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tables/soilrecord.h"
#include "tests/soil/soilfixture.h"

namespace
{

using Vec = std::vector<double>;

TEST(SoilHeat, ConductivityOfEveryBranch)
{
    // lambda_s = 2, lambda_w = 0.5, lambda_i = 2 make the phase powers powers of 2.
    const double ls = 2.0;
    const double lw = 0.5;
    const double li = 2.0;
    const double ts = 0.4;
    const double matrix = std::pow(ls, 1.0 - ts);
    const double water = std::pow(lw, ts);
    struct Case
    {
        const char* name;
        double theta;
        double liquid;
        double expected;  // W/(m K)
    };
    const Case kCases[] = {
        // 2^0.6 * 2^-0.4, whatever the content within 0.01 of saturation
        {"saturated, liquid", 0.395, 1.0, std::pow(2.0, 0.2)},
        {"saturated, liquid, drier", 0.391, 0.995, std::pow(2.0, 0.2)},
        // 2^0.6 * 0.5^(0.5*0.4) * 2^(0.5*0.4)
        {"saturated, half frozen", 0.4, 0.5, std::pow(2.0, 0.6)},
        // air 0.0262 * 0.2 beside d = 0.8 of 2^(0.6/0.8) * 0.5^(0.1/0.8) * 2^(0.1/0.8)
        {"unsaturated, half frozen", 0.2, 0.5, 0.0262 * 0.2 + 0.8 * std::pow(2.0, 0.75)},
        // 0.01 below saturation already takes the air: d = 0.99, 2^((0.6 - 0.39) / 0.99)
        {"unsaturated at the gap", 0.39, 1.0, 0.0262 * 0.01 + 0.99 * std::pow(2.0, 0.21 / 0.99)},
        {"dry", 0.0, 1.0, 0.0262 * 0.4 + 0.6 * 2.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(soilheat::LayerConductivity(ts, c.theta, c.liquid, ls, lw, li, matrix, water),
                    c.expected, 1e-12);
    }
    // Frozen and thawed conductivities of the pre-SpinUp are the two ends of the liquid share.
    EXPECT_NEAR(soilheat::PhaseConductivity(ts, 0.2, ls, lw),
                soilheat::LayerConductivity(ts, 0.2, 1.0, ls, lw, li, matrix, water), 1e-14);
    EXPECT_NEAR(soilheat::PhaseConductivity(ts, 0.2, ls, li),
                0.0262 * 0.2 + 0.8 * std::pow(2.0, 0.75 + 0.25), 1e-14);
}

TEST(SoilHeat, KeptConductivitiesFollowEveryChangeOfTheirInputs)
{
    // Two soils that differ only in the matrix conductivity, at the same contents and shares.
    const int n = 3;
    SoilRecord first = soiltest::SoilType(1, 0.45, {0.1, 0.2, 0.3});
    SoilRecord second = soiltest::SoilType(2, 0.45, {0.1, 0.2, 0.3});
    for (int k = 1; k <= n; ++k)
    {
        first.DryThermalConduct[k] = 2.0;
        second.DryThermalConduct[k] = 3.0;
    }
    soilheat::FillConductionTerms(first, 0.57);
    soilheat::FillConductionTerms(second, 0.57);
    soilheat::ConductivityMemory memory(n);
    struct Step
    {
        const char* name;
        const SoilRecord* soil;
        bool forget;
        Vec theta;
        Vec liquid;
    };
    // Saturated, thawed and partly frozen layers; each step changes one input of one layer.
    const Step kSteps[] = {
        {"first call", &first, false, {0.0, 0.30, 0.445, 0.40}, {1.0, 1.0, 1.0, 0.5}},
        {"unchanged", &first, false, {0.0, 0.30, 0.445, 0.40}, {1.0, 1.0, 1.0, 0.5}},
        {"content of layer 1", &first, false, {0.0, 0.31, 0.445, 0.40}, {1.0, 1.0, 1.0, 0.5}},
        {"share of layer 3", &first, false, {0.0, 0.31, 0.445, 0.40}, {1.0, 1.0, 1.0, 0.6}},
        {"layer 2 freezes", &first, false, {0.0, 0.31, 0.445, 0.40}, {1.0, 1.0, 0.9, 0.6}},
        {"another soil", &second, true, {0.0, 0.31, 0.445, 0.40}, {1.0, 1.0, 0.9, 0.6}},
    };
    for (const Step& step : kSteps)
    {
        SCOPED_TRACE(step.name);
        if (step.forget)
        {
            memory.Forget();
        }
        Vec kept(n + 1), computed(n + 1);
        soilheat::ThermalConductivity(kept.data(), *step.soil, step.liquid.data(),
                                      step.theta.data(), 0.57, 2.2, memory);
        soilheat::ThermalConductivity(computed.data(), *step.soil, step.liquid.data(),
                                      step.theta.data(), 0.57, 2.2);
        for (int k = 1; k <= n; ++k)
        {
            EXPECT_EQ(kept[k], computed[k]) << "layer " << k;
        }
    }
}

TEST(SoilHeat, LatentTermAndNFactorChoice)
{
    Vec theta = {0.0, 0.3, 0.05, 0.02};
    const Vec thetaRes = {0.0, 0.05, 0.05, 0.05};
    Vec lat = {0.0, 0.2, 0.7, 0.7};  // slopes, 1/K
    soilheat::LatentHeatContent(3, theta.data(), thetaRes.data(), 334000.0, 1000.0, lat.data());
    EXPECT_NEAR(lat[1], 0.25 * 334000.0 * 1000.0 * 0.2, 1e-6);
    EXPECT_EQ(lat[2], 0.0);  // at theta_r nothing freezes
    EXPECT_EQ(lat[3], 0.0);

    struct Case
    {
        const char* name;
        double curve, freezing, thawing, air, expected;
    };
    constexpr double kNone = -9999.9;
    constexpr Case kCases[] = {
        {"curve", 0.7, 0.3, 0.9, -5.0, 0.7},
        {"land use freezing", kNone, 0.3, 0.9, -5.0, 0.3},
        {"land use thawing at 0", kNone, 0.3, 0.9, 0.0, 0.9},
        {"section freezing", kNone, kNone, 0.9, -5.0, 0.4},
        {"section thawing", kNone, 0.3, kNone, 5.0, 0.8},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(soilheat::NFactor(c.curve, c.freezing, c.thawing, 0.4, 0.8, c.air), c.expected);
    }
}

TEST(SoilHeat, LimiterKeepsEachLayerBetweenItsSources)
{
    // Layer 2 at 3 degC between 4 above and 2 below; the heat fluxes set which way heat goes.
    const Vec T = {0.0, 4.0, 3.0, 2.0};
    struct Case
    {
        const char* name;
        double g, h, dT, expected;
    };
    constexpr Case kCases[] = {
        {"from below, never above the layer below", 1.0, 1.0, 5.0, 2.0},
        {"losing both ways, never below the colder", 1.0, -1.0, -5.0, 2.0},
        {"from above, never above the layer above", -1.0, -1.0, 5.0, 4.0},
        {"from both sides, never above the warmer", -1.0, 1.0, 5.0, 4.0},
        {"within bounds untouched", -1.0, -1.0, 0.5, 3.5},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const Vec q = {-1.0, c.g, c.h, -1.0};
        const Vec dT = {0.0, 0.0, c.dT, 0.0};
        Vec repaired = T;
        soilheat::ApplyTemperatureChange(3, repaired.data(), T.data(), dT.data(), q.data(), true,
                                         1.0, 5.0);
        EXPECT_EQ(repaired[2], c.expected);
        Vec plain = T;
        soilheat::ApplyTemperatureChange(3, plain.data(), T.data(), dT.data(), q.data(), false, 1.0,
                                         5.0);
        EXPECT_EQ(plain[2], 3.0 + c.dT);
    }
    // A single layer warmed from the surface is bounded by the air, not by the boundary below.
    const Vec one = {0.0, 0.0};
    Vec t1 = one;
    const Vec dT1 = {0.0, 9.0};
    const Vec q1 = {-1.0, -1.0};
    soilheat::ApplyTemperatureChange(1, t1.data(), one.data(), dT1.data(), q1.data(), true, -2.0,
                                     5.0);
    EXPECT_EQ(t1[1], 5.0);
}

// A uniform column of n layers of dz under a surface temperature surface(t), advanced by the
// explicit (method 0) or implicit (11) scheme with constant lambda and C.
struct UniformColumn
{
    int n;
    double dz;
    double lambda;
    double C;
    Vec T;
    Vec lam, cap, thick, q, dT, lo, di, up, rhs, x;
    UniformColumn(int layers, double thickness, double conductivity, double capacity)
        : n(layers),
          dz(thickness),
          lambda(conductivity),
          C(capacity),
          T(layers + 1, 0.0),
          lam(layers + 1, conductivity),
          cap(layers + 1, capacity),
          thick(layers + 1, thickness),
          q(layers + 1),
          dT(layers + 1),
          lo(layers + 1),
          di(layers + 1),
          up(layers + 1),
          rhs(layers + 1),
          x(layers + 1)
    {
    }
    void Step(int method, double dt, double surface, double low)
    {
        if (method < 11)
        {
            soilheat::HeatFluxes(n, q.data(), lam.data(), thick.data(), T.data(), low, surface);
            soilheat::TemperatureChange(n, dT.data(), q.data(), thick.data(), cap.data(), dt);
            const Vec old = T;
            soilheat::ApplyTemperatureChange(n, T.data(), old.data(), dT.data(), q.data(), true,
                                             low, surface);
            return;
        }
        soilheat::ImplicitStep s;
        s.method = method;
        s.dt = dt;
        s.surfaceTemperature = surface;
        s.bottomTemperature = low;
        soilheat::SolveHeatImplicit(n, s, lam.data(), cap.data(), thick.data(), T.data(), lo.data(),
                                    di.data(), up.data(), rhs.data(), x.data());
        for (int k = 1; k <= n; ++k)
        {
            T[k] = x[k];
        }
    }
    double Centre(int k) const { return (k - 0.5) * dz; }
};

TEST(SoilHeat, PeriodicSurfaceDampsAndLagsWithDepth)
{
    // Daily wave of 10 K over 2 m of soil with lambda 1 W/(m K) and C 2e6 J/(m3 K): damping depth
    // d = sqrt(2 lambda / (C omega)) = 0.117 m. After ten days the profile is periodic; amplitude
    // and phase at a layer centre come from the Fourier projection over the eleventh day.
    const double period = 86400.0;
    const double omega = 2.0 * std::numbers::pi / period;
    const double dt = 120.0;
    const int perDay = static_cast<int>(period / dt);
    for (int method : {0, 11})
    {
        SCOPED_TRACE(method);
        UniformColumn col(100, 0.02, 1.0, 2e6);
        const double d = std::sqrt(2.0 * col.lambda / (col.C * omega));
        const std::vector<int> probes = {5, 10, 15};
        std::vector<double> a(probes.size(), 0.0), b(probes.size(), 0.0);
        for (int i = 1; i <= 11 * perDay; ++i)
        {
            // The surface value at the end of the step (implicit) and the middle (explicit) both
            // converge; the end is what the implicit scheme solves for.
            const double t = i * dt;
            col.Step(method, dt, 10.0 * std::sin(omega * (method < 11 ? t - dt : t)), 0.0);
            if (i > 10 * perDay)
            {
                for (std::size_t p = 0; p < probes.size(); ++p)
                {
                    a[p] += col.T[probes[p]] * std::sin(omega * t) * 2.0 / perDay;
                    b[p] += col.T[probes[p]] * std::cos(omega * t) * 2.0 / perDay;
                }
            }
        }
        for (std::size_t p = 0; p < probes.size(); ++p)
        {
            const double z = col.Centre(probes[p]);
            SCOPED_TRACE(z);
            const double amplitude = std::hypot(a[p], b[p]) / 10.0;
            const double lag = -std::atan2(b[p], a[p]);
            // Within 3 % of the amplitude ratio and 0.03 rad of the lag at 2 cm layers.
            EXPECT_NEAR(amplitude / std::exp(-z / d), 1.0, 0.03);
            EXPECT_NEAR(lag, z / d, 0.03);
        }
    }
}

TEST(SoilHeat, StepAtTheSurfaceFollowsErfc)
{
    // 0 degC soil, the surface raised to 10 degC: T = 10 erfc(z / (2 sqrt(kappa t))) after a day.
    for (int method : {0, 11})
    {
        SCOPED_TRACE(method);
        UniformColumn col(100, 0.02, 1.0, 2e6);
        const double dt = 60.0;
        const int steps = 1440;
        for (int i = 0; i < steps; ++i)
        {
            col.Step(method, dt, 10.0, 0.0);
        }
        const double kappa = col.lambda / col.C;
        for (int k : {2, 5, 10, 20})
        {
            const double z = col.Centre(k);
            SCOPED_TRACE(z);
            EXPECT_NEAR(col.T[k], 10.0 * std::erfc(z / (2.0 * std::sqrt(kappa * steps * dt))),
                        0.05);
        }
    }
}

TEST(SoilHeat, SteadyLinearProfileStaysPut)
{
    // Uneven layers, one conductivity: 1 K per 0.1 m from 2 degC at the surface.
    const Vec dz = {0.0, 0.1, 0.25, 0.4, 0.05};
    const Vec lam = {0.0, 1.3, 1.3, 1.3, 1.3};
    const Vec C = {0.0, 2e6, 1.5e6, 2.5e6, 3e6};
    Vec T(5);
    double depth = 0.0;
    for (int k = 1; k <= 4; ++k)
    {
        T[k] = 2.0 + 10.0 * (depth + dz[k] / 2.0);
        depth += dz[k];
    }
    const double low = 2.0 + 10.0 * depth;
    Vec q(5), dT(5), lo(5), di(5), up(5), rhs(5), x(5);
    soilheat::HeatFluxes(4, q.data(), lam.data(), dz.data(), T.data(), low, 2.0);
    soilheat::TemperatureChange(4, dT.data(), q.data(), dz.data(), C.data(), 3600.0);
    for (int k = 0; k <= 4; ++k)
    {
        EXPECT_NEAR(q[k], 13.0, 1e-12);  // -lambda dT/dz upward, 13 W/m2
    }
    for (int method : {11, 12})
    {
        soilheat::ImplicitStep s;
        s.method = method;
        s.dt = 3600.0;
        s.surfaceTemperature = 2.0;
        s.bottomTemperature = low;
        soilheat::SolveHeatImplicit(4, s, lam.data(), C.data(), dz.data(), T.data(), lo.data(),
                                    di.data(), up.data(), rhs.data(), x.data());
        for (int k = 1; k <= 4; ++k)
        {
            EXPECT_NEAR(dT[k], 0.0, 1e-12);
            EXPECT_NEAR(x[k], T[k], 1e-12);
        }
    }
}

TEST(SoilHeat, EveryHeatStepKeepsTheBalanceWhileLayersFreezeAndThaw)
{
    // Layers around 0 degC in a real soil: the latent term is in C, and water moves both ways.
    SoilRecord soil = soiltest::SoilType(1, 0.45, {0.1, 0.1, 0.2, 0.3, 0.3});
    soil.freezingStepCount = 200;
    for (int k = 1; k <= 5; ++k)
    {
        soil.DryDensity[k] = 1500.0;
        soil.DryHeatCapacity[k] = 800.0;
        soil.DryThermalConduct[k] = 0.58;
        soil.TabulateFreezingCurve(k, 1.22);
    }
    soilheat::FillConductionTerms(soil, 0.5562);
    const int n = 5;
    const Vec theta = {0.0, 0.30, 0.35, 0.44, 0.45, 0.25};
    const Vec T = {0.0, -3.0, -0.4, -0.05, 0.6, 2.0};
    const double* dz = soil.thickness.data();
    Vec liq(n + 1), lam(n + 1), lat(n + 1), C(n + 1);
    soil.GetLiquidFraction(liq.data(), T.data(), theta.data());
    soilheat::ThermalConductivity(lam.data(), soil, liq.data(), theta.data(), 0.5562, 2.33);
    soil.GetLiquidFractionSlope(lat.data(), T.data(), theta.data());
    soilheat::LatentHeatContent(n, theta.data(), soil.theta_res.data(), 334000.0, 1000.0,
                                lat.data());
    soil.GetHeatCapacity(T.data(), C.data(), liq.data(), lat.data(), theta.data(), 1000.0, 4187.0,
                         2090.0, 1940.0);
    ASSERT_GT(lat[2], 0.0);  // a layer inside its freezing range
    const double surface = 4.0;
    const double low = 1.5;
    auto stored = [&](const Vec& Tnew)
    {
        double sum = 0.0;
        for (int k = 1; k <= n; ++k)
        {
            sum += C[k] * dz[k] * (Tnew[k] - T[k]);  // J/m2
        }
        return sum;
    };
    auto conducted = [&](const Vec& at, double dt)
    {
        return dt * (2.0 * lam[1] * (surface - at[1]) / dz[1] +
                     2.0 * lam[n] * (low - at[n]) / dz[n]);  // J/m2 into the column
    };

    // Explicit: the limiter stays idle on a short step, and the balance holds with the old
    // temperatures.
    Vec q(n + 1), dT(n + 1);
    soilheat::HeatFluxes(n, q.data(), lam.data(), dz, T.data(), low, surface);
    soilheat::TemperatureChange(n, dT.data(), q.data(), dz, C.data(), 60.0);
    Vec repaired = T;
    Vec plain = T;
    soilheat::ApplyTemperatureChange(n, repaired.data(), T.data(), dT.data(), q.data(), true, low,
                                     surface);
    soilheat::ApplyTemperatureChange(n, plain.data(), T.data(), dT.data(), q.data(), false, low,
                                     surface);
    EXPECT_EQ(repaired, plain);
    EXPECT_NEAR(stored(repaired), conducted(T, 60.0), 1e-9 * std::fabs(conducted(T, 60.0)));

    // Implicit: the balance holds with the new temperatures; with water, the heat it brings to
    // the layer it enters, at the temperature of where it comes from.
    const Vec water = {-2e-6, 1e-6, -3e-6, 5e-7, 4e-7, 1e-6};  // m/s, positive upward
    const Vec macro = {0.0, 1e-7, 0.0, 2e-7, 0.0, 0.0};        // m/s into the layer
    const double tw = 1.0;
    Vec lo(n + 1), di(n + 1), up(n + 1), rhs(n + 1), x(n + 1);
    for (int method : {11, 12})
    {
        SCOPED_TRACE(method);
        soilheat::ImplicitStep s;
        s.method = method;
        s.dt = 3600.0;
        s.surfaceTemperature = surface;
        s.bottomTemperature = low;
        s.macroporeTemperature = tw;
        s.water = water.data();
        s.macropore = macro.data();
        soilheat::SolveHeatImplicit(n, s, lam.data(), C.data(), dz, T.data(), lo.data(), di.data(),
                                    up.data(), rhs.data(), x.data());
        double brought = 0.0;  // J/m2
        if (method >= 12)
        {
            const double K = soilheat::kWaterHeatCapacity * s.dt;
            brought += water[0] < 0.0 ? -water[0] * K * (surface - x[1]) : 0.0;
            for (int k = 1; k < n; ++k)
            {
                brought += water[k] < 0.0 ? -water[k] * K * (x[k] - x[k + 1])
                                          : water[k] * K * (x[k + 1] - x[k]);
            }
            brought += water[n] > 0.0 ? water[n] * K * (low - x[n]) : 0.0;
            for (int k = 1; k <= n; ++k)
            {
                brought += macro[k] * K * (tw - x[k]);
            }
        }
        const double expected = conducted(x, s.dt) + brought;
        EXPECT_NEAR(stored(x), expected, 1e-9 * std::fabs(expected));
    }
}

TEST(SoilHeat, ImplicitOneLayerCarriesBothBoundaries)
{
    // One layer between 10 degC above and 0 below with equal couplings D: T = (T0 + 10 D) / (1 +
    // 2D)
    const Vec dz = {0.0, 0.5};
    const Vec lam = {0.0, 1.0};
    const Vec C = {0.0, 2e6};
    const Vec T = {0.0, 4.0};
    Vec lo(2), di(2), up(2), rhs(2), x(2);
    soilheat::ImplicitStep s;
    s.method = 11;
    s.dt = 86400.0;
    s.surfaceTemperature = 10.0;
    s.bottomTemperature = 0.0;
    soilheat::SolveHeatImplicit(1, s, lam.data(), C.data(), dz.data(), T.data(), lo.data(),
                                di.data(), up.data(), rhs.data(), x.data());
    const double D = 2.0 * 86400.0 * 1.0 / (0.25 * 2e6);
    EXPECT_NEAR(x[1], (4.0 + 10.0 * D) / (1.0 + 2.0 * D), 1e-12);
}

TEST(SoilHeat, FrozenThresholdThawDepthAndFrozenThickness)
{
    // A table of 10 steps over 0 to -10 degC: each step is -1 degC.
    SoilRecord soil = soiltest::SoilType(1, 0.45);
    soil.freezingStepCount = 10;
    soil.liquidSaturation.assign(2, Vec(11, 0.0));
    struct Case
    {
        const char* name;
        Vec table;
        double expected;
    };
    const Case kCases[] = {
        {"first step frozen", {1, 0.5, 0.4, 0.3, 0.2, 0.1, 0, 0, 0, 0, 0}, -1.0},
        {"crossing at step 4", {1, 0.9, 0.8, 0.6, 0.5, 0.3, 0, 0, 0, 0, 0}, -4.0},
        {"never frozen", {1, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, -10.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        soil.liquidSaturation[1] = c.table;
        EXPECT_EQ(soilheat::FrozenThreshold(soil, 1, 0.5), c.expected);
    }
    soil.freezingStepCount = 1;
    EXPECT_EQ(soilheat::FrozenThreshold(soil, 1, 0.5), -10.0);

    // Layers 0.2, 0.4, 0.6 m: centres at 99.9, 99.6 and 99.1 m.
    const Vec g = {100.0, 99.8, 99.4, 98.8};
    const Vec dz = {0.0, 0.2, 0.4, 0.6};
    const Vec thr = {-0.1, -0.1, -0.1, -0.1};
    struct Thaw
    {
        const char* name;
        Vec T;
        double low;
        double expected;  // m
    };
    const Thaw kThaws[] = {
        // 10 K/m between the first two centres: -0.1 degC at 0.21 m below the first centre
        {"between two centres", {0, 2, -1, -3}, -2.0, 99.9 - 0.21 - 100.0},
        {"thawed to a colder boundary", {0, 2, 1, 0.5}, -0.5, -1.2},
        {"thawed above a warmer boundary", {0, 2, 1, 0.5}, 1.0, 0.0},
        {"frozen from the top", {0, -1, -2, -3}, -4.0, 0.0},
    };
    for (const Thaw& c : kThaws)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(soilheat::ThawDepth(3, c.T.data(), thr.data(), g.data(), c.low), c.expected,
                    1e-12);
    }
    // The deepest crossing wins: thawed again under a frozen layer.
    const Vec g4 = {100.0, 99.8, 99.4, 98.8, 98.0};
    const Vec thr4 = {-0.1, -0.1, -0.1, -0.1, -0.1};
    const Vec T4 = {0, 2, -1, 1, -1};
    // Centres 99.1 and 98.4: gradient 2 K / 0.7 m, 1.1 K down from layer 3.
    EXPECT_NEAR(soilheat::ThawDepth(4, T4.data(), thr4.data(), g4.data(), -2.0),
                99.1 - 1.1 * 0.7 / 2.0 - 100.0, 1e-12);

    // Frozen below the table of layer 2: a thaw depth of 0.3 m leaves layer 2 (top at 0.2 m) out,
    // layer 3 (top at 0.6 m) in.
    const Vec Tf = {0, -1, -1, -1};
    EXPECT_NEAR(soilheat::FrozenThickness(3, Tf.data(), thr.data(), g.data(), dz.data(), -0.3, 2),
                0.6, 1e-12);
    // Frozen from the top: layer 1 begins at the thaw depth, not below it.
    EXPECT_NEAR(soilheat::FrozenThickness(3, Tf.data(), thr.data(), g.data(), dz.data(), 0.0, 1),
                1.0, 1e-12);
}

TEST(SoilHeat, TtopAndStartProfiles)
{
    // TDD 1000, FDD 1500 K d in one year, nT 1, nF 0.5, lambda_t 1, lambda_f 2:
    // (1000 - 0.5 * 2 * 1500) / (2 * 365) = -500 / 730 degC.
    const double ttop = soilheat::Ttop(1000.0, 1500.0, 1.0, 0.5, 1.0, 2.0, 1.0);
    EXPECT_NEAR(ttop, -500.0 / 730.0, 1e-14);
    EXPECT_NEAR(soilheat::Ttop(1000.0, 0.0, 1.0, 1.0, 1.0, 2.0, 2.0), 1000.0 / 1460.0, 1e-14);

    const Vec dz = {0.0, 0.25, 0.25, 0.5, 0.5};
    const Vec g = {10.0, 9.75, 9.5, 9.0, 8.5};
    const Vec lt = {0.0, 1.0, 1.0, 1.0, 1.25};
    const Vec lf = {0.0, 2.0, 2.0, 2.0, 2.5};
    EXPECT_EQ(soilheat::ReferenceLayer(4, dz.data()), 3);  // 0.25 + 0.25 + 0.5 reaches 1 m
    const Vec thin = {0.0, 0.2, 0.3};
    EXPECT_EQ(soilheat::ReferenceLayer(2, thin.data()), 2);

    // Permafrost: TTOP at layer 3 (bottom 1 m deep), rising 0.06 * 0.5 / 2.5 below it, linear in
    // the heights of the levels up to the mean annual air temperature of -1 degC at the surface.
    Vec T(5);
    soilheat::StartProfile(4, -3.0, -1.0, 0.06, dz.data(), g.data(), lt.data(), lf.data(),
                           T.data());
    EXPECT_NEAR(T[3], -3.0, 1e-14);
    EXPECT_NEAR(T[4], -3.0 + 0.012, 1e-14);
    EXPECT_NEAR(T[2], -3.0 + 2.0 * 0.5, 1e-14);   // level 2 half way up
    EXPECT_NEAR(T[1], -3.0 + 2.0 * 0.75, 1e-14);  // level 1 three quarters up

    // Thawed: from the mean annual temperature at layer 1 down with the thawed conductivity.
    soilheat::StartProfile(4, 0.5, 6.0, 0.06, dz.data(), g.data(), lt.data(), lf.data(), T.data());
    EXPECT_NEAR(T[1], 6.0, 1e-14);
    EXPECT_NEAR(T[2], 6.015, 1e-14);
    EXPECT_NEAR(T[3], 6.045, 1e-14);
    EXPECT_NEAR(T[4], 6.069, 1e-14);
}

}  // namespace
