#include "lateral/gwkernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lateral/gwsection.h"
#include "tests/lateral/densesolve.h"

namespace
{

constexpr double kNodata = -9999.0;

TEST(GroundwaterKernels, LeakageCountsAtMostOneMetreAndStopsAboveADrySecondLayer)
{
    struct Case
    {
        const char* name;
        double upper;
        double lower;
        double lowerTop;
        double expected;  // m/s with a kolmation of 1e-6 /s
    };
    const Case cases[] = {
        // Lower layer full (head at or above its top): the difference drives, within 1 m.
        {"lower 0.4 m higher: up", 100.0, 100.4, 90.0, 0.4e-6},
        {"lower 5 m higher counts as 1 m", 100.0, 105.0, 90.0, 1e-6},
        {"lower 1 m higher", 100.0, 101.0, 90.0, 1e-6},
        {"lower 0.3 m lower: down", 100.0, 99.7, 90.0, -0.3e-6},
        {"lower 5 m lower counts as 1 m", 100.0, 95.0, 90.0, -1e-6},
        // Lower head below its top: the top against the upper head drives.
        {"drained lower layer, upper head 0.25 m above its top", 90.25, 80.0, 90.0, -0.25e-6},
        {"drained lower layer, upper head 3 m above its top", 93.0, 80.0, 90.0, -1e-6},
        {"drained lower layer, upper head below its top", 89.0, 80.0, 90.0, 0.0},
        {"equal heads", 100.0, 100.0, 90.0, 0.0},
    };
    // A microsecond's sub-step moves no head noticeably: the exchange is the drive at its start.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(gwkernel::SubStepLeakage(c.upper, c.lower, c.lowerTop, 1e-6, 0.1, 0.05, 1e-6),
                    c.expected, 1e-16);
    }
}

// The water that passes between two storages in dt seconds, integrated by classical Runge-Kutta
// in many small steps from the rule of the drive itself: heads move by q / S, q = kolmation times
// the head difference within 1 m, or by the top against the upper head where the lower layer is
// drained below its top.
double IntegratedExchange(double upper, double lower, double top, double kolmation, double s1,
                          double s2, double dt)
{
    auto rate = [&](double u, double l)
    {
        double d = std::clamp(l - u, -1.0, 1.0);
        if (l <= u && l < top)
        {
            d = std::clamp(top - u, -1.0, 0.0);
        }
        return kolmation * d;  // m/s upwards
    };
    constexpr int kSteps = 200000;
    const double h = dt / kSteps;
    double passed = 0.0;  // m of water into the upper layer so far
    for (int i = 0; i < kSteps; ++i)
    {
        auto at = [&](double more) { return rate(upper + more / s1, lower - more / s2); };
        const double k1 = at(passed);
        const double k2 = at(passed + 0.5 * h * k1);
        const double k3 = at(passed + 0.5 * h * k2);
        const double k4 = at(passed + h * k3);
        passed += h * (k1 + 2.0 * k2 + 2.0 * k3 + k4) / 6.0;
    }
    return passed;
}

// Two storages coupled by q = kolmation (h2 - h1) close their difference as
// exp(-kolmation dt (1/S1 + 1/S2)) over a sub-step, whatever kolmation dt / S: the exchange never
// carries the heads past each other (at kolmation dt / S2 = 1 the start's rate would carry them
// 0.5 past, at 100 150 times as far). S1 = 0.3 above, S2 = 0.15 below, a day's sub-step.
TEST(GroundwaterKernels, SubStepLeakageClosesTwoStoragesAsTheClosedForm)
{
    const double s1 = 0.3;
    const double s2 = 0.15;
    const double dt = 86400.0;
    for (const double ratio : {0.1, 1.0, 100.0})
    {
        for (const double difference : {0.8, -0.6})
        {
            SCOPED_TRACE("kolmation dt / S2 " + std::to_string(ratio) + ", lower head " +
                         std::to_string(difference) + " m above the upper");
            const double kolmation = ratio * s2 / dt;
            const double upper = 400.0;
            const double lower = upper + difference;
            const double q = gwkernel::SubStepLeakage(upper, lower, 350.0, kolmation, s1, s2, dt);
            const double upperAfter = upper + q * dt / s1;
            const double lowerAfter = lower - q * dt / s2;
            const double closed = difference * std::exp(-kolmation * dt * (1.0 / s1 + 1.0 / s2));
            EXPECT_NEAR(lowerAfter - upperAfter, closed, 1e-12);
        }
    }
}

// Where the 1 m cap or the top of a drained lower layer binds, the exchange is piecewise: the
// linear fall of the capped difference, then its exponential decay; a drained lower layer takes
// water by its top until full, then by its head. Against the integrated rule, across kolmation dt
// / S from small to very large, with the heads never carried past each other.
TEST(GroundwaterKernels, SubStepLeakageFollowsTheCappedAndTopDrivenExchange)
{
    struct Case
    {
        const char* name;
        double upper;
        double lower;
        double top;    // of the lower layer
        double ratio;  // kolmation dt / S2
    };
    const Case cases[] = {
        {"lower 5 m higher, the cap binds all through", 100.0, 105.0, 90.0, 0.1},
        {"lower 5 m higher, the cap binds, then the difference decays", 100.0, 105.0, 90.0, 10.0},
        {"lower 3 m lower, far past the cap", 100.0, 97.0, 90.0, 1000.0},
        {"drained lower layer: the top drives while the cap binds", 93.0, 80.0, 90.0, 0.5},
        {"drained lower layer: the top drives, the upper head sinks to it", 90.6, 80.0, 90.0, 5.0},
        {"drained lower layer fills to its top within the cap, then its head drives", 91.5, 89.9,
         90.0, 50.0},
        {"drained lower layer fills to its top, then its head drives", 90.5, 89.95, 90.0, 50.0},
        {"drained lower layer below an upper head under its top", 89.0, 80.0, 90.0, 100.0},
    };
    const double s1 = 0.3;
    const double s2 = 0.15;
    const double dt = 3600.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double kolmation = c.ratio * s2 / dt;
        const double q = gwkernel::SubStepLeakage(c.upper, c.lower, c.top, kolmation, s1, s2, dt);
        const double reference =
            IntegratedExchange(c.upper, c.lower, c.top, kolmation, s1, s2, dt) / dt;
        EXPECT_NEAR(q, reference, 1e-9 * std::max(std::fabs(reference), kolmation));
        const double upperAfter = c.upper + q * dt / s1;
        const double lowerAfter = c.lower - q * dt / s2;
        EXPECT_GE((lowerAfter - upperAfter) * (c.lower - c.upper), 0.0);
    }
}

TEST(GroundwaterKernels, TransmissivityOfACellAndBetweenTwo)
{
    // Own: confined above the top by more than 1 cm, else the saturated part.
    EXPECT_DOUBLE_EQ(gwkernel::OwnTransmissivity(1e-4, 101.0, 100.0, 20.0, 20.0, 0.0), 2e-3);
    EXPECT_DOUBLE_EQ(gwkernel::OwnTransmissivity(1e-4, 95.0, 100.0, 20.0, 20.0, 0.0), 1.5e-3);
    EXPECT_DOUBLE_EQ(gwkernel::OwnTransmissivity(1e-4, 95.0, 100.0, 20.0, 12.0, 0.0), 0.7e-3);
    EXPECT_DOUBLE_EQ(gwkernel::OwnTransmissivity(1e-4, 101.0, 100.0, 20.0, 20.0, 0.5), 0.0);
    // A frozen depth takes its part off the first layer; a thaw depth (negative) caps it.
    EXPECT_DOUBLE_EQ(gwkernel::EffectiveThickness(2.0, 0.5, kNodata, kNodata), 1.5);
    EXPECT_DOUBLE_EQ(gwkernel::EffectiveThickness(2.0, 3.0, kNodata, kNodata), 0.0);
    EXPECT_DOUBLE_EQ(gwkernel::EffectiveThickness(2.0, kNodata, -0.8, kNodata), 0.8);
    EXPECT_DOUBLE_EQ(gwkernel::EffectiveThickness(2.0, kNodata, -3.0, kNodata), 2.0);
    EXPECT_DOUBLE_EQ(gwkernel::EffectiveThickness(2.0, kNodata, kNodata, kNodata), 2.0);

    struct Case
    {
        const char* name;
        double tc, tn, hc, hn, kc, kn, gc, gn;
        double expected;
    };
    const Case cases[] = {
        {"both wet: harmonic mean", 1e-3, 3e-3, 5.0, 4.0, 1e-4, 1e-4, 0.0, 0.0, 1.5e-3},
        {"dry neighbour below the cell takes the cell's", 1e-3, 0.0, 5.0, 4.0, 1e-4, 1e-4, 0.0, 0.0,
         1e-3},
        {"dry neighbour above the cell takes nothing", 1e-3, 0.0, 4.0, 5.0, 1e-4, 1e-4, 0.0, 0.0,
         0.0},
        {"dry neighbour that does not conduct", 1e-3, 0.0, 5.0, 4.0, 1e-4, 0.0, 0.0, 0.0, 0.0},
        {"dry neighbour under a glacier", 1e-3, 0.0, 5.0, 4.0, 1e-4, 1e-4, 0.0, 0.3, 0.0},
        {"dry cell below a wet neighbour takes its", -1e-4, 2e-3, 4.0, 5.0, 1e-4, 1e-4, 0.0, 0.0,
         2e-3},
        {"dry cell above a wet neighbour", -1e-4, 2e-3, 5.0, 4.0, 1e-4, 1e-4, 0.0, 0.0, 0.0},
        {"both dry", 0.0, -1e-3, 5.0, 4.0, 1e-4, 1e-4, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(
            gwkernel::PairTransmissivity(c.tc, c.tn, c.hc, c.hn, c.kc, c.kn, c.gc, c.gn),
            c.expected);
    }
}

// The point-iteration head closes the cell's balance over the sub-step:
// S (h - h0) A / dt = sum C (alpha (hn - h) + (1 - alpha)(hn0 - h0)) + source A.
TEST(GroundwaterKernels, PointIterationHeadClosesTheCellBalance)
{
    struct Case
    {
        const char* name;
        double alpha;
        double source;
    };
    const Case cases[] = {{"implicit, pumped", 1.0, -2e-8},
                          {"Crank-Nicolson, recharged", 0.5, 3e-8},
                          {"mostly explicit", 0.2, 0.0}};
    const double old[4] = {101.0, 99.0, 100.5, 98.0};
    const double current[4] = {101.5, 99.2, 100.1, 98.4};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gwkernel::PointCell cell{};
        const double conductances[4] = {2e-3, 1e-3, 0.0, 4e-3};
        for (int i = 0; i < 4; ++i)
        {
            cell.conductance[i] = conductances[i];
            cell.neighbour[i] = (1.0 - c.alpha) * old[i] + c.alpha * current[i];
        }
        cell.headOld = 100.0;
        cell.storage = 0.05;
        cell.source = c.source;
        cell.area = 1e6;
        cell.dt = 86400.0;
        cell.alpha = c.alpha;
        const double h = gwkernel::PointIterationHead(cell);
        double lateral = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            lateral += conductances[i] *
                       (c.alpha * (current[i] - h) + (1.0 - c.alpha) * (old[i] - cell.headOld));
        }
        const double stored = cell.storage * (h - cell.headOld) * cell.area / cell.dt;
        // Heads of 100 m carry 1e-14 m of rounding into terms of 1e-3 m3/s per m.
        EXPECT_NEAR(stored, lateral + c.source * cell.area, 1e-12);
    }
    // Neighbours at the cell's head and no source: the head stays.
    gwkernel::PointCell still{
        {1e-3, 1e-3, 1e-3, 1e-3}, {50.0, 50.0, 50.0, 50.0}, 50.0, 0.1, 0.0, 1e6, 3600.0, 1.0};
    EXPECT_DOUBLE_EQ(gwkernel::PointIterationHead(still), 50.0);
}

TEST(GroundwaterKernels, AdaptiveFactorFollowsTheRatioOfSuccessiveChanges)
{
    struct Case
    {
        const char* name;
        double delta, e, p, expected;
    };
    const Case cases[] = {
        {"first sweep of a sub-step", 0.3, 10.0, 10.0, 1.0},
        {"change shrinking to a half: 1.5", 0.05, 10.1, 10.0, 1.5},
        {"steady changes: capped at 2", 0.2, 10.1, 10.0, 2.0},
        {"change turning back to a half: 0.5", -0.05, 10.1, 10.0, 0.5},
        {"change turning back fully: 1", -0.3, 10.1, 10.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(gwkernel::AdaptiveFactor(c.delta, c.e, c.p), c.expected, 1e-12);
    }
}

TEST(GroundwaterKernels, TridiagonalSolutionAgreesWithADenseSolve)
{
    for (int n : {1, 2, 5, 17})
    {
        SCOPED_TRACE(n);
        std::vector<double> a(n), b(n), c(n), d(n), x(n);
        std::vector<std::vector<double>> m(n, std::vector<double>(n, 0.0));
        for (int i = 0; i < n; ++i)
        {
            // Diagonally dominant like a cell balance: storage plus both couplings.
            a[i] = i > 0 ? 0.3 + 0.1 * (i % 3) : 0.0;
            c[i] = i + 1 < n ? 0.2 + 0.05 * (i % 4) : 0.0;
            b[i] = -(a[i] + c[i] + 0.01 * (i + 1));
            d[i] = std::sin(1.0 + i) * 10.0;
            m[i][i] = b[i];
            if (i > 0)
            {
                m[i][i - 1] = a[i];
            }
            if (i + 1 < n)
            {
                m[i][i + 1] = c[i];
            }
        }
        const std::vector<double> reference = gwtest::DenseSolve(m, d);
        gwkernel::SolveTridiagonal(a.data(), b.data(), c.data(), d.data(), x.data(), n);
        for (int i = 0; i < n; ++i)
        {
            EXPECT_NEAR(x[i], reference[i], 1e-9 * (1.0 + std::fabs(reference[i])));
        }
    }
}

TEST(GroundwaterKernels, OscillationIsATurnBeyondTheTolerance)
{
    struct Case
    {
        double previous, current;
        bool expected;
    };
    const Case cases[] = {{0.2, -0.2, true},   {-0.2, 0.2, true},   {0.2, 0.2, false},
                          {0.2, -0.05, false}, {0.05, -0.2, false}, {0.0, 0.0, false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(gwkernel::Oscillates(c.previous, c.current, 0.1), c.expected)
            << c.previous << " then " << c.current;
    }
}

TEST(GroundwaterKernels, DecayHalvesOverOneHalfTime)
{
    // The model's 1 / ln 2 (1.442695041111) differs from the exact one in the tenth digit.
    EXPECT_NEAR(gwkernel::DecayFactor(1440.0, 1, 1.0), 0.5, 1e-10);
    EXPECT_NEAR(gwkernel::DecayFactor(1440.0, 24, 1.0 / 24.0), 0.5, 1e-10);
    EXPECT_NEAR(gwkernel::DecayFactor(60.0, 2, 10.0), std::pow(0.5, 1.0 / 480.0), 1e-12);
}

TEST(GroundwaterSection, OldHeadsNameGoesBeforeTheFileNamesExtension)
{
    struct Case
    {
        const char* heads;
        const char* expected;
    };
    const Case cases[] = {
        {"heads.asc", "heads_old.asc"},
        {"heads", "heads_old"},
        {"out/run.1/heads.asc", "out/run.1/heads_old.asc"},
        // A '.' of a directory is no extension of the file.
        {"./data/heads", "./data/heads_old"},
        {"out.d/heads", "out.d/heads_old"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(OldHeadsName(c.heads), c.expected) << c.heads;
    }
}

}  // namespace
