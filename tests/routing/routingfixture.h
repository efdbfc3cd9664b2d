#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "framework/statistictable.h"
#include "framework/tracerdefinition.h"
#include "framework/zonesums.h"
#include "routing/abfluss.h"
#include "tests/support/submodelfixture.h"

namespace tarnutest
{

// The code thrown by f, 0 when it returns.
template <typename F>
int ThrownCode(F&& f)
{
    try
    {
        f();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

// Flow depth (m) of Q in a rectangular channel by Manning's formula, found by bisection of
// Q = M B h (B h / (B + 2 h))^(2/3) sqrt(I): an independent check of the fixed-point iteration.
inline double BisectedDepth(double Q, double B, double M, double I)
{
    double low = 1e-9;
    double high = 1e4;
    for (int k = 0; k < 200; ++k)
    {
        const double h = 0.5 * (low + high);
        const double discharge =
            M * B * h * std::pow(B * h / (B + 2.0 * h), 2.0 / 3.0) * std::sqrt(I);
        (discharge > Q ? high : low) = h;
    }
    return 0.5 * (low + high);
}

// What a linear storage of factor c = exp(-1/k) holds behind its output y (per step):
// c / (1 - c) y. The two storages of a sub-channel act as one of c = cm (1 - a) + cf a at the
// flood-plain share a.
inline double StorageContent(double cm, double cf, double a, double y)
{
    const double c = cm * (1.0 - a) + cf * a;
    return c / (1.0 - c) * y;
}

// The world of the routing tests: nine subbasins with the codes 10, 20, ... 90 (subbasin indices
// 1 to 9, so that codes and indices differ), subbasin i taking the share i / 45 of 45 km2, on the
// 4 x 3 grid of SubModelTest. The control file is built from its parts, each replaceable.
class RoutingTest : public SubModelTest
{
protected:
    static constexpr int kSubbasins = 9;

    RoutingTest()
    {
        records_.resize(kSubbasins + 1);
        records_[0] = ZoneRecord{0.0, 0.0, 1.0, 45.0, 0.0};
        index_.assign(kSubbasins * 10 + 1, 0);
        for (int i = 1; i <= kSubbasins; ++i)
        {
            records_[i] = ZoneRecord{0.0, 0.0, 10.0 * i, i / 45.0, 0.0};
            index_[10 * i] = i;
        }
    }

    SubModelArguments RoutingArguments()
    {
        SubModelArguments a = Arguments();
        a.zoneIndex = index_.data();
        a.zoneRecords = records_.data();
        a.zoneCount = kSubbasins;
        a.maxZoneCode = kSubbasins * 10;
        a.defaultOutputDirectory = outputDirectory_.empty() ? nullptr : outputDirectory_.c_str();
        a.spinUp = spinUp_;
        a.startYear = startYear_;
        a.statisticTable = statistics_.data();
        if (!outputList_.empty())
        {
            a.outputListCount = outputList_[0];
            a.outputListCodes = outputList_.data();
        }
        return a;
    }

    // The date of step t (from 1) of a run that starts on 1 January of year at 1 h, steps of
    // minutes.
    static RoutingDate StepDate(int t, int minutes, int year = 2000)
    {
        return DateOfMinutes(MinutesOfDate(RoutingDate{year, 1, 1, 1}) +
                             static_cast<std::int64_t>(t - 1) * minutes);
    }
    void RunStep(abflussmodellklasse& routing, int t, int minutes) const
    {
        const RoutingDate d = StepDate(t, minutes, startYear_);
        routing.Run(d.hour, d.day, d.month, d.year);
    }

    // A whole grid of the test's 4 x 3 cells, rows 1..3 and columns 1..4 indexed as the pool's.
    struct TestGrid
    {
        explicit TestGrid(double value = 0.0) : cells(3 * 5 + 5, value)
        {
            for (int r = 1; r <= 3; ++r)
            {
                rows[r] = cells.data() + r * 5;
            }
        }
        TestGrid(const TestGrid&) = delete;
        TestGrid& operator=(const TestGrid&) = delete;
        double** Rows() { return rows; }
        double& operator()(int r, int c) { return rows[r][c]; }
        std::vector<double> cells;
        double* rows[4] = {};
    };
    // A test grid in the pool under name, kept as long as the test.
    TestGrid& AddTestGrid(const std::string& name, double value = 0.0)
    {
        testGrids_.push_back(std::make_unique<TestGrid>(value));
        AddPoolGrid(name, testGrids_.back()->Rows());
        return *testGrids_.back();
    }

    // Registers a grid of the test (rows without cells unless data is given) in the next free
    // pool entry; returns the entry.
    int AddPoolGrid(const std::string& name, double** data = nullptr)
    {
        int entry = 1;
        while (pool_[entry].internalName != nullptr)
        {
            ++entry;
        }
        poolNames_.push_back(name);
        pool_[entry].internalName = poolNames_.back().data();
        pool_[entry].fileName = poolNames_.back().data();
        pool_[entry].data = data != nullptr ? data : gridRows_;
        return entry;
    }

    // Ten channel values behind their labels.
    static std::string Channel(const std::string& values = "2 20 5 50 1 25 15 0.005 5000 10")
    {
        static const char* labels[] = {"kh", "kv", "Bh", "Bv", "Th", "Mh", "Mv", "I", "L", "AE"};
        std::string text = "(";
        std::size_t at = 0;
        for (int k = 0; k < 10; ++k)
        {
            const std::size_t end = values.find(' ', at);
            text += std::string(k > 0 ? ", " : "") + labels[k] + "= " + values.substr(at, end - at);
            at = end == std::string::npos ? end : end + 1;
        }
        return text + ")";
    }

    static std::string Tributary(int code = 20,
                                 const std::string& values = "2 20 5 50 1 25 15 0.005 5000 10")
    {
        return "OL " + std::to_string(code) + " " + Channel(values) + "\n";
    }
    static std::string Head(int code, const std::string& area = "20")
    {
        return "TG " + std::to_string(code) + " (AE= " + area + ", AF= 1)\n";
    }

    // A rule section of two rows that releases nothing up to 1e12 m3 (or m3/s), in one column.
    static std::string RuleSection(const char* kind, int code,
                                   const std::string& table = "2\n0 0\n1e12 0\n")
    {
        return std::string("[abstraction_rule_") + kind + "_" + std::to_string(code) + "]\n" +
               table + "\n";
    }

    struct Parts
    {
        int controlFlag = 1;
        std::string timeStep = "60";  // minutes
        std::string tableLine = "1 1000 10 4 qmin qmax N S";
        std::string statLine = "routed.stat 2001 statistic";
        std::string observedLine = "observed.txt observed discharge";
        std::string pairs = "0 column descriptors\n";
        std::string fitOffset = "0 fit offset\n";
        std::string descriptions = "TG 10 (AE= 20, AF= 1.0)\nOL 20 " + Channel() + "\n";
        std::string afterDescriptions = "end of the routing descriptions\n";
        std::string outputInterval = "[output_interval]\n24 hours\n0 warnings\n0 unit\n0 shift\n";
        std::string more;  // further sections
    };

    static std::string ControlText(const Parts& p)
    {
        return p.outputInterval + "\n[routing_model]\n" + std::to_string(p.controlFlag) +
               " control flag\n" + p.timeStep + " time step (min)\n" + p.tableLine + "\n" +
               p.statLine + "\n" + p.observedLine + "\n" + p.pairs + p.fitOffset + p.descriptions +
               p.afterDescriptions + p.more;
    }

    std::unique_ptr<abflussmodellklasse> Build(const Parts& parts, int& status)
    {
        WriteControlFile(ControlText(parts));
        return Make(status);
    }

    std::unique_ptr<abflussmodellklasse> Make(int& status)
    {
        return std::make_unique<abflussmodellklasse>(
            status, RoutingArguments(), "routing_model", tracerCount_,
            tracerCount_ > 0 ? tracers_.data() : nullptr, 0);
    }

    // Tracers 1..count, the first radioactive with a half time of halfTime days.
    void UseTracers(int count, double halfTime)
    {
        tracerCount_ = count;
        tracers_.assign(count + 1, TracerDefinition{});
        const char* names[] = {"", "tri", "chl", "sal"};
        for (int t = 1; t <= count; ++t)
        {
            tracers_[t].name = names[t];
            tracers_[t].halfTime = -9999.0;
        }
        tracers_[1].radioactive = 1;
        tracers_[1].halfTime = halfTime;
    }

    // Runoff per flow index and subbasin index, as the soil model hands it over.
    struct Runoff
    {
        Runoff(int flows, int subbasins)
            : values(flows, std::vector<double>(static_cast<std::size_t>(subbasins) + 1, 0.0))
        {
            for (std::vector<double>& flow : values)
            {
                rows.push_back(flow.data());
            }
        }
        SubbasinFlowArray Arrays() { return rows.data(); }
        std::vector<std::vector<double>> values;
        std::vector<double*> rows;
    };

    // A routing built with status, set up as the application does it: its runoff handed over, its
    // lake cells and its initialisation; null when the construction failed.
    std::unique_ptr<abflussmodellklasse> Started(std::unique_ptr<abflussmodellklasse> routing,
                                                 int status, Runoff& runoff)
    {
        EXPECT_EQ(status, 0) << console_.str();
        if (status != 0)
        {
            return nullptr;
        }
        routing->SetQgArray(runoff.Arrays());
        routing->InitLakeCells(false);
        routing->InitRouting();
        return routing;
    }

    std::vector<ZoneRecord> records_;
    std::vector<int> index_;
    std::vector<int> outputList_;  // [0] the count, then the listed zone codes
    std::vector<StatisticEntry> statistics_ =
        std::vector<StatisticEntry>(kStatisticTableCapacity + 1, StatisticEntry{});
    std::string outputDirectory_;
    int spinUp_ = 0;
    int startYear_ = 2000;  // of the run, which starts on 1 January at 1 h
    std::deque<std::string> poolNames_;
    double* gridRows_[4] = {};
    std::vector<std::unique_ptr<TestGrid>> testGrids_;
    int tracerCount_ = 0;
    std::vector<TracerDefinition> tracers_;
};

}  // namespace tarnutest
