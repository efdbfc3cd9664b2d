/*
 * Builds the routing module from control-file text and checks the network, tables, files and
 * messages that come out of it. A test fills a Parts object, plus any pool grids, records or input
 * files it needs, and hands it to Build, which returns the module and reports success or an error
 * code through status. The getters say something about a network once status is 0. A refused
 * section still returns an object, which the refusal tests query. The console text gathers over
 * the builds of one test, so tests that build repeatedly clear it where an earlier message could
 * satisfy a later check.
 */
#include "routing/abfluss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/gridpool.h"
#include "tests/routing/routingfixture.h"

namespace
{

using tarnutest::ReadTextFile;
using tarnutest::WriteTextFile;

// Tributary and Head each write one entry of the routing section, line end included, so tests can
// join them with + in reading order. The entries behind a Head belong to it until the next Head:
// Head(30) + Tributary(10) lets subbasin 10 flow into subbasin 30. Descriptions must run
// downstream, since one that routes a tributary listed later is refused.
class RoutingNetworkTest : public tarnutest::RoutingTest
{
protected:
    // A channel takes ten values in the order kh, kv, Bh, Bv, Th, Mh, Mv, I, L, AE, as the entries
    // written out in the refusal cases show. In the default text the ninth, 5000, is therefore the
    // length in m and the tenth, 10, the area in km².
    std::string Tributary(int code, const std::string& values = "2 20 5 50 1 25 15 0.005 5000 10")
    {
        return "OL " + std::to_string(code) + " " + Channel(values) + "\n";
    }
    // Both values are text so that a test can write any spelling. AE does not enter the area
    // shares: the network test gives 20, 20 and 30 here, yet its shares come out as fractions of
    // 45, the sum of the subbasin indexes.
    static std::string Head(int code, const std::string& area = "20",
                            const std::string& factor = "1")
    {
        return "TG " + std::to_string(code) + " (AE= " + area + ", AF= " + factor + ")\n";
    }
};

// The network runs 10 -> 30 -> 70 and 20, 50, 60 -> 40 -> 70. Arrays are indexed by subbasin and
// not by code: code 10 has index 1, code 70 index 7. Codes 80 and 90 take no part, so indexes 8
// and 9 stay 0 in the target arrays.
TEST_F(RoutingNetworkTest, BuildsTheNetworkOfItsDescriptions)
{
    Parts parts;
    parts.controlFlag = 2;
    // The count line may carry text behind its number, and the pairs are read as numbers, however
    // they are spread over lines: 20 1 and 30 2 stand on one line here.
    parts.pairs = "2 column descriptors\n20 1 30 2 two pairs on one line\n";
    parts.descriptions = Head(30) + Tributary(10) + Head(40) + "SUMTRIB 20&50&60 " + Channel() +
                         "\nZL 1 Q = constant 2.5 " + Channel() + "\n" + Head(70, "30") +
                         Tributary(30) + Tributary(40);
    records_[2].count = 7.0;  // the soil model's own sums of its subbasin records
    records_[2].sum = 8.0;
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_TRUE(Logged("file abfluss, compiled at "));
    // The routed-discharge statistic sums into its own copy of the records.
    EXPECT_EQ(records_[2].count, 7.0);
    EXPECT_EQ(records_[2].sum, 8.0);

    // The text holds OL 10, OL 30 and OL 40, and one SUMTRIB whose two ampersands join three
    // members. That gives 3 + 1 + 2 = 6 tributaries, three entering at the end of a channel and
    // three at the start, but only 3 + 1 = 4 routing channels. The channel of the inflow is not in
    // that total.
    const RoutingCounts& counts = routing->Counts();
    EXPECT_EQ(counts.descriptions, 3);
    EXPECT_EQ(counts.ol, 3);
    EXPECT_EQ(counts.sumtrib, 1);
    EXPECT_EQ(counts.ampersands, 2);
    EXPECT_EQ(counts.inflows, 1);
    for (const char* line :
         {"number inbetween areas (routings)    : 3", "number tributaries  total      (OL)  : 6",
          " - flowing into another at the end   : 3", " - flowing into another at the start : 3",
          "so the total of routingchannels is   : 4", "number of inflows              (ZL)  : 1",
          "number of abstractions         (AL)  : 0", "number reservoirs              (SP)  : 0",
          "reading routing description 3"})
    {
        EXPECT_TRUE(Logged(line)) << line;
    }

    // Row 0 lists the tributaries in the order they are routed: 1 for the first description, 2, 5,
    // 6 for the second, 3, 4 for the third. Row 1 gives the index each one flows into, and row 2
    // the number of the description whose outlet a subbasin is. Entry 0 of each row stays 0.
    int** targets = routing->GetRoutingTargets();
    ASSERT_NE(targets, nullptr);
    const std::vector<int> order(targets[0], targets[0] + 2 * kSubbasins + 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 5, 6, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const std::vector<int> target(targets[1], targets[1] + kSubbasins + 1);
    EXPECT_EQ(target, (std::vector<int>{0, 3, 4, 7, 7, 4, 4, 0, 0, 0}));
    const std::vector<int> head(targets[2], targets[2] + kSubbasins + 1);
    EXPECT_EQ(head, (std::vector<int>{0, 0, 0, 1, 2, 0, 0, 3, 0, 0}));
    // An outlet's share becomes that of everything its description collects, upstream
    // descriptions included.
    double** abfrel = routing->GetAbfrel();
    // Entry 0 holds the total that the shares refer to. Subbasin i weighs i here, so it is 1 + 2 +
    // ... + 9 = 45.
    EXPECT_EQ(abfrel[0][0], 45.0);
    std::vector<double> shares = {45.0};
    for (int i = 1; i <= kSubbasins; ++i)
    {
        shares.push_back(i / 45.0);
    }
    // The sums build on each other, so 7 must come after 3 and 4: 3 has 3 + 1 = 4 parts of 45, 4
    // has 4 + 2 + 5 + 6 = 17, and 7 has 7 + 4 + 17 = 28. Subbasins 8 and 9 keep their own 8 and 9
    // parts outside this tree, so the share of 7 does not reach 1.
    shares[3] = 3 / 45.0 + 1 / 45.0;
    shares[4] = 4 / 45.0 + (2 / 45.0 + 5 / 45.0 + 6 / 45.0);
    shares[7] = 7 / 45.0 + shares[3] + shares[4];
    for (int i = 1; i <= kSubbasins; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(abfrel[0][i], shares[i]);
        EXPECT_EQ(abfrel[1][i], 1.0);
    }
    // The argument is the subbasin index, while the control file names codes: the pair 20 1 is
    // found under 2, and 30 2 under 3.
    EXPECT_EQ(routing->ObservedColumn(2), 1);
    EXPECT_EQ(routing->ObservedColumn(3), 2);
    EXPECT_NE(routing->GetMaxIrrig(), nullptr);
    EXPECT_NE(routing->GetMaxIrrigFromReservoirs(), nullptr);

    ASSERT_EQ(routing->DescriptionCount(), 3);
    const routingclass& summed = routing->Description(2);
    EXPECT_EQ(summed.TGCode(), 40);
    EXPECT_EQ(summed.ChannelCount(), 2);
    EXPECT_EQ(summed.KindOf(1), ChannelKind::kSummedTributary);
    EXPECT_EQ(summed.Channel(1).code, 20);
    // The first code of 20&50&60 stands for the whole channel, and members holds only those behind
    // it.
    EXPECT_EQ(summed.Channel(1).members, (std::vector<int>{50, 60}));
    EXPECT_EQ(summed.KindOf(2), ChannelKind::kInflow);
    EXPECT_EQ(summed.Channel(2).code, 1);
    // The second argument counts inflows, not channels: the inflow is channel 2 of this
    // description but inflow 1.
    EXPECT_EQ(summed.InflowValue(0, 1), 2.5);
    EXPECT_EQ(summed.AreaShareCount(), 5);
    // Shares within a description refer to what that description collects and not to the basin:
    // subbasin 40 has 4 of 4 + 2 + 5 + 6 = 17 parts.
    EXPECT_DOUBLE_EQ(summed.AreaShare(0), 4.0 / 17.0);
    EXPECT_EQ(summed.Substitution(), 1);
    // The module reports one maximum for its whole network, so every channel of every description
    // has to enter the comparison, inflow channels included.
    double largest = 0.0;
    for (int d = 1; d <= 3; ++d)
    {
        for (int c = 1; c <= routing->Description(d).ChannelCount(); ++c)
        {
            largest = std::max(
                largest,
                static_cast<double>(routing->Description(d).Channel(c).table.storageElements));
        }
    }
    EXPECT_EQ(routing->GetMaxStorageElements(), largest);

    // A table file carries the index of the tributary, or of the first member of a summed
    // tributary: SUMTRIB 20&50&60 writes wq_table.002, and no .005 or .006 is expected. Inflow
    // tables have a name of their own and carry the inflow code, so inflow 1 and subbasin 1 do not
    // overwrite each other.
    for (const char* file :
         {"wq_table.001", "wq_table.002", "wq_tabZL.001", "wq_table.003", "wq_table.004"})
    {
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
    // The header is tab separated with the subbasin codes in quotes, and rfind with position 0
    // demands that the file begins with it.
    const std::string statistic = ReadTextFile("routed.stat");
    EXPECT_EQ(statistic.rfind("YY\tMM\tDD\tHH\t\"10\"\t\"20\"", 0), 0u) << statistic;
    EXPECT_NE(statistic.find("routed discharge [mm per subbasin] _submodel:routing_model"),
              std::string::npos);
    // Without its observed file the routing goes on without comparison or substitution, and
    // says so as a WARNING: a comparison asked for is dropped.
    EXPECT_TRUE(
        Logged("WARNING: error opening observed.txt: No such file or directory\nRouting will be "
               "done without comparison to observed discharge data!"));
    EXPECT_EQ(routing->ObservedEndCount(), 10);
    // Control flag 2 asks for substitution, and with an observed file it gives 1, as the test of
    // the observed window shows. Here the module drops it to 0 since there is nothing to
    // substitute from, although the description above still reports 1.
    EXPECT_EQ(routing->GetSubstitution(), 0);
    const int lakes = routing->GetPrecOnLakesIndex();
    ASSERT_GT(lakes, 1);
    EXPECT_STREQ(pool_[lakes].internalName, "PrecOnLakes");
    EXPECT_TRUE(
        Logged("no LAKE-grid was found in routing_model\nLake modelling is switched off "
               "for routing_model.\n"));

    console_.str("");
    // Releasing has to take PrecOnLakes out of the pool again, which is why the last check finds
    // only the zone grid there. The log names the members of each channel, with an inflow channel
    // marked as holding only ZL's.
    routing->ReleaseModule();
    EXPECT_TRUE(
        Logged(" free memory TG 40, OL 1 (Subb. 20, 50, 60), OL 2 (Subb. 1, (only ZL's), "
               "--> ZLs... 1, Rest... ok"))
        << console_.str();
    EXPECT_TRUE(Logged(" free memory TG 30, OL 1 (Subb. 10) Rest... ok"));
    EXPECT_TRUE(PoolHoldsOnlyTheZoneGrid());
}

// Elements are numbered by kind, not by their place in the text.
TEST_F(RoutingNetworkTest, NumbersElementsByKind)
{
    // The text mixes the kinds on purpose: ZL 1, AL 1, SP 5, OL 20, ZL 2, AL 2. Channels put the
    // tributaries first and the inflows behind them, so OL 20 becomes channel 1 and the two
    // inflows channels 2 and 3. Abstractions and reservoirs are counted separately from 1.
    Parts parts;
    parts.descriptions = Head(10) + "ZL 1 Q = constant 1 " + Channel() +
                         "\nAL 1 (modus = intern 0 0.5 1 mm)\nSP 5 (file = res5.txt V0 = 100 C0 = "
                         "0 0 0 0 0 0 0 0 0)\n" +
                         Tributary(20) + "ZL 2 Q = intern " + Channel() +
                         "\nAL 2 (modus = extern out2.txt 0 0.5 1 mm)\n";
    // The reservoir gets its rule section under its own code, 5. That code is not its number in
    // the description, which is 1.
    parts.more = RuleSection("reservoir", 5);
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
    ASSERT_EQ(status, 0) << console_.str();
    const routingclass& d = routing->Description(1);
    EXPECT_EQ(d.KindOf(1), ChannelKind::kTributary);
    EXPECT_EQ(d.Channel(1).code, 20);
    EXPECT_EQ(d.Channel(2).code, 1);
    EXPECT_EQ(d.Channel(3).code, 2);
    EXPECT_EQ(d.InflowModus(2), 3);
    EXPECT_EQ(d.Abstraction(1).Code(), 1);
    EXPECT_EQ(d.Abstraction(2).Code(), 2);
    EXPECT_EQ(d.Reservoir(1).Code(), 5);
    // The set-up itself creates the tables and the output files of abstraction and reservoir, so
    // they exist before a single step has run.
    EXPECT_TRUE(std::filesystem::exists("wq_tabZL.001"));
    EXPECT_TRUE(std::filesystem::exists("wq_tabZL.002"));
    EXPECT_TRUE(std::filesystem::exists("wq_table.002"));
    EXPECT_TRUE(std::filesystem::exists("out2.txt"));
    EXPECT_TRUE(std::filesystem::exists("res5.txt"));

    console_.str("");
    routing->ReleaseModule();
    // The release log counts reservoirs by place: SP 5 appears as SPs... 1, whereas Code() above
    // gives 5.
    EXPECT_TRUE(
        Logged(" free memory TG 10, OL 1 (Subb. 20), OL 2 (Subb. 1, (only ZL's), OL 3 (Subb. "
               "2, (only ZL's), --> ZLs... 1, 2,, --> ALs... 1, 2,, --> SPs... 1  Rest... ok"))
        << console_.str();
}

TEST_F(RoutingNetworkTest, ADescriptionOfItsSubbasinAloneHasNoChannel)
{
    Parts parts;
    // A head without entries is valid. It has no channel to set up or release, but one area share,
    // that of the subbasin itself, so code that loops over channels must accept a count of 0.
    parts.descriptions = Head(10);
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_EQ(routing->Description(1).ChannelCount(), 0);
    EXPECT_EQ(routing->Description(1).AreaShareCount(), 1);
    console_.str("");
    routing->ReleaseModule();
    EXPECT_TRUE(Logged(" free memory TG 10 Rest... ok")) << console_.str();
}

// The tables of a tributary, of a summed tributary of three members and of an inflow channel,
// against files checked by hand: the first rows and the top row follow from the formulas.
TEST_F(RoutingNetworkTest, WritesTheChannelTables)
{
    Parts parts;
    // The four numbers are qmin 1, qmax 1000, N 10 and S 4. Ten intervals give eleven table rows,
    // numbered from 1, hence the index 11 for the top row below.
    parts.tableLine = "1 1000 10 4";
    parts.descriptions = Head(10, "45") + Tributary(20, "2 20 5 50 0.5 25 15 0.005 50000 10") +
                         "SUMTRIB 30&40&50&60 " + Channel("0 0 8 80 1 30 20 0.002 3000 25") +
                         "\nZL 1 Q = constant 3 " + Channel("1 10 3 0 2 20 0 0.01 2000 5") + "\n";
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
    ASSERT_EQ(status, 0) << console_.str();
    // The expected tables lie in the source tree while the test writes its own to the working
    // directory, so the path must come from the environment. The assertion ends the test before a
    // null pointer could go into std::string.
    const char* root = std::getenv("TARNU_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "run through ctest, which sets TARNU_SOURCE_DIR";
    for (const char* file : {"wq_table.002", "wq_table.003", "wq_tabZL.001"})
    {
        SCOPED_TRACE(file);
        EXPECT_EQ(ReadTextFile(file),
                  ReadTextFile(std::string(root) + "/tests/routing/golden/" + file));
    }
    EXPECT_EQ(
        ReadTextFile("wq_table.003")
            .rfind("waterlevel-discharge-table for the channel of subbasins 30, 40, 50 and 60 "
                   "to the outlet of subbasin 10\n",
                   0),
        0u);
    const routingclass& d = routing->Description(1);
    EXPECT_GT(d.Channel(1).table.subChannels, 1) << "the long tributary is cut into sub-channels";
    EXPECT_GT(d.Channel(1).table.floodShare[11], 0.0) << "the shallow tributary floods";
    // Description returns a const reference, and the cast allows the call of FindTableRow. The row
    // found stays within the table: a discharge of 0 gives row 1, and 1e9, far beyond the table,
    // gives the top row 11.
    routingclass& tributary = const_cast<routingclass&>(d);
    EXPECT_EQ(tributary.FindTableRow(1, 0.0), 1);
    EXPECT_EQ(tributary.FindTableRow(1, 1e9), 11);
}

TEST_F(RoutingNetworkTest, ATableThatCannotBeWrittenIsReportedAndTheRunGoesOn)
{
    // A directory under the table's name makes opening the file fail on any account, which
    // withdrawn write permission would not do for a privileged user. The table is the one of
    // subbasin 20, index 2.
    std::filesystem::create_directory("wq_table.002");
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(Parts{}, status);
    EXPECT_EQ(status, 0);
    // A warning, not a fatal error: the run goes on.
    EXPECT_NE(tarnutest::ReadTextFile(dir_.File("diag.xml"))
                  .find("<line level=\"2\" description= \"error opening file wq_table.002 (check "
                        "user rights or disk space)\"/>"),
              std::string::npos);
}

// A channel whose delays, cut to whole sub-intervals, translate its discharges more than 10 %
// short of the travel times of its table is warned of at set-up, with the count of sub-intervals
// that brings every row within 10 %: 20 km at 12 sub-intervals per hour needs 73 (its top row,
// 2.19 h over 21 sub-channels, is cut to 1/12 h each); 72 still falls short, 73 does not.
TEST_F(RoutingNetworkTest, WarnsOfChannelsWhoseCutDelaysFallShort)
{
    // Cutting a delay to whole sub-intervals loses most just below a whole number. At 12 per hour
    // a delay of 1.96 sub-intervals becomes 1, which is 0.96 / 1.96 = 49 % short. At 72 a delay of
    // 7.95 becomes 7, 12 % short, while at 73 the same time is 8.06 and becomes 8, under 1 %
    // short. One more sub-interval can therefore be enough.
    struct Case
    {
        int S;
        const char* warning;  // none when empty
        const char* count;    // the count for all channels; none when empty
    };
    const Case kCases[] = {
        {12, "up to 49 % short of the travel times of its w-q table",
         "[routing_model]: 73 sub-intervals per time step (now 12) bring every row of every "
         "channel within 10 %"},
        {72, "up to 12 % short", "[routing_model]: 73 sub-intervals per time step (now 72)"},
        {73, "", ""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.S);
        // Without this, the warning of the case before would still be found, and the last case,
        // which expects none, would fail.
        console_.str("");
        Parts parts;
        parts.tableLine = "1 1000 50 " + std::to_string(c.S);
        parts.descriptions =
            Head(10) + Tributary(20, "0.01 0.01 10 50 2 30 15 0.005 20000 100") + "\n";
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        ASSERT_EQ(status, 0) << console_.str();
        // Comparing with a condition checks both directions: the warning must appear where the
        // case names one and must be absent where it does not. The same holds for the count
        // further down.
        EXPECT_EQ(Logged("channel OL 20 (routing description 1 of [routing_model]): its delays, "
                         "cut to whole sub-intervals, translate its discharges"),
                  *c.warning != '\0')
            << console_.str();
        EXPECT_TRUE(Logged(c.warning)) << console_.str();
        EXPECT_TRUE(Logged(c.count)) << console_.str();
        EXPECT_EQ(Logged("sub-intervals per time step"), *c.count != '\0') << console_.str();
    }
    // 10 m take less than a sub-interval: nothing is delayed, and the count for all channels is
    // the one that delays the short inflow too, far above the 73 of the tributary.
    console_.str("");
    // S is 73, which already suffices for the 20 km tributary, so only the inflow channel can be
    // warned of in this build.
    Parts parts;
    parts.tableLine = "1 1000 50 73";
    parts.descriptions = Head(10) + Tributary(20, "0.01 0.01 10 50 2 30 15 0.005 20000 100") +
                         "ZL 1 Q = constant 1 " + Channel("0.01 0.01 10 50 2 30 15 0.005 10 100") +
                         "\n";
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_TRUE(
        Logged("channel ZL 1 (routing description 1 of [routing_model]): its delays, "
               "cut to whole sub-intervals, translate its discharges up to 100 % short"))
        << console_.str();
    EXPECT_FALSE(Logged("channel OL 20")) << console_.str();
    const std::string text = console_.str();
    // The warning of a single channel writes the section name followed by a closing bracket, so
    // the first place with a colon and a blank right behind it is the message with the count. The
    // text searched for has 17 characters, and the number starts after them. It is read as long
    // long, as a channel of 10 m may need a very large count.
    const std::size_t at = text.find("[routing_model]: ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GT(std::stoll(text.substr(at + 17)), 73) << text;
    // The console was cleared before the last build, but the diag file still holds the lines of
    // the earlier ones. The line for OL 20 comes from the cases with 12 and 72 sub-intervals, and
    // level 2 marks it as a warning.
    EXPECT_NE(tarnutest::ReadTextFile(dir_.File("diag.xml"))
                  .find("<line level=\"2\" description= \"channel OL 20"),
              std::string::npos);
}

// Every fault of the section ends the construction with its code, naming what is at fault.
TEST_F(RoutingNetworkTest, RefusesSectionsItCannotRouteSoundly)
{
    // Each case changes one thing in an otherwise valid Parts and names the code and text it must
    // lead to. Code 17 stands for values that are missing, malformed or out of range, 41 for
    // faults of subbasins and network, 42 for inflow codes, 44 for the abstraction mode, 35 for
    // reservoir entries, 40 for a text that is too long and 38 for a file that ends within the
    // descriptions.
    struct Case
    {
        const char* name;
        std::function<void(Parts&)> change;
        int code;
        std::string message;
    };
    // Many changes capture this text by reference, so it has to outlive the loop that calls them.
    const std::string tg10 = Head(10);
    const std::string where = " (routing description 1 of [routing_model])";
    const std::vector<Case> cases = {
        {"table line short", [](Parts& p) { p.tableLine = "1 1000 10 flow"; }, 17,
         "values for min/max specific discharge and/or discharge and time interval splitting   "
         "\nnot found in control file"},
        {"qmin 0", [](Parts& p) { p.tableLine = "0 1000 10 4"; }, 17,
         "error in control file, [routing_model]: qmin 0 lies outside its range above 0 l/(s km²)"},
        {"qmax not above qmin", [](Parts& p) { p.tableLine = "5 5 10 4"; }, 17,
         "[routing_model]: qmax 5 lies outside its range above 5 l/(s km²)"},
        {"N below 1", [](Parts& p) { p.tableLine = "1 1000 0 4"; }, 17,
         "w-q table intervals N 0 lies outside its range 1 to 10000"},
        {"N not whole", [](Parts& p) { p.tableLine = "1 1000 10.5 4"; }, 17,
         "N = 10.5 is not a whole number"},
        {"S below 1", [](Parts& p) { p.tableLine = "1 1000 10 0"; }, 17,
         "[routing_model]: sub-intervals S 0 lies outside its range 1 to 86400"},
        {"S beyond one per second", [](Parts& p) { p.tableLine = "1 1000 10 100000000"; }, 17,
         "sub-intervals S 100000000 lies outside its range 1 to 86400"},
        {"step that misses the day end", [](Parts& p) { p.timeStep = "1441"; }, 17,
         "[routing_model]: time interval 1441 lies outside its range a whole fraction of a day"},
        {"column for no subbasin", [](Parts& p) { p.pairs = "1\n25 1\n"; }, 41,
         "there is no subbasin with code 25 (column descriptor of [routing_model])"},
        {"negative column", [](Parts& p) { p.pairs = "1\n20 -1\n"; }, 17,
         "[routing_model]: column of subbasin 20 -1 lies outside its range 0 or more"},
        {"a pair too few", [](Parts& p) { p.pairs = "2\n20 1\n"; }, 17,
         "error reading a column number for column indexing in routing model"},
        // The pairs are read as numbers across lines: the next section stands where a pair
        // belongs when the count is one too high and nothing follows the pairs.
        {"the next section where a pair belongs",
         [](Parts& p)
         {
             p.pairs = "2\n20 1\n";
             // Everything between the pairs and the next section has to go, or the reader would
             // meet that text first and not the section header.
             p.fitOffset = p.descriptions = p.afterDescriptions = "";
             p.more = "[lake_model]\n0\n";
         },
         17,
         "line 15: the section header [lake_model] stands where [routing_model] expects the "
         "subbasin code of column descriptor 2 for routing_model"},
        {"a column beyond a whole number", [](Parts& p) { p.pairs = "1\n20 4294967297\n"; }, 17,
         "the column of column descriptor 1 for ; routing_model: the value is not a whole number"},
        {"statistic that writes no line", [](Parts& p) { p.statLine = "routed.stat 2000"; }, 17,
         "[routing_model]: code of the routed discharge statistic 2000 lies outside its range -1 "
         "to 1000 (none) or mode * 1000 + 1 to 999 intervals per line"},
        {"negative statistic code", [](Parts& p) { p.statLine = "routed.stat -2001"; }, 17,
         "code of the routed discharge statistic -2001 lies outside its range"},
        {"unknown TG", [](Parts& p) { p.descriptions = "TG 15 (AE= 1, AF= 1)\n"; }, 41,
         "there is no subbasin with code 15" + where},
        {"negative TG", [](Parts& p) { p.descriptions = "TG -10 (AE= 1, AF= 1)\n"; }, 41,
         "there is no subbasin with code -10" + where},
        {"TGFactor 0", [](Parts& p) { p.descriptions = "TG 10 (AE= 1, AF= 0)\n"; }, 17,
         "[routing_model], TG 10: AF 0 lies outside its range above 0"},
        {"kh 1e300",
         [&](Parts& p)
         {
             // The entry is written out in full to change kh alone. 1e300 is a valid double, so it
             // passes the reading of numbers and has to be caught by the range check. The case for
             // AE below works the same way.
             p.descriptions = tg10 +
                              "OL 20 (kh= 1e300, kv= 20, Bh= 10, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, "
                              "I= 0.0125, L= 3224.9, AE= 26.4)\n";
         },
         17,
         "[routing_model], channel entry OL 20: kh (storage constant of the main channel) 1e+300 "
         "lies outside its range 0 to 1000000 time steps"},
        {"AE 1e300",
         [&](Parts& p)
         {
             p.descriptions = tg10 +
                              "OL 20 (kh= 2, kv= 20, Bh= 10, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= "
                              "0.0125, L= 3224.9, AE= 1e300)\n";
         },
         17,
         "channel entry OL 20: AE (catchment area) 1e+300 lies outside its range 0 to 20000000 "
         "km²"},
        {"unknown tributary", [&](Parts& p) { p.descriptions = tg10 + Tributary(25); }, 41,
         "there cant be a tributary with code 25 for no subbasin (according to zones)\n" + where},
        {"negative tributary", [&](Parts& p) { p.descriptions = tg10 + Tributary(-20); }, 41,
         "there cant be a tributary with code -20"},
        {"tributary into itself", [&](Parts& p) { p.descriptions = tg10 + Tributary(10); }, 41,
         "subbasin 10: code of tributary 1 (10) is equal to subbasin code!\nIt is not allowed to "
         "rout the outflow of a subbasin back into \nthe same subbasin. Use a reservoir "
         "instead.\n"},
        {"unknown member",
         [&](Parts& p) { p.descriptions = tg10 + "SUMTRIB 20&25 " + Channel() + "\n"; }, 41,
         "the summed tributary 20 lists the code 25, for no subbasin"},
        {"inflow code beyond the inflows",
         [&](Parts& p) { p.descriptions = tg10 + "ZL 2 Q = intern " + Channel() + "\n"; }, 42,
         "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at "
         "least 2! in routing_model"},
        {"inflow code 0",
         [&](Parts& p) { p.descriptions = tg10 + "ZL 0 Q = intern " + Channel() + "\n"; }, 42,
         "the inflow code 0 is not above 0"},
        {"inflow code twice",
         [&](Parts& p)
         {
             // Two entries make two inflows for the basin, so code 1 passes the check against
             // their number, and the repetition itself must be noticed.
             p.descriptions =
                 tg10 + "ZL 1 Q = intern " + Channel() + "\nZL 1 Q = intern " + Channel() + "\n";
         },
         42, "the inflow code 1 is given twice"},
        {"unknown abstraction mode",
         [&](Parts& p) { p.descriptions = tg10 + "AL 1 (modus = outside 1 1 1 mm)\n"; }, 44,
         "the modus \"outside\" is not supported for abstraction 1"},
        {"reservoir without V0",
         [&](Parts& p) { p.descriptions = tg10 + "SP 1 (file = r.txt C0 = 0 0 0 0 0 0 0 0 0)\n"; },
         35, "for reservoir 1: no \"V0 =\" found!"},
        {"dTmin 0",
         [&](Parts& p) {
             // dTmin may be left out, as other reservoir entries here show. Once given, it must be
             // above 0.
             p.descriptions =
                 tg10 + "SP 1 (file = r.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 0)\n";
         },
         35, "[routing_model], reservoir entry SP 1: dTmin 0 lies outside its range above 0 s"},
        {"a number missing", [&](Parts& p) { p.descriptions = tg10 + "OL 20 (kh= 2, kv= 20)\n"; },
         17,
         "the width of the main channel of the channel entry OL 20 not found; next token: \")\""},
        {"a text beyond its limit",
         [&](Parts& p)
         {
             // The name of 300 characters is one longer than the 299 allowed.
             p.descriptions =
                 tg10 + "ZL 1 Q = extern " + std::string(300, 'x') + " 1 5 " + Channel() + "\n";
         },
         40, "the file name of the inflow ZL 1 is longer than 299 characters"},
        {"tributary named twice",
         [&](Parts& p) { p.descriptions = Head(30) + Tributary(10) + Head(40) + Tributary(10); },
         41,
         "subbasin 10 is named as a tributary of subbasin 40, but it flows into subbasin 30 "
         "already: a subbasin is the tributary of one subbasin only (routing description 2 of "
         "[routing_model])"},
        {"member named twice",
         [&](Parts& p) { p.descriptions = Head(30) + "SUMTRIB 10&20&10 " + Channel() + "\n"; }, 41,
         "subbasin 10 is named as a member of a summed tributary of subbasin 30, but it flows into "
         "subbasin 30 already"},
        {"cycle",
         [&](Parts& p) { p.descriptions = Head(10) + Tributary(20) + Head(20) + Tributary(10); },
         41, "the routing network of [routing_model] returns to subbasin 10: 10 -> 20 -> 10"},
        {"description before its tributary's",
         [&](Parts& p) { p.descriptions = Head(70) + Tributary(30) + Head(30) + Tributary(10); },
         41,
         "routing description 1 of [routing_model] (TG 70) is listed before routing description 2 "
         "(TG 30), which routes its tributary 30: list description 2 first, or the water it routes "
         "is lost"},
        {"first line without TG", [&](Parts& p) { p.descriptions = Tributary(20) + tg10; }, 17,
         "the routing descriptions begin with a line holding TG"},
        {"blank line after fit_offset", [](Parts& p) { p.fitOffset = "0 fit offset\n\n"; }, 17,
         "which ends the routing descriptions (it holds none of TG, OL, SUMTRIB, ZL, AL, SP); the "
         "description would not be routed"},
        {"file ending after the descriptions", [](Parts& p) { p.afterDescriptions = ""; }, 38,
         "error reading a routing description from control file! (eof reached)."},
        {"no [output_interval]", [](Parts& p) { p.outputInterval = ""; }, 17,
         "error in control file, [output_interval]; (EOF)not found!"},
        {"unit missing",
         [](Parts& p)
         {
             p.outputInterval = "";
             // The text ends right behind 24, without a line end, and that is refused. With a line
             // end after 24 the unit falls back to 0, as the test of the discharge unit shows.
             p.more = "[output_interval]\n24";
         },
         17, "unit of the routed discharge (third value) in ; [output_interval]not found!"},
    };
    // A fresh Parts for each case keeps the changes from adding up. After a refusal the control
    // flag must be 0 and the control file closed, whichever step found the fault.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Parts parts;
        c.change(parts);
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        EXPECT_EQ(status, c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_EQ(routing->GetControlFlag(), 0);
        EXPECT_FALSE(ControlFileIsOpen());
    }
}

// "SP" and "AL" in file names add no element: every counted element is set up.
TEST_F(RoutingNetworkTest, KeywordLettersInFileNamesAddNoElement)
{
    // Both file names and the output directory's file contain SP or AL. A search for keywords that
    // looked inside names would count more elements than the descriptions set up. The first row is
    // dated at the hour the run starts, so its 3.5 is the first inflow value.
    WriteTextFile("SPREE_ALtdorf.txt", "YY MM DD HH Q\n2000 1 1 1 3.5\n2000 1 1 2 4.5\n");
    Parts parts;
    parts.descriptions =
        Head(10) + "ZL 1 Q = extern SPREE_ALtdorf.txt 1 5 " + Channel() +
        "\nAL 1 (modus = extern out/AL_SP.txt 0 0.5 1 mm)\nSP 3 (file = SP_out.txt V0 = 1 C0 = 0 "
        "0 0 0 0 0 0 0 0)\n";
    parts.more = RuleSection("reservoir", 3);
    // The abstraction opens its output file during set-up, and opening a file does not create the
    // directory it lies in.
    std::filesystem::create_directory("out");
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
    ASSERT_EQ(status, 0) << console_.str();
    EXPECT_EQ(routing->Counts().abstractions, 1);
    EXPECT_EQ(routing->Counts().reservoirs, 1);
    const routingclass& d = routing->Description(1);
    EXPECT_EQ(d.InflowValue(0, 1), 3.5);
    EXPECT_EQ(d.Abstraction(1).OutputFile(), "out/AL_SP.txt");
    EXPECT_EQ(d.Reservoir(1).Code(), 3);
}

TEST_F(RoutingNetworkTest, ReadsTheDischargeUnitForTheStatisticHeader)
{
    // The unit is the third value of [output_interval] and only selects the title of the
    // statistic. An unknown unit such as 7 is no error: it is kept as given and the title says
    // that the measure is unknown.
    struct Case
    {
        int unit;
        const char* title;
    };
    constexpr Case kCases[] = {
        {0, "routed discharge [mm per subbasin] _submodel:routing_model"},
        {1, "routed discharge [ m3 per sec ] _submodel:routing_model"},
        {7, "routed discharge (unknown measure)_submodel:routing_model"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.unit);
        Parts parts;
        parts.outputInterval = "[output_interval]\n24 hours\n0 warnings\n" +
                               std::to_string(c.unit) + " unit\n0 shift\n";
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        ASSERT_EQ(status, 0) << console_.str();
        EXPECT_EQ(routing->GetDischargeUnit(), c.unit);
        EXPECT_NE(ReadTextFile("routed.stat").find(c.title), std::string::npos);
    }
    // Lines 2 to 4 left out keep 0, as the output control reads them: the unit is mm. Blank lines
    // count for nothing there.
    struct Short
    {
        const char* name;
        const char* section;
        int unit;
    };
    // The second case has a 1 as its second value, which must not be taken for the unit. In the
    // last case the blank lines are skipped, so the values are 24, 0, 1, 0 and the unit is 1.
    constexpr Short kShort[] = {
        {"key lines after the first line", "[output_interval]\n24\nWriteAsciiGrids = 1\n\n", 0},
        {"the next section after line 2", "[output_interval]\n24\n1\n[output_list]\n0\n", 0},
        {"the end of the file after line 1", "[output_interval]\n24\n", 0},
        {"blank lines between the values", "[output_interval]\n\n24\n\n0\n1\n0\n", 1},
    };
    for (const Short& c : kShort)
    {
        SCOPED_TRACE(c.name);
        Parts parts;
        // The regular section is removed so that the short one in more is the only one the reader
        // can find.
        parts.outputInterval = "";
        parts.more = c.section;
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        ASSERT_EQ(status, 0) << console_.str();
        EXPECT_EQ(routing->GetDischargeUnit(), c.unit);
    }
}

TEST_F(RoutingNetworkTest, PositionsTheObservedWindowAtTheStartOfTheRun)
{
    // Thirty hourly rows from 0 h on, so h / 24 turns the day after 24 rows. Column 1 holds the
    // hour count h and column 2 holds 100 + h, which lets each value tell the row and column it
    // came from.
    std::string rows = "YY MM DD HH q20 q30\n";
    for (int h = 0; h < 30; ++h)
    {
        rows += "2000 1 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24) + " " +
                std::to_string(h) + " " + std::to_string(100 + h) + "\n";
    }
    WriteTextFile("observed.txt", rows);
    Parts parts;
    parts.controlFlag = 2;
    parts.pairs = "2\n20 1\n30 2\n";
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
    ASSERT_EQ(status, 0) << console_.str();
    // The window looks ahead to 11 h, and the file goes on until 5 h of the next day, so no row is
    // lacking at the end.
    EXPECT_EQ(routing->ObservedEndCount(), 0);
    EXPECT_EQ(routing->GetSubstitution(), 1);
    // The run starts on 1.1.2000 at 1 h: the current row is that hour, the next ten follow.
    for (int j = 0; j <= 20; ++j)
    {
        SCOPED_TRACE(j);
        // The window has 21 rows with the current one at 10. Rows 0 to 9 lie before the start and
        // are filled with the current row, hence hour 1. From there each row is one hour on: row
        // 10 has 10 - 9 = 1, row 20 has 11.
        const int hour = j < 10 ? 1 : j - 9;
        EXPECT_EQ(routing->ObservedWindowRow(j)[1], hour);
        EXPECT_EQ(routing->ObservedWindowRow(j)[2], 100 + hour);
    }

    // A file ending before the window is full, and one without the start date.
    WriteTextFile("observed.txt", "2000 1 1 0 1 2\n2000 1 1 1 3 4\n2000 1 1 2 5 6\n");
    routing = Build(parts, status);
    ASSERT_EQ(status, 0);
    // Row 10 takes the values of 1 h and row 11 those of 2 h. Rows 12 to 20 find the file at its
    // end, which makes 9.
    EXPECT_EQ(routing->ObservedEndCount(), 9);
    EXPECT_EQ(routing->ObservedWindowRow(11)[1], 5.0);
    EXPECT_EQ(routing->ObservedWindowRow(12)[1], -9999.0) << "no row is taken twice";
    WriteTextFile("observed.txt", "1999 1 1 0 1 2\n1999 1 1 1 3 4\n");
    routing = Build(parts, status);
    ASSERT_EQ(status, 0);
    EXPECT_GE(routing->ObservedEndCount(), 10);

    // A file that lacks the start's row (1 h) and another in between (3 h) fills the window with
    // every row it holds, each at its own date, and a gap where a row is missing.
    WriteTextFile("observed.txt", "2000 1 1 0 1 2\n2000 1 1 2 5 6\n2000 1 1 4 9 10\n");
    routing = Build(parts, status);
    ASSERT_EQ(status, 0);
    // Only rows past the end of the file count. The last one, 4 h, lands in row 13, so rows 14 to
    // 20 make 7. The gaps at rows 10 (1 h) and 12 (3 h) hold -9999 but are not counted.
    EXPECT_EQ(routing->ObservedEndCount(), 7);
    const double expected[] = {-9999.0, 5.0, -9999.0, 9.0, -9999.0};
    for (int j = 0; j < 5; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_EQ(routing->ObservedWindowRow(10 + j)[1], expected[j]);
    }
    // Steps are counted without their row as they run: the window read ahead at set-up counts
    // none, so that steps beyond the run's end never do.
    routing->ReleaseModule();
    EXPECT_FALSE(Logged("observed runoff: no row for")) << console_.str();
}

// A missing observed file only costs the comparison, but one that exists and does not fit stops
// the set-up with code 203. The first row of values fixes the number of columns, which the column
// descriptors and all later rows read must match.
TEST_F(RoutingNetworkTest, RefusesObservedFilesItCannotCompareWith)
{
    struct Case
    {
        const char* name;
        const char* content;
        const char* pairs;
        const char* message;
    };
    constexpr Case kCases[] = {
        {"a column the file does not have", "2000 1 1 1 1 2\n", "1\n30 3\n",
         "the observed discharge file observed.txt has 2 value columns, but subbasin 30 is given "
         "column 3 in [routing_model]"},
        {"a malformed row", "h\n2000 1 1 0 1 2\n2000 1 1 1 1\n", "0\n",
         "error in file observed.txt, line 3: the row holds 5 columns where 6 are expected (the 4 "
         "of the date and the 2 of the first row's values)"},
        {"a malformed row after the start", "2000 1 1 1 1 2\n2000 1 1 2 1 2\n2000 1 1 3 1 NA\n",
         "0\n", "error in file observed.txt, line 3: column 6 (value 2), \"NA\", is not a number"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        WriteTextFile("observed.txt", c.content);
        Parts parts;
        parts.pairs = c.pairs;
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        EXPECT_EQ(status, 203);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

TEST_F(RoutingNetworkTest, ReadsTheLakeSettingsWhenThePoolHasLakeCodes)
{
    // The lake section is read only when the pool holds this grid. Without it the module logs that
    // lake modelling is switched off, as the network test expects.
    AddPoolGrid("lake_codes");
    struct Case
    {
        const char* name;
        const char* lakeSection;
        int spinUp;
        int status;
        int flowControl;
        int readGrids;
    };
    // With flow control 0 or during SpinUp both getters give 0, although the section asks for
    // readgrids 1. In the last case the flow control has already been stored when the missing
    // lines are noticed, so it reads 1 in spite of the refusal.
    constexpr Case kCases[] = {
        {"lakes on", "[lake_model]\n1 flow control\n1\n0.08\n0.001\n1 readgrids\n", 0, 0, 1, 1},
        {"lakes off", "[lake_model]\n0 flow control\n0\n0\n0\n1 readgrids\n", 0, 0, 0, 0},
        {"SpinUp", "[lake_model]\n1 flow control\n1\n0.08\n0.001\n1 readgrids\n", 1, 0, 0, 0},
        {"no section", "", 0, 17, 0, 0},
        {"section ends early", "[lake_model]\n1 flow control\n1\n", 0, 17, 1, 0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Parts parts;
        parts.more = c.lakeSection;
        // This is a member of the fixture and not of Parts, so it has to be set anew for each
        // case, or the SpinUp of one would carry over to the next.
        spinUp_ = c.spinUp;
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        EXPECT_EQ(status, c.status) << console_.str();
        EXPECT_EQ(routing->GetLakeFlowControl(), c.flowControl);
        EXPECT_EQ(routing->GetLakeReadGrids(), c.readGrids);
    }
}

// The values between the flow control and the read flag are checked as the evapotranspiration
// checks them: a method or roughness it refuses cannot pass here when it does not run.
TEST_F(RoutingNetworkTest, ChecksTheLakeValuesAsEveryReaderOfTheSection)
{
    AddPoolGrid("lake_codes");
    struct Case
    {
        const char* name;
        const char* lakeSection;
        int status;
        int readGrids;
        const char* message;
    };
    constexpr Case kCases[] = {
        {"method 3", "[lake_model]\n1\n3 method\n0.08\n0.001\n0\n", 211, 0,
         "error in control file, [lake_model]: initialization method 3 lies outside its range 1 "
         "(no change of grids) or 2 (adjust DEM, SLOPE, DRAIN)"},
        {"roughness 0", "[lake_model]\n1\n2\n0.08\n0 z0\n0\n", 10, 0,
         "[lake_model]: z0_OpenWater 0 lies outside its range 0 to 1 (0 excluded) m"},
        {"albedo in percent", "[lake_model]\n1\n2\n8 albedo\n0.001\n0\n", 10, 0,
         "[lake_model]: Albedo_OpenWater 8 lies outside its range 0 to 1"},
        {"read flag 2 acts as 1", "[lake_model]\n1\n2\n0.08\n0.001\n2 readgrids\n", 0, 2,
         "WARNING: control file, [lake_model]: readgrids 2: taken as 1"},
        {"the next section where the read flag belongs", "[lake_model]\n1\n2\n0.08\n0.001\n", 17, 0,
         "the section header [abstraction_rule_reservoir_4] stands where [lake_model] "
         "expects readgrids for "},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        Parts parts;
        // The rule section follows directly so that the last case meets a section header where the
        // read flag should stand, and not the end of the file.
        parts.more = std::string(c.lakeSection) + RuleSection("reservoir", 4);
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        EXPECT_EQ(status, c.status) << console_.str();
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        if (c.status == 0)
        {
            EXPECT_EQ(routing->GetLakeReadGrids(), c.readGrids);
        }
    }
}

TEST_F(RoutingNetworkTest, LinksTheLakeGridsOfItsReservoirs)
{
    // The cell holds 4, the code of the reservoir below. This match is what makes the reservoir a
    // lake and requires the grids of the soil model.
    AddTestGrid("lake_codes")(2, 2) = 4;
    const int ponding = AddPoolGrid("ponding_storage_top");
    AddTestGrid("zonegrid_soilmodel", 10.0);
    AddTestGrid("[elevation_model]");
    AddPoolGrid("real_transpiration0");
    Parts parts;
    parts.more =
        "[lake_model]\n1 flow control\n1\n0.08\n0.001\n0 readgrids\n" + RuleSection("reservoir", 4);
    parts.descriptions = Head(10) + "SP 4 (file = lake4.txt V0 = 1e5 C0 = 0 0 0 0 0 0 0 0 0)\n";
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
    // max_ponding_storage is left out of the pool at first, and a lake cannot do without it.
    EXPECT_EQ(status, 33);
    EXPECT_TRUE(
        Logged("max_ponding_storage not found in memory,\nThese data are needed within "
               "routingmodel"))
        << console_.str();

    // The refused module is destroyed before the pool gets further grids and a new one is built on
    // it.
    routing.reset();
    AddTestGrid("max_ponding_storage");
    TestGrid& pondingStorage = AddTestGrid("ponding_storage_top");
    // The entry made at the top gets real rows here, so the check below can tell that the lake
    // works on the very memory the pool refers to.
    pool_[ponding].data = pondingStorage.Rows();
    routing = Build(parts, status);
    ASSERT_EQ(status, 0) << console_.str();
    const SP_class& lake = routing->Description(1).Reservoir(1);
    EXPECT_EQ(lake.LakeFlag(), 1);
    EXPECT_EQ(lake.LakeGrids().pondingStorage, pool_[ponding].data);
    EXPECT_EQ(lake.LakeGrids().precOnLakes, pool_[routing->GetPrecOnLakesIndex()].data);
    // Neither of these grids was put into the pool. They are optional, and the lake keeps null for
    // them, so its code has to test the pointers before use.
    EXPECT_EQ(lake.LakeGrids().downwardExchange, nullptr);
    EXPECT_EQ(lake.LakeGrids().baseflow, nullptr);
}

TEST_F(RoutingNetworkTest, AFullGridPoolIsFatal)
{
    // These 998 grids, with the entries already taken, fill the pool to its limit of 1000. The
    // set-up has to add PrecOnLakes even without lakes, finds no free entry and stops with code
    // 12.
    for (int k = 2; k <= 999; ++k)
    {
        AddPoolGrid("grid" + std::to_string(k));
    }
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(Parts{}, status);
    EXPECT_EQ(status, 12);
    EXPECT_TRUE(Logged("no more free grids in memory, (max. 1000)!"));
}

TEST_F(RoutingNetworkTest, KeepsItsOwnTracerDecayAndStatistics)
{
    UseTracers(2, 10.0);
    // Statistic codes combine a mode with the intervals per line: 2001 is mode 2 with 1 interval
    // per line. A code of 2000 would have 0 intervals and write no line.
    tracers_[2].statCode = 2001;
    tracers_[2].path = "";
    tracers_[2].statExt = "sta";
    int status = -1;
    std::unique_ptr<abflussmodellklasse> routing = Build(Parts{}, status);
    ASSERT_EQ(status, 0) << console_.str();
    // Half time 10 days, steps of 60 minutes in 4 sub-intervals.
    EXPECT_NEAR(routing->DecayPerStep(1), std::exp(-(1.0 / 24.0) / (10.0 * 1.442695041111)), 1e-15);
    EXPECT_NEAR(routing->DecayPerSubinterval(1), std::exp(-(1.0 / 96.0) / (10.0 * 1.442695041111)),
                1e-15);
    // A factor of 1 means no decay: the half time was given to tracer 1 only.
    EXPECT_EQ(routing->DecayPerStep(2), 1.0);
    EXPECT_EQ(tracers_[1].decayFactor, 0.0) << "the shared definition stays as given";
    // The file name joins the tracer's name chl, the tag routi and the extension sta set above.
    EXPECT_NE(ReadTextFile("chlrouti.sta").find("tracer concentration for tracer 2 (chl) "),
              std::string::npos);
}

}  // namespace
