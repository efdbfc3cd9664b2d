/*
 * Checks how modelobject writes and reads grid files by comparing real files, console text and
 * thrown integer codes with exact expectations. GridModel opens the object's inner members to the
 * tests, TestGrid supplies matrices in the layout the writers take, and small helpers turn numbers
 * into file bytes and back. GridFilesTest prepares out/ and init/ under the working directory and
 * a model of 3 columns and 2 rows. GridReadTest adds a grid pool and owns the matrix that a read
 * hands back, so the bounds it remembers must match that matrix until it is released. Table-driven
 * tests rewrite one file per case and, where messages must not carry over, clear the console
 * first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/gifgrid.h"
#include "framework/gridpool.h"
#include "framework/modelobject.h"
#include "tests/support/tempdir.h"

namespace
{

// A whole number of this size is exact in float and in double, so equality checks against it hold
// for both binary widths.
constexpr double kNodata = -9999.0;

// Makes the geometry settable and lifts the named members of modelobject to public, so that tests
// can set ranges and weights and look into the header scratch.
class GridModel : public modelobject
{
public:
    // The directories are plain prefixes with their slash: a relative name "a.asc" is written to
    // "out/a.asc" and read from "init/a.asc".
    explicit GridModel(DiagStream* diag)
        : modelobject(diag, "run.ctl.$$$", true, false, "init/", "out/", nullptr, nullptr, nullptr,
                      0, nullptr)
    {
        // The module name turns up in the expected messages, as in "for gridtest..." and "(in
        // gridtest)".
        SetModuleName("gridtest");
    }

    // The default corners have fractions on purpose: tests can then tell a value kept whole
    // (1000.5) from one floored to map units (1000). Column ranges are not touched here, so a test
    // that uses them must set an array that fits the new number of rows.
    void SetGeometry(int columns, int rows, double xll = 1000.5, double yll = 2000.25,
                     double size = 100.0, double missing = kNodata)
    {
        ncols = columns;
        nrows = rows;
        xllcorner = xll;
        yllcorner = yll;
        cellsize = size;
        nodata = missing;
        // The object covers all rows of the grid, counted from 1, so a write puts out the complete
        // file.
        firstRow = 1;
        lastRow = rows;
    }

    using modelobject::columnRange;
    using modelobject::DefaultOutputDirectory;
    using modelobject::gifMapping;
    using modelobject::gridHeader;
    using modelobject::InitialStateDirectory;
    using modelobject::relativeCellArea;
};

// A grid as the writers take it: row pointers from 1, rows of ncols + 1 values; an empty row in
// the list is an absent (null) row.
class TestGrid
{
public:
    // Builds the 1-based layout in two passes: first the stored rows, then the pointers to them
    // once rows_ has stopped growing. The pointers refer to this object's own rows, so a copy of a
    // TestGrid would still point into its source.
    explicit TestGrid(std::initializer_list<std::vector<double>> rows)
    {
        // Entry 0 is a placeholder, so that pointers_[r] is row r counted from 1.
        pointers_.push_back(nullptr);
        for (const std::vector<double>& row : rows)
        {
            if (row.empty())
            {
                rows_.emplace_back();
            }
            else
            {
                // The leading 0.0 fills the unused column 0: {2, 4, 9} is stored as {0, 2, 4, 9},
                // and Get()[1][3] is 9.
                std::vector<double> stored{0.0};
                stored.insert(stored.end(), row.begin(), row.end());
                rows_.push_back(stored);
            }
        }
        for (std::vector<double>& row : rows_)
        {
            pointers_.push_back(row.empty() ? nullptr : row.data());
        }
    }

    // Hands out the object's own storage: it is valid as long as the TestGrid lives, and what a
    // writer changes through it shows up in At.
    Matrix Get() { return pointers_.data(); }
    // Row and column count from 1. An absent row has no storage at all, so it must not be asked
    // for here.
    double At(int r, int c) const { return rows_[r - 1][c]; }

private:
    std::vector<std::vector<double>> rows_;
    std::vector<double*> pointers_;
};

std::string Bytes(const void* data, std::size_t size)
{
    // The explicit size keeps zero bytes, which binary grids are full of; without it the text
    // would end at the first one.
    return std::string(static_cast<const char*>(data), size);
}

// Builds the expected content of a binary grid in the byte order of the machine. Each value is
// first converted to T, so 0.1 becomes the nearest float for a float grid. The 12 header values
// and 6 cells of the model grid give 72 bytes as float and 144 as double.
template <typename T>
std::string BinaryFile(std::initializer_list<double> values)
{
    std::string bytes;
    for (double value : values)
    {
        const auto narrowed = static_cast<T>(value);
        bytes += Bytes(&narrowed, sizeof narrowed);
    }
    return bytes;
}

// Reverses BinaryFile<double>. Bytes left over after the last whole value are dropped by the
// division, so callers check the number of values before they index. Copying avoids reading
// doubles from memory that may not be aligned for them.
std::vector<double> DoubleValues(const std::string& bytes)
{
    std::vector<double> values(bytes.size() / sizeof(double));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

// Turns the integer that the grid functions throw on fatal errors into a return value, with 0 for
// no throw. Exceptions of other types pass through and fail the test by themselves.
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

// Returns the handler now installed for SIGINT. A null new action makes sigaction a pure query, so
// looking does not change the handler.
void (*SigIntAction())(int)
{
    struct sigaction current = {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

class GridFilesTest : public tarnutest::TempDirTest
{
protected:
    GridFilesTest()
    {
        std::filesystem::create_directory("out");
        std::filesystem::create_directory("init");
        // Three columns and two rows are what most expected texts and sizes below build on; tests
        // with other shapes call SetGeometry again.
        model_.SetGeometry(3, 2);
    }

    // The console shows every message without its level prefix.
    void ExpectLogged(const std::string& text)
    {
        // Searches everything logged since the console was last cleared, not just the latest
        // message. A loop whose cases log the same text must therefore empty console_ before each
        // case.
        EXPECT_NE(console_.str().find(text), std::string::npos) << console_.str();
    }

    // The order of these three members matters: diag_ keeps the address of console_ and model_
    // that of diag_, so each is built after, and destroyed before, the one it points to.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    GridModel model_{&diag_};
};

// ------------------------------------------------------------------------------------------------
// Writing

TEST_F(GridFilesTest, AsciiGridHasTheHeaderAndTabSeparatedRows)
{
    // The cells show the six significant digits of the text format: 1234567.89 comes out as
    // 1.23457e+06 and 3.14159265 as 3.14159.
    TestGrid grid{{1.5, 1234567.89, kNodata}, {0.1, -2.0, 3.14159265}};
    model_.WriteGrid("a.asc", grid.Get(), true, false);
    EXPECT_EQ(tarnutest::ReadTextFile("out/a.asc"),
              "ncols\t3\nnrows\t2\nxllcorner\t1000.5\nyllcorner\t2000.25\ncellsize\t100\n"
              "nodata_value\t-9999\n1.5\t1.23457e+06\t-9999\n0.1\t-2\t3.14159\n");
}

TEST_F(GridFilesTest, AbsentRowsAreWrittenAsNodata)
{
    TestGrid grid{{}, {}};
    model_.WriteGrid("absent.asc", grid.Get(), true, false);
    const std::string header =
        "ncols\t3\nnrows\t2\nxllcorner\t1000.5\nyllcorner\t2000.25\ncellsize\t100\n"
        "nodata_value\t-9999\n";
    EXPECT_EQ(tarnutest::ReadTextFile("out/absent.asc"),
              header + "-9999\t-9999\t-9999\n-9999\t-9999\t-9999\n");

    model_.WriteGrid("absent.bin", grid.Get(), false, true);
    const std::vector<double> values = DoubleValues(tarnutest::ReadTextFile("out/absent.bin"));
    // 12 header values, then 2 rows of 3 cells.
    ASSERT_EQ(values.size(), 12u + 6u);
    const std::vector<double> statistics(values.begin() + 6, values.begin() + 12);
    // With no cell to count, the count, minimum, maximum and sum stay 0, while mean and standard
    // deviation, which would need a division, are nodata.
    EXPECT_EQ(statistics, (std::vector<double>{0, 0, 0, 0, kNodata, kNodata}));
    EXPECT_EQ(std::vector<double>(values.begin() + 12, values.end()),
              std::vector<double>(6, kNodata));

    // The clipped writer writes absent rows with the object's nodata in "%lg".
    model_.SetGeometry(2, 1, 1000.5, 2000.25, 100.0, -99.5);
    // A nodata of -99.5 differs from the usual -9999, so the row in the file shows that the value
    // is taken from the object.
    TestGrid one{{}};
    model_.WriteClippedGrid("clipped.asc", one.Get(), true, false);
    EXPECT_EQ(tarnutest::ReadTextFile("out/clipped.asc"),
              "ncols\t2\nnrows\t1\nxllcorner\t1000.5\nyllcorner\t2000.25\ncellsize\t100\n"
              "nodata_value\t-99.5\n-99.5\t-99.5\n");
}

// Header and rows of both binary widths, byte for byte: the statistics overwrite their zeros.
TEST_F(GridFilesTest, BinaryGridsAreByteExact)
{
    // One range per row, counted from 1 like the rows, so entry 0 is a filler. The model gets just
    // the pointer, hence the array has to live through the writes.
    ColumnRange ranges[] = {{0, -1}, {1, 3}, {1, 3}};
    model_.columnRange = ranges;
    TestGrid grid{{2.0, 4.0, 9.0}, {}};
    // Sample deviation with n - 1 as divisor: the squares sum to 101, less 225 / 3 = 75 leaves 26,
    // and 26 / 2 = 13. The absent second row adds nothing to it, although its range is 1 to 3.
    const double deviation = std::sqrt(13.0);  // (4 + 16 + 81 - 15 * 15 / 3) / 2

    model_.WriteGrid("g32.bin", grid.Get(), false, false);
    const std::string floats = tarnutest::ReadTextFile("out/g32.bin");
    EXPECT_EQ(floats.size(), 72u);
    EXPECT_EQ(floats, BinaryFile<float>({3, 2, 1000.5, 2000.25, 100, kNodata, 3, 2, 9, 15, 5,
                                         deviation, 2, 4, 9, kNodata, kNodata, kNodata}));

    model_.WriteGrid("g64.bin", grid.Get(), false, true);
    const std::string doubles = tarnutest::ReadTextFile("out/g64.bin");
    EXPECT_EQ(doubles.size(), 144u);
    EXPECT_EQ(doubles, BinaryFile<double>({3, 2, 1000.5, 2000.25, 100, kNodata, 3, 2, 9, 15, 5,
                                           deviation, 2, 4, 9, kNodata, kNodata, kNodata}));
    // The header scratch has the same order as the file and keeps the deviation in double
    // precision, whatever width was written last.
    EXPECT_EQ(model_.gridHeader[11], deviation);

    // Floats are rounded to the nearest float.
    TestGrid tenth{{0.1, 0.1, 0.1}, {0.1, 0.1, 0.1}};
    model_.WriteGrid("tenth.bin", tenth.Get(), false, false);
    // 48 bytes are the 12 floats of the header; the cells start right behind them.
    const std::string rows = tarnutest::ReadTextFile("out/tenth.bin").substr(48);
    EXPECT_EQ(rows, BinaryFile<float>({0.1, 0.1, 0.1, 0.1, 0.1, 0.1}));
}

// One case of the statistics table. The entry expected[i] belongs to header value 6 + i, behind
// the six values that describe the geometry and nodata.
struct StatisticsCase
{
    const char* name;
    std::vector<double> row;         // one grid row
    ColumnRange range;               // its column range
    std::vector<double> weights;     // "RelCellArea" row, empty: none
    bool clipped;                    // WriteClippedGrid instead of WriteGrid
    std::array<double, 6> expected;  // count, min, max, sum, mean, standard deviation
};

TEST_F(GridFilesTest, HeaderStatisticsCountTheCellsOfTheColumnRange)
{
    // The count is a sum of weights: cells 10 and 4 with weights 0.5 and 1 give count 1.5, sum 5 +
    // 4 = 9 and mean 9 / 1.5 = 6. Two cells leave the deviation at nodata, three equal ones give
    // 0. A range of {0, -1} means opposite things to the two writers: WriteGrid then counts the
    // whole row with weight 1, so {1, 2, 3} gives 3 cells and deviation 1, while WriteClippedGrid
    // counts nothing.
    const StatisticsCase cases[] = {
        {"two cells have no deviation", {3, 5}, {1, 2}, {}, false, {2, 3, 5, 8, 4, kNodata}},
        {"three equal values", {7, 7, 7}, {1, 3}, {}, false, {3, 7, 7, 21, 7, 0}},
        {"0.5 above nodata is not counted, 1.1 above is",
         {kNodata + 0.5, kNodata + 1.1},
         {1, 2},
         {},
         false,
         {1, kNodata + 1.1, kNodata + 1.1, kNodata + 1.1, kNodata + 1.1, kNodata}},
        {"relative cell area weighs the cells",
         {10, 4},
         {1, 2},
         {0.5, 1},
         false,
         {1.5, 4, 10, 9, 6, kNodata}},
        {"only the range counts", {100, 1, 2, 100}, {2, 3}, {}, false, {2, 1, 2, 3, 1.5, kNodata}},
        {"a row without range counts whole, weight 1",
         {1, 2, 3},
         {0, -1},
         {0.5, 0.5, 0.5},
         false,
         {3, 1, 3, 6, 2, 1}},
        {"a clipped row without range counts nothing",
         {1, 2, 3},
         {0, -1},
         {},
         true,
         {0, 0, 0, 0, kNodata, kNodata}},
    };
    for (const StatisticsCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int columns = static_cast<int>(c.row.size());
        // The geometry follows the length of the case's row, since the writer takes ncols values
        // from it.
        model_.SetGeometry(columns, 1);
        ColumnRange ranges[] = {{0, -1}, c.range};
        model_.columnRange = ranges;
        TestGrid grid{c.row};
        TestGrid weights{c.weights.empty() ? std::vector<double>(columns, 1.0) : c.weights};
        // A null pointer means unweighted cells. The weights live for one pass of the loop only,
        // so the pointer has to be set anew in each pass.
        model_.relativeCellArea = c.weights.empty() ? nullptr : weights.Get();
        if (c.clipped)
        {
            model_.WriteClippedGrid("s.bin", grid.Get(), false, true);
        }
        else
        {
            model_.WriteGrid("s.bin", grid.Get(), false, true);
        }
        const std::vector<double> values = DoubleValues(tarnutest::ReadTextFile("out/s.bin"));
        ASSERT_EQ(values.size(), 12u + columns);
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_DOUBLE_EQ(values[6 + i], c.expected[i]) << "header value " << 6 + i;
        }
    }
    model_.relativeCellArea = nullptr;
}

TEST_F(GridFilesTest, HeaderSumsEachRowThenTheRowsInOrder)
{
    // So that instances and threads can sum their own rows. A running sum over all cells would
    // lose the ones next to 1e16: ((1e16 + 1) + 1) + 1 is 1e16.
    model_.SetGeometry(2, 2);
    // Without ranges all cells count, which the count of 4 at the end confirms.
    model_.columnRange = nullptr;
    TestGrid grid{{1e16, 1.0}, {1.0, 1.0}};
    model_.WriteGrid("rows.bin", grid.Get(), false, true);
    const std::vector<double> values = DoubleValues(tarnutest::ReadTextFile("out/rows.bin"));
    ASSERT_EQ(values.size(), 16u);
    const double volatile big = 1e16;  // no folding at compile time
    // Neighbouring doubles at 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16. Row by row the
    // sum is 1e16 + 2, which is exact, while a running sum stays at 1e16: the two orders give
    // different results, and the file must hold the first.
    EXPECT_EQ(values[9], (big + 1.0) + (1.0 + 1.0));
    EXPECT_NE(values[9], ((big + 1.0) + 1.0) + 1.0);
    EXPECT_EQ(values[6], 4.0);
}

TEST_F(GridFilesTest, ClippedGridSetsCellsOutsideTheRangeToNodata)
{
    model_.SetGeometry(8, 2);
    // Row 1 keeps columns 3 to 5. Row 2 has an empty range, so it becomes nodata from end to end.
    ColumnRange ranges[] = {{0, -1}, {3, 5}, {0, -1}};
    model_.columnRange = ranges;
    TestGrid grid{{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}};
    model_.WriteClippedGrid("c.asc", grid.Get(), true, false);
    const std::string text = tarnutest::ReadTextFile("out/c.asc");
    // The leading line break ties the match to the start of a row, so the six nodata cells cannot
    // be matched from the middle of a longer line.
    EXPECT_NE(text.find("\n-9999\t-9999\t3\t4\t5\t-9999\t-9999\t-9999\n"
                        "-9999\t-9999\t-9999\t-9999\t-9999\t-9999\t-9999\t-9999\n"),
              std::string::npos)
        << text;
    // The caller's grid is clipped too.
    for (int c = 1; c <= 8; ++c)
    {
        EXPECT_EQ(grid.At(1, c), c >= 3 && c <= 5 ? c : kNodata) << c;
        EXPECT_EQ(grid.At(2, c), kNodata) << c;
    }

    // WriteGrid leaves the grid as it is.
    TestGrid kept{{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The same ranges are still set, so the untouched cells outside them come from the choice of
    // writer alone.
    model_.WriteGrid("k.asc", kept.Get(), true, false);
    EXPECT_EQ(kept.At(1, 1), 1.0);
    EXPECT_EQ(kept.At(2, 8), 8.0);
}

TEST_F(GridFilesTest, RelativeNamesGetTheOutputDirectory)
{
    TestGrid grid{{1, 2, 3}, {4, 5, 6}};
    const std::string absolute = dir_.File("abs.asc");
    // A name that starts with "/" or "~" is used as it stands. The tilde is not expanded:
    // "~home.asc" ends up under just that name in the working directory.
    model_.WriteGrid(absolute.c_str(), grid.Get(), true, false);
    model_.WriteGrid("~home.asc", grid.Get(), true, false);
    // The directories of the name are created under the output directory.
    model_.WriteGrid("sub/inner.asc", grid.Get(), true, false);
    EXPECT_TRUE(std::filesystem::exists(absolute));
    EXPECT_TRUE(std::filesystem::exists("~home.asc"));
    EXPECT_TRUE(std::filesystem::exists("out/sub/inner.asc"));
    EXPECT_FALSE(std::filesystem::exists("out/~home.asc"));
}

TEST_F(GridFilesTest, WritersRearmCtrlC)
{
    // Starting from the reset state makes sure that a handler found after the write was installed
    // by WriteGrid.
    ResetCtrlC();
    TestGrid grid{{1, 2, 3}, {4, 5, 6}};
    model_.WriteGrid("r.bin", grid.Get(), false, false);
    EXPECT_EQ(SigIntAction(), &OnCtrlC);
    // Signal handlers belong to the process, so the handler is taken out again before other tests
    // run.
    ResetCtrlC();
}

struct WriteFailureCase
{
    const char* name;
    const char* file;
    bool ascii;
    int columns;
    int code;
    std::string message;
};

TEST_F(GridFilesTest, WriteFailuresAreFatal)
{
    // A directory cannot be opened as a file for writing, and a plain file cannot serve as a
    // parent directory. The two entries provoke these failures without depending on access rights.
    std::filesystem::create_directory("out/dir");
    tarnutest::WriteTextFile("out/blocker", "x");
    const WriteFailureCase cases[] = {
        {"a directory of the name, text", "dir", true, 3, 26,
         "error creating out/dir for writing in text mode."},
        {"a directory of the name, binary", "dir", false, 3, 26,
         "error creating out/dir for writing in binary mode."},
        {"a file in the way of the directory", "blocker/x.asc", true, 3, 26,
         "error creating directory out/blocker for out/blocker/x.asc (Not a directory)"},
        // Rows longer than the stream buffer reach the full device while writing.
        {"device full while writing", "/dev/full", false, 4000, 18, "write error /dev/full ! (18)"},
        // A short text stays in the buffer until the close.
        {"device full at the close", "/dev/full", true, 3, 27, "error closing /dev/full"},
    };
    for (const WriteFailureCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        model_.SetGeometry(c.columns, 2);
        // Two rows of 4000 doubles are 32000 bytes each, while the rows of 3 cells in the other
        // cases are tiny. On /dev/full each write that reaches the device fails for lack of space,
        // so the length of the data decides whether the write (18) or the close (27) reports it.
        std::vector<double> row(c.columns, 1.0);
        TestGrid grid{row, row};
        EXPECT_EQ(ThrownCode([&] { model_.WriteGrid(c.file, grid.Get(), c.ascii, true); }), c.code);
        ExpectLogged(c.message);
    }
}

// ------------------------------------------------------------------------------------------------
// Reading

class GridReadTest : public GridFilesTest
{
protected:
    // pool_ is a member and thus already built when the body runs, so the model gets a pointer to
    // finished entries.
    GridReadTest() { model_.SetGridPool(pool_.data()); }
    // The release has to happen here: model_ belongs to the base class and outlives pool_ and the
    // bounds of the matrix, which are gone once this destructor has finished.
    ~GridReadTest() override
    {
        model_.DeleteMatrix(grid_, first_, last_, 1, columns_);
        model_.FreeGrid(1);
    }

    // Registers the zone grid as pool entry 1.
    void SetZoneGrid(Matrix zone, const char* fileName = "zones.asc")
    {
        // The entry covers rows 1 to rows_, so a test with another shape has to set rows_ before
        // it registers the zone grid.
        model_.RegisterGrid(1, fileName, zone, nullptr, 1, "zonegrid", 0, 1, rows_);
    }

    // Reads with the settings of a single whole-grid read; remembers the rows for the release.
    void Read(const char* name, int fillCode = 0, bool keepWholeGrid = true)
    {
        // The old matrix is released with the bounds it was allocated with, which is why this
        // comes before they are overwritten. Setting grid_ to null then makes ReadGrid allocate a
        // new matrix and return it through the reference.
        model_.DeleteMatrix(grid_, first_, last_, 1, columns_);
        grid_ = nullptr;
        first_ = 1;
        last_ = rows_;
        columns_ = cols_;
        model_.ReadGrid(name, grid_, fillCode, true, true, 0.0, true, keepWholeGrid, false, false);
    }

    std::string Ascii(const std::string& rows, const std::string& nodata = "-9999",
                      const std::string& xll = "1000.5", const std::string& size = "100")
    {
        return "ncols\t3\nnrows\t2\nxllcorner\t" + xll + "\nyllcorner\t2000.25\ncellsize\t" + size +
               "\nnodata_value\t" + nodata + "\n" + rows;
    }

    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    int cols_ = 3;
    int rows_ = 2;
    Matrix grid_ = nullptr;
    // Bounds of the matrix now held in grid_, whereas cols_ and rows_ describe the next one to be
    // read. They can differ between a change of shape and the following read.
    int first_ = 1;
    int last_ = 2;
    int columns_ = 3;
};

TEST_F(GridReadTest, WrittenGridsReadBackUnchanged)
{
    // 0.1 has no exact float or double form, so it tells the formats apart: the float file returns
    // the rounded float, while text and double files return the original double.
    TestGrid grid{{1.5, kNodata, 3.25}, {-4.0, 5.0e6, 0.1}};
    struct Case
    {
        const char* name;
        bool ascii;
        bool doubles;
    };
    const Case cases[] = {{"ascii", true, false}, {"float", false, false}, {"double", false, true}};
    // Points the reader at the writer's output. The file names have no extension, so the format
    // has to be found from the content.
    model_.InitialStateDirectory = "out/";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        model_.WriteGrid(c.name, grid.Get(), c.ascii, c.doubles);
        Read(c.name);
        for (int r = 1; r <= 2; ++r)
        {
            for (int col = 1; col <= 3; ++col)
            {
                const double expected =
                    c.doubles || c.ascii ? grid.At(r, col)
                                         : static_cast<double>(static_cast<float>(grid.At(r, col)));
                EXPECT_EQ(grid_[r][col], expected) << r << "/" << col;
            }
        }
        ExpectLogged(std::string("reading out/") + c.name + " for gridtest...");
    }
    // The binary header and its statistics come back in the header scratch.
    EXPECT_EQ(model_.gridHeader[6], 5.0);
}

// Projected coordinates in metres have more than six significant digits: the ASCII header keeps
// them whole, so that a grid the model wrote can be read back as input of the same model grid.
TEST_F(GridReadTest, AsciiGridWithLargeCornersReadsBack)
{
    // With six significant digits the corner would be written as 2.74254e+06, which no longer
    // matches the model's 2742538 in whole map units, and the read below would be refused.
    model_.SetGeometry(3, 2, 2742538.115867, 1233562.145222, 250.0);
    TestGrid grid{{1.5, kNodata, 3.25}, {-4.0, 5.0, 0.1}};
    model_.InitialStateDirectory = "out/";
    model_.WriteGrid("corners.asc", grid.Get(), true, false);
    EXPECT_NE(tarnutest::ReadTextFile("out/corners.asc")
                  .find("xllcorner\t2742538.115867\nyllcorner\t1233562.145222\ncellsize\t250\n"),
              std::string::npos);
    Read("corners.asc");
    EXPECT_EQ(grid_[2][3], 0.1);
}

TEST_F(GridReadTest, AsciiKeysAreNotCheckedBeyondTheFirstFourBytes)
{
    // "ncol" at the start marks the file as text. The other words are not the usual keys, and
    // their numbers are taken by their position in the header.
    tarnutest::WriteTextFile("init/keys.asc",
                             "ncolumns 3\nrows 2\nx 1000.5\ny 2000.25\n"
                             "size 100\nmissing -9999\n1 2 3\n4 5 6\n");
    Read("keys.asc");
    EXPECT_EQ(grid_[2][3], 6.0);
}

// GIS exports write cell sizes with noise in their last digits, and some wrap long rows over
// lines: both read as the grid they stand for.
TEST_F(GridReadTest, CellSizeNoiseAndWrappedRowsAreRead)
{
    // The two sizes are off by a relative 1e-9 and 1e-10, well within the 1e-06 that the refusal
    // message names as its limit.
    for (const char* size : {"100.0000001", "99.99999999"})
    {
        SCOPED_TRACE(size);
        // The cells are broken as 1 2 | 3 4 5 | blank line | 6 and still read as the rows 1 2 3
        // and 4 5 6: values fill the rows in order and line ends carry no meaning here.
        tarnutest::WriteTextFile("init/noisy.asc",
                                 Ascii("1 2\n3 4 5\n\n6\n", "-9999", "1000.5", size));
        Read("noisy.asc");
        EXPECT_EQ(grid_[1][3], 3.0);
        EXPECT_EQ(grid_[2][1], 4.0);
        EXPECT_EQ(grid_[2][3], 6.0);
    }
}

TEST_F(GridReadTest, CornersFitByTheirWholeUnitsAndForeignNodataBecomesTheModels)
{
    // 1000.9 and the model's 1000.5 both floor to 1000, so the corners fit. The file's nodata of
    // -99999 lies below the model's -9999 and is replaced by it on reading.
    tarnutest::WriteTextFile("init/shifted.asc",
                             Ascii("1 -99999 3\n4 5 -99999\n", "-99999", "1000.9"));
    Read("shifted.asc");
    EXPECT_EQ(grid_[1][2], kNodata);
    EXPECT_EQ(grid_[2][3], kNodata);
    EXPECT_EQ(grid_[2][1], 4.0);
    EXPECT_EQ(model_.gridHeader[2], 1000.0);  // floored
}

// The image is sampled at the lower-left corners of the model cells: with the image shifted by half
// a cell every corner lies on a pixel centre and takes that pixel's index.
TEST_F(GridReadTest, GifImagesAreResampledAndConverted)
{
    const char* source = std::getenv("TARNU_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run through ctest, which sets TARNU_SOURCE_DIR";
    const std::string image =
        tarnutest::ReadTextFile(std::string(source) + "/tests/fuzz/corpus/small-2bit.gif");
    ASSERT_FALSE(image.empty());
    tarnutest::WriteTextFile("init/image.gif", image);
    // Rows 1 to 2 and columns 1 to 3, to be released below with the same bounds. The image is
    // decoded once directly, which gives the colour indices that the expected values are worked
    // out from.
    Matrix raster = model_.matrix(1, 2, 1, 3, 2);
    DecodeGif(std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()), raster,
              3, 2);
    model_.SetGifGeoReference(1000.5 - 50.0, 2000.25 - 50.0, 100.0, nullptr);
    // The first two numbers are factor and exponent of the conversion: index 1 becomes 2 *
    // exp(0.5), about 3.297. Index 0 is left at 0 and does not become 2 * exp(0) = 2.
    model_.gifMapping = {2.0, 0.5, 127, 0.0, 0.0};
    Read("image.gif");
    for (int r = 1; r <= 2; ++r)
    {
        for (int c = 1; c <= 3; ++c)
        {
            const double index = raster[r][c];
            EXPECT_NEAR(grid_[r][c], index == 0.0 ? 0.0 : 2.0 * std::exp(0.5 * index), 1e-12)
                << r << "/" << c << " index " << index;
        }
    }
    model_.DeleteMatrix(raster, 1, 2, 1, 3);
}

TEST_F(GridReadTest, MissingFileIsTriedSixTimesWithPausesBeforeCode21)
{
    const auto wallStart = std::chrono::steady_clock::now();
    // std::clock counts processor time, not elapsed time. Together with the steady clock it tells
    // a sleeping pause from a busy loop.
    const std::clock_t cpuStart = std::clock();
    EXPECT_EQ(ThrownCode([&] { Read("nothing.asc"); }), 21);
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    // Six attempts have five pauses of 200 ms between them, so at least one second passes.
    EXPECT_GE(wall, std::chrono::milliseconds(5 * 200));
    // The pauses sleep: the process uses little processor time meanwhile.
    EXPECT_LT(cpuSeconds, 0.5);
    // Each failed attempt but the last announces the retries left, from 5 down to 1. The last one
    // logs the final message instead, so a count of 0 must not appear.
    for (int left = 5; left >= 1; --left)
    {
        ExpectLogged("error opening init/nothing.asc. Will try again in 200 ms... (retriesleft = " +
                     std::to_string(left) + ")");
    }
    EXPECT_EQ(console_.str().find("retriesleft = 0"), std::string::npos);
    ExpectLogged("still error opening init/nothing.asc - no retry.");
}

struct ReadFailureCase
{
    const char* name;
    std::string content;
    int code;
    std::string message;  // after the path or with "%s" for it
};

// Puts the path in place of the first "%s". A message without the mark is returned unchanged,
// which suits cases that check just a later part of the text.
std::string WithPath(std::string message, const std::string& path)
{
    const std::size_t at = message.find("%s");
    return at == std::string::npos ? message : message.replace(at, 2, path);
}

TEST_F(GridReadTest, MalformedFilesAreFatal)
{
    // Twelve values make a complete header, 96 bytes as double and 48 as float. With 6 cells a
    // file holds 144 or 72 bytes; nine doubles of data make it 168 and seven floats 76, the sizes
    // named in the messages.
    const std::string doubleHeader =
        BinaryFile<double>({3, 2, 1000.5, 2000.25, 100, kNodata, 0, 0, 0, 0, 0, 0});
    const std::string floatHeader =
        BinaryFile<float>({3, 2, 1000.5, 2000.25, 100, kNodata, 0, 0, 0, 0, 0, 0});
    std::string fourColumns = Ascii("1 2 3\n4 5 6\n");
    fourColumns[6] = '4';  // "ncols\t4"
    // A cell size of 100.0002 is off by a relative 2e-6 and refused, just beyond the limit of
    // 1e-06. A centre at 1000.5 puts the corner at 950.5, compared as 950. The float header cut to
    // 30 bytes holds seven whole values of 4 bytes, so number 8 is the one missing. Contents with
    // zero bytes are given with an explicit length, or they would end at the first of them.
    const ReadFailureCase cases[] = {
        {"wrong number of columns", fourColumns, 24,
         "%s has not the specified grid measures (in gridtest)!"},
        {"other cell size", Ascii("1 2 3\n4 5 6\n", "-9999", "1000.5", "100.001"), 24,
         "%s has not the specified grid measures"},
        {"cell size off in the sixth digit", Ascii("1 2 3\n4 5 6\n", "-9999", "1000.5", "100.0002"),
         24,
         "\ndiffering: cellsize 100 of the model, 100.0002 of the file (beyond a relative "
         "1e-06)"},
        {"nodata above the model's", Ascii("1 2 3\n4 5 6\n", "0"), 24,
         "%s has not the specified grid measures"},
        {"non-numeric ascii value", Ascii("1 2 3\n4 x 6\n"), 22,
         "error reading ascii grid %s in ASCII-Format in row 2, col 2 (line 8): \"x\" is not a "
         "number"},
        {"ascii grid ends early", Ascii("1 2 3\n4\n"), 22,
         "error reading ascii grid %s in ASCII-Format in row 2, col 2"},
        // A row per line: a line of another length is the row at fault, not a later cell.
        {"ascii row of four values", Ascii("1 2 3 9\n4 5 6\n"), 22,
         "error reading ascii grid %s in ASCII-Format in row 1, col 4 (line 7): the line holds 4 "
         "values, a row of its header 3"},
        {"ascii row short, the next one taking its value", Ascii("1 2 3\n4 5\n6\n"), 22,
         "error reading ascii grid %s in ASCII-Format in row 2, col 3 (line 8): the line holds 2 "
         "values, a row of its header 3"},
        {"ascii grid with a row more", Ascii("1 2 3\n4 5 6\n7 8 9\n"), 22,
         "error reading ascii grid %s in ASCII-Format: line 9 holds values beyond the 2 rows of 3 "
         "columns of its header (from \"7\" on)"},
        {"ascii rows wrapped, a value more", Ascii("1 2\n3 4 5 6 7\n"), 22,
         "error reading ascii grid %s in ASCII-Format: line 8 holds values beyond the 2 rows of 3 "
         "columns of its header (from \"7\" on)"},
        {"double grid with a row more",
         doubleHeader + BinaryFile<double>({1, 2, 3, 4, 5, 6, 7, 8, 9}), 22,
         "error reading double grid %s: the file holds 168 bytes, more than the 144 of its "
         "header's 2 rows of 3 values: its data go on beyond row 2"},
        {"float grid with a value more", floatHeader + BinaryFile<float>({1, 2, 3, 4, 5, 6, 7}), 22,
         "error reading double grid %s: the file holds 76 bytes, more than the 72 of its"},
        {"ascii header value missing", "ncols 3\nnrows two\n", 22,
         "error reading ascii value #2 from %s"},
        {"truncated double grid", doubleHeader + BinaryFile<double>({1, 2, 3, 4}), 22,
         "error reading double grid %s"},
        {"truncated float grid", floatHeader + BinaryFile<float>({1, 2, 3}), 22,
         "error reading double grid %s"},
        {"float header cut after seven values", floatHeader.substr(0, 30), 22,
         "error reading double value #8 from the header of %s"},
        {"binary nodata -9998",
         BinaryFile<double>(
             {3, 2, 1000.5, 2000.25, 100, -9998, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}),
         22, "could not recognise file format (neither ascii, nor single, double, or GIF) for %s"},
        // Upper-case key words are a header like any other, here one cut short.
        {"upper-case header cut after ncols", "NCOLS 3\n", 22,
         "error reading ascii value #2 from %s"},
        // The centre of the corner cell given as a corner: the grid lies half a cell off.
        {"centre at the model's corner",
         "ncols 3\nnrows 2\nxllcenter 1000.5\nyllcenter 2000.25\ncellsize 100\n"
         "nodata_value -9999\n1 2 3\n4 5 6\n",
         24,
         "differing: xllcorner 1000.5 of the model, 950 of the file (whole map units compared); "
         "yllcorner 2000.25 of the model, 1950 of the file"},
        // Text after the last row is no value, but a row of numbers is.
        {"footer then a row more", Ascii("1 2 3\n4 5 6\n# exported 2019\n7 8 9\n"), 22,
         "error reading ascii grid %s in ASCII-Format: line 10 holds values beyond the 2 rows of "
         "3 columns of its header (from \"7\" on)"},
        {"NUL bytes after the header", Ascii(std::string("1 2 3\n4 5\0\0\0 6\n", 14)), 22,
         "error reading ascii grid %s in ASCII-Format: line 8 holds a NUL byte: the file is no "
         "text from there on"},
        {"empty file", "", 22, "could not recognise file format"},
        {"GIF with an unknown block", std::string("GIF89a\x03\x00\x02\x00\x00\x00\x00\x99", 14), 22,
         "error reading GIF %s (invalid extension type ID \"0x99\" found)"},
    };
    for (const ReadFailureCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        tarnutest::WriteTextFile("init/bad", c.content);
        // Binary grids not kept whole are read through MPI file input.
        for (bool keepWholeGrid : {true, false})
        {
            SCOPED_TRACE(keepWholeGrid ? "whole grid" : "own rows");
            // Cleared for each pass, so that the message must come from this read and not from the
            // one before.
            console_.str("");
            EXPECT_EQ(ThrownCode([&] { Read("bad", 0, keepWholeGrid); }), c.code);
            ExpectLogged(WithPath(c.message, "init/bad"));
            // What the failed reading allocated is gone, not handed to a caller who cannot tell.
            EXPECT_EQ(grid_, nullptr);
        }
    }
}

// What GIS programs write: key words in upper case, the centre of the lower left cell instead of
// its corner, a comment or footer line after the last row.
TEST_F(GridReadTest, ExportVariantsReadAsTheGridTheyStandFor)
{
    struct Case
    {
        const char* name;
        std::string content;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        {"upper-case keys",
         "NCOLS 3\nNROWS 2\nXLLCORNER 1000.5\nYLLCORNER 2000.25\nCELLSIZE 100\n"
         "NODATA_VALUE -9999\n1 2 3\n4 5 6\n",
         ""},
        // Corner 1000.5 and 2000.25 of the model, half a cell of 100 from the centre.
        {"centre of the corner cell",
         "ncols 3\nnrows 2\nXLLCENTER 1050.5\nyllcenter 2050.25\ncellsize 100\n"
         "nodata_value -9999\n1 2 3\n4 5 6\n",
         ""},
        {"comment after the last row", Ascii("1 2 3\n4 5 6\n# exported 2019\n\nend\n"),
         "WARNING: ascii grid init/v.asc: the text from line 9 (\"# exported 2019\") on follows "
         "the last of its 2 rows and is no value: it is not read"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        tarnutest::WriteTextFile("init/v.asc", c.content);
        Read("v.asc");
        EXPECT_EQ(grid_[1][1], 1.0);
        EXPECT_EQ(grid_[2][3], 6.0);
        // Corners are held floored in the header scratch: 1000.5 becomes 1000 and 2000.25 becomes
        // 2000, whether the file gave a corner or a centre.
        EXPECT_EQ(model_.gridHeader[2], 1000.0);
        EXPECT_EQ(model_.gridHeader[3], 2000.0);
        if (*c.warning != '\0')
        {
            ExpectLogged(c.warning);
        }
        else
        {
            EXPECT_EQ(console_.str().find("WARNING"), std::string::npos) << console_.str();
        }
    }
}

// A sparse file of gigabytes behind a valid header is refused from its size, before a line of it
// is read: the memory of the reading stays that of the grid.
TEST_F(GridReadTest, FileFarLargerThanItsHeaderIsRefusedBeforeReading)
{
    tarnutest::WriteTextFile("init/sparse.asc", Ascii("1 2 3\n4 5 6\n"));
    constexpr off_t kTwoGigabytes = 2LL << 30;
    // Truncating to a greater length extends the file with zero bytes that need no disk blocks.
    // The valid header and rows at its start stay in place.
    ASSERT_EQ(truncate("init/sparse.asc", kTwoGigabytes), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ThrownCode([&] { Read("sparse.asc"); }), 22);
    ExpectLogged(
        "error reading ascii grid init/sparse.asc: the file holds 2147483648 bytes, more "
        "than the 66002 that its header's 2 rows of 3 values can take as text: it is no "
        "grid of its header");
    // Reading 2 GB of zeros took seconds; the size alone takes none.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(grid_, nullptr);
}

TEST_F(GridReadTest, MeasureMessageListsModelAndFileValues)
{
    TestGrid zone{{1, 1, 1}, {1, 1, 1}};
    SetZoneGrid(zone.Get(), "/data/basins/upper_valley/zones_of_the_upper_valley.asc");
    // The file ends after its header, so code 24 instead of a read error shows that the measures
    // are compared before any row is read.
    tarnutest::WriteTextFile("init/m.asc",
                             "ncols 4\nnrows 2\nxllcorner 999.5\nyllcorner 2000\n"
                             "cellsize 50\nnodata_value -9999\n");
    EXPECT_EQ(ThrownCode([&] { Read("m.asc"); }), 24);
    // The names are cut to their last 35 characters; the measures at fault follow.
    ExpectLogged(
        "init/m.asc has not the specified grid measures (in gridtest)!\n"
        "alley/zones_of_the_upper_valley.asc init/m.asc\n"
        "3 4\n2 2\n1000.5 999\n2000.25 2000\n100 50\n-9999 -9999\n"
        "differing: ncols 3 of the model, 4 of the file; xllcorner 1000.5 of the model, 999 of the "
        "file (whole map units compared); cellsize 100 of the model, 50 of the file (beyond a "
        "relative 1e-06)");
}

// One case of hole filling. Fill code 1 with neighbours takes the nearest valid cell; code 1
// without them and code 2 put in the default value. In rows an "n" stands for the file's nodata.
struct HoleCase
{
    const char* name;
    int fillCode;
    bool fillFromNeighbours;
    std::string rows;  // the grid file's rows
    std::vector<std::vector<double>> expected;
    long holes;  // 0: no report
};

// Zone grid: every cell inside the basin but the last one of the last row.
TEST_F(GridReadTest, HolesInsideTheBasinAreFilled)
{
    // Set before the zone grid is registered, because SetZoneGrid takes its last row from rows_.
    cols_ = 5;
    rows_ = 5;
    model_.SetGeometry(5, 5);
    std::vector<double> inside(5, 1.0);
    // The last cell lies outside the basin. Its 99 still serves as a source for its neighbours,
    // but the cell itself ends as nodata once holes have been filled; with no hole in the grid it
    // keeps its 99.
    std::vector<double> lastRow{1, 1, 1, 1, kNodata};
    TestGrid zone{inside, inside, inside, inside, lastRow};
    SetZoneGrid(zone.Get());
    const double n = kNodata;
    // Of 25 cells three have values (22, 11 and 99), which leaves the 22 holes that the reports
    // must count.
    const std::string sparse = "n n 22 n n\nn n n n n\nn n n n n\nn n n n 11\nn n n n 99\n";
    const HoleCase cases[] = {
        // The window at distance 1 holds the cell above, the three cells of the row and the five
        // cells below: for (3, 3) the cell (4, 5) is found before (1, 3). Cells outside the basin
        // are searched as read.
        {"nearest valid cell",
         1,
         true,
         sparse,
         {{22, 22, 22, 22, 22},
          {11, 22, 22, 22, 11},
          {99, 11, 11, 11, 11},
          {99, 99, 99, 11, 11},
          {99, 99, 99, 99, n}},
         22},
        {"default value",
         2,
         true,
         sparse,
         {{5, 5, 22, 5, 5}, {5, 5, 5, 5, 5}, {5, 5, 5, 5, 5}, {5, 5, 5, 5, 11}, {5, 5, 5, 5, n}},
         22},
        {"default value without neighbours",
         1,
         false,
         sparse,
         {{5, 5, 22, 5, 5}, {5, 5, 5, 5, 5}, {5, 5, 5, 5, 5}, {5, 5, 5, 5, 11}, {5, 5, 5, 5, n}},
         22},
        {"no hole keeps the cells outside the basin",
         2,
         true,
         "1 2 3 4 5\n1 2 3 4 5\n1 2 3 4 5\n1 2 3 4 5\n1 2 3 4 99\n",
         {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 99}},
         0},
    };
    for (const HoleCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The file's own nodata, below the model's, marks the holes.
        std::string rows;
        for (char ch : c.rows)
        {
            rows += ch == 'n' ? std::string("-99999") : std::string(1, ch);
        }
        tarnutest::WriteTextFile("init/h.asc",
                                 "ncols 5\nnrows 5\nxllcorner 1000\nyllcorner 2000\n"
                                 "cellsize 100\nnodata_value -99999\n" +
                                     rows);
        // Log and console both start afresh, so the checks below see the reports of this case
        // alone.
        std::filesystem::remove("modell_0.log");
        console_.str("");
        // Same release as in Read, done here because this call needs a default value of 5.0 and
        // its own choice for the neighbours. The old bounds are used up before the new ones are
        // set.
        model_.DeleteMatrix(grid_, first_, last_, 1, columns_);
        grid_ = nullptr;
        last_ = 5;
        columns_ = 5;
        model_.ReadGrid("h.asc", grid_, c.fillCode, true, false, 5.0, c.fillFromNeighbours, true,
                        false, false);
        for (int r = 1; r <= 5; ++r)
        {
            for (int col = 1; col <= 5; ++col)
            {
                EXPECT_EQ(grid_[r][col], c.expected[r - 1][col - 1]) << r << "/" << col;
            }
        }
        const std::string log = tarnutest::ReadTextFile("modell_0.log");
        if (c.holes == 0)
        {
            EXPECT_EQ(log, "");
            continue;
        }
        ExpectLogged("In init/h.asc: " + std::to_string(c.holes) + " nodata values replaced!");
        EXPECT_NE(
            log.find("in init/h.asc: " + std::to_string(c.holes) + " nodata values replaced!\n\n"),
            std::string::npos)
            << log;
        if (c.fillCode == 1 && c.fillFromNeighbours)
        {
            // The reports name -9999 as the replaced value, not the -99999 of the file: the file's
            // nodata has been turned into the model's before the holes are filled. Console and log
            // word the same event differently, so each has its own expected text.
            ExpectLogged("y: 3 x: 3in init/h.asc: -9999 replaced by 11");
            EXPECT_NE(log.find("y: 3 x: 3  in init/h.asc -9999.000000 replaced by 11.000000!\n"),
                      std::string::npos)
                << log;
        }
    }
}

TEST_F(GridReadTest, HoleWithoutValidCellWithinTenCellsIsFatal)
{
    cols_ = 30;
    rows_ = 1;
    model_.SetGeometry(30, 1);
    TestGrid zone{std::vector<double>(30, 1.0)};
    SetZoneGrid(zone.Get());
    // Just column 30 has a value. The search starts at column 1, which is 29 cells away from it
    // and thus beyond the ten cells searched, so the first cell already ends the read.
    std::string row;
    for (int c = 1; c <= 30; ++c)
    {
        row += c < 30 ? "-9999 " : "7\n";
    }
    tarnutest::WriteTextFile("init/big.asc",
                             "ncols 30\nnrows 1\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                             "nodata_value -9999\n" +
                                 row);
    EXPECT_EQ(ThrownCode([&] { Read("big.asc", 1); }), 25);
    ExpectLogged("In init/big.asc is a too big hole at x/y = 1/1!");
    // The log breaks the line before the exclamation mark, unlike the console, and has to match
    // exactly.
    EXPECT_EQ(tarnutest::ReadTextFile("modell_0.log"),
              "In init/big.asc is a too big hole at x/y = 1/1\n!\n");
}

TEST_F(GridReadTest, NoGridAndNoAllocationIsFatal)
{
    tarnutest::WriteTextFile("init/g.asc", Ascii("1 2 3\n4 5 6\n"));
    // A null matrix is normal when ReadGrid may allocate. Here the fourth argument is false,
    // unlike in the other reads, so there is no place for the values and the read ends with code
    // 22.
    Matrix none = nullptr;
    EXPECT_EQ(
        ThrownCode(
            [&]
            { model_.ReadGrid("g.asc", none, 0, false, false, 0.0, false, true, false, false); }),
        22);
    ExpectLogged(
        "error reading grid init/g.asc no memory allocated (pointer given to function is "
        "NULL)");
}

TEST_F(GridReadTest, ReadersRestoreTheDefaultCtrlCAction)
{
    // Armed first, so that the default action found afterwards must have been put back by the
    // read. It is the counterpart to the writers, which leave OnCtrlC installed.
    ArmCtrlC();
    tarnutest::WriteTextFile("init/g.asc", Ascii("1 2 3\n4 5 6\n"));
    Read("g.asc");
    EXPECT_EQ(SigIntAction(), SIG_DFL);
}

}  // namespace
