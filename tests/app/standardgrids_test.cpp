/*
 * Checks how the standard grids of a control file reach the grid pool, from well-formed grid lines
 * through faults and warnings to the longest texts allowed. A test builds a control-file text;
 * Read sends it through the preprocessor, ReadCopy writes it directly as the preprocessed copy,
 * and both end in ReadOpened, which opens the copy and calls ReadStandardGrids. The results are
 * read from the pool entries, where the zone grid has entry 1, the elevation model entry 2 and the
 * standard grids follow from 3, and from the grid count, the thrown code and the console log. The
 * fixture owns the entries, and each read starts on cleared ones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/gridpool.h"
#include "tests/app/settingsfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using settingstest::kNoFailure;
using settingstest::ThrownCode;

// Turns a C string into one that EXPECT_EQ compares by content. A null pointer becomes a visible
// word, since a std::string must not be built from null; two absent texts thus compare equal.
std::string Text(const char* text)
{
    return text != nullptr ? text : "<none>";
}

// A control file with the zone grid, the elevation model and count standard grids.
std::string ControlFile(int count, const std::string& gridLines)
{
    return "[zone_grid]\nzones.asc   the zones and subbasins\n[elevation_model]\ndem.asc\n"
           "[standard_grids]\n" +
           std::to_string(count) + "   number of grids\n" + gridLines;
}

// Holds the pool and the open control file around a call of ReadStandardGrids, and cleans both up
// between reads and at the end.
class StandardGridsTest : public settingstest::SettingsTest
{
protected:
    // The constructor body runs after entries_ has been built, so the pointer is valid. The
    // settings object is given this raw pointer, so the vector must not be resized afterwards.
    StandardGridsTest() { settings_.SetGridPool(entries_.data()); }
    // Runs before entries_ is destroyed, so the texts the entries point to can still be released
    // here.
    ~StandardGridsTest() override
    {
        CloseControlFile();
        FreeEntries();
    }

    // Preprocesses text and reads the standard grids from the copy, opened as the set-up would.
    int Read(const std::string& text)
    {
        // CompileSymbols stores the name of the preprocessed file in copy. The reader works on
        // that file, which is why messages speak of run.ctl.$$$ and count its lines, not those of
        // run.ctl.
        tarnutest::WriteTextFile("run.ctl", text);
        std::string copy;
        settings_.CompileSymbols("run.ctl", copy);
        return ReadOpened(copy);
    }

    // Reads text written as the copy itself: lines beyond what the preprocessor passes.
    int ReadCopy(const std::string& text)
    {
        tarnutest::WriteTextFile(kCopy, text);
        return ReadOpened(kCopy);
    }

    // Common end of Read and ReadCopy; returns the thrown code, or kNoFailure. It may be called
    // repeatedly in one test, because it first undoes what the former call left.
    int ReadOpened(const std::string& copy)
    {
        // The old file must be closed before controlFile is overwritten, and the old texts
        // released before new ones are stored in the same entries. Emptying the log ties a later
        // check for a message to this read.
        CloseControlFile();
        FreeEntries();
        console_.str("");
        // Starting from 0 lets a test see after a fault that the count was not set.
        settings_.standardGridCount = 0;
        settings_.controlFile = std::fopen(copy.c_str(), "rt");
        // A fatal ASSERT_NE needs a function returning void, and this one returns the code, so a
        // failed open is recorded without stopping here.
        EXPECT_NE(settings_.controlFile, nullptr);
        return ThrownCode([&] { settings_.ReadStandardGrids(); });
    }

    // Does nothing when no file is open. Setting the pointer to null keeps the destructor from
    // closing a file a second time.
    void CloseControlFile()
    {
        if (settings_.controlFile != nullptr)
        {
            std::fclose(settings_.controlFile);
            settings_.controlFile = nullptr;
        }
    }

    // Releases the six texts of an entry with std::free, so they have to come from malloc or its
    // relatives; free accepts null, which covers unused entries. The output name needs a buffer of
    // its own even where it equals the file name, or the same memory would be released twice.
    void FreeEntries()
    {
        for (GridPoolEntry& entry : entries_)
        {
            for (char* text :
                 {entry.fileName, entry.internalName, entry.outputName, entry.statisticsFileName,
                  entry.periodicityUnit, entry.periodicFileName})
            {
                std::free(text);
            }
            // Back to the default state with null pointers, so that another call, at the latest
            // from the destructor, finds nothing left to free.
            entry = GridPoolEntry();
        }
    }

    // Built with its full size at once, because settings_ holds the address of its data. Entry 1
    // is the first one used.
    std::vector<GridPoolEntry> entries_ = std::vector<GridPoolEntry>(kGridPoolSize);
};

// What a grid line should leave in its pool entry. Options the line does not give are expected at
// their defaults, so a case also shows that nothing else was changed.
struct Fields
{
    int fillCode;
    int readCode;
    double defaultValue;
    int writeCode;
    // The grid's own file name unless the line has an outname key.
    const char* outputName;
    const char* statisticsFileName;  // null: none
    int statisticsCode;
    // Count and step of the periodicity are both -1 when the line has none.
    int periodicityCount;
    const char* periodicityUnit;  // null: none
    int periodicityStep;
    // True by default. The key persistent can turn it off, but it is read only together with a
    // periodicity.
    bool persistent;
    int persistenceDuration;
};

// The fill code may stand as a bare third token, the old style, or behind the key fillcode, the
// new style; the other keys may follow either form.
TEST_F(StandardGridsTest, GridLineGivesTheEntrysCodesAndOptions)
{
    struct Case
    {
        const char* name;
        const char* line;
        Fields expected;
    };
    // Defaults to expect are read code 1, default value 0 and write code 0. If both forms of the
    // fill code are present the key wins: 1 followed by fillcode = 2 gives 2. A key must be a
    // whole word before its equals sign, so my_readcode.grd leaves the read code at 1 and
    // xstatcode = 7 leaves the statistics code at 0.
    const Case kCases[] = {
        {"old style",
         "soil.grd soil_types 1",
         {1, 1, 0.0, 0, "soil.grd", nullptr, 0, -1, nullptr, -1, true, 0}},
        {"new style, keys in any order",
         "soil.grd soil_types readcode = 0 fillcode = 2 defaultValue = 3.5",
         {2, 0, 3.5, 0, "soil.grd", nullptr, 0, -1, nullptr, -1, true, 0}},
        {"periodic and not persistent",
         "lu.grd landuse 0 periodicity = 1 M 1 persistent = 0 48",
         {0, 1, 0.0, 0, "lu.grd", nullptr, 0, 1, "M", 1, false, 48}},
        {"persistent without periodicity is ignored",
         "lu.grd landuse 0 persistent = 0 48",
         {0, 1, 0.0, 0, "lu.grd", nullptr, 0, -1, nullptr, -1, true, 0}},
        {"every key",
         "et.grd etp fillcode = 1 readcode = 2 defaultValue = -0.25 writecode = 1155 "
         "outname = out/etp.grd statfile = etp.stat statcode = 2001 periodicity = 2 Days 3 "
         "persistent = 1 12",
         {1, 2, -0.25, 1155, "out/etp.grd", "etp.stat", 2001, 2, "Days", 3, true, 12}},
        {"a persistent grid needs no duration",
         "a.grd a 2 periodicity = 1 Y 3 persistent = 1",
         {2, 1, 0.0, 0, "a.grd", nullptr, 0, 1, "Y", 3, true, 0}},
        {"fillcode key over the old-style fill code",
         "a.grd a 1 fillcode = 2",
         {2, 1, 0.0, 0, "a.grd", nullptr, 0, -1, nullptr, -1, true, 0}},
        {"keys count only as whole keys",
         "a.grd a fillcode = 1 outname = my_readcode.grd xstatcode = 7 "
         "statfile = writecode_stats.txt",
         {1, 1, 0.0, 0, "my_readcode.grd", "writecode_stats.txt", 0, -1, nullptr, -1, true, 0}},
        {"key and value without blanks",
         "a.grd a fillcode=2 readcode=0 defaultValue=1e3",
         {2, 0, 1000.0, 0, "a.grd", nullptr, 0, -1, nullptr, -1, true, 0}},
        {"only the first occurrence of a key counts",
         "a.grd a fillcode = 1 writecode = 2 writecode = 3",
         {1, 1, 0.0, 2, "a.grd", nullptr, 0, -1, nullptr, -1, true, 0}},
        {"tabs separate like blanks",
         "a.grd\ta\t2\treadcode\t=\t0",
         {2, 0, 0.0, 0, "a.grd", nullptr, 0, -1, nullptr, -1, true, 0}},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Read(ControlFile(1, std::string(c.line) + "\n")), kNoFailure) << console_.str();
        EXPECT_EQ(settings_.standardGridCount, 1);
        EXPECT_EQ(Text(entries_[1].fileName), "zones.asc");
        EXPECT_EQ(Text(entries_[1].internalName), "[zone_grid]");
        EXPECT_EQ(Text(entries_[2].fileName), "dem.asc");
        EXPECT_EQ(Text(entries_[2].internalName), "[elevation_model]");

        // Entries 1 and 2 belong to the zone grid and the elevation model, so the first standard
        // grid is found at 3.
        const GridPoolEntry& entry = entries_[3];
        const Fields& e = c.expected;
        EXPECT_EQ(entry.fillCode, e.fillCode);
        EXPECT_EQ(entry.readCode, e.readCode);
        EXPECT_EQ(entry.defaultValue, e.defaultValue);
        EXPECT_EQ(entry.writeCode, e.writeCode);
        EXPECT_EQ(Text(entry.outputName), e.outputName);
        // Both sides go through Text, because a missing statistics file is null in the entry and
        // in the table.
        EXPECT_EQ(Text(entry.statisticsFileName), Text(e.statisticsFileName));
        EXPECT_EQ(entry.statisticsCode, e.statisticsCode);
        EXPECT_EQ(entry.periodicityCount, e.periodicityCount);
        EXPECT_EQ(Text(entry.periodicityUnit), Text(e.periodicityUnit));
        EXPECT_EQ(entry.periodicityStep, e.periodicityStep);
        EXPECT_EQ(entry.persistent, e.persistent);
        EXPECT_EQ(entry.persistenceDuration, e.persistenceDuration);
        // The buffer for the names of the re-read files comes with the periodicity.
        EXPECT_EQ(entry.periodicFileName != nullptr, e.periodicityUnit != nullptr);
        if (entry.periodicFileName != nullptr)
        {
            EXPECT_STREQ(entry.periodicFileName, "");
        }
        EXPECT_FALSE(entry.restoreArmed);
        EXPECT_EQ(entry.periodCounter, 0);
        EXPECT_EQ(entry.stepCounter, 0);
        EXPECT_EQ(entry.lastWatchedValue, 9999);
        EXPECT_EQ(entry.secondMarker, 9999);
        // The output name belongs to the settings object, not to the grid-pool release.
        EXPECT_EQ(entry.outputNameOwned, 0);
        // One grid was listed, so the entry behind it has to stay free.
        EXPECT_EQ(entries_[4].fileName, nullptr);
    }
}

// Blank lines before and between the grid lines neither use up the count nor leave a gap in the
// pool: three grids fill entries 3, 4 and 5.
TEST_F(StandardGridsTest, GridsFillTheEntriesBehindTheElevationModelInTheirOrder)
{
    const std::string text = ControlFile(3, R"(
soil.grd   soil_types 1      # soil codes

lu.grd     landuse    fillcode = 1 writecode = 8
ice.grd    ice_firn   0

[variable_grids]
0
)");
    ASSERT_EQ(Read(text), kNoFailure) << console_.str();
    EXPECT_EQ(settings_.standardGridCount, 3);
    const char* const kNames[][2] = {
        {"zones.asc", "[zone_grid]"}, {"dem.asc", "[elevation_model]"}, {"soil.grd", "soil_types"},
        {"lu.grd", "landuse"},        {"ice.grd", "ice_firn"},
    };
    // Pool entries count from 1 and the table from 0, hence the i - 1.
    for (int i = 1; i <= 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(Text(entries_[i].fileName), kNames[i - 1][0]);
        EXPECT_EQ(Text(entries_[i].internalName), kNames[i - 1][1]);
    }
    // Entry 4 is the second grid, so its write code 8 shows that options stay with their own line.
    EXPECT_EQ(entries_[4].writeCode, 8);
    EXPECT_EQ(entries_[6].fileName, nullptr);
    EXPECT_EQ(entries_[6].internalName, nullptr);
}

// A count of 0 is valid. The two fixed grids are still entered, and entry 3 remains free.
TEST_F(StandardGridsTest, CountZeroLeavesOnlyTheZoneGridAndTheElevationModel)
{
    ASSERT_EQ(Read(ControlFile(0, "\n[variable_grids]\n")), kNoFailure) << console_.str();
    EXPECT_EQ(settings_.standardGridCount, 0);
    EXPECT_EQ(Text(entries_[1].fileName), "zones.asc");
    EXPECT_EQ(Text(entries_[2].fileName), "dem.asc");
    EXPECT_EQ(entries_[3].fileName, nullptr);
    EXPECT_EQ(entries_[3].internalName, nullptr);
}

// A fault throws before anything is entered: the count stays 0 and even the entries of the zone
// grid and the elevation model, which come first in the file, stay empty.
TEST_F(StandardGridsTest, FaultsAreFatalAndLeaveThePoolUntouched)
{
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        std::string message;
    };
    // Opening of the messages that concern the first grid; cases add the identifier in brackets
    // once it has been read.
    const std::string kGrid = "error in control file run.ctl.$$$, [standard_grids], grid 1";
    const std::string kFillCodeMissing =
        "error in control file, \nerror reading the fillcode for standard grid 1 (found neither "
        "in old nor in new style standard grid definition) in\n; defaultsnot found!";
    // The order of the checks shows in the cases. A count of 998 without a single grid line gives
    // the full-pool code 12, so the pool limit is tested before the lines are counted; -1 passes
    // that test and fails against the range 0 to 0. The value 99999999999 consists of digits but
    // is beyond a 32-bit int and counts as no whole number. A key in the place of a value, as in
    // outname = readcode = 0, leaves the first value missing.
    const Case kCases[] = {
        {"no zone grid section", "[elevation_model]\ndem.asc\n[standard_grids]\n0\n", 17,
         "error in control file, [zone_grid]; (EOF)not found!"},
        {"no elevation model section", "[zone_grid]\nzones.asc\n[standard_grids]\n0\n", 17,
         "error in control file, [elevation_model]; (EOF)not found!"},
        {"no standard grids section", "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n", 17,
         "error in control file, [standard_grids]; (EOF)not found!"},
        {"no zone grid name", "[elevation_model]\ndem.asc\n[standard_grids]\n0\n[zone_grid]\n", 17,
         "error in control file,  Name for ; defaultsnot found!"},
        {"unreadable count",
         "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\nx\n", 17,
         "error in control file, couner/number of grids ; defaultsnot found!"},
        {"negative count", ControlFile(-1, ""), 17,
         "error in control file, [standard_grids]: number of grids -1 lies outside its range 0 to "
         "0 "
         "(the grid lines of the section)"},
        {"more grids than the pool holds", ControlFile(998, ""), 12,
         "no free grid in memory,(max. 1000)! [standard_grids] of run.ctl.$$$ lists 998 grids, "
         "at most 997 fit behind the zone grid and the elevation model"},
        {"a line of one token", ControlFile(1, "soil.grd\n"), 17,
         "error in control file, \nerror reading a grid name or identifier 1 in\n; "
         "defaultsnot found!"},
        // The count is checked against the section's lines before a grid is read: the next
        // header would otherwise be read as a grid.
        {"fewer lines than the count", ControlFile(2, "soil.grd soil_types 1\n\n"), 17,
         "error in control file, [standard_grids]: number of grids 2 lies outside its range 0 "
         "to 1 (the grid lines of the section)"},
        {"the count reaches the next header",
         ControlFile(2, "soil.grd soil_types 1\n[landuse_table]\n1 a b\n"), 17,
         "[standard_grids]: number of grids 2 lies outside its range 0 to 1"},
        {"new style without fillcode", ControlFile(1, "lu.grd landuse writecode = 1\n"), 17,
         kFillCodeMissing},
        // The fill code 2004 of the next line's file name must not be taken.
        {"a grid is one line", ControlFile(2, "a.grd a\n2004.grd landuse 1\n"), 17,
         kFillCodeMissing},
        {"fill code not a whole number", ControlFile(1, "a.grd a 1x\n"), 17,
         kGrid + " (a): the fill code is no whole number: \"1x\""},
        {"write code not a number", ControlFile(1, "lu.grd landuse 1 writecode = x\n"), 17,
         kGrid + " (landuse): a value of writecode is no whole number: \"x\""},
        {"read code not a whole number", ControlFile(1, "a.grd a 1 readcode = 1.5\n"), 17,
         kGrid + " (a): a value of readcode is no whole number: \"1.5\""},
        {"write code out of range", ControlFile(1, "a.grd a 1 writecode = 99999999999\n"), 17,
         kGrid + " (a): a value of writecode is no whole number: \"99999999999\""},
        {"fill code key not a number", ControlFile(1, "a.grd a fillcode = x\n"), 17,
         kGrid + " (a): a value of fillcode is no whole number: \"x\""},
        {"default value not a number", ControlFile(1, "a.grd a 1 defaultValue = abc\n"), 17,
         kGrid + " (a): a value of defaultValue is no number: \"abc\""},
        {"statistics code missing", ControlFile(1, "a.grd a 1 statcode =\n"), 17,
         kGrid + " (a): a value of statcode is missing"},
        {"output name missing before the next key",
         ControlFile(1, "a.grd a 1 outname = readcode = 0\n"), 17,
         kGrid + " (a): a value of outname is missing"},
        {"periodicity without its step", ControlFile(1, "a.grd a 1 periodicity = 1 M\n"), 17,
         kGrid + " (a): a value of periodicity is missing"},
        {"periodicity step not a number", ControlFile(1, "a.grd a 1 periodicity = 1 M x\n"), 17,
         kGrid + " (a): a value of periodicity is no whole number: \"x\""},
        {"persistent flag not 0 or 1",
         ControlFile(1, "a.grd a 1 periodicity = 1 M 1 persistent = 2 5\n"), 17,
         kGrid + " (a): the first value of persistent must be 0 or 1: \"2\""},
        {"not persistent without duration",
         ControlFile(1, "a.grd a 1 periodicity = 1 M 1 persistent = 0\n"), 17,
         kGrid + " (a): a value of persistent is missing"},
        // Without its own "=" the key would take the "=" and the value of the next key.
        {"key without \"=\"", ControlFile(1, "a.grd a 1 readcode 0 writecode = 1\n"), 17,
         kGrid + " (a): no \"=\" after readcode"},
        {"bare persistent key", ControlFile(1, "a.grd a 1 periodicity = 1 M 1 persistent\n"), 17,
         kGrid + " (a): no \"=\" after persistent"},
        {"fault in a later grid", ControlFile(2, "a.grd a 1\nb.grd b 1 writecode = x\n"), 17,
         "grid 2 (b): a value of writecode is no whole number: \"x\""},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.text), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_EQ(settings_.standardGridCount, 0);
        // Entry 3 is included for the fault in a later grid: the first grid was read without error
        // there, yet it must not appear in the pool alone.
        for (int i = 1; i <= 3; ++i)
        {
            EXPECT_EQ(entries_[i].fileName, nullptr) << i;
            EXPECT_EQ(entries_[i].internalName, nullptr) << i;
        }
    }
}

// Input that still has a clear reading does not stop the run; the warning says what was done with
// it.
TEST_F(StandardGridsTest, SurprisesWithAMeaningRunWithAWarning)
{
    struct Case
    {
        const char* name;
        std::string text;
        int fillCode;  // of grid 1
        const char* outputName;
        std::string warning;
    };
    const Case kCases[] = {
        // Comments are cut from the copy (a comment line leaves no line) and count for nothing.
        {"a grid line below the count",
         ControlFile(1, "a.grd a 1   # first\n# a comment line\n\nb.grd b 1\n[variable_grids]\n"),
         1, "a.grd",
         "WARNING: control file run.ctl.$$$, line 9: [standard_grids] number of grids 1 is "
         "followed by the line \"b.grd b 1\" before the next section header; it is not read. If "
         "it belongs to [standard_grids], its count is too low"},
        // The grid reader fills holes for 1 and 2 only.
        {"fill code 7", ControlFile(1, "a.grd a fillcode = 7\n"), 7, "a.grd",
         "WARNING: error in control file, [standard_grids], grid 1 (a): fillcode 7 lies outside "
         "its range 0 to 2; no hole is filled, as with 0"},
        {"negative old-style fill code", ControlFile(1, "a.grd a -1\n"), -1, "a.grd",
         "[standard_grids], grid 1 (a): fillcode -1 lies outside its range 0 to 2"},
        {"a key given twice", ControlFile(1, "a.grd a 1 outname = b.grd outname = c.grd\n"), 1,
         "b.grd",
         "WARNING: control file, [standard_grids], grid 1 (a): outname is given twice on the "
         "grid's line; the first is read"},
        {"a key no reader knows", ControlFile(1, "a.grd a 1 outnme = b.grd\n"), 1, "a.grd",
         "WARNING: control file, [standard_grids], grid 1 (a): no reader knows the key "
         "\"outnme\"; it is passed over"},
        {"a note after the zone grid",
         "[zone_grid]\nzones.asc\nfrom the survey\n[elevation_model]\ndem.asc\n"
         "[standard_grids]\n1\na.grd a 1\n",
         1, "a.grd",
         "WARNING: control file run.ctl.$$$, line 3: [zone_grid] grid file, its only line, is "
         "followed by the line \"from the survey\" before the next section header; it is not "
         "read"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Read(c.text), kNoFailure) << console_.str();
        // A grid line beyond the count must not raise it.
        EXPECT_EQ(settings_.standardGridCount, 1);
        EXPECT_EQ(entries_[3].fillCode, c.fillCode);
        EXPECT_EQ(Text(entries_[3].outputName), c.outputName);
        EXPECT_TRUE(Logged(c.warning)) << console_.str();
    }
}

// Pairs of cases set the longest text that fits against one a character longer, for the identifier
// (100), the periodicity unit (99), the file name (1200) and the options (1199). Text that is too
// long is refused with code 17 and not cut.
TEST_F(StandardGridsTest, TextsUpToTheirBuffersFitLongerOnesAreRefused)
{
    const std::string head =
        "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
        "[standard_grids]\n1\n";
    const std::string kGrid = "error in control file run.ctl.$$$, [standard_grids], grid 1";
    struct Case
    {
        const char* name;
        std::string text;
        int code;  // kNoFailure: read
        std::string message;
    };
    // The 11 taken off the options cases stands for the ten characters of "outname = " and one
    // more, so the run of o brings the options to exactly 1199 or 1200. Blanks count towards the
    // line limit: 9 characters and 2500 blanks exceed it. The message on the identifier quotes
    // just its first 60 characters.
    const Case kCases[] = {
        {"identifier of 100 characters", head + "a.grd " + std::string(100, 'i') + " 1\n",
         kNoFailure, ""},
        {"identifier of 101 characters", head + "a.grd " + std::string(101, 'i') + " 1\n", 17,
         kGrid + ": identifier longer than 100 characters: " + std::string(60, 'i') + "..."},
        {"unit of 99 characters",
         head + "a.grd a 1 periodicity = 1 " + std::string(99, 'M') + " 1\n", kNoFailure, ""},
        {"unit of 100 characters",
         head + "a.grd a 1 periodicity = 1 " + std::string(100, 'M') + " 1\n", 17,
         kGrid + " (a): a value of periodicity longer than 99 characters"},
        {"file name of 1200 characters", head + std::string(1200, 'f') + " a 1\n", kNoFailure, ""},
        {"file name of 1201 characters", head + std::string(1201, 'f') + " a 1\n", 17,
         kGrid + ": file name longer than 1200 characters"},
        {"options of 1199 characters",
         head + "a.grd a 1 outname = " + std::string(1199 - 11, 'o') + "\n", kNoFailure, ""},
        {"options of 1200 characters",
         head + "a.grd a 1 outname = " + std::string(1200 - 11, 'o') + "\n", 17,
         kGrid + " (a): options longer than 1199 characters"},
        {"grid line beyond any grid definition", head + "a.grd a 1" + std::string(2500, ' ') + "\n",
         17, kGrid + ": line longer than 2500 characters"},
        {"zone grid name of 1201 characters",
         "[zone_grid]\n" + std::string(1201, 'z') +
             "\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n",
         17, "token longer than 1200 characters"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Uses ReadCopy because lines of this length would not get through the preprocessor.
        const int code = ReadCopy(c.text);
        EXPECT_EQ(code, c.code) << console_.str();
        // Texts that fit need no message and must have produced an entry; the checks below the
        // block are for refused ones.
        if (c.code == kNoFailure)
        {
            EXPECT_EQ(settings_.standardGridCount, 1);
            EXPECT_NE(entries_[3].fileName, nullptr);
            continue;
        }
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        // A refused text leaves no entry behind, not even a shortened one.
        EXPECT_EQ(entries_[3].fileName, nullptr);
    }
    // The longest texts arrive whole.
    ASSERT_EQ(ReadCopy(head + std::string(1200, 'f') + " " + std::string(100, 'i') +
                       " 1 periodicity = 1 " + std::string(99, 'M') + " 1\n"),
              kNoFailure)
        << console_.str();
    // All the maxima stand on one line here, so a buffer that is too small for one text would show
    // up in that text or in a neighbour. The output name defaults to the file name and therefore
    // has to hold 1200 characters too.
    EXPECT_EQ(Text(entries_[3].fileName), std::string(1200, 'f'));
    EXPECT_EQ(Text(entries_[3].outputName), std::string(1200, 'f'));
    EXPECT_EQ(Text(entries_[3].internalName), std::string(100, 'i'));
    EXPECT_EQ(Text(entries_[3].periodicityUnit), std::string(99, 'M'));
}

}  // namespace
