/*
 * Runs the parsers of the routing description text on small strings and compares the values they
 * return, or the faults they raise, with fixed expectations. Successful parses are checked field
 * by field. In the refusal tables the call goes through ThrownCode, and the resulting code and the
 * message kept by FaultLog are compared with the row. ParseChannelEntries works on a freshly built
 * DescriptionText, whereas the abstraction and reservoir parsers are called after Enter has
 * selected one of the text's Entries. The last test feeds a stream to ReadDescriptionBlock, which
 * splits a control file block into descriptions.
 */
#include "routing/descriptiontext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/routing/routingfixture.h"

namespace
{

using tarnutest::ThrownCode;

// The ten values stand in the order in which ChannelValues is compared further down. The exact
// spelling matters: WithValue searches for pieces such as "kh= 2", blank included, and one case
// skips the opening bracket with kValues + 1. The length of 80 characters also enters the case
// that exceeds the 12000 character limit.
constexpr const char* kValues =
    "(kh= 2, kv= 20, Bh= 5, Bv= 50, Th= 1, Mh= 25, Mv= 15, I= 0.005, "
    "L= 5000, AE= 10)";

// A fault handler that remembers the last fault.
struct FaultLog
{
    // Stays 0 until a fault is reported, so 0 stands for a text that was read without one.
    int code = 0;
    std::string message;
    // The returned function holds a pointer to this log, so the log must outlive the
    // DescriptionText that uses it; the tests therefore declare the log first. It only records and
    // then returns, so it does not itself raise what ThrownCode reports. A later fault overwrites
    // an earlier one.
    ControlFault Handler()
    {
        return [this](int c, const std::string& what)
        {
            code = c;
            message = what;
        };
    }
};

// The fixed number 2 and the section name come back in the messages as "(routing description 2 of
// [routing_model])", which the refusal test looks for. No warning receiver is passed here.
DescriptionText Text(const std::string& text, FaultLog& log)
{
    return DescriptionText(text, 2, "routing_model", log.Handler());
}

// text with its first occurrence of from replaced by to.
std::string WithValue(std::string text, const std::string& from, const std::string& to)
{
    // The searched text must occur: otherwise find yields npos and replace throws
    // std::out_of_range, which ends the test instead of running the case on unchanged input.
    return text.replace(text.find(from), from.size(), to);
}

std::string Repeated(const std::string& text, int times)
{
    std::string repeated;
    for (int k = 0; k < times; ++k)
    {
        repeated += text;
    }
    return repeated;
}

// Matches may share characters: "&&&" holds "&&" at 0 and again at 1, which gives 2. An empty
// pattern counts as 0 rather than matching at each position.
TEST(DescriptionText, CountsOverlappingSubstrings)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        int count;
    };
    constexpr Case kCases[] = {
        {"&&&", "&&", 2}, {"4&5&6", "&", 2}, {"ALAL", "AL", 2}, {"x", "", 0}, {"", "OL", 0},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CountSubstrings(c.text, c.pattern), c.count);
    }
}

// Keywords count only as words of their own, so that file names and labels holding the letters
// of a keyword add no entry (they would leave elements of the counted kind unset).
TEST(DescriptionText, FindsKeywordsOnlyAsWordsOfTheirOwn)
{
    struct Case
    {
        const char* text;
        const char* keyword;
        std::size_t at;
    };
    constexpr std::size_t kNone = std::string::npos;
    // What stands on both sides decides. A digit directly behind is accepted, as in "OL2", and so
    // is a hyphen with a digit in "OL-3", but the hyphen with a letter in "SP-data.txt" is not. A
    // letter in front rules out "TOTAL", and a slash in front together with a letter behind rules
    // out "input/SPREE.txt". The end of the text closes a word too, hence 4 for "end TG".
    constexpr Case kCases[] = {
        {"TG 1 (AE=5)", "TG", 0},
        {"  OL 3", "OL", 2},
        {"x OL2", "OL", 2},
        {"OL-3 (kh=1)", "OL", 0},
        {"(SP 3)", "SP", 1},
        {"ZL 1 (Q = extern input/SPREE.txt 3 5)", "SP", kNone},
        {"ZL 1 (Q = extern ALtdorf.dat 3 5)", "AL", kNone},
        {"AL 4 (modus = extern out/AL.txt 1 1 1 mm)", "AL", 0},
        {"ZL 1 (Q = extern SP-data.txt 3 5)", "SP", kNone},
        {"xOL 2", "OL", kNone},
        {"TOTAL 5", "AL", kNone},
        {"end TG", "TG", 4},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FindKeyword(c.text, c.keyword, 0), c.at);
    }
    // Starting at 1 passes over the AL at 0, and the result 7 is counted from the start of the
    // text, not from the start of the search.
    EXPECT_EQ(FindKeyword("AL 1 x AL 2", "AL", 1), 7u);
}

// Covers the three inflow modes and both kinds of tributary in one text, so that the order of the
// result can be checked along with the values.
TEST(DescriptionText, NumbersChannelsByKindAndReadsTheirValues)
{
    FaultLog log;
    // ZL 1 is deliberately placed before OL 20, and ZL 3 has no bracket before its Q, so neither
    // the position in the text nor that bracket may influence the reading.
    DescriptionText text =
        Text(std::string("TG 10 (AE= 20.5, AF= 0.5)\nZL 1 (Q = constant 2.5, ") + kValues +
                 ")\nOL 20 " + kValues + "\nSUMTRIB 30&40&50 " + kValues +
                 "\nZL 2 (Q = extern in.txt 3 6, " + kValues + ")\nZL 3 Q = intern " + kValues,
             log);
    EXPECT_EQ(text.Count(EntryKind::kZL), 3);
    const DescriptionEntries entries = ParseChannelEntries(text);
    EXPECT_EQ(entries.tg.code, 10);
    EXPECT_EQ(entries.tg.area, 20.5);
    EXPECT_EQ(entries.tg.factor, 0.5);
    ASSERT_EQ(entries.channels.size(), 5u);
    // Channels come grouped by kind, not in text order: OL, then SUMTRIB, then ZL. ZL 1 precedes
    // OL 20 in the text and still lands at index 2, behind both tributaries.
    EXPECT_EQ(entries.channels[0].kind, EntryKind::kOL);
    EXPECT_EQ(entries.channels[0].codes, std::vector<int>{20});
    EXPECT_EQ(entries.channels[1].kind, EntryKind::kSUMTRIB);
    EXPECT_EQ(entries.channels[1].codes, (std::vector<int>{30, 40, 50}));
    const ChannelEntry& constant = entries.channels[2];
    // For an inflow entry the single code is the number behind ZL.
    EXPECT_EQ(constant.codes, std::vector<int>{1});
    EXPECT_EQ(constant.inflowMode, kInflowConstant);
    EXPECT_EQ(constant.constant, 2.5);
    const ChannelEntry& external = entries.channels[3];
    EXPECT_EQ(external.inflowMode, kInflowExtern);
    EXPECT_EQ(external.fileName, "in.txt");
    EXPECT_EQ(external.row, 3);
    EXPECT_EQ(external.column, 6);
    EXPECT_EQ(entries.channels[4].inflowMode, kInflowIntern);
    for (const ChannelEntry& channel : entries.channels)
    {
        // The five entries share kValues, so one expected list serves them. The last value is the
        // channel's own AE of 10, which must not be mixed up with the AE of 20.5 in the TG entry.
        EXPECT_EQ(channel.values, (ChannelValues{2, 20, 5, 50, 1, 25, 15, 0.005, 5000, 10}));
    }
}

// Each row must raise its fault with a matching code and message. In this table 17 covers
// unreadable, misplaced or out-of-range content, 40 covers exceeded lengths and counts, and 42 an
// unknown inflow mode.
TEST(DescriptionText, RefusesEntriesThatDoNotReadWhole)
{
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        // A part of the expected message, since the test searches for it instead of comparing the
        // whole text.
        const char* message;
    };
    const std::string tg = "TG 10 (AE= 20, AF= 1)\n";
    // In the first row OL 20 lacks its AE while OL 30 behind it has one; the reading must stop at
    // the ")" of OL 20 and not borrow the later value. SUMTRIB 20&30 is named by its first code in
    // the message. "Constant" with a capital is refused, so the mode is compared with regard to
    // case. The file name of 300 characters is one above the limit of 299.
    const Case cases[] = {
        {"a value missing",
         tg +
             "OL 20 (kh= 2, kv= 20, Bh= 5, Bv= 50, Th= 1, Mh= 25, Mv= 15, "
             "I= 0.005, L= 5000)\nOL 30 " +
             kValues,
         17, "the catchment area of the channel entry OL 20 not found; next token: \")\""},
        {"a value that is no number", tg + "OL 20 (kh= x, " + std::string(kValues + 1), 17,
         "storage constant of the main channel of the channel entry OL 20 not found; next "
         "token: \"x,\""},
        {"a negative storage constant of the main channel",
         tg + "OL 20 " + WithValue(kValues, "kh= 2", "kh= -1"), 17,
         "error in control file, [routing_model], channel entry OL 20: kh (storage constant of the "
         "main channel) -1 lies outside its range 0 to 1000000 time steps"},
        {"a negative storage constant of the flood plain",
         tg + "SUMTRIB 20&30 " + WithValue(kValues, "kv= 20", "kv= -0.5"), 17,
         "channel entry SUMTRIB 20: kv (storage constant of the flood plain) -0.5 lies outside"},
        {"a storage constant that is not finite",
         tg + "ZL 1 Q = intern " + WithValue(kValues, "kh= 2", "kh= nan"), 17,
         "the storage constant of the main channel of the channel entry ZL 1 is not a finite "
         "number: \"nan,\""},
        {"an infinite storage constant", tg + "OL 20 " + WithValue(kValues, "kv= 20", "kv= inf"),
         17,
         "the storage constant of the flood plain of the channel entry OL 20 is not a finite "
         "number: \"inf,\""},
        {"a code that is no whole number", tg + "OL 2.5 " + kValues, 17,
         "the code of a tributary (OL) not found"},
        // A comma before a digit is a decimal comma, not the separator of the values.
        {"an area with a decimal comma", "TG 10 (AE= 20,5, AF= 1)\n", 17,
         "error in control file, the area of TG 10 \"20,5\" holds a decimal comma: only 20 would "
         "be read; a number takes a decimal point (20.5)"},
        {"a storage constant with a decimal comma",
         tg + "OL 20 " + WithValue(kValues, "kh= 2", "kh= 0,041667"), 17,
         "the storage constant of the main channel of the channel entry OL 20 \"0,041667\" holds a "
         "decimal comma: only 0 would be read"},
        {"a code with a decimal comma", tg + "OL 20,5 " + kValues, 17,
         "the code of a tributary (OL) \"20,5\" holds a decimal comma: only 20 would be read"},
        {"no TG", "OL 20 " + std::string(kValues), 17, "holds one TG entry, found 0"},
        {"two TG", tg + "TG 20 (AE= 1, AF= 1)", 17, "holds one TG entry, found 2"},
        {"blanks around &", tg + "SUMTRIB 30 & 40 " + kValues, 17,
         "must be joined by \"&\" without blanks"},
        {"blank behind &", tg + "SUMTRIB 30& 40 " + kValues, 17,
         "must be joined by \"&\" without blanks"},
        {"ten codes joined", tg + "SUMTRIB 1&2&3&4&5&6&7&8&9&10&11 " + kValues, 40,
         "joins more than 9 codes"},
        {"unknown inflow mode", tg + "ZL 1 (Q = Constant 2, " + kValues, 42,
         "the modus \"Constant\" is not supported for inflow 1"},
        {"negative constant inflow", tg + "ZL 1 (Q = constant -2, " + kValues, 17,
         "[routing_model], inflow entry ZL 1: Q -2 lies outside its range 0 or more m3/s"},
        {"inflow mode beyond 19 characters",
         tg + "ZL 1 (Q = constantconstantconstant 2, " + kValues, 40,
         "is longer than 19 characters"},
        {"inflow file name beyond 299 characters",
         tg + "ZL 1 (Q = extern " + std::string(300, 'f') + " 1 5, " + kValues, 40,
         "is longer than 299 characters"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new log for each row keeps the code and message of the previous row from satisfying
        // the checks below.
        FaultLog log;
        DescriptionText text = Text(c.text, log);
        EXPECT_EQ(ThrownCode([&] { ParseChannelEntries(text); }), c.code);
        // The handler must have received the same code that ended the call, so a fault that skips
        // the handler fails here.
        EXPECT_EQ(log.code, c.code);
        EXPECT_NE(log.message.find(c.message), std::string::npos) << log.message;
        EXPECT_NE(log.message.find("(routing description 2 of [routing_model])"), std::string::npos)
            << log.message;
    }
}

// A letter glued to a number (a unit typed without a blank) leaves the number taken, said in a
// WARNING; a comma before anything but a digit separates the values, blanks or none.
TEST(DescriptionText, TakesNumbersWithALetterGluedToThemWithAWarning)
{
    FaultLog log;
    std::vector<std::string> warnings;
    // Built directly instead of through Text because the warnings need a fifth argument. The
    // channel values have no blanks after their commas: in "kh=1,kv=5" the comma precedes a letter
    // and therefore separates.
    DescriptionText text(
        "TG 10x (AE= 20.5km2, AF= 1)\nOL 20 "
        "(kh=1,kv=5,Bh=5,Bv=50,Th=1,Mh=25,Mv=15,I=0.005,L=5000,AE=10)",
        2, "routing_model", log.Handler(),
        [&warnings](const std::string& what) { warnings.push_back(what); });
    const DescriptionEntries entries = ParseChannelEntries(text);
    // A glued letter must not count as a fault, so the handler stays unused.
    EXPECT_EQ(log.code, 0) << log.message;
    EXPECT_EQ(entries.tg.code, 10);
    EXPECT_EQ(entries.tg.area, 20.5);
    EXPECT_EQ(entries.tg.factor, 1.0);
    ASSERT_EQ(entries.channels.size(), 1u);
    EXPECT_EQ(entries.channels[0].codes[0], 20);
    EXPECT_EQ(entries.channels[0].values[0], 1.0);
    EXPECT_EQ(entries.channels[0].values[1], 5.0);
    EXPECT_EQ(entries.channels[0].values[9], 10.0);
    // Exactly two warnings, in text order: "10x" first, then "20.5km2". The values of OL 20 add
    // none.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("the code of the receiving subbasin (TG) \"10x\": a letter follows "
                               "the number without a blank; the run takes 10 (routing "
                               "description 2 of [routing_model])"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("the area of TG 10 \"20.5km2\": a letter follows the number "
                               "without a blank; the run takes 20.5"),
              std::string::npos)
        << warnings[1];
}

// Checks the mode number and the fields each mode fills, then the file-driven mode, and last the
// entries that must be refused.
TEST(DescriptionText, ReadsAbstractionEntriesByMode)
{
    struct Case
    {
        const char* name;
        std::string entry;
        int mode;
        const char* output;
        double threshold;
        const char* unit;
    };
    // The numbers behind the mode are threshold, fraction and maximum, followed by the unit. The
    // ")" directly after "intern" or after a file name is cut off and does not end the entry. The
    // modes with a rule carry no numbers, so their threshold stays 0 and their unit empty.
    const Case cases[] = {
        {"intern cut at )", "AL 3 (modus = intern) 2.5 0.5 10 m3/s)", 3, "", 2.5, "m3/s"},
        {"extern", "AL 4 (modus = extern out/a4.txt) 1 0.2 8 mm)", 4, "out/a4.txt", 1.0, "mm"},
        {"intern with rule", "AL 5 (modus = intern_with_rule)", 6, "", 0.0, ""},
        {"extern with rule", "AL 6 (modus = extern_with_rule /tmp/a6.txt)", 7, "/tmp/a6.txt", 0.0,
         ""},
        {"from reservoir", "AL 7 (modus = intern_with_rule_from_reservoir)", 8, "", 0.0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FaultLog log;
        DescriptionText text = Text("TG 10 (AE= 1, AF= 1)\n" + c.entry, log);
        // Index 0 is the TG entry, so 1 selects the abstraction. Enter has to come before the
        // parse call, which receives only the text and not the entry.
        text.Enter(text.Entries()[1]);
        const AbstractionEntry e = ParseAbstractionEntry(text);
        EXPECT_EQ(e.mode, c.mode);
        EXPECT_EQ(e.outputFile, c.output);
        EXPECT_EQ(e.threshold, c.threshold);
        EXPECT_EQ(e.unit, c.unit);
    }
    FaultLog log;
    // File names lose the punctuation behind them: "in.txt)," is read as "in.txt", and "o.txt)" as
    // "o.txt". The ")" after the input file does not hide the column and the output file that
    // follow.
    DescriptionText fromFile = Text(
        "TG 1 (AE=1, AF=1)\nAL 2 (modus = from_file input_file = in.txt), column = 3, out = o.txt)",
        log);
    fromFile.Enter(fromFile.Entries()[1]);
    const AbstractionEntry e = ParseAbstractionEntry(fromFile);
    EXPECT_EQ(e.mode, 5);
    EXPECT_EQ(e.inputFile, "in.txt");
    EXPECT_EQ(e.inputColumn, 3);
    EXPECT_EQ(e.outputFile, "o.txt");
    // The share of the discharge above the threshold, and the bounds, in their ranges.
    struct Refused
    {
        const char* name;
        const char* entry;
        const char* message;
    };
    // The unit in the range message follows the entry: "mm" is reported as "mm per step", "m3/s"
    // as it stands. A fraction is a share, so 50 is refused instead of being taken as a
    // percentage.
    constexpr Refused kRefused[] = {
        {"fraction in percent", "AL 3 (modus = intern 2.5 50 10 m3/s)",
         "[routing_model], abstraction entry AL 3: fraction 50 lies outside its range 0 to 1"},
        {"negative threshold", "AL 4 (modus = extern a.txt -1 0.2 8 mm)",
         "abstraction entry AL 4: threshold -1 lies outside its range 0 or more mm per step"},
        {"negative maximum", "AL 3 (modus = intern 2.5 0.5 -10 m3/s)",
         "abstraction entry AL 3: maximum -10 lies outside its range 0 or more m3/s"},
        {"fraction with a decimal comma", "AL 3 (modus = intern 2.5 0,5 10 m3/s)",
         "the fraction of the abstraction AL 3 \"0,5\" holds a decimal comma: only 0 would be "
         "read"},
    };
    for (const Refused& c : kRefused)
    {
        SCOPED_TRACE(c.name);
        // These cases share one log, and each fault replaces the message before it. The code check
        // below shows that the current case did raise a fault.
        DescriptionText bad = Text(std::string("TG 1 (AE=1, AF=1)\n") + c.entry, log);
        bad.Enter(bad.Entries()[1]);
        EXPECT_EQ(ThrownCode([&] { ParseAbstractionEntry(bad); }), 17);
        EXPECT_NE(log.message.find(c.message), std::string::npos) << log.message;
    }
    // "internal" begins with the valid "intern"; the mode has to match as a whole word, otherwise
    // this entry would be read as mode 3. The code is 44 here, not the 42 of an unknown inflow
    // mode.
    DescriptionText unknown = Text("TG 1 (AE=1, AF=1)\nAL 2 (modus = internal 1 1 1 mm)", log);
    unknown.Enter(unknown.Entries()[1]);
    EXPECT_EQ(ThrownCode([&] { ParseAbstractionEntry(unknown); }), 44);
    EXPECT_NE(log.message.find("the modus \"internal\" is not supported for abstraction 2"),
              std::string::npos);
}

// Reads two reservoirs from one text, then goes through entries with missing, misplaced or
// out-of-range parts.
TEST(DescriptionText, ReadsReservoirEntriesInTheirOrder)
{
    FaultLog log;
    // SP 3 leaves out dTmin while SP 4 sets it to 7, so a search running past the end of SP 3
    // would show up as 7 instead of the default 60. SP 4 is spread over several lines to show that
    // a line break separates like a blank, even within the nine concentrations.
    DescriptionText text = Text(
        "TG 1 (AE=1, AF=1)\nSP 3 (file = res3.txt V0 = 2e6, C0 = 1 2 3 4 5 6 7 8 9)\n"
        "SP 4 (file = res4.txt V0 = 5,\nC0 = 9 8 7 6\n5 4 3 2 1, dTmin = 7)",
        log);
    text.Enter(text.Entries()[1]);
    const ReservoirEntry first = ParseReservoirEntry(text);
    EXPECT_EQ(first.code, 3);
    EXPECT_EQ(first.outputFile, "res3.txt");
    EXPECT_EQ(first.V0, 2e6);
    EXPECT_EQ(first.C0[8], 9.0);
    EXPECT_EQ(first.dTmin, 60.0) << "the next reservoir's dTmin is not this one's";
    // The same text object is moved on to the next entry; the values already returned for SP 3 are
    // kept in their own ReservoirEntry.
    text.Enter(text.Entries()[2]);
    const ReservoirEntry second = ParseReservoirEntry(text);
    EXPECT_EQ(second.C0[4], 5.0);
    EXPECT_EQ(second.dTmin, 7.0);

    struct Case
    {
        const char* name;
        const char* entry;
        int code;
        const char* message;
    };
    // A missing label or a value out of range gives 35, whereas too few concentrations or labels
    // in the wrong order give 17. Zero is allowed for V0 and C0 but not for dTmin. Tracers are
    // numbered from 1 in the message, so the -1 in second place is tracer 2.
    constexpr Case kCases[] = {
        {"no file", "SP 3 (V0 = 1, C0 = 0 0 0 0 0 0 0 0 0)", 35,
         "for reservoir 3: no \"file =\" found!"},
        {"no V0", "SP 3 (file = r.txt, C0 = 0 0 0 0 0 0 0 0 0)", 35,
         "for reservoir 3: no \"V0 =\" found!"},
        {"no C0", "SP 3 (file = r.txt, V0 = 1)", 35, "for reservoir 3: no \"C0 =\" found!"},
        {"eight concentrations", "SP 3 (file = r.txt, V0 = 1, C0 = 0 0 0 0 0 0 0 0)", 17,
         "start concentration 9 of the nine"},
        {"V0 before file", "SP 3 (V0 = 1, file = r.txt, C0 = 0 0 0 0 0 0 0 0 0)", 17,
         "in this order"},
        {"dTmin 0", "SP 3 (file = r.txt, V0 = 1, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 0)", 35,
         "error in control file, [routing_model], reservoir entry SP 3: dTmin 0 lies outside its "
         "range above 0 s"},
        {"negative start volume", "SP 3 (file = r.txt, V0 = -2e5, C0 = 0 0 0 0 0 0 0 0 0)", 35,
         "[routing_model], reservoir entry SP 3: V0 -200000 lies outside its range 0 or more m3"},
        {"negative start concentration", "SP 3 (file = r.txt, V0 = 1, C0 = 0 -1 0 0 0 0 0 0 0)", 35,
         "reservoir entry SP 3: C0 (tracer 2) -1 lies outside its range 0 or more"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        DescriptionText bad = Text(std::string("TG 1 (AE=1, AF=1)\n") + c.entry, log);
        bad.Enter(bad.Entries()[1]);
        EXPECT_EQ(ThrownCode([&] { ParseReservoirEntry(bad); }), c.code);
        EXPECT_NE(log.message.find(c.message), std::string::npos) << log.message;
    }
}

// The lines of a description block as the control file holds them after fit_offset.
TEST(DescriptionText, BlockEndsAtALineWithoutKeyword)
{
    struct Case
    {
        const char* name;
        std::string text;
        int code;  // 0: read
        // Number of descriptions returned; 0 in the rows with a fault, because the vector is then
        // never assigned.
        std::size_t descriptions;
        const char* message;
    };
    const std::string tg = "TG 10 (AE= 20, AF= 1)\n";
    const std::string ol = "OL 20 " + std::string(kValues) + "\n";
    // A TG line opens a description and a line without a keyword closes the block, so a file that
    // ends before such a line gives 38. If the line after the closing one holds TG, the block is
    // refused, but a section header there is accepted. For the length limit, 86 characters of the
    // OL line plus 1112 blanks make 1198, which passes; one blank more fails. In the last row 140
    // lines of 87 characters make 12180, above the limit of 12000.
    const Case cases[] = {
        {"two descriptions", tg + ol + "TG 30 (AE=1, AF=1)\nend\n", 0, 2, ""},
        {"no description", "end of descriptions\n", 0, 0, ""},
        {"description of several lines", "TG 10 (AE= 20, AF= 1)\nOL 20 (kh= 2\n" + ol + "x\n", 0, 1,
         ""},
        {"line of 1198 characters",
         tg + ol.substr(0, ol.size() - 1) + std::string(1198 - ol.size() + 1, ' ') + "\nend\n", 0,
         1, ""},
        {"line of 1199 characters",
         tg + ol.substr(0, ol.size() - 1) + std::string(1199 - ol.size() + 1, ' ') + "\nend\n", 40,
         0, "string is too long (max. 1200 chars):\nOL 20"},
        {"file ending after the block", tg + ol, 38, 0,
         "error reading a routing description from control file! (eof reached)."},
        {"file ending without line break", tg + ol.substr(0, ol.size() - 1), 38, 0,
         "(eof reached)"},
        {"empty file", "", 38, 0, "(eof reached)"},
        {"first line without TG", ol + tg + "end\n", 17, 0,
         "the routing descriptions begin with a line holding TG"},
        {"blank line before a description", "\n" + tg + ol + "end\n", 17, 0, "would not be routed"},
        {"blank line between descriptions", tg + ol + "\nTG 30 (AE=1, AF=1)\nend\n", 17, 0,
         "the routing description \"TG 30 (AE=1, AF=1)\" follows the line \"\""},
        {"next section after the block", tg + ol + "\n[lake_model]\nTG 3\n", 0, 1, ""},
        {"beyond 12000 characters", tg + Repeated(ol, 140) + "end\n", 40, 0,
         "routing description 1 is longer than 12000 characters"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // fmemopen works directly on this buffer and needs it writable by type, so the copy must
        // live until the stream is closed.
        std::string content = c.text;
        // fmemopen may reject a size of 0, so the empty file comes from tmpfile instead.
        std::FILE* file =
            content.empty() ? std::tmpfile() : fmemopen(content.data(), content.size(), "r");
        ASSERT_NE(file, nullptr);
        FaultLog log;
        std::vector<std::string> descriptions;
        // The assignment happens inside the lambda, so a fault leaves the vector empty, and the
        // stream can still be closed below because control returns here either way.
        const int code = ThrownCode(
            [&] { descriptions = ReadDescriptionBlock(file, "routing_model", log.Handler()); });
        std::fclose(file);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(log.code, c.code);
        EXPECT_EQ(descriptions.size(), c.descriptions);
        // For rows that read without a fault the expected text is empty; find then returns 0 even
        // on an empty message, and the check passes.
        EXPECT_NE(log.message.find(c.message), std::string::npos) << log.message;
    }
}

}  // namespace
