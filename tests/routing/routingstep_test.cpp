#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/riverlink.h"
#include "framework/routstatistic.h"
#include "routing/abfluss.h"
#include "tests/routing/routingfixture.h"

namespace
{

using tarnutest::ReadTextFile;
using tarnutest::ThrownCode;
using tarnutest::WriteTextFile;

constexpr double kNoCheck = -1.0;

class RoutingStepTest : public tarnutest::RoutingTest
{
protected:
    // The routing of parts set up as the application does it, with runoff as its starting runoff.
    std::unique_ptr<abflussmodellklasse> Start(const Parts& parts, Runoff& runoff)
    {
        int status = -1;
        std::unique_ptr<abflussmodellklasse> built = Build(parts, status);
        std::unique_ptr<abflussmodellklasse> routing = Started(std::move(built), status, runoff);
        if (routing != nullptr)
        {
            routing->SetActive(1);
        }
        return routing;
    }

    // The description of subbasin 10 alone, which routes its runoff to its outlet unchanged, with
    // the first column of the observed file.
    static Parts ComparedAlone()
    {
        Parts parts;
        parts.pairs = "1 column descriptor\n10 1\n";
        parts.descriptions = Head(10, "1");
        return parts;
    }

    // What channel c of the first description holds of the queue at index h (mm per time step
    // times steps): the values waiting in its sub-channels' queues behind the leaving ones and what
    // their linear storages hold.
    static double Held(const abflussmodellklasse& routing, int c, int h)
    {
        const routingclass& d = routing.Description(1);
        const wqtab& t = d.Channel(c).table;
        const ChannelParameters& p = d.Channel(c).parameters;
        const int S = d.SubIntervals();
        const int segment = S + t.delay[1];
        const double* queue = routing.ChannelQueue(0, h);
        double sum = 0.0;
        for (int sub = 1; sub <= t.subChannels; ++sub)
        {
            for (int x = (sub - 1) * segment + S + 1; x <= t.lastOccupied[sub]; ++x)
            {
                sum += queue[x];
            }
            for (int k = 1; k <= S; ++k)
            {
                sum += tarnutest::StorageContent(p.storageMain, p.storageFlood, t.qvzuq[sub],
                                                 t.Qaus[sub][k]);
            }
        }
        return sum / S;
    }

    // The channel's output in the step (mm per time step), its description's own subbasin giving
    // no runoff.
    static double ChannelOutput(const abflussmodellklasse& routing)
    {
        return routing.SubbasinOutflow()[0][1] / routing.Description(1).AreaShare(1);
    }

    // An observed file of one value per step and column, hourly from the start of the run.
    static void WriteObserved(const std::vector<std::vector<double>>& columns)
    {
        std::string text = "YY MM DD HH observed\n";
        for (std::size_t t = 0; t < columns.front().size(); ++t)
        {
            const RoutingDate d = StepDate(static_cast<int>(t) + 1, 60);
            text += std::to_string(d.year) + " " + std::to_string(d.month) + " " +
                    std::to_string(d.day) + " " + std::to_string(d.hour);
            for (const std::vector<double>& column : columns)
            {
                char value[32];
                std::snprintf(value, sizeof value, " %.17g", column[t]);
                text += value;
            }
            text += "\n";
        }
        WriteTextFile("observed.txt", text);
    }
};

// One tributary channel of a description whose own subbasin gives no runoff: the outlet carries
// the channel's output times the channel's area share. c = exp(-1/k) with k = 3 in every case but
// the shifted one, whose default k makes the storages pass their inflow on.
TEST_F(RoutingStepTest, OneChannelFollowsTheClosedForms)
{
    struct Case
    {
        const char* name;
        const char* timeStep;
        const char* table;    // qmin qmax N S
        const char* channel;  // the ten channel values
        int subChannels;
        int steps;
        double (*input)(int t);  // runoff of the tributary in step t
        // Output of the channel in step t (mm per time step) for c and the delay (sub-intervals).
        double (*expected)(int t, double c, int delay, int S);
        double total;  // of the outputs, when checked
    };
    const Case kCases[] = {
        {"impulse, one sub-channel without delay", "60", "1 1000 10 1",
         "3 3 5 50 10 25 15 0.005 10 10", 1, 200, [](int t) { return t == 1 ? 1.0 : 0.0; },
         [](int t, double c, int, int) { return (1.0 - c) * std::pow(c, t - 1); }, 1.0},
        {"step, one sub-channel without delay", "60", "1 1000 10 1",
         "3 3 5 50 10 25 15 0.005 10 10", 1, 30, [](int) { return 1.0; },
         [](int t, double c, int, int) { return 1.0 - std::pow(c, t); }, kNoCheck},
        {"default storage constants shift by the delay, four sub-intervals", "60", "10 10.001 1 4",
         "0 0 5 50 10 25 15 0.005 600 10", 1, 12, [](int t) { return static_cast<double>(t); },
         [](int t, double, int delay, int S)
         {
             double sum = 0.0;
             for (int k = 1; k <= S; ++k)
             {
                 const int g = (t - 1) * S + k - delay;  // sub-interval whose input leaves now
                 sum += g >= 1 ? static_cast<double>((g - 1) / S + 1) : 0.0;
             }
             return sum / S;
         },
         kNoCheck},
        {"impulse, two sub-channels without delay", "1440", "1 1000 10 1",
         "3 3 5 50 10 25 15 0.005 15000 10", 2, 200, [](int t) { return t == 1 ? 1.0 : 0.0; },
         [](int t, double c, int, int) { return (1.0 - c) * (1.0 - c) * t * std::pow(c, t - 1); },
         1.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Parts parts;
        parts.timeStep = c.timeStep;
        parts.tableLine = c.table;
        parts.descriptions = Head(10, "3") + Tributary(20, c.channel);
        Runoff runoff(1, kSubbasins);
        std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
        ASSERT_NE(routing, nullptr);
        const routingclass& d = routing->Description(1);
        const wqtab& table = d.Channel(1).table;
        ASSERT_EQ(table.subChannels, c.subChannels);
        const int delay = table.delay[1];
        for (int i = 1; i <= table.topRow; ++i)
        {
            ASSERT_EQ(table.delay[i], delay) << "the closed forms need one delay";
        }
        const int S = d.SubIntervals();
        const double storage = d.Channel(1).parameters.storageMain;
        const int minutes = std::stoi(c.timeStep);
        double total = 0.0;
        for (int t = 1; t <= c.steps; ++t)
        {
            runoff.values[0][2] = c.input(t);
            RunStep(*routing, t, minutes);
            const double output = routing->SubbasinOutflow()[0][1] / d.AreaShare(1);
            const double expected = c.expected(t, storage, delay, S);
            EXPECT_NEAR(output, expected, 1e-12 * std::max(1.0, expected)) << "step " << t;
            total += output;
        }
        if (c.total != kNoCheck)
        {
            EXPECT_NEAR(total, c.total, 1e-12);
        }
        routing->ReleaseModule();
    }
}

// Constant runoff everywhere: once the channels have filled, every subbasin's volume arrives at
// the outlets whatever the area factors, and the statistic writes it in m3/s.
TEST_F(RoutingStepTest, SteadyRunoffArrivesAsTheVolumeOfTheSubbasins)
{
    Parts parts;
    parts.outputInterval = "[output_interval]\n24 hours\n0 warnings\n1 unit\n0 shift\n";
    parts.statLine = "routed.stat 2001 statistic";
    parts.descriptions = "TG 20 (AE= 5, AF= 2)\n" + Tributary(30) + "TG 10 (AE= 15, AF= 0.5)\n" +
                         Tributary(20) + "SUMTRIB 40&50 " + Channel() + "\n";
    Runoff runoff(1, kSubbasins);
    for (int i = 1; i <= 5; ++i)
    {
        runoff.values[0][i] = 0.1 * i + 0.3;  // mm per step over subbasin i of i km2
    }
    std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
    ASSERT_NE(routing, nullptr);
    const auto volume = [&](std::initializer_list<int> subbasins)
    {
        double sum = 0.0;
        for (int i : subbasins)
        {
            sum += runoff.values[0][i] * i * 16.6666667 / 60.0;
        }
        return sum;
    };
    constexpr int kSteps = 200;
    for (int t = 1; t <= kSteps; ++t)
    {
        RunStep(*routing, t, 60);
        // The upstream description's channel started full.
        EXPECT_NEAR(routing->RoutedDischarge(2), volume({2, 3}), 1e-12) << t;
    }
    EXPECT_NEAR(routing->RoutedDischarge(1), volume({1, 2, 3, 4, 5}), 1e-12);
    routing->FlushStatistics();
    const RoutingDate last = StepDate(kSteps, 60);
    char line[200];
    std::snprintf(line, sizeof line, "%d\t%2d\t%2d\t%2d\t%.5f\t%.5f\t%.5f\t", last.year, last.month,
                  last.day, last.hour, volume({1, 2, 3, 4, 5}), volume({2, 3}),
                  runoff.values[0][3] * 3 * 16.6666667 / 60.0);
    EXPECT_NE(ReadTextFile("routed.stat").find(line), std::string::npos) << line;
    routing->ReleaseModule();
}

// A year of random runoff through a channel: in every step the water that enters equals what
// leaves plus what the channel holds more (the values queued behind the leaving ones and what the
// linear storages hold, c / (1 - c) times their output per sub-interval), to round-off. Once with
// one delay and no flood plain; once with delays and flood-plain shares that change with the
// discharge (0.3 to 60 m3/s over 100 km2).
TEST_F(RoutingStepTest, AYearOfRandomRunoffKeepsTheWaterInEveryStep)
{
    struct Case
    {
        const char* name;
        const char* tableLine;
        const char* channel;
        bool changing;  // delays and shares
    };
    const Case kCases[] = {
        {"one delay", "10 10.001 1 4", "3 3 5 50 10 25 15 0.005 600 10", false},
        {"changing delays", "1 1000 20 4", "1 5 10 50 0.8 30 15 0.005 5000 100", true},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Parts parts;
        parts.tableLine = c.tableLine;
        parts.statLine = "routed.stat 0 statistic";
        parts.descriptions = Head(10, "3") + Tributary(20, c.channel);
        Runoff runoff(1, kSubbasins);
        runoff.values[0][2] = 0.12;
        std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
        ASSERT_NE(routing, nullptr);
        const routingclass& d = routing->Description(1);
        const wqtab& table = d.Channel(1).table;
        const ChannelParameters& p = d.Channel(1).parameters;
        std::mt19937 random(25);
        // Discharges spread over two orders of magnitude, changing from hour to hour.
        std::lognormal_distribution<double> discharge(std::log(3.0), 1.2);
        std::vector<int> delays;
        int shareChanges = 0;
        const double heldAtStart = Held(*routing, 1, 2);
        double held = heldAtStart;
        double in = 0.0;
        double out = 0.0;
        for (int t = 1; t <= 8760; ++t)
        {
            const double x = DischargeToDepth(std::min(discharge(random), 60.0), 100.0, 60.0);
            runoff.values[0][1] = 0.5 * x;  // the outlet's own runoff does not pass the channel
            runoff.values[0][2] = x;
            const double share = table.qvzuq[table.subChannels];
            RunStep(*routing, t, 60);
            const double y =
                (routing->SubbasinOutflow()[0][1] - d.AreaShare(0) * runoff.values[0][1]) /
                d.AreaShare(1);
            const double now = Held(*routing, 1, 2);
            ASSERT_NEAR(held + x, y + now, 1e-12 * std::max(1.0, now)) << "step " << t;
            held = now;
            in += x;
            out += y;
            delays.push_back(table.delay[FindTableRow(p.dln, p.qmin, p.intervals, x, 60.0)]);
            shareChanges += table.qvzuq[table.subChannels] != share ? 1 : 0;
        }
        EXPECT_NEAR(in, out + held - heldAtStart, 1e-11 * in);
        std::sort(delays.begin(), delays.end());
        const auto distinct = std::unique(delays.begin(), delays.end()) - delays.begin();
        if (c.changing)
        {
            EXPECT_GT(table.subChannels, 1);
            EXPECT_GE(distinct, 4);
            EXPECT_GT(shareChanges, 1000);
        }
        else
        {
            EXPECT_EQ(table.subChannels, 1);
            EXPECT_EQ(distinct, 1);
            EXPECT_EQ(shareChanges, 0);
        }
        routing->ReleaseModule();
    }
}

// One sub-channel without retention (P = 1, k 0), four sub-intervals: runoff up to 3.6 mm per
// step falls in row 1 and is delayed by 3 sub-intervals, more in row 2 by 1 (2.2 km at 0.71 and
// 1.57 m/s). By hand, with a, b, c the runoff of the steps:
// - faster: 1 queued as [1 1 1]; b = 8 overtakes the last two and leaves [1 8 8 8] (6.25); the
//   two wait behind it ([8 1 1] after the next 8) and leave with the first c = 2: [8 1 1 2] (3);
// - slower than all queued: 8 queued as [8]; c = 2 stretches it over the three sub-intervals of
//   its delay: [8/3 8/3 8/3 2] (2.5).
// The gap filling by copies gave 3.5 in the second case, one sub-interval of 2 created.
TEST_F(RoutingStepTest, ADelayChangeInEitherDirectionKeepsTheWater)
{
    struct Case
    {
        const char* name;
        double start;  // runoff the channel starts with
        std::vector<double> runoff;
        std::vector<double> output;
    };
    const Case kCases[] = {
        {"faster, then slower again", 1.0, {1, 1, 8, 8, 2, 2}, {1, 1, 6.25, 8, 3, 2}},
        {"slower than all queued", 8.0, {2, 2, 2}, {2.5, 2, 2}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Parts parts;
        parts.tableLine = "100 1000 1 4";
        parts.descriptions = Head(10, "3") + Tributary(20, "0 0 5 50 10 25 15 0.005 2200 10");
        Runoff runoff(1, kSubbasins);
        runoff.values[0][2] = c.start;
        std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
        ASSERT_NE(routing, nullptr);
        const wqtab& table = routing->Description(1).Channel(1).table;
        ASSERT_EQ(table.subChannels, 1);
        ASSERT_EQ(table.delay[1], 3);
        ASSERT_EQ(table.delay[2], 1);
        double held = Held(*routing, 1, 2);
        for (std::size_t t = 0; t < c.runoff.size(); ++t)
        {
            SCOPED_TRACE(t + 1);
            runoff.values[0][2] = c.runoff[t];
            RunStep(*routing, static_cast<int>(t) + 1, 60);
            const double output = ChannelOutput(*routing);
            EXPECT_NEAR(output, c.output[t], 1e-12);
            EXPECT_NEAR(held + c.runoff[t], output + Held(*routing, 1, 2), 1e-12);
            held = Held(*routing, 1, 2);
        }
        routing->ReleaseModule();
    }
}

// The rectangular pulse of an outside check: one channel 10 m wide (Manning 30 and 15, slope
// 0.005, 100 km2), hourly steps, 20 m3/s for 6 h on a base of 1 m3/s. In every step the water that
// enters equals what leaves plus what the channel holds more, with delays that shorten and grow
// with the discharge and a flood plain that fills and drains (bank-full depth 0.8 m); over the
// event the pulse's 114 m3/s h leave. The outside check found the sub-channels below, and without
// retention the translation of the cut delays as the pulse's lag: 1.75 h at 12 sub-intervals and
// 2.80 h at 60, against 2.89 h at Manning's velocity for 20 m3/s. A channel whose cut falls more
// than 10 % short is warned of.
TEST_F(RoutingStepTest, APulseKeepsItsWaterInEveryStep)
{
    struct Case
    {
        const char* name;
        const char* storages;  // kh kv, steps
        const char* bankFull;  // m
        const char* length;    // m
        int S;
        int P;       // 0: not checked
        double lag;  // h
    };
    const Case kCases[] = {
        {"20 km without retention, 12 sub-intervals", "0.01 0.01", "2", "20000", 12, 21, 1.75},
        {"20 km without retention, 60 sub-intervals", "0.01 0.01", "2", "20000", 60, 21, 2.80},
        {"20 km", "1 5", "2", "20000", 12, 21, kNoCheck},
        {"5 km", "1 5", "2", "5000", 12, 6, kNoCheck},
        {"1 km", "1 5", "2", "1000", 12, 2, kNoCheck},
        {"20 km over the flood plain", "1 5", "0.8", "20000", 12, 0, kNoCheck},
        {"5 km over the flood plain", "1 5", "0.8", "5000", 12, 0, kNoCheck},
    };
    constexpr double kArea = 100.0;  // km2
    const double manning =
        20000.0 / (20.0 / (10.0 * tarnutest::BisectedDepth(20.0, 10.0, 30.0, 0.005))) / 3600.0;
    EXPECT_NEAR(manning, 2.89, 0.005);  // h, as the outside check has it
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        Parts parts;
        parts.tableLine = "1 1000 50 " + std::to_string(c.S);
        parts.descriptions =
            Head(10, "3") + Tributary(20, std::string(c.storages) + " 10 50 " + c.bankFull +
                                              " 30 15 0.005 " + c.length + " 100");
        const double base = DischargeToDepth(1.0, kArea, 60.0);
        const double peak = DischargeToDepth(20.0, kArea, 60.0);
        Runoff runoff(1, kSubbasins);
        runoff.values[0][2] = base;
        std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
        ASSERT_NE(routing, nullptr);
        const wqtab& table = routing->Description(1).Channel(1).table;
        if (c.P > 0)
        {
            EXPECT_EQ(table.subChannels, c.P);
        }
        double held = Held(*routing, 1, 2);
        double in = 0.0;  // above the base, mm
        double out = 0.0;
        double lagSum = 0.0;  // of the output above the base times the step's lag, mm h
        bool flooded = false;
        for (int t = 1; t <= 400; ++t)
        {
            const double x = t >= 11 && t <= 16 ? peak : base;
            runoff.values[0][2] = x;
            RunStep(*routing, t, 60);
            const double y = ChannelOutput(*routing);
            const double now = Held(*routing, 1, 2);
            ASSERT_NEAR(held + x, y + now, 1e-11) << "step " << t;
            held = now;
            in += x - base;
            out += y - base;
            lagSum += (y - base) * (t - 13.5);  // from the pulse's centre
            for (int sub = 1; sub <= table.subChannels; ++sub)
            {
                flooded = flooded || table.qvzuq[sub] > 0.0;
            }
        }
        EXPECT_NEAR(DepthToDischarge(in, kArea, 60.0), 114.0, 1e-6);
        EXPECT_NEAR(out, in, 1e-9 * in);
        EXPECT_EQ(flooded, std::string(c.bankFull) == "0.8");
        const bool warned = Logged(
            "channel OL 20 (routing description 1 of [routing_model]): its "
            "delays, cut to whole sub-intervals, translate its discharges");
        EXPECT_TRUE(warned) << console_.str();
        if (c.lag != kNoCheck)
        {
            const double lag = lagSum / out;
            EXPECT_NEAR(lag, c.lag, 0.005);
            EXPECT_EQ(lag < 0.9 * manning, c.S == 12) << lag;
        }
        routing->ReleaseModule();
    }
}

// Routed F against observed O at shift 0, checked by hand: O = 1, 2, 3, 4 with F = O + 0.5 fits
// with an efficiency of 0.8 and a coefficient of variation of 1; F = 2, 2, 3, 5 with 0.6 and 0.8.
TEST_F(RoutingStepTest, GoodnessOfFitSumsFollowTheHandCalculation)
{
    struct Case
    {
        const char* name;
        std::vector<double> observed;
        std::vector<double> routed;
        int fitOffset;
        double efficiency;
        double variation;
    };
    const Case kCases[] = {
        {"F = O + 0.5", {1, 2, 3, 4}, {1.5, 2.5, 3.5, 4.5}, 0, 0.8, 1.0},
        {"F = 2, 2, 3, 5", {1, 2, 3, 4}, {2, 2, 3, 5}, 0, 0.6, 0.8},
        {"observations <= 0 left out",
         {1, 0, 2, -9999, 3, 4},
         {1.5, 7, 2.5, 9, 3.5, 4.5},
         0,
         0.8,
         1.0},
        {"leading steps left out", {9, 9, 1, 2, 3, 4}, {0, 0, 1.5, 2.5, 3.5, 4.5}, 2, 0.8, 1.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        WriteObserved({c.observed});
        Parts parts = ComparedAlone();
        parts.statLine = "routed.stat 2001 statistic";
        parts.fitOffset = std::to_string(c.fitOffset) + " fit offset\n";
        Runoff runoff(1, kSubbasins);
        std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
        ASSERT_NE(routing, nullptr);
        for (std::size_t t = 0; t < c.routed.size(); ++t)
        {
            runoff.values[0][1] = c.routed[t];
            RunStep(*routing, static_cast<int>(t) + 1, 60);
        }
        const double* sums = routing->FitSums(10).data() + 6;
        EXPECT_EQ(sums[0], 4.0);
        EXPECT_NEAR(routstatistic::FitMeasure(sums, false), c.efficiency, 1e-12);
        EXPECT_NEAR(routstatistic::FitMeasure(sums, true), c.variation, 1e-12);
        EXPECT_EQ(routing->FitSumsLog(10)[6], 4.0);
        routing->ReleaseModule();
        char line[80];
        std::snprintf(line, sizeof line, "\nLIN. R-SQUARE\t0\t%.4f\t", c.efficiency);
        EXPECT_NE(ReadTextFile("routed.stat").find(line), std::string::npos);
    }

    // Routed discharge that repeats the observation of two steps before fits perfectly at shift
    // -2 alone.
    WriteObserved({{1, 4, 2, 8, 5, 7, 3, 6}});
    Runoff runoff(1, kSubbasins);
    std::unique_ptr<abflussmodellklasse> routing = Start(ComparedAlone(), runoff);
    ASSERT_NE(routing, nullptr);
    const std::vector<double> routed = {1, 1, 1, 4, 2, 8, 5, 7};
    for (std::size_t t = 0; t < routed.size(); ++t)
    {
        runoff.values[0][1] = routed[t];
        RunStep(*routing, static_cast<int>(t) + 1, 60);
    }
    for (int shift : {-3, -2, -1, 0, 1})
    {
        SCOPED_TRACE(shift);
        const double* sums = routing->FitSums(10 + shift).data() + 6;
        if (shift == -2)
        {
            EXPECT_EQ(routstatistic::FitMeasure(sums, false), 1.0);
        }
        else
        {
            EXPECT_LT(routstatistic::FitMeasure(sums, false), 0.5);
        }
    }
    routing->ReleaseModule();
}

// A measure that falls back to 1 reads as a perfect fit: where the unshifted comparison of a
// gauge has observations that never vary, fewer than three steps, or (in the logarithmic blocks,
// which leave out routed values of 0) fewer than three steps above 0, a WARNING at the end says so.
TEST_F(RoutingStepTest, AFitOfNoMeasureSaysSo)
{
    struct Case
    {
        const char* name;
        std::vector<double> observed;
        std::vector<double> routed;
        const char* lin;  // the LIN. R-SQUARE line
        const char* warning;
    };
    const Case kCases[] = {
        {"observations that never vary",
         {0.697, 0.697, 0.697, 0.697},
         {0.5, 0.9, 0.6, 0.7},
         "\nLIN. R-SQUARE\t0\t1.0000\t",
         "WARNING: observed runoff: the observations in observed.txt do not vary over the steps "
         "compared (after the fit offset) for subbasin 10 (0.697 at each of its 4 steps): its "
         "goodness of fit is written as 1, which is no fit here"},
        // The other rows hold the missing marker.
        {"two steps",
         {1, -9999, 3, -9999},
         {1.5, 2, 2.5, 4},
         "\nLIN. R-SQUARE\t0\t1.0000\t",
         "WARNING: observed runoff: observed.txt holds observations of fewer than three of the "
         "steps compared (after the fit offset) for subbasin 10 (2 steps): its goodness of fit is "
         "written as 1, which is no fit here"},
        // r = -1, 0, -3, 0 against O - mean = -1.5, -0.5, 0.5, 1.5: 1 - 10 / 5 = -1 by hand.
        {"routed 0 in two steps",
         {1, 2, 3, 4},
         {0, 2, 0, 4},
         "\nLIN. R-SQUARE\t0\t-1.0000\t",
         "WARNING: observed runoff: observed.txt: the logarithmic measures (LOG. R-SQUARE, "
         "COEFF.VAR.LOG), which compare the steps whose routed discharge is above 0 alone, are no "
         "fit for subbasin 10 (2 steps: written as 1)"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        WriteObserved({c.observed});
        Runoff runoff(1, kSubbasins);
        std::unique_ptr<abflussmodellklasse> routing = Start(ComparedAlone(), runoff);
        ASSERT_NE(routing, nullptr);
        for (std::size_t t = 0; t < c.routed.size(); ++t)
        {
            runoff.values[0][1] = c.routed[t];
            RunStep(*routing, static_cast<int>(t) + 1, 60);
        }
        routing->ReleaseModule();
        EXPECT_NE(ReadTextFile("routed.stat").find(c.lin), std::string::npos)
            << ReadTextFile("routed.stat");
        EXPECT_TRUE(Logged(c.warning)) << console_.str();
    }
}

// The run of the fixture, 1.1.2000 1 h to 31.12.2000 24 h in hourly steps, has 366 x 24 = 8784
// steps. An offset of them all leaves every sum empty: it runs (a production file tried over a
// short run), saying that no step is compared; below 0 the offset acts as 0.
TEST_F(RoutingStepTest, FitOffsetBeyondTheRunRunsWithAWarning)
{
    WriteObserved({{1, 2, 3, 4}});
    struct Case
    {
        const char* name;
        int offset;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"beyond the run", 100000, 0,
         "WARNING: control file, [routing_model]: fit offset 100000: the run has 8784 steps, all "
         "of them within the offset: no step enters the goodness of fit, whose measures compare "
         "nothing"},
        {"every step of the run", 8784, 0,
         "fit offset 8784: the run has 8784 steps, all of them within the offset"},
        {"all but the last step", 8783, 0, ""},
        {"below 0", -3, 0,
         "WARNING: control file, [routing_model]: fit offset -3: below 0 it acts as 0: every step "
         "enters the goodness of fit"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Parts parts = ComparedAlone();
        parts.fitOffset = std::to_string(c.offset) + " fit offset\n";
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        EXPECT_EQ(status, c.status) << console_.str();
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }

    // Below 0 every step enters the sums, as with 0.
    Parts parts = ComparedAlone();
    parts.fitOffset = "-3 fit offset\n";
    Runoff runoff(1, kSubbasins);
    std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
    ASSERT_NE(routing, nullptr);
    for (int t = 1; t <= 4; ++t)
    {
        runoff.values[0][1] = 2.0;
        RunStep(*routing, t, 60);
    }
    EXPECT_EQ(routing->FitSums(10)[6], 4.0);
    routing->ReleaseModule();
}

// A missing row of the observed file leaves its step out instead of moving every later
// observation a step ahead, and the file's end leaves no row taken twice. The steps without a
// row (3 and 6 h, and 15 and 16 h after the file's last row) and the negative values other than
// the missing marker (7 and 9 h) are counted in one WARNING each at the end.
TEST_F(RoutingStepTest, ObservedRowsMeetTheStepsOfTheirDates)
{
    std::string text = "YY MM DD HH q\n";
    for (int hour : {1, 2, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14})
    {
        const int value = hour == 7 || hour == 9 ? -hour : hour == 8 ? -9999 : 10 * hour;
        text += "2000 1 1 " + std::to_string(hour) + " " + std::to_string(value) + "\n";
    }
    WriteTextFile("observed.txt", text);
    Runoff runoff(1, kSubbasins);
    std::unique_ptr<abflussmodellklasse> routing = Start(ComparedAlone(), runoff);
    ASSERT_NE(routing, nullptr);
    for (int t = 1; t <= 16; ++t)
    {
        SCOPED_TRACE(t);
        RunStep(*routing, t, 60);
        // The row that was current in step t.
        const bool missing = t == 3 || t == 6 || (t >= 7 && t <= 9) || t > 14;
        EXPECT_EQ(routing->ObservedWindowRow(9)[1], missing ? -9999.0 : 10.0 * t);
    }
    EXPECT_EQ(routing->FitSums(10)[6], 9.0) << "every observation up to the file's end";
    EXPECT_FALSE(Logged("WARNING: observed runoff")) << console_.str();
    routing->ReleaseModule();
    const std::string log = console_.str();
    const char* const lines[] = {
        "WARNING: observed runoff: no row for 1.1.2000 3h in observed.txt: the steps without a row "
        "of their own date are left out of the comparison; 4 such step(s), this the first (2 of "
        "them after the file's last row, 1.1.2000 14h)",
        "WARNING: observed runoff: negative discharge -7 in column 1 for 1.1.2000 7h in "
        "observed.txt: taken as missing and left out of the comparison; 2 such value(s) in the "
        "file, this the first"};
    for (const char* line : lines)
    {
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("no row for"), log.rfind("no row for")) << log;
    EXPECT_EQ(log.find("negative discharge"), log.rfind("negative discharge")) << log;
}

// The window reads ten steps ahead and so meets the file's end ten steps early: a step whose own
// row the file holds is not reported as not found, every step after the file's last row is.
TEST_F(RoutingStepTest, OnlyStepsAfterTheObservedFileReportTheirDateNotFound)
{
    WriteObserved({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}});
    Runoff runoff(1, kSubbasins);
    std::unique_ptr<abflussmodellklasse> routing = Start(ComparedAlone(), runoff);
    ASSERT_NE(routing, nullptr);
    for (int t = 1; t <= 17; ++t)
    {
        RunStep(*routing, t, 60);
    }
    for (int t = 11; t <= 17; ++t)
    {
        SCOPED_TRACE(t);
        const std::string line = "observed runoff: actual date 1.1.2000 " + std::to_string(t) +
                                 "h not found (end of discharge file at 1.1.2000, 14h)";
        EXPECT_EQ(Logged(line), t > 14) << console_.str();
    }
    EXPECT_EQ(routing->FitSums(10)[6], 14.0) << "every row of the file is compared";
    routing->ReleaseModule();
}

// The statistics registry shows the observation of the step whose routed line it shows, in the
// column of every subbasin the statistic writes, listed or not.
TEST_F(RoutingStepTest, TheRegistryHoldsTheObservationOfTheStep)
{
    struct Case
    {
        const char* statLine;
        std::vector<int> listed;
        int column20;  // the column of subbasin 20 in the observed statistic, then subbasin 30's
        int column30;
    };
    const Case kCases[] = {
        {"routed.stat 2001", {}, 2, 3},
        {"routed.stat 5001", {2, 20, 30}, 1, 2},
    };
    WriteObserved({{1, 2, 3, 4}, {10, 20, 30, 40}});
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.statLine);
        outputList_ = c.listed;
        std::fill(statistics_.begin(), statistics_.end(), StatisticEntry{});
        Parts parts;
        parts.statLine = c.statLine;
        parts.pairs = "2 column descriptors\n20 1\n30 2\n";
        parts.descriptions = Head(10, "1");
        Runoff runoff(1, kSubbasins);
        std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
        ASSERT_NE(routing, nullptr);
        const int entry = routing->ObservedEntry();
        ASSERT_GT(entry, 0);
        for (int t = 1; t <= 3; ++t)
        {
            RunStep(*routing, t, 60);
            EXPECT_EQ(statistics_[entry].currentValues[c.column20], t);
            EXPECT_EQ(statistics_[entry].currentValues[c.column30], 10.0 * t);
        }
        routing->ReleaseModule();
    }
    outputList_.clear();
}

// Under substitution a channel carries the observed discharge of its subbasin: given in m3/s, it
// enters as the depth that the routing would give out as those m3/s again; a missing observation
// leaves the channel its runoff.
TEST_F(RoutingStepTest, SubstitutedObservationsKeepTheirUnit)
{
    struct Case
    {
        int unit;
        // Routed discharge of the outlet from the runoff of subbasin 10 and the channel's value.
        double (*routed)(double runoff, double channel);
    };
    const Case kCases[] = {
        {0, [](double runoff, double channel) { return runoff / 3.0 + 2.0 * channel / 3.0; }},
        {1, [](double runoff, double channel)
         { return runoff * 16.6666667 / 60.0 + channel; }},  // m3/s of 1 km2, plus the channel
    };
    WriteObserved({{0.5, -9999, 2.0}});
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.unit);
        Parts parts;
        parts.controlFlag = 2;
        parts.outputInterval = "[output_interval]\n24 hours\n0 warnings\n" +
                               std::to_string(c.unit) + " unit\n0 shift\n";
        parts.pairs = "1 column descriptor\n20 1\n";
        parts.descriptions = Head(10, "3") + Tributary(20, "0 0 5 50 10 25 15 0.005 10 10");
        Runoff runoff(1, kSubbasins);
        runoff.values[0][1] = 0.9;
        runoff.values[0][2] = 0.6;
        std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
        ASSERT_NE(routing, nullptr);
        const double startDepth =
            c.unit == 1 ? DischargeToDepth(0.5, 2.0, 60.0) : 0.5;  // subbasin 20: 2 km2
        EXPECT_NEAR(routing->ChannelQueue(0, 2)[1], startDepth, 1e-15);
        const double channel[] = {0.5, c.unit == 1 ? DepthToDischarge(0.6, 2.0, 60.0) : 0.6, 2.0};
        for (int t = 1; t <= 3; ++t)
        {
            RunStep(*routing, t, 60);
            // The constants of the two conversions, 0.06 and 16.6666667, return a discharge to
            // within 2e-9 of itself.
            EXPECT_NEAR(routing->RoutedDischarge(1), c.routed(0.9, channel[t - 1]), 1e-8)
                << "step " << t;
        }
        routing->ReleaseModule();
    }
}

// Irrigation takes the demand out of the tributaries' runoff and leaves them dry, never negative,
// what they cannot give owed to the next step and not offered again; a subbasin served at its
// outlet is not served again as a tributary, and where nothing is irrigated nothing is available,
// at the outlet or from upstream.
TEST_F(RoutingStepTest, IrrigationWithdrawsNoMoreThanTheChannelsCarry)
{
    Parts parts;
    parts.descriptions = Head(20, "5") + Tributary(30, "0 0 5 50 10 25 15 0.005 10 10") +
                         Head(10, "6") + Tributary(20, "0 0 5 50 10 25 15 0.005 10 10");
    Runoff runoff(1, kSubbasins);
    std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
    ASSERT_NE(routing, nullptr);
    // Demand (mm per step, a sum over a weight of 1) and irrigated area (share of the basin) by
    // subbasin index.
    std::vector<ZoneRecord> demand(kSubbasins + 1, ZoneRecord{0, 0, 0, 0, 1});
    demand[3].sum = 5.0;  // more than subbasin 30 gives
    demand[2].sum = 0.4;
    demand[2].share = 0.25 / 45.0;
    demand[1].sum = 0.2;  // with nothing irrigated
    routing->SetIrrigationDemand(demand.data());
    for (int i = 1; i <= 3; ++i)
    {
        runoff.values[0][i] = 1.0;
    }
    RunStep(*routing, 1, 60);
    double** available = routing->GetMaxIrrig();
    EXPECT_EQ(available[0][3], 0.0) << "the 1 mm the tributary carried, 4 mm owed";
    // Subbasin 20 alone (2 of 5 km2): subbasin 30 ran dry; then its own withdrawal.
    const double withdrawn = 0.25 / 5.0 * 0.4;
    EXPECT_NEAR(routing->SubbasinOutflow()[0][2], 0.4 - withdrawn, 1e-15);
    EXPECT_NEAR(available[0][2], 5.0 / 0.25 * 0.4, 1e-13);
    // Subbasin 10 (1 of 6 km2) with the 5 km2 of subbasin 20, which is not served twice.
    EXPECT_NEAR(routing->SubbasinOutflow()[0][1], 1.0 / 6.0 + 5.0 / 6.0 * (0.4 - withdrawn), 1e-15);
    EXPECT_EQ(available[0][1], 0.0);
    // Irrigation took nothing; the 3 mm of the next step pay 3 of the 4 owed.
    demand[3].sum = 0.0;
    runoff.values[0][3] = 3.0;
    RunStep(*routing, 2, 60);
    EXPECT_EQ(available[0][3], 2.0) << "3 mm carried, 1 mm still owed";
    routing->ReleaseModule();
}

// A subbasin that is its own outlet without a channel: each step it pays its irrigation and what
// it owes out of its runoff; what leaves is the rest, and the offer for the next step what left
// before the withdrawal less what is still owed. Over the steps, outflow + irrigation = runoff +
// what is owed at the end.
TEST_F(RoutingStepTest, IrrigationOwedAtAnOutletIsPaidByTheNextSteps)
{
    Parts parts;
    parts.descriptions = Head(10, "1");  // subbasin 10, 1 km2
    Runoff runoff(1, kSubbasins);
    std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
    ASSERT_NE(routing, nullptr);
    std::vector<ZoneRecord> demand(kSubbasins + 1, ZoneRecord{0, 0, 0, 0, 1});
    demand[1].share = 1.0 / 45.0;
    routing->SetIrrigationDemand(demand.data());
    struct Step
    {
        double runoff;  // mm over subbasin 10
        double demand;  // mm irrigation took
        double outflow;
        double offered;
    };
    const Step kSteps[] = {
        {1.0, 3.0, 0.0, 0.0},  // 2 mm owed, more than the step's 1 mm
        {1.5, 0.0, 0.0, 1.0},  // 1.5 paid, 0.5 owed
        {2.0, 1.0, 0.5, 2.0},  // 1 + 0.5 paid, nothing owed
        {0.5, 1.0, 0.0, 0.0},  // 0.5 owed
    };
    int t = 0;
    for (const Step& step : kSteps)
    {
        runoff.values[0][1] = step.runoff;
        demand[1].sum = step.demand;
        RunStep(*routing, ++t, 60);
        EXPECT_NEAR(routing->SubbasinOutflow()[0][1], step.outflow, 1e-15) << "step " << t;
        EXPECT_NEAR(routing->GetMaxIrrig()[0][1], step.offered, 1e-15) << "step " << t;
    }
    routing->ReleaseModule();
}

// Subbasin 10 (1 of the 3 km2 its reservoir gathers with subbasin 20) irrigates 2 mm from the
// reservoir alone, handed back as irrigation does it: the served share, the demand it delivered
// (mm over the subbasin) and the reservoir water it took (mm over the reservoir's catchment, the
// routing's measure). That water leaves the reservoir once and the river above it not at all.
TEST_F(RoutingStepTest, ReservoirIrrigationLeavesTheReservoirOnly)
{
    Parts parts;
    parts.descriptions = Head(10, "6") + Tributary(20, "0 0 5 50 10 25 15 0.005 10 10") +
                         "SP 4 (file = res4.txt V0 = 1e6 C0 = 0 0 0 0 0 0 0 0 0)\n";
    parts.more = RuleSection("reservoir", 4);
    constexpr double kDemand = 2.0;     // mm per step over subbasin 10
    constexpr double kOwnArea = 1.0;    // km2 of subbasin 10
    constexpr double kCatchment = 3.0;  // km2 of subbasins 10 and 20
    // Relative: the routing's unit factor 16.6666667 between mm per step and m3/s has 9 digits.
    constexpr double kUnitRounding = 1e-8;
    struct Run
    {
        double inflow;      // m3 into the reservoir in the second step
        double irrigation;  // m3 out of it for irrigation
    };
    auto run = [&](bool irrigating)
    {
        Runoff runoff(1, kSubbasins);
        std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
        EXPECT_NE(routing, nullptr);
        if (routing == nullptr)
        {
            return Run{};
        }
        std::vector<ZoneRecord> demand(kSubbasins + 1, ZoneRecord{0, 0, 0, 0, 1});
        demand[1].share = kOwnArea / 45.0;
        routing->SetIrrigationDemand(demand.data());
        for (int i = 1; i <= kSubbasins; ++i)
        {
            runoff.values[0][i] = 1.0;
        }
        RunStep(*routing, 1, 60);
        double** available = routing->GetMaxIrrig();
        double** fromReservoirs = routing->GetMaxIrrigFromReservoirs();
        // The reservoir offers its 1e6 m3 and the step's 1 mm over the catchment.
        EXPECT_NEAR(fromReservoirs[0][1], (1e6 + kCatchment * 1000.0) / (kCatchment * 1000.0),
                    kUnitRounding * fromReservoirs[0][1]);
        demand[1].sum = irrigating ? kDemand : 0.0;
        available[0][1] = 1.0;
        fromReservoirs[0][1] = irrigating ? kDemand * kOwnArea / kCatchment : 0.0;
        RunStep(*routing, 2, 60);
        const ReservoirBalance& b = routing->Description(1).Reservoir(1).Balance();
        const Run result{b.Qin.volume, b.Irrig.volume};
        routing->ReleaseModule();
        return result;
    };
    const Run dry = run(false);
    const Run irrigated = run(true);
    EXPECT_EQ(dry.irrigation, 0.0);
    EXPECT_NEAR(irrigated.irrigation, kDemand * kOwnArea * 1000.0, kUnitRounding * 2000.0);
    // The runoff of 1 mm over the catchment.
    EXPECT_NEAR(dry.inflow, kCatchment * 1000.0, kUnitRounding * 3000.0);
    EXPECT_NEAR(irrigated.inflow, dry.inflow, 1e-9 * dry.inflow);
}

TEST_F(RoutingStepTest, ExternInflowRowsFollowTheSteps)
{
    struct Case
    {
        const char* name;
        const char* rows;
        int steps;
        int code;
        const char* message;
        std::vector<double> water;  // m3/s of each step
    };
    const Case kCases[] = {
        {"two-digit years, missing values",
         "99 1 1 1 2.5\n99 1 1 2 -9999\n99 1 1 3 4\n",
         3,
         0,
         "",
         {2.5, 0.0, 4.0}},
        {"a missing step",
         "1999 1 1 1 1\n1999 1 1 3 1\n",
         2,
         36,
         "error comparing dates in in.txt:\n     read: 1999.1.1, 3. h,\nshould be: 1999.1.1, 2. "
         "h.\n",
         {1.0}},
        {"the end",
         "1999 1 1 1 1\n1999 1 1 2 1\n",
         3,
         39,
         "error reading from in.txt (or from its buffer) for inflow 1\nreached end of file!",
         {1.0, 1.0}},
    };
    startYear_ = 1999;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        WriteTextFile("in.txt", c.rows);
        Parts parts;
        parts.descriptions = Head(10, "1") + "ZL 1 Q = extern in.txt 1 5 " +
                             Channel("0 0 5 50 10 25 15 0.005 10 4") + "\n";
        Runoff runoff(1, kSubbasins);
        std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
        ASSERT_NE(routing, nullptr);
        int code = 0;
        for (int t = 1; t <= c.steps && code == 0; ++t)
        {
            code = ThrownCode([&] { RunStep(*routing, t, 60); });
            if (code == 0)
            {
                EXPECT_NEAR(routing->SubbasinOutflow()[0][kSubbasins + 1],
                            DischargeToDepth(c.water[t - 1], 4.0, 60.0), 1e-15);
            }
        }
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        routing->ReleaseModule();
    }
}

// The next SpinUp pass starts the extern inflows and the observed discharge at the start again.
TEST_F(RoutingStepTest, RewoundInputsStartTheirRowsAgain)
{
    WriteTextFile("in.txt", "2000 1 1 1 1\n2000 1 1 2 2\n");
    WriteObserved({{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}});
    Parts parts;
    parts.pairs = "1 column descriptor\n10 1\n";
    parts.descriptions = Head(10, "1") + "ZL 1 Q = extern in.txt 1 5 " + Channel() + "\n";
    Runoff runoff(1, kSubbasins);
    std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
    ASSERT_NE(routing, nullptr);
    for (int pass = 1; pass <= 2; ++pass)
    {
        SCOPED_TRACE(pass);
        for (int t = 1; t <= 2; ++t)
        {
            ASSERT_EQ(ThrownCode([&] { RunStep(*routing, t, 60); }), 0) << console_.str();
            EXPECT_NEAR(routing->SubbasinOutflow()[0][kSubbasins + 1],
                        DischargeToDepth(t, 10.0, 60.0), 1e-15);
            EXPECT_EQ(routing->ObservedWindowRow(9)[1], t + 2.0);
        }
        routing->RewindInput();
        EXPECT_EQ(routing->ObservedWindowRow(10)[1], 3.0);
    }
    EXPECT_EQ(routing->FitSums(10)[6], 4.0) << "the fit sums both passes";
    routing->ReleaseModule();
}

// Tracers mix at the outlet in proportion to water and pass the sub-channels unchanged; in the
// queue a radioactive tracer decays over the delay and a stable one keeps its concentration.
TEST_F(RoutingStepTest, TracersMixByWaterAndDecayOnlyWhenRadioactive)
{
    UseTracers(2, 1.0);  // tracer 1 radioactive with a half time of one day, tracer 2 stable
    tracers_[2].statCode = 2001;
    tracers_[2].statExt = "sta";
    Parts parts;
    parts.tableLine = "10 10.001 1 4";
    parts.descriptions = Head(10, "3") + Tributary(20, "3 3 5 50 10 25 15 0.005 600 10");
    Runoff runoff(3, kSubbasins);
    runoff.values[0][1] = 1.0;
    runoff.values[0][2] = 2.0;
    for (int l = 1; l <= 2; ++l)
    {
        runoff.values[l][1] = 1.0;
        runoff.values[l][2] = 5.0;
    }
    std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
    ASSERT_NE(routing, nullptr);
    RunStep(*routing, 1, 60);
    // Shares 1/3 and 2/3 of the description: (1/3 1 1 + 2/3 2 5) / (1/3 1 + 2/3 2).
    for (int l = 1; l <= 2; ++l)
    {
        SCOPED_TRACE(l);
        EXPECT_NEAR(routing->SubbasinOutflow()[l][1], 4.2, 1e-12);
    }
    routing->FlushStatistics();
    EXPECT_NE(ReadTextFile("chlrouti.sta").find("\t 1\t4.2\t"), std::string::npos)
        << ReadTextFile("chlrouti.sta");
    const wqtab& table = routing->Description(1).Channel(1).table;
    ASSERT_EQ(table.delay[1], 2);
    const double decay = std::exp(-(2 * 60.0 / 4 / 1440.0) / (1.0 * 1.442695041111));
    for (int position = 5; position <= table.lastOccupied[1]; ++position)
    {
        SCOPED_TRACE(position);
        EXPECT_NEAR(routing->ChannelQueue(1, 2)[position], 5.0 * decay, 1e-12);
        EXPECT_EQ(routing->ChannelQueue(2, 2)[position], 5.0);
    }
    routing->ReleaseModule();
}

// A summed tributary of three members publishes four records alike but for each one's own
// discharge; the river exchange of the step leaves the channel's runoff and is cleared.
TEST_F(RoutingStepTest, RiverLinkRecordsOfASummedTributary)
{
    UseTracers(1, 10.0);
    Parts parts;
    parts.descriptions =
        Head(10, "10") + "SUMTRIB 20&30&40 " + Channel("0 0 5 50 10 25 15 0.005 10 9") + "\n";
    Runoff runoff(2, kSubbasins);
    for (int i = 1; i <= 4; ++i)
    {
        runoff.values[0][i] = 0.5 * i;
        runoff.values[1][i] = 10.0 * i;
    }
    std::unique_ptr<abflussmodellklasse> routing = Start(parts, runoff);
    ASSERT_NE(routing, nullptr);
    std::vector<RiverLinkRecord> links(kSubbasins + 1, RiverLinkRecord{});
    routing->SetRiverLinkRecords(links.data());
    const routingclass& d = routing->Description(1);
    const auto check = [&]
    {
        for (int i = 2; i <= 4; ++i)
        {
            SCOPED_TRACE(i);
            const RiverLinkRecord& link = links[i];
            const double water = routing->SubbasinOutflow()[0][i];
            EXPECT_EQ(link.channel_index, 1);
            EXPECT_EQ(link.description_index, 1);
            EXPECT_EQ(link.channel_area, 9.0);
            EXPECT_EQ(link.flow_mm[0], water);
            EXPECT_EQ(link.flow_mm[1], routing->SubbasinOutflow()[1][i]);
            EXPECT_NEAR(link.flowm3s, DepthToDischarge(water, 9.0, 60.0), 1e-15);
            const ChannelParameters& p = d.Channel(1).parameters;
            const int row = FindTableRow(p.dln, p.qmin, p.intervals, water, 60.0);
            EXPECT_EQ(link.speed, d.Channel(1).table.velocity[row]);
            EXPECT_EQ(link.exchange_sum, 0.0);
            EXPECT_EQ(link.exchange_sum2, 0.0);
        }
        EXPECT_EQ(links[1].channel_index, 0) << "the outlet's own record is no channel's";
    };
    check();
    EXPECT_NE(links[2].speed, links[4].speed);

    RunStep(*routing, 1, 60);
    check();
    const double before = routing->SubbasinOutflow()[0][1];
    // 1 m3/s taken by the soil of subbasin 30 in a step: a depth over the channel's area.
    links[3].exchange_sum = 1.0;
    links[3].exchange_sum2 = 7.0;
    RunStep(*routing, 2, 60);
    check();
    // The channel without retention or delay averages its members by area (Z0 10 / 45 km2 of
    // 45): subbasin 30 weighs 3 / 10.
    EXPECT_NEAR(before - routing->SubbasinOutflow()[0][1], 0.3 * DischargeToDepth(1.0, 9.0, 60.0),
                1e-12);
    routing->ReleaseModule();
}

}  // namespace
