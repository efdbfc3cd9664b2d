/*
 * Checks how a settings object reads the [variable_grids] section and how it exchanges grids for
 * dated versions while the model time advances. A test builds a World on kBasin, writes control
 * text or grid files, and then calls ReadVariableGrids or UpdatePeriodicGrids. The outcome is
 * judged by the grid pool entries, the thrown int code and the text that diag_ puts into console_.
 * Files, tables and periodicity must be in place before the call that uses them. Where a test
 * lends its own memory to the pool, it takes the pointer back before that memory goes out of
 * scope.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/errorcodes.h"
#include "tests/app/derivedfixture.h"

namespace
{

using derivedtest::DerivedSettings;
using derivedtest::kNoFailure;
using derivedtest::ThrownCode;
using derivedtest::World;
using tarnutest::kNodata;

// clang-format off
const tarnutest::Basin kBasin = {
    "......",
    ".1111.",
    ".11.1.",
    "......",
};
// clang-format on

class VariableGridsTest : public tarnutest::TempDirTest
{
protected:
    // Searches all the text gathered since console_ was last emptied, so the loops that expect a
    // message per case clear it first.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // Expects grid to hold f on the basin cells and nodata elsewhere.
    static void ExpectBasinValues(const World& world, Matrix grid,
                                  const std::function<double(int, int)>& f)
    {
        // Rows and columns count from 1, as in the pool's matrices. The comparison is exact, which
        // suits the small whole numbers the tests use.
        for (int r = 1; r <= world.Rows(); ++r)
        {
            for (int c = 1; c <= world.Columns(); ++c)
            {
                EXPECT_EQ(grid[r][c], world.IsBasin(r, c) ? f(r, c) : kNodata)
                    << "row " << r << ", column " << c;
            }
        }
    }

    std::ostringstream console_;
    // Keeps a pointer to console_, so it is declared after it: members are destroyed in reverse
    // order and the stream outlives its user.
    DiagStream diag_{&console_, "diag.xml", 4};
};

TEST_F(VariableGridsTest, VariableGridsAreReadOrFilledWithTheirDefault)
{
    World world(kBasin, diag_, false);
    world.AddElevation([](int, int) { return 100.0; });
    world.WriteAsciiGrid("snow.asc", [](int r, int c) { return 10.0 * r + c; });
    // A grid takes a file name, an internal name, a fill code and a default value, then a write
    // code and a read code. Text after the expected values is passed over, and the last grid
    // spreads its values over several lines, so line breaks between values must not matter. The
    // four grids cover read code 1 with a file, and read codes 0, 2 and 0 without one.
    World::WriteControlCopy(
        "[variable_grids]\n4   number of variable grids\n"
        "snow.asc snow_storage 0 3.5   read from its file\n0\n1\n"
        "storage.asc soil_storage 0 5\n20   write code\n0   read code\n"
        "missing.asc interception 1 7 the file is not read with read code 2\n0\n2\n"
        "ice.asc\nice_content\n0\n-1\n0\n0\n");
    // The World has already registered grids of its own, so the test checks the growth of the
    // count and not its total.
    const int before = world.Settings().standardGridCount;
    // A fatal assertion, because the checks below look into pool entries that exist only if the
    // read succeeded.
    ASSERT_EQ(ThrownCode([&] { world.Settings().ReadVariableGrids(); }), kNoFailure)
        << console_.str();
    EXPECT_EQ(world.Settings().standardGridCount, before + 4);
    const GridPoolEntry* pool = world.Pool();
    EXPECT_STREQ(pool[3].internalName, "snow_storage");
    EXPECT_STREQ(pool[4].internalName, "soil_storage");
    EXPECT_STREQ(pool[5].internalName, "interception");
    EXPECT_STREQ(pool[6].internalName, "ice_content");
    EXPECT_STREQ(pool[4].fileName, "storage.asc");
    // The write code 20 is split into digits: 20 / 10 gives the 2 expected here.
    EXPECT_EQ(pool[4].tensDigit, 2);
    // Read with fill code 0: the file's values, also outside the basin.
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            // 10 * r + c differs for every cell of this 4 by 6 grid (row 2, column 3 gives 23), so
            // shifted or swapped rows and columns would show.
            EXPECT_EQ(pool[3].data[r][c], 10.0 * r + c);
        }
    }
    // storage.asc is never written, so the 5 can only come from the default value in the control
    // text.
    ExpectBasinValues(world, pool[4].data, [](int, int) { return 5.0; });
    ExpectBasinValues(world, pool[5].data, [](int, int) { return 7.0; });
    ExpectBasinValues(world, pool[6].data, [](int, int) { return -1.0; });
    // Compares pointers, not cell values: the settings' soilStorage must be the pool's own matrix,
    // so a change through one is seen through the other.
    EXPECT_EQ(world.Settings().soilStorage, pool[4].data);
}

TEST_F(VariableGridsTest, UnreadableVariableGridLinesAreControlFileErrors)
{
    struct Case
    {
        const char* name;
        const char* text;
        int code;
        // Only a part of the console text, so a case can name the piece that tells its error from
        // the others.
        const char* message;
    };
    const Case kCases[] = {
        {"no section", "[other]\n", kControlFileError, "[variable_grids]"},
        {"default value missing", "[variable_grids]\n1\nsnow.asc snow 0\n", kControlFileError,
         "\nfile for vargrid 1 or the identifier or the fillcode or the defaultvalue (which is "
         "new in version 7.7) in "},
        {"write code unreadable", "[variable_grids]\n1\nsnow.asc snow 0 1\nnever\n0\n",
         kControlFileError, "Writegrid for a variable grid "},
        {"read code unreadable", "[variable_grids]\n1\nsnow.asc snow 0 1\n0\nno\n",
         kControlFileError, "Readgrid for a variable grid "},
        {"count above the grid lines", "[variable_grids]\n1\n[other]\n", kControlFileError,
         "run.ctl.$$$, line 3: the section header [other] stands where [variable_grids] expects"},
        {"a line short of its default value", "[variable_grids]\n1\nsnow.asc snow 0\n[other]\n",
         kControlFileError,
         "line 4: the section header [other] stands where [variable_grids] expects"},
        {"default value nan", "[variable_grids]\n1\nsnow.asc snow 0 nan\n0\n0\n", kControlFileError,
         "[variable_grids], grid 1: defaultvalue nan lies outside its range"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Without this, a message left by an earlier case could satisfy the check of a later one.
        console_.str("");
        World world(kBasin, diag_, false);
        World::WriteControlCopy(c.text);
        EXPECT_EQ(ThrownCode([&] { world.Settings().ReadVariableGrids(); }), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

TEST_F(VariableGridsTest, AFillCodeOutsideOneAndTwoOrLinesBelowTheCountRunWithAWarning)
{
    struct Case
    {
        const char* name;
        const char* text;
        int fillCode;
        const char* warning;
    };
    constexpr Case kCases[] = {
        // The grid reader fills holes for 1 and 2 only, as in [standard_grids].
        {"fill code 3", "[variable_grids]\n1\nsnow.asc snow 3 1\n0\n0\n", 3,
         "WARNING: error in control file, [variable_grids], grid 1: fillcode 3 lies outside its "
         "range 0 to 2; no hole is filled, as with 0"},
        {"count below the grid lines",
         "[variable_grids]\n1\nsnow.asc snow 0 1\n0\n0\nice.asc ice 0 1\n0\n0\n[other]\n", 0,
         "WARNING: control file run.ctl.$$$, lines 6 to 8: [variable_grids] number of variable "
         "grids 1 is followed by 3 lines before the next section header: line 6 \"ice.asc ice 0 "
         "1\", line 7 \"0\" and line 8 \"0\"; they are not read. If they belong to "
         "[variable_grids], its count is too low"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        World world(kBasin, diag_, false);
        World::WriteControlCopy(c.text);
        const int before = world.Settings().standardGridCount;
        ASSERT_EQ(ThrownCode([&] { world.Settings().ReadVariableGrids(); }), kNoFailure)
            << console_.str();
        // One entry more in both cases: the ice grid below the count must not be registered.
        EXPECT_EQ(world.Settings().standardGridCount, before + 1);
        const GridPoolEntry& entry = world.Pool()[world.Settings().FindGrid("snow", true)];
        // The entry keeps the fill code as written, so 3 stays 3 although the warning says it acts
        // like 0.
        EXPECT_EQ(entry.fillCode, c.fillCode);
        ASSERT_NE(entry.data, nullptr);
        ExpectBasinValues(world, entry.data, [](int, int) { return 1.0; });
        EXPECT_TRUE(Logged(c.warning)) << console_.str();
    }
}

TEST_F(VariableGridsTest, VariableGridsBeyondThePoolAreRefused)
{
    World world(kBasin, diag_, false);
    // A file name that is not null marks an entry as taken. With 2 to 998 occupied, the first of
    // the two grids still finds a place and the second runs into the limit at position 1000.
    for (int i = 2; i <= 998; ++i)
    {
        world.Pool()[i].fileName = static_cast<char*>(std::calloc(2, 1));
    }
    World::WriteControlCopy("[variable_grids]\n2\na.asc a 0 1\n0\n0\nb.asc b 0 1\n0\n0\n");
    EXPECT_EQ(ThrownCode([&] { world.Settings().ReadVariableGrids(); }), kNoFreeGrid);
    EXPECT_TRUE(Logged("no free grid found in memory (an Position 1000)\n"));
    // The names came from calloc here, so they are freed here, and the pointers are cleared so
    // that the World does not meet freed memory when it is destroyed.
    for (int i = 2; i <= 998; ++i)
    {
        std::free(world.Pool()[i].fileName);
        world.Pool()[i].fileName = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Periodic grids

struct Date
{
    // The parts are long to match the %ld conversions in Stamp.
    long year;
    long month;
    long day;
    long hour;
};

// Dates of daily steps (hour 24) from the first date on.
std::vector<Date> DailySteps(Date first, int count)
{
    // Indexed by month number, so entry 0 is a filler. February has 28 days in every year: the
    // step after 28 February 2004 is 1 March, which matters when counting steps in the cases
    // below.
    static const int kLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::vector<Date> dates;
    Date date = first;
    for (int i = 0; i < count; ++i)
    {
        dates.push_back(date);
        // The date is stored before it is advanced, so the first date is part of the result. After
        // 31 January the day becomes 32, which exceeds 31 and gives 1 February; after 31 December
        // the month becomes 13 and the next year starts.
        if (++date.day > kLength[date.month])
        {
            date.day = 1;
            if (++date.month > 12)
            {
                date.month = 1;
                ++date.year;
            }
        }
    }
    return dates;
}

// Builds the suffix that a version's file name carries: 1 February 2004, hour 24, gives
// _2004020124. The zero padding keeps the parts at fixed widths.
std::string Stamp(const Date& d)
{
    char text[32];
    std::snprintf(text, sizeof text, "_%04ld%02ld%02ld%02ld", d.year, d.month, d.day, d.hour);
    return text;
}

// Detects reads from outside, by watching one basin cell (row 2, column 2) across the steps. A
// read is noticed only if it changes that cell, so successive versions must hold different values
// there.
class PeriodicGridsTest : public VariableGridsTest
{
protected:
    // Runs the steps; returns the dates at which the grid took a new version. Each version file
    // holds its step number, so a read at any other date fails on the missing file.
    std::vector<std::string> Run(World& world, int index, const std::vector<Date>& steps,
                                 const std::vector<std::string>& dueStamps)
    {
        for (std::size_t v = 0; v < dueStamps.size(); ++v)
        {
            // Version v holds 100 + v in all cells: 100, 101, 102. These differ from one another
            // and from the 1 the grids start with, so each read shows as a change.
            world.WriteAsciiGrid("lu.asc" + dueStamps[v],
                                 [v](int, int) { return 100.0 + static_cast<double>(v); });
        }
        std::vector<std::string> read;
        // Taken before the first step, so that a version read in that very step is also reported.
        double seen = world.Pool()[index].data[2][2];
        for (const Date& d : steps)
        {
            const int code = ThrownCode(
                [&] { world.Settings().UpdatePeriodicGrids(d.hour, d.day, d.month, d.year); });
            EXPECT_EQ(code, kNoFailure) << "at " << Stamp(d);
            if (code != kNoFailure)
            {
                // Ends the run at the first failure, so one unexpected read does not repeat as an
                // error for each later date.
                break;
            }
            const double now = world.Pool()[index].data[2][2];
            if (now != seen)
            {
                read.push_back(Stamp(d));
                seen = now;
            }
        }
        return read;
    }
};

TEST_F(PeriodicGridsTest, PeriodsCountTheChangesOfTheWatchedDatePart)
{
    struct Case
    {
        const char* name;
        int count;
        const char* unit;
        int step;
        Date start;
        int days;
        std::vector<std::string> due;
    };
    // Traced for "2 M 1": 15 January is period 1, 1 February period 2, 1 March period 3, 1 April
    // period 4 and 1 June period 6, so the even periods bring a new version. The 140 steps end on
    // 3 June, just far enough to include the third read.
    const Case kCases[] = {
        // The first step opens period 1, every change of month the next.
        {"2 M 1", 2, "M", 1, {2004, 1, 15, 24}, 140, {"_2004020124", "_2004040124", "_2004060124"}},
        // The third month counted from the start month, then every March.
        {"1 Y 3", 1, "Y", 3, {2004, 5, 20, 24}, 700, {"_2004070124", "_2005030124", "_2006030124"}},
        // The hour never changes from day to day: one period at the first step, and never again.
        {"1 D 1 with daily steps", 1, "D", 1, {2004, 3, 1, 24}, 40, {"_2004030124"}},
        {"letters anywhere: Days", 1, "Days", 1, {2004, 3, 1, 24}, 5, {"_2004030124"}},
        {"letters anywhere: MY counts days", 1, "MY", 2, {2004, 3, 30, 24}, 3, {"_2004033124"}},
        {"no capital letter: never", 1, "days", 1, {2004, 3, 1, 24}, 40, {}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // A new World per case, so that no period count or grid value carries over from the case
        // before.
        World world(kBasin, diag_, false);
        world.AddElevation([](int, int) { return 100.0; });
        const int index = world.AddGrid("vegetation", "lu.asc", [](int, int) { return 1.0; });
        world.SetPeriodicity(index, c.count, c.unit, c.step);
        // The due list serves twice: Run writes a file for each stamp in it, and the dates
        // reported must equal it. For the empty list the cell must never change.
        EXPECT_EQ(Run(world, index, DailySteps(c.start, c.days), c.due), c.due);
    }
}

TEST_F(PeriodicGridsTest, GridThatIsNotPersistentReturnsToItsFirstData)
{
    World world(kBasin, diag_, false);
    world.AddElevation([](int, int) { return 100.0; });
    const int index = world.AddGrid("vegetation", "lu.asc", [](int, int) { return 1.0; });
    tarnutest::TestMatrix saved(world.Rows(), world.Columns(), 1, world.Rows(), 1.0);
    // The pool entry only borrows these rows; the matrix saved still owns them.
    world.Pool()[index].savedFirstData = saved.Rows();
    // The last two arguments make the version temporary, with 10 steps in force before the first
    // data return.
    world.SetPeriodicity(index, 2, "M", 1, false, 10);
    world.WriteAsciiGrid("lu.asc_2004020124", [](int, int) { return 100.0; });
    const std::vector<Date> steps = DailySteps({2004, 1, 30, 24}, 20);
    std::vector<double> values;
    for (const Date& d : steps)
    {
        world.Settings().UpdatePeriodicGrids(d.hour, d.day, d.month, d.year);
        values.push_back(world.Pool()[index].data[2][2]);
    }
    // Read on 1 February (the third step), in force for 10 steps including that one.
    const std::vector<double> expected = {1,   1,   100, 100, 100, 100, 100, 100, 100, 100,
                                          100, 100, 1,   1,   1,   1,   1,   1,   1,   1};
    // The 20 steps run from 30 January to 18 February. The version holds from 1 to 10 February,
    // the third to twelfth values, and 11 February is the first step back at 1.
    EXPECT_EQ(values, expected);
    // The name of the last version read stays in the entry even after the first data are back.
    EXPECT_STREQ(world.Pool()[index].periodicFileName, "lu.asc_2004020124");
    // saved is declared after world and so destroyed before it; without this reset the World would
    // be left with a dangling pointer.
    world.Pool()[index].savedFirstData = nullptr;
}

TEST_F(PeriodicGridsTest, ReReadCodeGridsHoldTablePositionsAgain)
{
    World world(kBasin, diag_, false);
    world.AddElevation([](int, int) { return 100.0; });
    auto& soil = world.Settings().soilRows;
    soil.assign(3, SoilRecord());
    // Row 0 holds the number of rows that follow, here 2, so table positions count from 1. The
    // irrigation table below is laid out the same way.
    soil[0].code = 2;
    soil[1].code = 2;  // swapped codes: a second replacement would undo the first
    soil[2].code = 1;
    // Points into the vector's storage, so soilRows must not grow or be reassigned from here on.
    world.Settings().soilTable = soil.data();
    std::vector<IrrigationRule> rules(3);
    rules[0].code = 2;
    rules[1].code = 10;
    rules[2].code = 20;
    world.Settings().irrigationTable = rules.data();

    auto soilCodes = [](int, int c) { return c % 2 == 0 ? 2.0 : 1.0; };
    const int soilIndex = world.AddGrid("soil_types", "soil.asc", soilCodes);
    const int irrigationIndex = world.AddGrid("irrigation_codes", "irr.asc",
                                              [](int, int c) { return c <= 2 ? 10.0 : 0.0; });
    // The initial codes become table positions before the first update: code 2 in the even columns
    // turns into 1, and code 1 in the odd columns into 2.
    world.Settings().check_SOIL_Codes(soilIndex);
    world.Settings().check_irrig_Codes(irrigationIndex);
    // The first data as read, for the restore.
    tarnutest::TestMatrix saved(world.Rows(), world.Columns(), 1, world.Rows(), 0.0);
    for (int r = 1; r <= world.Rows(); ++r)
    {
        for (int c = 1; c <= world.Columns(); ++c)
        {
            // Holds codes, not positions, so a restore has to replace them again. Cell (2, 2) is
            // saved as 2 and must come back as 1.
            saved.Rows()[r][c] = world.IsBasin(r, c) ? soilCodes(r, c) : kNodata;
        }
    }
    world.Pool()[soilIndex].savedFirstData = saved.Rows();
    world.SetPeriodicity(soilIndex, 2, "M", 1, false, 3);
    world.SetPeriodicity(irrigationIndex, 2, "M", 1);
    // The new versions: every basin cell soil 1, irrigation 20.
    world.WriteAsciiGrid("soil.asc_2004020124",
                         [&](int r, int c) { return world.IsBasin(r, c) ? 1.0 : kNodata; });
    world.WriteAsciiGrid("irr.asc_2004020124",
                         [&](int r, int c) { return world.IsBasin(r, c) ? 20.0 : kNodata; });

    // These row pointers are fetched once and used for all checks below, so they also require that
    // updates fill the existing matrix instead of exchanging it.
    const Matrix soilGrid = world.Pool()[soilIndex].data;
    const Matrix irrigationGrid = world.Pool()[irrigationIndex].data;
    for (const Date& d : DailySteps({2004, 1, 31, 24}, 2))
    {
        world.Settings().UpdatePeriodicGrids(d.hour, d.day, d.month, d.year);
    }
    // Read on 1 February: soil code 1 is position 2, irrigation code 20 position 2.
    EXPECT_EQ(soilGrid[2][2], 2.0);
    EXPECT_EQ(soilGrid[2][3], 2.0);
    // Column 2 began with irrigation code 10 and column 5 with 0; both must now show the position
    // of code 20.
    EXPECT_EQ(irrigationGrid[2][2], 2.0);
    EXPECT_EQ(irrigationGrid[3][5], 2.0);
    // 2 and 3 February are the second and third steps in force, so the new version must still
    // stand.
    for (const Date& d : DailySteps({2004, 2, 2, 24}, 2))
    {
        world.Settings().UpdatePeriodicGrids(d.hour, d.day, d.month, d.year);
    }
    // Would be 1 if a step without a read replaced the positions again, because position 2 taken
    // as a code is found in row 1.
    EXPECT_EQ(soilGrid[2][2], 2.0);
    // The arguments go hour, day, month, year: this is 4 February, the fourth step since the read.
    world.Settings().UpdatePeriodicGrids(24, 4, 2, 2004);
    // After three steps the soil grid's first codes are back, as positions: code 2 at even
    // columns is position 1, code 1 position 2.
    EXPECT_EQ(soilGrid[2][2], 1.0);
    EXPECT_EQ(soilGrid[2][3], 2.0);
    EXPECT_EQ(soilGrid[3][5], 2.0);
    world.Pool()[soilIndex].savedFirstData = nullptr;
    // The table belongs to the local vector rules, which is destroyed before world.
    world.Settings().irrigationTable = nullptr;
}

TEST_F(PeriodicGridsTest, ReReadLanduseGridHoldsPositionsAndItsLayersFollow)
{
    // The same steps run with and without a multilayer table, since the table decides whether the
    // grid's codes name layer combinations or land uses directly.
    for (const bool multiLayer : {false, true})
    {
        SCOPED_TRACE(multiLayer ? "multilayer table" : "land-use table alone");
        World world(kBasin, diag_, false);
        world.AddElevation([](int, int) { return 100.0; });
        DerivedSettings& s = world.Settings();
        // Land uses 20 and 10 at positions 1 and 2: a second replacement would undo the first.
        s.landuseRows.assign(3, LanduseRecord());
        s.landuseRows[0].Code = 2;
        s.landuseRows[1].Code = 20;
        s.landuseRows[2].Code = 10;
        s.landuseTable = s.landuseRows.data();
        if (multiLayer)
        {
            // Multilayer rows 7 (land uses 10 over 20) and 8 (land use 20 alone).
            s.multiLayerRows.assign(3, MultiLayerLanduseRecord());
            s.multiLayerRows[0].Code = 2;
            s.multiLayerRows[1].Code = 7;
            s.multiLayerRows[1].SetLayerCodes(std::vector<int>{10, 20});
            s.multiLayerRows[2].Code = 8;
            // -9999 marks a layer that is not there; it must arrive in the layer grid as nodata
            // and not be looked up as a land use.
            s.multiLayerRows[2].SetLayerCodes(std::vector<int>{20, -9999});
            s.multiLayerTable = s.multiLayerRows.data();
        }
        // Both variants put first at table position 1 and second at position 2, so the checks on
        // the landuse grid hold for either.
        const double first = multiLayer ? 7.0 : 20.0;
        const double second = multiLayer ? 8.0 : 10.0;
        const int index = world.AddGrid("landuse", "lu.asc", [&](int, int) { return first; });
        // Needs the tables and the landuse grid in place. The update below relies on the layer
        // grids it sets up.
        s.SetUpLanduseLayers();
        // With a count of 1, the single update on 1 March opens period 1 and is due at once.
        world.SetPeriodicity(index, 1, "M", 1);
        // The new version: the second code in the even columns.
        world.WriteAsciiGrid("lu.asc_2004030124",
                             [&](int, int c) { return c % 2 == 0 ? second : first; });
        s.UpdatePeriodicGrids(24, 1, 3, 2004);

        const Matrix landuse = world.Pool()[index].data;
        EXPECT_EQ(landuse[2][2], 2.0);
        EXPECT_EQ(landuse[2][3], 1.0);
        if (multiLayer)
        {
            // Layer 1 of row 8 is land use 20 (position 1), layer 2 empty; row 7 has 10 over 20.
            const Matrix layer1 = world.Data("landuse1");
            const Matrix layer2 = world.Data("landuse2");
            ASSERT_NE(layer2, nullptr);
            EXPECT_EQ(layer1[2][2], 1.0);
            EXPECT_EQ(layer2[2][2], kNodata);
            // Row 7 has land use 10 in layer 1 and 20 in layer 2. These stand at positions 2 and 1
            // of the land-use table, so the layers hold land-use positions while the landuse grid
            // holds multilayer positions.
            EXPECT_EQ(layer1[2][3], 2.0);
            EXPECT_EQ(layer2[2][3], 1.0);
        }
        else
        {
            // Without layers no separate grid is needed: the landuse grid itself goes by the name
            // of the first layer.
            EXPECT_STREQ(world.Pool()[index].internalName, "landuse1");
        }
        EXPECT_TRUE(Logged("2.:replacing codes in land use grid lu.asc"));
    }
}

}  // namespace
