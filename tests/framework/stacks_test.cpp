/*
 * Tests how ResultModel writes three-dimensional stacks to files, reads them back and stops on
 * failures. A typical test builds a model on a small drawn basin, fills a stack with values
 * computed from row, column and level, writes it under out/, and then checks the raw bytes or
 * reads the file into a new matrix. Binary files hold 12 header values and then the levels cell by
 * cell, row by row, as doubles or floats; ascii files hold 12 header lines and then one value per
 * line. Failures are checked by the thrown code and by the console text, which the fixture
 * collects in a string. The tests own their stacks and free them with the row bounds they were
 * allocated with.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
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

using tarnutest::FileBytes;
using tarnutest::FilesIn;
using tarnutest::kResultNodata;
using tarnutest::ResultModel;
using tarnutest::ThrownCode;

// Two rows of three valid cells. With no cell outside the basin, the last value of a file is a
// real one, which the tests of truncated files and of value positions rely on.
const tarnutest::DrawnBasin kFull = {
    "111",
    "111",
};
// A '.' lies outside the basin. Reading a stack of this basin back must give nodata there,
// whatever was in memory when it was written.
const tarnutest::DrawnBasin kBasin = {
    ".11.",
    "1111",
    "..1.",
};

// Gives a different number for each cell and level of these small basins, so a swapped index shows
// up: row 2, column 3, level 1 is 200 + 30 + 1 + 0.5 = 231.5. The half is exact in binary, so a
// float holds these values without rounding.
double Value(int r, int c, int k)
{
    return 100.0 * r + 10.0 * c + k + 0.5;
}

// gtest builds a new fixture for each test, so the console text starts empty per test; cases
// looped over inside one test share it and have to clear it themselves.
class StacksTest : public tarnutest::TempDirTest
{
protected:
    StacksTest() { std::filesystem::create_directories("out"); }

    // The ascii and doubles flags given here belong to the model. WriteStack takes its own pair,
    // so a test can write another format than the model was made with; WriteStackOutput takes
    // none.
    std::unique_ptr<ResultModel> NewModel(const tarnutest::DrawnBasin& basin, bool ascii = false,
                                          bool doubles = true)
    {
        return std::make_unique<ResultModel>(&diag_, basin, "out/", ascii, doubles);
    }

    // A whole stack with Value() in every cell, also outside the basin.
    Matrix3D FilledStack(ResultModel& model, int levels)
    {
        Matrix3D stack = model.NewStack(1, model.Rows(), levels);
        for (int r = 1; r <= model.Rows(); ++r)
        {
            for (int c = 1; c <= model.Columns(); ++c)
            {
                // The bound is inclusive: a stack of `levels` levels has levels + 1 values per
                // cell, with level 0 as the first.
                for (int k = 0; k <= levels; ++k)
                {
                    stack[r][c][k] = Value(r, c, k);
                }
            }
        }
        return stack;
    }

    // Must stay declared before diag_, which keeps its address: members are built in this order
    // and destroyed in reverse, so the stream outlives its user.
    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
};

// Reads a file as raw values of T in the machine's byte order. Bytes left over after the last
// whole T are dropped, so callers check the file size first.
template <typename T>
std::vector<T> FileValues(const std::string& path)
{
    const std::string bytes = FileBytes(path);
    std::vector<T> values(bytes.size() / sizeof(T));
    // Copying the bytes avoids reading a char buffer through a pointer to T, which alignment and
    // aliasing rules forbid.
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

TEST_F(StacksTest, BinaryStackHasHeaderAndCellsAtTheirValueIndex)
{
    // Doubles come first and both rounds use the same file name: the float file of 120 bytes
    // replaces one of 240, so the size check also fails if old bytes stay behind.
    for (const bool doubles : {true, false})
    {
        SCOPED_TRACE(doubles ? "doubles" : "floats");
        auto model = NewModel(kFull, false, doubles);
        Matrix3D stack = FilledStack(*model, 2);
        model->WriteStack("s.stk", stack, 2, false, doubles);
        const std::size_t width = doubles ? 8 : 4;
        // 2 x 3 cells with levels 0..2 after 12 header values.
        ASSERT_EQ(std::filesystem::file_size("out/s.stk"), 30 * width);
        std::vector<double> values;
        if (doubles)
        {
            values = FileValues<double>("out/s.stk");
        }
        else
        {
            for (float value : FileValues<float>("out/s.stk"))
            {
                values.push_back(value);
            }
        }
        // Columns, rows, the two corner coordinates, cell size, nodata, five zeros and, at index
        // 11, the highest level.
        const double header[12] = {3, 2, 3512345.25, 5200000, 100, -9999, 0, 0, 0, 0, 0, 2};
        for (int i = 0; i < 12; ++i)
        {
            EXPECT_EQ(values[i], doubles ? header[i] : static_cast<float>(header[i]));
        }
        // The index is 12 + ((r - 1) * columns + (c - 1)) * (levels + 1) + k. Row 2, column 1,
        // level 1 gives 12 + 3 * 3 + 1 = 22; row 2, column 3, level 2 gives 12 + 5 * 3 + 2 = 29,
        // the last value of the file.
        EXPECT_EQ(values[22], doubles ? Value(2, 1, 1) : static_cast<float>(Value(2, 1, 1)));
        EXPECT_EQ(values[29], doubles ? Value(2, 3, 2) : static_cast<float>(Value(2, 3, 2)));
        model->Delete3DMatrix(stack, 1, model->Rows());
    }
}

TEST_F(StacksTest, AsciiStackHasItsHeaderLinesAndOneValuePerLine)
{
    const tarnutest::DrawnBasin basin = {"1.", ".."};
    auto model = NewModel(basin, true);
    // Only row 1 is allocated although the model has two rows. The writer has to fill the absent
    // row with nodata instead of following its pointer.
    Matrix3D stack = model->NewStack(1, 1, 1);  // row 2 absent
    stack[1][1][0] = 1.5;
    stack[1][1][1] = 2.25;
    stack[1][2][0] = 7.0;  // outside the basin
    model->WriteStack("s.txt", stack, 1, true, true);
    // The eight values are 2 rows x 2 columns x 2 levels. Only the first cell keeps its numbers;
    // the 7.0 outside the basin and the whole absent row come out as -9999.
    EXPECT_EQ(FileBytes("out/s.txt"),
              "stack_ncols\t2\nnrows\t2\nxll\t3512345.25\nyll\t5200000\ncs\t100\nnodata\t-9999\n"
              "cnt\t0\nmin\t0\nmax\t0\nsum\t0\naverage\t0\nnumlevels\t1\n"
              "1.5\n2.25\n-9999\n-9999\n-9999\n-9999\n-9999\n-9999\n");
    model->Delete3DMatrix(stack, 1, 1);
}

TEST_F(StacksTest, StackWrittenOverALongerFileHasItsOwnSize)
{
    for (const bool ascii : {false, true})
    {
        SCOPED_TRACE(ascii ? "ascii" : "binary");
        auto model = NewModel(kFull, ascii);
        // The old file is far longer than the new one, so a writer that opens it without cutting
        // it off would leave '#' characters at the end.
        tarnutest::WriteTextFile("out/s.stk", std::string(100000, '#'));
        Matrix3D stack = FilledStack(*model, 1);
        model->WriteStack("s.stk", stack, 1, ascii, true);
        // Only the binary size follows from the dimensions: 12 header values and 2 x 3 cells x 2
        // levels, 24 doubles or 192 bytes. For ascii the search for '#' below is the check.
        if (!ascii)
        {
            EXPECT_EQ(std::filesystem::file_size("out/s.stk"), (12u + 12u) * 8u);
        }
        EXPECT_EQ(FileBytes("out/s.stk").find('#'), std::string::npos);
        model->Delete3DMatrix(stack, 1, model->Rows());
    }
}

// ReadStack is not told the format, so it has to recognise it from the file. Each format is read
// once with wholeOnFirst and once without, which decides the rows that get allocated.
TEST_F(StacksTest, StacksReadBackInEveryFormat)
{
    struct Case
    {
        const char* name;
        bool ascii;
        bool doubles;
        bool wholeOnFirst;
    };
    const Case cases[] = {
        {"ascii", true, true, false},   {"ascii, whole", true, true, true},
        {"double", false, true, false}, {"double, whole", false, true, true},
        {"float", false, false, false}, {"float, whole", false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto model = NewModel(kBasin);
        Matrix3D stack = FilledStack(*model, 3);
        model->WriteStack("s.stk", stack, 3, c.ascii, c.doubles);
        model->Delete3DMatrix(stack, 1, model->Rows());

        // Starts as null because ReadStack allocates the matrix itself; the test then frees
        // exactly the rows from first to last.
        Matrix3D read = nullptr;
        EXPECT_EQ(model->ReadStack("out/s.stk", read, c.wholeOnFirst), 3);
        const int first = c.wholeOnFirst ? 1 : model->FirstRow();
        const int last = c.wholeOnFirst ? model->Rows() : model->LastRow();
        for (int r = 1; r <= model->Rows(); ++r)
        {
            if (r < first || r > last)
            {
                // Rows outside the range stay null pointers, so the loop must skip them before
                // touching a cell.
                EXPECT_EQ(read[r], nullptr);
                continue;
            }
            for (int col = 1; col <= model->Columns(); ++col)
            {
                for (int k = 0; k <= 3; ++k)
                {
                    // Cells outside the basin were filled with Value() before writing, so nodata
                    // here shows that they were masked on the way through the file.
                    const double expected = !model->Valid(r, col) ? kResultNodata
                                            : c.doubles           ? Value(r, col, k)
                                                        : static_cast<float>(Value(r, col, k));
                    EXPECT_EQ(read[r][col][k], expected) << r << " " << col << " " << k;
                }
            }
        }
        model->Delete3DMatrix(read, first, last);
    }
}

// The float file is 13 x 4 = 52 bytes, less than the 96 bytes of a header of doubles. Recognising
// the format must therefore not fail just because a double header cannot be read in full.
TEST_F(StacksTest, FloatStackShorterThanADoubleHeaderIsRead)
{
    const tarnutest::DrawnBasin basin = {"1"};
    auto model = NewModel(basin);
    Matrix3D stack = model->NewStack(1, 1, 0);
    stack[1][1][0] = 42.0;
    model->WriteStack("one.stk", stack, 0, false, false);
    model->Delete3DMatrix(stack, 1, 1);
    ASSERT_EQ(std::filesystem::file_size("out/one.stk"), 13u * 4u);
    Matrix3D read = nullptr;
    for (const bool whole : {true, false})
    {
        EXPECT_EQ(model->ReadStack("out/one.stk", read, whole), 0);
        EXPECT_EQ(read[1][1][0], 42.0);
        model->Delete3DMatrix(read, 1, 1);
    }
}

// Near these sizes floats are 0.5 apart, so a float header holds 4512345.0 and 5298765.5, off by
// 0.1 and 0.2. The reader has to accept that in a float stack, although UnreadableStacksAreFatal
// expects a double header off by 0.001 to be refused.
TEST_F(StacksTest, StacksOfCornersWithManyDigitsReadBack)
{
    for (const bool ascii : {true, false})
    {
        for (const bool doubles : {true, false})
        {
            SCOPED_TRACE(std::string(ascii ? "ascii" : "binary") + (doubles ? "" : " floats"));
            auto model = NewModel(kFull);
            // Neither corner is a float, and six digits would move both.
            model->SetCorner(4512345.1, 5298765.3);
            Matrix3D stack = FilledStack(*model, 1);
            model->WriteStack("s.stk", stack, 1, ascii, doubles);
            model->Delete3DMatrix(stack, 1, model->Rows());
            Matrix3D read = nullptr;
            EXPECT_EQ(model->ReadStack("out/s.stk", read, true), 1);
            EXPECT_EQ(read[2][3][1], doubles ? Value(2, 3, 1) : static_cast<float>(Value(2, 3, 1)));
            model->Delete3DMatrix(read, 1, model->Rows());
        }
    }
}

TEST_F(StacksTest, WriteProtectedStackIsRead)
{
    auto model = NewModel(kFull);
    Matrix3D stack = FilledStack(*model, 1);
    model->WriteStack("s.stk", stack, 1, false, true);
    model->Delete3DMatrix(stack, 1, model->Rows());
    // Without write permission the file can only be opened for reading, so a reader asking for
    // read and write access would fail here.
    ASSERT_EQ(chmod("out/s.stk", 0444), 0);
    Matrix3D read = nullptr;
    EXPECT_EQ(model->ReadStack("out/s.stk", read, false), 1);
    EXPECT_EQ(read[2][3][1], Value(2, 3, 1));
    model->Delete3DMatrix(read, 1, model->Rows());
}

// Builds damaged files from good ones: one intact stack is written in each format, and the cases
// then change or shorten copies of its bytes.
TEST_F(StacksTest, UnreadableStacksAreFatal)
{
    auto model = NewModel(kFull);
    Matrix3D stack = FilledStack(*model, 1);
    model->WriteStack("double.stk", stack, 1, false, true);
    model->WriteStack("float.stk", stack, 1, false, false);
    model->WriteStack("ascii.stk", stack, 1, true, true);
    model->Delete3DMatrix(stack, 1, model->Rows());
    const std::string ascii = FileBytes("out/ascii.stk");
    const std::string doubles = FileBytes("out/double.stk");
    const std::string floats = FileBytes("out/float.stk");
    // Changes the first occurrence only. `from` must be present, since std::string::replace throws
    // when find returns npos.
    auto replaced = [](std::string text, const std::string& from, const std::string& to)
    { return text.replace(text.find(from), from.size(), to); };
    std::string shiftedDoubles = doubles;
    const double shiftedXll = 3512345.251;
    // Byte 16 is header value 2 of 8 bytes each, the xll corner. The new value differs from the
    // model's by 0.001.
    std::memcpy(&shiftedDoubles[16], &shiftedXll, sizeof shiftedXll);
    std::string negativeLevels = doubles;
    const double minusOne = -1.0;
    // Byte 88 is header value 11, the level count.
    std::memcpy(&negativeLevels[88], &minusOne, sizeof minusOne);

    struct Case
    {
        const char* name;
        std::string content;  // null text: no file
        bool wholeOnFirst;
        int code;
        std::string message;
    };
    // The cut lengths fit the last cell, row 2, column 3. In ascii its lines "230.5" and "231.5"
    // take 6 characters each with the newline, so dropping 12 removes both levels and the error
    // names level 0. The binary cuts drop one value, the last level, and their messages name only
    // the cell. The shifted corner prints as two equal numbers because the message shows six
    // digits.
    const std::vector<Case> cases = {
        {"missing", "", false, kGridFileOpen, "error opening bad.stk"},
        {"unknown format", std::string(200, 'a'), false, kGridFileRead,
         "could not recognise file format (ascii, double or double) for stack bad.stk"},
        {"short header", "abcdefgh", false, kGridFileRead, "error reading from bad.stk"},
        {"short ascii header", "stack_ncols\t3\nnrows\t2\n", false, kGridFileRead,
         "error reading from bad.stk"},
        {"xllcorner off in the third decimal", shiftedDoubles, false, kGridMeasures,
         "bad.stk has not the specified grid measures (in result_test)\nzones.asc bad.stk\n3 "
         "3\n2 2\n3.51235e+06 3.51235e+06\n"},
        {"other columns", replaced(ascii, "stack_ncols\t3", "stack_ncols\t4"), true, kGridMeasures,
         "has not the specified grid measures"},
        {"negative level count", negativeLevels, false, kGridFileRead,
         "error reading from bad.stk"},
        {"ascii value missing", ascii.substr(0, ascii.size() - 12), false, kGridFileRead,
         "error reading ascii stack bad.stkat row 2, column 3, level 0"},
        {"double cell short", doubles.substr(0, doubles.size() - 8), true, kGridFileRead,
         "error reading double stack bad.stkat row 2, column 3"},
        {"float cell short, parallel input", floats.substr(0, floats.size() - 4), false,
         kGridFileRead, "error reading float stack bad.stkat row 2, column 3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes the file of the previous case; a case with empty content then writes none, which
        // is how "missing" gets its open error.
        std::filesystem::remove("bad.stk");
        if (!c.content.empty())
        {
            tarnutest::WriteTextFile("bad.stk", c.content);
        }
        // Without this a message left by an earlier case could satisfy the search below.
        console_.str("");
        Matrix3D read = nullptr;
        EXPECT_EQ(ThrownCode([&] { model->ReadStack("bad.stk", read, c.wholeOnFirst); }), c.code);
        EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
    }
}

TEST_F(StacksTest, WriteFailuresAreFatal)
{
    struct Case
    {
        const char* name;
        const char* file;
        bool ascii;
        int code;
        const char* message;
    };
    // /dev/full can be opened but refuses written data for lack of space, so those cases get past
    // the open and test the write check. Its messages show the path without out/, so an absolute
    // name is taken as it is. A directory of the name makes the open itself fail, and a plain file
    // in place of a parent directory makes creating that directory fail.
    const Case cases[] = {
        {"ascii, full disk", "/dev/full", true, kWriteError, "write error /dev/full ! (18)"},
        {"binary, full disk", "/dev/full", false, kWriteError, "write error /dev/full ! (18)"},
        {"ascii, a directory of the name", "dir", true, kFileCreate, "error opening out/dir"},
        {"binary, a directory of the name", "dir", false, kFileCreate, "error opening out/dir"},
        {"ascii, a file in the way", "blocker/s.stk", true, kFileCreate,
         "error creating directory out/blocker for out/blocker/s.stk (Not a directory)"},
        {"binary, a file in the way", "blocker/s.stk", false, kFileCreate,
         "error creating directory out/blocker for out/blocker/s.stk (Not a directory)"},
    };
    std::filesystem::create_directory("out/dir");
    tarnutest::WriteTextFile("out/blocker", "x");
    auto model = NewModel(kFull);
    // One stack serves every case, so a failed write must leave it intact and still owned by the
    // test.
    Matrix3D stack = FilledStack(*model, 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        EXPECT_EQ(ThrownCode([&] { model->WriteStack(c.file, stack, 1, c.ascii, true); }), c.code);
        EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
    }
    model->Delete3DMatrix(stack, 1, model->Rows());
}

// Runs WriteStackOutput over a few dates and compares the complete set of files in out, so a file
// too many fails as well as one too few.
TEST_F(StacksTest, WriteCodesOfStacksGiveTheirFiles)
{
    struct Date
    {
        long year, month, day, hour;
    };
    struct Case
    {
        const char* name;
        int writeCode;
        const char* fileName;
        bool ascii;
        std::vector<Date> steps;
        Date end;
        std::set<std::string> files;
    };
    // Later than any step in the table, for cases in which the end of the run must not be reached.
    const Date far{2030, 1, 1, 24};
    // Code 1 writes the plain name, 3 does so only at the end of the run, and 2 writes a dated
    // file per step plus the plain name at the end. Code 5 writes the dated file only at hour 24,
    // so its step at hour 12 leaves nothing. A dated name is at most four characters of the base,
    // the date, and the hour as a three-digit extension: soilmoisture.stk on 2016-03-05 at 24
    // gives soil_20160305.024. Writing the same date again adds _001 instead of replacing the
    // file.
    const std::vector<Case> cases = {
        {"ones 1", 1, "s.stk", false, {{2016, 1, 1, 1}}, far, {"s.stk"}},
        {"ones 2, base of four characters",
         2,
         "soilmoisture.stk",
         true,
         {{2016, 3, 5, 24}, {2016, 3, 5, 24}},
         far,
         {"soil_20160305.024", "soil_20160305.024_001"}},
        {"ones 2 at the end",
         2,
         "s.stk",
         false,
         {{2016, 1, 1, 1}},
         {2016, 1, 1, 1},
         {"s_20160101.001", "s.stk"}},
        {"ones 3 before the end", 3, "s.stk", false, {{2016, 1, 1, 24}}, far, {}},
        {"ones 3 at the end", 3, "s.stk", false, {{2016, 1, 1, 24}}, {2016, 1, 1, 24}, {"s.stk"}},
        {"ones 4", 4, "s.stk", true, {{2016, 1, 1, 12}, {2016, 1, 1, 24}}, far, {"s.stk"}},
        {"ones 5 at a day end at the end, name without dot",
         5,
         "ice",
         false,
         {{2016, 1, 1, 12}, {2016, 1, 1, 24}},
         {2016, 1, 1, 24},
         {"ice_20160101.024", "ice"}},
        {"ones 6 never", 6, "s.stk", false, {{2016, 2, 28, 24}}, {2016, 2, 28, 24}, {}},
        {"tens only", 10, "s.stk", false, {{2016, 1, 1, 24}}, {2016, 1, 1, 24}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Files of the previous case would otherwise be counted in the comparison below.
        std::filesystem::remove_all("out");
        std::filesystem::create_directories("out");
        auto model = NewModel(kBasin, c.ascii);
        model->SetEndOfRun(c.end.year, c.end.month, c.end.day, c.end.hour);
        Matrix3D stack = FilledStack(*model, 2);
        model->RegisterGrid(3, c.fileName, model->NewGrid(0.0), stack, 2, "s", c.writeCode, 1,
                            model->Rows());
        for (const Date& d : c.steps)
        {
            model->SetDate(d.year, d.month, d.day, d.hour);
            model->WriteStackOutput(3);
        }
        EXPECT_EQ(FilesIn("out"), c.files);
        // Releases the registered grid; the stack registered with it is still the test's to free
        // on the next line.
        model->FreeGrid(3);
        model->Delete3DMatrix(stack, 1, model->Rows());
    }
}

// With more than one instance, output and input need to know which instance has which rows. Until
// that division exists, each of these calls must stop with the same message.
TEST_F(StacksTest, SeveralInstancesWithoutDivisionStop)
{
    struct Case
    {
        const char* name;
        int code;
        std::function<void(ResultModel&, Matrix3D)> action;
    };
    // The stack input case names a file that does not exist, yet expects the read code and not the
    // open code: the check has to come before the file is opened.
    const Case cases[] = {
        {"result grid", kWriteError,
         [](ResultModel& m, Matrix3D) { m.WriteResultGrids(3, true, false); }},
        {"ascii stack output", kWriteError,
         [](ResultModel& m, Matrix3D) { m.WriteStackOutput(3); }},
        {"binary stack without owners", kWriteError,
         [](ResultModel& m, Matrix3D stack)
         {
             m.FreeGrid(2);
             m.WriteStack("s.stk", stack, 1, false, true);
         }},
        {"stack input", kGridFileRead,
         [](ResultModel& m, Matrix3D)
         {
             Matrix3D read = nullptr;
             m.ReadStack("s.stk", read, false);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto model = NewModel(kFull, true);
        Matrix3D stack = FilledStack(*model, 1);
        model->RegisterGrid(3, "s.stk", model->NewGrid(1.0), stack, 1, "s", 1, 1, model->Rows());
        // Raised only after the stack and the grid are set up, so that the call under test is the
        // first to run with three instances.
        model->SetInstanceCount(3);
        console_.str("");
        EXPECT_EQ(ThrownCode([&] { c.action(*model, stack); }), c.code);
        EXPECT_NE(console_.str().find("the grid is not yet divided among the instances"),
                  std::string::npos);
        // The stop must come before any output file is created, not after an empty one has been
        // left behind.
        EXPECT_TRUE(FilesIn("out").empty());
        model->Delete3DMatrix(stack, 1, model->Rows());
    }
}

}  // namespace
