#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/riverlink.h"
#include "routing/abfluss.h"
#include "tests/routing/routingfixture.h"

namespace
{

using tarnutest::ReadTextFile;
using tarnutest::ThrownCode;
using tarnutest::WriteTextFile;

constexpr int kStepMinutes = 60;

class RoutingStateTest : public tarnutest::RoutingTest
{
protected:
    // The routing of parts set up as the application does it, for a run whose first step is
    // firstStep (hourly from 1 January at 1 h), with runoff as its starting runoff and links as
    // the soil model's river-link records; the model-state file is not read yet.
    std::unique_ptr<abflussmodellklasse> Prepare(const Parts& parts, Runoff& runoff,
                                                 std::vector<RiverLinkRecord>& links,
                                                 int firstStep = 1)
    {
        WriteControlFile(ControlText(parts));
        SubModelArguments a = RoutingArguments();
        const RoutingDate start = StepDate(firstStep, kStepMinutes, startYear_);
        a.startYear = start.year;
        a.startMonth = start.month;
        a.startDay = start.day;
        a.startHour = start.hour;
        a.initialStateDirectory = startDirectory_.empty() ? nullptr : startDirectory_.c_str();
        int status = -1;
        auto built =
            std::make_unique<abflussmodellklasse>(status, a, "routing_model", tracerCount_,
                                                  tracerCount_ > 0 ? tracers_.data() : nullptr, 0);
        std::unique_ptr<abflussmodellklasse> routing = Started(std::move(built), status, runoff);
        if (routing == nullptr)
        {
            return nullptr;
        }
        links.assign(kSubbasins + 1, RiverLinkRecord{});
        routing->SetRiverLinkRecords(links.data());
        return routing;
    }

    // Everything the routing carries from step to step, in one list of numbers.
    std::vector<double> StateOf(abflussmodellklasse& routing,
                                const std::vector<RiverLinkRecord>& links) const
    {
        std::vector<double> state;
        const int flows = static_cast<int>(routing.SubbasinOutflow().size());
        for (int i = 1; i <= routing.DescriptionCount(); ++i)
        {
            const routingclass& d = routing.Description(i);
            for (int c = 1; c <= d.ChannelCount(); ++c)
            {
                const wqtab& t = d.Channel(c).table;
                const int length = t.storageElements + d.SubIntervals();
                std::vector<int> indices;
                for (int member : d.Channel(c).members)
                {
                    indices.push_back(index_[member]);
                }
                indices.push_back(d.ChannelIndex(c));
                for (int index : indices)
                {
                    for (int l = 0; l < flows; ++l)
                    {
                        const double* queue = routing.ChannelQueue(l, index);
                        state.insert(state.end(), queue + 1, queue + length + 1);
                    }
                }
                for (int p = 1; p <= t.subChannels; ++p)
                {
                    state.insert(state.end(), t.Qaus[p].begin() + 1, t.Qaus[p].end());
                    state.push_back(t.qvzuq[p]);
                    state.push_back(t.lastOccupied[p]);
                }
            }
            for (int m = 1; m <= d.ReservoirCount(); ++m)
            {
                const std::vector<double>& v = d.Reservoir(m).State();
                state.insert(state.end(), v.begin(), v.end());
            }
        }
        for (const RiverLinkRecord& r : links)
        {
            state.insert(state.end(), r.flow_mm, r.flow_mm + flows);
            state.push_back(r.flowm3s);
            state.push_back(r.speed);
        }
        // What the river offers irrigation in the next step.
        double** offer = routing.GetMaxIrrig();
        for (int l = 0; l < flows; ++l)
        {
            state.insert(state.end(), offer[l] + 1, offer[l] + kSubbasins + 1);
        }
        return state;
    }

    std::string startDirectory_;
};

// Networks of every kind the section stores: tributaries, a summed tributary, inflows and a
// reservoir, with a radioactive tracer, over channels long enough to delay their runoff by several
// steps and cut it into sub-channels.
class WarmStartTest : public RoutingStateTest
{
protected:
    static constexpr int kHalf = 30;  // steps before the state is written

    WarmStartTest()
    {
        UseTracers(1, 2.0);
        std::string rows = "YY MM DD HH Q\n";
        for (int t = 1; t <= 2 * kHalf; ++t)
        {
            const RoutingDate d = StepDate(t, kStepMinutes);
            rows += std::to_string(d.year) + " " + std::to_string(d.month) + " " +
                    std::to_string(d.day) + " " + std::to_string(d.hour) + " " +
                    std::to_string(1.0 + (t % 9) * 0.7) + " 0.3\n";
        }
        WriteTextFile("in.txt", rows);
    }

    // Runoff of step t (0 before the first), with a burst every seventh step.
    static void SetRunoff(Runoff& runoff, int t)
    {
        for (int i = 1; i <= kSubbasins; ++i)
        {
            runoff.values[0][i] = 1.0 + 0.6 * std::sin(0.4 * t + i) + (t % 7 == 0 ? 4.0 : 0.0);
            runoff.values[1][i] = 0.1 * i + 0.01 * t;
        }
    }

    // Steps first..last; the outflow of every subbasin and inflow after each. With irrigation,
    // subbasin 10 asks for that much water (mm) every step, as the irrigation model fills its
    // record; taking its offer, it asks for no more than the river offered after the step before.
    std::vector<std::vector<std::vector<double>>> Steps(abflussmodellklasse& routing,
                                                        Runoff& runoff, int first, int last,
                                                        double irrigation, bool takingOffer)
    {
        std::vector<std::vector<std::vector<double>>> outflows;
        for (int t = first; t <= last; ++t)
        {
            SetRunoff(runoff, t);
            demand_.assign(kSubbasins + 1, ZoneRecord{});
            if (irrigation > 0.0)
            {
                const double offered = routing.GetMaxIrrig()[0][1];
                const double sum = takingOffer ? std::min(irrigation, offered) : irrigation;
                demand_[1] = ZoneRecord{1.0, sum, 10.0, 1.0 / 45.0, 1.0};
                routing.SetIrrigationDemand(demand_.data());
            }
            RunStep(routing, t, kStepMinutes);
            outflows.push_back(routing.SubbasinOutflow());
        }
        return outflows;
    }

    std::vector<ZoneRecord> demand_;
};

// A run of 2N steps, and a run of N steps whose state starts a fresh model for N more, give the
// same outflows to the last digit; the fresh model holds exactly the state that was written,
// whatever its own starting runoff and warm-up left.
TEST_F(WarmStartTest, ContinuesTheRunItsStateCameFrom)
{
    struct Case
    {
        const char* name;
        std::string descriptions;
        std::string more;
        double irrigation;  // mm per step subbasin 10 asks for
        bool takingOffer = false;
    };
    const Case kCases[] = {
        {"channels, an extern inflow and a reservoir",
         Head(10) + Tributary(20, "3 20 2 50 0.5 25 15 0.001 30000 10") + "SUMTRIB 30&40 " +
             Channel("1 10 5 50 1 25 15 0.002 12000 20") + "\nZL 1 Q = extern in.txt 1 5 " +
             Channel("2 10 3 50 1 25 15 0.003 8000 10") + "\n" +
             "SP 4 (file = res4.txt V0 = 200000 C0 = 0.5 0 0 0 0 0 0 0 0)\n",
         RuleSection("reservoir", 4, "2\n0 0\n1e9 20\n"), 0.0},
        {"an abstraction feeding an inflow routed before it",
         Head(10) + "ZL 1 Q = intern " + Channel("2 10 3 50 1 25 15 0.003 8000 10") + "\n" +
             Head(30) + Tributary(40, "3 20 2 50 0.5 25 15 0.001 30000 10") +
             "AL 1 (modus = intern 0 0.5 1 mm)\n",
         "", 0.0},
        {"irrigation from a reservoir",
         Head(10) + Tributary(20, "3 20 2 50 0.5 25 15 0.001 30000 10") +
             "SP 4 (file = res4.txt V0 = 200000 C0 = 0.5 0 0 0 0 0 0 0 0)\n",
         RuleSection("reservoir", 4, "2\n0 0\n1e9 20\n"), 0.4},
        // More than the outlet gives in most steps: the river water owed at the cut is paid after.
        {"irrigation from a river beyond its runoff",
         Head(10) + Tributary(20, "3 20 2 50 0.5 25 15 0.001 30000 10"), "", 6.0},
        // All the river offers, as river irrigation takes it: the first warm step takes the offer
        // the cut step left.
        {"irrigation taking the river's offer",
         Head(10) + Tributary(20, "3 20 2 50 0.5 25 15 0.001 30000 10"), "", 6.0, true},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Parts parts;
        parts.descriptions = c.descriptions;
        parts.more = c.more;
        std::vector<RiverLinkRecord> links;
        Runoff runoff(2, kSubbasins);
        SetRunoff(runoff, 0);
        std::unique_ptr<abflussmodellklasse> whole = Prepare(parts, runoff, links);
        ASSERT_NE(whole, nullptr);
        // The channels are long enough that queues, sub-channels and delays all take part.
        const wqtab& longest = whole->Description(1).Channel(1).table;
        ASSERT_GT(longest.subChannels, 1);
        ASSERT_GT(longest.delay[1], longest.delay[longest.topRow]);
        whole->SetActive(1);
        const auto continuous = Steps(*whole, runoff, 1, 2 * kHalf, c.irrigation, c.takingOffer);
        whole->ReleaseModule();
        whole.reset();

        SetRunoff(runoff, 0);
        std::filesystem::remove("state.txt_0");
        std::unique_ptr<abflussmodellklasse> first = Prepare(parts, runoff, links);
        ASSERT_NE(first, nullptr);
        first->ReadStorageFile("state.txt_0", 0);
        first->SetActive(1);
        Steps(*first, runoff, 1, kHalf, c.irrigation, c.takingOffer);
        const std::vector<double> written = StateOf(*first, links);
        first->ReleaseModule();
        first.reset();
        ASSERT_TRUE(std::filesystem::exists("state.txt_0")) << console_.str();

        // The soil model hands another starting runoff to a warm start than the run had.
        for (std::vector<double>& flow : runoff.values)
        {
            std::fill(flow.begin(), flow.end(), 5.0);
        }
        std::vector<RiverLinkRecord> freshLinks;
        std::unique_ptr<abflussmodellklasse> second = Prepare(parts, runoff, freshLinks, kHalf + 1);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(StateOf(*second, freshLinks), written);
        second->ReadStorageFile("state.txt_0", 1);
        second->SetActive(1);
        EXPECT_EQ(StateOf(*second, freshLinks), written);
        const auto warm = Steps(*second, runoff, kHalf + 1, 2 * kHalf, c.irrigation, c.takingOffer);
        for (int t = 0; t < kHalf; ++t)
        {
            SCOPED_TRACE(kHalf + 1 + t);
            EXPECT_EQ(warm[t], continuous[kHalf + t]);
        }
        second->ReleaseModule();
    }
}

// A state written before the offer was kept (the owed line alone) still loads and offers nothing
// in the first step; an offer below 0 is refused, naming the file and the subbasin.
TEST_F(WarmStartTest, AStateWithoutTheOfferOffersNothing)
{
    Parts parts;
    parts.descriptions = Head(10) + Tributary(20, "3 20 2 50 0.5 25 15 0.001 30000 10");
    std::vector<RiverLinkRecord> links;
    Runoff runoff(2, kSubbasins);
    SetRunoff(runoff, 0);
    std::unique_ptr<abflussmodellklasse> first = Prepare(parts, runoff, links);
    ASSERT_NE(first, nullptr);
    first->ReadStorageFile("state.txt_0", 0);
    first->SetActive(1);
    Steps(*first, runoff, 1, kHalf, 6.0, true);
    ASSERT_GT(first->GetMaxIrrig()[0][1], 0.0);
    first->ReleaseModule();
    const std::string stored = ReadTextFile("state.txt_0");
    const std::size_t offer = stored.find("(river water offered to irrigation");
    ASSERT_NE(offer, std::string::npos) << stored;
    const std::size_t owedEnd = stored.rfind('\n', offer) + 1;
    const std::size_t offerEnd = stored.find('\n', stored.find("(tracer 1 of the river", offer));
    const std::string older = stored.substr(0, owedEnd) + stored.substr(offerEnd + 1);
    std::string below = stored;
    below.replace(owedEnd, below.find(' ', owedEnd) - owedEnd, "-1");
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        std::string message;
    };
    const Case kCases[] = {
        {"without the offer", older, 0, ""},
        {"an offer below 0", below, 71,
         "error in file state.txt_0, subbasin 1: river water offered to irrigation -1 lies "
         "outside its range 0 or more"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        WriteTextFile("state.txt_0", c.text);
        std::unique_ptr<abflussmodellklasse> second = Prepare(parts, runoff, links, kHalf + 1);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(ThrownCode([&] { second->ReadStorageFile("state.txt_0", 1); }), c.code);
        if (c.code == 0)
        {
            EXPECT_EQ(second->GetMaxIrrig()[0][1], 0.0);
            EXPECT_EQ(second->GetMaxIrrig()[1][1], 0.0);
        }
        else
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
        }
        second->ReleaseModule();
    }
}

// The name of the state file: the soil model's, or "storage.ftz" without one, in the output
// directory when it is written and in the directory of start states when it is read; a name
// beginning with "/" is used as it stands. Read modes 0, 2 and 4 start cold but remember the
// name for the end of the run.
TEST_F(RoutingStateTest, FindsItsFileByNameDirectoryAndReadMode)
{
    std::filesystem::create_directories("out");
    std::filesystem::create_directories("start");
    outputDirectory_ = "out/";
    startDirectory_ = "start/";
    const std::string absolute = dir_.File("elsewhere.txt");
    struct Case
    {
        const char* name;
        const char* given;  // null: none
        int mode;
        std::string written;
        std::string read;  // empty: nothing read
    };
    const Case kCases[] = {
        {"no name", nullptr, 0, "out/storage.ftz", ""},
        {"read mode 2", "state.txt_0", 2, "out/state.txt_0", ""},
        {"read mode 4", "state.txt_0", 4, "out/state.txt_0", ""},
        {"read mode 1", "state.txt_0", 1, "out/state.txt_0", "start/state.txt_0"},
        {"read mode 3", "state.txt_0", 3, "out/state.txt_0", "start/state.txt_0"},
        {"absolute name", absolute.c_str(), 1, absolute, absolute},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("out");
        std::filesystem::create_directories("out");
        std::vector<RiverLinkRecord> links;
        Runoff runoff(1, kSubbasins);
        std::fill(runoff.values[0].begin(), runoff.values[0].end(), 1.0);
        std::unique_ptr<abflussmodellklasse> stored = Prepare(Parts{}, runoff, links);
        ASSERT_NE(stored, nullptr);
        stored->SetActive(1);
        stored->ReleaseModule();
        const std::string state = ReadTextFile("out/storage.ftz");
        ASSERT_EQ(state.rfind("[routing_model]\n10 (routing subbasin with tributaries 20\n", 0), 0u)
            << state;
        if (!c.read.empty())
        {
            std::filesystem::rename("out/storage.ftz", c.read);
        }

        std::unique_ptr<abflussmodellklasse> routing = Prepare(Parts{}, runoff, links);
        ASSERT_NE(routing, nullptr);
        EXPECT_EQ(ThrownCode([&] { routing->ReadStorageFile(c.given, c.mode); }), 0)
            << console_.str();
        routing->SetActive(1);
        routing->ReleaseModule();
        EXPECT_EQ(ReadTextFile(c.written), state);
    }
}

// A state file that cannot be written leaves a warning and the run's results.
TEST_F(RoutingStateTest, AFileThatCannotBeWrittenIsAWarning)
{
    struct Case
    {
        const char* name;
        const char* given;
        std::string message;
    };
    const Case kCases[] = {
        {"named", "missing/state.txt_0",
         "couldn´t open file \"missing/state.txt_0\" \n(model version doesn´t support "
         "this feature or write access error)"},
        {"unnamed", nullptr,
         "couldn´t open file storage.ftz \n(no filename was given or model version "
         "\ndoesn´t support this feature or the current user has no write access)"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories("storage.ftz");  // in the way of the default name
        std::vector<RiverLinkRecord> links;
        Runoff runoff(1, kSubbasins);
        std::unique_ptr<abflussmodellklasse> routing = Prepare(Parts{}, runoff, links);
        ASSERT_NE(routing, nullptr);
        routing->ReadStorageFile(c.given, 0);
        routing->SetActive(1);
        EXPECT_EQ(ThrownCode([&] { routing->ReleaseModule(); }), 0);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// The block of a small network, laid out value by value: a tributary whose runoff stands still in
// its channel (queues of 12 values, ten to a line), a tracer, an inflow with its own channel and a
// reservoir, with the river-link record the soil model keeps for the tributary.
class StateLayoutTest : public RoutingStateTest
{
protected:
    StateLayoutTest()
    {
        UseTracers(1, -9999.0);
        tracers_[1].radioactive = 0;
        parts_.tableLine = "1 1000 10 6 qmin qmax N S";
        parts_.descriptions = Head(10) + Tributary(20, "0 0 5 50 1 25 15 0.005 1 10") +
                              "ZL 1 Q = constant 0 " + Channel("0 0 5 50 1 25 15 0.005 1 10") +
                              "\nSP 4 (file = res4.txt V0 = 1000 C0 = 0.5 0 0 0 0 0 0 0 0)\n";
        parts_.more = RuleSection("reservoir", 4);
    }

    // The routing of the network, its state written to "state.txt_0"; null when it fails.
    std::unique_ptr<abflussmodellklasse> Written()
    {
        runoff_.values[0][2] = 1.5;
        runoff_.values[1][2] = 0.25;
        std::unique_ptr<abflussmodellklasse> routing = Prepare(parts_, runoff_, links_);
        if (routing == nullptr)
        {
            return nullptr;
        }
        routing->ReadStorageFile("state.txt_0", 0);
        links_[2].flowm3s = 4.5;
        links_[2].speed = 0.75;
        routing->SetActive(1);
        routing->ReleaseModule();
        return routing;
    }

    static std::string Values(const std::string& value, int count)
    {
        std::string text;
        for (int x = 1; x <= count; ++x)
        {
            text += value + " " + (x % 10 == 0 ? "\n" : "");
        }
        return text;
    }

    static std::string Expected()
    {
        return "[routing_model]\n"
               "10 (routing subbasin with tributaries 20\n"
               "0 2 (tracer/flow index and tributary subbasin)\n" +
               Values("1.5", 12) +
               "\n"
               "1 2 (tracer/flow index and tributary subbasin)\n" +
               Values("0.25", 12) + "\n" + Values("1.5", 6) +
               " (wqtab[local tributary 1].Qaus[subchannel 1][1..6])\n"
               "0 (wqtab[local tributary 1].qvzuq[subchannel 1])\n"
               "6 (wqtab[local tributary 1].last occupied position[subchannel 1])\n"
               "1.5 0.25 (riverflow_table[2].flow_mm[2])\n"
               "4.5 0.75 (riverflow_table[2].flowm3s/speed\n"
               "0 10 (tracer/flow index and external inflow)\n" +
               Values("0", 12) + "1 10 (tracer/flow index and external inflow)\n" +
               Values("0", 12) + "\n" + Values("0", 6) +
               " (wqtab[local tributary 2].Qaus[subchannel 1][1..6])\n"
               "0 (wqtab[local tributary 2].qvzuq[subchannel 1])\n"
               "6 (wqtab[local tributary 2].last occupied position[subchannel 1])\n"
               "1 (number of reservoirs)\n"
               "1000 0.5  (reservoir 1)\n"
               "\n\n"
               "\n";
    }

    Parts parts_;
    Runoff runoff_{2, kSubbasins};
    std::vector<RiverLinkRecord> links_;
};

TEST_F(StateLayoutTest, WritesTheBlockOfASmallNetworkAsLaidOut)
{
    ASSERT_NE(Written(), nullptr);
    EXPECT_EQ(ReadTextFile("state.txt_0"), Expected());
}

// A warm start from a file that is not this network's state ends the set-up, naming the file and
// the entry, whatever part of the block tells.
TEST_F(StateLayoutTest, RefusesAStateThatDoesNotFit)
{
    ASSERT_NE(Written(), nullptr);
    const std::string stored = Expected();
    const std::string path = "state.txt_0";
    const auto replaced = [&](const std::string& from, const std::string& to)
    {
        std::string text = stored;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case
    {
        const char* name;
        std::string text;  // of the file; none: no file
        int code;
        std::string message;
    };
    const std::string inError = " in file " + path + " (position ";
    const Case kCases[] = {
        {"no file", "", 64, "error opening storage content file state.txt_0"},
        {"no section", "[unsatzon_model]\n1 (number of subasins)\n", 71,
         "error looking for the section routing_model in state.txt_0"},
        {"another subbasin first", replaced("10 (routing", "30 (routing"), 71,
         "error reading subbasin code" + inError + "1)"},
        {"another flow index", replaced("1 2 (tracer", "2 2 (tracer"), 71,
         "error reading tracer code" + inError + "3)"},
        {"another tributary", replaced("0 2 (tracer", "0 3 (tracer"), 71,
         "error reading tributary index" + inError + "2)"},
        {"a longer queue", replaced("1.5 1.5 \n1 2", "1.5 1.5 1.5 \n1 2"), 71,
         "error reading tracer code" + inError + "3)"},
        {"a queue position outside its sub-channel",
         replaced("6 (wqtab[local tributary 2]", "13 (wqtab[local tributary 2]"), 71,
         "error reading wqtab[local tributary 2].last occupied position[subchannel 1]" + inError +
             "11)"},
        {"another reservoir count", replaced("1 (number of", "2 (number of"), 71,
         "error reading reservoir code" + inError + "12)"},
        {"cut in a queue", stored.substr(0, stored.find("0.25 0.25 0.25")), 71,
         "error reading queue of flow index 1 and index 2" + inError + "3)"},
        {"cut in the reservoir", stored.substr(0, stored.find("0.5  (reservoir")), 71,
         "error reading reservoir 1" + inError + "13)"},
        {"a value that is no number", replaced("4.5 0.75", "4.5 fast"), 71,
         "error reading riverflow_table[2].flowm3s/speed" + inError + "7)"},
        // A number to the scan, but it would run into every discharge below.
        {"a speed nan", replaced("4.5 0.75", "4.5 nan"), 71,
         "error in file state.txt_0, position 7: riverflow_table[2].flowm3s/speed nan lies "
         "outside its range any finite number"},
        {"a reservoir concentration inf", replaced("0.5  (reservoir", "inf  (reservoir"), 71,
         "position 13: reservoir 1 inf lies outside its range any finite number"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (!c.text.empty())
        {
            WriteTextFile(path, c.text);
        }
        std::unique_ptr<abflussmodellklasse> routing = Prepare(parts_, runoff_, links_);
        ASSERT_NE(routing, nullptr);
        EXPECT_EQ(ThrownCode([&] { routing->ReadStorageFile(path.c_str(), 1); }), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        routing->ReleaseModule();
    }
}

}  // namespace
