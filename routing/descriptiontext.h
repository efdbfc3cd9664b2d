#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "routing/wqtable.h"

// The routing descriptions of "[routing_model]". A description begins at a line holding the
// keyword TG (the receiving subbasin) and takes every following line that holds OL (tributary
// channel), SUMTRIB (summed tributaries), ZL (inflow), AL (abstraction) or SP (reservoir or lake);
// the first line holding none of them ends the descriptions. Values follow their keyword or code
// behind the next "=", any label before the "=" being skipped.
//
// A keyword counts only where it stands as a word of its own: after the start of a line, a blank
// or one of "(),;", and before a blank, a digit, a signed digit or the end of the line. So a file
// name such as "input/SPREE.txt" or "ALtdorf.dat" is no entry. Each entry reaches from its keyword
// to the next keyword, and its values are read within it, so that a missing value is reported
// instead of being taken from the next entry.

enum class EntryKind
{
    kTG,
    kOL,
    kSUMTRIB,
    kZL,
    kAL,
    kSP,
};
inline constexpr std::array<std::string_view, 6> kEntryKeywords = {"TG", "OL", "SUMTRIB",
                                                                   "ZL", "AL", "SP"};

// Limits of the texts of an entry (characters).
inline constexpr std::size_t kMaxDescriptionLength = 12000;
inline constexpr std::size_t kMaxDescriptionLine = 1198;  // without its line break
inline constexpr std::size_t kMaxInflowModeWord = 19;
inline constexpr std::size_t kMaxInflowFileName = 299;
inline constexpr std::size_t kMaxAbstractionModeWord = 111;
inline constexpr std::size_t kMaxUnitWord = 103;
inline constexpr std::size_t kMaxFileName = 1200;
inline constexpr int kMaxSummedMembers = 9;  // codes after the summed tributary's own code

// Number of positions at which pattern occurs in text; after each match the search goes on one
// character after the match's start, so overlapping matches count.
int CountSubstrings(std::string_view text, std::string_view pattern);
// Position of the first occurrence of keyword at or after from that stands as a word of its own
// (see above); npos when there is none.
std::size_t FindKeyword(std::string_view text, std::string_view keyword, std::size_t from);
bool HoldsKeyword(std::string_view line, std::string_view keyword);
bool HoldsAnyKeyword(std::string_view line);

// Reports a fault of the control file: logs "FATAL: " + what; the reader throws code after it.
using ControlFault = std::function<void(int code, const std::string& what)>;
// Reports a value taken with a WARNING: logs "WARNING: " + what.
using ControlWarning = std::function<void(const std::string& what)>;

// Reads the routing descriptions from file, which stands at the line after fit_offset, up to and
// including the line that ends them; each description's lines are joined by line breaks. Faults
// (code): the end of the file before a line that ends the descriptions (38), a description line
// of more than 1198 characters or a description beyond 12000 characters (40), a first line
// without TG, or a line beginning with TG after the descriptions' end before the next section
// (17). section names the section in messages.
std::vector<std::string> ReadDescriptionBlock(std::FILE* file, const std::string& section,
                                              const ControlFault& fault);

// One description's text with a reading position, searched and read as the entries require.
class DescriptionText
{
public:
    struct Entry
    {
        EntryKind kind;
        std::size_t begin;      // position of the keyword
        std::size_t afterWord;  // position after the keyword
        std::size_t end;        // position of the next keyword, or the end of the text
    };

    // number: the description's number (from 1), section: the section's name, both for messages;
    // warn (none: silent) takes what is read with a WARNING.
    DescriptionText(std::string text, int number, std::string section, ControlFault fault,
                    ControlWarning warn = {});

    const std::string& Text() const { return text_; }
    int Number() const { return number_; }
    // The entries in text order, and their number per kind.
    const std::vector<Entry>& Entries() const { return entries_; }
    int Count(EntryKind kind) const;
    // "routing description N of [section]".
    std::string Where() const;

    // Reads from behind the entry's keyword, within the entry.
    void Enter(const Entry& entry);
    // Whether key occurs anywhere in the current entry.
    bool EntryHolds(std::string_view key) const;
    // Moves behind the next key within the entry; false, not moving, when there is none.
    bool TrySkipPast(std::string_view key);
    // The same; a missing key is a fault (17) naming what was looked for.
    void SkipPast(std::string_view key, const std::string& what);
    // The next number, white space skipped; no number there is a fault (17). A decimal comma
    // ("2,25") is a fault (17), never 2; a letter glued to the number ("3.75x") leaves the number
    // taken, with a WARNING.
    double ReadNumber(const std::string& what);
    // The next whole number (no fraction); no such number is a fault (17), as above.
    int ReadInteger(const std::string& what);
    // The number behind the next "=".
    double NumberAfterEquals(const std::string& what);
    // The last word (letters, digits, '_') before the next "=" within the entry, the label that
    // names the value behind it; empty when there is none.
    std::string LabelBeforeEquals() const;
    // The next white-space delimited word, at most limit characters (beyond: fault 40); none is a
    // fault (17).
    std::string ReadWord(const std::string& what, std::size_t limit);
    // The next character that is not blank, or '\0' at the end of the entry.
    char PeekNonBlank() const;
    // Skips one character (the "&" of a summed-tributary list).
    void SkipCharacter() { ++position_; }
    // The character at the position, or '\0' at the end of the entry.
    char Peek() const { return position_ < bound_ ? text_[position_] : '\0'; }

    // Logs what + " (" + Where() + ")" as a fault and throws code.
    [[noreturn]] void Fault(int code, const std::string& what) const;

private:
    // The next token at the position, quoted for a message.
    std::string NextTokenText() const;
    [[noreturn]] void Missing(const std::string& what) const;
    // What follows a number read from start to end: a decimal comma is a fault, a glued letter
    // gets a WARNING naming the value taken.
    void CheckNumberEnd(const std::string& what, const char* start, const char* end,
                        double value) const;

    std::string text_;
    int number_;
    std::string section_;
    ControlFault fault_;
    ControlWarning warn_;
    std::vector<Entry> entries_;
    std::size_t entryBegin_ = 0;
    std::size_t position_ = 0;
    std::size_t bound_ = 0;  // reading stops here
};

// The TG entry: receiving subbasin, its area and factor.
struct TgEntry
{
    int code = 0;
    double area = 0.0;    // km2, TGArea
    double factor = 0.0;  // TGFactor
};

// Inflow modes of a ZL entry.
inline constexpr int kInflowConstant = 1;
inline constexpr int kInflowIntern = 3;
inline constexpr int kInflowExtern = 4;

// A channel entry (OL, SUMTRIB or ZL) with its ten channel values.
struct ChannelEntry
{
    EntryKind kind = EntryKind::kOL;
    // OL: the tributary's code; SUMTRIB: its own code, then up to nine member codes; ZL: the
    // inflow's code.
    std::vector<int> codes;
    int inflowMode = 0;     // ZL: kInflowConstant, kInflowIntern or kInflowExtern
    double constant = 0.0;  // m3/s, constant inflow
    std::string fileName;   // extern inflow
    long row = 0;           // extern inflow: line of the file at which the date search begins
    int column = 0;         // extern inflow: column of the water (from 1, date columns counted)
    ChannelValues values{};
};

// The TG entry and the channels of a description, channels numbered by kind: the tributaries in
// text order, then the summed tributaries, then the inflows. Faults: no or several TG entries (17),
// a missing value (17), an over-long text (40), blanks around "&" (17), an unknown inflow mode
// (42).
struct DescriptionEntries
{
    TgEntry tg;
    std::vector<ChannelEntry> channels;
};
DescriptionEntries ParseChannelEntries(DescriptionText& text);

// Abstraction modes of an AL entry.
inline constexpr int kAbstractionIntern = 3;
inline constexpr int kAbstractionExtern = 4;
inline constexpr int kAbstractionFromFile = 5;
inline constexpr int kAbstractionInternWithRule = 6;
inline constexpr int kAbstractionExternWithRule = 7;
inline constexpr int kAbstractionInternFromReservoir = 8;

struct AbstractionEntry
{
    int code = 0;
    std::string modeWord;
    int mode = 0;
    std::string outputFile;  // modes 4, 5 and 7
    std::string inputFile;   // mode 5
    int inputColumn = 0;     // mode 5: value column from 0
    // Modes 3 and 4: threshold and maximum in mm per time step or m3/s (unit), fraction 1/1.
    double threshold = 0.0;
    double fraction = 0.0;
    double maximum = 0.0;
    std::string unit;
};
// Whether an abstraction's unit word names m3/s ("m^3/s", "m3/s" or "m3s" in it); any other word
// stands for mm per step.
bool AbstractionPerSecond(const std::string& unit);
// The AL entry at which text stands (Enter). Faults: a missing value (17), an over-long text (40),
// an unknown mode (44).
AbstractionEntry ParseAbstractionEntry(DescriptionText& text);

inline constexpr int kInitialConcentrations = 9;
struct ReservoirEntry
{
    int code = 0;
    std::string outputFile;
    double V0 = 0.0;                                  // m3, start volume
    std::array<double, kInitialConcentrations> C0{};  // start concentrations of tracers 1 to 9
    double dTmin = 60.0;                              // s, sub-step of the rule evaluation
};
// The SP entry at which text stands (Enter), its keys in the order file, V0, C0 and dTmin. Faults:
// no "file", "V0" or "C0" in the entry, or a dTmin not above 0 (35), a missing value (17).
ReservoirEntry ParseReservoirEntry(DescriptionText& text);

// The name of channel value k (0..kChannelValueCount - 1, file order) as messages give it.
const char* ChannelValueName(int k);
