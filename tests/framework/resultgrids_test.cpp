/*
 * Drives a result model through chosen dates and checks which files a write code leaves behind and
 * which cell values they hold. Each test allocates a grid, registers it in the model's pool with a
 * code and a file name, then calls SetDate and WriteResultGrids for each step. What is written
 * depends on the date against the end of the run, so both are set before the writes under test.
 * Results are judged from outside, by listing the output directory and reading files back, and in
 * places from the counters and sums kept in the pool entry.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "tests/framework/resultfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::AsciiGridValues;
using tarnutest::FilesIn;
using tarnutest::kResultNodata;
using tarnutest::ResultModel;

// Entries from 4 on stay free for helper grids: AddVegetationGrids fills 4, 5 and 6, and the test
// of calls without a grid uses kGrid + 1.
constexpr int kGrid = 3;  // pool entry of the grid under test
// Rows and columns count from 1 in the grids, and a dot is a cell outside the basin. Cell (1, 1)
// is therefore outside, while (2, 2) and (2, 3), which most value checks read, are inside.
// Changing the drawing moves those cells.
const tarnutest::DrawnBasin kBasin = {
    ".11.",
    "1111",
    "..1.",
};

// The last hour of a day is hour 24 of that day, not hour 0 of the next one; the cases for day,
// month and year ends rely on this.
struct Date
{
    long year, month, day, hour;
};

class ResultGridsTest : public tarnutest::TempDirTest
{
protected:
    // The subdirectory has to exist before a name such as run1/y.asc is written; the test of
    // outputName relies on it and does not create it itself.
    ResultGridsTest() { std::filesystem::create_directories("out/run1"); }

    // The last constructor argument goes with the width of binary values: with true, as here, the
    // binary test expects 8 bytes per value, while the thread test passes false and expects 4. The
    // model is handed the address of diag_, so it must not outlive the fixture; the tests keep it
    // in a local variable.
    std::unique_ptr<ResultModel> NewModel(bool ascii = true)
    {
        return std::make_unique<ResultModel>(&diag_, kBasin, "out/", ascii, true);
    }

    // Must stay declared before diag_, which takes its address: members are built in the order of
    // declaration and destroyed in reverse, so the stream exists as long as its user.
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

// The digits of a write code act independently: the ones digit rules the current grid, the tens
// digit sums and means, the hundreds digit the extremes. Code 310, for example, gives the run sum,
// the minimum and the maximum, but no current grid. Each case compares the complete set of files,
// so a file too many fails just like a missing one.
TEST_F(ResultGridsTest, WriteCodesGiveTheirFilesAtTheirMoments)
{
    struct Case
    {
        const char* name;
        int writeCode;
        const char* fileName;
        std::vector<Date> steps;
        Date end;
        std::set<std::string> files;  // below the output directory, after the last step
    };
    // A run end that no step reaches. It keeps files bound to the end of the run out of a case:
    // code 2 with one date twice expects two stamped files and no plain x.grd.
    const Date far{2030, 1, 1, 24};
    // How to read the expected names: a stamp is the full date with a three-digit hour, as in
    // x_20160101.024. Aggregates carry two digits each for year and month, with month 00 for a
    // year, so January 2016 gives x_1601.sum and the whole year x_1600.sum. Daily aggregates put
    // the day into the extension, followed by s for a sum or m for a mean. Code 6 has its run end
    // on the last step and still expects no plain name, unlike codes 2, 5 and 8.
    const std::vector<Case> cases = {
        {"ones 0: nothing", 0, "x.grd", {{2016, 1, 1, 24}}, {2016, 1, 1, 24}, {}},
        {"ones 1: every call", 1, "x.grd", {{2016, 1, 1, 1}, {2016, 1, 1, 2}}, far, {"x.grd"}},
        {"ones 2: stamped every hour and the plain name at the end",
         2,
         "x.grd",
         {{2016, 1, 1, 1}, {2016, 1, 1, 2}, {2016, 1, 1, 3}},
         {2016, 1, 1, 3},
         {"x_20160101.001", "x_20160101.002", "x_20160101.003", "x.grd"}},
        {"ones 2: one date twice",
         2,
         "x.grd",
         {{2016, 1, 1, 1}, {2016, 1, 1, 1}},
         far,
         {"x_20160101.001", "x_20160101.001_001"}},
        {"ones 3: from the end of the run on", 3, "x.grd", {{2016, 1, 1, 24}}, far, {}},
        {"ones 3: at the end of the run",
         3,
         "x.grd",
         {{2016, 1, 1, 24}, {2016, 1, 2, 24}},
         {2016, 1, 2, 24},
         {"x.grd"}},
        {"ones 4: day end only", 4, "x.grd", {{2016, 1, 1, 12}}, far, {}},
        {"ones 4: day end", 4, "x.grd", {{2016, 1, 1, 12}, {2016, 1, 1, 24}}, far, {"x.grd"}},
        {"ones 5: day ends stamped, the plain name at the end",
         5,
         "x.grd",
         {{2016, 1, 1, 12}, {2016, 1, 1, 24}, {2016, 1, 2, 24}},
         {2016, 1, 2, 24},
         {"x_20160101.024", "x_20160102.024", "x.grd"}},
        {"ones 6: 28 February also in a leap year",
         6,
         "x.grd",
         {{2016, 2, 27, 24}, {2016, 2, 28, 24}, {2016, 2, 29, 24}, {2016, 3, 1, 24}},
         {2016, 3, 1, 24},
         {"x_20160228.024"}},
        {"ones 7: end of 31 December",
         7,
         "x.grd",
         {{2016, 12, 30, 24}, {2016, 12, 31, 24}, {2017, 1, 1, 24}},
         far,
         {"x_20161231.024"}},
        {"ones 8: filled at registration and every call, plain at the end",
         8,
         "x.grd",
         {{2016, 1, 1, 1}},
         {2016, 1, 1, 1},
         {"x.grd.filled", "x.grd"}},
        {"ones 9: never", 9, "x.grd", {{2016, 1, 1, 24}}, {2016, 1, 1, 24}, {}},
        {"tens 1: run sum with ones 5",
         15,
         "x.grd",
         {{2016, 1, 1, 24}, {2016, 1, 2, 24}},
         {2016, 1, 2, 24},
         {"x_20160101.024", "x_20160102.024", "x.grd", "x.sum"}},
        {"tens 2: yearly sum", 20, "x.grd", {{2016, 12, 31, 24}}, far, {"x_1600.sum"}},
        {"tens 3: monthly sum",
         30,
         "x.grd",
         {{2016, 1, 30, 24}, {2016, 1, 31, 24}},
         far,
         {"x_1601.sum"}},
        {"tens 4: daily sum", 40, "x.grd", {{2016, 3, 5, 24}}, far, {"x_1603.05s"}},
        {"tens 5: run mean", 50, "x.grd", {{2016, 1, 1, 24}}, {2016, 1, 1, 24}, {"x.mit"}},
        {"tens 6: yearly mean", 60, "x.grd", {{2016, 12, 31, 24}}, far, {"x_1600.mit"}},
        {"tens 7: monthly mean", 70, "x.grd", {{2016, 2, 28, 24}}, far, {"x_1602.mit"}},
        {"tens 8: daily mean",
         80,
         "x.grd",
         {{2016, 1, 1, 23}, {2016, 1, 1, 24}},
         far,
         {"x_1601.01m"}},
        {"tens 9: summed, never written", 90, "x.grd", {{2016, 1, 1, 24}}, {2016, 1, 1, 24}, {}},
        {"hundreds 3: extremes at the end only",
         300,
         "x.grd",
         {{2016, 1, 1, 24}, {2016, 1, 2, 24}},
         {2016, 1, 2, 24},
         {"x.min", "x.max"}},
        {"hundreds 1: minimum", 100, "x.grd", {{2016, 1, 1, 24}}, {2016, 1, 1, 24}, {"x.min"}},
        {"hundreds 2: maximum", 200, "x.grd", {{2016, 1, 1, 24}}, {2016, 1, 1, 24}, {"x.max"}},
        {"hundreds 4: no extremes", 400, "x.grd", {{2016, 1, 1, 24}}, {2016, 1, 1, 24}, {}},
        {"aggregates keep the directory of the name",
         310,
         "run1/x.grd",
         {{2016, 1, 1, 24}},
         {2016, 1, 1, 24},
         {"run1/x.sum", "run1/x.min", "run1/x.max"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Files left by the case before would otherwise enter the set that FilesIn returns.
        std::filesystem::remove_all("out");
        std::filesystem::create_directories("out/run1");
        auto model = NewModel();
        model->SetEndOfRun(c.end.year, c.end.month, c.end.day, c.end.hour);
        Matrix data = model->NewGrid(1.0);
        // Registration must follow the emptying of the directory, because the case for code 8
        // expects x.grd.filled to come from this call and not from a write.
        model->RegisterGrid(kGrid, c.fileName, data, nullptr, 0, "x", c.writeCode, 1,
                            model->Rows());
        for (const Date& d : c.steps)
        {
            model->SetDate(d.year, d.month, d.day, d.hour);
            model->WriteResultGrids(kGrid, true, false);
        }
        std::set<std::string> expected = c.files;
        // Names are relative to out and include subdirectories, as in run1/x.sum. Directories
        // themselves do not count: run1 exists in each case, yet several cases expect an empty
        // set.
        std::set<std::string> found = FilesIn("out");
        EXPECT_EQ(found, expected);
    }
}

// Follows one cell through three steps: column 3 receives 12, -6 and 30, so the files must show 30
// as current value, (12 - 6 + 30) / 3 = 12 as mean and -6 as minimum. The factor c makes the
// columns differ, so values written to the wrong column would be noticed.
TEST_F(ResultGridsTest, AggregatesHoldMeansAndExtremesOfTheOwnBasinCells)
{
    auto model = NewModel();
    model->SetEndOfRun(2016, 1, 3, 24);
    Matrix data = model->NewGrid(0.0);
    // Write code 351: current grid every call, run mean, minimum.
    model->RegisterGrid(kGrid, "x.grd", data, nullptr, 0, "x", 351, 1, model->Rows());
    // The smallest value sits in the middle and the largest comes last, so a minimum that merely
    // kept the first or the last step would fail.
    const double values[] = {4.0, -2.0, 10.0};
    for (int day = 1; day <= 3; ++day)
    {
        for (int r = 1; r <= model->Rows(); ++r)
        {
            for (int c = 1; c <= model->Columns(); ++c)
            {
                // Outside the basin a value no file may show.
                data[r][c] = model->Valid(r, c) ? values[day - 1] * c : 777.0;
            }
        }
        model->SetDate(2016, 1, day, 24);
        model->WriteResultGrids(kGrid, true, false);
    }
    const auto current = AsciiGridValues("out/x.grd");
    const auto mean = AsciiGridValues("out/x.mit");
    const auto minimum = AsciiGridValues("out/x.min");
    for (int r = 1; r <= model->Rows(); ++r)
    {
        for (int c = 1; c <= model->Columns(); ++c)
        {
            SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
            if (!model->Valid(r, c))
            {
                // The grid holds 777 here, so these three checks fail if the basin mask is left
                // out of the current grid or of either aggregate.
                EXPECT_EQ(current[r][c], kResultNodata);
                EXPECT_EQ(mean[r][c], kResultNodata);
                EXPECT_EQ(minimum[r][c], kResultNodata);
                continue;
            }
            EXPECT_EQ(current[r][c], 10.0 * c);
            // The mean is a quotient and may differ in the last bits, which EXPECT_DOUBLE_EQ
            // tolerates; the current value and the minimum involve no division and are compared
            // exactly.
            EXPECT_DOUBLE_EQ(mean[r][c], 4.0 * c);
            EXPECT_EQ(minimum[r][c], -2.0 * c);
        }
    }
    // The mean restarts after its write.
    EXPECT_EQ(model->Entry(kGrid).summedSteps, 0.0);
    // Cell (2, 1) lies inside the basin and had taken 4 - 2 + 10 = 12, so a zero shows that the
    // sum was cleared and not that the cell was skipped.
    EXPECT_EQ(model->Entry(kGrid).sum[2][1], 0.0);
}

// Day 1 has two steps with 1 and 3 and must give 2; day 2 has the single step 10 and must give 10.
// Without the restart the second file would hold (1 + 3 + 10) / 3, about 4.67.
TEST_F(ResultGridsTest, DailyMeanRestartsAfterEachDay)
{
    auto model = NewModel();
    model->SetEndOfRun(2030, 1, 1, 24);
    Matrix data = model->NewGrid(0.0);
    model->RegisterGrid(kGrid, "x.grd", data, nullptr, 0, "x", 80, 1, model->Rows());
    const struct
    {
        Date date;
        double value;
    } steps[] = {{{2016, 1, 1, 12}, 1.0}, {{2016, 1, 1, 24}, 3.0}, {{2016, 1, 2, 24}, 10.0}};
    for (const auto& step : steps)
    {
        data[2][2] = step.value;
        model->SetDate(step.date.year, step.date.month, step.date.day, step.date.hour);
        model->WriteResultGrids(kGrid, true, false);
    }
    EXPECT_EQ(AsciiGridValues("out/x_1601.01m")[2][2], 2.0);
    EXPECT_EQ(AsciiGridValues("out/x_1601.02m")[2][2], 10.0);
}

// The last argument of WriteResultGrids marks an intermediate call. The date already is the end of
// the run, so that flag alone holds back the sum and the extremes of code 311; the current grid is
// written regardless.
TEST_F(ResultGridsTest, IntermediateCallsWriteNoAggregates)
{
    auto model = NewModel();
    model->SetEndOfRun(2016, 1, 1, 24);
    Matrix data = model->NewGrid(2.0);
    model->RegisterGrid(kGrid, "x.grd", data, nullptr, 0, "x", 311, 1, model->Rows());
    model->SetDate(2016, 1, 1, 24);
    model->WriteResultGrids(kGrid, true, true);
    EXPECT_EQ(FilesIn("out"), (std::set<std::string>{"x.grd"}));
    model->WriteResultGrids(kGrid, true, false);
    EXPECT_EQ(FilesIn("out"), (std::set<std::string>{"x.grd", "x.sum", "x.min", "x.max"}));
    // Both calls were summed.
    EXPECT_EQ(AsciiGridValues("out/x.sum")[2][2], 4.0);
}

// Code 12 combines the stamped and plain current grid with the run sum. With outputName set, both
// current files take its directory and extension, while the sum is still derived from x.grd and
// lands directly in out.
TEST_F(ResultGridsTest, OutputNameNamesTheCurrentGridAndFileNameTheAggregates)
{
    auto model = NewModel();
    model->SetEndOfRun(2016, 1, 1, 24);
    Matrix data = model->NewGrid(2.0);
    GridPoolEntry& entry = model->Entry(kGrid);
    // The test owns this buffer. It is filled before the registration, so the entry already has
    // its output name when the grid is entered.
    entry.outputName = static_cast<char*>(std::calloc(modelobject::kTextBufferSize, 1));
    std::snprintf(entry.outputName, modelobject::kTextBufferSize, "%s", "run1/y.asc");
    model->RegisterGrid(kGrid, "x.grd", data, nullptr, 0, "x", 12, 1, model->Rows());
    model->SetDate(2016, 1, 1, 24);
    model->WriteResultGrids(kGrid, true, false);
    EXPECT_EQ(FilesIn("out"),
              (std::set<std::string>{"run1/y_20160101.024", "run1/y.asc", "x.sum"}));
    // Freed and cleared while the model still exists, so that the entry keeps no dangling pointer
    // when the model is destroyed at the end of the test.
    std::free(entry.outputName);
    entry.outputName = nullptr;
}

// With ownValues 0 the write copies level 1 of the stack into the plain grid before summing, so
// cell (2, 3) becomes 10 * 2 + 3 = 23 in the file and in memory. With ownValues 1 the grid keeps
// its own 5. One step is summed, so the sum equals the value.
TEST_F(ResultGridsTest, StackGridsTakeTheirFirstLevelUnlessTheOwnerComputesThem)
{
    for (const int ownValues : {0, 1})
    {
        SCOPED_TRACE("own values " + std::to_string(ownValues));
        std::filesystem::remove_all("out");
        std::filesystem::create_directories("out");
        auto model = NewModel();
        model->SetEndOfRun(2016, 1, 1, 24);
        Matrix data = model->NewGrid(5.0);
        Matrix3D stack = model->NewStack(1, model->Rows(), 2);
        for (int r = 1; r <= model->Rows(); ++r)
        {
            for (int c = 1; c <= model->Columns(); ++c)
            {
                // Index 0 and level 2 hold decoys of 100 and 200: reading the wrong level gives a
                // value that cannot be mistaken for 23.
                stack[r][c][0] = 100.0;
                stack[r][c][1] = 10.0 * r + c;
                stack[r][c][2] = 200.0;
            }
        }
        model->RegisterGrid(kGrid, "x.grd", data, stack, 2, "x", 10, 1, model->Rows());
        model->Entry(kGrid).ownValues = ownValues;
        model->SetDate(2016, 1, 1, 24);
        model->WriteResultGrids(kGrid, true, false);
        const auto sum = AsciiGridValues("out/x.sum");
        EXPECT_EQ(sum[2][3], ownValues == 0 ? 23.0 : 5.0);
        EXPECT_EQ(data[2][3], ownValues == 0 ? 23.0 : 5.0);
        // Cells outside the basin keep their value.
        EXPECT_EQ(data[1][1], 5.0);
        model->Delete3DMatrix(stack, 1, model->Rows());
    }
}

class VegetationPeriodTest : public ResultGridsTest
{
protected:
    // Registers the three vegetation grids of layer with start, stop and duration everywhere.
    void AddVegetationGrids(ResultModel& model, const std::string& layer, double start, double stop,
                            double duration)
    {
        // Starts right behind kGrid, so that the helper grids do not replace the grid under test.
        // They are registered with write code 0 and add no files of their own to the listing.
        int index = 4;
        // Deduction turns each literal into const char*, which gives the three pairs one type
        // although the literals differ in length; a braced list of mixed types could not be looped
        // over.
        for (const auto& [name, value] :
             {std::pair{"VegetationStart", start}, std::pair{"VegetationStop", stop},
              std::pair{"VegetationDuration", duration}})
        {
            model.RegisterGrid(index++, "veg.asc", model.NewGrid(value), nullptr, 0,
                               (name + layer).c_str(), 0, 1, model.Rows());
        }
    }
};

// The thousands digit rules these aggregates. The layer part of the helper names follows from the
// output name: x.grd looks for VegetationStart1, x_Layer_2.grd for VegetationStart_Layer_2. By the
// cases a step counts when start is 0 or 5 but not -1, and when stop is 0 or -1 but not 1. The
// steps 2, 4 and 6 add up to 12, and a duration of 3 gives the mean 4. With duration 0 the mean is
// nodata although the steps were summed, so the duration grid is the divisor.
TEST_F(VegetationPeriodTest, SumAndMeanAreWrittenOnTheWriteDayAndRestartOnTheResetDay)
{
    struct Case
    {
        const char* name;
        int writeCode;
        const char* outputName;
        const char* layer;
        double start, stop, duration;
        const char* file;
        double expected;  // at cell (2, 2) after steps of 2, 4 and 6
    };
    const Case cases[] = {
        {"sum", 1000, "x.grd", "1", 0.0, 0.0, 3.0, "x_0016_vegper.sum", 12.0},
        {"mean", 2000, "x.grd", "1", 5.0, -1.0, 3.0, "x_0016_vegper.mit", 4.0},
        {"digit 3 sums", 3000, "x.grd", "1", 0.0, 0.0, 3.0, "x_0016_vegper.sum", 12.0},
        {"layer", 1000, "x_Layer_2.grd", "_Layer_2", 0.0, 0.0, 3.0, "x_Layer_2_0016_vegper.sum",
         12.0},
        {"outside the period", 1000, "x.grd", "1", -1.0, 0.0, 3.0, "x_0016_vegper.sum", 0.0},
        {"after the period", 1000, "x.grd", "1", 0.0, 1.0, 3.0, "x_0016_vegper.sum", 0.0},
        {"mean without days", 2000, "x.grd", "1", 0.0, 0.0, 0.0, "x_0016_vegper.mit",
         kResultNodata},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("out");
        std::filesystem::create_directories("out");
        auto model = NewModel();
        model->SetEndOfRun(2030, 1, 1, 24);
        AddVegetationGrids(*model, c.layer, c.start, c.stop, c.duration);
        Matrix data = model->NewGrid(0.0);
        model->RegisterGrid(kGrid, c.outputName, data, nullptr, 0, "x", c.writeCode, 1,
                            model->Rows());
        GridPoolEntry& entry = model->Entry(kGrid);
        for (int day = 1; day <= 3; ++day)
        {
            data[2][2] = 2.0 * day;
            // Raised for the third day only. The expected 12 includes that day's 6, so the call
            // adds its value first and writes afterwards.
            entry.vegetationWriteFlag = day == 3 ? 1 : 0;
            model->SetDate(2016, 6, day, 24);
            model->WriteResultGrids(kGrid, true, false);
        }
        EXPECT_EQ(FilesIn("out"), (std::set<std::string>{c.file}));
        EXPECT_EQ(AsciiGridValues("out/" + std::string(c.file))[2][2], c.expected);
        EXPECT_EQ(AsciiGridValues("out/" + std::string(c.file))[1][1], kResultNodata);
        // The write call lowers the flag itself; otherwise the next call would write again.
        EXPECT_EQ(entry.vegetationWriteFlag, 0);

        // The grid still holds 6 during this call, yet the sum must end at 0, so nothing of the
        // resetting step is carried into the next period.
        entry.vegetationResetFlag = 1;
        model->WriteResultGrids(kGrid, true, false);
        EXPECT_EQ(entry.vegetationResetFlag, 0);
        EXPECT_EQ(entry.vegetationSum[2][2], 0.0);
    }
}

// The helper grids exist for layer 1 only, while the output name asks for _Layer_3. The lookup
// happens at the write, not at the registration, and fails by throwing an integer code after
// naming the missing grid on the console.
TEST_F(VegetationPeriodTest, MissingVegetationGridIsFatal)
{
    auto model = NewModel();
    AddVegetationGrids(*model, "1", 0.0, 0.0, 1.0);
    Matrix data = model->NewGrid(0.0);
    model->RegisterGrid(kGrid, "x_Layer_3.grd", data, nullptr, 0, "x", 1000, 1, model->Rows());
    model->SetDate(2016, 6, 1, 24);
    EXPECT_EQ(tarnutest::ThrownCode([&] { model->WriteResultGrids(kGrid, true, false); }),
              kGridNotFound);
    EXPECT_NE(console_.str().find("VegetationStart_Layer_3 not found in memory"),
              std::string::npos);
}

TEST_F(ResultGridsTest, CallsWithoutGridOrCodeDoNothing)
{
    auto model = NewModel();
    model->SetEndOfRun(2016, 1, 1, 24);
    model->SetDate(2016, 1, 1, 24);
    Matrix data = model->NewGrid(1.0);
    model->RegisterGrid(kGrid, "x.grd", nullptr, nullptr, 0, "x", 11, 1, model->Rows());
    model->RegisterGrid(kGrid + 1, "y.grd", data, nullptr, 0, "y", 0, 1, model->Rows());
    // Covers a negative index, an entry that was never registered (0), code 11 with a null grid, a
    // grid with code 0, and the values at and just above kNoFreeGridIndex. The date is the end of
    // the run, so a valid entry with code 11 would have written files.
    for (const int index : {-1, 0, kGrid, kGrid + 1, kNoFreeGridIndex, kNoFreeGridIndex + 1})
    {
        model->WriteResultGrids(index, true, false);
    }
    EXPECT_TRUE(FilesIn("out").empty());
    EXPECT_EQ(model->Entry(kGrid).summedSteps, 0.0);
}

// Code 11 writes the current grid and the run sum on this single step; both files have the same
// layout of 24 values, which makes 192 bytes each.
TEST_F(ResultGridsTest, BinaryGridsAreWrittenAsWell)
{
    auto model = NewModel(false);
    model->SetEndOfRun(2016, 1, 1, 24);
    Matrix data = model->NewGrid(3.0);
    model->RegisterGrid(kGrid, "x.grd", data, nullptr, 0, "x", 11, 1, model->Rows());
    model->SetDate(2016, 1, 1, 24);
    model->WriteResultGrids(kGrid, true, false);
    // 12 header doubles and 3 x 4 cells.
    EXPECT_EQ(std::filesystem::file_size("out/x.grd"), (12u + 12u) * 8u);
    EXPECT_EQ(std::filesystem::file_size("out/x.sum"), (12u + 12u) * 8u);
}

TEST_F(ResultGridsTest, ThreadsWriteBinaryGridsByteForByte)
{
    // A basin wide enough that the threads share the rows of the file in several chunks: the
    // bytes must be those of one thread and those of the whole grid written at once.
    tarnutest::DrawnBasin basin;
    for (int r = 0; r < 120; ++r)
    {
        std::string row;
        for (int c = 0; c < 1200; ++c)
        {
            // An ellipse around row 60 and column 600 that reaches 58 rows and 589 columns to each
            // side: 589 * 589 / 100 is 3469 in integer division and still below 59 * 59 = 3481,
            // while 590 gives exactly 3481 and falls outside. Rows therefore differ in how many
            // cells they hold, and the outermost rows are empty.
            const bool inside = (r - 60) * (r - 60) + (c - 600) * (c - 600) / 100 < 59 * 59;
            row += inside ? static_cast<char>('1' + (r + c) % 3) : '.';
        }
        basin.push_back(row);
    }
    std::string files[2];
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        // Each thread count writes to a directory of its own, so the second run cannot overwrite
        // the first.
        const std::string directory = "out/threads" + std::to_string(threads) + "/";
        std::filesystem::create_directories(directory);
        ResultModel model(&diag_, basin, directory.c_str(), false, false);
        model.SetEndOfRun(2016, 1, 1, 24);
        Matrix data = model.NewGrid(kResultNodata);
        Matrix whole = model.NewGrid(kResultNodata);
        for (int r = 1; r <= model.Rows(); ++r)
        {
            for (int c = 1; c <= model.Columns(); ++c)
            {
                // Thirds and hundredths have no exact binary form, so the narrowing to 4 bytes has
                // to round the same way on each path. Cells outside the basin get such values too.
                data[r][c] = 1.0 / 3.0 * r - 0.01 * c * c;
                // The comparison file comes from WriteGrid with the nodata cells already put in,
                // whereas x.grd has to get them from the basin mask during the write. Equal bytes
                // thus prove the masking as well as the order of the rows.
                whole[r][c] = model.Valid(r, c) ? data[r][c] : kResultNodata;
            }
        }
        model.RegisterGrid(kGrid, "x.grd", data, nullptr, 0, "x", 1, 1, model.Rows());
        model.SetDate(2016, 1, 1, 24);
        model.WriteResultGrids(kGrid, true, false);
        model.WriteGrid("whole.grd", whole, false, false);
        files[threads == 1 ? 0 : 1] = tarnutest::FileBytes(directory + "x.grd");
        // Compared as a whole: the bytes of a difference would fill the log.
        EXPECT_TRUE(files[threads == 1 ? 0 : 1] == tarnutest::FileBytes(directory + "whole.grd"));
    }
    // The thread count is a setting of the process and outlasts this test, so it is put to a fixed
    // 2 for whatever runs afterwards.
    omp_set_num_threads(2);
    EXPECT_EQ(files[0].size(), (12u + 120u * 1200u) * 4u);
    EXPECT_TRUE(files[0] == files[1]);
}

}  // namespace
