/*
 * Checks how a model run trades grids and zone statistics with a partner program through files.
 * Tests load an [ExternalCoupling] section with Load, bind its names to in-memory grids and
 * statistics with Resolve, and then drive the settings object as a time loop would. In that loop a
 * reading opens an interval, AccumulateExternalGrids runs on the steps before the last, and
 * WriteExternalOutputs closes the interval and counts the last step itself. Failures arrive as
 * thrown integer codes, with the message captured in a string stream. The last test runs a partner
 * on a second thread and lets both sides take turns through real files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/defltuzr.h"
#include "app/syncfiles.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace
{

using tarnutest::ReadTextFile;
using tarnutest::TestMatrix;
using tarnutest::WriteTextFile;

// Rows and columns are counted from 1 in this test, so the valid cells run from (1, 1) to (3, 4).
// The row count differs from the column count, so swapped indices would show up as wrong values.
constexpr int kRows = 3;
constexpr int kColumns = 4;
// Must agree with the nodata_value line that GridText writes and with settings_.nodata.
constexpr double kNodata = -9999.0;
constexpr int kMaskedRow = 2;  // the one cell outside the basin
constexpr int kMaskedColumn = 3;
// Stands for "nothing was thrown". Load and Resolve return it, and tests that catch codes
// themselves start from it, so no real error code may have this value.
constexpr int kNoFailure = -1;

// The settings object with its coupling and geometry opened up for the tests.
class CouplingSettings : public defaultini
{
public:
    using defaultini::cellsize;
    using defaultini::controlFile;
    using defaultini::coupled;
    using defaultini::couplingMode;
    using defaultini::defaultini;
    using defaultini::DefaultOutputDirectory;
    using defaultini::externalReadGrids;
    using defaultini::externalStatistics;
    using defaultini::externalTimeStep;
    using defaultini::externalWriteGrids;
    using defaultini::firstRow;
    using defaultini::informContent;
    using defaultini::informFile;
    using defaultini::InitialStateDirectory;
    using defaultini::lastRow;
    using defaultini::ncols;
    using defaultini::nodata;
    using defaultini::nrows;
    using defaultini::semaphoreFile;
    using defaultini::stepsInInterval;
    using defaultini::waitInterval;
    using defaultini::WriteAsciiGrids;
    using defaultini::xllcorner;
    using defaultini::yllcorner;
    using defaultini::zoneCount;
};

// The text of an ASCII grid of the model geometry whose cells hold value(row, column).
std::string GridText(const std::function<double(int, int)>& value)
{
    // The default stream precision is six significant digits, so test values must be short enough
    // to survive the trip through text unchanged, as 1034 or 12.5 do.
    std::ostringstream text;
    // Six header lines. GridValues skips exactly that many, so a change in the header length must
    // be made in both places.
    text << "ncols\t" << kColumns << "\nnrows\t" << kRows
         << "\nxllcorner\t0\nyllcorner\t0\ncellsize\t100\nnodata_value\t-9999\n";
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= kColumns; ++c)
        {
            text << value(r, c) << (c < kColumns ? "\t" : "\n");
        }
    }
    return text.str();
}

// The cell values of an ASCII grid text, row by row.
std::vector<double> GridValues(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    // Skips the header by line count without checking it. The numbers after it are read as one
    // stream, so the line breaks between rows no longer matter, and reading ends at the first
    // token that is no number.
    for (int i = 0; i < 6; ++i)
    {
        std::getline(in, line);
    }
    std::vector<double> values;
    double value = 0.0;
    while (in >> value)
    {
        values.push_back(value);
    }
    return values;
}

// Every cell value, row by row.
std::vector<double> AllCells(const std::function<double(int, int)>& value)
{
    // Same cell order as GridValues and Groundwater, so the vectors can be compared directly. Cell
    // (r, c) lands at index (r - 1) * 4 + c - 1, for example (2, 3) at 6.
    std::vector<double> values;
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= kColumns; ++c)
        {
            values.push_back(value(r, c));
        }
    }
    return values;
}

// Every cell value, the masked cell nodata.
std::vector<double> Expected(const std::function<double(int, int)>& value)
{
    // For outputs that pass through an accumulator: there the masked cell (2, 3) comes out as
    // nodata whatever the source grid holds in it.
    std::vector<double> values;
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= kColumns; ++c)
        {
            values.push_back(r == kMaskedRow && c == kMaskedColumn ? kNodata : value(r, c));
        }
    }
    return values;
}

// Owns a small model of 3 by 4 cells and two zones: the grid pool, the zone statistics and the
// settings object that is given their addresses. The members are built in declaration order, and
// settings_ receives pointers to diag_ and pool_, so those two must stay declared before it.
class CouplingTest : public tarnutest::TempDirTest
{
protected:
    // Gives the settings the geometry that the test matrices already have, and registers grids at
    // pool indices 1 to 4, leaving index 0 unfilled.
    CouplingTest()
    {
        settings_.ncols = kColumns;
        settings_.nrows = kRows;
        settings_.firstRow = 1;
        settings_.lastRow = kRows;
        settings_.xllcorner = 0.0;
        settings_.yllcorner = 0.0;
        settings_.cellsize = 100.0;
        settings_.nodata = kNodata;
        settings_.WriteAsciiGrids = true;
        settings_.zoneCount = 2;
        // Only the zone grid carries the mask. The recharge grid keeps ordinary numbers in this
        // cell, so a nodata value there in an output shows that the zone grid was consulted.
        zone_.Rows()[kMaskedRow][kMaskedColumn] = kNodata;
        Add(1, "zone.asc", "zone", zone_.Rows());
        Add(2, "recharge.asc", "recharge", recharge_.Rows());
        Add(3, "gw.asc", "GWTableExtern", groundwater_.Rows());
        // A registered name without data is not found.
        Add(4, "empty.asc", "empty", nullptr);

        // The order matters: both names contain "soil moisture", and the binding test expects the
        // entry at index 0 to win.
        statistics_[0] = Statistic(moistureName_, moisture_);
        statistics_[1] = Statistic(storageName_, storage_);
    }
    // Covers a test that ends while the control file is still open. After a normal Load the handle
    // is already null and nothing happens.
    ~CouplingTest() override { CloseControlFile(); }

    // The pool entry keeps bare pointers to the characters of both names. Appending to a deque
    // leaves existing elements where they are, so pointers stored by earlier calls remain valid; a
    // vector of short strings could move them.
    void Add(int index, const char* file, const char* name, double** data)
    {
        names_.emplace_back(file);
        names_.emplace_back(name);
        pool_[index].fileName = names_[names_.size() - 2].data();
        pool_[index].internalName = names_.back().data();
        pool_[index].data = data;
    }

    // Three positions: 1 and 2 the zones 11 and 12 (V = 3).
    struct Values
    {
        // Position 0 is not a zone. The tests set positions 1 and 2, and the statistics files list
        // them under the codes 11 and 12.
        double current[3] = {};
        double spare[3] = {};
        double shares[3] = {};
        std::uint64_t codes[3] = {0, 11, 12};
    };
    // The entry borrows the name and the arrays and copies neither. A test may therefore change
    // values.current after binding, but must build a new entry after giving the name a new text,
    // since the string may then move its buffer.
    static StatisticEntry Statistic(std::string& name, Values& values)
    {
        return StatisticEntry{
            2010,          5,           3,           1, 3, values.current, values.spare,
            values.shares, name.data(), values.codes};
    }

    // Setting the pointer to null makes repeated calls harmless: Load calls this and the
    // destructor calls it again, and closing one FILE twice is undefined.
    void CloseControlFile()
    {
        if (settings_.controlFile != nullptr)
        {
            std::fclose(settings_.controlFile);
            settings_.controlFile = nullptr;
        }
    }

    // Writes the control file with text after an unrelated section and reads the coupling;
    // returns the code thrown, or kNoFailure.
    int Load(const std::string& text)
    {
        // The leading [other] section means that the coupling section is not at the top of the
        // file and has to be searched for.
        WriteTextFile("run.ctl", "[other]\n1\n\n" + text);
        int code = kNoFailure;
        try
        {
            settings_.GetCouplingParameters();
        }
        catch (int thrown)
        {
            code = thrown;
        }
        // Reached after success and after a thrown code alike, so a test can load several sections
        // in a row without leaving handles open.
        CloseControlFile();
        return code;
    }

    // Binds the loaded names to pool grids and statistics and needs a preceding Load. It returns
    // the thrown code, or kNoFailure. The statistics vector has 201 elements, so index 200 is
    // still inside it.
    int Resolve()
    {
        try
        {
            settings_.ResolveExternalNames(statistics_.data(), 200);
        }
        catch (int thrown)
        {
            return thrown;
        }
        return kNoFailure;
    }

    // Looks for a part of the text gathered so far. The console keeps growing during a test, so
    // table-driven tests empty it before each case; otherwise a message from an earlier case could
    // satisfy a later one.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    // Fills the masked cell too, which lets the tests tell outputs that apply the mask from
    // outputs that copy the grid.
    void SetRecharge(const std::function<double(int, int)>& value)
    {
        for (int r = 1; r <= kRows; ++r)
        {
            for (int c = 1; c <= kColumns; ++c)
            {
                recharge_.Rows()[r][c] = value(r, c);
            }
        }
    }

    // Reads the matrix registered as GWTableExtern, which ReadExternalGrids overwrites, in the
    // cell order of AllCells.
    std::vector<double> Groundwater()
    {
        std::vector<double> values;
        for (int r = 1; r <= kRows; ++r)
        {
            for (int c = 1; c <= kColumns; ++c)
            {
                values.push_back(groundwater_.Rows()[r][c]);
            }
        }
        return values;
    }

    // Declared before diag_, which is handed its address on construction.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    std::vector<GridPoolEntry> entries_ = std::vector<GridPoolEntry>(kGridPoolSize);
    // The settings get the address of this pointer. It points into entries_, which must not be
    // resized, or the pointer would dangle.
    GridPoolEntry* pool_ = entries_.data();
    int status_ = kNoFailure;
    CouplingSettings settings_{status_, &diag_, "run.ctl", nullptr, 200, 2, &pool_};
    std::deque<std::string> names_;  // stable addresses for the pool's names
    TestMatrix zone_{kRows, kColumns, 1, kRows, 1.0};
    TestMatrix recharge_{kRows, kColumns, 1, kRows, 0.0};
    TestMatrix groundwater_{kRows, kColumns, 1, kRows, 0.0};
    std::string moistureName_ = "soil moisture_submodel:unsatzon_model";
    std::string storageName_ = "soil moisture storage_submodel:unsatzon_model";
    Values moisture_;
    Values storage_;
    // One element more than the 200 passed to the settings and to ResolveExternalNames. The
    // constructor fills elements 0 and 1 only; the others stay value-initialised.
    std::vector<StatisticEntry> statistics_ = std::vector<StatisticEntry>(201, StatisticEntry{});
};

// Exercises the free layout: remarks after '#', a read record split over two lines, the next
// record beginning on the same line, and four write records on three lines. The counts 3, 4 and 2
// say how many records follow, so they must be changed together with the records.
const char* const kFullSection = R"([ExternalCoupling]
1            # coupled
partner.sync # the partner's file
250          # clock ticks between looks
D            # once a day
60           # the partner's time step
3            # grids to read
gw_in.asc GWTableExtern 0 0
  store.asc
  recharge 1 1 extra.asc recharge 2 2
4            # grids to write
sum.asc recharge Sum mean.asc recharge Mean
total.asc recharge SumTotal_DMY
now.asc recharge Max
2            # statistics
moisture.txt soil_moisture Mean
storage.txt storage SumTotal
model.ready  # for the partner
done
)";

// A control file without the section is valid: the lists stay empty, the wait interval is 100 and
// the mode is 'I'. Binding names afterwards finds nothing to do and throws nothing.
TEST_F(CouplingTest, NoSectionLeavesTheModelUncoupled)
{
    EXPECT_EQ(Load("[model_time]\n1\n"), kNoFailure);
    EXPECT_FALSE(settings_.IsCoupled());
    EXPECT_TRUE(settings_.externalReadGrids.empty());
    EXPECT_TRUE(settings_.externalWriteGrids.empty());
    EXPECT_TRUE(settings_.externalStatistics.empty());
    EXPECT_FALSE(settings_.HasExternalGroundwaterTable());
    EXPECT_EQ(settings_.GetWaitInterval(), 100);
    EXPECT_EQ(settings_.GetCouplingMode(), 'I');
    EXPECT_EQ(Resolve(), kNoFailure);
}

// The values carry no keys, so their position alone gives their meaning. Distinct values in
// neighbouring fields make a shifted reading visible.
TEST_F(CouplingTest, TheSectionIsReadInFileOrder)
{
    ASSERT_EQ(Load(kFullSection), kNoFailure) << console_.str();
    EXPECT_TRUE(settings_.IsCoupled());
    EXPECT_STREQ(settings_.GetSemaphoreFile(), "partner.sync");
    EXPECT_EQ(settings_.GetWaitInterval(), 250);
    EXPECT_EQ(settings_.GetCouplingMode(), 'D');
    EXPECT_EQ(settings_.GetExternalTimeStep(), 60);
    EXPECT_STREQ(settings_.GetInformFile(), "model.ready");
    EXPECT_STREQ(settings_.GetInformContent(), "done");
    EXPECT_TRUE(settings_.HasExternalGroundwaterTable());

    // Records split over lines, and two on one line, are read alike.
    const auto& reads = settings_.externalReadGrids;
    // ASSERT rather than EXPECT, because the lines below index the vector and must not run on a
    // shorter one.
    ASSERT_EQ(reads.size(), 3U);
    EXPECT_EQ(reads[1].file, "store.asc");
    EXPECT_EQ(reads[1].entity, "recharge");
    EXPECT_EQ(reads[1].fillCode, 1);
    EXPECT_EQ(reads[1].renameCode, 1);
    EXPECT_EQ(reads[2].file, "extra.asc");
    EXPECT_EQ(reads[2].renameCode, 2);

    // The second record shares a line with the first and the fourth stands after the single record
    // of the second line, so a reader that took one record per line would fail here.
    const auto& writes = settings_.externalWriteGrids;
    ASSERT_EQ(writes.size(), 4U);
    EXPECT_EQ(writes[1].file, "mean.asc");
    EXPECT_EQ(writes[2].code, "SumTotal_DMY");
    EXPECT_EQ(writes[3].code, "Max");

    ASSERT_EQ(settings_.externalStatistics.size(), 2U);
    EXPECT_EQ(settings_.externalStatistics[1].file, "storage.txt");
    EXPECT_EQ(settings_.externalStatistics[1].entity, "storage");
    EXPECT_EQ(settings_.externalStatistics[1].code, "SumTotal");
}

// An accumulator grid exists only for codes that need values from earlier steps. A code such as
// Max delivers the current grid and gets none.
TEST_F(CouplingTest, OnlySummingCodesGetAnAccumulator)
{
    struct Case
    {
        const char* code;
        bool accumulated;
    };
    // "mean" shows that case counts, and "Summe" that starting with "Sum" is not enough. Both
    // still load without an error and are simply not accumulated.
    const Case cases[] = {{"Mean", true},         {"Sum", true},   {"SumTotal", true},
                          {"SumTotal_DMY", true}, {"mean", false}, {"Summe", false},
                          {"Max", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Values in order: switch 1, synchronisation file s, wait interval 1, mode I, time step 0,
        // no read grids, one write grid, no statistics, and the inform file with its content.
        const std::string section = std::string("[ExternalCoupling]\n1\ns\n1\nI\n0\n0\n1\n") +
                                    "out.asc recharge " + c.code + "\n0\ninform\ntext\n";
        ASSERT_EQ(Load(section), kNoFailure) << console_.str();
        const auto& grid = settings_.externalWriteGrids.at(0);
        EXPECT_EQ(grid.accumulator != nullptr, c.accumulated);
        if (c.accumulated)
        {
            // The last cell in counting from 1: it must exist and start at zero, or the first
            // interval would begin with a false sum.
            EXPECT_EQ(grid.accumulator[kRows][kColumns], 0.0);
        }
    }
}

// Switch 0 ends the reading at once, so the text after it need not be valid. Switch 2 has the
// whole section read and checked, but the run stays uncoupled.
TEST_F(CouplingTest, SwitchZeroReadsNothingMoreAndTwoReadsButDoesNotCouple)
{
    EXPECT_EQ(Load("[ExternalCoupling]\n0\nno more values\n"), kNoFailure);
    EXPECT_FALSE(settings_.IsCoupled());
    EXPECT_TRUE(settings_.semaphoreFile.empty());

    std::string section = kFullSection;
    // The first match of a newline, a 1 and a blank is the switch directly below the header, so
    // only the switch changes; the later counts are untouched.
    section.replace(section.find("\n1 "), 3, "\n2 ");
    EXPECT_EQ(Load(section), kNoFailure) << console_.str();
    EXPECT_FALSE(settings_.IsCoupled());
    EXPECT_EQ(settings_.externalWriteGrids.size(), 4U);
}

// Each broken section must throw its code, log its message, and leave the settings uncoupled with
// empty grid lists, although switch 1 and perhaps some records had been read before the fault.
TEST_F(CouplingTest, UnreadableSectionsAreFatalAndLeaveNothingBehind)
{
    // Shared tail of several messages. The line breaks inside it are part of the expected text.
    const std::string hint =
        "defaults\npossible reason: parameter missing or a linefeed \nbefore the end of the "
        "parameter block";
    const std::string modeMessage =
        "-----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) for "
        "external gw table grid " +
        hint;
    struct Case
    {
        const char* name;
        const char* section;
        int code;
        std::string message;
    };
    // The mode letter must be the first character of the line right after the wait interval, so a
    // blank or an empty line before it is fatal. A record cut short gives kParameterBlock at the
    // end of the file, but kControlFileError when a new section header stands where a value is
    // due. The case of 201 statistics ends right after the count, because the count itself is
    // refused before a record is read.
    const Case cases[] = {
        {"mode after a blank", "1\ns\n10\n D\n", kParameterBlock, modeMessage},
        {"mode in lower case", "1\ns\n10\nd\n", kParameterBlock, modeMessage},
        {"mode after an empty line", "1\ns\n10\n\nD\n", kParameterBlock, modeMessage},
        {"wait interval no number", "1\ns\nsoon\nD\n", kControlFileError,
         "error in control file, wait interval for scanning for external grids ; defaults"},
        {"read record cut short", "1\ns\n10\nD\n60\n1\ngw.asc GWTableExtern 0\n", kParameterBlock,
         "-----------------error------------\nerror reading external (read) grid "
         "name/entity/fill code/rename code " +
             hint},
        {"rename code no integer", "1\ns\n10\nD\n60\n1\ngw.asc GWTableExtern 0 1x\n0\n0\ni\nt\n",
         kParameterBlock, "error reading external (read) grid name/entity/fill code/rename code "},
        {"write record cut short", "1\ns\n10\nD\n60\n0\n1\nout.asc recharge\n", kParameterBlock,
         "error reading external (write) grid name/entity/Writecode" + hint},
        {"write code beyond 49 characters",
         "1\ns\n10\nD\n60\n0\n1\nout.asc recharge "
         "SumTotal_DMY_and_a_very_long_tail_that_nobody_can_mean\n0\ni\nt\n",
         kParameterBlock, "error reading external (write) grid name/entity/Writecode"},
        {"statistic record cut short", "1\ns\n10\nD\n60\n0\n0\n1\nstat.txt\n", kParameterBlock,
         "error reading external (write) Statfile name/entity/writecode" + hint},
        {"inform content missing", "1\ns\n10\nD\n60\n0\n0\n0\ninform\n", kControlFileError,
         "semaphore Content for informing the external model ; defaults"},
        {"read record short of a line before the next header",
         "1\ns\n10\nD\n60\n1\ngw.asc GWTableExtern 0\n[model_time]\n", kControlFileError,
         "the section header [model_time] stands where [ExternalCoupling] expects error "
         "reading external (read) grid"},
        {"negative wait interval", "1\ns\n-10\nD\n60\n0\n0\n0\ni\nt\n", kControlFileError,
         "error in control file, [ExternalCoupling]: wait interval -10 lies outside its range 0 "
         "or more"},
        {"201 statistics", "1\ns\n10\nD\n60\n0\n0\n201\n", kControlFileError,
         "[ExternalCoupling]: number external Stats (to write) 201 lies outside its range"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emptied so that the message found below belongs to this case.
        console_.str("");
        EXPECT_EQ(Load(std::string("[ExternalCoupling]\n") + c.section), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_FALSE(settings_.IsCoupled());
        EXPECT_TRUE(settings_.externalReadGrids.empty());
        EXPECT_TRUE(settings_.externalWriteGrids.empty());
    }

    console_.str("");
    // Load would write the file again, so the missing file is tested by calling
    // GetCouplingParameters directly.
    std::filesystem::remove("run.ctl");
    int code = kNoFailure;
    try
    {
        settings_.GetCouplingParameters();
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, kControlFileNotOpened);
    EXPECT_TRUE(Logged("error opening run.ctl")) << console_.str();
}

// Values outside the usual range that do not stop the run: they are kept as read, the coupling is
// active, and only a warning is logged.
TEST_F(CouplingTest, ALongPauseAndAnyFillCodeRunWithAWarning)
{
    struct Case
    {
        const char* name;
        const char* section;
        // The table holds 7200000000, more than 32 bits can carry, so long must have 64 bits here.
        // Against the limit of 3600000000 ticks it is twice as long, which is why the warning
        // speaks of 2 hours.
        long waitInterval;  // clock ticks
        int fillCode;
        const char* warning;
    };
    constexpr Case kCases[] = {
        {"a pause of two hours", "1\ns\n7200000000\nD\n60\n0\n0\n0\ni\nt\n", 7200000000L, 0,
         "WARNING: error in control file, [ExternalCoupling]: wait interval 7200000000 lies "
         "outside "
         "its range 0 to 3600000000 clock ticks; the run pauses 2 hours between two looks for the "
         "partner's file"},
        {"fill code 7 fills no hole", "1\ns\n10\nD\n60\n1\ngw.asc GWTableExtern 7 1\n0\n0\ni\nt\n",
         10, 7,
         "WARNING: error in control file, [ExternalCoupling], read grid gw.asc: fill code 7 lies "
         "outside its range 0 to 2; no hole is filled, as with 0"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        ASSERT_EQ(Load(std::string("[ExternalCoupling]\n") + c.section), kNoFailure)
            << console_.str();
        EXPECT_TRUE(settings_.IsCoupled());
        EXPECT_EQ(settings_.GetWaitInterval(), c.waitInterval);
        // The pause case lists no read grid, so looking at element 0 is allowed only for the case
        // with a fill code.
        if (c.fillCode != 0)
        {
            ASSERT_EQ(settings_.externalReadGrids.size(), 1U);
            EXPECT_EQ(settings_.externalReadGrids[0].fillCode, c.fillCode);
        }
        EXPECT_TRUE(Logged(c.warning)) << console_.str();
    }
}

// The name is compared with regard to case: the lower-case spelling loads without an error but
// does not count as the groundwater table. The wanted grid is the second record, so a check of the
// first record alone would miss it.
TEST_F(CouplingTest, GroundwaterTableNeedsItsExactName)
{
    for (const char* entity : {"GWTableExtern", "gwtableextern"})
    {
        SCOPED_TRACE(entity);
        const std::string section =
            std::string("[ExternalCoupling]\n1\ns\n1\nI\n30\n2\na.asc recharge 0 2\nb.asc ") +
            entity + " 0 2\n0\n0\ni\nt\n";
        ASSERT_EQ(Load(section), kNoFailure);
        EXPECT_EQ(settings_.HasExternalGroundwaterTable(), std::string(entity) == "GWTableExtern");
    }
}

// Grid names must match exactly, while a statistic is found by part of its name. Binding stores
// pointers to the live matrices and arrays, so later steps see new values without another Resolve.
TEST_F(CouplingTest, NamesAreBoundToPoolGridsAndZoneStatistics)
{
    ASSERT_EQ(Load(kFullSection), kNoFailure);
    ASSERT_EQ(Resolve(), kNoFailure) << console_.str();
    EXPECT_EQ(settings_.externalReadGrids[0].target, groundwater_.Rows());
    EXPECT_EQ(settings_.externalWriteGrids[0].source, recharge_.Rows());
    // "soil_moisture" is part of both names (blanks read as '_'): the first entry is taken.
    EXPECT_EQ(settings_.externalStatistics[0].statistic.currentValues, moisture_.current);
    EXPECT_EQ(settings_.externalStatistics[1].statistic.currentValues, storage_.current);

    struct Case
    {
        const char* name;
        const char* section;
        int code;
        const char* message;
    };
    // In the first case "recharge" binds and "Recharge" after it fails, so the message must name
    // the second file. The grid "empty" is registered but has no data and is treated as unknown.
    // In the last case the hyphen does not stand for a blank as '_' does.
    const Case cases[] = {
        {"read grid", "2\na.asc recharge 0 2 b.asc Recharge 0 2\n0\n0\n", kNoCouplingReadGrid,
         "-----------------error------------\nerror looking for internal grid to read from "
         "b.asc, with internal name \"Recharge\"\npossible reason: internal name of the grid is "
         "wrong (case sensitive!)"},
        {"read grid without data", "1\na.asc empty 0 2\n0\n0\n", kNoCouplingReadGrid,
         "grid to read from a.asc, with internal name \"empty\""},
        {"write grid", "0\n1\nout.asc runoff Sum\n0\n", kNoCouplingWriteGrid,
         "-----------------error------------\nerror looking for internal grid to write to "
         "out.asc with internal name \"runoff\"\npossible reason: internal name of the grid is "
         "wrong (case sensitive!)"},
        {"statistic", "0\n0\n1\nst.txt soil-moisture Sum\n", kNoCouplingStatistic,
         "-----------------error------------\nerror looking for zonal statistic with internal "
         "name \"soil-moisture\"\npossible reason: name of the statistic entity is wrong (case "
         "sensitive!)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        // The section itself is well formed, so Load succeeds; an unknown name comes to light only
        // in Resolve.
        ASSERT_EQ(
            Load(std::string("[ExternalCoupling]\n1\ns\n1\nI\n0\n") + c.section + "inform\ntext\n"),
            kNoFailure)
            << console_.str();
        EXPECT_EQ(Resolve(), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// Both records bind to the same statistic, so each needs a sum of its own. One shared sum would
// take each step twice and give 6 where 3 is expected.
TEST_F(CouplingTest, TwoDeliveriesOfOneZoneStatisticKeepTheirOwnSums)
{
    ASSERT_EQ(Load("[ExternalCoupling]\n1\ns\n1\nI\n0\n0\n0\n2\na.txt storage Sum\nb.txt "
                   "soil_moisture_storage Mean\ni\nt\n"),
              kNoFailure);
    ASSERT_EQ(Resolve(), kNoFailure);
    EXPECT_EQ(settings_.externalStatistics[1].statistic.currentValues, storage_.current);
    storage_.current[1] = 1.0;
    // Takes in the first step. The second is added by WriteExternalOutputs itself, so the sum is 1
    // + 2 = 3 and the mean 3 / 2 = 1.5 for zone 11, while zone 12 stays at 0.
    settings_.AccumulateExternalGrids();
    storage_.current[1] = 2.0;
    settings_.WriteExternalOutputs(1, 1, 2010, false, false, false);
    const std::string header = "soil moisture storage_submodel:unsatzon_model; 2 zones\n";
    EXPECT_EQ(ReadTextFile("a.txt"), header + "11\t3\n12\t0\n");
    EXPECT_EQ(ReadTextFile("b.txt"), header + "11\t1.5\n12\t0\n");
    // The zone statistic's own values are left alone.
    EXPECT_EQ(storage_.spare[1], 0.0);
}

// A section delivering recharge with every code, and the two statistics.
const char* const kDeliverySection = R"([ExternalCoupling]
1
partner.sync
1
D
60
0
5
sum.asc recharge Sum
mean.asc recharge Mean
total.asc recharge SumTotal
sub/days.asc recharge SumTotal_D
now.asc recharge Max
4
sum.txt soil_moisture Sum
mean.txt soil_moisture Mean
total.txt storage SumTotal
now.txt storage Max
model.ready
done
)";

// Sums and means start afresh with each interval, running totals carry on, and Max delivers the
// values of the last step. The second interval has a single step, where sum, mean and current
// value must coincide.
TEST_F(CouplingTest, AnIntervalDeliversSumsMeansTotalsAndCurrentValues)
{
    ASSERT_EQ(Load(kDeliverySection), kNoFailure) << console_.str();
    ASSERT_EQ(Resolve(), kNoFailure) << console_.str();
    // Made before the first delivery to sub/days.asc. It starts empty, which the count of its
    // files at the end relies on.
    std::filesystem::create_directory("sub");

    // Two intervals: steps 1, 2, 3, then 4 alone (as in mode 'I').
    double total = 0.0;
    // Recharge in a cell is the step number times 10r + c, so each expected grid is a factor times
    // that pattern. The first interval has the factors 6 for the sum, 2 for the mean and 6 for the
    // total; the second has 4, 4 and 10.
    for (int step = 1; step <= 4; ++step)
    {
        SetRecharge([&](int r, int c) { return step * (10.0 * r + c); });
        moisture_.current[1] = step;
        moisture_.current[2] = 2.0 * step;
        storage_.current[1] = 0.5 * step;
        storage_.current[2] = 100.0;
        total += step;
        // Steps 3 and 4 close an interval and must not be accumulated as well, since
        // WriteExternalOutputs adds the current step: 1 + 2 from here and 3 from there make 6.
        if (step != 3 && step != 4)
        {
            settings_.AccumulateExternalGrids();
            EXPECT_EQ(settings_.stepsInInterval, step);
            continue;
        }
        // The date is passed as day, month, year, the reverse of ReadExternalGrids. Only step 4
        // reports an ended day.
        settings_.WriteExternalOutputs(3, 5, 2010, step == 4, false, false);
        // The counter is the divisor of the mean. Were it not reset, the mean of step 4 would be
        // divided by 4 instead of 1.
        EXPECT_EQ(settings_.stepsInInterval, 0);
        const double sum = step == 3 ? 6.0 : 4.0;  // of the interval's step numbers
        const double steps = step == 3 ? 3.0 : 1.0;
        // The masked cell (2, 3) has the pattern value 23. At step 3 the file with the current
        // values must hold 69 there, at index (2 - 1) * 4 + 2 = 6, while the accumulated files
        // hold nodata.
        auto cell = [](int r, int c) { return 10.0 * r + c; };
        EXPECT_EQ(GridValues(ReadTextFile("sum.asc")),
                  Expected([&](int r, int c) { return sum * cell(r, c); }));
        EXPECT_EQ(GridValues(ReadTextFile("mean.asc")),
                  Expected([&](int r, int c) { return sum / steps * cell(r, c); }));
        EXPECT_EQ(GridValues(ReadTextFile("total.asc")),
                  Expected([&](int r, int c) { return total * cell(r, c); }));
        // The current value, masked cell included: the grid itself is written.
        EXPECT_EQ(GridValues(ReadTextFile("now.asc"))[(kMaskedRow - 1) * kColumns + 2],
                  step * cell(kMaskedRow, kMaskedColumn));

        // Compared as text, so the numbers are formatted by a stream with default settings. At
        // step 3 the total of storage is 0.5 * 6 = 3 for zone 11 and 300 for zone 12; at step 4 it
        // is 5 and 400.
        std::ostringstream sums, means, totals, now;
        sums << "soil moisture_submodel:unsatzon_model; 2 zones\n11\t" << sum << "\n12\t" << 2 * sum
             << "\n";
        means << "soil moisture_submodel:unsatzon_model; 2 zones\n11\t" << sum / steps << "\n12\t"
              << 2 * sum / steps << "\n";
        totals << "soil moisture storage_submodel:unsatzon_model; 2 zones\n11\t" << 0.5 * total
               << "\n12\t" << 100.0 * step << "\n";
        now << "soil moisture storage_submodel:unsatzon_model; 2 zones\n11\t" << 0.5 * step
            << "\n12\t100\n";
        EXPECT_EQ(ReadTextFile("sum.txt"), sums.str());
        EXPECT_EQ(ReadTextFile("mean.txt"), means.str());
        EXPECT_EQ(ReadTextFile("total.txt"), totals.str());
        EXPECT_EQ(ReadTextFile("now.txt"), now.str());
    }
    // Only the interval that ended its day left a day snapshot, beside its base file.
    EXPECT_EQ(GridValues(ReadTextFile("sub/SumTotal_EndOf_Day_2010_05_03_days.asc")),
              Expected([&](int r, int c) { return total * (10.0 * r + c); }));
    // Two files: days.asc, written at both deliveries under one name, and the one day snapshot. A
    // snapshot from step 3 would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("sub"),
                            std::filesystem::directory_iterator()),
              2);
}

// The letters after "SumTotal_" choose the calendar units that get a dated copy, and the flags
// passed to WriteExternalOutputs say which units have ended. A snapshot needs both.
TEST_F(CouplingTest, SnapshotsFollowTheCodeAndTheEndedCalendarUnits)
{
    struct Case
    {
        const char* code;
        bool day, month, year;  // snapshots written when every unit ended
    };
    const Case cases[] = {
        {"SumTotal", false, false, false},  {"SumTotal_D", true, false, false},
        {"SumTotal_M", false, true, false}, {"SumTotal_Y", false, false, true},
        {"SumTotal_DM", true, true, false}, {"SumTotal_MY", false, true, true},
        {"SumTotal_DMY", true, true, true},
    };
    // The trailing slash is needed as the expected paths join directory and file name directly.
    // The directory goes in front of the snapshot names too.
    settings_.DefaultOutputDirectory = "out/";
    std::filesystem::create_directory("out");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        // A fresh directory for each code, so that snapshots of the previous code cannot be taken
        // for those of this one.
        std::filesystem::remove_all("out");
        std::filesystem::create_directory("out");
        ASSERT_EQ(Load(std::string("[ExternalCoupling]\n1\ns\n1\nI\n0\n0\n1\nr.asc recharge ") +
                       c.code + "\n0\ni\nt\n"),
                  kNoFailure);
        ASSERT_EQ(Resolve(), kNoFailure);
        // On 31 December a day, a month and a year end together, so the code alone decides which
        // snapshots appear. Their names carry only the parts of the date that matter: the year
        // copy has no month or day.
        settings_.WriteExternalOutputs(31, 12, 2010, true, true, true);
        EXPECT_TRUE(std::filesystem::exists("out/r.asc"));
        EXPECT_EQ(std::filesystem::exists("out/SumTotal_EndOf_Day_2010_12_31_r.asc"), c.day);
        EXPECT_EQ(std::filesystem::exists("out/SumTotal_EndOf_Month_2010_12_r.asc"), c.month);
        EXPECT_EQ(std::filesystem::exists("out/SumTotal_EndOf_Year_2010_r.asc"), c.year);
        // Without an ended unit no snapshot is written.
        std::filesystem::remove_all("out");
        std::filesystem::create_directory("out");
        settings_.WriteExternalOutputs(31, 12, 2010, false, false, false);
        // The one file left is r.asc itself, which is written with or without an ended unit.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("out"),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// The directory "missing" does not exist. Neither loading nor binding looks at the output path, so
// the failure comes with the first delivery.
TEST_F(CouplingTest, AStatisticsFileThatCannotBeWrittenIsFatal)
{
    ASSERT_EQ(
        Load("[ExternalCoupling]\n1\ns\n1\nI\n0\n0\n0\n1\nmissing/st.txt storage Sum\ni\nt\n"),
        kNoFailure);
    ASSERT_EQ(Resolve(), kNoFailure);
    int code = kNoFailure;
    try
    {
        settings_.WriteExternalOutputs(1, 1, 2010, false, false, false);
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, kStatisticsFileOpen);
    EXPECT_TRUE(Logged("error creating statistics file missing/st.txt for the external model"))
        << console_.str();
}

// A name of 120 characters goes into the header as its first 100 characters followed by three
// dots.
TEST_F(CouplingTest, ALongStatisticNameIsCutInTheHeader)
{
    moistureName_ = std::string(120, 'x');
    // Puts "soil" at the front so that the record below can find the entry by that part of its
    // name.
    moistureName_.replace(0, 4, "soil");
    // The entry holds a pointer to the old characters of the name, and the longer text may lie in
    // a new buffer, so the entry is built again before Resolve.
    statistics_[0] = Statistic(moistureName_, moisture_);
    ASSERT_EQ(Load("[ExternalCoupling]\n1\ns\n1\nI\n0\n0\n0\n1\nst.txt soil Max\ni\nt\n"),
              kNoFailure);
    ASSERT_EQ(Resolve(), kNoFailure);
    moisture_.current[1] = 1.5;
    settings_.WriteExternalOutputs(1, 1, 2010, false, false, false);
    EXPECT_EQ(ReadTextFile("st.txt"),
              moistureName_.substr(0, 100) + "...; 2 Gebiete\n11\t1.5\n12\t0\n");
}

// The last number of a read record decides what becomes of the file after reading: 0 removes it, 1
// renames it with a time stamp and 2 keeps it.
TEST_F(CouplingTest, PartnerGridsAreReadAndThenRenamedRemovedOrKept)
{
    // The partner's files lie in the initial-state directory; files of the same names in the
    // working directory are not the ones read and must stay untouched.
    settings_.InitialStateDirectory = "init/";
    std::filesystem::create_directory("init");
    ASSERT_EQ(Load("[ExternalCoupling]\n1\nready.sync\n1\nH\n60\n3\ngw.asc GWTableExtern 0 0\n"
                   "keep.asc recharge 0 2\nstamp.asc recharge 0 1\n0\n0\ni\nt\n"),
              kNoFailure);
    ASSERT_EQ(Resolve(), kNoFailure);
    // Values from 1011 to 1034, different in each cell, so a grid read with rows and columns
    // shifted or swapped cannot pass.
    auto partner = [](int r, int c) { return 1000.0 + 10.0 * r + c; };
    for (const char* name : {"init/gw.asc", "init/keep.asc", "init/stamp.asc"})
    {
        WriteTextFile(name, GridText(partner));
    }
    // These texts are no grids. Reading one of them instead of the file in init/ would fail, and
    // renaming or removing one would show in the check at the end.
    for (const char* name : {"gw.asc", "keep.asc", "stamp.asc"})
    {
        WriteTextFile(name, "decoy");
    }
    // Lies in the working directory although the initial-state directory is set: that prefix
    // applies to the grids and not to the synchronisation file.
    WriteTextFile("ready.sync", "");

    // The date is passed as year, month, day, hour and reappears in this order, padded to two
    // digits, in the name of the renamed file.
    settings_.ReadExternalGrids(2010, 5, 3, 7);
    EXPECT_EQ(Groundwater(), AllCells(partner));
    EXPECT_FALSE(std::filesystem::exists("init/gw.asc"));
    EXPECT_TRUE(std::filesystem::exists("init/keep.asc"));
    EXPECT_FALSE(std::filesystem::exists("init/stamp.asc"));
    int stamped = 0;
    for (const auto& entry : std::filesystem::directory_iterator("init"))
    {
        const std::string name = entry.path().filename().string();
        // The prefix has 24 characters. After it only digits may follow, and the length check
        // demands at least one, since an empty rest would also contain no other character.
        if (name.rfind("stamp.asc_2010_05_03_07_", 0) == 0 &&
            name.find_first_not_of("0123456789", 24) == std::string::npos && name.size() > 24)
        {
            ++stamped;
            EXPECT_EQ(ReadTextFile("init/" + name), GridText(partner));
        }
    }
    // Exactly one renamed copy, whose content was compared with the original above.
    EXPECT_EQ(stamped, 1);
    for (const char* name : {"gw.asc", "keep.asc", "stamp.asc"})
    {
        EXPECT_EQ(ReadTextFile(name), "decoy") << name;
    }
    // The synchronisation file is removed after all grids, under its configured name.
    EXPECT_FALSE(std::filesystem::exists("ready.sync"));
}

// Deleting the synchronisation file is part of the reading, so its absence is an error even when
// the grid was read. A missing grid passes on the code of the grid reader unchanged.
TEST_F(CouplingTest, ReadFailuresAreFatal)
{
    struct Case
    {
        const char* name;
        bool grid;  // the partner's grid is there
        bool sync;  // the synchronisation file is there
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"synchronisation file gone", true, false, kExternalGridRead,
         "error deleting semaphore file ready.sync"},
        {"grid missing: the reader's own failure", false, true, kGridFileOpen,
         "still error opening "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        ASSERT_EQ(Load("[ExternalCoupling]\n1\nready.sync\n1\nH\n60\n1\ngw.asc GWTableExtern 0 "
                       "2\n0\n0\ni\nt\n"),
                  kNoFailure);
        ASSERT_EQ(Resolve(), kNoFailure);
        // Rename code 2 keeps gw.asc after the first case, so it must be cleared away or the case
        // with the missing grid would find it. Removing a file that is not there is no error.
        std::filesystem::remove("gw.asc");
        std::filesystem::remove("ready.sync");
        if (c.grid)
        {
            WriteTextFile("gw.asc", GridText([](int, int) { return 1.0; }));
        }
        if (c.sync)
        {
            WriteTextFile("ready.sync", "");
        }
        int code = kNoFailure;
        try
        {
            settings_.ReadExternalGrids(2010, 5, 3, 7);
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// The partner of the end-to-end test: for each interval it writes its grid and then its
// synchronisation file, waits for the model's semaphore file and keeps what the model delivered.
struct Partner
{
    // Must match the two days of the model loop. With more intervals the partner would wait for a
    // semaphore file that never comes.
    static constexpr int kIntervals = 2;
    std::vector<std::string> sums;
    std::vector<std::string> means;
    std::vector<std::string> totals;
    std::vector<std::string> statistics;
    std::vector<std::string> informs;
    // Set on a timeout and checked by the test after the thread has been joined, so no lock is
    // needed.
    std::string failure;

    // A different value for each cell and interval, for example 214 for interval 2, row 1, column
    // 4. A grid left over from the first day would therefore be noticed on the second.
    static double Table(int interval, int r, int c) { return 100.0 * interval + 10.0 * r + c; }

    // Each round needs this order: grid, synchronisation file, wait, collect, remove the model's
    // semaphore file. The results are only gathered here and are compared by the test after the
    // join.
    void Run()
    {
        for (int interval = 1; interval <= kIntervals; ++interval)
        {
            // The grid goes first, because the model starts reading as soon as it sees
            // partner.sync. In the second round the model is already done with the first grid,
            // since it announced its outputs after reading.
            WriteTextFile("gw_in.asc",
                          GridText([&](int r, int c) { return Table(interval, r, c); }));
            // Written aside and renamed, so that the model never sees half a file.
            WriteTextFile("partner.sync.part", "go");
            std::filesystem::rename("partner.sync.part", "partner.sync");
            // Set anew for each interval. Without a limit, a model that failed would leave this
            // thread waiting and the join in the test would never return.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!std::filesystem::exists("model.ready"))
            {
                if (std::chrono::steady_clock::now() > deadline)
                {
                    failure =
                        "no semaphore file from the model in interval " + std::to_string(interval);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The model writes its semaphore file after the outputs, so these belong to the
            // current interval. They are kept as text because the next delivery uses the same
            // names.
            sums.push_back(ReadTextFile("sum.asc"));
            means.push_back(ReadTextFile("mean.asc"));
            totals.push_back(ReadTextFile("total.asc"));
            statistics.push_back(ReadTextFile("moisture.txt"));
            informs.push_back(ReadTextFile("model.ready"));
            // Must come before the next round, or the wait there would end at once on the old file
            // and collect the first interval's results twice.
            std::filesystem::remove("model.ready");
        }
    }
};

// Plays both sides of the exchange over 48 hourly steps. The model waits for the partner's file at
// the start of each day and announces its outputs at the end of it, so two intervals of 24 steps
// pass.
TEST_F(CouplingTest, APartnerAndTheModelTakeTurnsThroughFiles)
{
    ASSERT_EQ(Load(R"([ExternalCoupling]
1
partner.sync
1000
D
60
1
gw_in.asc GWTableExtern 0 0
3
sum.asc recharge Sum
mean.asc recharge Mean
total.asc recharge SumTotal_D
1
moisture.txt soil_moisture Mean
model.ready
done
)"),
              kNoFailure)
        << console_.str();
    ASSERT_EQ(Resolve(), kNoFailure) << console_.str();

    Partner partner;
    // The thread works on the local partner object. No ASSERT may stand between here and the join,
    // because it would return from the test, and destroying a thread that is still joinable ends
    // the program.
    std::thread partnerThread([&partner] { partner.Run(); });

    // The coupling part of the time loop, on hourly steps over two days.
    struct Date
    {
        long year, month, day, hour;
    };
    std::vector<Date> dates;
    for (long day = 3; day <= 4; ++day)
    {
        for (long hour = 1; hour <= 24; ++hour)
        {
            dates.push_back({2010, 5, day, hour});
        }
    }
    CtrlCState ctrlC{0};
    std::istringstream console;
    int polls = 0;
    // Takes the place of the plain wait so that the number of looks is limited, counted over both
    // days. The thrown integer ends in the catch below like a model error, so the thread is still
    // joined.
    auto boundedWait = [&](long ticks)
    {
        if (++polls > 30000)
        {
            throw 999;  // the partner never came: fail instead of waiting for ever
        }
        WaitTicks(ticks);
    };
    // No real day is -1, so the very first step synchronises.
    long lastSyncDay = -1;
    long lastSyncMonth = -1;
    long lastSyncYear = -1;
    std::vector<std::vector<double>> groundwater;
    int code = kNoFailure;
    try
    {
        for (std::size_t s = 0; s < dates.size(); ++s)
        {
            const Date& date = dates[s];
            // The first hour of a day. Comparing the day number is enough for the two consecutive
            // days used here.
            if (date.day != lastSyncDay)
            {
                // Returns once the partner's file is there; only then is the grid complete and may
                // be read.
                WaitForFile(&diag_, ctrlC, settings_.GetSemaphoreFile(),
                            settings_.GetWaitInterval(), console, boundedWait);
                lastSyncDay = date.day;
                lastSyncMonth = date.month;
                lastSyncYear = date.year;
                settings_.ReadExternalGrids(date.year, date.month, date.day, date.hour);
                groundwater.push_back(Groundwater());
            }
            // The step number, 1 to 48, is the recharge in all cells and the moisture of zone 11;
            // zone 12 gets twice as much.
            const double value = static_cast<double>(s + 1);
            SetRecharge([&](int, int) { return value; });
            moisture_.current[1] = value;
            moisture_.current[2] = 2.0 * value;

            const bool endOfRun = s + 1 == dates.size();
            // On the last step there is no next date, so the current one stands in and index 48 is
            // never read. The flags below then depend on endOfRun.
            const Date next = endOfRun ? date : dates[s + 1];
            // True at hour 24 of each day: at step 24 because the next step lies in day 4, and at
            // step 48 because the run ends.
            if (endOfRun || next.day != lastSyncDay)
            {
                // The interval is dated by the day on which it began. At step 24 only the day has
                // ended; at step 48 endOfRun reports day, month and year as ended, though the code
                // SumTotal_D asks for day snapshots only.
                settings_.WriteExternalOutputs(
                    lastSyncDay, lastSyncMonth, lastSyncYear, endOfRun || next.day != lastSyncDay,
                    endOfRun || next.month != lastSyncMonth, endOfRun || next.year != lastSyncYear);
                // Must follow the outputs, since the partner reads them as soon as this file
                // appears.
                WriteSemaphoreFile(diag_, settings_.GetInformFile(), settings_.GetInformContent());
            }
            else
            {
                // Only for steps that do not close an interval; the closing step is added by
                // WriteExternalOutputs and would otherwise count twice.
                settings_.AccumulateExternalGrids();
            }
        }
    }
    catch (int thrown)
    {
        code = thrown;
    }
    // Also reached after a thrown code, in which case the partner gives up at its own deadline.
    // Its results may be read only from here on.
    partnerThread.join();
    ASSERT_EQ(code, kNoFailure) << console_.str();
    ASSERT_EQ(partner.failure, "");
    // The loop below indexes both intervals, so it must not run when one is missing.
    ASSERT_EQ(partner.sums.size(), 2U);

    // Day 1 holds the step values 1 to 24, day 2 the values 25 to 48.
    const double sums[] = {300.0, 876.0};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(groundwater[i],
                  AllCells([&](int r, int c) { return Partner::Table(i + 1, r, c); }));
        EXPECT_EQ(GridValues(partner.sums[i]), Expected([&](int, int) { return sums[i]; }));
        EXPECT_EQ(GridValues(partner.means[i]), Expected([&](int, int) { return sums[i] / 24; }));
        EXPECT_EQ(GridValues(partner.totals[i]),
                  Expected([&](int, int) { return i == 0 ? 300.0 : 1176.0; }));
        // The statistic is a mean, so zone 12 shows 25 on the first day and 73 on the second,
        // twice the values of zone 11.
        std::ostringstream statistic;
        statistic << "soil moisture_submodel:unsatzon_model; 2 zones\n11\t" << sums[i] / 24
                  << "\n12\t" << 2 * sums[i] / 24 << "\n";
        EXPECT_EQ(partner.statistics[i], statistic.str());
        EXPECT_EQ(partner.informs[i], "done");
    }
    // One snapshot for each day: the first because the next step lay in a new day, the second
    // because the run ended.
    EXPECT_TRUE(std::filesystem::exists("SumTotal_EndOf_Day_2010_05_03_total.asc"));
    EXPECT_TRUE(std::filesystem::exists("SumTotal_EndOf_Day_2010_05_04_total.asc"));
    // The partner's grid and synchronisation file were removed after each reading.
    EXPECT_FALSE(std::filesystem::exists("gw_in.asc"));
    EXPECT_FALSE(std::filesystem::exists("partner.sync"));
}

}  // namespace
