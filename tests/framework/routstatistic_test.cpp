/*
 * Checks the statistic that writes routed discharge per subbasin as text, together with the
 * measures of its fit to observations. The first tests feed six sums per series straight into the
 * fit functions. The others run the life of a statistic, from construction through WriteHeader,
 * one line per step and WriteGoodnessOfFit to CloseStatistic, and compare the text file, the zone
 * table and the shared table of statistics. The fixture owns these arrays and hands out pointers
 * to them, so they must stay in place while a statistic lives.
 */
#include "framework/routstatistic.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

using SigIntHandler = void (*)(int);

// Passing a null new action makes sigaction report the current handler without changing it. The
// tests use this to see that SIGINT is back at its default after a write, also after one that
// failed.
SigIntHandler SigIntAction()
{
    struct sigaction current = {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

// Errors are thrown as plain integers, so only those are caught; an exception of another type
// passes through and fails the test. A result of 0 means that nothing was thrown.
int ThrownCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

// The six sums of one zone and shift: residual count, sum and sum of squares, observation count,
// sum and sum of squares.
struct FitSums
{
    double values[6];
};

// Hand-computed sums of small series (r = F - O).
// O = 1, 2, 3, 4 and F = 1.5, 2, 2.5, 4.5: r = 0.5, 0, -0.5, 0.5.
//   sum r = 0.5, sum r^2 = 0.75, sum O = 10, sum O^2 = 30, s_o^2 = (30 - 100/4) / 3 = 5/3.
//   Nash-Sutcliffe: 1 - sum r^2 / sum (O - mean)^2 = 1 - 0.75 / 5 = 0.85
//   (= 1 - (0.75/3) / (5/3)); coefficient of variation: e = (0.75 - 0.25/4) / 3 = 0.6875/3,
//   1 - (0.6875/3) / (5/3) = 1 - 0.1375 = 0.8625.
constexpr FitSums kFourPoints = {{4, 0.5, 0.75, 4, 10, 30}};
// O = 2, 4, 6 and F = 3, 4, 5: r = 1, 0, -1; s_o^2 = (56 - 144/3) / 2 = 4; e = 2/2 = 1 both ways:
//   1 - 1/4 = 0.75.
constexpr FitSums kUnbiased = {{3, 0, 2, 3, 12, 56}};
// O = 2, 4, 6 and F = 3, 5, 7: r = 1, 1, 1; Nash-Sutcliffe 1 - (3/2) / 4 = 0.625; the residuals
//   never vary, e = (3 - 9/3) / 2 = 0, so the coefficient of variation is 1.
constexpr FitSums kBiased = {{3, 3, 3, 3, 12, 56}};

// The value 1 arises in two ways. A perfect simulation reaches it by the formula, 1 - 0 / 4. Fewer
// than three residuals, fewer than three observations or observations without variance make the
// formula unusable, and 1 is then the fallback.
TEST(RoutStatisticFit, MeasuresFromTheSums)
{
    struct Case
    {
        const char* name;
        FitSums sums;
        double rSquare;
        double coefficientOfVariation;
    };
    const Case kCases[] = {
        {"four points", kFourPoints, 0.85, 0.8625},
        {"unbiased", kUnbiased, 0.75, 0.75},
        {"biased", kBiased, 0.625, 1.0},
        {"perfect simulation", {{3, 0, 0, 3, 12, 56}}, 1.0, 1.0},
        {"two observations", {{3, 0, 2, 2, 6, 20}}, 1.0, 1.0},
        {"two residuals", {{2, 0, 2, 3, 12, 56}}, 1.0, 1.0},
        {"no sums", {{0, 0, 0, 0, 0, 0}}, 1.0, 1.0},
        // O = 5, 5, 5: s_o^2 = (75 - 225/3) / 2 = 0.
        {"observations never vary", {{3, 0, 2, 3, 15, 75}}, 1.0, 1.0},
        // O = 1, 2, 3 and F = 4, 5, 9: r = 3, 3, 6, s_o^2 = (14 - 12) / 2 = 1;
        //   1 - (54/2) / 1 = -26; e = (54 - 144/3) / 2 = 3, 1 - 3 = -2.
        {"worse than the mean", {{3, 12, 54, 3, 6, 14}}, -26.0, -2.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // The flag picks the measure: false gives the Nash-Sutcliffe value, true the coefficient
        // of variation, which takes the mean residual out first. Only the second ignores a
        // constant offset.
        EXPECT_NEAR(routstatistic::FitMeasure(c.sums.values, false), c.rSquare, 1e-14);
        EXPECT_NEAR(routstatistic::FitMeasure(c.sums.values, true), c.coefficientOfVariation,
                    1e-14);
    }
}

// The sums of a series as the routing adds them, one step after the other.
FitSums SumsOf(const std::vector<double>& routed, const std::vector<double>& observed)
{
    FitSums sums = {{0, 0, 0, 0, 0, 0}};
    // Runs over the observed values, so the routed series must be at least as long. Two empty
    // series leave all six sums at 0, which is the case of nothing compared.
    for (std::size_t t = 0; t < observed.size(); ++t)
    {
        const double r = routed[t] - observed[t];
        sums.values[0] += 1.0;
        sums.values[1] += r;
        sums.values[2] += r * r;
        sums.values[3] += 1.0;
        sums.values[4] += observed[t];
        sums.values[5] += observed[t] * observed[t];
    }
    return sums;
}

// Equal values summed in doubles leave a variance of rounding, not 0 (-2e-16 per step for a gauge
// at 0.697 m3/s), which would divide a measure into one of 1e15: it counts as 0, so that no value
// lies above 1, and the fallback says why. A small but real spread is measured.
TEST(RoutStatisticFit, AVarianceWithinRoundingIsZero)
{
    struct Case
    {
        const char* name;
        std::vector<double> routed;
        std::vector<double> observed;
        routstatistic::FitFallback fallback;
        double rSquare;
        double coefficientOfVariation;
    };
    // The value 0.697 has no exact binary form, so the sum and the sum of squares of 47 copies
    // carry rounding errors that do not cancel to a variance of exactly 0.
    const std::vector<double> constant(47, 0.697);
    std::vector<double> routed(47);
    std::vector<double> biased(47);
    for (std::size_t t = 0; t < routed.size(); ++t)
    {
        routed[t] = 0.6 + 0.01 * static_cast<double>(t % 7);
        biased[t] = routed[t] + 0.1;
    }
    // Nash-Sutcliffe of routed + 0.1 against routed, from its definition in two passes:
    // 1 - sum r^2 / sum (O - mean)^2; the residuals never vary, so the coefficient is 1.
    double mean = 0.0;
    for (double o : routed)
    {
        mean += o / static_cast<double>(routed.size());
    }
    double spread = 0.0;
    for (double o : routed)
    {
        spread += (o - mean) * (o - mean);
    }
    // Each residual is 0.1, hence the 0.01 per step. With 47 steps and a spread of about 0.01825
    // this gives 1 - 0.47 / 0.01825, about -24.8: a constant offset ruins this measure while the
    // coefficient of variation stays at 1.
    const double biasedEfficiency = 1.0 - static_cast<double>(routed.size()) * 0.01 / spread;
    // O alternates 0.697 and 0.698 around F = 0.6975: r = -+0.0005 and O - mean = +-0.0005 by
    // hand, so the squared errors equal the observations' spread: 0 in both measures.
    std::vector<double> alternating(48);
    for (std::size_t t = 0; t < alternating.size(); ++t)
    {
        alternating[t] = t % 2 == 0 ? 0.697 : 0.698;
    }
    const Case kCases[] = {
        {"a constant gauge", routed, constant, routstatistic::FitFallback::kObservedConstant, 1.0,
         1.0},
        {"residuals of one value", biased, routed, routstatistic::FitFallback::kNone,
         biasedEfficiency, 1.0},
        {"one step compared",
         {0.7},
         {0.636},
         routstatistic::FitFallback::kFewerThanThree,
         1.0,
         1.0},
        {"nothing compared", {}, {}, routstatistic::FitFallback::kNothingCompared, 1.0, 1.0},
        {"a spread of 0.001", std::vector<double>(48, 0.6975), alternating,
         routstatistic::FitFallback::kNone, 0.0, 0.0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const FitSums sums = SumsOf(c.routed, c.observed);
        EXPECT_EQ(routstatistic::FallbackOf(sums.values), c.fallback);
        const double rSquare = routstatistic::FitMeasure(sums.values, false);
        const double variation = routstatistic::FitMeasure(sums.values, true);
        // The tolerance is wider than in the test of the plain sums because a small spread is the
        // difference of large numbers: 48 observations near 0.6975 have a sum of squares of about
        // 23.35 but a spread of only 0.000012, so several digits are lost.
        EXPECT_NEAR(rSquare, c.rSquare, 1e-6);
        EXPECT_NEAR(variation, c.coefficientOfVariation, 1e-6);
        EXPECT_LE(rSquare, 1.0);
        EXPECT_LE(variation, 1.0);
    }
}

// Subbasins with codes 3 and 7 and their header values.
class RoutStatisticTest : public tarnutest::TempDirTest
{
protected:
    RoutStatisticTest()
    {
        // Zones 1 and 2 carry the codes 3 and 7 that show up as column heads. Entry 0 only fills
        // the place in front of them; Step leaves it out and no expected header names its code.
        zones_ = {{0, 0, 1, 0, 0}, {0, 0, 3, 0.5, 0}, {0, 0, 7, 0.5, 0}};
        zoneTable_ = zones_.data();
        // One entry more than the capacity, so that a write past the usable range lands in memory
        // the tests can inspect instead of beyond the vector.
        table_.assign(kStatisticTableCapacity + 1, StatisticEntry{});
        // Every shift without sums except where a test sets them.
        for (int k = 0; k < routstatistic::kShifts; ++k)
        {
            // Six sums for each of three zones, with zone 0 included.
            linear_[k].assign(18, 0.0);
            logarithmic_[k].assign(18, 0.0);
            // Taken after assign, which may move the storage; resizing these vectors later would
            // leave the pointers stale.
            linearPointers_[k] = linear_[k].data();
            logPointers_[k] = logarithmic_[k].data();
        }
    }

    ~RoutStatisticTest() override { ResetCtrlC(); }

    // Sets the status to -1 first, so that a test expecting 0 proves that the constructor reported
    // success. An empty list is passed as a null pointer with length 0. The statistic gets
    // addresses inside the fixture and must therefore be destroyed before it.
    std::unique_ptr<routstatistic> Make(int code, const std::vector<int>& list = {},
                                        const char* file = "q.txt")
    {
        status_ = -1;
        return std::make_unique<routstatistic>(
            status_, &diag_, table_.data(), kStatisticTableCapacity, nullptr, 1, 1, &zoneTable_,
            headerValues_, 2, code, 5, file, nullptr, static_cast<int>(list.size()),
            list.empty() ? nullptr : list.data());
    }

    // One step as the routing makes it: 1 to count and weight and the discharge to the sum.
    void Step(routstatistic& statistic, long hour, double q3, double q7)
    {
        // Comes before the adding, because the zone totals grow by +=. With code 2001 the steps
        // 1.25 and 2.5 must give lines of 1.25000 and 2.50000, so the first step has to be gone
        // from the totals before the second is added.
        statistic.NewInterval();
        // The leading 0 is a filler that lets j index this array and the zone table alike.
        const double q[3] = {0.0, q3, q7};
        for (int j = 1; j <= 2; ++j)
        {
            zones_[j].count += 1.0;
            zones_[j].weight += 1.0;
            zones_[j].sum += q[j];
        }
        statistic.StoreRoutedLine(2020, 6, 30, hour);
    }

    // Shifts run from -kMaxShift upwards and are moved so that the lowest one gets index 0. Within
    // a shift each zone has six consecutive values: zone 2 fills places 12 to 17.
    void SetSums(std::vector<double>* sums, int shift, int zone, const FitSums& values)
    {
        for (int i = 0; i < 6; ++i)
        {
            sums[shift + routstatistic::kMaxShift][6 * zone + i] = values.values[i];
        }
    }

    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::vector<ZoneRecord> zones_;
    ZoneRecord* zoneTable_ = nullptr;
    // Indexed by zone number like the zone table, so the value at index 0 is never shown: 12.5
    // belongs to code 3 and 230.25 to code 7.
    double headerValues_[3] = {0.0, 12.5, 230.25};
    std::vector<StatisticEntry> table_;
    std::vector<double> linear_[routstatistic::kShifts];
    std::vector<double> logarithmic_[routstatistic::kShifts];
    double* linearPointers_[routstatistic::kShifts] = {};
    double* logPointers_[routstatistic::kShifts] = {};
    int status_ = -1;
    std::ostringstream console_;
    // Needs console_ declared before it, since it takes that stream's address. The tests read
    // messages from the console stream only, so the diagnostic file goes to the null device.
    DiagStream diag_{&console_, "/dev/null", 4};
};

// Compares the whole file byte for byte. Sums are set at three shifts only; the other places keep
// zero sums and show the fallback 1.0000. The SIGINT checks after the header and after the blocks
// make sure that neither call leaves a changed handler behind.
TEST_F(RoutStatisticTest, FileWithHeaderLinesAndGoodnessOfFit)
{
    SetSums(linear_, 0, 1, kFourPoints);
    SetSums(linear_, 0, 2, kUnbiased);
    SetSums(linear_, -10, 1, kBiased);
    SetSums(logarithmic_, 10, 2, kBiased);
    auto statistic = Make(2001);
    ASSERT_EQ(status_, 0);
    EXPECT_EQ(statistic->ValuesPerLine(), 2);
    EXPECT_EQ(
        statistic->WriteHeader("Qrouted", "routing_model", table_.data(), kStatisticTableCapacity),
        1);
    EXPECT_EQ(SigIntAction(), SIG_DFL);
    Step(*statistic, 1, 1.25, 40.0);
    Step(*statistic, 2, 2.5, 0.125);
    statistic->WriteGoodnessOfFit(linearPointers_, logPointers_);
    EXPECT_EQ(SigIntAction(), SIG_DFL);
    statistic->CloseStatistic();

    std::string expected =
        "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\n"
        "Qrouted_submodel:routing_model\n"
        "--\t--\t--\t--\t12.5000000\t230.2500000\n"
        "2020\t 6\t30\t 1\t1.25000\t40.00000\n"
        "2020\t 6\t30\t 2\t2.50000\t0.12500\n";
    const std::string separator = "----------------------\n";
    expected += separator;
    struct Block
    {
        const char* lower;
        const char* upper;
        std::string shiftZero;   // values at shift 0
        std::string shiftMinus;  // values at shift -10
        std::string shiftPlus;   // values at shift +10
    };
    // The coefficient rows at shifts -10 and 10 read 1.0000 although sums are set there, because
    // the residuals of kBiased never vary. Those two rows look the same as the fallback; the
    // R-square rows with 0.6250 are the ones that prove which shift and zone were read.
    const Block kBlocks[] = {
        {"lin. R-square", "LIN. R-SQUARE", "\t0.8500\t0.7500", "\t0.6250\t1.0000",
         "\t1.0000\t1.0000"},
        {"log. R-square", "LOG. R-SQUARE", "\t1.0000\t1.0000", "\t1.0000\t1.0000",
         "\t1.0000\t0.6250"},
        {"coeff.var.lin", "COEFF.VAR.LIN", "\t0.8625\t0.7500", "\t1.0000\t1.0000",
         "\t1.0000\t1.0000"},
        {"coeff.var.log", "COEFF.VAR.LOG", "\t1.0000\t1.0000", "\t1.0000\t1.0000",
         "\t1.0000\t1.0000"},
    };
    for (const Block& block : kBlocks)
    {
        // Each block has 21 lines, and the line of shift 0 stands out by its upper-case label.
        for (int shift = -10; shift <= 10; ++shift)
        {
            expected += (shift == 0 ? block.upper : block.lower) + std::string("\t") +
                        std::to_string(shift);
            if (shift == 0)
            {
                expected += block.shiftZero;
            }
            else if (shift == -10)
            {
                expected += block.shiftMinus;
            }
            else if (shift == 10)
            {
                expected += block.shiftPlus;
            }
            else
            {
                expected += "\t1.0000\t1.0000";
            }
            expected += "\n";
        }
        expected += separator;
    }
    EXPECT_EQ(tarnutest::ReadTextFile("q.txt"), expected);

    // The zone table holds the linear coefficient of variation at shift 0.
    EXPECT_EQ(zones_[1].count, 1.0);
    EXPECT_NEAR(zones_[1].sum, 0.8625, 1e-14);
    EXPECT_EQ(zones_[2].count, 1.0);
    EXPECT_NEAR(zones_[2].sum, 0.75, 1e-14);
}

// Subbasin 3 has an observed column that held nothing in the run, subbasin 7 none: the first
// compared nothing and writes nodata, not the perfect fit 1 that the second writes as before; a
// shift with residuals keeps its measure.
TEST_F(RoutStatisticTest, ObservedZoneWithoutResidualsWritesNodata)
{
    SetSums(linear_, -10, 1, kFourPoints);
    auto statistic = Make(2001);
    ASSERT_EQ(status_, 0);
    statistic->WriteHeader("Qrouted", "routing_model", table_.data(), kStatisticTableCapacity);
    Step(*statistic, 1, 1.25, 40.0);
    // Indexed by zone number, so the true at index 1 belongs to code 3. The other tests leave this
    // argument out, and zones without residuals then keep the value 1.
    const bool observedZones[3] = {false, true, false};
    statistic->WriteGoodnessOfFit(linearPointers_, logPointers_, observedZones);
    statistic->CloseStatistic();
    const std::string text = tarnutest::ReadTextFile("q.txt");
    // At shift -10 subbasin 3 has the sums of kFourPoints and keeps 0.8500: nodata is decided for
    // each shift and not once for the whole zone.
    EXPECT_NE(text.find("lin. R-square\t-10\t0.8500\t1.0000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LIN. R-SQUARE\t0\t-9999.0000\t1.0000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("coeff.var.log\t10\t-9999.0000\t1.0000\n"), std::string::npos) << text;
    // The nodata value also reaches the zone table, so whoever reads the measure there must be
    // ready for it.
    EXPECT_EQ(zones_[1].sum, -9999.0);
    EXPECT_EQ(zones_[2].sum, 1.0);
}

// The thousands digit picks the columns and the kind of total, the rest of the code how many steps
// make a line. Modes 2 and 4 show all subbasins as mean or sum, 5 and 6 only the listed ones, and
// 1 writes dates without values. Code 4002 turns 2 and 6 into 8.00000, while 2002 gives 4.00000. A
// line over two steps bears the date of the last one, here hour 1.
TEST_F(RoutStatisticTest, LinesPerModeAndAggregation)
{
    const std::string kBoth = "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\n";
    const std::string kBothValues = "--\t--\t--\t--\t12.5000000\t230.2500000\n";
    struct Case
    {
        const char* name;
        int code;
        std::vector<int> list;
        std::string header1;
        std::string header3;
        std::string lines;
    };
    // Steps: subbasin 3 gives 2 then 6, subbasin 7 gives 4 then 8.
    const Case kCases[] = {
        {"every step",
         2001,
         {},
         kBoth,
         kBothValues,
         "2020\t 6\t30\t 0\t2.00000\t4.00000\n2020\t 6\t30\t 1\t6.00000\t8.00000\n"},
        {"listed subbasin",
         5001,
         {7},
         "YY\tMM\tDD\tHH\t\"7\"\n",
         "--\t--\t--\t--\t230.2500000\n",
         "2020\t 6\t30\t 0\t4.00000\n2020\t 6\t30\t 1\t8.00000\n"},
        {"mean of two steps", 2002, {}, kBoth, kBothValues, "2020\t 6\t30\t 1\t4.00000\t6.00000\n"},
        {"sum of two steps", 4002, {}, kBoth, kBothValues, "2020\t 6\t30\t 1\t8.00000\t12.00000\n"},
        {"sum of two steps, listed",
         6002,
         {3},
         "YY\tMM\tDD\tHH\t\"3\"\n",
         "--\t--\t--\t--\t12.5000000\n",
         "2020\t 6\t30\t 1\t8.00000\n"},
        {"no zone columns",
         1001,
         {},
         "YY\tMM\tDD\tHH\n",
         "--\t--\t--\t--\n",
         "2020\t 6\t30\t 0\n2020\t 6\t30\t 1\n"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the new statistic enters itself into a table without
        // leftovers.
        table_.assign(kStatisticTableCapacity + 1, StatisticEntry{});
        auto statistic = Make(c.code, c.list);
        ASSERT_EQ(status_, 0);
        statistic->WriteHeader("Q", "r", table_.data(), kStatisticTableCapacity);
        Step(*statistic, 0, 2.0, 4.0);
        Step(*statistic, 1, 6.0, 8.0);
        // Lines may still sit in the statistic's buffer, so the file is read only after closing.
        statistic->CloseStatistic();
        // The cases share one file name and compare its full content, so each statistic has to
        // start the file anew instead of appending.
        EXPECT_EQ(tarnutest::ReadTextFile("q.txt"),
                  c.header1 + "Q_submodel:r\n" + c.header3 + c.lines);
    }
}

TEST_F(RoutStatisticTest, HeaderEntersRoutedAndObservedStatistics)
{
    auto statistic = Make(5001, {7});
    ASSERT_EQ(status_, 0);
    EXPECT_EQ(statistic->ObservedValuesPerLine(), 1);
    // The result is the index of the observed entry, which directly follows the routed one. Index
    // 0 can never be an observed entry, which leaves 0 free to mean that none was made.
    EXPECT_EQ(statistic->WriteHeader("Q", "r", table_.data(), kStatisticTableCapacity), 1);
    const StatisticEntry& routed = table_[0];
    const StatisticEntry& observed = table_[1];
    EXPECT_EQ(routed.valuesPerLine, 1);
    EXPECT_STREQ(routed.name, "Q_submodel:r");
    // Codes and header values in an entry count from 1 and hold only the columns shown: with just
    // subbasin 7 listed, its code stands at place 1 although it is zone 2.
    EXPECT_EQ(routed.codes[1], 7u);
    EXPECT_EQ(routed.shares[1], 230.25);
    EXPECT_EQ(observed.valuesPerLine, 1);
    EXPECT_STREQ(observed.name, "observed Runoff");
    EXPECT_EQ(observed.codes[1], 7u);
    EXPECT_EQ(observed.shares[1], 230.25);
    // The entry points at the statistic's own array instead of holding a copy, so a value stored
    // by the owner shows in the table at once.
    EXPECT_EQ(observed.currentValues, statistic->ObservedValues());
    EXPECT_TRUE(table_[2].IsFree());

    // The owner's observed values are what the table shows; routed values follow each line.
    statistic->ObservedValues()[1] = 3.5;
    Step(*statistic, 4, 1.0, 9.0);
    EXPECT_EQ(observed.currentValues[1], 3.5);
    EXPECT_EQ(routed.currentValues[1], 9.0);
}

// Two statistics take entries 0 to 3 in pairs. Closing the first must free exactly its own pair
// and leave the second, behind the gap, where it is, since the indices already handed out stay in
// use.
TEST_F(RoutStatisticTest, CloseClearsTheRoutedAndTheObservedEntry)
{
    auto statistic = Make(2001);
    auto other = Make(2001, {}, "other.txt");
    ASSERT_EQ(statistic->WriteHeader("Q", "r", table_.data(), kStatisticTableCapacity), 1);
    ASSERT_EQ(other->WriteHeader("Q2", "r", table_.data(), kStatisticTableCapacity), 3);
    statistic->CloseStatistic();
    for (int i : {0, 1})
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(table_[i].IsFree());
        EXPECT_EQ(table_[i].name, nullptr);
    }
    EXPECT_STREQ(table_[2].name, "Q2_submodel:r");
    EXPECT_EQ(table_[3].currentValues, other->ObservedValues());
}

// A statistic needs two neighbouring entries. With the first free one at 5 they become 5 and 6. If
// only the last usable entry is free, the routed statistic takes it and the result is 0, as there
// is no room for the observed one. In a full table neither is entered.
TEST_F(RoutStatisticTest, ObservedStatisticNeedsTheNextEntry)
{
    double taken[1] = {0.0};
    struct Case
    {
        const char* name;
        int firstFree;
        int expected;
        bool routedEntered;
    };
    constexpr Case kCases[] = {
        {"both fit", 5, 6, true},
        {"first free is the last usable one", kStatisticTableCapacity - 1, 0, true},
        {"table full", kStatisticTableCapacity, 0, false},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        table_.assign(kStatisticTableCapacity + 1, StatisticEntry{});
        for (int i = 0; i < c.firstFree; ++i)
        {
            // A current-value pointer that is not null is enough to mark an entry as occupied; all
            // of them may share the one dummy value, which is never read here.
            table_[i].currentValues = taken;
        }
        auto statistic = Make(2001);
        EXPECT_EQ(statistic->WriteHeader("Q", "r", table_.data(), kStatisticTableCapacity),
                  c.expected);
        if (c.firstFree < kStatisticTableCapacity)
        {
            // Guarded because in a full table this index would be the spare entry, which has its
            // own check below and must stay free in each case.
            EXPECT_EQ(table_[c.firstFree].IsFree(), !c.routedEntered);
        }
        EXPECT_TRUE(table_[kStatisticTableCapacity].IsFree());
        statistic->CloseStatistic();
    }
    // A second routed statistic takes the two entries behind the first.
    table_.assign(kStatisticTableCapacity + 1, StatisticEntry{});
    auto first = Make(2001, {}, "a.txt");
    auto second = Make(2001, {}, "b.txt");
    EXPECT_EQ(first->WriteHeader("Q", "r", table_.data(), kStatisticTableCapacity), 1);
    EXPECT_EQ(second->WriteHeader("Q", "r", table_.data(), kStatisticTableCapacity), 3);
}

// Such a code is a valid way to switch the output off: the status is 0, no entry is made in the
// table, and the later calls of the usual sequence leave the text empty.
TEST_F(RoutStatisticTest, CodeUpTo1000WritesNothing)
{
    auto statistic = Make(1000);
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(statistic->WriteHeader("Q", "r", table_.data(), kStatisticTableCapacity), 0);
    Step(*statistic, 0, 1.0, 1.0);
    statistic->WriteGoodnessOfFit(linearPointers_, logPointers_);
    statistic->CloseStatistic();
    EXPECT_TRUE(table_[0].IsFree());
    EXPECT_EQ(tarnutest::ReadTextFile("q.txt"), "");
}

// On Linux /dev/full can be opened, but each write fails as if the disk were full, which separates
// the write error 18 from the open error 15. The error must surface inside WriteHeader, so the
// header has to be flushed there, and a failed header may leave no entry in the table.
TEST_F(RoutStatisticTest, FullDiskIsAWriteError)
{
    auto header = Make(2001, {}, "/dev/full");
    EXPECT_EQ(ThrownCode([&] { header->WriteHeader("Q", "r", table_.data(), 200); }), 18);
    EXPECT_TRUE(table_[0].IsFree());
    EXPECT_EQ(SigIntAction(), SIG_DFL);

    auto fit = Make(2001, {}, "/dev/full");
    // Called without a header before it, so the failure comes from writing the blocks and not from
    // an earlier line.
    EXPECT_EQ(ThrownCode([&] { fit->WriteGoodnessOfFit(linearPointers_, logPointers_); }), 18);
    EXPECT_TRUE(Logged("write error /dev/full ! (18)")) << console_.str();

    // A directory of the same name cannot be opened for writing. The constructor passes without a
    // throw; the error appears in WriteHeader, which is the call that opens the file.
    std::filesystem::create_directory("taken");
    auto taken = Make(2001, {}, "taken");
    EXPECT_EQ(ThrownCode([&] { taken->WriteHeader("Q", "r", table_.data(), 200); }), 15);
    EXPECT_TRUE(Logged("error opening \ntaken")) << console_.str();
}

// A file-size limit makes the file run full during the blocks: the data lines stay, no block does.
TEST_F(RoutStatisticTest, FailedBlocksLeaveTheLinesWhole)
{
    auto statistic = Make(2001);
    statistic->WriteHeader("Q", "r", table_.data(), 200);
    Step(*statistic, 0, 2.0, 4.0);
    // Puts the data lines on disk, so that their size is known and the limit can be set just above
    // it.
    statistic->FlushBuffer();
    const std::string lines = tarnutest::ReadTextFile("q.txt");

    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction savedXfsz = {};
    struct sigaction ignore = {};
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit returns an error instead, which the statistic can report as 18.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &savedXfsz);
    struct rlimit limit = saved;
    // Leaves room for 100 bytes, while the blocks take 84 lines of about 30 bytes each. The first
    // part would thus fit, and the final check proves that nothing of it remains in the file. Only
    // the soft limit is lowered, which allows raising it again afterwards.
    limit.rlim_cur = lines.size() + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int code =
        ThrownCode([&] { statistic->WriteGoodnessOfFit(linearPointers_, logPointers_); });
    // The limit holds for all files of the process, so it is lifted before the checks, whose
    // messages may go to a log file as well.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &savedXfsz, nullptr);
    EXPECT_EQ(code, 18);
    EXPECT_EQ(tarnutest::ReadTextFile("q.txt"), lines);
}

}  // namespace
