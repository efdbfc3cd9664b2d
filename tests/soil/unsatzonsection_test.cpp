/*
 * Writes small control-file texts, runs the soil model's section readers on them, and checks both
 * the parsed values and the way bad input is refused. The fixture drives each read: WithFile
 * stores the text, clears the log and opens the file at the wanted line, ThrownCode turns a fatal
 * error into a number, and Logged searches the console text that the diagnostics stream collected.
 * The context (grid size, zones, instance rank and count) is shared state that a test sets before
 * it reads. Expected messages are compared as exact substrings, so rewording a message in the
 * readers means changing it here too.
 */
#include "soil/unsatzonsection.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/modelobject.h"
#include "tests/soil/soilfixture.h"
#include "tests/support/sectionreader.h"
#include "tests/support/tempdir.h"

namespace
{

using soiltest::kNoFailure;
using soiltest::Section;
using soiltest::ThrownCode;

// Holds the context, log and helpers used by the tests. GoogleTest builds a new fixture for each
// TEST_F, so changes to context_ last through the cases of one test but never reach another test.
class UnsatzonSectionTest : public tarnutest::TempDirTest
{
protected:
    // The 5 rows and 7 columns are the limits that the control-cell cases probe, and "control.txt"
    // is the name that appears in the messages about unknown subbasin codes. Two zones, 1 and 2,
    // are the default; tests of the table replace them.
    UnsatzonSectionTest()
    {
        context_.moduleName = "unsatzon_model";
        context_.controlFilePath = "control.txt";
        context_.nrows = 5;
        context_.ncols = 7;
        context_.outputDirectory = "out/";
        SetZones({1, 2});
    }
    // Builds the zone lookup in both directions. The codes must be non-empty, not negative and
    // ascending, because the last one is taken as the largest and sizes the index. For {2, 5, 9},
    // zones.codes becomes {0, 2, 5, 9} and codeIndex_ gets 10 entries, with 1, 2 and 3 at
    // positions 2, 5 and 9 and 0 elsewhere. Index 0 therefore means that no zone has this code.
    void SetZones(const std::vector<int>& codes)
    {
        codeIndex_.assign(static_cast<std::size_t>(codes.back()) + 1, 0);
        context_.zones.codes.assign(codes.size() + 1, 0.0);
        for (std::size_t k = 0; k < codes.size(); ++k)
        {
            codeIndex_[codes[k]] = static_cast<int>(k) + 1;
            context_.zones.codes[k + 1] = codes[k];
        }
        context_.zones.count = static_cast<int>(codes.size());
        context_.zones.maxCode = codes.back();
        // The context borrows the vector's storage. The assign above may have moved it, so the
        // pointer has to be taken again on each call.
        context_.zones.codeIndex = codeIndex_.data();
    }
    // Runs read on text positioned after the first skip lines.
    void WithFile(const std::string& text, int skip, const std::function<void(std::FILE*)>& read)
    {
        tarnutest::WriteTextFile("control.txt", text);
        // Drops the messages of earlier runs; otherwise Logged could find a text left by the
        // previous case of a loop.
        console_.str("");
        // The ASSERTs here leave WithFile alone, not the test that called it: after a failed open
        // the caller goes on with the values it started with.
        std::FILE* file = std::fopen("control.txt", "rt");
        ASSERT_NE(file, nullptr);
        std::string line;
        for (int i = 0; i < skip; ++i)
        {
            // Room for 1200 characters and the terminator. A longer line would take several fgets
            // calls, and the skip count would no longer match lines.
            char buffer[1201];
            ASSERT_NE(std::fgets(buffer, sizeof buffer, file), nullptr);
        }
        // The file is closed after read returns, not by a destructor, so callbacks that expect a
        // fatal error catch it inside with ThrownCode.
        read(file);
        std::fclose(file);
    }
    // Reads a whole section, starting after the first three lines of its text. Without code the
    // read has to succeed, and a failure prints the log. With code the outcome is handed over
    // unjudged and the caller must check it. If the reader throws, the assignment to s does not
    // happen and a default section is returned.
    UnsatzonSection ReadSection(const Section& section, int* code = nullptr)
    {
        UnsatzonSection s;
        WithFile(section.Text(), 3,
                 [&](std::FILE* file)
                 {
                     const int thrown = ThrownCode(
                         [&] { s = ReadUnsatzonSection(reader_, file, diag_, context_); });
                     if (code != nullptr)
                     {
                         *code = thrown;
                     }
                     else
                     {
                         EXPECT_EQ(thrown, kNoFailure) << console_.str();
                     }
                 });
        return s;
    }
    // The subbasin table of the codes line and the parameter lines given.
    int ReadTable(const std::string& text, SubbasinParameters& p)
    {
        // No line is skipped, since the text starts with the codes line itself. On a fatal error p
        // keeps what it held before, so its contents mean something only when kNoFailure is
        // returned.
        int code = kNoFailure;
        WithFile(text, 0,
                 [&](std::FILE* file)
                 { code = ThrownCode([&] { p = ReadSubbasinTable(file, diag_, context_); }); });
        return code;
    }
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    // Members are built in the order declared and destroyed in reverse: the stream must exist
    // before diag_ takes its address, and diag_ before reader_ does.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    tarnutest::SectionReader reader_{&diag_, "unsatzon_model"};
    UnsatzonContext context_;
    // Storage behind context_.zones.codeIndex; change it through SetZones so that the pointer
    // stays valid.
    std::vector<int> codeIndex_;
};

// Gives neighbouring entries different values, so that an entry skipped or read in the wrong order
// shows up as a wrong value instead of passing by chance.
TEST_F(UnsatzonSectionTest, ReadsEveryEntryInFileOrder)
{
    Section section;
    section.method = 3;
    section.surfaceInteraction = 2;
    section.ponding = 1;
    section.drainage = 2;
    section.clay = 1;
    section.iniGwLevel = "2.5";
    for (int i = 0; i < kSoilStatisticCount; ++i)
    {
        // Name and code share one line and both carry the index: entry 3 is "s3.stat 2004".
        section.statistics[i] = "s" + std::to_string(i) + ".stat " + std::to_string(2001 + i);
        section.writeCodes[i] = i + 1;
    }
    // The write codes past the statistics continue the same numbering, which lets one loop below
    // check all grids for i + 1.
    for (int i = kSoilStatisticCount; i < kSoilGridCount; ++i)
    {
        section.writeCodes[i] = i + 1;
    }
    // The last row and column of the 5 by 7 grid, so the upper limits are shown to be inclusive.
    section.controlCell = "5 7";
    section.pointFiles[kThetaFile] = "/abs/theta.txt";
    section.readGrids = 3;
    // The extra lines for method 3: minimum step in seconds with free text after it, a statistic
    // with its code, then a grid name and its write code on separate lines.
    section.methodThree = "120 minimum step\nsub.stat 4001\nsub.asc\n21\n";
    context_.rank = 2;
    const UnsatzonSection s = ReadSection(section);
    EXPECT_EQ(s.method, 3);
    EXPECT_EQ(s.surfaceInteraction, 2);
    EXPECT_TRUE(s.PondingOn());
    EXPECT_FALSE(s.DrainageOn());  // only 1 switches an option on
    EXPECT_TRUE(s.ClayOn());
    EXPECT_EQ(s.clayKsat, 1e-8);
    EXPECT_EQ(s.iniGwLevel, 2.5);
    for (int i = 0; i < kSoilStatisticCount; ++i)
    {
        EXPECT_EQ(s.statistics[i].fileName, "s" + std::to_string(i) + ".stat");
        EXPECT_EQ(s.statistics[i].code, 2001 + i);
    }
    for (int i = 0; i < kSoilGridCount; ++i)
    {
        EXPECT_EQ(s.grids[i].fileName, section.grids[i]);
        EXPECT_EQ(s.grids[i].writeCode, i + 1);
    }
    EXPECT_EQ(s.controlRow, 5);
    EXPECT_EQ(s.controlColumn, 7);
    // Output names get the output directory in front, while the absolute path given for theta
    // stays as it is.
    EXPECT_EQ(s.pointFiles[kBottomFluxFile], "out/qbottom.txt");
    EXPECT_EQ(s.pointFiles[kThetaFile], "/abs/theta.txt");
    EXPECT_EQ(s.pointFiles[kInterflowFile], "out/interflow.txt");
    // Storage constants are given in hours and kept in minutes: 180 stands for 3 h. Index 2 is the
    // second zone, as entry 0 is not used for a zone.
    EXPECT_EQ(s.subbasins.kelsqd[2], 180.0);
    EXPECT_EQ(s.readGrids, 3);
    // The rank is appended to the storage name, which gives each instance its own state file.
    EXPECT_EQ(s.storageFileName, "state.txt_2");
    EXPECT_EQ(s.minStepSeconds, 120.0);
    EXPECT_EQ(s.substepsStatistic.fileName, "sub.stat");
    EXPECT_EQ(s.substepsStatistic.code, 4001);
    EXPECT_EQ(s.substepsGrid.fileName, "sub.asc");
    EXPECT_EQ(s.substepsGrid.writeCode, 21);
}

// Covers limits that depend on the context. Interaction 2 is accepted for a single instance and
// refused once several run; a control cell must lie in the grid unless both numbers are 0.
TEST_F(UnsatzonSectionTest, ChecksOfInteractionControlCellAndMethod)
{
    struct Case
    {
        const char* name;
        int interaction;
        int instances;
        const char* cell;
        int method;
        int code;
        const char* message;
    };
    // Code 9 stands for both a bad interaction and a bad column, so the message is needed to tell
    // them apart. The last case breaks two rules at once, row 9 and method 4; getting 8 rather
    // than 91 proves that the row is checked first.
    const Case cases[] = {
        {"interaction 2 alone", 2, 1, "0 0", 2, kNoFailure, ""},
        {"interaction 1 with others", 1, 3, "0 0", 2, kNoFailure, ""},
        {"interaction 2 with others", 2, 2, "0 0", 2, 9,
         "error in control file, [unsatzon_model]: surface water interaction parameter 2 lies "
         "outside its range 0 or 1 when more than one instance runs"},
        {"cell inside", 0, 1, "5 7", 3, kNoFailure, ""},
        {"row 0, column set", 0, 1, "0 3", 2, 8,
         "error in control file, [unsatzon_model]: control point row 0 lies outside its range 1 "
         "to 5; the row of a cell of the grid, or 0 0 for no control point"},
        {"row beyond", 0, 1, "6 1", 2, 8, "control point row 6 lies outside its range 1 to 5"},
        {"column 0", 0, 1, "3 0", 2, 9,
         "error in control file, [unsatzon_model]: control point column 0 lies outside its range "
         "1 to 7; the column of a cell of the grid, or 0 0 for no control point"},
        {"column beyond", 0, 1, "1 8", 2, 9,
         "control point column 8 lies outside its range 1 to 7"},
        {"method 1", 0, 1, "0 0", 1, 91,
         "error in control file, [unsatzon_model]: method 1 lies outside its range 2 (finite "
         "differences with a fixed time step) or 3 (finite differences with a dynamically "
         "calculated time step)"},
        {"row checked before method", 0, 1, "9 1", 4, 8, "control point row 9 lies outside"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Section section;
        section.surfaceInteraction = c.interaction;
        section.controlCell = c.cell;
        section.method = c.method;
        // Set again for each case because context_ outlives the loop body, unlike the Section.
        context_.instanceCount = c.instances;
        int code = 0;
        ReadSection(section, &code);
        EXPECT_EQ(code, c.code) << console_.str();
        EXPECT_TRUE(Logged(c.message)) << console_.str();
    }
}

// Each case spoils one entry of an otherwise default section and expects the message to name that
// entry's label. This also proves that the reader was at the right entry when it stopped.
TEST_F(UnsatzonSectionTest, UnreadableValuesNameTheirLabel)
{
    struct Case
    {
        const char* name;
        // Some edits work by shifting lines. A second "pond.asc" stands where the write code is
        // due, and the "none" after the last parameter line lands where the read-grids flag is
        // expected.
        std::function<void(Section&)> spoil;
        // Leading and trailing blanks belong to the label and must match exactly.
        const char* label;
    };
    const Case cases[] = {
        {"ini_gw_level", [](Section& s) { s.iniGwLevel = "deep"; }, " ini_gw_level  "},
        {"statistics code", [](Section& s) { s.statistics[3] = "sb1.stat"; },
         "name of the SB_1_statfiles in "},
        {"write code", [](Section& s) { s.grids[kPondGrid] = "pond.asc\npond.asc"; },
         "Writegrid POND-Grid in   "},
        {"control cell", [](Section& s) { s.controlCell = "3"; },
         "control_row/column for control point in "},
        {"read grids flag", [](Section& s) { s.parameters[5] = "0.1 0.1\nnone"; },
         "read control parameter for storage grids for "},
        {"method 3 minimum step",
         [](Section& s)
         {
             // The method has to be 3 here, so that the minimum step is read at all and "short" is
             // met in its place.
             s.method = 3;
             s.methodThree = "short\n";
         },
         "minimum dynamic time step in secounds "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Section section;
        c.spoil(section);
        int code = 0;
        ReadSection(section, &code);
        EXPECT_EQ(code, 17) << console_.str();
        EXPECT_TRUE(
            Logged(std::string("error in control file, ") + c.label + "; unsatzon_modelnot found!"))
            << console_.str();
    }
}

// The limit applies to the name with its suffix. 997 characters plus "_12" make 1000 and are
// refused; 996 plus "_1" make 998 and fit.
TEST_F(UnsatzonSectionTest, StorageFileNameTakesTheInstanceNumberAndMustFit)
{
    Section section;
    context_.rank = 0;
    EXPECT_EQ(ReadSection(section).storageFileName, "state.txt_0");
    section.storage = std::string(997, 'x');
    context_.rank = 12;
    int code = 0;
    ReadSection(section, &code);
    EXPECT_EQ(code, 17);
    EXPECT_TRUE(Logged("name of the storage content file (longer than 999 characters"));
    section.storage = std::string(996, 'x');
    context_.rank = 1;
    EXPECT_EQ(ReadSection(section).storageFileName.size(), 998u);
}

// Zones 1 to 8; listed subbasins read one value per line, the others copy the one before.
TEST_F(UnsatzonSectionTest, SubbasinTableCopiesGroupsAndConvertsOnce)
{
    SetZones({1, 2, 3, 4, 5, 6, 7, 8});
    struct Case
    {
        const char* name;
        const char* codes;
        const char* kelsqd;            // hours
        std::vector<double> expected;  // minutes, subbasins 1..8
    };
    // In "3 8" with values 1 2 3, the unlisted smallest code 1 takes the first value and code 2
    // copies it (60 minutes each), codes 3 to 7 get 120 and code 8 gets 180. Copies must not be
    // converted again: a 3 h group would otherwise go from 180 to 10800 minutes. The 0.0005 h in
    // "each" is raised to 0.001 h, hence 0.06 minutes.
    const Case cases[] = {
        {"first and last", "1\t8", "3\t5", {180, 180, 180, 180, 180, 180, 180, 300}},
        {"smallest taken as listed before a gap",
         "3 8",
         "1 2 3",
         {60, 60, 120, 120, 120, 120, 120, 180}},
        {"smallest taken as listed right before the first",
         "2 8 comment",
         "1 2 3",
         {60, 120, 120, 120, 120, 120, 120, 180}},
        {"each",
         "1 2 3 4 5 6 7 8",
         "1 2 3 4 5 6 7 0.0005",
         {60, 120, 180, 240, 300, 360, 420, 0.06}},
        {"extra values are a comment", "1 8", "1 2 3 4", {60, 60, 60, 60, 60, 60, 60, 120}},
        // The codes run over line ends up to the largest; the rest of its line is free text,
        // also a number ("8 subbasins") that names no code left out.
        {"codes over line ends",
         "1 2 3\n4 5 6 7\n8 subbasin codes",
         "1 2 3 4 5 6 7 8",
         {60, 120, 180, 240, 300, 360, 420, 480}},
        {"a repeat of the largest after it",
         "1 8 8 subbasins",
         "1 2",
         {60, 60, 60, 60, 60, 60, 60, 120}},
        {"a number above the largest after it", "1 8 9", "1 2", {60, 60, 60, 60, 60, 60, 60, 120}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string values = std::string(c.kelsqd) + "\n";
        // Enough values for any listing; the ones beyond are a comment.
        const std::string line = "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5";
        SubbasinParameters p;
        // The empty line between the codes and the values must not count as a parameter line.
        ASSERT_EQ(ReadTable(std::string(c.codes) + "\n\n" + values + line + "\n" + line + "\n" +
                                line + "\n" + line + "\n" + line + "\n",
                            p),
                  kNoFailure)
            << console_.str();
        for (int k = 1; k <= 8; ++k)
        {
            // The parameter vectors start at index 1, the expected list at 0. Of the 0.5 given for
            // the other parameters, kelsqi becomes 30 minutes, density stays as it is, and
            // kelsqlat becomes the inverse, 2.
            EXPECT_DOUBLE_EQ(p.kelsqd[k], c.expected[k - 1]) << "subbasin " << k;
            EXPECT_EQ(p.kelsqi[k], 30.0);
            EXPECT_EQ(p.density[k], 0.5);
            EXPECT_EQ(p.kelsqlat[k], 2.0);
            EXPECT_EQ(p.code[k], k);
        }
        EXPECT_EQ(p.kelsqd[0], 0.0);
    }
}

// Each fault ends with code 10 and the same hint about groups of subbasins, so the specific
// message is what separates the cases.
TEST_F(UnsatzonSectionTest, SubbasinTableFaultsAreFatal)
{
    SetZones({1, 2, 3, 4, 5, 6, 7, 8});
    const std::string hint =
        "\npossible error by using the same parameters\nfor groups of "
        "subbasins:";
    // Six parameter lines of two values each, which fit a listing of codes 1 and 8. The cases that
    // use them change just the codes line, apart from those that add a second line of codes.
    const std::string lines = "3 3\n8 8\n14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n";
    struct Case
    {
        const char* name;
        std::string text;
        const char* message;
    };
    // Messages give the subbasin code in brackets, not the position in the line: a missing second
    // value for "1 8" is reported as kelsqd[8]. "nan" is refused although C number parsing accepts
    // it, as the value must be finite.
    const Case cases[] = {
        {"no integer", "1 x 8\n" + lines,
         "\n-----------------error------------\nerror reading code[1] for unsatzon_model"},
        {"first no integer", "x 8\n" + lines, "error reading code[first] for unsatzon_model"},
        {"no zone", "1 9\n" + lines,
         "error! there is no code 9 (from control.txt) for a subbasin in unsatzon_model"},
        {"code 0", "0 8\n" + lines, "error! there is no code 0 (from control.txt)"},
        // A codes line read on into the next lines would shift every parameter by a line.
        {"codes line short of the largest", "1 5\n" + lines,
         "error reading code[5] for unsatzon_model: the codes line ends before the largest "
         "subbasin code 8"},
        {"codes out of order", "1 5 3 8\n" + lines,
         "error reading code[3] for unsatzon_model: the subbasin codes must be given in "
         "ascending order (3 after 5)"},
        // The largest code first ended the line's codes: the rest were read as a label.
        {"codes descending", "8 5 1\n" + lines,
         "error reading code[5] for unsatzon_model: the subbasin codes must be given in "
         "ascending order (5 after 8); the text after the largest code is free, but must not "
         "begin with another subbasin's code"},
        // A code beyond the grid's largest, before it, is one the grid lacks.
        {"code before the largest", "1 9 8\n" + lines,
         "error! there is no code 9 (from control.txt) for a subbasin in unsatzon_model"},
        // A list that descends from its largest code on a later line, and a later line that is
        // no list of codes: the codes ended early.
        {"codes descending over line ends", "1 5\n3 8\n" + lines,
         "error reading code[5] for unsatzon_model: the codes line ends before the largest "
         "subbasin code 8"},
        {"codes then values", "1 5\n3.5 3\n" + lines,
         "error reading code[5] for unsatzon_model: the codes line ends before the largest "
         "subbasin code 8"},
        {"short parameter line", "1 8\n3\n8 8\n14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n",
         "error reading kelsqd[8] for unsatzon_model"},
        {"no number", "1 8\n3 3\n8 x\n14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n",
         "error reading kelsqi[8] for unsatzon_model"},
        {"not finite", "1 8\n3 3\n8 8\nnan 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n",
         "error reading channel network density[1]"},
        {"end of file", "1 8\n3 3\n8 8\n14 14\n0.4 0.4\n", "error reading QB-Red.Faktor[1]"},
        // The smallest code is taken as listed: lines of two values miss the largest's value.
        {"first code above the smallest", "2 8\n" + lines, "error reading kelsqd[8]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SubbasinParameters p;
        EXPECT_EQ(ReadTable(c.text, p), 10) << console_.str();
        EXPECT_TRUE(Logged(c.message)) << console_.str();
        EXPECT_TRUE(Logged(hint));
    }
    // Only the maximum-baseflow message ends with one more line end.
    SubbasinParameters p;
    // The fifth parameter line has one value for two codes, so the read stops there. The blank
    // line before "(mpi-rank" is the extra line end.
    ReadTable("1 8\n3 3\n8 8\n14 14\n0.4 0.4\n0.01\n", p);
    EXPECT_TRUE(Logged("parameters of subbasin 1 will be assigned!\n\n(mpi-rank"))
        << console_.str();
}

// A storage constant below 0.001 h acts as 0.001 h, a negative one too: it runs with a WARNING.
// One beyond a century has no meaning.
TEST_F(UnsatzonSectionTest, StorageConstantsWithoutMeaningAreRefused)
{
    SetZones({1, 2, 3, 4, 5, 6, 7, 8});
    // The four parameter lines after the two storage constants, valid in both reads, so the
    // outcome depends on the constants alone.
    const std::string tail = "14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n";
    SubbasinParameters p;
    ASSERT_EQ(ReadTable("1 8\n3 3\n-8 8\n" + tail, p), kNoFailure) << console_.str();
    // The -8 h is raised to 0.001 h, and 0.001 * 60 = 0.06 minutes.
    EXPECT_DOUBLE_EQ(p.kelsqi[1], 0.06);
    EXPECT_TRUE(
        Logged("control file, [unsatzon_model]: kelsqi[1] -8: below 0.001 h it acts as "
               "0.001 h (0.06 minutes)"))
        << console_.str();
    // The limit of 876600 h is 100 years of 365.25 days with 24 h each.
    EXPECT_EQ(ReadTable("1 8\n1e300 3\n8 8\n" + tail, p), 10);
    EXPECT_TRUE(
        Logged("error in control file, [unsatzon_model]: kelsqd[1] 1e+300 lies outside "
               "its range 876600 or less h"))
        << console_.str();
}

// A zone 0 cannot be listed: it takes the first value of every line, ahead of the codes listed. A
// line of one value per code falls short, and the message names where the grid holds the 0.
TEST_F(UnsatzonSectionTest, SubbasinCodeZeroTakesTheFirstValue)
{
    SetZones({0, 1, 2});
    // The reader quotes this text in its message, which lets a user find the cell that brought in
    // the unlisted 0.
    context_.zones.smallestCodePlace = "grid zonegrid_soilmodel (z.asc), cell row 2 column 3";
    const std::string tail = "0.5 0.5 0.5\n0.5 0.5 0.5\n0.5 0.5 0.5\n0.5 0.5 0.5\n";
    SubbasinParameters p;
    // Two codes are listed but three values are needed: 1, 2 and 3 h go to zones 0, 1 and 2, at
    // indices 1 to 3.
    ASSERT_EQ(ReadTable("1 2\n1 2 3\n4 5 6\n" + tail, p), kNoFailure) << console_.str();
    EXPECT_EQ(p.kelsqd, (std::vector<double>{0, 60, 120, 180}));
    // With two values, zone 0 takes the first and zone 1 the second, so the shortage is reported
    // for code 2.
    EXPECT_EQ(ReadTable("1 2\n1 2\n4 5\n" + tail, p), 10);
    EXPECT_TRUE(
        Logged("error reading kelsqd[2] for unsatzon_model (grid zonegrid_soilmodel "
               "(z.asc), cell row 2 column 3 holds the subbasin code 0, below the codes a "
               "list can give: it takes the first value of every line, ahead of the codes "
               "listed)"))
        << console_.str();
}

// Results are stored by zone position, not by code: zones 2, 5 and 9 fill indices 1 to 3. The
// listing "5 9" leaves out the smallest zone, 2, which still takes the first value of each line.
TEST_F(UnsatzonSectionTest, SubbasinTableOfZonesWithGaps)
{
    SetZones({2, 5, 9});
    SubbasinParameters p;
    ASSERT_EQ(ReadTable("5 9\n1 2 3\n1 1 1\n0 0 0\n1 1 1\n1 1 1\n1 1 1\n", p), kNoFailure)
        << console_.str();
    EXPECT_EQ(p.code, (std::vector<double>{0, 2, 5, 9}));
    EXPECT_EQ(p.kelsqd, (std::vector<double>{0, 60, 120, 180}));
    // Code 4 lies between existing zones but belongs to none, so it is refused rather than matched
    // to a neighbour.
    EXPECT_EQ(ReadTable("2 4 9\n1 2 3\n", p), 10);
    EXPECT_TRUE(Logged("error! there is no code 4"));
}

TEST(SubbasinConversions, RecessionConstantsAndInverseDepths)
{
    struct Case
    {
        double given;
        double minutes;
        double inverse;
    };
    const Case cases[] = {
        {0.0005, 0.06, 2000.0}, {0.001, 0.06, 1000.0}, {2.0, 120.0, 0.5},
        {100.0, 6000.0, 0.01},  {-1.0, 0.06, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.given);
        EXPECT_DOUBLE_EQ(RecessionMinutes(c.given), c.minutes);
        EXPECT_DOUBLE_EQ(InverseRecessionDepth(c.given), c.inverse);
    }
    // A depth of 0: no baseflow below the surface and the full one at it, never NaN.
    const double k = InverseRecessionDepth(0.0);
    EXPECT_EQ(std::exp(k * 0.0), 1.0);
    EXPECT_EQ(std::exp(k * -0.01), 0.0);
    EXPECT_EQ(std::exp(k * -0.0), 1.0);
}

// Three reads in turn: switched off, switched on with changed values, and with one unreadable
// number.
TEST_F(UnsatzonSectionTest, HeatTransferSection)
{
    HeatTransferSection h;
    // When switched off, the section consumes its first line and nothing more. The rest of that
    // line must go too: a leftover "off" would make the fscanf below fail.
    WithFile("[heat_transfer]\n0 off\n1 next line untouched\n", 1,
             [&](std::FILE* file)
             {
                 h = ReadHeatTransferSection(reader_, file, "out/");
                 int next = 0;
                 EXPECT_EQ(std::fscanf(file, "%d", &next), 1);
                 EXPECT_EQ(next, 1);
             });
    EXPECT_FALSE(h.On());
    // These are the defaults that stay in force when the section is off.
    EXPECT_EQ(h.dTModLowBoundBase, 12.0);
    EXPECT_EQ(h.dTModFactor, 1.22);
    EXPECT_EQ(h.dTModNFactorThawing, 1.0);

    std::string text = soiltest::HeatSection(2);
    // Both numbers are replaced in one go (9 characters with the line end) so that the search hits
    // this pair and not another 12. The new values differ from the default, so 9 can come just
    // from the file.
    text.replace(text.find("12\n-0.007"), 9, "9\n-0.005");
    WithFile(text, 1, [&](std::FILE* file) { h = ReadHeatTransferSection(reader_, file, "out/"); });
    EXPECT_TRUE(h.On());
    EXPECT_EQ(h.method, 1);
    EXPECT_EQ(h.dTModLowBoundBase, 9.0);
    EXPECT_EQ(h.dTModLapseRate, -0.005);
    EXPECT_EQ(h.dTModKmin, 1e-10);
    EXPECT_EQ(h.dTModLongestStep, 1800.0);
    EXPECT_EQ(h.temperatureFile, "out/temper.txt");
    EXPECT_EQ(h.thawDepthStatistic.fileName, "thaw.stat");
    EXPECT_EQ(h.temperatureStack.fileName, "temper.stk");
    EXPECT_EQ(h.thawDepthGrid.fileName, "thaw.asc");

    // Swaps one number for a word of the same length. If the fixture text no longer held "2090",
    // replace would throw std::out_of_range instead of testing unchanged text.
    text.replace(text.find("2090"), 4, "warm");
    int code = 0;
    WithFile(text, 1,
             [&](std::FILE* file)
             { code = ThrownCode([&] { ReadHeatTransferSection(reader_, file, "out/"); }); });
    EXPECT_EQ(code, 17);
    EXPECT_TRUE(Logged("error in control file,  dTModCIce0 ; unsatzon_modelnot found!"));
}

// Settings are found by name, not by position. Reading ends at an empty line, and one with nothing
// but blanks counts as empty; lines with other names are passed over.
TEST_F(UnsatzonSectionTest, TuningLinesUpToAnEmptyOne)
{
    struct Case
    {
        const char* name;
        const char* lines;
        // Where a setting is not reached, the expected value is its default: 1e-5 for max_error in
        // the first case, 100 for max_iterations in the third.
        double maxError;
        double maxIterations;
        int code;
        // Used by the cases that give no message of their own: a word after the equals sign and a
        // missing equals sign are reported alike.
        const char* message = "error in control file, [unsatzon_tuning]: no number after \"=\"";
    };
    const Case cases[] = {
        {"stops at an empty line", "max_iterations = 50\n   \nmax_error = 0.001\n", 1e-5, 50.0,
         kNoFailure},
        {"blanks and other lines", "\t max_error=1e-4\nsolver = x\nmax_iterations = 20\n", 1e-4,
         20.0, kNoFailure},
        {"a last line without its end is not read", "max_error = 1e-3\nmax_iterations = 7", 1e-3,
         100.0, kNoFailure},
        {"no number", "max_error = small\n", 0.0, 0.0, 17},
        {"no equals sign", "max_error 0.001\n", 0.0, 0.0, 17},
        {"iterations 1e12", "max_iterations = 1e12\n", 0.0, 0.0, 17,
         "error in control file, [unsatzon_tuning]: max_iterations 1000000000000 lies outside its "
         "range 1 to 100000"},
        {"error negative", "max_error = -1\n", 0.0, 0.0, 17,
         "[unsatzon_tuning]: max_error -1 lies outside its range 0 to 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TuningSection t;
        int code = kNoFailure;
        WithFile(std::string("[unsatzon_tuning]\n") + c.lines, 1,
                 [&](std::FILE* file)
                 { code = ThrownCode([&] { t = ReadTuningSection(file, diag_); }); });
        EXPECT_EQ(code, c.code);
        // The zeros in the failing cases just fill the fields and are not compared.
        if (c.code == kNoFailure)
        {
            EXPECT_EQ(t.maxError, c.maxError);
            EXPECT_EQ(t.maxIterations, c.maxIterations);
        }
        else
        {
            EXPECT_TRUE(Logged(c.message)) << console_.str();
        }
    }
}

// The value is found by counting entries after the header: method, two numbers, the statistic with
// its code, then k_sat. Text after the number is ignored. Without the fifth line the read fails
// with code 17 and names the missing entry.
TEST_F(UnsatzonSectionTest, PermafrostKsatIsTheFifthEntry)
{
    double ksat = 0.0;
    WithFile("[permafrost]\n1 method\n0.5\n0.2\npf.stat 0\n2e-9 reduced\n", 1,
             [&](std::FILE* file) { ksat = ReadPermafrostKsat(reader_, file); });
    EXPECT_EQ(ksat, 2e-9);
    int code = 0;
    WithFile("[permafrost]\n1 method\n0.5\n0.2\npf.stat 0\n", 1,
             [&](std::FILE* file)
             { code = ThrownCode([&] { ReadPermafrostKsat(reader_, file); }); });
    EXPECT_EQ(code, 17);
    EXPECT_TRUE(Logged("reduced k_sat (in m/s)"));
}

}  // namespace
