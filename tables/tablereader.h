#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class DiagStream;

// The row syntax shared by the land-use, soil and multilayer land-use tables of the control file:
// a one-line row of whitespace-separated values, or a block row 'code name { key = value; ... }'
// that may run over several lines.
//
// Every value is checked: a missing key, a key without "=", an empty value, a value that is not a
// number, too few list values and a block without its "}" are fatal. The first failure of a row is
// logged by RowFailure, naming the section, the row and the offending key or token; the table's row
// parser then adds its own general message for the row and passes the code on.

// Longest name of a table row (characters).
inline constexpr std::size_t kMaxTableNameLength = 199;

// A row being parsed, for its messages.
struct TableRowContext
{
    TableRowContext() = default;
    TableRowContext(const char* section_, int position_, int code_, std::string name_,
                    int errorCode_ = 0, long firstLine_ = 0, std::string_view text_ = {})
        : section(section_),
          position(position_),
          code(code_),
          name(std::move(name_)),
          errorCode(errorCode_),
          firstLine(firstLine_),
          text(text_)
    {
    }

    const char* section = "";  // "[soil_table]"
    int position = 0;          // 1 to the table's count
    int code = 0;              // the row's code once read, before that its position
    std::string name;          // the row's name once read
    int errorCode = 0;         // code the row's failures end with
    long firstLine = 0;        // control-file line of the row's first line; 0 when not known
    std::string_view text;     // the row text as read, which the parsed texts lie in
};

// "[soil_table] row 2 (code 7, name loam)".
std::string DescribeRow(const TableRowContext& row);
// "control file, [soil_table] row 2 (code 7, name loam)": where the messages place a row.
std::string RowPlace(const TableRowContext& row);
// The control-file line of position offset of text: counted from row.firstLine when text lies in
// row.text, else from 1 at the start of text.
long LineOf(const TableRowContext& row, std::string_view text, std::size_t offset);

// Logs "FATAL: " + DescribeRow(row) + ": " + what.
void LogRowFailure(DiagStream& diag, const TableRowContext& row, std::string_view what);
// LogRowFailure, then throws row.errorCode.
[[noreturn]] void RowFailure(DiagStream& diag, const TableRowContext& row, std::string_view what);

// Whole-token number readers: the token must be a decimal number (sign, digits with an optional
// point, optional exponent) or a decimal integer (a whole number may end in a point and zeros,
// "11.0"), with nothing before or after it. False for anything else, also for "inf", "nan",
// hexadecimal forms and values out of range.
bool ParseNumberToken(std::string_view token, double& value);
bool ParseIntegerToken(std::string_view token, int& value);

// "1,5" -> "\"1,5\"", shortened to a readable length.
std::string QuoteToken(std::string_view token);

// True when key stands in text as a whole key: not inside a longer word such as "ksat" in
// "ksat_topmodel". Letters, digits and "_", "-", "*" make up words.
bool ContainsKey(std::string_view text, std::string_view key);

enum class KeyOccurrence
{
    First,
    Last,
};

// Value text of the entry "key = value;" in text: from after the "=" to the next ";", or to the end
// of text when no ";" follows. An entry is an occurrence of key as a whole key followed (after
// blanks, tabs and line ends) by "="; the first or the last such entry counts. nullopt when key has
// no entry.
std::optional<std::string_view> FindKeyValueText(std::string_view text, std::string_view key,
                                                 KeyOccurrence which = KeyOccurrence::First);

// The tokens of a list of numbers, separated by blanks, tabs and line ends. A comma separates
// nothing here: "1,3" is one token and no number (a decimal comma), never the values 1 and 3.
std::vector<std::string> SplitListValue(std::string_view valueText);
// The tokens of a list of integers (days, counts), where commas and ";" separate too. Counting a
// list and reading it both go through this split, so that they always agree.
std::vector<std::string> SplitIntegerListValue(std::string_view valueText);

// Positions of key in text where it stands as the key of an entry, in text order.
std::vector<std::size_t> KeyEntries(std::string_view text, std::string_view key);

// Value text of key as its reader takes it: the first or the last entry. A key given more than
// once gets a WARNING naming the lines of both entries and the one read (for each entry passed
// over). nullopt when key has no entry.
std::optional<std::string_view> ReadKeyValueText(DiagStream& diag, const TableRowContext& row,
                                                 std::string_view text, std::string_view key,
                                                 KeyOccurrence which = KeyOccurrence::First);
// The same; a failure of the row when key has no entry (naming a key that stands there without
// "=").
std::string_view RequireKeyValueText(DiagStream& diag, const TableRowContext& row,
                                     std::string_view text, std::string_view key,
                                     KeyOccurrence which = KeyOccurrence::First);

// A WARNING naming the row, what and the tokens from first on, which the reader passes over: a
// value too many is read by no one, and a file whose list is one value longer than meant would
// otherwise run on as if it were right.
void WarnPassedOver(DiagStream& diag, const TableRowContext& row, std::string_view what,
                    const std::vector<std::string>& tokens, std::size_t first);

// A WARNING for every entry of text whose key is none of known, naming the row, the key, its
// line and the closest known key: no reader takes its value, which a misspelt key would
// otherwise lose without a word.
void WarnUnknownKeys(DiagStream& diag, const TableRowContext& row, std::string_view text,
                     std::span<const std::string_view> known);
// The known key closest to key in spelling (case ignored), or "" when none is close.
std::string_view ClosestKey(std::string_view key, std::span<const std::string_view> known);

// One number: the first token of the key's value text, which must be a whole number; text after it
// (a unit, a comment, a value too many) is passed over with a WARNING. A missing key, an empty
// value or a token that is not a number fails the row.
void ParseKeyValue(DiagStream& diag, const TableRowContext& row, std::string_view text,
                   std::string_view key, double& value);
void ParseKeyValue(DiagStream& diag, const TableRowContext& row, std::string_view text,
                   std::string_view key, int& value);
// As ParseKeyValue, but a key without entry leaves value unchanged and gives false.
bool ParseOptionalKeyValue(DiagStream& diag, const TableRowContext& row, std::string_view text,
                           std::string_view key, double& value);
bool ParseOptionalKeyValue(DiagStream& diag, const TableRowContext& row, std::string_view text,
                           std::string_view key, int& value);

// n numbers of the key's list into values[1..n] (values is resized to n + 1); values[0] becomes a
// copy of values[n]. Fewer than n values or a non-number among the first n fail the row; values
// beyond the n-th are passed over with a WARNING.
void ParseKeyValueList(DiagStream& diag, const TableRowContext& row, std::string_view text,
                       std::string_view key, std::vector<double>& values, int n);
// The first whitespace-separated tokens of a row text (for code and name).
std::vector<std::string> LeadingTokens(std::string_view text, std::size_t count);
// Reads the code (an integer) and the name (a word of at most kMaxTableNameLength characters) from
// the first two tokens of text into row; a failure of the row when either is missing or wrong.
void ReadRowCodeAndName(DiagStream& diag, TableRowContext& row, std::string_view text);
// row with the code and name of text as far as they can be read, for messages about a row that
// cannot be parsed.
TableRowContext NameRowFromText(const TableRowContext& row, std::string_view text);

// Reads a table section of the control file line by line, the file positioned after its header.
class TableLineReader
{
public:
    // errorCode: the code a missing or unreadable count, or an early end of the section, ends with.
    TableLineReader(FILE* file, DiagStream& diag, const char* section, int errorCode);

    // The count line: its first token, a non-negative integer; the rest of the line is ignored.
    int ReadCount();
    // The next whole line with its line end; false at the end of the file.
    bool ReadLine(std::string& line);
    // The line number of the last line read (the file's line, counted from its start).
    long LineNumber() const { return line_; }
    // The first line of row position of count: fails when the file ends before it.
    std::string ReadRowLine(int position, int count);
    // Appends lines to text until it holds a "}" (the first line counts); a failure of row when the
    // file ends first.
    void CompleteBlock(std::string& text, const TableRowContext& row);

private:
    FILE* file_;
    DiagStream& diag_;
    const char* section_;
    int errorCode_;
    long line_ = 0;
};
