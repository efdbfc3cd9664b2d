/*
 * Turns the routing descriptions of a control file into entry records. ReadDescriptionBlock
 * gathers the lines into one string per description, and a DescriptionText indexes the entry
 * keywords in such a string. Its readers share a cursor and an upper bound, both set by Enter, so
 * an entry has to be entered before its values are read. ParseChannelEntries enters its entries
 * itself, while the abstraction and reservoir parsers read from where the cursor already stands.
 * Values are mostly bound by their order in the text, and any fault ends in a thrown integer code.
 */
#include "routing/descriptiontext.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "framework/errorcodes.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "routing/linereader.h"

namespace
{

constexpr std::size_t kQuotedLength = 60;
constexpr const char* kEndOfFileMessage =
    "error reading a routing description from control file! (eof reached).";

bool IsSpace(char c)
{
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Text of up to 60 characters is quoted whole; a text of 61 characters gives its first 60 and
// "..." inside the quotes.
std::string Quoted(std::string_view text)
{
    std::string quoted(1, '"');
    quoted += text.substr(0, kQuotedLength);
    if (text.size() > kQuotedLength)
    {
        quoted += "...";
    }
    return quoted + "\"";
}

// The handler, when one is set, runs first and may throw something of its own. If it returns, the
// bare code is thrown, so control never comes back to the caller; the parsers rely on this and
// have no error branches after a fault.
[[noreturn]] void Throw(const ControlFault& fault, int code, const std::string& what)
{
    if (fault)
    {
        fault(code, what);
    }
    throw code;
}

// The next line; false at the end of the file or on a read error.
bool ReadWholeLine(std::FILE* file, std::string& line, bool& ended)
{
    bool error = false;
    return ReadTextLine(file, line, ended, error);
}

// Whether the line's first word is the keyword TG, that is, a description head.
bool BeginsWithTG(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t\r\v\f");
    // The search starts at the first non-blank character, so a hit exactly there means that TG
    // leads the line: "  TG 5" gives 2 == 2, while "OL 3 TG 5" gives 5 against 0 and is no head.
    return first != std::string_view::npos && FindKeyword(line, "TG", first) == first;
}

// ReadWord ends a word at a blank only, so a closing bracket sticks to it: "mm)" becomes "mm". A
// word without a bracket comes back unchanged.
std::string CutAtParenthesis(std::string word)
{
    const std::size_t at = word.find(')');
    if (at != std::string::npos)
    {
        word.erase(at);
    }
    return word;
}

// The ten channel values, in file order, as messages name them.
constexpr std::array<const char*, kChannelValueCount> kChannelValueNames = {
    "storage constant of the main channel",
    "storage constant of the flood plain",
    "width of the main channel",
    "width of the flood plain",
    "depth of the main channel",
    "Manning coefficient of the main channel",
    "Manning coefficient of the flood plain",
    "slope",
    "channel length",
    "catchment area",
};

// The enumerator serves as index into kEntryKeywords, and the DescriptionText constructor casts
// the index back to the kind; the two must keep the same order. The result reads like "OL 12".
std::string EntryLabel(EntryKind kind, int code)
{
    return std::string(kEntryKeywords[static_cast<std::size_t>(kind)]) + " " + std::to_string(code);
}

// A value of an entry outside its range, in the one message form naming entry, key and value.
void CheckEntryValue(DescriptionText& text, const std::string& entry, const std::string& key,
                     double value, const ValueRange& range, int code = kControlFileError)
{
    if (!range.Holds(value))
    {
        text.Fault(code,
                   RangeMessage(SectionPlace("routing_model") + ", " + entry, key, value, range));
    }
}

// Reads the ten values in their fixed order from the cursor onwards. The codes of the channel must
// already be filled, since the label for the messages takes the first one.
void ReadChannelValues(DescriptionText& text, ChannelEntry& channel)
{
    static constexpr std::array<const char*, kChannelValueCount> kKeys = {
        "kh", "kv", "Bh", "Bv", "Th", "Mh", "Mv", "I", "L", "AE"};
    const std::string label = EntryLabel(channel.kind, channel.codes.front());
    for (int k = 0; k < kChannelValueCount; ++k)
    {
        // The values are bound by their position; a label that names another of the ten (the
        // storage constants swapped as "kv= …, kh= …") would put each value in the other's place.
        // Other text before the "=" is no name of a value and stays free.
        const std::string written = text.LabelBeforeEquals();
        for (int other = 0; other < kChannelValueCount; ++other)
        {
            // The label that belongs at place k is passed over here. With "kv= 5" in first place,
            // k = 0 and other = 1 match, and the message reports kv as the label of value 1 though
            // it is value 2.
            if (other != k && !written.empty() &&
                EditDistance(written, kKeys[static_cast<std::size_t>(other)], true) == 0)
            {
                text.Fault(kControlFileError,
                           "error in control file, the channel entry " + label + " labels its " +
                               std::to_string(k + 1) + ". value \"" + written +
                               "\", the place of " + kKeys[static_cast<std::size_t>(k)] + " (" +
                               kChannelValueNames[k] + "), while " + written + " (" +
                               kChannelValueNames[other] + ") is its " + std::to_string(other + 1) +
                               ". value: the ten values are read in the order kh, kv, Bh, Bv, "
                               "Th, Mh, Mv, I, L, AE");
            }
        }
        // This moves the cursor behind the number, which is what lets the next LabelBeforeEquals
        // look at the following "=" instead of this one.
        channel.values[k] = text.NumberAfterEquals(std::string("the ") + kChannelValueNames[k] +
                                                   " of the channel entry " + label);
    }
    // A negative storage constant would make its storage grow without end; 0 stands for no
    // retention (the smallest constant). Every other negative value is a mistyped sign that the
    // table would silently replace by its default: a length, slope, width or area below 0 has no
    // meaning, while 0 asks for the default. The upper bounds lie beyond any river: a storage
    // constant of a million steps would hold the water for the whole run, and the tables built
    // from widths, depths, lengths and areas beyond them overflow to inf.
    static constexpr std::array<ValueRange, kChannelValueCount> kRanges = {
        ValueRange{0.0, 1e6, "time steps"}, ValueRange{0.0, 1e6, "time steps"},
        ValueRange{0.0, 1e5, "m"},          ValueRange{0.0, 1e5, "m"},
        ValueRange{0.0, 1e3, "m"},          ValueRange{0.0, 1e3, "m^(1/3)/s"},
        ValueRange{0.0, 1e3, "m^(1/3)/s"},  ValueRange{0.0, 10.0, "m/m"},
        ValueRange{0.0, 1e7, "m"},          ValueRange{0.0, 2e7, "km²"}};
    // The ranges are tested after all ten values are read, so a missing or mislabelled value is
    // reported before one that is out of range.
    const std::string place = SectionPlace("routing_model") + ", channel entry " + label;
    for (int k = 0; k < kChannelValueCount; ++k)
    {
        const auto i = static_cast<std::size_t>(k);
        if (!kRanges[i].Holds(channel.values[k]))
        {
            text.Fault(
                kControlFileError,
                RangeMessage(place, std::string(kKeys[i]) + " (" + kChannelValueNames[k] + ")",
                             channel.values[k], kRanges[i]));
        }
    }
}

// A list written with blanks would end at the first blank and silently lose its members.
[[noreturn]] void BlanksAroundAmpersand(const DescriptionText& text, const std::string& label)
{
    text.Fault(kControlFileError, "error in control file, the codes of the summed tributary " +
                                      label + " must be joined by \"&\" without blanks");
}

// The own code comes first and stays at the front of the list: "SUMTRIB 12&7&9" gives the codes
// 12, 7, 9, labelled "SUMTRIB 12".
void ReadSummedCodes(DescriptionText& text, ChannelEntry& channel)
{
    channel.codes.push_back(text.ReadInteger("the own code of a summed tributary (SUMTRIB)"));
    const std::string label = EntryLabel(EntryKind::kSUMTRIB, channel.codes.front());
    while (text.Peek() == '&')
    {
        text.SkipCharacter();
        // The list holds the own code besides the members, so a size above kMaxSummedMembers means
        // that the members are already complete and this "&" would add one too many.
        if (static_cast<int>(channel.codes.size()) > kMaxSummedMembers)
        {
            text.Fault(kRoutingLineTooLong, "error in control file, the summed tributary " + label +
                                                " joins more than " +
                                                std::to_string(kMaxSummedMembers) +
                                                " codes to its own");
        }
        // ReadInteger would skip the blank and accept "12& 7", so the blank has to be caught
        // before it is called.
        if (IsSpace(text.Peek()))
        {
            BlanksAroundAmpersand(text, label);
        }
        channel.codes.push_back(
            text.ReadInteger("a subbasin code behind \"&\" of the summed tributary " + label));
    }
    // For "12 &7" the loop stops at the blank behind 12. Without this look past the blanks the 7
    // would be dropped, because the channel values are searched from the next "=" on.
    if (text.PeekNonBlank() == '&')
    {
        BlanksAroundAmpersand(text, label);
    }
}

// Reads the part of an inflow entry in front of its ten channel values, for example "ZL 5 =
// constant 2.5". The code is stored before anything else because the messages need it.
void ReadInflow(DescriptionText& text, ChannelEntry& channel)
{
    const int code = text.ReadInteger("the code of an inflow (ZL)");
    channel.codes.push_back(code);
    const std::string label = EntryLabel(EntryKind::kZL, code);
    text.SkipPast("=", "the \"=\" before the mode of the inflow " + label);
    const std::string word = text.ReadWord("the mode of the inflow " + label, kMaxInflowModeWord);
    if (word == "constant")
    {
        channel.inflowMode = kInflowConstant;
        channel.constant = text.ReadNumber("the constant discharge of the inflow " + label);
        // An inflow adds water: one below 0 would take water no channel holds.
        CheckEntryValue(text, "inflow entry " + label, "Q", channel.constant,
                        ValueRange{0.0, ValueRange::kNone, "m3/s"});
    }
    else if (word == "extern")
    {
        channel.inflowMode = kInflowExtern;
        // File name, row and column follow the mode word in this order, separated by blanks and
        // without "=". The next "=" already belongs to the first channel value.
        channel.fileName =
            text.ReadWord("the file name of the inflow " + label, kMaxInflowFileName);
        channel.row = text.ReadInteger("the row of the inflow " + label);
        channel.column = text.ReadInteger("the column of the inflow " + label);
    }
    else if (word == "intern")
    {
        channel.inflowMode = kInflowIntern;
    }
    else
    {
        text.Fault(kRoutingInflow, "the modus \"" + word + "\" is not supported for inflow " +
                                       std::to_string(code));
    }
}

}  // namespace

// The index is not checked: k must lie between 0 and kChannelValueCount - 1, in the order of the
// values in the entry.
const char* ChannelValueName(int k)
{
    return kChannelValueNames[static_cast<std::size_t>(k)];
}

int CountSubstrings(std::string_view text, std::string_view pattern)
{
    // An empty pattern is found at every position, so it would be counted once more than the text
    // has characters; it counts as absent instead.
    if (pattern.empty())
    {
        return 0;
    }
    int count = 0;
    // The search moves on by one character, not by the pattern's length, so overlapping hits
    // count: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(pattern); at != std::string_view::npos;
         at = text.find(pattern, at + 1))
    {
        ++count;
    }
    return count;
}

// Finds the keyword as a word of its own, or npos. It must stand at the start of the text or
// behind a blank or one of "(),;", and be followed by the end, a blank, a digit or a signed digit.
// "TG 5", "TG5" and "TG-1" match, "TGX" and "XTG 5" do not. A rejected hit does not end the
// search, which goes on one character later.
std::size_t FindKeyword(std::string_view text, std::string_view keyword, std::size_t from)
{
    for (std::size_t at = text.find(keyword, from); at != std::string_view::npos;
         at = text.find(keyword, at + 1))
    {
        const bool startsWord =
            at == 0 || IsSpace(text[at - 1]) || std::strchr("(),;", text[at - 1]) != nullptr;
        const std::size_t after = at + keyword.size();
        // The sign alone is not enough: "OL-3" holds the keyword with the code -3, while "OL-new"
        // is other text. The size test keeps both characters inside the view.
        const bool signedDigit = after + 1 < text.size() &&
                                 (text[after] == '-' || text[after] == '+') &&
                                 IsDigit(text[after + 1]);
        const bool endsWord =
            after == text.size() || IsSpace(text[after]) || IsDigit(text[after]) || signedDigit;
        if (startsWord && endsWord)
        {
            return at;
        }
    }
    return std::string_view::npos;
}

bool HoldsKeyword(std::string_view line, std::string_view keyword)
{
    return FindKeyword(line, keyword, 0) != std::string_view::npos;
}

bool HoldsAnyKeyword(std::string_view line)
{
    return std::any_of(kEntryKeywords.begin(), kEntryKeywords.end(),
                       [&](std::string_view keyword) { return HoldsKeyword(line, keyword); });
}

// Reads from the current position of the file and returns one string per description, its lines
// joined by line breaks; the list is empty if the first line holds no keyword. The lines "TG 1
// ...", "OL 2 ...", "TG 3 ..." and a blank one give two strings. The scan behind the block also
// consumes the header line of the next section, so a caller that needs that section has to
// reposition the file.
std::vector<std::string> ReadDescriptionBlock(std::FILE* file, const std::string& section,
                                              const ControlFault& fault)
{
    std::vector<std::string> descriptions;
    std::string line;
    bool ended = false;
    while (true)
    {
        // The descriptions end at a line without keyword; a file ending before it ends them too
        // early to tell whether they are complete.
        if (!ReadWholeLine(file, line, ended) || (!ended && HoldsAnyKeyword(line)))
        {
            Throw(fault, kRoutingSearch, kEndOfFileMessage);
        }
        if (!HoldsAnyKeyword(line))
        {
            break;
        }
        if (line.size() > kMaxDescriptionLine)
        {
            Throw(fault, kRoutingLineTooLong,
                  "string is too long (max. 1200 chars):\n" + line.substr(0, 1200));
        }
        // TG opens a new description wherever it stands in the line, not just in front. A second
        // TG in the same line does not split it; ParseChannelEntries rejects that description by
        // its count.
        if (HoldsKeyword(line, "TG"))
        {
            descriptions.push_back(line);
        }
        else if (descriptions.empty())
        {
            Throw(fault, kControlFileError,
                  "error in control file, [" + section +
                      "]: the routing descriptions begin with a line holding TG, found " +
                      Quoted(line));
        }
        else
        {
            // The line break counts as a blank for FindKeyword and the readers. It keeps the last
            // value of one line apart from the first word of the next, whose keyword would
            // otherwise not be recognised.
            descriptions.back() += '\n';
            descriptions.back() += line;
        }
        if (descriptions.back().size() > kMaxDescriptionLength)
        {
            Throw(fault, kRoutingLineTooLong,
                  "error in control file, [" + section + "]: routing description " +
                      std::to_string(descriptions.size()) + " is longer than " +
                      std::to_string(kMaxDescriptionLength) + " characters");
        }
    }
    // A description behind the line that ended them would silently route nothing.
    const std::string endLine = line;
    while (ReadWholeLine(file, line, ended))
    {
        const std::size_t first = line.find_first_not_of(" \t\r\v\f");
        if (first != std::string::npos && line[first] == '[')
        {
            break;
        }
        // Here TG must lead the line, a stricter test than above, so that remarks which merely
        // mention TG do not stop the run.
        if (BeginsWithTG(line))
        {
            Throw(fault, kControlFileError,
                  "error in control file, [" + section + "]: the routing description " +
                      Quoted(line) + " follows the line " + Quoted(endLine) +
                      ", which ends the routing descriptions (it holds none of TG, OL, SUMTRIB, "
                      "ZL, AL, SP); the description would not be routed");
        }
    }
    return descriptions;
}

// Indexes the entries of one description and leaves the bound at the end of the whole text until
// Enter narrows it. The bound is taken from text_ because the parameter has been moved from by
// then; this needs text_ to be declared before bound_ in the class.
DescriptionText::DescriptionText(std::string text, int number, std::string section,
                                 ControlFault fault, ControlWarning warn)
    : text_(std::move(text)),
      number_(number),
      section_(std::move(section)),
      fault_(std::move(fault)),
      warn_(std::move(warn)),
      bound_(text_.size())
{
    for (std::size_t k = 0; k < kEntryKeywords.size(); ++k)
    {
        const std::string_view keyword = kEntryKeywords[k];
        for (std::size_t at = FindKeyword(text_, keyword, 0); at != std::string::npos;
             at = FindKeyword(text_, keyword, at + keyword.size()))
        {
            // The end is provisional: the hits come keyword by keyword, not in text order, so the
            // following entry is known only after the sort.
            entries_.push_back({static_cast<EntryKind>(k), at, at + keyword.size(), text_.size()});
        }
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.begin < b.begin; });
    // Each entry reaches up to the keyword of the next one, and the last keeps the end of the
    // text. In "TG 1 AE= 5 f= 1", a line break and "OL 2", the TG entry begins at 0, its values at
    // 2, and it ends at 16, where OL begins.
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i)
    {
        entries_[i].end = entries_[i + 1].begin;
    }
}

int DescriptionText::Count(EntryKind kind) const
{
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [kind](const Entry& e) { return e.kind == kind; }));
}

std::string DescriptionText::Where() const
{
    return "routing description " + std::to_string(number_) + " of [" + section_ + "]";
}

// Sets the window for the readers: they start behind the keyword and must not pass the end of the
// entry. The beginning is kept as well, since EntryHolds searches the entry from there.
void DescriptionText::Enter(const Entry& entry)
{
    entryBegin_ = entry.begin;
    position_ = entry.afterWord;
    bound_ = entry.end;
}

// Looks through the whole entry whatever the cursor has passed, and does not move it. The key is
// matched as plain text, not as a word of its own.
bool DescriptionText::EntryHolds(std::string_view key) const
{
    const std::size_t at = text_.find(key, entryBegin_);
    return at != std::string::npos && at + key.size() <= bound_;
}

// Moves the cursor behind the first occurrence of the key from the cursor on. If there is none
// that ends within the entry, the cursor stays where it was, so that a value is never taken from
// the following entry.
bool DescriptionText::TrySkipPast(std::string_view key)
{
    const std::size_t at = text_.find(key, position_);
    if (at == std::string::npos || at + key.size() > bound_)
    {
        return false;
    }
    position_ = at + key.size();
    return true;
}

void DescriptionText::SkipPast(std::string_view key, const std::string& what)
{
    if (!TrySkipPast(key))
    {
        Missing(what);
    }
}

// Skips blanks, reads one number and leaves the cursor directly behind it. Other characters in
// front, such as a comma, are not skipped and make the number count as missing.
double DescriptionText::ReadNumber(const std::string& what)
{
    while (position_ < bound_ && IsSpace(text_[position_]))
    {
        ++position_;
    }
    const char* start = text_.c_str() + position_;
    char* end = nullptr;
    const double value = position_ < bound_ ? std::strtod(start, &end) : 0.0;
    // At the end of the entry strtod is not called and end stays null; end == start means that no
    // number stands here. strtod does not know the bound, so a number that runs beyond it is
    // refused too.
    if (end == nullptr || end == start || end > text_.c_str() + bound_)
    {
        Missing(what);
    }
    // strtod accepts "inf" and "nan" and returns an infinity for a number too large for a double;
    // none of these may reach the range checks or the calculation.
    if (!std::isfinite(value))
    {
        Fault(kControlFileError,
              "error in control file, " + what + " is not a finite number: " + NextTokenText());
    }
    CheckNumberEnd(what, start, end, value);
    // The cursor moves only after the checks, so a fault message can still quote the token that
    // caused it.
    position_ = static_cast<std::size_t>(end - text_.c_str());
    return value;
}

// Judges the text that touches a number just read. Nothing attached passes, a decimal comma is a
// fault, and anything else gives a warning while the value stands.
void DescriptionText::CheckNumberEnd(const std::string& what, const char* start, const char* end,
                                     double value) const
{
    const char* bound = text_.c_str() + bound_;
    // A comma separates the values of an entry ("kh= 1, kv= 5"); right before a digit it is a
    // decimal comma ("kh= 0,041667"), whose number would be cut at the comma: the rule every
    // reader of the control file keeps.
    const GluedToNumber glued =
        TextGluedToNumber(std::string_view(end, static_cast<std::size_t>(bound - end)));
    if (glued == GluedToNumber::Nothing)
    {
        return;
    }
    // The number as written: up to a blank, a bracket or a separating comma.
    const char* stop = end;
    // A comma stops the scan unless a digit follows it: "0,041667" is taken whole, whereas "1, kv=
    // 5" ends behind the 1.
    while (stop < bound && !IsSpace(*stop) && *stop != ')' && *stop != '(' &&
           !(*stop == ',' && !(stop + 1 < bound && IsDigit(stop[1]))))
    {
        ++stop;
    }
    const std::string number(start, end);
    const std::string written(start, stop);
    if (glued == GluedToNumber::DecimalComma)
    {
        std::string pointed = written;
        // The comma stands directly behind the part that was read, so its place equals that part's
        // length: for "0,041667" the number is "0", index 1 is replaced and the message proposes
        // "0.041667".
        pointed[number.size()] = '.';
        Fault(kControlFileError, "error in control file, " + what + " \"" + written +
                                     "\" holds a decimal comma: only " + number +
                                     " would be read; a number takes a decimal point (" + pointed +
                                     ")");
    }
    // A unit or a typo typed without a blank ("20.5km2"): the number stands, as it always did.
    if (warn_)
    {
        warn_(what + " \"" + written +
              "\": a letter follows the number without a blank; the run takes " + ValueText(value) +
              " (" + Where() + ")");
    }
}

int DescriptionText::ReadInteger(const std::string& what)
{
    while (position_ < bound_ && IsSpace(text_[position_]))
    {
        ++position_;
    }
    const char* start = text_.c_str() + position_;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older value would make
    // a good number look faulty.
    errno = 0;
    const long value = position_ < bound_ ? std::strtol(start, &end, 10) : 0;
    // The null test has to come first because *end is read last. The INT limits matter where long
    // is wider than int, and the point refuses "3.5", which would otherwise be read as 3.
    if (end == nullptr || end == start || end > text_.c_str() + bound_ || errno != 0 ||
        value < INT_MIN || value > INT_MAX || *end == '.')
    {
        Missing(what);
    }
    CheckNumberEnd(what, start, end, static_cast<double>(value));
    position_ = static_cast<std::size_t>(end - text_.c_str());
    return static_cast<int>(value);
}

// Text in front of the "=" is skipped without a look. A value written without its "=" is therefore
// passed over and the next one taken; the label check in ReadChannelValues catches this for named
// channel values.
double DescriptionText::NumberAfterEquals(const std::string& what)
{
    SkipPast("=", what);
    return ReadNumber(what);
}

// Returns the word directly before the next "=" without moving the cursor: ", kv = 5" gives "kv".
// It is empty if the entry has no further "=" or if something other than a letter, digit or
// underscore stands before it.
std::string DescriptionText::LabelBeforeEquals() const
{
    const std::size_t at = text_.find('=', position_);
    if (at == std::string::npos || at > bound_)
    {
        return {};
    }
    std::size_t end = at;
    while (end > position_ && IsSpace(text_[end - 1]))
    {
        --end;
    }
    // Going back stops at the cursor, so the digits of the value read before cannot become part of
    // the label.
    std::size_t begin = end;
    while (begin > position_ &&
           (std::isalnum(static_cast<unsigned char>(text_[begin - 1])) || text_[begin - 1] == '_'))
    {
        --begin;
    }
    return text_.substr(begin, end - begin);
}

// A word runs to the next blank or the end of the entry, so punctuation belongs to it. The limit
// applies to this raw word, before a caller cuts off a bracket.
std::string DescriptionText::ReadWord(const std::string& what, std::size_t limit)
{
    while (position_ < bound_ && IsSpace(text_[position_]))
    {
        ++position_;
    }
    std::size_t end = position_;
    while (end < bound_ && !IsSpace(text_[end]))
    {
        ++end;
    }
    if (end == position_)
    {
        Missing(what);
    }
    std::string word = text_.substr(position_, end - position_);
    if (word.size() > limit)
    {
        Fault(kRoutingLineTooLong, "error in control file, " + what + " is longer than " +
                                       std::to_string(limit) + " characters: " + Quoted(word));
    }
    position_ = end;
    return word;
}

// Returns the next non-blank character without moving the cursor, or the null character when only
// blanks remain in the entry.
char DescriptionText::PeekNonBlank() const
{
    std::size_t at = position_;
    while (at < bound_ && IsSpace(text_[at]))
    {
        ++at;
    }
    return at < bound_ ? text_[at] : '\0';
}

void DescriptionText::Fault(int code, const std::string& what) const
{
    Throw(fault_, code, what + " (" + Where() + ")");
}

// Describes what stands at the cursor for a message. It relies on the readers leaving the cursor
// in front of the text they refuse.
std::string DescriptionText::NextTokenText() const
{
    std::size_t begin = position_;
    while (begin < bound_ && IsSpace(text_[begin]))
    {
        ++begin;
    }
    if (begin >= bound_)
    {
        return "the end of the entry";
    }
    std::size_t end = begin;
    while (end < bound_ && !IsSpace(text_[end]))
    {
        ++end;
    }
    return Quoted(std::string_view(text_).substr(begin, end - begin));
}

void DescriptionText::Missing(const std::string& what) const
{
    Fault(kControlFileError,
          "error in control file, " + what + " not found; next token: " + NextTokenText());
}

// Runs over the entries once per kind, so the channels come out grouped as OL, SUMTRIB, ZL and in
// text order within a kind: ZL 5, OL 2, OL 3 give OL 2, OL 3, ZL 5. AL and SP entries are left to
// their own parsers.
DescriptionEntries ParseChannelEntries(DescriptionText& text)
{
    DescriptionEntries result;
    if (text.Count(EntryKind::kTG) != 1)
    {
        text.Fault(kControlFileError,
                   "error in control file, a routing description holds one TG "
                   "entry, found " +
                       std::to_string(text.Count(EntryKind::kTG)));
    }
    for (const EntryKind kind :
         {EntryKind::kTG, EntryKind::kOL, EntryKind::kSUMTRIB, EntryKind::kZL})
    {
        for (const DescriptionText::Entry& entry : text.Entries())
        {
            if (entry.kind != kind)
            {
                continue;
            }
            text.Enter(entry);
            if (kind == EntryKind::kTG)
            {
                result.tg.code = text.ReadInteger("the code of the receiving subbasin (TG)");
                const std::string label = EntryLabel(kind, result.tg.code);
                result.tg.area = text.NumberAfterEquals("the area of " + label);
                result.tg.factor = text.NumberAfterEquals("the area factor of " + label);
                const ValueRange kArea{0.0, 2e7, "km²"};
                if (!kArea.Holds(result.tg.area))
                {
                    text.Fault(kControlFileError,
                               RangeMessage(SectionPlace("routing_model") + ", " + label, "AE",
                                            result.tg.area, kArea));
                }
                // The receiving subbasin has no ten channel values and goes into its own record,
                // not into the list of channels.
                continue;
            }
            ChannelEntry channel;
            channel.kind = kind;
            if (kind == EntryKind::kOL)
            {
                channel.codes.push_back(text.ReadInteger("the code of a tributary (OL)"));
            }
            else if (kind == EntryKind::kSUMTRIB)
            {
                ReadSummedCodes(text, channel);
            }
            else
            {
                ReadInflow(text, channel);
            }
            // The code readers above leave the cursor in front of the first channel value and have
            // filled the codes, both of which this call needs.
            ReadChannelValues(text, channel);
            result.channels.push_back(std::move(channel));
        }
    }
    return result;
}

// The spelling may stand anywhere in the word. A unit that contains none of the three counts as mm
// per time step.
bool AbstractionPerSecond(const std::string& unit)
{
    return unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
           unit.find("m3s") != std::string::npos;
}

// The cursor must stand behind the AL keyword. What follows the mode word depends on the mode: the
// two internal rule modes read nothing more, and the rule modes and "from_file" leave threshold,
// fraction, maximum and unit at their defaults.
AbstractionEntry ParseAbstractionEntry(DescriptionText& text)
{
    AbstractionEntry e;
    e.code = text.ReadInteger("the code of an abstraction (AL)");
    const std::string label = EntryLabel(EntryKind::kAL, e.code);
    text.SkipPast("=", "the \"=\" before the mode of the abstraction " + label);
    e.modeWord = CutAtParenthesis(
        text.ReadWord("the mode of the abstraction " + label, kMaxAbstractionModeWord));
    struct Mode
    {
        const char* word;
        int mode;
    };
    constexpr Mode kModes[] = {
        {"intern", kAbstractionIntern},
        {"extern", kAbstractionExtern},
        {"from_file", kAbstractionFromFile},
        {"intern_with_rule", kAbstractionInternWithRule},
        {"extern_with_rule", kAbstractionExternWithRule},
        {"intern_with_rule_from_reservoir", kAbstractionInternFromReservoir},
    };
    for (const Mode& m : kModes)
    {
        // The whole word is compared, so "intern" does not match "intern_with_rule". A mode that
        // is still 0 after the loop marks an unknown word, which is why no mode constant may be 0.
        if (e.modeWord == m.word)
        {
            e.mode = m.mode;
        }
    }
    if (e.mode == 0)
    {
        text.Fault(kAbstractionMode, "the modus \"" + e.modeWord +
                                         "\" is not supported for abstraction " +
                                         std::to_string(e.code));
    }
    const std::string outputWhat = "the output file name of the abstraction " + label;
    if (e.mode == kAbstractionExtern || e.mode == kAbstractionExternWithRule)
    {
        e.outputFile = CutAtParenthesis(text.ReadWord(outputWhat, kMaxFileName));
    }
    else if (e.mode == kAbstractionFromFile)
    {
        // Only "input_file" is looked for by name. The column and the output file are taken behind
        // the next two "=" signs, so their order counts and their labels are free.
        text.SkipPast("input_file", "\"input_file\" of the abstraction " + label);
        const std::string inputWhat = "the input file name of the abstraction " + label;
        text.SkipPast("=", inputWhat);
        e.inputFile = CutAtParenthesis(text.ReadWord(inputWhat, kMaxFileName));
        const std::string columnWhat = "the input column of the abstraction " + label;
        text.SkipPast("=", columnWhat);
        e.inputColumn = text.ReadInteger(columnWhat);
        text.SkipPast("=", outputWhat);
        e.outputFile = CutAtParenthesis(text.ReadWord(outputWhat, kMaxFileName));
    }
    if (e.mode == kAbstractionIntern || e.mode == kAbstractionExtern)
    {
        // Threshold, fraction, maximum and unit stand one after the other without labels, as in
        // "AL 4 = intern 0.5 0.2 10 mm": above 0.5 mm a fifth is taken, up to 10 mm.
        e.threshold = text.ReadNumber("the threshold of the abstraction " + label);
        e.fraction = text.ReadNumber("the fraction of the abstraction " + label);
        e.maximum = text.ReadNumber("the maximum of the abstraction " + label);
        e.unit =
            CutAtParenthesis(text.ReadWord("the unit of the abstraction " + label, kMaxUnitWord));
        // The abstraction takes the fraction of the discharge above the threshold, at most the
        // maximum: a share beyond 1 would take more than flows, a bound below 0 has no meaning.
        const std::string entry = "abstraction entry " + label;
        // The unit is used here for the wording of the range messages; the values stay as they
        // were written.
        const std::string_view unit = AbstractionPerSecond(e.unit) ? "m3/s" : "mm per step";
        CheckEntryValue(text, entry, "threshold", e.threshold,
                        ValueRange{0.0, ValueRange::kNone, unit});
        CheckEntryValue(text, entry, "fraction", e.fraction, kFractionRange);
        CheckEntryValue(text, entry, "maximum", e.maximum,
                        ValueRange{0.0, ValueRange::kNone, unit});
    }
    return e;
}

// The cursor must stand behind the SP keyword. Values are searched from the cursor forward, so the
// keys have to come in the order of the loop.
ReservoirEntry ParseReservoirEntry(DescriptionText& text)
{
    ReservoirEntry e;
    e.code = text.ReadInteger("the code of a reservoir (SP)");
    const std::string label = EntryLabel(EntryKind::kSP, e.code);
    const std::string order = " (the entry gives file, V0, C0 and dTmin in this order)";
    struct Key
    {
        const char* key;
        const char* missing;
    };
    for (const Key& k : {Key{"file", "file ="}, Key{"V0", "V0 ="}, Key{"C0", "C0 ="}})
    {
        // Tells a missing key from a misplaced one. If C0 stands before V0, both pass this test,
        // but the skip to V0 runs past C0 and the next SkipPast fails with the message that names
        // the order.
        if (!text.EntryHolds(k.key))
        {
            text.Fault(kReservoirEntry, "for reservoir " + std::to_string(e.code) + ": no \"" +
                                            k.missing + "\" found!");
        }
        const std::string what = std::string("\"") + k.key + " =\" of " + label + order;
        text.SkipPast(k.key, what);
        text.SkipPast("=", what);
        // The string_view makes this a comparison of the characters; comparing the two pointers
        // would not do that.
        if (k.key == std::string_view("file"))
        {
            e.outputFile = text.ReadWord("the output file name of " + label, kMaxFileName);
        }
        else if (k.key == std::string_view("V0"))
        {
            e.V0 = text.ReadNumber("the start volume V0 of " + label);
            // A reservoir cannot start with less than no water: the balance would release water
            // it never held.
            CheckEntryValue(text, "reservoir entry " + label, "V0", e.V0,
                            ValueRange{0.0, ValueRange::kNone, "m3"}, kReservoirEntry);
        }
        else
        {
            // The concentrations follow a single "=" and are separated by blanks, since ReadNumber
            // skips nothing else between them.
            for (int t = 0; t < kInitialConcentrations; ++t)
            {
                e.C0[t] = text.ReadNumber("start concentration " + std::to_string(t + 1) +
                                          " of the nine behind \"C0 =\" of " + label);
                // A concentration below 0 would start the reservoir with less than no tracer.
                CheckEntryValue(text, "reservoir entry " + label,
                                "C0 (tracer " + std::to_string(t + 1) + ")", e.C0[t],
                                kNonNegativeRange, kReservoirEntry);
            }
        }
    }
    // This key may be absent, in which case dTmin keeps its default. When present it must stand
    // behind the concentrations, where the cursor is now.
    if (text.EntryHolds("dTmin"))
    {
        const std::string what = "\"dTmin =\" of " + label + order;
        text.SkipPast("dTmin", what);
        e.dTmin = text.NumberAfterEquals(what);
        // The rule's sub-steps divide the step by dTmin.
        CheckEntryValue(text, "reservoir entry " + label, "dTmin", e.dTmin,
                        ValueRange{0.0, ValueRange::kNone, "s", true}, kReservoirEntry);
    }
    return e;
}
