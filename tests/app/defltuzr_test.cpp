/*
 * Checks how a settings object is constructed, reads its values from a control file and passes
 * them to the application. Most tests share the fixture's object: Preprocess turns a control text
 * into the symbol-free copy, a read method takes values from it, and GetSettings moves them into a
 * ModelSettings. Failures arrive in two ways: the constructor writes a code to its status
 * argument, while the read methods throw an int that ThrownCode catches. Messages collect in
 * console_, so tests clear it before the step whose message they check.
 */
#include "app/defltuzr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/symbols.h"
#include "tests/app/settingsfixture.h"
#include "tests/support/tempdir.h"

namespace
{

using settingstest::kNoFailure;
using settingstest::TestSettings;
using settingstest::ThrownCode;

// The values differ from one another where possible, so that a value stored in the wrong field
// shows up in the GetSettings test. The 2 and the 1 under the list headers are counts, and must
// match the number of entries that follow.
constexpr const char* kOutputControl = R"([output_interval]
3 hours between messages
1
0
60
WriteDoubleGrids = 1
DefaultOutputDirectory = out/

[output_list]
2
11
12
[coordinates]
46.9
7.4
15
1
[meteo_data_count]
1
[meteo_names]
temperature
)";

using SettingsTest = settingstest::SettingsTest;

TEST_F(SettingsTest, ConstructionLogsTheModuleAndTakesOverTheApplicationsObjects)
{
    EXPECT_EQ(status_, 0);
    EXPECT_TRUE(Logged("file defltuzr, compiled at ")) << console_.str();
    EXPECT_EQ(settings_.constructionMode, 2);
    // Compares addresses: the object must refer to the caller's own pool pointer, not to a copy of
    // it.
    EXPECT_EQ(settings_.gridPoolAddress, &pool_);
    EXPECT_EQ(settings_.statisticCapacity, 200);
    EXPECT_EQ(settings_.subSteps, 1);
    EXPECT_EQ(settings_.GetMaxElevation(), 0.0);
}

TEST_F(SettingsTest, OverlongControlFileNameBecomesTheStatus)
{
    // Tests both sides of the limit: 1200 characters still construct with status 0, 1201 give
    // status 28 and a message.
    for (const std::size_t length : {std::size_t{1200}, std::size_t{1201}})
    {
        SCOPED_TRACE(length);
        console_.str("");
        const std::string name(length, 'c');
        int status = kNoFailure;
        TestSettings settings(status, &diag_, name.c_str(), nullptr, 200, 2, &pool_);
        if (length == 1200)
        {
            EXPECT_EQ(status, 0);
            continue;
        }
        EXPECT_EQ(status, 28);
        EXPECT_TRUE(Logged("control-file name longer than 1200 characters")) << console_.str();
    }
}

TEST_F(SettingsTest, GetSettingsHandsOverTheOutputControlAndTheCopyPath)
{
    settings_.ReadOwnOutputControl(Preprocess(kOutputControl));
    settings_.controlFileCopy = kCopy;
    settings_.startYear = 2001;
    settings_.endYear = 2002;
    int rules = 0;
    // Only the address of this local is compared, nothing is read through it, so any object can
    // stand for the table.
    settings_.irrigationTable = reinterpret_cast<IrrigationRule*>(&rules);

    ModelSettings s;
    settings_.GetSettings(s);
    EXPECT_STREQ(s.controlFileCopy, kCopy);
    // The path is moved out rather than copied, so the settings object no longer holds it after
    // the call.
    EXPECT_TRUE(settings_.controlFileCopy.empty());
    EXPECT_EQ(s.messageInterval, 3);
    EXPECT_EQ(s.warnings, 1);
    EXPECT_EQ(s.minToIntEnd, 60.0);
    EXPECT_EQ(s.latitude, 46.9);
    EXPECT_EQ(s.longitude, 7.4);
    EXPECT_EQ(s.referenceMeridian, 15.0);
    EXPECT_EQ(s.timeShift, 1.0);
    // Both counts are asserted rather than expected, because the entries read next exist only if
    // the count is right. The arrays are used from index 1.
    ASSERT_EQ(s.meteoCount, 1);
    EXPECT_STREQ(s.meteoNames[1], "temperature");
    ASSERT_EQ(s.outputListCount, 2);
    EXPECT_EQ(s.outputListCodes[1], 11);
    EXPECT_EQ(s.outputListCodes[2], 12);
    EXPECT_EQ(s.startYear, 2001);
    EXPECT_EQ(s.endYear, 2002);
    EXPECT_FALSE(s.writeAsciiGrids);
    EXPECT_TRUE(s.writeDoubleGrids);
    // The control text names no such directory, so the pointer stays null.
    EXPECT_EQ(s.initialStateDirectory, nullptr);
    EXPECT_STREQ(s.defaultOutputDirectory, "out/");
    EXPECT_EQ(s.irrigationTable, reinterpret_cast<IrrigationRule*>(&rules));
    // The application owns the two arrays now; the settings object must not free them again.
    settingstest::FreeOutputArrays(s.meteoNames, s.meteoCount, s.outputListCodes);
    // Must be null before the object is destroyed, as it still points to a local variable of this
    // test.
    settings_.irrigationTable = nullptr;
}

TEST_F(SettingsTest, IrrigationTableOnlyForTheApplicationsConstructionMode)
{
    int status = kNoFailure;
    // Mode 1 instead of the fixture's 2: the table is set below, yet GetSettings must hand over
    // null.
    TestSettings settings(status, &diag_, kCopy, nullptr, 200, 1, &pool_);
    ASSERT_EQ(status, 0);
    int rules = 0;
    settings.irrigationTable = reinterpret_cast<IrrigationRule*>(&rules);
    ModelSettings s;
    settings.GetSettings(s);
    EXPECT_EQ(s.irrigationTable, nullptr);
    settings.irrigationTable = nullptr;
}

TEST_F(SettingsTest, ReleaseFreesWhatWasNotHandedOver)
{
    // Run under the sanitizers: neither a leak nor a double free.
    settings_.ReadOwnOutputControl(Preprocess(kOutputControl));
    settings_.ReleaseModule();
    EXPECT_TRUE(Logged("deleting module defaults")) << console_.str();
    EXPECT_EQ(settings_.DefaultOutputDirectory, nullptr);
}

TEST_F(SettingsTest, SubStepsFromTheirOptionalSection)
{
    struct Case
    {
        const char* name;
        const char* text;
        int code;
        int subSteps;         // read, where the set-up goes on
        const char* message;  // of the fault, where it ends
    };
    // An absent section is no fault and gives the default of 1, while a section that is present
    // must hold a number of at least 1. Words after the number are ignored, so "4 per step #
    // comment" gives 4.
    constexpr Case kCases[] = {
        {"section absent", "[output_interval]\n24\n", kNoFailure, 1, nullptr},
        {"four sub-steps", "[soil_surface_groundwater_substeps]\n4 per step # comment\n",
         kNoFailure, 4, nullptr},
        // No sub-step would leave the basin without soil, runoff and groundwater.
        {"0", "[soil_surface_groundwater_substeps]\n0\n", 17, 0,
         "error in control file, [soil_surface_groundwater_substeps]: number of sub-steps 0 lies "
         "outside its range 1 or more; at 0 or below the soil model, the surface routing and the "
         "groundwater model never step"},
        {"below 0", "[soil_surface_groundwater_substeps]\n-2\n", 17, 0,
         "[soil_surface_groundwater_substeps]: number of sub-steps -2 lies outside its range 1 or "
         "more"},
        {"not a number", "[soil_surface_groundwater_substeps]\nfour\n", 17, 0,
         "error in control file, sub step counter from [soil_surface_groundwater_substeps] not "
         "found; defaultsnot found!"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Preprocess(c.text);
        console_.str("");
        int subSteps = -1;
        EXPECT_EQ(ThrownCode([&] { subSteps = settings_.ReadSubSteps(); }), c.code);
        // Holds for the failing cases too: no open control file may be left behind when the method
        // throws.
        EXPECT_EQ(settings_.controlFile, nullptr);
        if (c.code == kNoFailure)
        {
            EXPECT_EQ(subSteps, c.subSteps);
        }
        else
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
        }
    }
}

TEST_F(SettingsTest, SubStepsNeedTheCopy)
{
    int status = kNoFailure;
    TestSettings settings(status, &diag_, "missing.ctl.$$$", nullptr, 200, 2, &pool_);
    // Cleared after construction, so the message about opening the file must come from
    // ReadSubSteps.
    console_.str("");
    EXPECT_EQ(ThrownCode([&] { settings.ReadSubSteps(); }), 28);
    EXPECT_TRUE(Logged("Error opening missing.ctl.$$$")) << console_.str();
}

TEST_F(SettingsTest, FreeBuffersFreesTheBuffersGiven)
{
    // Run under the sanitizers: every buffer is freed once, null ones are passed over.
    settings_.FreeBuffers(std::calloc(10, 1), nullptr, std::calloc(20, 1), nullptr, nullptr,
                          std::calloc(1, 1));
    settings_.FreeBuffers();
}

TEST_F(SettingsTest, CompileSymbolsWritesTheCopyAndRefusesAnOverlongCopyName)
{
    EXPECT_EQ(tarnutest::ReadTextFile(Preprocess("$set $a = 5\nx = $a;\n")), "x = 5;\n");

    // The name alone is within the limit, but the ".$$$" of the copy adds four characters: 1197 +
    // 4 = 1201, one too many.
    const std::string longName(1197, 'c');
    std::string copy;
    console_.str("");
    EXPECT_EQ(ThrownCode([&] { settings_.CompileSymbols(longName.c_str(), copy); }), 28);
    EXPECT_TRUE(Logged("name of the control-file copy longer than 1200 characters"))
        << console_.str();
    EXPECT_TRUE(copy.empty());
}

TEST_F(SettingsTest, SubstituteSymbolsProcessesOneWorkingLine)
{
    // Names and values run in parallel from index 1, with entry 0 as a filler; the last argument
    // below is the number of symbols.
    const std::vector<std::string> names = {"", "$a"};
    const std::vector<std::string> values = {"", "5"};
    std::string line = " x = $a//mm # comment\n";
    // $a becomes 5, the // ends the symbol name and disappears so that mm joins on directly, and
    // the comment goes with the blank before it, while the line break stays.
    EXPECT_EQ(settings_.SubstituteSymbols(line, 3, names, values, 1), " x = 5mm\n");
    std::string undefined = " y = $b\n";
    console_.str("");
    EXPECT_EQ(ThrownCode([&] { settings_.SubstituteSymbols(undefined, 7, names, values, 1); }), 17);
    EXPECT_TRUE(Logged("undefined symbol at line 7")) << console_.str();
}

}  // namespace
