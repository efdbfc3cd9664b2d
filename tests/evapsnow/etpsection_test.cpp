/*
 * Tests how the evapotranspiration section of a control file becomes an EvapotranspirationSection,
 * and which grids each method then takes as input. The section tests fill a Section, change some
 * of its text, turn it into a control file and parse that through the fixture's Read. Refusals
 * arrive as thrown integer codes, which ThrownCode catches, while their wording goes to a console
 * stream that Logged searches. That stream is shared by the cases of one test, so it has to be
 * emptied before each case. The last test needs no file: it calls ChooseEtpInputs with a list of
 * grid names standing for the pool.
 */
#include "evapsnow/etpsection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "evapsnow/etpinputs.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/modelobject.h"
#include "tests/evapsnow/etpfixture.h"
#include "tests/support/sectionreader.h"
#include "tests/support/tempdir.h"

namespace
{

using etptest::kNoFailure;
using etptest::Section;
using etptest::ThrownCode;

// The fixture wires a string-backed console to the diagnostics and the reader, so a test can check
// both the code thrown and the text logged. The control file is written under a relative name and
// replaced by each call of Read.
class EtpSectionTest : public tarnutest::TempDirTest
{
protected:
    // Reads the section of text after its header, control flag and time step.
    EvapotranspirationSection Read(const std::string& text, int layers = 1, double step = 1440.0)
    {
        tarnutest::WriteTextFile("control.txt", text);
        // The cases of a table run in one fixture object. Without this reset, a message logged by
        // an earlier case could satisfy Logged for a later one.
        console_.str("");
        std::FILE* file = std::fopen("control.txt", "rt");
        char line[1201];
        // Skips three lines, so that the parser starts at the line of the method. The time step in
        // the skipped text is therefore not what the parser sees: it gets the step argument, and
        // callers that change section.timeStep have to pass it on as well.
        for (int i = 0; i < 3; ++i)
        {
            // EXPECT rather than ASSERT, because the fatal assertions of GoogleTest return without
            // a value and so compile only in functions returning void.
            EXPECT_NE(std::fgets(line, sizeof line, file), nullptr);
        }
        // The parser reports a refusal by throwing, so a plain fclose after the call would be
        // skipped. The destructor closes the file on both ways out, and on the normal one only
        // after the result has been built.
        struct Closer
        {
            std::FILE* file;
            ~Closer() { std::fclose(file); }
        } closer{file};
        return ReadEvapotranspirationSection(reader_, file, diag_, "evapotranspiration", layers,
                                             step);
    }
    // Looks for a substring, so a case may give just the telling part of a long message. An empty
    // text would match any output.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    // The order of these members matters: diag_ keeps company with the address of console_ and
    // reader_ with that of diag_, so each must be constructed after the one it points to, and is
    // destroyed before it.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    tarnutest::SectionReader reader_{&diag_, "evapotranspiration"};
};

TEST_F(EtpSectionTest, ReadsEveryValueInFileOrder)
{
    Section section;
    section.method = 1;
    // Six outputs of three entries each (grid name, write code, statistics file with its code),
    // then the radiation, which has a statistics entry only. The codes 1 to 6 and 2001 to 2007 all
    // differ, so a value read into the wrong output shows up. The words "write code" after the
    // first number check that trailing text is passed over.
    section.outputs =
        "etp.grd\n1 write code\netp.stat 2001\n"
        "etr.grd\n2\netr.stat 2002\n"
        "evap.grd\n3\nevap.stat 2003\n"
        "evar.grd\n4\nevar.stat 2004\n"
        "evas.grd\n5\nevas.stat 2005\n"
        "eip.grd\n6\neip.stat 2006\n"
        "rgex.stat 2007\n";
    section.amplitudes = "1 2 3 4 5 6 7 8 9 10 11 12";
    // The header of a following section stands behind the last line, as in a whole control file,
    // and the word after 2008 must not disturb the code.
    section.last = "cloud.stat 2008 comment\n[next_section]\n";
    const EvapotranspirationSection s = Read(section.Text());
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.pec[1], 0.8);
    EXPECT_EQ(s.pec[3], 1.0);
    // The monthly arrays have 14 places: 1 to 12 are January to December, 0 repeats December and
    // 13 repeats January. A neighbouring month can thus be read at either end of the year without
    // a special case.
    EXPECT_EQ(s.pec[0], s.pec[12]);
    EXPECT_EQ(s.pec[13], s.pec[1]);
    EXPECT_EQ(s.fh[4], 0.29);
    EXPECT_EQ(s.fh[13], 0.2);
    EXPECT_EQ(s.fk, 1.0);
    // Listed in the order of the file, not by kind: the interception comes last. The index ties
    // the three arrays together, so for i = 2 the potential evaporation must hold evap.grd, write
    // code 3 and statistics code 2003.
    const EtpGridOutput* outputs[] = {&s.potentialTranspiration, &s.realTranspiration,
                                      &s.potentialEvaporation,   &s.realEvaporation,
                                      &s.snowEvaporation,        &s.potentialInterception};
    const char* names[] = {"etp", "etr", "evap", "evar", "evas", "eip"};
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(outputs[i]->gridName, std::string(names[i]) + ".grd");
        EXPECT_EQ(outputs[i]->writeCode, i + 1);
        EXPECT_EQ(outputs[i]->statisticFile, std::string(names[i]) + ".stat");
        EXPECT_EQ(outputs[i]->statisticCode, 2001 + i);
    }
    EXPECT_EQ(s.radiationStatisticFile, "rgex.stat");
    EXPECT_EQ(s.radiationStatisticCode, 2007);
    EXPECT_EQ(s.c[1], 0.5);
    EXPECT_EQ(s.cs[3], -0.239);
    // Compared within half a unit of the fourth decimal, whereas the values around it come
    // straight from the text and are compared exactly.
    EXPECT_NEAR(s.x0, 0.2431, 5e-5);
    EXPECT_EQ(s.tauA, 0.7);
    EXPECT_EQ(s.tauB, 0.05);
    EXPECT_EQ(s.elevationScale, 1000.0);
    // The same wrap as for the factors: with amplitudes 1 to 12, place 0 holds December's 12 and
    // place 13 January's 1.
    EXPECT_EQ(s.amplitude[0], 12.0);
    EXPECT_EQ(s.amplitude[6], 6.0);
    EXPECT_EQ(s.amplitude[13], 1.0);
    EXPECT_EQ(s.dayFraction, 0.6);
    EXPECT_EQ(s.annualVariability, 0.1);
    EXPECT_EQ(s.cloudinessStatisticFile, "cloud.stat");
    EXPECT_EQ(s.cloudinessStatisticCode, 2008);
}

// The statistics line of the cloudiness is simply the next line, whatever it holds.
TEST_F(EtpSectionTest, CloudinessStatisticsFromTheNextLine)
{
    struct Case
    {
        const char* name;
        std::string last;
        const char* file;
        int code;
    };
    // The blank-line case puts a usable "cloud.stat 2001" on the second line and expects it to be
    // ignored: one line is consumed and no search goes on. Where the line yields no name,
    // "cloudiness" with code 0 stands. A section header counts as a name, and its code is 0
    // because no number follows it.
    const Case kCases[] = {
        {"end of file", "", "cloudiness", 0},
        {"short line", "ab\n", "cloudiness", 0},
        {"blank line", "   \ncloud.stat 2001\n", "cloudiness", 0},
        {"next section", "[snow_model]\n1\n", "[snow_model]", 0},
        {"name and code", "cloud.stat 3001\n", "cloud.stat", 3001},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Section section;
        section.last = c.last;
        const EvapotranspirationSection s = Read(section.Text());
        EXPECT_EQ(s.cloudinessStatisticFile, c.file);
        EXPECT_EQ(s.cloudinessStatisticCode, c.code);
    }
}

// Every check ends the reading with its code and text, in the order of the section.
TEST_F(EtpSectionTest, RefusesWhatCannotBeUsed)
{
    struct Case
    {
        const char* name;
        // Changes a freshly made Section, so a case states only what differs from the fixture's
        // values and cannot affect the next one.
        std::function<void(Section&)> change;
        int layers;
        int code;
        const char* message;
    };
    // Some numbers behind the cases: thirteen PEC and twelve fh values already make 25, so fk's
    // own 1.0 becomes the 26th. The coefficients 0.25 + 0.5 + 0.27 + 0 give 1.02, just beyond
    // 1.01. For the null point, 0.5 + 2x is zero at x = -0.25, outside 0 to 1. Statistic code 2000
    // is mode 2 with 0 intervals, while 2001 would be the first valid code of that mode.
    const Case kCases[] = {
        {"unknown method", [](Section& s) { s.method = 5; }, 1, kEtpMethod,
         "error in control file, [evapotranspiration]: method 5 lies outside its range 1 to 4 "
         "(1 Penman/Monteith, 2 HAMON, 3 WENDLING, 4 HAUDE)"},
        {"method 0", [](Section& s) { s.method = 0; }, 1, kEtpMethod, "method 0 lies outside"},
        {"HAMON with layers", [](Section& s) { s.method = 2; }, 2, kEtpMethod,
         "for unlayered Vegetation. Actual parameters: method: 2, number of layers: 2\n\n---"},
        {"WENDLING hourly",
         [](Section& s)
         {
             // Half a day: below the 1440 minutes that this method needs.
             s.method = 3;
             s.timeStep = 720.0;
         },
         1, kEtpMethod,
         "for daily time steps or larger. The actual time step is less than 1440 min.\nactual "
         "parameters: method: 3, timestep: 720 minutes"},
        {"Penman-Monteith beyond a day",
         [](Section& s)
         {
             // Two days. This method is limited from above, where WENDLING's is limited from
             // below.
             s.method = 1;
             s.timeStep = 2880.0;
         },
         1, kEtpMethod, "the time step of 2880 minutes (time interval for evapotranspiration)"},
        {"eleven PEC", [](Section& s) { s.pec = "1 1 1 1 1 1 1 1 1 1 1 PEC"; }, 1,
         kEtpMonthlyFactors, "12 (monthly) values for the PEC-parameter for \nHAMON-evaporation"},
        {"fk unreadable", [](Section& s) { s.fk = "coast 1.0"; }, 1, kEtpMonthlyFactors,
         "are 25 numbers in a row, but the 25th (fk) is"},
        // Without a label behind them the eleven values shift fh into fk: the message names the
        // factor lines, not the key after them.
        {"eleven PEC unlabelled", [](Section& s) { s.pec = "1 1 1 1 1 1 1 1 1 1 1"; }, 1,
         kEtpMonthlyFactors, "a line of PEC or fh holds fewer than 12 numbers"},
        // Thirteen shift fk's line into the grid's file name; the write code would be blamed.
        {"thirteen PEC", [](Section& s) { s.pec = "1 1 1 1 1 1 1 1 1 1 1 1 1"; }, 1,
         kEtpMonthlyFactors,
         "error in control file, [evapotranspiration]: the 12 monthly PEC values, the 12 monthly "
         "fh values and fk are 25 numbers in a row, but a 26th, 1.0, stands where the file name "
         "of the potential evapotranspiration grid belongs: a line of PEC or fh holds more than "
         "12 numbers"},
        {"negative PEC", [](Section& s) { s.pec = "1 1 1 -1 1 1 1 1 1 1 1 1"; }, 1,
         kEtpMonthlyFactors,
         "[evapotranspiration]: PEC of April -1 lies outside its range 0 or more"},
        {"negative fh",
         [](Section& s) { s.fh = "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 -0.2"; }, 1,
         kEtpMonthlyFactors, "fh of December -0.2 lies outside its range 0 or more"},
        // A factor a hundred times its size raises HAMON's estimate as much.
        {"PEC 100 read by HAMON",
         [](Section& s)
         {
             // The method is set here because the upper limit of 10 belongs to HAMON; the message
             // for a negative PEC names a lower limit only. The 100 is the seventh value, hence
             // July in the message.
             s.method = 2;
             s.pec = "1 1 1 1 1 1 100 1 1 1 1 1";
         },
         1, kEtpMonthlyFactors,
         "[evapotranspiration]: PEC of July 100 lies outside its range 0 to 10"},
        {"statistic code of A = 0",
         [](Section& s) { s.outputs.replace(s.outputs.find("etr.stat 0"), 10, "etr.stat 2000"); },
         1, kControlFileError,
         "[evapotranspiration]: code of the statistic etr.stat 2000 lies outside its range -1 to "
         "1000 (none) or mode * 1000 + 1 to 999 intervals per line"},
        // a + b cos(day) would exceed the radiation outside the atmosphere in winter.
        {"transmissivity above 1",
         [](Section& s)
         {
             // The limit for b depends on a: 0.75 leaves 0.25 up to 1, and 0.75 + 0.3 would reach
             // 1.05.
             s.method = 1;
             s.tau = "0.75 0.3";
         },
         1, kParameterBlock,
         "[evapotranspiration]: clear-sky transmissivity b 0.3 lies outside its range -0.25 to "
         "0.25"},
        {"cloudiness code 2.5", [](Section& s) { s.last = "cloud.stat 2.5\n"; }, 1,
         kControlFileError,
         "[evapotranspiration]: code of the statistic cloud.stat 2.5 lies outside its range a "
         "whole number"},
        {"negative fk", [](Section& s) { s.fk = "-1.0 fk"; }, 1, kEtpMonthlyFactors,
         "fk -1 lies outside its range 0 or more"},
        {"write code of six digits",
         [](Section& s) { s.outputs.replace(s.outputs.find("0 write code"), 1, "6000000"); }, 1,
         kControlFileError,
         "[evapotranspiration]: Writegrid ETP 6000000 lies outside its range 0 to 9999"},
        {"negative write code",
         [](Section& s) { s.outputs.replace(s.outputs.find("0 write code"), 1, "-7"); }, 1,
         kControlFileError, "[evapotranspiration]: Writegrid ETP -7 lies outside"},
        {"write code unreadable",
         [](Section& s) { s.outputs.replace(s.outputs.find("0 write code"), 1, "x"); }, 1,
         kControlFileError, "Writegrid ETP for ; evapotranspirationnot found!"},
        {"c unreadable", [](Section& s) { s.c = "0.25 0.5 x 0"; }, 1, kParameterBlock,
         "[evapotranspiration]: the coefficients c0 c1 c2 c3 of the radiation ratio could not be "
         "read (4 numbers); next token: x"},
        {"amplitudes short", [](Section& s) { s.amplitudes = "1 2 3 (K)"; }, 1, kParameterBlock,
         "the monthly temperature amplitudes (K), January to December could not be read"},
        {"annual variability missing", [](Section& s) { s.dayFraction = "0.6 day fraction"; }, 1,
         kParameterBlock,
         "error reading fraction for temperature amplitude for day/night\nor the annual "
         "variability\n"},
        {"day fraction above 1", [](Section& s) { s.dayFraction = "1.2 0.1"; }, 1, kParameterBlock,
         "[evapotranspiration]: amplitude_fraction_day 1.2 lies outside its range 0 to 1"},
        {"diffuse fraction small", [](Section& s) { s.c = "0.04 0.5 0.26 0.2"; }, 1,
         kParameterBlock,
         "c0 (fraction of diffuse radiation) 0.04 lies outside its range 0.05 to 0.5"},
        {"diffuse fraction large", [](Section& s) { s.c = "0.51 0.49 0 0"; }, 1, kParameterBlock,
         "c0 (fraction of diffuse radiation) 0.51 lies outside its range 0.05 to 0.5"},
        {"coefficient sum", [](Section& s) { s.c = "0.25 0.5 0.27 0"; }, 1, kParameterBlock,
         "error in control file, [evapotranspiration]: c0 + c1 + c2 + c3 1.02 lies outside its "
         "range 0.99 to 1.01; die Koeffizienten fuer die Modellierung der Globalstrahlung "
         "muessen in ihrer Summe 1 ergeben\n derzeitige Summe: 0.25 + 0.5 + 0.27 + 0 = 1.02"},
        {"no sunshine relationship", [](Section& s) { s.cs = "0.3 0 0 0"; }, 1, kParameterBlock,
         "There must be at minimum a linear relationship\nbetween radiation and sunshine "
         "duration\nCS[0]=0.3, CS[1]=0, CS[2]=0, CS[3]=0\n\n"},
        {"no null point", [](Section& s) { s.cs = "0.5 2 0 0"; }, 1, kParameterBlock,
         "No null point (root) was found between 0 and 1!\nCS[0]=0.5, CS[1]=2, CS[2]=0, "
         "CS[3]=0\n\nuse e.g.: CS[0]=0.072"},
        {"elevation scale 0 where it is used",
         [](Section& s)
         {
             // Method 1 is needed for the refusal. The next test has the same 0 accepted with
             // HAMON, and with method 1 at a step of 60 minutes.
             s.method = 1;
             s.elevationScale = "0 elevation scale (m)";
         },
         1, kParameterBlock,
         "elevation scale of the temperature amplitude 0 lies outside its range above 0 m"},
        {"negative amplitude where it is used",
         [](Section& s)
         {
             s.method = 1;
             s.amplitudes = "1 2 3 4 5 -6 7 8 9 10 11 12";
         },
         1, kParameterBlock, "temperature amplitude of June -6 lies outside its range 0 to 100 K"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Section section;
        c.change(section);
        // Many cases share a code, kParameterBlock above all, so the code alone would not prove
        // that the intended check fired; the message below settles that.
        EXPECT_EQ(ThrownCode([&] { Read(section.Text(), c.layers, section.timeStep); }), c.code);
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

TEST_F(EtpSectionTest, AcceptsTheLimitsOfEveryCheck)
{
    struct Case
    {
        const char* name;
        std::function<void(Section&)> change;
    };
    // The counterpart of the refusals, with values on or just inside the limits. The coefficients
    // of the first two cases add up to exactly 1, so only c0 is at its limit; in the third, 0.25 +
    // 0.5 + 0.259 = 1.009 stays below 1.01.
    const Case kCases[] = {
        {"diffuse fraction 0.05", [](Section& s) { s.c = "0.05 0.7 0.25 0"; }},
        {"diffuse fraction 0.5", [](Section& s) { s.c = "0.5 0.5 0 0"; }},
        {"sum within 0.01", [](Section& s) { s.c = "0.25 0.5 0.259 0"; }},
        {"day fraction 0 and 1", [](Section& s) { s.dayFraction = "1 0"; }},
        // Unused by the daily empirical methods.
        {"elevation scale 0 with HAMON",
         [](Section& s) { s.elevationScale = "0 elevation scale (m)"; }},
        {"Penman-Monteith hourly, elevation scale 0",
         [](Section& s)
         {
             s.method = 1;
             s.timeStep = 60.0;
             s.elevationScale = "0 elevation scale (m)";
         }},
        // A comment may follow the last value of a row, as on every line.
        {"comments after the rows",
         [](Section& s)
         {
             s.pec += " PEC factors, January to December";
             s.fh += " fh factors";
         }},
        // Both factor lines on lines of their own without comments, fk after them.
        {"factors spread over lines",
         [](Section& s)
         {
             // Split as 6 + 6 and 3 + 9 numbers: what counts is twelve values in a row, not where
             // the lines break.
             s.pec = "1 1 1 1 1 1\n1 1 1 1 1 1";
             s.fh = "0.2 0.2 0.2\n0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2";
         }},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Section section;
        c.change(section);
        EXPECT_EQ(ThrownCode([&] { Read(section.Text(), 1, section.timeStep); }), kNoFailure)
            << console_.str();
    }
}

// What each method takes from the pool, and what it cannot do without.
TEST_F(EtpSectionTest, InputsOfEachMethod)
{
    struct Case
    {
        const char* name;
        int method;
        std::vector<std::string> present;
        int code;
        // The kEtp bits of the inputs the method will use. Failing cases put 0 here, which is not
        // compared.
        int mask;
        const char* radiation;  // or the message of a failure
        const char* temperature;
    };
    const char* kNoRadiation =
        "Evapotranspiration requires at least one of the following entities\nerlative sunshine "
        "duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\nor net radiation (RN, "
        "in Wh/m^2) (either RG or RN!)\n";
    const char* kNoHumidity =
        "Evapotranspiration requires at least one of the following entities\nvapor pressure (e, "
        "in mbar) or relative air humidity (RLF, in 1/1).\n";
    // Where several grids would do, the expected names show the preference: Penman-Monteith takes
    // net before global radiation and the corrected before the plain temperature. Its second case
    // has neither wind nor pressure and still succeeds, only without their bits. HAUDE and HAMON
    // get their temperature name and bit although the list lacks that grid, so its absence is no
    // failure at this point.
    const Case kCases[] = {
        {"Penman-Monteith with net radiation",
         1,
         {"net_radiation", "global_radiation", "air_humidity", "wind_speed", "air_pressure",
          "corr_temperature", "temperature"},
         kNoFailure,
         kEtpPressure | kEtpWind | kEtpHumidity | kEtpRadiation | kEtpTemperature,
         "net_radiation",
         "corr_temperature"},
        {"Penman-Monteith with sunshine and vapour pressure",
         1,
         {"sunshine_duration", "vapor_pressure", "temperature"},
         kNoFailure,
         kEtpSunshine | kEtpVapourPressure | kEtpTemperature,
         nullptr,
         "temperature"},
        // WENDLING's formula needs global radiation: net radiation is no substitute.
        {"WENDLING takes global radiation",
         3,
         {"net_radiation", "global_radiation", "temperature"},
         kNoFailure,
         kEtpRadiation | kEtpTemperature,
         "global_radiation",
         "temperature"},
        {"WENDLING with net radiation only",
         3,
         {"net_radiation", "temperature"},
         kEtpInput,
         0,
         kNoRadiation,
         nullptr},
        {"Penman-Monteith without radiation",
         1,
         {"air_humidity"},
         kEtpInput,
         0,
         kNoRadiation,
         nullptr},
        {"Penman-Monteith without humidity",
         1,
         {"global_radiation"},
         kEtpInput,
         0,
         kNoHumidity,
         nullptr},
        // The humidity of every hour is there, but HAUDE reads the one at 14 h: the message
        // names it.
        {"HAUDE without humidity",
         4,
         {"air_humidity", "temperature_14"},
         kEtpInput,
         0,
         "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\nHAUDE reads them "
         "at 14 h: \"vapor_pressure_14\" or \"air_humidity_14\" in [meteo_names] (with "
         "\"temperature_14\")",
         nullptr},
        {"HAUDE",
         4,
         {"air_humidity_14"},
         kNoFailure,
         kEtpHumidity | kEtpTemperature,
         nullptr,
         "temperature_14"},
        {"HAMON needs neither", 2, {}, kNoFailure, kEtpTemperature, nullptr, "temperature"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Read is not used in this test, so the console has to be emptied here.
        console_.str("");
        const auto present = [&](const char* name)
        { return std::find(c.present.begin(), c.present.end(), name) != c.present.end(); };
        // Declared outside the lambda so that the choice outlives the call. When the call throws,
        // the assignment does not happen, which is why failing cases leave the loop before the
        // inputs are compared.
        EtpInputs inputs;
        EXPECT_EQ(ThrownCode([&] { inputs = ChooseEtpInputs(c.method, present, diag_); }), c.code);
        if (c.code != kNoFailure)
        {
            EXPECT_TRUE(Logged(c.radiation)) << console_.str();
            continue;
        }
        EXPECT_EQ(inputs.mask, c.mask);
        // EXPECT_STREQ compares the characters and accepts null pointers: two nulls are equal, and
        // null differs from any string. A nullptr in the table thus demands that no radiation grid
        // was chosen.
        EXPECT_STREQ(inputs.radiation, c.radiation);
        EXPECT_STREQ(inputs.temperature, c.temperature);
    }
}

}  // namespace
