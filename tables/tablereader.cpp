#include "tables/tablereader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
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

bool IsKeyCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '*';
}

bool IsWholeKeyAt(std::string_view text, std::size_t at, std::size_t length)
{
    const bool startsWord = at == 0 || !IsKeyCharacter(text[at - 1]);
    const bool endsWord = at + length >= text.size() || !IsKeyCharacter(text[at + length]);
    return startsWord && endsWord;
}

// Position of the "=" of an entry of key at position at, or npos when key stands there without one.
std::size_t EntryEquals(std::string_view text, std::size_t at, std::size_t length)
{
    const std::size_t next = text.find_first_not_of(kBlanks, at + length);
    return next != std::string_view::npos && text[next] == '=' ? next : std::string_view::npos;
}

std::string_view FirstToken(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos)
    {
        return {};
    }
    const std::size_t end = text.find_first_of(kBlanks, begin);
    return text.substr(begin, end == std::string_view::npos ? end : end - begin);
}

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

void LogRowFailure(DiagStream& diag, const TableRowContext& row, std::string_view what)
{
    diag << ("FATAL: " + DescribeRow(row) + ": " + std::string(what)).c_str()
         << DiagStream::kEndEntry;
}

void RowFailure(DiagStream& diag, const TableRowContext& row, std::string_view what)
{
    LogRowFailure(diag, row, what);
    throw row.errorCode;
}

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

bool ParseIntegerToken(std::string_view token, int& value)
{
    const std::size_t start = !token.empty() && token[0] == '+' ? 1 : 0;
    if (start == 1 && (token.size() < 2 || token[1] == '-'))
    {
        return false;
    }
    int parsed = 0;
    const auto [end, error] =
        std::from_chars(token.data() + start, token.data() + token.size(), parsed);
    if (error != std::errc() || end != token.data() + token.size() || token.size() == start)
    {
        return false;
    }
    value = parsed;
    return true;
}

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
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1))
    {
        if (IsWholeKeyAt(text, at, key.size()))
        {
            return true;
        }
    }
    return false;
}

std::optional<std::string_view> FindKeyValueText(std::string_view text, std::string_view key,
                                                 KeyOccurrence which)
{
    if (key.empty())
    {
        return std::nullopt;
    }
    std::size_t equals = std::string_view::npos;
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1))
    {
        if (!IsWholeKeyAt(text, at, key.size()))
        {
            continue;
        }
        const std::size_t found = EntryEquals(text, at, key.size());
        if (found == std::string_view::npos)
        {
            continue;
        }
        equals = found;
        if (which == KeyOccurrence::First)
        {
            break;
        }
    }
    if (equals == std::string_view::npos)
    {
        return std::nullopt;
    }
    const std::size_t begin = equals + 1;
    const std::size_t end = text.find(';', begin);
    return text.substr(begin, end == std::string_view::npos ? end : end - begin);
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
    const std::optional<std::string_view> value = FindKeyValueText(text, key, which);
    if (!value)
    {
        RowFailure(diag, row,
                   ContainsKey(text, key) ? "key " + KeyName(key) + " without \"=\""
                                          : "key " + KeyName(key) + " not found");
    }
    return *value;
}

namespace
{

template <typename T>
bool ReadSingle(DiagStream& diag, const TableRowContext& row, std::string_view text,
                std::string_view key, T& value, bool required)
{
    const std::optional<std::string_view> valueText = FindKeyValueText(text, key);
    if (!valueText)
    {
        if (required || ContainsKey(text, key))
        {
            RequireKeyValueText(diag, row, text, key);
        }
        return false;
    }
    const std::string_view token = FirstToken(*valueText);
    if (token.empty())
    {
        RowFailure(diag, row, "key " + KeyName(key) + " has no value");
    }
    bool read = false;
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
    return true;
}

}  // namespace

void ParseKeyValue(DiagStream& diag, const TableRowContext& row, std::string_view text,
                   std::string_view key, double& value)
{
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
    values[0] = values[count];
}

std::vector<std::string> LeadingTokens(std::string_view text, std::size_t count)
{
    std::vector<std::string> tokens;
    std::size_t at = text.find_first_not_of(kBlanks);
    while (at != std::string_view::npos && tokens.size() < count)
    {
        const std::size_t end = text.find_first_of(kBlanks, at);
        tokens.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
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
}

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
    if (here >= 0 && std::fseek(file_, 0, SEEK_END) == 0)
    {
        const long end = std::ftell(file_);
        std::fseek(file_, here, SEEK_SET);
        if (end >= here)
        {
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
    while (std::fgets(piece, sizeof piece, file_) != nullptr)
    {
        line += piece;
        if (!line.empty() && line.back() == '\n')
        {
            return true;
        }
    }
    return !line.empty();
}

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
