/*
 * Checks what the routing does between its construction and the first steps: fitting the described
 * areas to the zone grid, linking internal abstractions with internal inflows, warming up the
 * channels and preparing the lake cells. Each routing case writes a control file from its parts,
 * builds the routing from it, hands over a runoff array of zeros where the set-up goes further,
 * and then calls InitLakeCells and InitRouting in that order as far as it needs them. Results are
 * read from the descriptions, the thrown codes, the console text and the grid pool. The last test
 * needs no routing and exercises the date arithmetic alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "tests/routing/routingfixture.h"

namespace
{

using tarnutest::ThrownCode;
using tarnutest::WriteTextFile;

// Offers the set-up in stages, where Started() of the fixture runs it in one go, so that a test
// can catch the code thrown by InitLakeCells or InitRouting itself.
class RoutingInitTest : public tarnutest::RoutingTest
{
protected:
    // Bears the same number, 1, as the inflow of InternalInflow(); the messages expected below
    // name the pair by it.
    static constexpr const char* kInternalAbstraction = "AL 1 (modus = intern 0 0.5 1 mm)\n";

    // The routing of parts with its runoff handed over and, unless a test does it itself, its
    // lake cells set up; status receives the construction's.
    std::unique_ptr<abflussmodellklasse> Prepared(const Parts& parts, Runoff& runoff, int& status,
                                                  bool lakeCells = true)
    {
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        // A failed construction still returns an object, but one that has not been set up, so
        // callers have to check status before they use it.
        if (status == 0)
        {
            // Only pointers into runoff are passed on, which is why the tests declare runoff
            // before the routing: it is then destroyed after it.
            routing->SetQgArray(runoff.Arrays());
            if (lakeCells)
            {
                routing->InitLakeCells(false);
            }
        }
        return routing;
    }

    static std::string InternalInflow() { return "ZL 1 Q = intern " + Channel() + "\n"; }

    // A grid of the 4 x 3 world, rows 1..3 and columns 1..4, all cells value.
    struct Grid
    {
        explicit Grid(double value) : cells(4 * 5, value)
        {
            for (int r = 1; r <= 3; ++r)
            {
                // Row r starts at cell 5 (r - 1), so row 2 with its columns 1 to 4 lies in cells 6
                // to 9. Column 0 of each row is padding for the indexing from 1, and rows[0] stays
                // null.
                rows[r] = &cells[static_cast<std::size_t>(r) * 5 - 5];
            }
        }
        std::vector<double> cells;
        double* rows[4] = {};
    };
};

// The description's area follows the zone grid where the two differ by more than 0.001 km2, and
// an abstraction's limits keep their volumes over the new area.
TEST_F(RoutingInitTest, AreasFollowTheZoneGridBeyondATolerance)
{
    // Record 0 holds the total area and the other records hold fractions of it. Both values are
    // exact in binary, so the product is exactly 16 and can be compared with EXPECT_EQ. They must
    // be set before Build, which passes the records to the constructor.
    records_[0].share = 64.0;  // subbasin 10 covers a quarter: 16 km2
    records_[1].share = 0.25;
    struct Case
    {
        const char* area;
        bool adjusted;
    };
    constexpr Case kCases[] = {{"16.001", false}, {"15.999", false}, {"16.0011", true}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.area);
        Parts parts;
        parts.descriptions = Head(10, c.area) + "AL 1 (modus = extern a1.txt 2 0.5 4 mm)\n";
        // Starts at a value other than 0, so that a construction that never set it would fail the
        // assertion below.
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Build(parts, status);
        ASSERT_EQ(status, 0) << console_.str();
        const routingclass& d = routing->Description(1);
        const double given = std::stod(c.area);
        EXPECT_EQ(Logged("Basin 10: area in contr.file: "), c.adjusted) << console_.str();
        EXPECT_EQ(d.TGArea(), c.adjusted ? 16.0 : given);
        // The limits are depths in mm, so keeping the volume means scaling them by old area over
        // new area. For 16.0011 the ratio is 1.00006875, which turns the limit 2 into 2.0001375
        // and 4 into 4.000275.
        const double ratio = c.adjusted ? given / 16.0 : 1.0;
        EXPECT_DOUBLE_EQ(d.Abstraction(1).Threshold(), 2.0 * ratio);
        EXPECT_DOUBLE_EQ(d.Abstraction(1).Maximum(), 4.0 * ratio);
        EXPECT_EQ(d.AreaShare(0), 1.0);
    }
    EXPECT_TRUE(Logged(" <-> zone-grid 16 (adjusted to the latter)")) << console_.str();
}

// Internal inflows carry the water of exactly one abstraction of another outlet.
TEST_F(RoutingInitTest, LinksInternalInflowsWithTheirAbstractions)
{
    const std::string linkFault =
        "\n ---> Error in connecting internal abstractions with internal inflows:\n";
    struct Case
    {
        const char* name;
        std::string descriptions;
        int code;
        std::string message;
    };
    // Descriptions are numbered in the order of the text, not by subbasin code: in the second case
    // TG 20 is description 1 and takes the inflow first, so the fault is reported for description
    // 2, TG 30.
    const Case kCases[] = {
        {"an inflow without abstraction", Head(10) + InternalInflow(), 302,
         linkFault +
             "in routing description 1 for TG 10:\nInternal Inflow ZL 1 has no conenction to an "
             "internal abstraction.\nthis is not allowed\n"},
        {"two abstractions for one inflow",
         Head(20) + kInternalAbstraction + Head(30) + kInternalAbstraction + Head(10) +
             InternalInflow(),
         300,
         linkFault +
             "in routing description 2 for TG 30:\nInflow 1 is already connected to an internal "
             "abstraction.\nEach abstaction (AL-element) must be conencted to exactly one "
             "internal inflow(ZL-element)\n"},
        {"abstraction and inflow at one outlet", Head(10) + InternalInflow() + kInternalAbstraction,
         301,
         linkFault +
             "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for "
             "the same routing-subbasin TG 10.\nthis is not allowed\n"},
        {"an abstraction without inflow", Head(10) + kInternalAbstraction, 303,
         linkFault +
             "in routing description 1 for TG 10:\nInternal abstraction AL 1 is not connected to "
             "any internal inflow.\n"},
        {"linked", Head(20) + kInternalAbstraction + Head(10) + Tributary(30) + InternalInflow(), 0,
         "routing the initialization discharges"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Parts parts;
        parts.descriptions = c.descriptions;
        Runoff runoff(1, kSubbasins);
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Prepared(parts, runoff, status);
        // The faulty cases construct without error too, since the links are checked only in
        // InitRouting.
        ASSERT_EQ(status, 0) << console_.str();
        EXPECT_EQ(ThrownCode([&] { routing->InitRouting(); }), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        // The warm-up message must be missing after a linking fault, which shows that the links
        // are checked before any water is routed.
        EXPECT_EQ(Logged("routing the initialization discharges"), c.code == 0);
        if (std::string(c.name) == "linked")
        {
            const AL_class& abstraction = routing->Description(1).Abstraction(1);
            // Outlet and tributary are subbasin indices: the codes 10 and 30 have the indices 1
            // and 3 in the fixture, whereas TG 10 is description 2 here.
            EXPECT_EQ(abstraction.InflowOutlet(), 1);
            EXPECT_EQ(abstraction.InflowFirstTributary(), 3);
            // Compared with the description rather than with the 20 km2 of its text, because the
            // zone grid gives subbasin 10 only 1/45 of 45 km2, that is 1 km2.
            EXPECT_EQ(abstraction.InflowArea(), routing->Description(2).TGArea());
            EXPECT_EQ(abstraction.InflowFactor(), 1.0);
        }
        routing->ReleaseModule();
    }
}

// The channels are warmed up as often as the longest travel times of the descriptions take, at
// least once; channels read from grids are not.
TEST_F(RoutingInitTest, WarmsUpTheChannelsByTheirTravelTimes)
{
    // This entry has rows without cells; all cases below pass false to Prepared and so skip
    // InitLakeCells.
    AddPoolGrid("lake_codes");
    struct Case
    {
        const char* name;
        std::string descriptions;
        std::string lakeSection;
        int passes;  // 0: by the travel times
        bool warmedUp;
    };
    // The first case shortens the channel length L from 5000 to 10, so that the minimum of one
    // pass applies. In the second, TG 30 is both an outlet and a tributary of TG 10, so water
    // passes through two descriptions in turn.
    const Case kCases[] = {
        {"shorter than a step", Head(10) + Tributary(20, "2 20 5 50 1 25 15 0.005 10 10"),
         "[lake_model]\n0\n", 1, true},
        {"two descriptions", Head(30) + Tributary(40) + Head(10) + Tributary(30) + Tributary(20),
         "[lake_model]\n0\n", 0, true},
        {"channels read from grids", Head(10) + Tributary(20),
         "[lake_model]\n1\n1\n0.08\n0.001\n1\n", 0, false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Parts parts;
        parts.descriptions = c.descriptions;
        parts.more = c.lakeSection;
        Runoff runoff(1, kSubbasins);
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Prepared(parts, runoff, status, false);
        ASSERT_EQ(status, 0) << console_.str();
        routing->InitRouting();
        int hours = 0;
        // Tributaries of one description run side by side, so only the longest counts, while the
        // descriptions follow one another and add up. Longest times of 3 h and 5 h would give 8
        // passes. Each time is cut to whole hours before the comparison.
        for (int i = 1; i <= routing->DescriptionCount(); ++i)
        {
            int longest = 0;
            for (int ch = 1; ch <= routing->Description(i).ChannelCount(); ++ch)
            {
                longest = std::max(
                    longest,
                    static_cast<int>(routing->Description(i).Channel(ch).table.travelTime[1]));
            }
            hours += longest;
        }
        const int passes = c.passes > 0 ? c.passes : std::max(1, hours);  // hourly steps
        // Makes sure that the case with two descriptions really needs more than one pass;
        // otherwise the minimum of one would hide a wrong sum.
        ASSERT_GT(passes, c.name == std::string("two descriptions") ? 1 : 0);
        // The number of passes is expected even for channels read from grids; only the message
        // about routing them is absent there.
        EXPECT_EQ(routing->WarmUpPasses(), passes);
        EXPECT_EQ(
            Logged("routing the initialization discharges (" + std::to_string(passes) + " times)"),
            c.warmedUp)
            << console_.str();
        routing->ReleaseModule();
    }
}

// With one instance the water input of the lake cells is copied into "PrecOnLakes"; without
// lakes nothing is counted or copied.
TEST_F(RoutingInitTest, LakeCellsTakeTheirWaterInput)
{
    // The value -9999 marks cells without a lake, which leaves two lake cells, the count expected
    // in the console text.
    Grid lakes(-9999.0);
    lakes.rows[1][2] = 5.0;
    lakes.rows[2][3] = 5.0;
    Grid ponding(7.0);
    Grid transpiration(0.5);
    Grid input(0.0);
    for (int r = 1; r <= 3; ++r)
    {
        for (int col = 1; col <= 4; ++col)
        {
            // Gives each cell its own value, such as 12 at row 1, column 2 and 23 at row 2, column
            // 3, so that a copy from a wrong cell or with swapped indices shows up.
            input.rows[r][col] = 10.0 * r + col;
        }
    }
    struct Case
    {
        const char* name;
        const char* lakeSection;
        bool transpiration;
        int code;
        bool copied;
    };
    constexpr Case kCases[] = {
        {"lakes on", "[lake_model]\n1\n1\n0.08\n0.001\n0\n", true, 0, true},
        {"lakes off", "[lake_model]\n0\n", true, 0, false},
        {"a lake grid missing", "[lake_model]\n1\n1\n0.08\n0.001\n0\n", false, 33, false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Frees the entries from 2 on for this case. Without it the transpiration grid of an
        // earlier case would still be found and the last case could not fail. The entries are
        // emptied before the names because they point into those strings.
        std::fill(pool_.begin() + 2, pool_.end(), GridPoolEntry{});
        poolNames_.clear();
        AddPoolGrid("lake_codes", lakes.rows);
        AddPoolGrid("ponding_storage", ponding.rows);
        if (c.transpiration)
        {
            AddPoolGrid("real_transpiration0", transpiration.rows);
        }
        AddPoolGrid("throughfall0", input.rows);
        Parts parts;
        parts.more = c.lakeSection;
        Runoff runoff(1, kSubbasins);
        int status = -1;
        std::unique_ptr<abflussmodellklasse> routing = Prepared(parts, runoff, status, false);
        // The missing grid does not disturb the construction; it is noticed in InitLakeCells,
        // which throws 33.
        ASSERT_EQ(status, 0) << console_.str();
        const int code = ThrownCode([&] { routing->InitLakeCells(false); });
        EXPECT_EQ(code, c.code);
        if (code != 0)
        {
            EXPECT_TRUE(Logged("real_transpiration0 not found in memory")) << console_.str();
            continue;
        }
        EXPECT_EQ(Logged("lakeCellsPerMPIRank[0] 2"), c.copied) << console_.str();
        routing->InitRouting();
        RunStep(*routing, 1, 60);
        // The grid exists in the pool with the lake model switched off as well, and then has to be
        // zero throughout.
        const Matrix precOnLakes = pool_[routing->GetPrecOnLakesIndex()].data;
        for (int r = 1; r <= 3; ++r)
        {
            for (int col = 1; col <= 4; ++col)
            {
                const bool lake = lakes.rows[r][col] > -9999.0;
                EXPECT_EQ(precOnLakes[r][col], lake && c.copied ? input.rows[r][col] : 0.0)
                    << r << " " << col;
            }
        }
        routing->ReleaseModule();
    }
}

// The window of observations steps by the calendar: months, leap days, two-digit years and the
// hour 24 that ends a day.
TEST(RoutingDates, MinutesStepByTheCalendar)
{
    struct Case
    {
        const char* name;
        RoutingDate later;
        RoutingDate earlier;
        std::int64_t minutes;
    };
    // The year 2000 is a leap year as a multiple of 400, so 28 February to 1 March takes two days,
    // or 2880 minutes; 1900 is a multiple of 100 only and takes one.
    constexpr Case kCases[] = {
        {"leap day", {2000, 3, 1, 0}, {2000, 2, 28, 0}, 2 * 1440},
        {"no leap day in 1900", {1900, 3, 1, 0}, {1900, 2, 28, 0}, 1440},
        {"across the year", {2001, 1, 1, 1}, {2000, 12, 31, 23}, 120},
        {"hour 24 is the next day's 0", {2000, 1, 2, 0}, {2000, 1, 1, 24}, 0},
        {"two-digit years", {84, 6, 1, 12}, {1984, 6, 1, 0}, 720},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MinutesOfDate(c.later) - MinutesOfDate(c.earlier), c.minutes);
    }
    // Dates that the calendar does not have yield the marker kNoMinutes instead of rolling over
    // into the next month or year.
    EXPECT_EQ(MinutesOfDate({2001, 2, 29, 0}), kNoMinutes);
    EXPECT_EQ(MinutesOfDate({2000, 13, 1, 0}), kNoMinutes);
    // On the way back, midnight comes out as hour 0 of the new day and not as hour 24 of the old
    // one, although both are accepted as input.
    EXPECT_TRUE(DateOfMinutes(MinutesOfDate({2000, 2, 29, 23}) + 60) ==
                (RoutingDate{2000, 3, 1, 0}));
}

}  // namespace
