/*
 * Checks how the tracer table is read from the [substance_transport] section of a control file. A
 * test composes the text from a section head and one line per tracer, usually by altering one
 * piece of a valid line. Build writes and preprocesses that text, then constructs tracer_ini_class
 * from the resulting copy; the outcome comes back through a status, a count and a table pointer.
 * Those three are preset to marker values, so a failed construction can be shown to leave count
 * and table alone. Messages are read back from a string stream.
 */
#include "app/tracer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "app/symbols.h"
#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace
{

// The valid line from which most tests derive their variants by replacing a piece of it. A change
// in wording or blanks here has to be followed in the pieces they search for.
constexpr const char* kNitrate =
    "Nitrate radioactive half_time = 12.5 d evaporating min_conc = 0.1 max_conc = 50 mg/l "
    "soilini = 1.5 gwini = 2.5 statcode = 1001 gridcode = 11 path = out/ statext = sta "
    "gridext = grd";
// Takes the other choice wherever there is one: no decay, no evaporation, another unit and an
// absolute path. Its two-letter name also needs padding.
constexpr const char* kChloride =
    "Cl non_radioactive non_evaporating min_conc = 0 max_conc = 0.2 g/l soilini = 0 gwini = 0 "
    "statcode = 2001 gridcode = 0 path = /data/tracer/ statext = st gridext = asc";

// Another section stands in front, so the reader has to search for its own. The count is followed
// by words and a comment, which must not disturb the reading of the number.
std::string Section(int count, const std::string& lines)
{
    return "[output_interval]\n24\n[substance_transport]\n" + std::to_string(count) +
           " number of tracers   # at most 9\n" + lines;
}

// text with the first occurrence of from replaced by to.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    // A piece that no longer occurs in the text fails the test here. Without this check the
    // unchanged, valid line would be tested instead.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
    {
        text.replace(at, from.size(), to);
    }
    return text;
}

class TracerTest : public tarnutest::TempDirTest
{
protected:
    // Preprocesses text as the control file and builds the tracer settings from the copy.
    void Build(const std::string& text)
    {
        tarnutest::WriteTextFile("run.ctl", text);
        std::string copy;
        // Fills copy with the name of the preprocessed file, which is what the constructor opens.
        CompileSymbols(diag_, "run.ctl", copy);
        BuildFrom(copy);
    }

    // Separate from Build so that a test can name a file that did not come from the preprocessor,
    // or one that does not exist.
    void BuildFrom(const std::string& copy)
    {
        // Emptied after preprocessing, so the messages searched later stem from the construction
        // alone.
        console_.str("");
        // Marker values: success has to turn the status into 0, and count and table show by -7 and
        // kUntouched whether the constructor wrote to them.
        status_ = -1;
        count_ = -7;
        table_ = kUntouched;
        tracers_ = std::make_unique<tracer_ini_class>(status_, &diag_, copy.c_str(), count_, table_,
                                                      false, false, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, 0, nullptr);
    }

    // The message, as the console shows it, ends with what.
    bool LoggedEnding(const std::string& what) const
    {
        // The text that follows a message is part of the search, which pins its end: "error
        // reading half_time for tracer 2" does not match the longer message that goes on with ':
        // no "d"'. The beginning stays free, so a test may give just the last part.
        return console_.str().find(what + "\n(mpi-rank") != std::string::npos;
    }

    // Expects the construction from text to fail with code and message, out-parameters untouched.
    void ExpectFailure(const std::string& text, int code, const std::string& message)
    {
        Build(text);
        EXPECT_EQ(status_, code);
        EXPECT_TRUE(LoggedEnding(message)) << console_.str();
        // A failure must not hand out a count or a table, not even zero or null, so both still
        // hold their markers.
        EXPECT_EQ(count_, -7);
        EXPECT_EQ(table_, kUntouched);
    }

    // Only its address is used. It differs from null, so a table pointer that was set to null can
    // be told from one that was never written.
    inline static TracerDefinition untouched_;
    TracerDefinition* const kUntouched = &untouched_;

    // Built before diag_ and destroyed after it, as diag_ holds its address.
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    int status_ = -1;
    int count_ = -7;
    TracerDefinition* table_ = nullptr;
    std::unique_ptr<tracer_ini_class> tracers_;
};

TEST_F(TracerTest, ReadsEveryFieldInTheOrderOfTheControlFile)
{
    // The comment behind the second line must not end up in gridExt, the last value read there.
    Build(Section(2, std::string(kNitrate) + "\n" + kChloride + "   # comment\n"));
    ASSERT_EQ(status_, 0) << console_.str();
    ASSERT_EQ(count_, 2);
    ASSERT_NE(table_, nullptr);
    EXPECT_TRUE(LoggedEnding("reading parameters for tracer 1 ...")) << console_.str();
    EXPECT_TRUE(LoggedEnding("reading parameters for tracer 2 ...")) << console_.str();
    EXPECT_TRUE(LoggedEnding("done.")) << console_.str();

    // Tracers are numbered from 1, and so are the table entries: tracer 1 stands at index 1, and
    // entry 0 keeps an empty name.
    const TracerDefinition& n = table_[1];
    EXPECT_EQ(n.name, "nit");
    EXPECT_EQ(n.radioactive, 1);
    EXPECT_EQ(n.evaporating, 1);
    // Exact comparison works here because the number in the file and the literal are rounded to
    // the same double.
    EXPECT_EQ(n.halfTime, 12.5);
    EXPECT_EQ(n.minConc, 0.1);
    EXPECT_EQ(n.maxConc, 50.0);
    EXPECT_EQ(n.soilIni, 1.5);
    EXPECT_EQ(n.gwIni, 2.5);
    // Reading leaves the decay factor at 0 although a half-time of 12.5 d is given.
    EXPECT_EQ(n.decayFactor, 0.0);
    EXPECT_EQ(n.spare, 0.0);
    EXPECT_EQ(n.statCode, 1001);
    EXPECT_EQ(n.gridCode, 11);
    EXPECT_EQ(n.path, "out/");
    EXPECT_EQ(n.statExt, "sta");
    EXPECT_EQ(n.gridExt, "grd");

    const TracerDefinition& c = table_[2];
    // Names shorter than three characters are filled up with underscores.
    EXPECT_EQ(c.name, "cl_");
    EXPECT_EQ(c.radioactive, 0);
    EXPECT_EQ(c.evaporating, 0);
    // -9999 marks a tracer without a half-time.
    EXPECT_EQ(c.halfTime, -9999.0);
    // The number is stored as written: 0.2 g/l stays 0.2, just as 50 mg/l stays 50 above.
    EXPECT_EQ(c.maxConc, 0.2);
    EXPECT_EQ(c.statCode, 2001);
    EXPECT_EQ(c.path, "/data/tracer/");
    EXPECT_EQ(c.statExt, "st");
    EXPECT_EQ(c.gridExt, "asc");

    EXPECT_TRUE(table_[0].name.empty());

    tracers_->ReleaseModule();
    EXPECT_TRUE(LoggedEnding("DEBUG: deleting module tracer_ini") ||
                LoggedEnding("deleting module tracer_ini"))
        << console_.str();
}

// No tracers is a valid setting: the status is 0 and the table pointer is set to null, not left at
// its marker.
TEST_F(TracerTest, CountZeroGivesNoTable)
{
    Build(Section(0, ""));
    EXPECT_EQ(status_, 0) << console_.str();
    EXPECT_EQ(count_, 0);
    EXPECT_EQ(table_, nullptr);
}

TEST_F(TracerTest, NamesAreTheFirstThreeCharactersInLowerCase)
{
    struct Case
    {
        const char* word;
        const char* name;
    };
    // Short names are padded, long ones cut: "N" gives "n__", "NO3-N" loses everything from the
    // hyphen on, and "C_14" keeps its own underscore as the second character.
    constexpr Case kCases[] = {
        {"N", "n__"}, {"aB", "ab_"}, {"NO3-N", "no3"}, {"Chloride", "chl"}, {"C_14", "c_1"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.word);
        // Two blanks are put before the name, which must not count among its three characters.
        Build(Section(1, Replace(kNitrate, "Nitrate", std::string("  ") + c.word) + "\n"));
        ASSERT_EQ(status_, 0) << console_.str();
        EXPECT_EQ(table_[1].name, c.name);
    }
}

TEST_F(TracerTest, TwoTracersWithTheSameShortNameAreRefused)
{
    // "Nitrate" and "nitrogen" differ as words but both shorten to "nit". The chloride line in
    // front makes them tracers 2 and 3, so the numbers in the message are put to the test as well.
    const std::string nitrogen = Replace(kNitrate, "Nitrate", "nitrogen");
    ExpectFailure(Section(3, std::string(kChloride) + "\n" + kNitrate + "\n" + nitrogen + "\n"), 59,
                  "\n----------- ERROR in substance_transport ---------\n\nsubstance #3 and "
                  "substance #2 have the same\nfirst 3 chars (lowercase) in its name (nit <-> "
                  "nit)\n\n--------------------------------------------------\n");
}

TEST_F(TracerTest, AtMostNineTracers)
{
    std::string lines;
    // The first three characters all differ once padded, so the check for equal names (code 59)
    // cannot get in before the limit (code 58).
    const char* names[] = {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj"};
    for (const char* name : names)
    {
        lines += Replace(kNitrate, "Nitrate", name) + "\n";
    }
    ExpectFailure(Section(10, lines), 58,
                  "not more than 9 tracer species are allowed at one time (they need a very lot "
                  "of memory!)");
    // Cutting at the start of the last line leaves nine complete lines, the largest number that is
    // accepted.
    std::string nine = lines.substr(0, lines.rfind("jj"));
    Build(Section(9, nine));
    EXPECT_EQ(status_, 0) << console_.str();
    EXPECT_EQ(count_, 9);
}

// The count is a decimal number as every count of the control file: a leading 0 makes no octal
// number ("010" read as 8 tracers) and "0x" no hexadecimal one.
TEST_F(TracerTest, TheCountIsDecimal)
{
    const std::string two = std::string(kNitrate) + "\n" + kChloride + "\n";
    // A leading zero is accepted and changes nothing: "02" gives two tracers.
    Build(Replace(Section(2, two), "\n2 number", "\n02 number"));
    EXPECT_EQ(status_, 0) << console_.str();
    EXPECT_EQ(count_, 2);
    // Only the 0 is read from "0x". The stray letter leads to a warning, not to a failure.
    Build(Replace(Section(0, ""), "\n0 number", "\n0x number"));
    EXPECT_EQ(status_, 0) << console_.str();
    EXPECT_EQ(count_, 0);
    EXPECT_NE(console_.str().find("WARNING"), std::string::npos) << console_.str();
    std::string ten;
    for (int i = 0; i < 10; ++i)
    {
        // Puts a different letter in front each time, so the short names run from "atr" to "jtr"
        // and do not clash.
        ten += Replace(kNitrate, "Nitrate", std::string(1, static_cast<char>('a' + i)) + "tracer") +
               "\n";
    }
    // Ten tracers exceed the limit. Taken as octal, the count would be 8 and the section would be
    // accepted.
    ExpectFailure(Replace(Section(10, ten), "\n10 number", "\n010 number"), 58,
                  "not more than 9 tracer species are allowed at one time (they need a very lot "
                  "of memory!)");
}

TEST_F(TracerTest, KeysStandInAnyOrderAndOnlyTheirFirstOccurrenceCounts)
{
    // Nearly the reverse of the usual order. The second min_conc (99) and the second path (q/)
    // must be ignored, and "half_time=2" shows that this key needs no blanks around its equals
    // sign.
    const std::string line =
        "Sr90 gridext = g1 path = p/ statext = s1 gridcode = 3 statcode = 4 gwini = 7 "
        "soilini = 6 max_conc = 5 kg/kg min_conc = 1 evaporating half_time=2 d radioactive "
        "min_conc = 99 path = q/";
    Build(Section(1, line + "\n"));
    ASSERT_EQ(status_, 0) << console_.str();
    const TracerDefinition& t = table_[1];
    EXPECT_EQ(t.name, "sr9");
    EXPECT_EQ(t.radioactive, 1);
    EXPECT_EQ(t.halfTime, 2.0);
    EXPECT_EQ(t.evaporating, 1);
    EXPECT_EQ(t.minConc, 1.0);
    EXPECT_EQ(t.maxConc, 5.0);
    EXPECT_EQ(t.soilIni, 6.0);
    EXPECT_EQ(t.gwIni, 7.0);
    EXPECT_EQ(t.statCode, 4);
    EXPECT_EQ(t.gridCode, 3);
    EXPECT_EQ(t.path, "p/");
    EXPECT_EQ(t.statExt, "s1");
    EXPECT_EQ(t.gridExt, "g1");
}

TEST_F(TracerTest, NonRadioactiveWinsOverAHalfTime)
{
    // The half_time entry stays in the line, so the test shows that the value 12.5 is dropped and
    // -9999 stored.
    Build(Section(1, Replace(kNitrate, " radioactive", " non_radioactive") + "\n"));
    ASSERT_EQ(status_, 0) << console_.str();
    EXPECT_EQ(table_[1].radioactive, 0);
    EXPECT_EQ(table_[1].halfTime, -9999.0);
}

TEST_F(TracerTest, MaxConcUnits)
{
    for (const char* unit : {"mg/l", "g/l", "kg/kg", "Kg/Kg"})
    {
        SCOPED_TRACE(unit);
        // "Kg/Kg" shows that case does not matter. The stored number is 50 for each unit, so no
        // conversion takes place while reading.
        Build(Section(1, Replace(kNitrate, "mg/l", unit) + "\n"));
        EXPECT_EQ(status_, 0) << console_.str();
        EXPECT_EQ(table_[1].maxConc, 50.0);
    }
    {
        SCOPED_TRACE("no unit at the end of the line: kg/kg");
        // Moved to the end of the line, the number has nothing behind it that could be taken for a
        // unit.
        Build(Section(1, Replace(kNitrate, "max_conc = 50 mg/l ", "") + " max_conc = 7.5\n"));
        EXPECT_EQ(status_, 0) << console_.str();
        EXPECT_EQ(table_[1].maxConc, 7.5);
    }
    ExpectFailure(Section(1, Replace(kNitrate, "mg/l", "ppm") + "\n"), 56,
                  "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg "
                  "resp. no measure are allowed!)\nread here: ppm");
    // Without a unit the next key is read as one.
    ExpectFailure(Section(1, Replace(kNitrate, " mg/l", "") + "\n"), 56, "read here: soilini");
}

TEST_F(TracerTest, FaultyTracerLinesNameTheTracerAndTheKey)
{
    struct Case
    {
        const char* name;
        const char* from;
        const char* to;
        const char* message;
    };
    // Each case changes one piece of the nitrate line. Where a value is to be missing, as in "path
    // without a word", the key moves to the end of the line, so that no other word follows it.
    // "statcode=1001" counts as missing, because this key is looked for as a word with blanks
    // around it. Range faults such as a half_time of -1 are readable numbers that are refused
    // afterwards, with the value and the allowed range in the message.
    constexpr Case kCases[] = {
        {"neither radioactive word", " radioactive half_time = 12.5 d", "",
         "error reading parameters for tracer 2:\n need a key word \"radioactive\" or "
         "\"non_radioactive\"\n(may be, the number of tracers (2) is wrong?\n"},
        {"half_time missing", "half_time = 12.5 d", "",
         "error in tracer_info_table tracer 2: need a \"half_time = xxxx d\" sequence!"},
        {"no '=' after half_time", "half_time = 12.5", "half_time 12.5",
         "error reading half_time for tracer 2: no \"half_time =\" found!"},
        {"half_time unreadable", "half_time = 12.5", "half_time = long",
         "error reading half_time for tracer 2"},
        {"half_time in hours", "12.5 d", "12.5 h",
         "error reading half_time for tracer 2: no \"d\" for measure found!"},
        {"half_time without unit", "half_time = 12.5 d", "half_time = 12.5",
         "error reading half_time for tracer 2: no \"d\" for measure found!"},
        {"negative half_time", "12.5 d", "-1 d",
         "error in control file, [substance_transport], tracer 2: half_time -1 lies outside its "
         "range 1e-05 or more d"},
        {"half_time 1e-300 d", "12.5 d", "1e-300 d",
         "tracer 2: half_time 1e-300 lies outside its range 1e-05 or more d"},
        {"min_conc above max_conc", "min_conc = 0.1", "min_conc = 60",
         "[substance_transport], tracer 2: min_conc 60 lies outside its range 0 to 50; it must not "
         "exceed max_conc"},
        {"gridcode of seven digits", "gridcode = 11", "gridcode = 6000000",
         "tracer 2: gridcode 6000000 lies outside its range 0 to 9999"},
        // A kind word stands as a word of its own: one that only holds it is none of them.
        {"a radioactive word run together", " radioactive half", " nonradioactive half",
         "need a key word \"radioactive\" or \"non_radioactive\"\n(may be, the number of tracers "
         "(2) is wrong?\n\nread here: \"nonradioactive\""},
        {"an evaporating word with a letter more", " evaporating", " evaporatingg",
         "need a key word \"evaporating\" or \"non_evaporating\"\n(may be, the number of "
         "tracers (2) is wrong?\nread here: \"evaporatingg\""},
        {"statcode below 0", "statcode = 1001", "statcode = -1001",
         "error in control file, [substance_transport], tracer 2: statcode -1001 lies outside its "
         "range -1 to 1000 (none) or mode * 1000 + 1 to 999 intervals per line"},
        {"neither evaporating word", " evaporating", "",
         "error reading parameters for tracer 2:\n need a key word \"evaporating\" or "
         "\"non_evaporating\"\n(may be, the number of tracers (2) is wrong?"},
        {"min_conc missing", "min_conc = 0.1", "",
         "error reading parameters for tracer 2:\nneed a key word \"min_conc = xxxx\""},
        {"no '=' after min_conc", "min_conc = 0.1", "min_conc 0.1",
         "error reading min_conc for tracer 2: no \"min_conc =\" found!"},
        {"min_conc unreadable", "min_conc = 0.1", "min_conc = low",
         "error reading min_conc for tracer 2"},
        // Read as 0 with the rest taken for the unit.
        {"min_conc with a decimal comma", "min_conc = 0.1", "min_conc = 0,1",
         "error in control file, [substance_transport], tracer 2: min_conc \"0,1\" holds a decimal "
         "comma; a number takes a decimal point"},
        {"max_conc missing", "max_conc = 50 mg/l", "",
         "error reading parameters for tracer 2:\nneed a key word \"max_conc = xxxx\""},
        {"no '=' after max_conc", "max_conc = 50", "max_conc 50",
         "error reading max_conc for tracer 2: no \"max_conc =\" found!"},
        {"max_conc unreadable", "max_conc = 50 mg/l", "max_conc = high",
         "error reading max_conc for tracer 2"},
        {"soilini missing", "soilini = 1.5", "",
         "error reading parameters for tracer 2:\nneed a key word \"soilini = xxxx\""},
        {"no '=' after soilini", "soilini = 1.5", "soilini 1.5",
         "error reading soilini for tracer 2: no \"soilini =\" found!"},
        {"soilini unreadable", "soilini = 1.5", "soilini = x",
         "error reading soilini for tracer 2!"},
        {"gwini missing", "gwini = 2.5", "",
         "error reading parameters for tracer 2:\nneed a key word \"gwini = xxxx\""},
        {"no '=' after gwini", "gwini = 2.5", "gwini: 2.5",
         "error reading gwini for tracer 2: no \"gwini =\" found!"},
        {"gwini unreadable", "gwini = 2.5", "gwini = x", "error reading gwini for tracer 2!"},
        {"statcode missing", "statcode = 1001", "statcode=1001",
         "error reading statcode for tracer 2:\nneed a key word \"statcode = xxxx\""},
        {"statcode unreadable", "statcode = 1001", "statcode = mean",
         "error reading statcode for tracer 2!"},
        {"gridcode missing", "gridcode = 11", "",
         "error reading gridcode for tracer 2:\nneed a key word \"gridcode = xxxx\""},
        {"gridcode unreadable", "gridcode = 11", "gridcode = yearly",
         "error reading gridcode for tracer 2!"},
        {"path missing", "path = out/", "",
         "error reading path for tracer 2:\nneed a key word \"path = xxxx\""},
        {"path without a word", "path = out/ statext = sta gridext = grd",
         "statext = sta gridext = grd path =", "error reading path for tracer 2!"},
        {"statext missing", "statext = sta", "",
         "error reading statext for tracer 2:\nneed a key word \"statext = xxxx\""},
        {"statext without a word", "statext = sta gridext = grd",
         "gridext = grd statext = ", "error reading statext for tracer 2!"},
        {"gridext missing", "gridext = grd", "",
         "error reading gridext for tracer 2:\nneed a key word \"gridext = xxxx\""},
        {"gridext without a word", "gridext = grd",
         "gridext =", "error reading gridext for tracer 2!"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // The faulty line comes second, behind a valid one, so a message that named the wrong
        // tracer would be noticed. All these faults share code 56; the message alone tells them
        // apart.
        ExpectFailure(
            Section(2, std::string(kChloride) + "\n" + Replace(kNitrate, c.from, c.to) + "\n"), 56,
            c.message);
    }
}

TEST_F(TracerTest, OverlongTextsAreRefusedNeverCut)
{
    for (const char* key : {"path = ", "statext = ", "gridext = "})
    {
        SCOPED_TRACE(key);
        // One character more than the 299 allowed. The same word without its first character is
        // used below and must pass, which fixes the limit from both sides.
        const std::string word(300, 'w');
        // The key up to its first blank, as the message names it: "path = " gives "path".
        const std::string name = std::string(key).substr(0, std::string(key).find(' '));
        // The long word goes in front of the old value, which stays in the line as a loose word
        // and is not read.
        const std::string line = Replace(kNitrate, std::string(key), std::string(key) + word + " ");
        // The message quotes only the first 60 characters of the word, followed by dots.
        ExpectFailure(Section(1, line + "\n"), 56,
                      "error reading " + name + " for tracer 1: longer than 299 characters: " +
                          std::string(60, 'w') + "...");
        Build(Section(1, Replace(kNitrate, key, std::string(key) + word.substr(1) + " ") + "\n"));
        EXPECT_EQ(status_, 0) << console_.str();
    }
    // A line beyond 1200 characters would otherwise go on as the next tracer; the copy is
    // written directly, since the preprocessor refuses such lines itself.
    tarnutest::WriteTextFile(
        "long.$$$", Section(1, std::string(kNitrate) + " " + std::string(1200, 'x') + "\n"));
    // The 1200 added characters come on top of the nitrate line, so the whole is certain to exceed
    // the limit.
    BuildFrom("long.$$$");
    EXPECT_EQ(status_, 56);
    EXPECT_TRUE(
        LoggedEnding("error reading parameters for tracer 1: its line is longer than "
                     "1200 characters"))
        << console_.str();
}

TEST_F(TracerTest, FaultySectionsAndFiles)
{
    // Three faults in the head of the section share code 17: the section is absent, the count is
    // no number, or the count is negative.
    ExpectFailure("[output_interval]\n24\n", 17,
                  "error in control file, [substance_transport]; (EOF)not found!");
    ExpectFailure("[substance_transport]\nsome\n", 17,
                  "error in control file,  number of tracers in tracer_ini; tracer_ininot found!");
    ExpectFailure(Section(-1, ""), 17,
                  "error in control file, [substance_transport]: number of tracers -1 lies "
                  "outside its range 0 or more");
    // Two tracers are announced but only one line follows. This is reported for the tracer whose
    // line is missing, with a hint at the count.
    ExpectFailure(Section(2, std::string(kNitrate) + "\n"), 56,
                  "error reading parameters for tracer 2: the control file ends before its "
                  "line\n(may be, the number of tracers (2) is wrong?");
    // Goes past the preprocessor, since the file must be absent when the constructor opens it.
    // This has a code of its own, 28.
    BuildFrom("missing.ctl.$$$");
    EXPECT_EQ(status_, 28);
    EXPECT_TRUE(LoggedEnding("error opening missing.ctl.$$$")) << console_.str();
}

}  // namespace
