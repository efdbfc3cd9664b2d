// Tracers in the soil column: mass kept against the loads, an advancing front against the
// advection-dispersion solution of the scheme, decay by the half time.
#include "soil/soiltracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// One column's water step, its arrays owned here.
struct Column
{
    explicit Column(int layers, double dz, double content)
        : n(layers),
          q(n + 1, 0.0),
          interflow(n + 1, 0.0),
          withdrawal(n + 1, 0.0),
          riverOut(n + 1, 0.0),
          riverIn(n + 1, 0.0),
          fill(n + 1, 0.0),
          evapotranspiration(n + 1, 0.0),
          macropore(n + 1, 0.0),
          pumped(n + 1, 0.0),
          thetaStart(n + 1, content),
          theta(n + 1, content),
          thetaSat(n + 1, 0.45),
          thickness(n + 1, dz),
          geodetic(n + 1, 0.0),
          scratch(5 * (n + 1), 0.0),
          value(n + 1, 0.0),
          old(n + 1, 0.0)
    {
        for (int k = 1; k <= n; ++k)
        {
            geodetic[k] = -k * dz;
        }
        water.n = n;
        water.g = n;
        water.dtw = 3600.0;
        water.stepMs = 3.6e6;
    }
    soiltracer::Loads Step(const soiltracer::Tracer& tracer)
    {
        water.q = q.data();
        water.interflow = interflow.data();
        water.withdrawal = withdrawal.data();
        water.riverOut = riverOut.data();
        water.riverIn = riverIn.data();
        water.fill = fill.data();
        water.evapotranspiration = evapotranspiration.data();
        water.macropore = macropore.data();
        water.pumped = pumped.data();
        water.thetaStart = thetaStart.data();
        water.theta = theta.data();
        water.thetaSat = thetaSat.data();
        water.thickness = thickness.data();
        water.geodetic = geodetic.data();
        soiltracer::Shares shares{scratch.data(), scratch.data() + (n + 1),
                                  scratch.data() + 2 * (n + 1), scratch.data() + 3 * (n + 1),
                                  scratch.data() + 4 * (n + 1)};
        const int m = soiltracer::TransportDepth(water);
        soiltracer::ComputeShares(water, m, shares);
        return soiltracer::Move(water, m, shares, tracer, value.data(), old.data());
    }
    double Total() const
    {
        double sum = 0.0;
        for (double v : value)
        {
            sum += v;
        }
        return sum;
    }
    int n;
    // The water after the step that every flux of the layers leaves: theta from thetaStart.
    void BalanceWater()
    {
        for (int k = 1; k <= n; ++k)
        {
            const double net = q[k] - q[k - 1] - interflow[k] - withdrawal[k] - riverOut[k] -
                               evapotranspiration[k] - pumped[k] + riverIn[k] + fill[k] +
                               macropore[k];  // m/s into the layer
            theta[k] = thetaStart[k] + net * water.dtw / thickness[k];
        }
    }
    std::vector<double> q, interflow, withdrawal, riverOut, riverIn, fill, evapotranspiration;
    std::vector<double> macropore, pumped, thetaStart, theta;
    std::vector<double> thetaSat, thickness, geodetic, scratch, value, old;
    soiltracer::Water water;
};

// A mass tracer with every flux on, downward and upward flow, a layer that lets out more than it
// holds, the table in the last but one layer: what the column gains is what the river brings less
// the loads of interflow, baseflow and river exfiltration, to round-off. The bottom of the
// profile is closed: nothing leaves through it.
TEST(SoilTracer, AConservativeMassTracerKeepsItsMassAgainstTheLoads)
{
    struct Case
    {
        const char* name;
        int g;
        double qDeep;  // m/s through the boundary above the table
    };
    const Case kCases[] = {{"table in the last but one layer, flow down", 5, -2e-7},
                           {"table in the last but one layer, flow up", 5, 3e-7},
                           {"table high, flow down into it", 2, -2e-7}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Column col(6, 0.2, 0.3);
        col.water.g = c.g;
        col.theta = {0.0, 0.28, 0.31, 0.3, 0.33, 0.4, 0.42};
        col.q = {-4e-6, -3e-6, -1e-6, -5e-7, c.qDeep, c.qDeep, 0.0};
        col.interflow[2] = 2e-7;
        col.interflow[3] = 5e-6;  // more than the layer's 0.3 * 0.2 m / 3600 s: passes through
        col.withdrawal[5] = 1e-7;
        col.riverOut[4] = 4e-8;
        col.riverIn[3] = 6e-8;
        col.fill[6] = 1e-8;
        col.water.surfaceWater = 1e-6;
        col.value = {12.0, 5.0, 4.0, 3.0, 2.5, 2.0, 1.0};
        soiltracer::Tracer tracer;
        tracer.maxConc = 1e9;
        tracer.riverConc = 0.7;
        const double before = col.Total();
        const soiltracer::Loads loads = col.Step(tracer);
        const double input = 6e-8 * 0.7 * 3.6e6;
        EXPECT_NEAR(col.Total() - before, input - loads.interflow - loads.baseflow - loads.riverOut,
                    1e-12);
        EXPECT_GT(loads.interflow, 0.0);
        EXPECT_GT(loads.riverOut, 0.0);
        for (double v : col.value)
        {
            EXPECT_GE(v, -1e-12);
        }
    }
}

// Every water flux of a layer carries its tracer: at one concentration everywhere (the surface,
// the layers, the river, the aquifer, the irrigation's pumped water) an evaporating tracer keeps
// it however the water moves, roots and the soil evaporating it too; a mass tracer's column loses
// what its loads and the pumped water carry, the macropores moving the surface's tracer into the
// layers. Evaporation from the layers left an evaporating tracer's mass behind and raised its
// concentration; macropore water came without a tracer and pumped water left with none.
TEST(SoilTracer, EveryWaterFluxOfTheLayersCarriesItsTracer)
{
    struct Case
    {
        const char* name;
        double et1, et2;     // m/s from layers 1 and 2
        double macro2;       // m/s into layer 2
        double pumped5;      // m/s out of layer 5
        double withdrawal5;  // m/s
        double interflow3;   // m/s
        double down;         // m/s through the surface and the layers above layer 3
    };
    // Layer 3 holds 0.32 x 0.2 m: over an hour 1.8e-5 m/s. An interflow above that passes water
    // from above through it.
    const Case kCases[] = {
        {"roots and soil evaporation", 3e-7, 1e-7, 0.0, 0.0, 0.0, 0.0, 1e-6},
        {"macropores", 0.0, 0.0, 4e-7, 0.0, 0.0, 0.0, 1e-6},
        {"groundwater irrigation and baseflow", 0.0, 0.0, 0.0, 6e-8, 2e-8, 0.0, 1e-6},
        {"all at once, a layer passing water through", 3e-7, 1e-7, 4e-7, 6e-8, 2e-8, 2.5e-5, 3e-5}};
    constexpr double kConcentration = 3.0;
    for (const Case& c : kCases)
    {
        for (const bool evaporating : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (evaporating ? ", evaporating" : ", mass"));
            Column col(6, 0.2, 0.3);
            col.water.g = 5;
            col.water.groundwaterModel = true;
            col.thetaStart = {0.0, 0.25, 0.3, 0.32, 0.35, 0.45, 0.45};
            col.q = {-c.down, -c.down, -c.down, -4e-7, -2e-7, -1e-7, 0.0};
            col.evapotranspiration[1] = c.et1;
            col.evapotranspiration[2] = c.et2;
            col.macropore[2] = c.macro2;
            col.pumped[5] = c.pumped5;
            col.withdrawal[5] = c.withdrawal5;
            col.interflow[3] = c.interflow3;
            col.riverIn[4] = 5e-8;
            col.fill[6] = 3e-8;
            col.BalanceWater();
            col.water.surfaceWater = 2e-7;
            col.water.interflowTotal = c.interflow3;
            col.water.baseflow = c.withdrawal5;
            const double surfaceMm = (col.water.surfaceWater - col.q[0] + c.macro2) * 3.6e6;
            col.value[0] = evaporating ? kConcentration : kConcentration * surfaceMm;
            for (int k = 1; k <= 6; ++k)
            {
                col.value[k] = evaporating ? kConcentration
                                           : kConcentration * 1000.0 * col.thetaStart[k] * 0.2;
            }
            double groundwater = kConcentration;
            soiltracer::Tracer tracer;
            tracer.evaporating = evaporating;
            tracer.maxConc = 1e9;
            tracer.riverConc = kConcentration;
            tracer.groundwater = &groundwater;
            tracer.pumped = kConcentration;
            const double before = col.Total();
            const soiltracer::Loads loads = col.Step(tracer);
            if (evaporating)
            {
                for (int k = 1; k <= 6; ++k)
                {
                    EXPECT_NEAR(col.value[k], kConcentration, 1e-12) << "layer " << k;
                }
                EXPECT_NEAR(groundwater, kConcentration, 1e-12);
                continue;
            }
            // Mass (concentration x mm): what the river brought less the loads (the baseflow's
            // less what the rising table brought from the aquifer) and what the irrigation pumped.
            const double in = kConcentration * 5e-8 * 3.6e6;
            const double pumped = kConcentration * c.pumped5 * 3.6e6;
            EXPECT_NEAR(col.Total() - before,
                        in - pumped - loads.interflow - loads.baseflow - loads.riverOut, 1e-9);
            // The layers above the table keep at least the concentration of what they hold:
            // evaporation leaves the tracer behind. (A layer passing water through lets its own
            // water out at its concentration before evaporation.)
            for (int k = 1; k < 5 && c.interflow3 == 0.0; ++k)
            {
                EXPECT_GE(col.value[k] / (1000.0 * col.theta[k] * 0.2), kConcentration - 1e-9)
                    << "layer " << k;
            }
        }
    }
}

// The saturated zone mixes with the first aquifer below the profile (3 m deep, the table in layer
// 3 of 6, 0.9 m of water at 0.45): an aquifer 1 m below it at 2 mg/l gives (5 x 0.9 + 2 x 0.45) /
// 1.35 = 4 mg/l. An aquifer no thicker than the profile adds nothing, whatever its concentration;
// at a uniform 5 mg/l the river exfiltration fed by the rising table from the aquifer carries 5.
TEST(SoilTracer, TheSaturatedZoneMixesWithTheAquiferBelowTheProfileOnly)
{
    struct Case
    {
        const char* name;
        double aquifer;      // m, from the surface
        double groundwater;  // mg/l
        bool exchange;       // the table rises from the aquifer into layer 5 and leaves to a river
        double mixed;        // mg/l, of the saturated zone and the aquifer after the step
    };
    const Case kCases[] = {
        {"uniform, aquifer thinner than the saturated zone", 0.5, 5.0, true, 5.0},
        {"uniform, aquifer within the profile", 1.5, 5.0, true, 5.0},
        {"uniform, aquifer as deep as the profile", 3.0, 5.0, true, 5.0},
        {"uniform, aquifer below the profile", 10.0, 5.0, true, 5.0},
        {"aquifer within the profile adds nothing", 1.5, 2.0, false, 5.0},
        {"aquifer 1 m below the profile mixes in", 4.0, 2.0, false, 4.0}};
    constexpr double kSaturated = 0.45;
    constexpr double kExchange = 4e-8;  // m/s
    for (const Case& c : kCases)
    {
        for (const bool evaporating : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (evaporating ? ", evaporating" : ", mass"));
            Column col(6, 0.5, 0.3);
            col.water.g = 3;
            col.water.groundwaterModel = true;
            col.water.aquiferThickness = c.aquifer;
            for (int k = 3; k <= 6; ++k)
            {
                col.thetaStart[k] = kSaturated;
                col.theta[k] = kSaturated;
            }
            if (c.exchange)
            {
                col.fill[5] = kExchange;
                col.riverOut[5] = kExchange;
                col.water.riverOutTotal = kExchange;
            }
            const auto mm = [&](int k) { return 1000.0 * col.theta[k] * col.thickness[k]; };
            for (int k = 1; k <= 6; ++k)
            {
                col.value[k] = evaporating ? 5.0 : 5.0 * mm(k);
            }
            const double before = col.Total();
            double groundwater = c.groundwater;
            soiltracer::Tracer tracer;
            tracer.evaporating = evaporating;
            tracer.maxConc = 1e9;
            tracer.groundwater = &groundwater;
            const soiltracer::Loads loads = col.Step(tracer);
            const double exchanged = kExchange * col.water.stepMs;  // mm
            for (int k = 1; k <= 6; ++k)
            {
                const double expected = k < 3 ? 5.0 : c.mixed;
                EXPECT_NEAR(evaporating ? col.value[k] : col.value[k] / mm(k), expected, 1e-12)
                    << "layer " << k;
            }
            EXPECT_NEAR(groundwater, c.mixed, 1e-12);
            if (c.exchange)
            {
                EXPECT_NEAR(evaporating ? loads.riverOut : loads.riverOut / exchanged, 5.0, 1e-12);
                if (!evaporating)
                {
                    // What the table brought from the aquifer less what the river took.
                    EXPECT_NEAR(col.Total() - before, 5.0 * exchanged - loads.riverOut, 1e-9);
                }
            }
        }
    }
}

// A step of concentration 1 at the surface under a steady downward flux at constant theta: the
// upwind scheme advances the front as the advection-dispersion equation does with the scheme's own
// dispersion D = v dz / 2 (1 - Courant). The closed-form solution for a constant inlet
// concentration: c = 1/2 [erfc((z - vt) / (2 sqrt(Dt))) + exp(vz / D) erfc((z + vt) / (2
// sqrt(Dt)))], the surface value the node at z = 0 and layer k the node at k dz; without the
// dispersion the front would be a step.
TEST(SoilTracer, AFrontFollowsTheAdvectionDispersionSolution)
{
    constexpr int kLayers = 120;
    constexpr double kDz = 0.05;  // m
    constexpr double kTheta = 0.3;
    constexpr double kFlux = 1e-6;  // m/s downward
    Column col(kLayers, kDz, kTheta);
    col.water.dtw = 6000.0;
    col.water.stepMs = 6e6;
    for (int k = 0; k <= kLayers; ++k)
    {
        col.q[k] = -kFlux;
    }
    col.value[0] = 1.0;
    soiltracer::Tracer tracer;
    tracer.evaporating = true;
    constexpr int kSteps = 150;
    for (int i = 0; i < kSteps; ++i)
    {
        col.Step(tracer);
    }
    const double v = kFlux / kTheta;
    const double courant = v * col.water.dtw / kDz;
    const double D = v * kDz / 2.0 * (1.0 - courant);
    const double t = kSteps * col.water.dtw;
    double worst = 0.0;
    double worstStep = 0.0;  // against the front without dispersion
    for (int k = 1; k <= 100; ++k)
    {
        const double z = k * kDz;
        const double s = 2.0 * std::sqrt(D * t);
        const double exact =
            0.5 * (std::erfc((z - v * t) / s) + std::exp(v * z / D) * std::erfc((z + v * t) / s));
        worst = std::max(worst, std::fabs(col.value[k] - exact));
        worstStep = std::max(worstStep, std::fabs(col.value[k] - (z < v * t ? 1.0 : 0.0)));
    }
    EXPECT_LT(worst, 0.015);
    EXPECT_GT(worstStep, 0.3);
}

// A radioactive tracer decays by 2^(-t / half time) over a day however many water steps the
// sub-steps are cut into, the mass and the evaporating kind alike.
TEST(SoilTracer, DecayFollowsTheHalfTimeWhateverTheWaterSteps)
{
    constexpr double kHalfTime = 0.5;  // days
    for (const int waterSteps : {1, 3, 7})
    {
        for (const bool evaporating : {false, true})
        {
            SCOPED_TRACE(std::to_string(waterSteps) + " water steps, evaporating " +
                         std::to_string(evaporating));
            Column col(4, 0.25, 0.3);
            col.water.dtw = 3600.0 / waterSteps;
            col.water.stepMs = 1000.0 * col.water.dtw;
            col.water.g = 5;  // below the profile: no mixing
            col.value = {2.0, 1.0, 1.0, 1.0, 1.0};
            soiltracer::Tracer tracer;
            tracer.evaporating = evaporating;
            tracer.decay = soiltracer::DecayPerWaterStep(kHalfTime, col.water.dtw);
            for (int i = 0; i < 24 * waterSteps; ++i)
            {
                col.Step(tracer);
            }
            EXPECT_NEAR(col.value[0], 2.0 * 0.25, 1e-14);
            for (int k = 1; k <= 4; ++k)
            {
                EXPECT_NEAR(col.value[k], 0.25, 1e-14);
            }
        }
    }
    EXPECT_EQ(soiltracer::DecayPerWaterStep(-9999.0, 3600.0), 1.0);
}

}  // namespace
