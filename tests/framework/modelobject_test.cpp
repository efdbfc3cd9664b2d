/*
 * Checks a model base class from construction to release: settings, buffers, name limits,
 * statistics, interpolation, date keys and the log file. A derived class makes inherited members
 * public so that tests can compare them directly. Every test runs on a fixture whose diagnostic
 * stream sends its console output to a string. Refusals arrive as thrown integers, which a helper
 * turns into return values, and the matching message is then searched for in that string.
 */
#include "framework/modelobject.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

// Republishes inherited members through using-declarations and fixes the arguments that no test
// varies: ASCII grids on, double grids off, both directories and a spin-up of 1. The pointers
// default to null.
class TestModel : public modelobject
{
public:
    explicit TestModel(DiagStream* diag, const char* controlFilePath = "run.ctl.$$$",
                       std::int64_t* cells = nullptr, std::vector<HaloRun>* sends = nullptr,
                       std::vector<HaloRun>* receives = nullptr)
        : modelobject(diag, controlFilePath, true, false, "init/", "out/", cells, sends, receives,
                      1, nullptr)
    {
    }

    using modelobject::active;
    using modelobject::cellsPerInstance;
    using modelobject::controlFileName;
    using modelobject::daysPerMonth;
    using modelobject::DefaultOutputDirectory;
    using modelobject::endDay;
    using modelobject::endHour;
    using modelobject::endKey;
    using modelobject::endMonth;
    using modelobject::endYear;
    using modelobject::hourShift;
    using modelobject::InitialStateDirectory;
    using modelobject::instanceCount;
    using modelobject::lineBuffer;
    using modelobject::moduleName;
    using modelobject::rank;
    using modelobject::receiveRuns;
    using modelobject::sendRuns;
    using modelobject::SetModuleName;
    using modelobject::spinUp;
    using modelobject::workBuffer;
    using modelobject::WriteAsciiGrids;
    using modelobject::WriteDoubleGrids;
};

class ModelObjectTest : public tarnutest::TempDirTest
{
protected:
    // Resets the allocation hook even when a fatal assertion ended the test early; otherwise a
    // failure armed here could strike in the next test. It runs before the members below are
    // destroyed.
    ~ModelObjectTest() override { memorytesting::FailAllocationAfter(-1); }

    // The console shows every message without its level prefix.
    void ExpectLogged(const std::string& text)
    {
        EXPECT_NE(console_.str().find(text), std::string::npos) << console_.str();
    }

    // Must stay declared before diag_, which is given its address: members are built in this order
    // and destroyed in reverse.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

// Returns 0 when nothing was thrown, so a thrown 0 would look like success. Exceptions of types
// other than int pass through to the caller.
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

TEST_F(ModelObjectTest, ConstructionKeepsTheSettingsAndZeroedBuffers)
{
    std::int64_t cells[3] = {1, 2, 3};
    TestModel model(&diag_, "run.ctl.$$$", cells);

    int rank = -1;
    int size = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    EXPECT_EQ(model.rank, rank);
    EXPECT_EQ(model.instanceCount, size);
    EXPECT_STREQ(model.controlFileName, "run.ctl.$$$");
    EXPECT_TRUE(model.WriteAsciiGrids);
    EXPECT_FALSE(model.WriteDoubleGrids);
    EXPECT_STREQ(model.InitialStateDirectory, "init/");
    EXPECT_STREQ(model.DefaultOutputDirectory, "out/");
    // Compares addresses, not contents: the model keeps the caller's array, which therefore has to
    // outlive it.
    EXPECT_EQ(model.cellsPerInstance, cells);
    EXPECT_EQ(model.sendRuns, nullptr);
    EXPECT_EQ(model.receiveRuns, nullptr);
    EXPECT_EQ(model.spinUp, 1);
    EXPECT_EQ(model.active, 0);
    EXPECT_STREQ(model.moduleName, "");
    for (std::size_t i = 0; i < modelobject::kTextBufferSize; ++i)
    {
        ASSERT_EQ(model.lineBuffer[i], '\0') << i;
        ASSERT_EQ(model.workBuffer[i], '\0') << i;
    }
    // Entry 0 is a filler so that the month number is the index. February has 28 days here,
    // without a leap day.
    const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 1; month <= 12; ++month)
    {
        EXPECT_EQ(model.daysPerMonth[month], kDays[month]) << month;
    }
}

TEST_F(ModelObjectTest, FailedConstructionAllocationIsMemoryErrorOne)
{
    // Lets each of four allocations fail in turn: with 0 successes the first one fails, with 3 the
    // fourth. All must end in the same code and message.
    for (int successes = 0; successes < 4; ++successes)
    {
        SCOPED_TRACE(successes);
        // Without clearing, the message of an earlier pass would satisfy the search below.
        console_.str("");
        memorytesting::FailAllocationAfter(successes);
        EXPECT_EQ(ThrownCode([&] { TestModel model(&diag_); }), 81);
        ExpectLogged("memory allocation error in  (1");
    }
}

TEST_F(ModelObjectTest, ControlFileNameBeyondItsBufferIsRefused)
{
    const std::string longest(1200, 'c');
    TestModel fits(&diag_, longest.c_str());
    EXPECT_EQ(std::string(fits.controlFileName), longest);

    const std::string tooLong(1201, 'c');
    EXPECT_EQ(ThrownCode([&] { TestModel model(&diag_, tooLong.c_str()); }), 28);
    ExpectLogged("control-file name longer than 1200 characters: ccc");
}

TEST_F(ModelObjectTest, StatisticsOfWeightedValues)
{
    // Count is the sum of the weights and sum the weighted total. For the quarter weights, 27 *
    // 0.25 = 6.75 over 5 * 0.25 = 1.25 gives the mean 5.4. The deviation divides by count - 1: for
    // 2, 4, 9 around 5 it is sqrt((9 + 1 + 16) / 2) = sqrt(13). At a count of 2 or less it is
    // nodata, even when five values were added.
    struct Case
    {
        const char* name;
        std::vector<double> values;
        double weight;
        double count, minimum, maximum, sum, mean, deviation;
    };
    const Case kCases[] = {
        {"nodata only", {-9999.0, -9999.0}, 1.0, 0.0, 0.0, 0.0, 0.0, -9999.0, -9999.0},
        {"at threshold + 1 ignored", {-9998.0, 3.0}, 1.0, 1.0, 3.0, 3.0, 3.0, 3.0, -9999.0},
        {"three values", {2.0, 4.0, 9.0}, 1.0, 3.0, 2.0, 9.0, 15.0, 5.0, std::sqrt(13.0)},
        {"two values", {2.0, 4.0}, 1.0, 2.0, 2.0, 4.0, 6.0, 3.0, -9999.0},
        {"nodata among values",
         {4.0, -9999.0, 9.0, 2.0},
         1.0,
         3.0,
         2.0,
         9.0,
         15.0,
         5.0,
         std::sqrt(13.0)},
        // Extremes follow the values whatever the weights.
        {"half weights", {2.0, 4.0, 9.0}, 0.5, 1.5, 2.0, 9.0, 7.5, 5.0, -9999.0},
        {"quarter weights", {6.0, 4.0, 3.0, 5.0, 9.0}, 0.25, 1.25, 3.0, 9.0, 6.75, 5.4, -9999.0},
    };
    TestModel model(&diag_);
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // One model serves all cases, so this must also drop what the previous case accumulated.
        model.ResetStatistics(-9999.0);
        for (double value : c.values)
        {
            model.AddToStatistics(value, c.weight);
        }
        double count, minimum, maximum, sum, mean, deviation;
        model.GetStatistics(count, minimum, maximum, sum, mean, deviation);
        EXPECT_DOUBLE_EQ(count, c.count);
        EXPECT_DOUBLE_EQ(minimum, c.minimum);
        EXPECT_DOUBLE_EQ(maximum, c.maximum);
        EXPECT_DOUBLE_EQ(sum, c.sum);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_DOUBLE_EQ(deviation, c.deviation);
    }
}

TEST_F(ModelObjectTest, InterpolateOnTheLineThroughTwoPoints)
{
    // Points outside x1 .. x2 are extrapolated, not clamped: the falling line has slope (6 - 10) /
    // (3 - 1) = -2, so x = 0 gives 10 + 2 = 12. Equal abscissas have no slope and yield y1.
    struct Case
    {
        const char* name;
        double x1, y1, x2, y2, x, expected;
    };
    constexpr Case kCases[] = {
        {"equal abscissas give y1", 1, 10, 1, 20, 5, 10},
        {"inside", 0, 0, 10, 100, 2.5, 25},
        {"beyond x2", 0, 0, 10, 100, 20, 200},
        {"before x1, falling line", 1, 10, 3, 6, 0, 12},
    };
    TestModel model(&diag_);
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(model.Interpolate(c.x1, c.y1, c.x2, c.y2, c.x), c.expected);
    }
}

TEST_F(ModelObjectTest, EndOfRunKeepsItsDateKey)
{
    TestModel model(&diag_);
    model.SetEndOfRun(2000, 12, 31, 24);
    EXPECT_EQ(model.endKey, 2000L * 93000 + 12 * 7750 + 31 * 250 + 24);
    EXPECT_EQ(model.endYear, 2000);
    EXPECT_EQ(model.endMonth, 12);
    EXPECT_EQ(model.endDay, 31);
    EXPECT_EQ(model.endHour, 24);

    // The last hour of a month or year keys below the first hour of the next.
    EXPECT_LT(model.DateKey(2000, 1, 31, 24), model.DateKey(2000, 2, 1, 0));
    // A day spans 250 keys, a month 31 * 250 = 7750 and a year 12 * 7750 = 93000. Hour 24 of 31
    // December gives 186100774, still 226 below 186101000 for the next midnight.
    EXPECT_LT(model.DateKey(2000, 12, 31, 24), model.DateKey(2001, 1, 1, 0));
    EXPECT_LT(model.DateKey(2000, 3, 5, 23), model.DateKey(2000, 3, 5, 24));
}

TEST_F(ModelObjectTest, SimpleSettersAndGetters)
{
    TestModel model(&diag_);
    model.SetMessageInterval(24);
    EXPECT_EQ(model.GetMessageInterval(), 24);
    model.hourShift = 1.5;
    EXPECT_EQ(model.GetTimeShift(), 1.5);
    model.SetActive(1);
    EXPECT_EQ(model.active, 1);
}

TEST_F(ModelObjectTest, ModuleNameHoldsAtMostHundredCharacters)
{
    TestModel model(&diag_);
    const std::string longest(100, 'm');
    model.SetModuleName(longest);
    EXPECT_EQ(std::string(model.moduleName), longest);
    // A shorter name after the longest one shows that no old characters remain behind it.
    model.SetModuleName("snow_model");
    EXPECT_STREQ(model.moduleName, "snow_model");

    EXPECT_EQ(ThrownCode([&] { model.SetModuleName(std::string(101, 'm')); }), 17);
    ExpectLogged("module name longer than 100 characters");
    EXPECT_STREQ(model.moduleName, "snow_model");
}

TEST_F(ModelObjectTest, WriteModelLogAppendsStampedLinesOnTheFirstInstanceOnly)
{
    TestModel model(&diag_);
    model.WriteModelLog("first run");
    model.WriteModelLog("second run");
    std::ifstream log("modell_0.log");
    std::vector<std::string> lines;
    // Each call adds two lines, the time stamp and then the text, hence four lines for two calls.
    for (std::string line; std::getline(log, line);)
    {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), 24u);  // the C library's time stamp
    EXPECT_EQ(lines[1], ": first run");
    EXPECT_EQ(lines[3], ": second run");

    std::filesystem::remove("modell_0.log");
    // Changes the rank held by the object, not the process, so the branch for other instances runs
    // even in a single-process run.
    model.rank = 3;
    model.WriteModelLog("not written");
    EXPECT_FALSE(std::filesystem::exists("modell_0.log"));
    EXPECT_FALSE(std::filesystem::exists("modell_3.log"));
}

TEST_F(ModelObjectTest, WriteModelLogIgnoresALogThatCannotBeOpened)
{
    // A directory of the log's name makes opening the file fail.
    std::filesystem::create_directory("modell_0.log");
    TestModel model(&diag_);
    model.WriteModelLog("lost");
    EXPECT_TRUE(std::filesystem::is_directory("modell_0.log"));
}

TEST_F(ModelObjectTest, ReleaseModuleLogsAndFreesTheBuffers)
{
    TestModel model(&diag_);
    model.SetModuleName("snow_model");
    model.ReleaseModule();
    ExpectLogged("deleting module snow_model");
    EXPECT_EQ(model.moduleName, nullptr);
    EXPECT_EQ(model.controlFileName, nullptr);
    EXPECT_EQ(model.lineBuffer, nullptr);
    EXPECT_EQ(model.workBuffer, nullptr);
    // A second release and the destructor find nothing left to free.
    model.ReleaseModule();
}

}  // namespace
