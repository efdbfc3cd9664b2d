/*
 * Turns the text of control-file tables into checked numbers and names. TableLineReader delivers
 * the text: first ReadCount, then for each row ReadRowLine and, for a block, CompleteBlock, while
 * it keeps the file's line number in step. The row text then goes, with a TableRowContext that
 * says where it stands, to the key readers, whose value lookups build on the entry positions found
 * by KeyEntries. The views they hand out point into the caller's text, so that text must outlive
 * them and stay unchanged. A bad row ends in RowFailure, which logs the row and throws its int
 * code; doubtful but readable input only gets a WARNING.
 */
#include "tables/tablereader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "framework/diagstream.h"
#include "framework/fatal.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::string_view kNumberListDelimiters = " \t\r\n";
constexpr std::string_view kIntegerListDelimiters = " \t\r\n,;";
// How much of a token or row start a message quotes (characters).
constexpr std::size_t kQuotedLength = 60;

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 is where char
// is signed.
bool IsKeyCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '*';
}

// Looks only at the neighbours of the match; the caller must already have found the key at this
// position. "ksat" at the start of "ksat_topmodel" fails because "_" follows it. The start and the
// end of text count as word ends.
bool IsWholeKeyAt(std::string_view text, std::size_t at, std::size_t length)
{
    const bool startsWord = at == 0 || !IsKeyCharacter(text[at - 1]);
    const bool endsWord = at + length >= text.size() || !IsKeyCharacter(text[at + length]);
    return startsWord && endsWord;
}

// Position of the "=" of an entry of key at position at, or npos when key stands there without one.
std::size_t EntryEquals(std::string_view text, std::size_t at, std::size_t length)
{
    // A key at the very end of text makes the search start at or past the end, which gives npos
    // and so no entry.
    const std::size_t next = text.find_first_not_of(kBlanks, at + length);
    return next != std::string_view::npos && text[next] == '=' ? next : std::string_view::npos;
}

// Gives an empty view for a blank line, which ParseIntegerToken then rejects, so callers need no
// test of their own.
std::string_view FirstToken(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos)
    {
        return {};
    }
    const std::size_t end = text.find_first_of(kBlanks, begin);
    // A count of npos makes substr take all the rest, for a token that runs to the end of text.
    return text.substr(begin, end == std::string_view::npos ? end : end - begin);
}

// Unlike QuoteToken it never shortens, so the message shows the whole key.
std::string KeyName(std::string_view key)
{
    std::string quoted(1, '"');
    quoted.append(key);
    quoted += '"';
    return quoted;
}

}  // namespace

std::string DescribeRow(const TableRowContext& row)
{
    std::ostringstream text;
    text << row.section << " row " << row.position << " (code " << row.code;
    if (!row.name.empty())
    {
        text << ", name " << row.name;
    }
    text << ")";
    return text.str();
}

std::string RowPlace(const TableRowContext& row)
{
    return "control file, " + DescribeRow(row);
}

// Works on addresses: a value text cut out of the row still points into row.text, so its place in
// the row can be recovered without passing offsets along. With firstLine 40 and two line ends
// before the position, the result is 42. An offset past the end counts as the end.
long LineOf(const TableRowContext& row, std::string_view text, std::size_t offset)
{
    const char* at = text.data() + std::min(offset, text.size());
    // std::less_equal orders any two pointers consistently, while the built-in <= gives no
    // specified result for pointers into different strings, as when text is not part of row.text.
    const std::less_equal<const char*> notAfter;
    std::string_view counted = text.substr(0, std::min(offset, text.size()));
    long line = 1;
    if (!row.text.empty() && notAfter(row.text.data(), at) &&
        notAfter(at, row.text.data() + row.text.size()))
    {
        // Counts from the start of the row and not of text, so that lines of the row before text
        // are included. The subtraction is defined only because the test above has placed at
        // within row.text.
        counted = row.text.substr(0, static_cast<std::size_t>(at - row.text.data()));
        line = row.firstLine > 0 ? row.firstLine : 1;
    }
    return line + static_cast<long>(std::count(counted.begin(), counted.end(), '\n'));
}

void LogRowFailure(DiagStream& diag, const TableRowContext& row, std::string_view what)
{
    diag << ("FATAL: " + DescribeRow(row) + ": " + std::string(what)).c_str()
         << DiagStream::kEndEntry;
}

void RowFailure(DiagStream& diag, const TableRowContext& row, std::string_view what)
{
    LogRowFailure(diag, row, what);
    // Throws a plain int, so a handler has to catch int to see the code.
    throw row.errorCode;
}

// Leaves value untouched on failure. "-.5" passes; "1,5" fails because parsing stops at the comma,
// and "0x10" because it stops at the "x" after reading 0.
bool ParseNumberToken(std::string_view token, double& value)
{
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
    {
        ++i;
    }
    // from_chars would also take "inf", "nan" and a sign it does not expect; only decimal forms
    // belong in a table.
    if (i >= token.size() ||
        (std::isdigit(static_cast<unsigned char>(token[i])) == 0 && token[i] != '.'))
    {
        return false;
    }
    // from_chars takes a leading "-" but no "+", so only the plus is skipped. "+-5" has already
    // failed above, where a digit or point must follow the first sign.
    const std::size_t start = token[0] == '+' ? 1 : 0;
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(token.data() + start, token.data() + token.size(),
                                              parsed, std::chars_format::general);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(parsed))
    {
        return false;
    }
    value = parsed;
    return true;
}

// Leaves value untouched on failure, a number too large for int included.
bool ParseIntegerToken(std::string_view token, int& value)
{
    const std::size_t start = !token.empty() && token[0] == '+' ? 1 : 0;
    // With the "+" skipped, from_chars would accept the "-" of "+-5" and read -5; a lone "+" has
    // no digits at all.
    if (start == 1 && (token.size() < 2 || token[1] == '-'))
    {
        return false;
    }
    // A whole number written with a decimal point ("11.0", as spreadsheets export counts) is the
    // whole number, as the control file's readers take it; "11.5" is not.
    std::string_view digits = token;
    const std::size_t point = token.find('.');
    // For "11.0" the point is at 2 and only zeros follow, so "11" is parsed; "11." passes the same
    // way. In "11.5" the point stays in digits and stops from_chars before the end, which fails
    // the token. Requiring point > start keeps ".0" from becoming an empty number.
    if (point != std::string_view::npos && point > start &&
        token.find_first_not_of('0', point + 1) == std::string_view::npos)
    {
        digits = token.substr(0, point);
    }
    int parsed = 0;
    const auto [end, error] =
        std::from_chars(digits.data() + start, digits.data() + digits.size(), parsed);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.size() == start)
    {
        return false;
    }
    value = parsed;
    return true;
}

// A token of 60 characters is quoted whole; one of 61 loses its last character to "...".
std::string QuoteToken(std::string_view token)
{
    std::string quoted(1, '"');
    quoted.append(token.substr(0, kQuotedLength));
    if (token.size() > kQuotedLength)
    {
        quoted += "...";
    }
    quoted += '"';
    return quoted;
}

bool ContainsKey(std::string_view text, std::string_view key)
{
    // The search resumes one character on, because a match inside a longer word may be followed by
    // a whole one, as in "ksat_topmodel = 1; ksat = 2".
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1))
    {
        if (IsWholeKeyAt(text, at, key.size()))
        {
            return true;
        }
    }
    return false;
}

// The search runs forward, so the positions ascend; the readers rely on this when they take
// front() as the first entry and back() as the last.
std::vector<std::size_t> KeyEntries(std::string_view text, std::string_view key)
{
    std::vector<std::size_t> entries;
    // find matches an empty key at every position, so a blank before an "=" would otherwise pass
    // for an entry.
    if (key.empty())
    {
        return entries;
    }
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1))
    {
        if (IsWholeKeyAt(text, at, key.size()) &&
            EntryEquals(text, at, key.size()) != std::string_view::npos)
        {
            entries.push_back(at);
        }
    }
    return entries;
}

namespace
{

// The value text of the entry of key at position at: from after its "=" to the next ";".
std::string_view EntryValueText(std::string_view text, std::size_t at, std::size_t keyLength)
{
    // The position must come from KeyEntries: without an "=", npos + 1 wraps to 0 and the value
    // would begin at the start of text.
    const std::size_t begin = EntryEquals(text, at, keyLength) + 1;
    // An entry that lacks its ";" takes in what follows, up to the next ";" or the end of text, a
    // closing "}" included if text holds one.
    const std::size_t end = text.find(';', begin);
    return text.substr(begin, end == std::string_view::npos ? end : end - begin);
}

}  // namespace

// Looks the value up without a word about repeated keys; ReadKeyValueText picks the same entry but
// warns.
std::optional<std::string_view> FindKeyValueText(std::string_view text, std::string_view key,
                                                 KeyOccurrence which)
{
    const std::vector<std::size_t> entries = KeyEntries(text, key);
    if (entries.empty())
    {
        return std::nullopt;
    }
    return EntryValueText(text, which == KeyOccurrence::First ? entries.front() : entries.back(),
                          key.size());
}

std::optional<std::string_view> ReadKeyValueText(DiagStream& diag, const TableRowContext& row,
                                                 std::string_view text, std::string_view key,
                                                 KeyOccurrence which)
{
    const std::vector<std::size_t> entries = KeyEntries(text, key);
    if (entries.empty())
    {
        return std::nullopt;
    }
    const bool laterTaken = which == KeyOccurrence::Last;
    const std::size_t taken = laterTaken ? entries.back() : entries.front();
    const long takenLine = LineOf(row, text, taken);
    for (const std::size_t other : entries)
    {
        if (other == taken)
        {
            continue;
        }
        const long otherLine = LineOf(row, text, other);
        WarnRepeated(diag, RowPlace(row), key, laterTaken ? otherLine : takenLine,
                     laterTaken ? takenLine : otherLine, laterTaken);
    }
    return EntryValueText(text, taken, key.size());
}

void WarnPassedOver(DiagStream& diag, const TableRowContext& row, std::string_view what,
                    const std::vector<std::string>& tokens, std::size_t first)
{
    // Nothing left over means no message, so callers can call this after every read without
    // comparing counts.
    if (first >= tokens.size())
    {
        return;
    }
    std::string passed;
    for (std::size_t i = first; i < tokens.size(); ++i)
    {
        if (i > first)
        {
            passed += ' ';
        }
        passed += tokens[i];
    }
    diag << "WARNING: " << RowPlace(row) << ": " << std::string(what)
         << "; passed over: " << QuoteToken(passed) << DiagStream::kEndEntry;
}

std::string_view ClosestKey(std::string_view key, std::span<const std::string_view> known)
{
    // Keys are long enough words that a third of their letters wrong is still a typo of them.
    const std::size_t allowed = std::max<std::size_t>(1, key.size() / 3);
    std::string_view closest;
    // Starting one above the limit lets the strict comparison below accept distances up to
    // allowed. A key of 12 letters may differ by 4, one of 4 letters by 1. Among equally close
    // keys the earlier one in known wins.
    std::size_t best = allowed + 1;
    for (const std::string_view candidate : known)
    {
        const std::size_t distance = EditDistance(key, candidate, true);
        if (distance < best)
        {
            best = distance;
            closest = candidate;
        }
    }
    return closest;
}

// Works backwards from each "=", since an unknown key cannot be searched for by name. In "{ ksta =
// 3;" it steps back over the blank to the "a" and on to the "k", giving "ksta". Of several words
// before the "=" only the last is the key.
void WarnUnknownKeys(DiagStream& diag, const TableRowContext& row, std::string_view text,
                     std::span<const std::string_view> known)
{
    for (std::size_t equals = text.find('='); equals != std::string_view::npos;
         equals = text.find('=', equals + 1))
    {
        // For an "=" at position 0, equals - 1 would wrap and search from the end of text; the
        // next test skips that case. An "=" with no key character before it, as after "{", names
        // no key and is skipped too.
        const std::size_t last = text.find_last_not_of(kBlanks, equals == 0 ? 0 : equals - 1);
        if (equals == 0 || last == std::string_view::npos || !IsKeyCharacter(text[last]))
        {
            continue;
        }
        std::size_t start = last;
        while (start > 0 && IsKeyCharacter(text[start - 1]))
        {
            --start;
        }
        const std::string_view key = text.substr(start, last + 1 - start);
        // This comparison respects case while ClosestKey ignores it, so a key wrong only in its
        // capitals is reported together with the right spelling.
        if (std::find(known.begin(), known.end(), key) != known.end())
        {
            continue;
        }
        std::string what = "key " + KeyName(key) + " in line " +
                           std::to_string(LineOf(row, text, start)) + " is known to no reader of " +
                           row.section + " and is passed over";
        const std::string_view closest = ClosestKey(key, known);
        if (!closest.empty())
        {
            what += " (did you mean " + KeyName(closest) + "?)";
        }
        diag << "WARNING: " << RowPlace(row) << ": " << what << DiagStream::kEndEntry;
    }
}

std::vector<std::string> SplitListValue(std::string_view valueText)
{
    std::vector<std::string> tokens;
    SplitString(valueText, kNumberListDelimiters, tokens, false);
    return tokens;
}

std::vector<std::string> SplitIntegerListValue(std::string_view valueText)
{
    std::vector<std::string> tokens;
    SplitString(valueText, kIntegerListDelimiters, tokens, false);
    return tokens;
}

std::string_view RequireKeyValueText(DiagStream& diag, const TableRowContext& row,
                                     std::string_view text, std::string_view key,
                                     KeyOccurrence which)
{
    const std::optional<std::string_view> value = ReadKeyValueText(diag, row, text, key, which);
    if (!value)
    {
        // ContainsKey finds the key as a word even without "=", which tells a forgotten "=" from a
        // key that is not there.
        RowFailure(diag, row,
                   ContainsKey(text, key) ? "key " + KeyName(key) + " without \"=\""
                                          : "key " + KeyName(key) + " not found");
    }
    // RowFailure does not return, so value holds a text here.
    return *value;
}

namespace
{

// Common body of the four single-value readers. It returns false only for an optional key that
// does not occur as a whole word; every other problem throws through RowFailure.
template <typename T>
bool ReadSingle(DiagStream& diag, const TableRowContext& row, std::string_view text,
                std::string_view key, T& value, bool required)
{
    const std::optional<std::string_view> valueText = ReadKeyValueText(diag, row, text, key);
    if (!valueText)
    {
        if (required || ContainsKey(text, key))
        {
            // No entry was found just above, so this call always throws; it is made for its choice
            // of message.
            RequireKeyValueText(diag, row, text, key);
        }
        return false;
    }
    const std::vector<std::string> tokens = SplitListValue(*valueText);
    if (tokens.empty())
    {
        RowFailure(diag, row, "key " + KeyName(key) + " has no value");
    }
    const std::string_view token = tokens.front();
    bool read = false;
    // Must be if constexpr: both branches would otherwise be compiled for each T, and an int
    // reference cannot be passed where a double reference is expected, nor the reverse.
    if constexpr (std::is_same_v<T, int>)
    {
        read = ParseIntegerToken(token, value);
    }
    else
    {
        read = ParseNumberToken(token, value);
    }
    if (!read)
    {
        RowFailure(diag, row,
                   "value of " + KeyName(key) + " is not " +
                       (std::is_same_v<T, int> ? "an integer: " : "a number: ") +
                       QuoteToken(token));
    }
    // For "5 mm" the 5 is already stored, and the warning quotes "mm".
    WarnPassedOver(diag, row, KeyName(key) + " is read as " + std::string(token), tokens, 1);
    return true;
}

}  // namespace

void ParseKeyValue(DiagStream& diag, const TableRowContext& row, std::string_view text,
                   std::string_view key, double& value)
{
    // The result can be dropped: with required set, the call either stores a value or throws.
    ReadSingle(diag, row, text, key, value, true);
}

void ParseKeyValue(DiagStream& diag, const TableRowContext& row, std::string_view text,
                   std::string_view key, int& value)
{
    ReadSingle(diag, row, text, key, value, true);
}

// A key that stands in the text without "=" is a mistake, not an absent key: it fails the row.
bool ParseOptionalKeyValue(DiagStream& diag, const TableRowContext& row, std::string_view text,
                           std::string_view key, double& value)
{
    return ReadSingle(diag, row, text, key, value, false);
}

bool ParseOptionalKeyValue(DiagStream& diag, const TableRowContext& row, std::string_view text,
                           std::string_view key, int& value)
{
    return ReadSingle(diag, row, text, key, value, false);
}

// With n = 3 and "1 2 3 4", values becomes 3, 1, 2, 3 and the 4 is warned about. An n of zero or
// less gives the single element 0 and passes over the whole list.
void ParseKeyValueList(DiagStream& diag, const TableRowContext& row, std::string_view text,
                       std::string_view key, std::vector<double>& values, int n)
{
    const std::vector<std::string> tokens =
        SplitListValue(RequireKeyValueText(diag, row, text, key));
    const std::size_t count = static_cast<std::size_t>(std::max(n, 0));
    if (tokens.size() < count)
    {
        std::ostringstream what;
        what << "key " << KeyName(key) << " has " << tokens.size() << " value(s), " << n
             << " expected";
        RowFailure(diag, row, what.str());
    }
    // Comes after the count check, so a list that is too short leaves values as it was; a bad
    // number further on leaves it partly filled.
    values.assign(count + 1, 0.0);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (!ParseNumberToken(tokens[i], values[i + 1]))
        {
            RowFailure(diag, row,
                       "value " + std::to_string(i + 1) + " of " + KeyName(key) +
                           " is not a number: " + QuoteToken(tokens[i]));
        }
    }
    // With count 0 this copies the element onto itself, which is why the vector has at least one
    // element.
    values[0] = values[count];
    WarnPassedOver(diag, row,
                   KeyName(key) + " takes " + std::to_string(count) + " value(s), " +
                       std::to_string(tokens.size()) + " are given",
                   tokens, count);
}

std::vector<std::string> LeadingTokens(std::string_view text, std::size_t count)
{
    std::vector<std::string> tokens;
    std::size_t at = text.find_first_not_of(kBlanks);
    while (at != std::string_view::npos && tokens.size() < count)
    {
        const std::size_t end = text.find_first_of(kBlanks, at);
        tokens.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        // When the token ran to the end of text, end is npos; searching from there gives npos
        // again and ends the loop.
        at = text.find_first_not_of(kBlanks, end);
    }
    return tokens;
}

void ReadRowCodeAndName(DiagStream& diag, TableRowContext& row, std::string_view text)
{
    // The block's "{" may follow the name without a blank.
    const std::vector<std::string> tokens = LeadingTokens(text.substr(0, text.find('{')), 2);
    if (tokens.empty())
    {
        RowFailure(diag, row, "no code");
    }
    int code = 0;
    if (!ParseIntegerToken(tokens[0], code))
    {
        RowFailure(diag, row, "the code is not an integer: " + QuoteToken(tokens[0]));
    }
    // Stored before the name is checked, so that a failure over the name already shows the row's
    // code.
    row.code = code;
    if (tokens.size() < 2)
    {
        RowFailure(diag, row, "no name after the code");
    }
    if (tokens[1].size() > kMaxTableNameLength)
    {
        RowFailure(diag, row,
                   "the name is longer than " + std::to_string(kMaxTableNameLength) +
                       " characters: " + QuoteToken(tokens[1]));
    }
    row.name = tokens[1];
}

TableLineReader::TableLineReader(FILE* file, DiagStream& diag, const char* section, int errorCode)
    : file_(file), diag_(diag), section_(section), errorCode_(errorCode)
{
    // The lines before the section, so that messages name the file's lines.
    const long here = std::ftell(file_);
    // At the start of the file, or when ftell fails with -1, there is nothing to count and line_
    // stays 0.
    if (here > 0 && std::fseek(file_, 0, SEEK_SET) == 0)
    {
        int c = 0;
        for (long offset = 0; offset < here && (c = std::fgetc(file_)) != EOF; ++offset)
        {
            line_ += c == '\n' ? 1 : 0;
        }
        // Back to where the caller left the file; the count line would otherwise be read from the
        // wrong place.
        std::fseek(file_, here, SEEK_SET);
    }
}

// Must run before any row is read, as it takes the next line of the file for the count.
int TableLineReader::ReadCount()
{
    std::string line;
    if (!ReadLine(line))
    {
        Fatal(diag_, errorCode_,
              std::string(section_) + ": the section ends before its count of rows");
    }
    const std::string_view token = FirstToken(line);
    int count = 0;
    if (!ParseIntegerToken(token, count))
    {
        Fatal(diag_, errorCode_,
              std::string(section_) +
                  ": the count of rows is not a non-negative integer: " + QuoteToken(token));
    }
    // Every row takes a line of its own: a count beyond the lines the rest of the file can hold
    // is mistyped, and its records would be allocated before the first missing row shows it.
    ValueRange range = kNonNegativeRange;
    std::string hint;
    const long here = std::ftell(file_);
    // When the size cannot be found, only the non-negative limit remains, and it is what stops a
    // count such as -3, which parses as an integer.
    if (here >= 0 && std::fseek(file_, 0, SEEK_END) == 0)
    {
        const long end = std::ftell(file_);
        std::fseek(file_, here, SEEK_SET);
        if (end >= here)
        {
            // A row needs at least one character and a line end, except that the last may lack the
            // line end: the 5 characters of "a", "b" and "c" on three lines give (5 + 1) / 2 = 3.
            const long lines = (end - here + 1) / 2;  // at most one line per character and break
            range.high = static_cast<double>(lines);
            hint = "every row takes a line, and the rest of the file holds at most " +
                   std::to_string(lines) + " lines";
        }
    }
    CheckRange(diag_, SectionPlace(section_), "number of rows", count, range, hint, errorCode_);
    return count;
}

bool TableLineReader::ReadLine(std::string& line)
{
    line.clear();
    // Whole lines, piece by piece: a long line is never split into two rows.
    char piece[1200];
    // fgets takes at most 1199 characters at a time, so a line of 3000 with its line end arrives
    // as 1199, 1199 and 602; only the piece ending in a line end completes it.
    while (std::fgets(piece, sizeof piece, file_) != nullptr)
    {
        line += piece;
        if (!line.empty() && line.back() == '\n')
        {
            ++line_;
            return true;
        }
    }
    // A last line without a line end still counts and is returned; only when nothing at all was
    // read is the result false.
    line_ += line.empty() ? 0 : 1;
    return !line.empty();
}

// Takes the next line as it is: a blank line is not skipped but comes back as the row's line.
std::string TableLineReader::ReadRowLine(int position, int count)
{
    std::string line;
    if (!ReadLine(line))
    {
        std::ostringstream what;
        what << section_ << ": the section ends after " << position - 1 << " of its " << count
             << " rows";
        Fatal(diag_, errorCode_, what.str());
    }
    return line;
}

// Unlike ReadRowCodeAndName it never fails, so it can be used while a failure is being reported.
// What cannot be read keeps the value from row, and the name is tried only after a readable code.
TableRowContext NameRowFromText(const TableRowContext& row, std::string_view text)
{
    TableRowContext named = row;
    const std::vector<std::string> start = LeadingTokens(text.substr(0, text.find('{')), 2);
    int code = 0;
    if (!start.empty() && ParseIntegerToken(start[0], code))
    {
        named.code = code;
        if (start.size() > 1 && start[1].size() <= kMaxTableNameLength)
        {
            named.name = start[1];
        }
    }
    return named;
}

// The lines are joined with their line ends, which LineOf needs to count within the finished text.
// Appending can move the string's storage, so views into text, row.text among them, have to be
// taken after this call.
void TableLineReader::CompleteBlock(std::string& text, const TableRowContext& row)
{
    std::string line;
    while (text.find('}') == std::string::npos)
    {
        if (!ReadLine(line))
        {
            RowFailure(diag_, NameRowFromText(row, text),
                       "the file ends before the closing \"}\" of the row");
        }
        text += line;
    }
}
