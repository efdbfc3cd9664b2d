// The surface routing in the time loop: sub-step agreement, the kinematic wave on a plane, travel
// times and linear storages, the water over a run, the model-state section and its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/tracerdefinition.h"
#include "lateral/surfrout.h"
#include "tests/lateral/surfacefixture.h"
#include "tests/support/tempdir.h"
#include "tests/support/thrown.h"

namespace
{

using surfacetest::kNodata;
using surfacetest::Section;
using surfacetest::SurfaceProbe;
using surfacetest::SurfaceWorld;

class SurfaceRoutingRunTest : public tarnutest::TempDirTest
{
protected:
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(SurfaceRoutingRunTest, SubStepsAreAgreedFromTheLongestStableOne)
{
    struct Case
    {
        const char* name;
        double stable;  // s
        double length;  // s
        int count;
        int refresh;  // after sub-step 0
        double shortest = 60.0;
        double longest = 600.0;
    };
    // One hour, sub-steps of 60 to 600 s: a stable length of 100 s gives 37 sub-steps of
    // 3600 / 37 s (38 counted), refreshed every sixth of them. Limits of 900 and 600 s: a flow
    // that needs less than 900 s gets 900 s, any other 600 s.
    const Case cases[] = {
        {"stable 100 s", 100.0, 3600.0 / 37.0, 38, 6},
        {"no flow", 1e36, 600.0, 7, 1},
        {"below the shortest", 20.0, 60.0, 61, 10},
        {"a divisor", 400.0, 3600.0 / 10.0, 11, 1},
        {"inverted, stable 100 s", 100.0, 900.0, 5, 0, 900.0, 600.0},
        {"inverted, no flow", 1e36, 600.0, 7, 1, 900.0, 600.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double length = SurfaceProbe::AgreedSubStep(c.stable, 3600.0, c.shortest, c.longest);
        EXPECT_DOUBLE_EQ(length, c.length);
        const int count = SurfaceProbe::SubStepCount(3600.0, length);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(SurfaceProbe::NextRefresh(0, count, 3600.0, c.longest), c.refresh);
    }
}

// A plane of 31 cells of 10 m falling 0.01 to the north into a row of river cells, three cells
// wide, under rain of 1e-5 m/s from a dry start.
class PlaneTest : public SurfaceRoutingRunTest
{
protected:
    static constexpr double kRain = 1e-5;     // m/s
    static constexpr double kLength = 310.0;  // m of plane
    static constexpr double kSlope = 0.01;
    static constexpr double kStrickler = 10.0;  // m^(1/3)/s of the land use
    static constexpr double kSubStep = 30.0;    // s of a soil sub-step

    static tarnutest::Basin Plane() { return tarnutest::Basin(32, "111"); }
    std::unique_ptr<SurfaceProbe> Build(SurfaceWorld& world, const char* method, int& status)
    {
        world.Args().cellsize = 10.0;
        world.Fill(world.Grid("[elevation_model]"),
                   [](int r, int) { return 100.0 + kSlope * 10.0 * (r - 1); });
        world.PlaceRivers([](int r, int) { return r == 1; });
        Section section;
        section.method = method;
        section.timeStep = "1";
        section.minSubStep = "10";
        section.maxSubStep = "30";
        auto model = world.BuildWired(section.Text(), status, 2, 0.0, 0.0);
        if (status == 0)
        {
            model->rain = [](int r, int, int) { return r > 1 ? kRain * kSubStep * 1000.0 : 0.0; };
        }
        return model;
    }
    // Water handed to the rivers in the soil sub-step just run, m3 per m of width.
    static double Outflow(SurfaceWorld& world)
    {
        double mm = 0.0;
        for (int c = 1; c <= 3; ++c)
        {
            mm += world.Grid("directflow")[1][c];
        }
        return mm / 1000.0 * 100.0 / 30.0;
    }
};

TEST_F(PlaneTest, SettlesAtTheRainAndKeepsTheWater)
{
    // Before the wave from the top arrives (t_c = 3120 s) the kinematic wave's depth at the
    // outlet is r t and its discharge per width q = k sqrt(S) (r t)^(5/3), cumulated
    // k sqrt(S) r^(5/3) t^(8/3) 3 / 8; explicit sub-steps of 30 s with the rain put on at each
    // start miss the closed form by a few per cent. Three times t_c later the plane gives what it
    // gets: r L. The implicit method's flux law differs: it rises otherwise and takes longer to
    // settle at the same r L.
    const double tc = std::pow(kRain * kLength / (kStrickler * std::sqrt(kSlope)), 0.6) / kRain;
    EXPECT_NEAR(tc, 3120.0, 10.0);
    struct Case
    {
        const char* method;
        int steps;  // minutes
        bool kinematic;
    };
    const Case cases[] = {{"2", 180, true}, {"6", 360, false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.method);
        SurfaceWorld world(diag_, Plane());
        int status = -1;
        auto model = Build(world, k.method, status);
        ASSERT_EQ(status, 0) << console_.str();
        double cumulated = 0.0;
        double rain = 0.0;
        double last = 0.0;
        double t = 0.0;
        model->afterRun = [&](int)
        {
            last = Outflow(world);
            cumulated += last;
            rain += kRain * kSubStep * kLength;
            t += kSubStep;
            if (k.kinematic && (t == 780.0 || t == 1560.0))
            {
                SCOPED_TRACE(t);
                const double closed = kStrickler * std::sqrt(kSlope) * std::pow(kRain, 5.0 / 3.0) *
                                      std::pow(t, 8.0 / 3.0) * 3.0 / 8.0;
                EXPECT_NEAR(cumulated, closed, 0.06 * closed);
            }
        };
        for (int n = 1; n <= k.steps; ++n)
        {
            model->Step(n);
        }
        EXPECT_NEAR(last / kSubStep, kRain * kLength, 0.01 * kRain * kLength);
        // Every drop is either handed over or still on the plane.
        const double stored = model->SurfaceWater() / 1000.0 * 100.0 / 30.0;
        EXPECT_NEAR(cumulated + stored, rain, 1e-9 * rain);
    }
}

// A plane 5 km long falling 0.005 to the north into a row of river cells, three cells wide,
// Strickler 10, 10 mm/h of rain from a dry start, compared with the kinematic wave (Manning,
// alpha = k sqrt(S), m = 5/3): q = alpha (r t)^(5/3) per width until t_e = (L / (alpha
// r^(2/3)))^(3/5), r L after it.
class KinematicPlaneTest : public SurfaceRoutingRunTest
{
protected:
    static constexpr double kLength = 5000.0;  // m
    static constexpr double kSlope = 0.005;
    static constexpr double kStrickler = 10.0;      // m^(1/3)/s
    static constexpr double kRain = 0.01 / 3600.0;  // m/s

    struct Plane
    {
        double cell = 25.0;  // m
        const char* method = "2";
        const char* maxSubStep = "600";  // s
        const char* minSubStep = "60";   // s
        int subSteps = 6;                // soil sub-steps per hour
        int hours = 12;
        bool tracer = false;   // a tracer whose concentration in the rain changes every hour
        double uniform = 0.0;  // above 0: the tracer's concentration in the rain, every hour
        bool evaporating = false;
    };
    struct Outcome
    {
        std::vector<double> outflow;  // per soil sub-step, as a share of the rain on the plane
        std::vector<double> routed;   // s of flow routed per soil sub-step
        double storage = 0.0;         // m3 per m of width left on the plane
        std::vector<std::vector<double>> depth;  // mm, per column the depths from the outlet up
        double rain = 0.0;                       // mm that fell on the plane, summed over cells
        double delivered = 0.0;                  // mm handed to the rivers, summed over cells
        double left = 0.0;                       // mm on the plane at the end, summed over cells
        double tracerIn = 0.0;      // tracer in the rain, mm x concentration, summed over cells
        double tracerHanded = 0.0;  // handed to the rivers
        double tracerLeft = 0.0;    // on the plane at the end
        std::vector<double> runoffConcentration;  // of the subbasin's runoff, per step with runoff
    };

    static double EquilibriumTime()
    {
        return std::pow(kLength / (kStrickler * std::sqrt(kSlope) * std::pow(kRain, 2.0 / 3.0)),
                        0.6);
    }
    // Mean share of the rain that the wave delivers between a and b (s).
    static double WaveShare(double a, double b)
    {
        const double te = EquilibriumTime();
        const auto cumulated = [&](double t) {
            return t <= te ? te * 3.0 / 8.0 * std::pow(t / te, 8.0 / 3.0) : te * 3.0 / 8.0 + t - te;
        };
        return (cumulated(b) - cumulated(a)) / (b - a);
    }
    // The time (s) at which the shares, each placed at the end of its interval of length step,
    // first reach 0.99, interpolated linearly.
    static double Time99(const std::vector<double>& shares, double step)
    {
        for (std::size_t i = 1; i < shares.size(); ++i)
        {
            if (shares[i] >= 0.99)
            {
                return step * (static_cast<double>(i) +
                               (0.99 - shares[i - 1]) / (shares[i] - shares[i - 1]));
            }
        }
        return 1e36;
    }

    Outcome Run(const Plane& p)
    {
        const int rows = static_cast<int>(std::lround(kLength / p.cell));
        SurfaceWorld world(diag_, tarnutest::Basin(rows + 1, "111"));
        world.Args().cellsize = p.cell;
        world.Fill(world.Grid("[elevation_model]"),
                   [&](int r, int) { return 100.0 + kSlope * p.cell * (r - 1); });
        world.PlaceRivers([](int r, int) { return r == 1; });
        Section section;
        section.method = p.method;
        section.maxSubStep = p.maxSubStep;
        section.minSubStep = p.minSubStep;
        section.maxStepsVelocity = "100";
        int status = -1;
        std::vector<TracerDefinition> tracers(2);
        tracers[1].name = "tr1";
        tracers[1].statExt = "sta";
        tracers[1].gridExt = "asc";
        tracers[1].evaporating = p.evaporating ? 1 : 0;
        auto model = world.BuildWired(section.Text(), status, p.subSteps, 0.0, 0.0, tracers.data(),
                                      p.tracer ? 1 : 0);
        EXPECT_EQ(status, 0) << console_.str();
        Outcome out;
        if (status != 0)
        {
            return out;
        }
        const double soilSubStep = 3600.0 / p.subSteps;
        const double rain = kRain * soilSubStep * 1000.0;  // mm per soil sub-step
        model->rain = [&](int r, int, int) { return r > 1 ? rain : 0.0; };
        int step = 0;
        const auto concentration = [&](int n) { return p.uniform > 0.0 ? p.uniform : 1.0 + n % 5; };
        model->rainConcentration = [&](int, int, int n) { return concentration(n); };
        model->afterRun = [&](int)
        {
            double mm = 0.0;
            for (int c = 1; c <= 3; ++c)
            {
                mm += world.Grid("directflow")[1][c];
            }
            out.outflow.push_back(mm / (3.0 * rows * rain));
            out.routed.push_back(model->routedOfCall_);
            out.rain += 3.0 * rows * rain;
            out.delivered += mm;
            if (p.tracer)
            {
                out.tracerIn += 3.0 * rows * rain * concentration(step);
                for (int c = 1; c <= 3; ++c)
                {
                    out.tracerHanded += world.Grid("directflow")[1][c] * model->concQD_[1][1][c];
                }
            }
        };
        for (int n = 1; n <= p.hours; ++n)
        {
            step = n;
            model->Step(n);
            if (p.tracer && model->Qg(1) > 0.0)
            {
                out.runoffConcentration.push_back(model->GetQgArray()[1][1]);
            }
        }
        out.storage = model->SurfaceWater() / 1000.0 * p.cell / 3.0;
        if (p.tracer)
        {
            model->ForEachActiveCell(
                [&](int r, int c) {
                    out.tracerLeft +=
                        world.Grid("SurfStorSiltingUp")[r][c] * model->storageConc_[1][r][c];
                });
            model->CloseTracers();  // the release frees them in a run
        }
        out.left = model->SurfaceWater();
        out.depth.resize(3);
        for (int c = 1; c <= 3; ++c)
        {
            for (int r = 2; r <= rows + 1; ++r)
            {
                out.depth[c - 1].push_back(world.Grid("SurfStorSiltingUp")[r][c]);
            }
        }
        return out;
    }
};

TEST_F(KinematicPlaneTest, ExplicitRoutingFollowsTheWaveWhateverTheLongestSubStep)
{
    const double te = EquilibriumTime();
    EXPECT_NEAR(te / 3600.0, 9.46, 0.01);
    // At equilibrium the plane holds the wave's depths (r x / alpha)^(3/5), integrated over x.
    const double storage = 5.0 / 8.0 * std::pow(kRain / (kStrickler * std::sqrt(kSlope)), 0.6) *
                           std::pow(kLength, 1.6);
    for (const char* longest : {"60", "600"})
    {
        SCOPED_TRACE(longest);
        Plane p;
        p.maxSubStep = longest;
        const Outcome out = Run(p);
        const double step = 600.0;
        std::vector<double> wave;
        for (std::size_t i = 0; i < out.outflow.size(); ++i)
        {
            wave.push_back(WaveShare(step * i, step * (i + 1)));
        }
        const double expected = Time99(wave, step);
        EXPECT_NEAR(Time99(out.outflow, step), expected, 0.05 * expected);
        // Between refreshes (with 60 s, once per soil sub-step only) the discharges follow the
        // depths by the friction law: the plane holds the wave's storage either way.
        EXPECT_NEAR(out.storage, storage, 0.02 * storage);
    }
}

TEST_F(KinematicPlaneTest, ExplicitRoutingHoldsTheEquilibriumWhateverTheSubStepCount)
{
    // Hourly soil sub-steps on 100 m cells: as the plane fills, the stable length wanders across
    // the lengths that cut the hour into whole routing sub-steps, and near equilibrium it stays
    // close to one of them; longest sub-steps above it keep the velocities over several
    // sub-steps. Once the wave has arrived (t_e = 9.5 h) the plane gives what it gets, every hour,
    // however the hour was cut: the rain, as nothing infiltrates here. From the dry start the
    // kinematic wave's outflow rises to the rain and never above it.
    for (const char* longest : {"60", "300", "600", "900"})  // s
    {
        SCOPED_TRACE(longest);
        Plane p;
        p.cell = 100.0;
        p.maxSubStep = longest;
        p.subSteps = 1;
        p.hours = 60;
        const Outcome out = Run(p);
        ASSERT_EQ(out.outflow.size(), 60u);
        for (std::size_t hour = 1; hour <= 60; ++hour)
        {
            SCOPED_TRACE(hour);
            EXPECT_LE(out.outflow[hour - 1], 1.0 + 1e-3);
            if (hour >= 17)
            {
                EXPECT_NEAR(out.outflow[hour - 1], 1.0, 1e-3);
            }
        }
    }
}

TEST_F(KinematicPlaneTest, ExplicitRoutingConvergesForEveryCellAndLongestSubStep)
{
    // Hourly soil sub-steps for 48 h, longest routing sub-steps from 60 s to the whole hour, on
    // cells that the wave crosses in 100 to 400 s at equilibrium. Once the wave has arrived every
    // hour gives the rain, the plane holds the wave's depths (r x / alpha)^(3/5) integrated over
    // x, and the depths rise from cell to cell towards the outlet: no cell overshoots into a
    // chequerboard. The outflow reaches 99 % of the rain when the wave does (t99 of the hourly
    // means), closer on finer cells. Every drop fell, and the tracer it carried, is handed over
    // or still on the plane.
    const double storage = 5.0 / 8.0 * std::pow(kRain / (kStrickler * std::sqrt(kSlope)), 0.6) *
                           std::pow(kLength, 1.6);
    std::vector<double> wave;
    for (int hour = 0; hour < 48; ++hour)
    {
        wave.push_back(WaveShare(3600.0 * hour, 3600.0 * (hour + 1)));
    }
    const double t99 = Time99(wave, 3600.0);
    EXPECT_NEAR(t99 / 3600.0, 10.45, 0.01);
    // The arrival's error (s) of t99.
    const auto check = [&](const char* shortest, const char* longest, double cell)
    {
        SCOPED_TRACE(std::string(shortest) + " to " + longest + " s, " + std::to_string(cell) +
                     " m");
        Plane p;
        p.cell = cell;
        p.minSubStep = shortest;
        p.maxSubStep = longest;
        p.subSteps = 1;
        p.hours = 48;
        p.tracer = true;
        const Outcome out = Run(p);
        EXPECT_EQ(out.outflow.size(), 48u);
        for (std::size_t hour = 20; hour <= out.outflow.size(); ++hour)
        {
            SCOPED_TRACE(hour);
            EXPECT_NEAR(out.outflow[hour - 1], 1.0, 0.005);
        }
        EXPECT_NEAR(out.storage, storage, 0.02 * storage);
        const double arrival = Time99(out.outflow, 3600.0);
        if (cell < 75.0)
        {
            EXPECT_NEAR(arrival, t99, 0.05 * t99);
        }
        int rising = 0;  // cells deeper than the one below them
        for (const std::vector<double>& column : out.depth)
        {
            for (std::size_t i = 1; i < column.size(); ++i)
            {
                rising += column[i] > column[i - 1] ? 1 : 0;
            }
        }
        EXPECT_EQ(rising, 0);
        EXPECT_NEAR(out.delivered + out.left, out.rain, 1e-12 * out.rain);
        EXPECT_NEAR(out.tracerHanded + out.tracerLeft, out.tracerIn, 1e-12 * out.tracerIn);
        return std::fabs(arrival - t99);
    };
    for (const char* longest : {"60", "600", "900", "3600"})  // s
    {
        double error[2] = {};  // of t99, 25 and 100 m cells
        for (const double cell : {25.0, 50.0, 100.0})
        {
            const double e = check("60", longest, cell);
            if (cell != 50.0)
            {
                error[cell < 75.0 ? 0 : 1] = e;
            }
        }
        EXPECT_LT(error[0], error[1]) << longest;
    }
    // The wave crosses a 25 m cell faster than in the shortest sub-step of 600 s: the sub-steps
    // shorten below it to the Courant length, or the cells overshoot into a chequerboard.
    for (const char* longest : {"600", "900", "3600"})  // s
    {
        check("600", longest, 25.0);
    }
}

TEST_F(KinematicPlaneTest, EveryMethodHandsOnAUniformConcentrationAndEveryTracerAmount)
{
    // Rain at 5 units on every cell and hour, the surface water the routing left coming back with
    // its own concentration: every hour's runoff is at 5, for a mass tracer (the soil model hands
    // on its load) and an evaporating one (its concentration) alike, and what the rain brought is
    // handed to the river or still on the plane.
    for (const char* method : {"1", "2", "3", "4", "5", "6"})
    {
        for (const bool evaporating : {false, true})
        {
            SCOPED_TRACE(std::string("method ") + method + (evaporating ? ", evaporating" : ""));
            Plane p;
            p.cell = 250.0;
            p.method = method;
            p.hours = 6;
            p.tracer = true;
            p.uniform = 5.0;
            p.evaporating = evaporating;
            const Outcome out = Run(p);
            EXPECT_GE(out.runoffConcentration.size(), 4u);
            for (const double concentration : out.runoffConcentration)
            {
                EXPECT_NEAR(concentration, 5.0, 1e-9);
            }
            EXPECT_NEAR(out.tracerHanded + out.tracerLeft, out.tracerIn, 1e-9 * out.tracerIn);
            EXPECT_NEAR(out.tracerHanded, 5.0 * out.delivered, 1e-9 * out.tracerIn);
        }
    }
}

TEST_F(KinematicPlaneTest, ImplicitRoutingRoutesTheWholeSoilSubStepForEveryPairOfSubSteps)
{
    // Method 6 on hourly soil sub-steps for 72 h: whatever the shortest and the longest routing
    // sub-step, every hour is routed whole, the plane settles at the rain and arrives at it as
    // with the shortest sub-steps; every drop fell is handed over or still on the plane.
    struct Pair
    {
        const char* shortest;
        const char* longest;
    };
    const Pair pairs[] = {{"60", "60"},    {"60", "600"},   {"60", "3600"},
                          {"600", "600"},  {"600", "900"},  {"600", "1200"},
                          {"600", "1800"}, {"600", "3600"}, {"900", "3600"}};
    for (const double cell : {25.0, 50.0, 100.0})
    {
        double reference[2] = {};  // t99 (s) and storage with 60 s sub-steps
        for (const Pair& pair : pairs)
        {
            SCOPED_TRACE(std::string(pair.shortest) + " to " + pair.longest + " s, " +
                         std::to_string(cell) + " m");
            Plane p;
            p.cell = cell;
            p.method = "6";
            p.minSubStep = pair.shortest;
            p.maxSubStep = pair.longest;
            p.subSteps = 1;
            p.hours = 72;
            const Outcome out = Run(p);
            ASSERT_EQ(out.outflow.size(), 72u);
            for (std::size_t hour = 1; hour <= 72; ++hour)
            {
                SCOPED_TRACE(hour);
                EXPECT_NEAR(out.routed[hour - 1], 3600.0, 1e-9);
                if (hour >= 60)
                {
                    EXPECT_NEAR(out.outflow[hour - 1], 1.0, 0.005);
                }
            }
            const double arrival = Time99(out.outflow, 3600.0);
            if (reference[0] == 0.0)
            {
                reference[0] = arrival;
                reference[1] = out.storage;
            }
            EXPECT_NEAR(arrival, reference[0], 0.05 * reference[0]);
            EXPECT_NEAR(out.storage, reference[1], 0.02 * reference[1]);
            EXPECT_NEAR(out.delivered + out.left, out.rain, 1e-9 * out.rain);
        }
    }
}

TEST_F(KinematicPlaneTest, ImplicitRoutingRoutesTheTimeThatPasses)
{
    Plane p;
    p.cell = 100.0;
    p.method = "6";
    p.subSteps = 1;
    p.hours = 3;
    const Outcome out = Run(p);
    ASSERT_EQ(out.routed.size(), 3u);
    for (const double routed : out.routed)
    {
        EXPECT_NEAR(routed, 3600.0, 1e-9);
    }
}

// Steep ground of 20 m cells, Strickler 66.7, under 10.8 mm/h of rain from a dry start in hourly
// soil sub-steps: where water runs onto dry cells, or rain falls on a dry surface, the kinematic
// wave arrives within the hour on such ground, and the routing must not hold it back until the
// next refresh of the velocities, one longest sub-step later.
class SteepGroundTest : public SurfaceRoutingRunTest
{
protected:
    static constexpr double kCell = 20.0;               // m
    static constexpr double kPlaneSlope = 0.05;         //
    static constexpr double kChannelSlope = 0.02;       //
    static constexpr double kStrickler = 66.7;          // m^(1/3)/s of the planes
    static constexpr double kChannelStrickler = 6.67;   // m^(1/3)/s of the channel
    static constexpr double kRain = 10.8;               // mm/h
    static constexpr double kRainRate = kRain / 3.6e6;  // m/s

    struct Ground
    {
        const char* name;
        bool vee;        // two planes towards a channel column; else one plane of three columns
        int rainedRows;  // of a plane: rain on the rows this far from its top (all: 0)
        // Of a plane: the rain falls on a third of it each hour, from the top third down.
        bool moving = false;
        // Of a plane: its rows, cells (m), slope, Strickler coefficient and rain (mm/h).
        int rows = 40;
        double cell = kCell;
        double slope = kPlaneSlope;
        double strickler = kStrickler;
        double rain = kRain;
        // Of a plane: its first row a river row that takes the water off; else a closed basin.
        bool river = true;
        // Of a plane: the river row a subbasin of its own, into which the plane's drains.
        bool riverSubbasin = false;
    };
    struct Outcome
    {
        std::vector<double> outflow;  // mm/h over the ground's cells, hour by hour
        double worstDepth = 0.0;      // the largest ratio of a cell's depth to its bound
        // The same against the bound of method 6's face law: across a face whose lower side lies
        // below the upper cell's terrain the upper cell sends k d^2 (width / length), which takes
        // the rain above it, r X width, at d = (r X length / k)^(1/2).
        double worstFaceDepth = 0.0;
        double rain = 0.0;       // mm x cells
        double cells = 0.0;      // of the ground, the river cells of the plane not counted
        double delivered = 0.0;  // mm x cells
        double left = 0.0;       // mm x cells
        // mm x cells: the largest difference, after any hour, of the rain that fell so far and
        // the water handed over or on the ground.
        double worstBalance = 0.0;
        // Sub-steps the run found longer than the Courant length of their depths, and the largest
        // ratio, as its WARNING gives them.
        long longSubSteps = 0;
        double courantRatio = 0.0;
    };

    Outcome Run(const Ground& g, const char* shortest, const char* longest, int rainHours,
                int hours, const char* method = "2")
    {
        const double cell = g.vee ? kCell : g.cell;                 // m
        const double slope = g.vee ? kPlaneSlope : g.slope;         //
        const double strickler = g.vee ? kStrickler : g.strickler;  // m^(1/3)/s
        const double rainMm = g.vee ? kRain : g.rain;               // mm/h
        const double rainRate = rainMm / 3.6e6;                     // m/s
        // The plane: 40 rows (or its own count) falling to the north into a river row, three
        // columns. The V: two
        // planes of 10 columns, 20 rows, falling towards the channel column between them, which
        // falls to its outlet, a river cell in the first row.
        const int rows = g.vee ? 20 : g.rows + 1;
        const int columns = g.vee ? 21 : 3;
        const int channel = 11;
        tarnutest::Basin basin(rows, std::string(columns, '1'));
        if (g.riverSubbasin)
        {
            basin[0] = std::string(columns, '2');
        }
        SurfaceWorld world(diag_, basin);
        world.Args().cellsize = cell;
        world.landuses_[1].SR_K_ST = strickler;
        world.landuses_[2].SR_K_ST = kChannelStrickler;
        world.Fill(world.Grid("[elevation_model]"),
                   [&](int r, int c)
                   {
                       return g.vee ? 100.0 + cell * (kChannelSlope * (r - 1) +
                                                      slope * std::abs(c - channel))
                                    : 100.0 + cell * slope * (r - 1);
                   });
        if (g.vee)
        {
            world.Fill(world.Grid("landuse1"),
                       [&](int, int c) { return c == channel ? 2.0 : 1.0; });
            world.PlaceRivers([&](int r, int c) { return r == 1 && c == channel; });
        }
        else if (g.river)
        {
            world.PlaceRivers([](int r, int) { return r == 1; });
        }
        Section section;
        section.minSubStep = shortest;
        section.maxSubStep = longest;
        section.maxStepsVelocity = "100";
        section.method = method;
        int status = -1;
        auto model = world.BuildWired(section.Text(), status, 1, 0.0, 0.0);
        EXPECT_EQ(status, 0) << console_.str();
        Outcome out;
        if (status != 0)
        {
            return out;
        }
        const int planeRows = g.vee ? rows : rows - 1;
        // Rows counted from the top of the plane (1) down to its outlet.
        const auto fromTop = [&](int r) { return g.vee ? r : rows + 1 - r; };
        // Whether the rain falls on a cell in hour n (0: in any hour of the rain).
        const auto rainedIn = [&](int r, int c, int n)
        {
            if (!g.vee && r == 1)
            {
                return false;
            }
            if (g.moving)
            {
                const int band = (3 * (fromTop(r) - 1)) / planeRows + 1;
                return n == 0 || band == n;
            }
            return g.rainedRows == 0 || fromTop(r) <= g.rainedRows || (g.vee && c == channel);
        };
        const auto rained = [&](int r, int c) { return rainedIn(r, c, 0); };
        const double cells = g.vee ? rows * columns : planeRows * columns;
        out.cells = cells;
        model->rain = [&](int r, int c, int n)
        { return n <= rainHours && rainedIn(r, c, n) ? rainMm : 0.0; };
        // The deepest a cell can be: the kinematic wave's depth at equilibrium under the rain of
        // the cells above it, (r X / alpha)^(3/5) of the plane at length X; the channel's cells
        // take the planes' whole rain over its width, cell by cell from its top.
        const double alpha = strickler * std::sqrt(slope);
        const double channelAlpha = kChannelStrickler * std::sqrt(kChannelSlope);
        const auto bound = [&](int r, int c)
        {
            if (g.vee && c == channel)
            {
                const double q = rainRate * (2.0 * 10.0 + 1.0) * cell * (rows + 1 - r);
                return std::pow(q / channelAlpha, 0.6);
            }
            int above = 0;
            if (g.vee)
            {
                above = 11 - std::abs(c - channel);
            }
            else
            {
                for (int k = r; k <= rows; ++k)
                {
                    above += rained(k, c) ? 1 : 0;
                }
            }
            return std::pow(rainRate * above * cell / alpha, 0.6);
        };
        model->afterRun = [&](int)
        {
            double mm = 0.0;
            model->ForEachActiveCell(
                [&](int r, int c)
                {
                    mm += world.Grid("directflow")[r][c];
                    const double depth = world.Grid("SurfStorSiltingUp")[r][c] / 1000.0;
                    if (!(g.vee ? (r == 1 && c == channel) : r == 1))
                    {
                        out.worstDepth = std::max(out.worstDepth, depth / bound(r, c));
                        const double kinematic = bound(r, c);
                        const double rainedLength = std::pow(kinematic, 5.0 / 3.0) * alpha /
                                                    rainRate;  // m of rain above the cell
                        out.worstFaceDepth =
                            std::max(out.worstFaceDepth,
                                     depth / std::sqrt(rainRate * rainedLength * cell / strickler));
                    }
                });
            out.outflow.push_back(mm / cells);
            out.delivered += mm;
        };
        for (int n = 1; n <= hours; ++n)
        {
            model->ForEachActiveCell([&](int r, int c) { out.rain += model->rain(r, c, n); });
            model->Step(n);
            out.worstBalance = std::max(
                out.worstBalance, std::fabs(out.delivered + model->SurfaceWater() - out.rain));
        }
        out.left = model->SurfaceWater();
        out.longSubSteps = model->longSubSteps_;
        out.courantRatio = model->longestCourantRatio_;
        return out;
    }
};

TEST_F(SteepGroundTest, WaterRunningOntoDryCellsIsNotHeldBack)
{
    struct Pair
    {
        const char* shortest;
        const char* longest;
    };
    const Pair pairs[] = {{"60", "3600"}, {"600", "3600"}, {"60", "1200"}};
    const Ground grounds[] = {{"run-on", false, 20}, {"dry start", true, 0}};
    for (const Ground& g : grounds)
    {
        // Sub-steps of a minute refresh every cell in every sub-step. By the second hour the
        // wave has arrived (on the plane from 400 m in about 1200 s, then 400 m down the dry
        // half at the celerity of its 3.5 mm in about 700 s; on the V its planes in 780 s, its
        // channel in about 1100 s): the outflow is the rain, half of it on the plane.
        const Outcome reference = Run(g, "60", "60", 3, 8);
        ASSERT_EQ(reference.outflow.size(), 8u);
        const double rain = reference.rain / 3.0 / reference.cells;  // mm/h over the ground
        EXPECT_NEAR(reference.outflow[1], rain, 0.005 * rain);
        EXPECT_NEAR(reference.outflow[2], rain, 0.005 * rain);
        EXPECT_LE(reference.worstDepth, 1.1);
        double peak = 0.0;
        for (const double q : reference.outflow)
        {
            peak = std::max(peak, q);
        }
        for (const Pair& pair : pairs)
        {
            SCOPED_TRACE(std::string(g.name) + ", " + pair.shortest + " to " + pair.longest + " s");
            const Outcome out = Run(g, pair.shortest, pair.longest, 3, 8);
            ASSERT_EQ(out.outflow.size(), reference.outflow.size());
            for (std::size_t h = 0; h < out.outflow.size(); ++h)
            {
                EXPECT_NEAR(out.outflow[h], reference.outflow[h], 0.02 * peak) << "hour " << h + 1;
            }
            EXPECT_LE(out.worstDepth, 1.1);
            EXPECT_NEAR(out.delivered + out.left, out.rain, 1e-12 * out.rain);
        }
    }
}

TEST_F(SteepGroundTest, SmallSteepCellsDoNotDependOnTheLongestSubStep)
{
    // A row of small steep cells, 2 h of heavy rain on all of them, hourly soil sub-steps: the
    // friction law would drain such a cell within a sub-step, so its discharges are cut to what
    // it holds, and a longest sub-step of an hour keeps them over many shortened sub-steps. Every
    // hour agrees with sub-steps of a minute within 2 % of their peak, no cell is deeper than the
    // wave's equilibrium under the rain above it, and every drop fell is handed over or still on
    // the plane.
    const Ground grounds[] = {{"5 m", false, 0, false, 20, 5.0, 0.5, 100.0, 100.0},
                              {"10 m", false, 0, false, 20, 10.0, 0.5, 100.0, 100.0},
                              {"1 m", false, 0, false, 20, 1.0, 0.2, 66.7, 100.0}};
    for (const Ground& g : grounds)
    {
        const Outcome reference = Run(g, "60", "60", 2, 4);
        ASSERT_EQ(reference.outflow.size(), 4u);
        EXPECT_LE(reference.worstDepth, 1.02) << g.name;
        double peak = 0.0;
        for (const double q : reference.outflow)
        {
            peak = std::max(peak, q);
        }
        for (const char* shortest : {"60", "600"})
        {
            SCOPED_TRACE(std::string(g.name) + ", " + shortest + " to 3600 s");
            const Outcome out = Run(g, shortest, "3600", 2, 4);
            ASSERT_EQ(out.outflow.size(), reference.outflow.size());
            for (std::size_t h = 0; h < out.outflow.size(); ++h)
            {
                EXPECT_NEAR(out.outflow[h], reference.outflow[h], 0.02 * peak) << "hour " << h + 1;
            }
            EXPECT_LE(out.worstDepth, 1.02);
            EXPECT_NEAR(out.delivered + out.left, out.rain, 1e-12 * out.rain);
        }
    }
}

TEST_F(SteepGroundTest, LongSubStepsAreJudgedByTheWaterOnTheCells)
{
    // 20 rows of steep cells, 100 mm/h for 2 h. On 10 m cells falling 0.2 (Strickler 66.7) the
    // wave at equilibrium, (r X / alpha)^(3/5) = 6.9 mm deep at the outlet, crosses a cell in
    // 10 / (5/3 x 29.8 x 0.0069^(2/3)) = 5.6 s: sub-steps of a minute shorten to it, the second
    // hour gives its rain and nothing is counted. On 1 m cells a first sub-step of 600 s would put
    // a sixth of the hour's rain, 16.7 mm, on every cell at once, whose wave crosses a cell in
    // 0.31 s: judged with the rain entering in it, it shortens to the L at which L (r L)^(2/3) =
    // 1 / (5/3 x 29.8), 6.4 s, and the 1.5 mm the outlet holds at equilibrium ask for 1.5 s, above
    // the shortest length of 1 s: nothing is counted either.
    struct Case
    {
        Ground ground;
        const char* shortest;
        const char* longest;
    };
    const Case cases[] = {
        {{"10 m", false, 0, false, 20, 10.0, 0.2, 66.7, 100.0}, "60", "60"},
        {{"1 m", false, 0, false, 20, 1.0, 0.2, 66.7, 100.0}, "600", "3600"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.ground.name) + ", " + k.shortest + " to " + k.longest + " s");
        const Outcome out = Run(k.ground, k.shortest, k.longest, 2, 4);
        ASSERT_EQ(out.outflow.size(), 4u);
        EXPECT_NEAR(out.outflow[1], 100.0, 0.5);
        EXPECT_LE(out.worstDepth, 1.02);
        EXPECT_EQ(out.longSubSteps, 0);
        EXPECT_EQ(out.courantRatio, 0.0);
    }
}

TEST_F(SteepGroundTest, ADryStartReachesTheWaveWhateverTheShortestSubStep)
{
    // 20 rows of dry 10 m cells falling 0.5 (Strickler 100), an hour of 100 mm/h. The kinematic
    // wave reaches its equilibrium within about two minutes, (L / (alpha r^(2/3)))^(3/5) = 124 s,
    // when row i from the top holds (r i X / alpha)^(3/5): 3.44 mm at the outlet, 2.23 mm over
    // the plane, and the hour gives the rest of its rain. A shortest sub-step as long as the soil
    // sub-step (also 0, which becomes it) must still shorten to the Courant length of the water
    // entering: one sub-step of the hour would keep all the rain on the cells until its end.
    struct Case
    {
        const char* method;
        const char* shortest;
        const char* longest;
    };
    const Case cases[] = {
        {"2", "3600", "3600"}, {"4", "3600", "3600"}, {"2", "0", "0"}, {"2", "60", "3600"}};
    const Ground g{"10 m", false, 0, false, 20, 10.0, 0.5, 100.0, 100.0};
    const double alpha = g.strickler * std::sqrt(g.slope);
    double held = 0.0;  // mm over the plane
    for (int i = 1; i <= g.rows; ++i)
    {
        held += 1000.0 * std::pow(g.rain / 3.6e6 * i * g.cell / alpha, 0.6) / g.rows;
    }
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::string("method ") + k.method + ", " + k.shortest + " to " + k.longest +
                     " s");
        const Outcome out = Run(g, k.shortest, k.longest, 1, 1, k.method);
        ASSERT_EQ(out.outflow.size(), 1u);
        EXPECT_NEAR(out.left / out.cells, held, 0.03 * held);
        EXPECT_NEAR(out.outflow[0], g.rain - held, 0.001 * g.rain);
        EXPECT_LE(out.worstDepth, 1.02);
    }
}

TEST_F(SteepGroundTest, ImplicitRoutingCarriesWaterAcrossTheFrontOntoDryCells)
{
    // Method 6 where rain on the upper part of the plane runs onto its dry lower part, and where
    // a storm moves down the slope: the water crosses every wet/dry front, piles nowhere beyond
    // twice the depth at which the face law passes on the rain above a cell, leaves the plane in
    // the last hour of the rain as it does with sub-steps of a minute, and every drop fell is
    // handed over or still on the plane. Across the steps of this slope (1 m a cell) a cell sends
    // k d^2, so that the front needs about 1.75 h for the 400 m of dry ground: the first two hours
    // give nothing.
    struct Pair
    {
        const char* shortest;
        const char* longest;
    };
    const Pair pairs[] = {{"60", "60"}, {"60", "600"}, {"600", "3600"}};
    const Ground grounds[] = {{"run-on", false, 20}, {"moving storm", false, 0, true}};
    for (const Ground& g : grounds)
    {
        for (const Pair& pair : pairs)
        {
            SCOPED_TRACE(std::string(g.name) + ", " + pair.shortest + " to " + pair.longest + " s");
            const Outcome out = Run(g, pair.shortest, pair.longest, 3, 6, "6");
            ASSERT_EQ(out.outflow.size(), 6u);
            const double rain = out.rain / 3.0 / out.cells;  // mm/h over the plane
            EXPECT_GT(out.outflow[2], 0.5 * rain);
            EXPECT_LE(out.worstFaceDepth, 2.0);
            EXPECT_LE(out.worstBalance / out.cells, 1e-9);
        }
    }
}

TEST_F(SteepGroundTest, ImplicitRoutingHandsOnWhatTheCellsHeldWhereverTheRiverLies)
{
    // Method 6 where rain on the upper half of the plane runs onto its dry lower half: after every
    // hour the rain that fell is handed over or on the ground, to 1e-9 mm, where the river row at
    // its foot is a subbasin of its own and where it is dry land (nothing leaves). The cells above
    // a river, whose level stays at its terrain, may send it more within the iteration's
    // tolerance than they hold: cut at 0, their depth made up to 0.1 mm a cell, which the river's
    // subbasin handed on beside the water the plane's subbasin lost.
    Ground other{"river of another subbasin", false, 20};
    other.riverSubbasin = true;
    Ground closed{"closed", false, 20};
    closed.river = false;
    for (const Ground& g : {other, closed})
    {
        SCOPED_TRACE(g.name);
        const Outcome out = Run(g, "60", "3600", 3, 6, "6");
        ASSERT_EQ(out.outflow.size(), 6u);
        EXPECT_EQ(out.delivered == 0.0, !g.river);
        EXPECT_LE(out.worstBalance / out.cells, 1e-9);
    }
}

TEST_F(SurfaceRoutingRunTest, SubStepsLongerThanTheCourantLengthAreWarnedOnce)
{
    // 600 mm of runoff in a minute on 1 m cells falling 0.5: the first sub-step of 10 s puts
    // 100 mm on the cells at once, v = 10 x 0.1^(2/3) x 0.5^(1/2) = 1.5 m/s, whose wave crosses a
    // cell in 0.4 s, below the shortest length of 1 s the sub-steps shorten to. 1 mm on 10 m
    // cells falling 0.01 crosses a cell in 200 s, beyond a minute's sub-step.
    struct Case
    {
        const char* name;
        double cell;   // m
        double slope;  //
        double water;  // mm
        bool warned;
    };
    const Case cases[] = {{"steep", 1.0, 0.5, 600.0, true}, {"gentle", 10.0, 0.01, 1.0, false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        console_.str("");
        SurfaceWorld world(diag_, tarnutest::Basin(5, "111"));
        world.Args().cellsize = k.cell;
        world.Fill(world.Grid("[elevation_model]"),
                   [&](int r, int) { return 100.0 + k.slope * k.cell * (r - 1); });
        world.PlaceRivers([](int r, int) { return r == 1; });
        Section section;
        section.timeStep = "1";
        section.minSubStep = "10";
        section.maxSubStep = "60";
        int status = -1;
        auto model = world.BuildWired(section.Text(), status, 1, 0.0, 0.0);
        ASSERT_EQ(status, 0) << console_.str();
        model->rain = [&](int r, int, int n) { return n == 1 && r > 1 ? k.water : 0.0; };
        for (int n = 1; n <= 3; ++n)
        {
            model->Step(n);
        }
        model->ReleaseModuleAndSave(0);
        const std::string log = console_.str();
        const std::size_t at = log.find(
            "routing sub-steps of the run were longer than the "
            "Courant length of their depths, by up to ");
        EXPECT_EQ(at != std::string::npos, k.warned) << log;
        if (at != std::string::npos)
        {
            EXPECT_EQ(log.find("routing sub-steps of the run", at + 1), std::string::npos);
            // The count of such sub-steps stands before the sentence, the ratio after it.
            const std::size_t colon = log.rfind(": ", at);
            EXPECT_GT(std::stoi(log.substr(colon + 2)), 0);
            EXPECT_GT(std::stod(log.substr(at + 91)), 1.0);
        }
    }
}

TEST_F(SurfaceRoutingRunTest, TravelTimeZonesDelayAndTheLinearStorageRecedes)
{
    // Three river cells with flow times 1, 2 and 3 steps; 30 mm at the third in the first step.
    // It leaves zone 1 two steps later as 10 mm over the subbasin's three cells, and the storage
    // with a = e^-1 gives (1 - a) a^(n - 1) of it in its n-th step.
    SurfaceWorld world(diag_, {"111"});
    world.Add("flow_times", [](int, int c) { return static_cast<double>(c); });
    world.PlaceRivers([](int, int) { return true; });
    int status = -1;
    auto model = world.BuildWired(Section().Text(), status, 1, 60.0, 60.0);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_EQ(model->maxzeit_[1], 3.0);
    model->rain = [](int, int c, int n) { return n == 1 && c == 3 ? 30.0 : 0.0; };
    const double a = std::exp(-1.0);
    for (int n = 1; n <= 7; ++n)
    {
        SCOPED_TRACE(n);
        model->Step(n);
        EXPECT_NEAR(model->QD_.Get()[0][1], n == 3 ? 10.0 : 0.0, 1e-12);
        const double expected = n >= 3 ? (1.0 - a) * std::pow(a, n - 3) * 10.0 : 0.0;
        EXPECT_NEAR(model->QDd(1), expected, 1e-12);
        EXPECT_NEAR(model->Qg(1), expected, 1e-12);
    }
}

TEST_F(SurfaceRoutingRunTest, WithoutFlowTimesRunoffLeavesInItsStep)
{
    SurfaceWorld world(diag_, {"111"});
    world.PlaceRivers([](int, int) { return true; });
    int status = -1;
    auto model = world.BuildWired(Section().Text(), status, 1, 0.0, 0.0);
    ASSERT_EQ(status, 0) << console_.str();
    std::ifstream log("modell_0.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("flow time distribution will not be calculated (no flow time grid "
                              "provided)"),
              std::string::npos);
    model->rain = [](int, int c, int n) { return n == 1 ? 3.0 * c : 0.0; };
    model->Step(1);
    EXPECT_NEAR(model->Qg(1), 6.0, 1e-12);  // (3 + 6 + 9) mm over three cells, no retention
    model->Step(2);
    EXPECT_EQ(model->Qg(1), 0.0);
}

TEST_F(SurfaceRoutingRunTest, WaterOverARunWithTwoSubSteps)
{
    // Two subbasins drained by river cells in the first row, flow times of 1 to 3 steps, rain
    // and interflow for four steps, then nothing: everything that came in has left through the
    // linear storages, waits in the zones or storages, or lies on the surface.
    const tarnutest::Basin basin = {"11122", "11122", "11222", "11222"};
    for (const char* method : {"1", "6"})
    {
        SCOPED_TRACE(method);
        SurfaceWorld world(diag_, basin);
        world.Fill(world.Grid("[elevation_model]"),
                   [](int r, int c) { return 400.0 + 8.0 * r + c; });
        world.PlaceRivers([](int r, int c) { return r == 1 && (c == 2 || c == 5); });
        world.Add("flow_times", [](int r, int) { return r == 1 ? 1.0 : r < 4 ? 2.0 : 3.0; });
        Section section;
        section.method = method;
        int status = -1;
        auto model = world.BuildWired(section.Text(), status, 2, 120.0, 600.0);
        ASSERT_EQ(status, 0) << console_.str();
        model->rain = [](int r, int c, int n) { return n <= 4 ? 2.0 + 0.5 * r * c : 0.0; };
        model->inter = [](int r, int, int n) { return n <= 4 ? 0.1 * r : 0.0; };
        const std::vector<double> cells = {0.0, 10.0, 10.0};
        double in = 0.0;
        double out = 0.0;
        for (int n = 1; n <= 8; ++n)
        {
            for (int r = 1; r <= 4; ++r)
            {
                for (int c = 1; c <= 5; ++c)
                {
                    in += 2.0 * (model->rain(r, c, n) + model->inter(r, c, n));
                }
            }
            model->Step(n);
            for (int s = 1; s <= 2; ++s)
            {
                out += (model->QDd(s) + model->QIi(s)) * cells[s];
            }
        }
        const double a = std::exp(-60.0 / 120.0);
        const double b = std::exp(-60.0 / 600.0);
        EXPECT_NEAR(out + model->OnTheWay(cells, a, b) + model->SurfaceWater(), in, 1e-9 * in);
    }
}

TEST_F(SurfaceRoutingRunTest, WarmStartContinuesTheQueuesAndStorages)
{
    const tarnutest::Basin basin = {"1111", "1111", "1111"};
    const auto prepare = [&](SurfaceWorld& world)
    {
        world.Fill(world.Grid("[elevation_model]"),
                   [](int r, int c) { return 400.0 + 8.0 * r + c; });
        world.PlaceRivers([](int r, int c) { return r == 1 && c == 1; });
        world.Add("flow_times", [](int r, int) { return static_cast<double>(r); });
        // Binary doubles: the state grids continue the run exactly.
        world.Args().writeDoubleGrids = true;
    };
    Section section;
    section.method = "6";
    const auto rain = [](int r, int c, int n) { return n <= 3 ? 1.0 + r + 0.25 * c : 0.0; };
    const auto inter = [](int r, int, int n) { return 0.2 * r / n; };

    std::vector<double> whole;
    {
        SurfaceWorld world(diag_, basin);
        prepare(world);
        int status = -1;
        auto model = world.BuildWired(section.Text(), status, 1, 180.0, 900.0);
        ASSERT_EQ(status, 0) << console_.str();
        model->rain = rain;
        model->inter = inter;
        for (int n = 1; n <= 6; ++n)
        {
            model->Step(n);
            whole.push_back(model->Qg(1));
        }
    }
    SurfaceWorld world(diag_, basin);
    prepare(world);
    int status = -1;
    auto first = world.BuildWired(section.Text(), status, 1, 180.0, 900.0);
    ASSERT_EQ(status, 0) << console_.str();
    first->ReadStorageFile("state.txt", 0);
    first->rain = rain;
    first->inter = inter;
    for (int n = 1; n <= 3; ++n)
    {
        first->Step(n);
    }
    first->ReleaseModuleAndSave(0);
    first.reset();
    // A new world: the water left on the cells comes back from the state alone.
    SurfaceWorld next(diag_, basin);
    prepare(next);
    auto second = next.BuildWired(section.Text(), status, 1, 180.0, 900.0);
    ASSERT_EQ(status, 0) << console_.str();
    second->ReadStorageFile("state.txt", 1);
    second->rain = rain;
    second->inter = inter;
    for (int n = 4; n <= 6; ++n)
    {
        second->Step(n);
        EXPECT_EQ(second->Qg(1), whole[n - 1]) << n;
    }
}

TEST_F(SurfaceRoutingRunTest, FlowTimesThatNameNoZoneEndTheSetUp)
{
    struct Case
    {
        const char* name;
        tarnutest::Basin basin;
        std::function<double(int, int)> times;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"below one step",
         {"111", "111"},
         [](int r, int c) { return r == 2 && c == 3 ? 0.5 : 1.0; },
         6,
         "holds 0.5 steps in cell row 2, column 3: every cell needs a flow time of 1 step or more"},
        {"negative",
         {"111", "111"},
         [](int r, int c) { return r == 1 && c == 2 ? -3.0 : 1.0; },
         6,
         "holds -3 steps in cell row 1, column 2"},
        {"nodata",
         {"111", "111"},
         [](int r, int c) { return r == 2 && c == 1 ? kNodata : 1.0; },
         6,
         "holds -9999 steps in cell row 2, column 1"},
        {"subbasin without cells",
         {"111", "333"},
         [](int, int) { return 1.0; },
         6,
         "all cells in flow_times, subbasin 2 are NODATA!"},
        {"first zone empty",
         {"111", "222"},
         [](int r, int) { return r == 1 ? 1.0 : 2.0; },
         61,
         "the first time zone of subbasin 2 has no cells!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        SurfaceWorld world(diag_, c.basin);
        world.Add("flow_times", c.times);
        int status = -1;
        auto model = world.BuildWired(Section().Text(), status, 1, 60.0, 60.0);
        EXPECT_EQ(status, c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

TEST_F(SurfaceRoutingRunTest, StateSectionThatDoesNotFitEndsTheSetUp)
{
    // A state written with two zones in subbasin 1, then spoiled.
    const tarnutest::Basin basin = {"111", "111"};
    {
        SurfaceWorld world(diag_, basin);
        world.Add("flow_times", [](int r, int) { return static_cast<double>(r); });
        world.PlaceRivers([](int r, int) { return r == 1; });
        int status = -1;
        auto model = world.BuildWired(Section().Text(), status, 1, 60.0, 60.0);
        ASSERT_EQ(status, 0) << console_.str();
        model->ReadStorageFile("state.txt", 0);
        model->rain = [](int, int, int) { return 4.0; };
        model->Step(1);
        model->ReleaseModuleAndSave(0);
    }
    std::ifstream in("state.txt");
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string state = buffer.str();
    ASSERT_NE(state.find("[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of tracers)\n"),
              std::string::npos);
    // The state up to the start of the line that holds from.
    const auto cut = [&](const std::string& from)
    { return state.substr(0, state.rfind('\n', state.find(from)) + 1); };
    const auto replace = [&](const std::string& from, const std::string& to)
    {
        std::string text = state;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string zone = state.substr(state.find("1 2 (zone 1"));
    const std::string shortLine =
        replace(zone.substr(zone.find('\n') + 1, zone.find(" (zoneFZT_QD") - zone.find('\n') - 1),
                "1 2 3 4");

    struct Case
    {
        const char* name;
        std::string text;
        int times;  // flow time of the second row
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"other subbasin count", replace("1 (number of subasins)", "2 (number of subasins)"), 2, 71,
         "number of subbasins in spoiled.txt:\nvalue in actual control is:   1\nbut value in "
         "storage file is: 2"},
        {"other tracer count", replace("0 (number of tracers)", "1 (number of tracers)"), 2, 71,
         "number of tracers"},
        {"another zone count", state, 3, 71,
         "maxzeit of actual subbasin in spoiled.txt:\nvalue in actual control is:   3\nbut value "
         "in storage file is: 2"},
        {"short zone line", shortLine, 2, 71,
         "number of fields for zonal statistics QD in spoiled.txt"},
        {"cut before QIi", cut(" (QIi[0][1])"), 2, 71,
         "QIi[0][1]: the section [SurfaceRoutingModel] of spoiled.txt ends or holds no number "
         "there"},
        {"cut inside the zones", cut("(zoneFZT_QI"), 2, 71,
         "number of fields for zonal statistics"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        std::ofstream("spoiled.txt") << c.text;
        SurfaceWorld world(diag_, basin);
        const int second = c.times;
        world.Add("flow_times", [&](int r, int) { return r == 1 ? 1.0 : second; });
        int status = -1;
        auto model = world.BuildWired(Section().Text(), status, 1, 60.0, 60.0);
        ASSERT_EQ(status, 0) << console_.str();
        EXPECT_EQ(tarnutest::ThrownCode([&] { model->ReadStorageFile("spoiled.txt", 1); }), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
    // A file without the section starts cold; a missing file, when a warm start is asked for,
    // ends the set-up.
    SurfaceWorld world(diag_, basin);
    world.Add("flow_times", [](int r, int) { return static_cast<double>(r); });
    int status = -1;
    auto model = world.BuildWired(Section().Text(), status, 1, 60.0, 60.0);
    ASSERT_EQ(status, 0);
    std::ofstream("other.txt") << "[routing_model]\n1 (number)\n";
    console_.str("");
    EXPECT_EQ(tarnutest::ThrownCode([&] { model->ReadStorageFile("other.txt", 1); }),
              tarnutest::kNoFailure);
    EXPECT_TRUE(Logged("error locking for the section [SurfaceRoutingModel] in other.txt"));
    EXPECT_EQ(tarnutest::ThrownCode([&] { model->ReadStorageFile("none.txt", 1); }), 64);
    // Read modes 0, 2 and 4 keep the name and read nothing.
    EXPECT_EQ(tarnutest::ThrownCode([&] { model->ReadStorageFile("none.txt", 2); }),
              tarnutest::kNoFailure);
}

}  // namespace
