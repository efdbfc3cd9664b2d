// The land-use layer and parameter grids and their daily update, computed by all instances
// together, against the same basin computed by one instance alone in each process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/landusefixture.h"
#include "tests/framework/mpi/gridfixtures.h"

namespace
{

using landusetest::kNoFailure;
using landusetest::LanduseModel;
using landusetest::ThrownCode;
using tarnutest::Decomposed;

// Four values for each curve, one for each of the four days in JulDays. Four of the five land uses
// below share this text; the grass row gives its numbers in a plain list instead.
const std::string kCurves =
    "RootDist = 0.4; TReduWet = 0.9; HReduDry = 3.45; Albedo = 0.1 0.2 0.3 0.15;\n"
    "  rsc = 80 40 60 80; LAI = 1 5 3 1; Z0 = 0.5 1 1.5 0.5; VCF = 0.5 1 0.8 0.5;\n"
    "  RootDepth = 0.2 1.0 0.6 0.2; AltDep = 0.01 0.01 -0.01 0;\n";
// Shared by the beech and the oak. The meadow writes its own values, as its reset day is 300 and
// not 33.
const std::string kDormancy =
    "  F* = 60; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 33; maxStartJDforDP1 = 200;\n";

// One land use of every curve method; the multilayer rows put two of them into each cell.
const std::string kLanduse =
    "5\n10 crop { method = VariableDayCount;\n  " + kCurves +
    "  JulDays = 1 100 200 366; StartVegetationPeriodForBalance = 2;\n"
    "  StopVegetationPeriodForBalance = 3; JDVegetationResetForBalance = 45;\n}\n"
    "20 grass 0.2 100 101 102 103 104 105 106 107 108 109 110 111 110 140 250 280 1 2 3 4 0.01 "
    "0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.5 3.45\n"
    "30 beech { method = DynamicPhenology_1;\n  " +
    kCurves + "  JulDays = 1 -1 30 366;\n" + kDormancy +
    "}\n"
    "40 meadow { method = DynamicPhenology_3;\n  " +
    kCurves +
    "  JulDays = 1 60 120 366; ForcingThreshold = -1 150 -1 -1;\n"
    "  DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 200;\n}\n"
    "60 oak { method = DynamicPhenology_4;\n  " +
    kCurves + "  JulDays = 40 100 200 300;\n" + kDormancy +
    "  DP4_t0_dorm = 300; DP4_t1_dorm = 40; DP4_T0 = 5; DP4_T1 = 4; DP4_Par_a = 100;\n"
    "  DP4_Par_b = -10; DP4_T_xylstop = 14; DP4_t_xs1 = 50; DP4_SPSLF = 3;\n}\n";
// Codes 5, 6 and 7 are what Build puts into the landuse grid. Together they use each of the five
// land uses once, and code 6 leaves its second layer empty with -9999, so that cells with one
// layer are covered too.
const std::string kMultiLayer =
    "3\n5 mixed { Landuse_Layers = 10, 30; }\n6 open { Landuse_Layers = 20, -9999; }\n"
    "7 wood { Landuse_Layers = 40, 60; }\n";

constexpr int kStartDay = 32;  // 1 February
// The run covers the days 32 to 91 of the year, from 1 February to 1 April.
constexpr int kDays = 60;

// Depends on nothing but row and column, so the divided and the single model get the same heights
// to the last bit. Row 1, column 1 lies at 400 + 37 + 11 = 448.
double Altitude(int row, int column)
{
    return 400.0 + 37.0 * row + 11.0 * column;
}

// A pure function of cell and day, as both models must be driven by identical values. The linear
// part rises by 29.5 over the run, and the sine adds a swing of about a week so that warm and cold
// days alternate.
double Temperature(int row, int column, int day)
{
    // From frost in early February to spring warmth at the end of March.
    return -6.0 + 0.5 * (day - kStartDay) + 0.3 * row - 0.2 * column + 3.0 * std::sin(0.9 * day);
}

// The date of the run's day i (0 = 1 February 2001).
void Date(int i, int& day, int& month)
{
    // With i = 0 this is day 32, 1 February; i = 28 gives day 60, 1 March; and i = 59 gives day
    // 91, 1 April.
    const int dayOfYear = kStartDay + i;
    // The limits 59 and 90 are the last days of February and March in a year without a leap day,
    // which 2001 is. Days before 32 would give no valid date.
    day = dayOfYear <= 59 ? dayOfYear - 31 : (dayOfYear <= 90 ? dayOfYear - 59 : dayOfYear - 90);
    month = dayOfYear <= 59 ? 2 : (dayOfYear <= 90 ? 3 : 4);
}

// Both models pass through this one function before SetUp, so their tables, grids and start date
// can't drift apart.
void Build(LanduseModel& model)
{
    model.SetTables(kLanduse, kMultiLayer);
    // Inside the basin the codes 5 to 7 change from cell to cell: row 1, column 1 gives 3 % 3 = 0
    // and thus 5. Outside stands 99, which the multilayer table doesn't contain, so using an
    // outside cell would not go by as a valid land use.
    model.AddGrid("landuse",
                  [&model](int r, int c) { return model.Basin(r, c) ? 5 + (r + 2 * c) % 3 : 99; });
    model.AddBasinGrid("albedo", 0.3);
    // The zeros only create the grid; SetTemperature fills in the values of the day before each
    // daily step.
    model.AddBasinGrid("temperature", 0.0);
    // Must stay in step with kStartDay and Date, which take day 32 as the first day of the run.
    model.SetStartDate(1, 2, 2001);
}

// Must be called before Day for the same date. It fills the rows the model holds, including those
// around its own share, and thus needs no exchange between instances.
void SetTemperature(LanduseModel& model, int day)
{
    double** temperature = model.Grid("temperature");
    for (int r = model.FirstHeldRow(); r <= model.LastHeldRow(); ++r)
    {
        for (int c = 1; c <= model.Columns(); ++c)
        {
            temperature[r][c] = model.Basin(r, c) ? Temperature(r, c, day) : -9999.0;
        }
    }
}

// The grids whose halo cells must also be right after SetUp. All of them appear in AllGrids too,
// where only the instance's own cells are compared.
const std::vector<std::string> kExchanged = {"landuse",
                                             "landuse1",
                                             "landuse2",
                                             "root_depth1",
                                             "root_depth2",
                                             "vegetation_coverage_degree1",
                                             "leaf_area_index2",
                                             "RoughnessLength1",
                                             "SurfaceCanopyResistance2",
                                             "SurfaceIntercepResistance1",
                                             "SurfaceEvaporationResistance"};

// Six single grids and fourteen for each of the two layers, 34 names in all. A grid missing from
// the pool fails the null check in ExpectSame, so a misspelt name doesn't pass silently.
std::vector<std::string> AllGrids()
{
    std::vector<std::string> names = {"landuse",
                                      "albedo",
                                      "SurfaceEvaporationResistance",
                                      "TemperatureAVG",
                                      "StartDayOfLeaveFall",
                                      "TemperatureMOVAVG7"};
    for (int k = 1; k <= 2; ++k)
    {
        for (const char* base :
             {"landuse", "root_depth", "vegetation_coverage_degree", "leaf_area_index",
              "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength",
              "VegetationStart", "VegetationStop", "VegetationDuration", "SumOfForcingUnits",
              "Pheno_start", "SumOfChillingUnits", "FStar_ForcingThreshold"})
        {
            // The number is appended as text, so "landuse" becomes "landuse1" and "landuse2", the
            // grids of the two layers.
            names.push_back(base + std::to_string(k));
        }
    }
    return names;
}

class LanduseGridsMpiTest : public tarnutest::TempDirTest
{
protected:
    // Counts the cells of this instance (and, with halo, the halo cells it receives) whose value
    // differs from the single instance's; reports the first.
    void ExpectSame(const std::string& name, LanduseModel& shared, LanduseModel& alone,
                    const Decomposed& run, bool halo, const std::string& when)
    {
        double** a = shared.Grid(name);
        double** b = alone.Grid(name);
        // A fatal assertion in a helper leaves just the helper. The test goes on with the next
        // grid, while the pointers below are not followed when null.
        ASSERT_NE(a, nullptr) << name;
        ASSERT_NE(b, nullptr) << name;
        int differences = 0;
        std::ostringstream first;
        for (int r = shared.FirstHeldRow(); r <= shared.LastHeldRow(); ++r)
        {
            for (int c = 1; c <= shared.Columns(); ++c)
            {
                // Own cells are compared in every call, halo cells only on request, since not
                // every grid is exchanged between instances.
                const bool compared = run.Own(r, c) || (halo && run.Halo(r, c));
                // An exact comparison without a tolerance. A value that is not a number differs
                // even from itself and is therefore counted.
                if (compared && a[r][c] != b[r][c])
                {
                    // The counter is raised in the test itself, so the text is built for the first
                    // difference alone and a wrong grid gives one message, not one for each cell.
                    if (differences++ == 0)
                    {
                        first << " first at " << r << "," << c << ": " << a[r][c] << " instead of "
                              << b[r][c];
                    }
                }
            }
        }
        EXPECT_EQ(differences, 0) << name << " " << when << first.str();
    }
    void ExpectSameStack(const std::string& name, int levels, LanduseModel& shared,
                         LanduseModel& alone, const Decomposed& run, const std::string& when)
    {
        // The level is the first index of a stack here, followed by row and column. Halo cells are
        // left out.
        double*** a = shared.Stack(name);
        double*** b = alone.Stack(name);
        ASSERT_NE(a, nullptr) << name;
        ASSERT_NE(b, nullptr) << name;
        int differences = 0;
        for (int level = 0; level < levels; ++level)
        {
            for (int r = shared.FirstHeldRow(); r <= shared.LastHeldRow(); ++r)
            {
                for (int c = 1; c <= shared.Columns(); ++c)
                {
                    // The ownership test comes first, so the values of foreign cells are not even
                    // read.
                    differences += run.Own(r, c) && a[level][r][c] != b[level][r][c] ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(differences, 0) << name << " " << when;
    }

    // Must precede diag_, which keeps writing to this stream until it is destroyed itself.
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

TEST_F(LanduseGridsMpiTest, GridsAgreeWithOneInstance)
{
    for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
    {
        SCOPED_TRACE(basin.name);
        Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
        // The decomposition is the sole difference between the two models. Without it the second
        // one computes the whole basin in each process.
        LanduseModel shared(diag_, basin.basin, Altitude, run.decomposition);
        LanduseModel alone(diag_, basin.basin, Altitude);
        Build(shared);
        Build(alone);
        // The thrown code is turned into a value, so that a failed set-up ends the test with that
        // code in the message.
        ASSERT_EQ(ThrownCode([&] { shared.SetUp(); }), kNoFailure);
        ASSERT_EQ(ThrownCode([&] { alone.SetUp(); }), kNoFailure);
        // The widest row of the multilayer table has two layers. The names with the suffixes 1 and
        // 2 in AllGrids rest on this number.
        ASSERT_EQ(shared.Settings().GetLanduseLayerCount(), 2);

        for (const std::string& name : AllGrids())
        {
            ExpectSame(name, shared, alone, run, false, "at the start");
        }
        for (const std::string& name : kExchanged)
        {
            // Checked at the start only, right after SetUp; the comparison after the run is
            // confined to own cells.
            ExpectSame(name, shared, alone, run, true, "at the start, halo");
        }
        for (const char* name : {"MultipleStartTimes1", "MultipleStartTimes2"})
        {
            ExpectSameStack(name, 5, shared, alone, run, "at the start");
        }

        for (int i = 0; i < kDays; ++i)
        {
            int day = 0;
            int month = 0;
            Date(i, day, month);
            // Both models get the temperature of the same day before either takes its step. Day is
            // then called once for each date without a gap, as sums and moving averages build on
            // the days before.
            SetTemperature(shared, kStartDay + i);
            SetTemperature(alone, kStartDay + i);
            ASSERT_EQ(ThrownCode([&] { shared.Day(day, month, 2001); }), kNoFailure);
            ASSERT_EQ(ThrownCode([&] { alone.Day(day, month, 2001); }), kNoFailure);
        }
        const std::string when = "after " + std::to_string(kDays) + " days";
        for (const std::string& name : AllGrids())
        {
            ExpectSame(name, shared, alone, run, false, when);
        }
        for (const char* name : {"MultipleStartTimes1", "MultipleStartTimes2"})
        {
            ExpectSameStack(name, 5, shared, alone, run, when);
        }
        // The name stands for a grid and a stack: AllGrids covers the former, and this call
        // compares the eight levels of the latter.
        ExpectSameStack("TemperatureMOVAVG7", 8, shared, alone, run, when);

        // The season has started somewhere, so that the phenology was at work.
        int started = 0;
        // Layer 2 holds beech in code 5 and oak in code 7. The single model is searched over all
        // rows, so each instance reaches the same verdict even if no started cell lies in its
        // share.
        double** start = alone.Grid("Pheno_start2");
        for (int r = 1; r <= alone.Rows(); ++r)
        {
            for (int c = 1; c <= alone.Columns(); ++c)
            {
                started += alone.Basin(r, c) && start[r][c] > 33 ? 1 : 0;
            }
        }
        EXPECT_GT(started, 0);
    }
}

TEST_F(LanduseGridsMpiTest, EndOfRunDayListsAgreeWithOneInstance)
{
    const char* kEndFile = "MultipleStartTimes1_End";
    // The highest level index. Each cell has the levels 0 to 4, hence the loop below that includes
    // kLevels and gives five values a cell.
    constexpr int kLevels = 4;
    for (const bool ascii : {true, false})
    {
        for (const tarnutest::NamedBasin& basin : tarnutest::Basins())
        {
            SCOPED_TRACE(std::string(basin.name) + (ascii ? ", ascii" : ", binary"));
            // Lives outside the inner block because the models are gone by the time the file is
            // compared.
            std::vector<double> expected;
            {
                Decomposed run(basin.basin, tarnutest::EqualMeasures(), diag_);
                LanduseModel shared(diag_, basin.basin, Altitude, run.decomposition);
                LanduseModel alone(diag_, basin.basin, Altitude);
                Build(shared);
                Build(alone);
                // Gives the model the owner of each cell as a grid, with -9999 where the owner is
                // negative and the cell thus belongs to no instance.
                shared.AddGrid("MPIRegions", [&run](int r, int c)
                               { return run.owners[r][c] >= 0 ? run.owners[r][c] : -9999.0; });
                ASSERT_EQ(ThrownCode([&] { shared.SetUp(); }), kNoFailure);
                ASSERT_EQ(ThrownCode([&] { alone.SetUp(); }), kNoFailure);
                for (int i = 0; i < kDays; ++i)
                {
                    int day = 0;
                    int month = 0;
                    Date(i, day, month);
                    SetTemperature(shared, kStartDay + i);
                    SetTemperature(alone, kStartDay + i);
                    ASSERT_EQ(ThrownCode([&] { shared.Day(day, month, 2001); }), kNoFailure);
                    ASSERT_EQ(ThrownCode([&] { alone.Day(day, month, 2001); }), kNoFailure);
                }
                // Copied while the single model still exists; the pointer is worthless after the
                // block.
                double*** list = alone.Stack("MultipleStartTimes1");
                ASSERT_NE(list, nullptr);
                for (int r = 1; r <= alone.Rows(); ++r)
                {
                    for (int c = 1; c <= alone.Columns(); ++c)
                    {
                        for (int k = 0; k <= kLevels; ++k)
                        {
                            // The order must be that of the file: rows, then columns, then the
                            // levels of a cell together. In memory the level is the first index,
                            // so the values are rearranged here.
                            expected.push_back(alone.Basin(r, c) ? list[k][r][c] : -9999.0);
                        }
                    }
                }
                // Set last, after the daily steps. The list is written when the models are
                // destroyed at the end of this block, and these switches choose whether and in
                // which form.
                shared.Settings().WriteAsciiGrids = ascii;
                shared.Settings().WriteDoubleGrids = true;
                shared.Settings().setupComplete = true;
            }
            // The file is complete only when every instance has destroyed its models, so none may
            // read before all have arrived here.
            MPI_Barrier(MPI_COMM_WORLD);
            const std::vector<double> values = landusetest::StackFileValues(kEndFile, ascii, true);
            // Twelve header values come before the cells. The size is checked first because the
            // lines below index and slice the vector.
            ASSERT_EQ(values.size(), 12 + expected.size());
            EXPECT_EQ(values[11], kLevels);
            EXPECT_EQ(std::vector<double>(values.begin() + 12, values.end()), expected);
            // Holds the first instance back from deleting the file while others are still reading
            // it.
            MPI_Barrier(MPI_COMM_WORLD);
            if (tarnutest::Rank() == 0)
            {
                // The next pass uses the same name. With the old file gone, it can't pass on the
                // output of an earlier form or basin.
                std::remove(kEndFile);
            }
        }
    }
}

}  // namespace
