/*
 * Reads a dated table of numbers from a text file in buffers of whole rows and walks through them.
 * Open locates the first row, fixes the number of values per row and the buffer capacity from it,
 * and calls Refill; NextRow calls Refill again when the buffer is used up. Refill reopens the file
 * at nextPosition_, parses lines with ParseRow and DateFault, and leaves the place and line number
 * at which the next fill begins. The accessors read the row at currentRow_ from parallel vectors
 * for dates, line numbers and values. state_ carries the outcome between these steps, and
 * MarkFormatError keeps the first failure.
 */
#include "routing/timeseriestable.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "framework/calendar.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/stringhelpers.h"
#include "routing/linereader.h"
#include "routing/routingelement.h"

namespace
{

// The two sizes turn the byte budget into a row count: with 3 values a row counts 8 * 3 + 16 = 40
// bytes, so 1000 bytes give 25 rows.
constexpr std::int64_t kRowBytesPerValue = 8;
constexpr std::int64_t kRowBytesForDate = 16;

// One line of the file and whether a line break ended it.
struct Line
{
    std::string text;
    bool ended = false;
};

enum class ReadResult
{
    kLine,
    kEndOfFile,  // nothing left to read
    kError,
};

// Separates a failed read from a plain end of file, since the first is a format error for the
// table and the second ends it normally.
ReadResult ReadLine(std::FILE* file, Line& line)
{
    bool error = false;
    if (ReadTextLine(file, line.text, line.ended, error))
    {
        return ReadResult::kLine;
    }
    return error ? ReadResult::kError : ReadResult::kEndOfFile;
}

// The carriage return counts as blank, so a line ended by CR LF yields no extra token and a line
// holding just a CR is a blank line.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool IsBlankLine(const std::string& text)
{
    for (char c : text)
    {
        if (!IsBlank(c))
        {
            return false;
        }
    }
    return true;
}

// The white-space separated tokens of a line, as [begin, end) positions.
std::vector<std::pair<std::size_t, std::size_t>> Tokens(const std::string& text)
{
    std::vector<std::pair<std::size_t, std::size_t>> tokens;
    std::size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && IsBlank(text[i]))
        {
            ++i;
        }
        const std::size_t begin = i;
        while (i < text.size() && !IsBlank(text[i]))
        {
            ++i;
        }
        // Trailing blanks leave begin at the end of the text; without this test they would add an
        // empty token and so a column too many.
        if (i > begin)
        {
            tokens.emplace_back(begin, i);
        }
    }
    return tokens;
}

std::string Quoted(const std::string& text, std::pair<std::size_t, std::size_t> token)
{
    std::string quoted(1, '"');
    quoted.append(text, token.first, token.second - token.first);
    quoted += '"';
    return quoted;
}

bool ParseDateField(const std::string& text, std::pair<std::size_t, std::size_t> token,
                    std::int64_t& value)
{
    const std::string field = text.substr(token.first, token.second - token.first);
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(field.c_str(), &end, 10);
    // The end test refuses text such as "12.5" or "7x", of which strtoll reads the front part. The
    // 32-bit limits make the later casts to int in DateFault and GetDate keep the number.
    if (errno != 0 || end != field.c_str() + field.size() ||
        number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
    {
        return false;
    }
    value = number;
    return true;
}

// Empty when the token is a finite number, else why it is none.
std::string ParseValue(const std::string& text, std::pair<std::size_t, std::size_t> token,
                       double& value)
{
    const std::string field = text.substr(token.first, token.second - token.first);
    char* end = nullptr;
    value = std::strtod(field.c_str(), &end);
    const std::size_t read = static_cast<std::size_t>(end - field.c_str());
    if (read == field.size())
    {
        // strtod reads "nan" and "inf" to their end, and a number too large for a double becomes
        // infinite; these tokens are refused here although they were read whole.
        return std::isfinite(value) ? std::string() : "is not a finite number";
    }
    // A decimal comma would be read up to the comma by a reader that stops at the first
    // character that is no part of a number: it is said as such, not as any text.
    if (read > 0 &&
        TextGluedToNumber(std::string_view(field).substr(read)) == GluedToNumber::DecimalComma)
    {
        // With "3,5" strtod stops after one character, so read is 1 and the message proposes
        // "3.5".
        std::string pointed = field;
        pointed[read] = '.';
        return "holds a decimal comma; a number takes a decimal point (" + pointed + ")";
    }
    return "is not a number";
}

constexpr const char* kDateNames[] = {"year", "month", "day", "hour"};

// The date of a row and its values; values of null only counts them into valueCount. Empty when
// the line holds such a row (of valueCount values, when values is given), else what is wrong with
// it, naming the column (from 1, the date's counted) and its text.
std::string ParseRow(const std::string& text, std::array<std::int64_t, 4>& date, double* values,
                     std::int64_t& valueCount)
{
    const auto tokens = Tokens(text);
    const std::int64_t dateColumns = static_cast<std::int64_t>(date.size());
    const std::int64_t columns = static_cast<std::int64_t>(tokens.size());
    // While the values are being counted, four columns are enough and n may be 0. Afterwards the
    // row must match exactly: with n = 3 a row of 6 or 8 columns is refused, as 7 are expected.
    if (columns < dateColumns || (values != nullptr && columns != dateColumns + valueCount))
    {
        const std::string expected =
            values != nullptr ? std::to_string(dateColumns + valueCount) +
                                    " are expected (the 4 of the date and the " +
                                    std::to_string(valueCount) + " of the first row's values)"
                              : "at least 4 are expected (year, month, day and hour)";
        return "the row holds " + std::to_string(columns) + " columns where " + expected;
    }
    for (std::size_t k = 0; k < date.size(); ++k)
    {
        if (!ParseDateField(text, tokens[k], date[k]))
        {
            return "column " + std::to_string(k + 1) + " (" + kDateNames[k] + "), " +
                   Quoted(text, tokens[k]) + ", is not a whole number";
        }
    }
    const std::int64_t count = columns - dateColumns;
    double scratch = 0.0;
    for (std::int64_t k = 0; k < count; ++k)
    {
        // The counting pass still parses the values into scratch, so a bad number on the first row
        // is found before a buffer is sized by it.
        double& target = values != nullptr ? values[k] : scratch;
        const auto& token = tokens[static_cast<std::size_t>(dateColumns + k)];
        const std::string fault = ParseValue(text, token, target);
        if (!fault.empty())
        {
            return "column " + std::to_string(dateColumns + k + 1) + " (value " +
                   std::to_string(k + 1) + "), " + Quoted(text, token) + ", " + fault;
        }
    }
    // Set once the whole row has been read; on a fault the caller's count stays as it was.
    valueCount = count;
    return {};
}

// Empty for a date of the calendar, else what makes it impossible, as the station files say it.
// Years are checked as the routing reads them (1900 added below 1000).
std::string DateFault(const std::array<std::int64_t, 4>& date)
{
    // The adjusted year serves the calendar check, for example for leap years; the message below
    // names the year as written, so that it can be found in the file.
    const long year = CenturyYear(static_cast<int>(date[0]));
    if (!calendar::ImpossibleDate(year, date[1], date[2], date[3]))
    {
        return {};
    }
    return "impossible date: year " + std::to_string(date[0]) + ", month " +
           std::to_string(date[1]) + ", day " + std::to_string(date[2]) + ", hour " +
           std::to_string(date[3]) + calendar::ImpossibleDateReason(year, date[1], date[2]);
}

std::string DateText(const std::array<std::int64_t, 4>& date)
{
    return std::to_string(date[2]) + "." + std::to_string(date[1]) + "." + std::to_string(date[0]) +
           " " + std::to_string(date[3]) + " h";
}

}  // namespace

TimeSeriesTable::TimeSeriesTable(const std::string& fileName, std::uint64_t bufferBytes)
{
    Open(fileName, bufferBytes);
}

int TimeSeriesTable::Open(const std::string& fileName, std::uint64_t bufferBytes)
{
    // The return value alone is ambiguous: 3 may be three header lines or kCannotOpen, and 0 also
    // stands for a file without header lines. Callers need the state.
    if (state_ != kNotOpened)
    {
        return 0;
    }
    fileName_ = fileName;
    bufferBytes_ = bufferBytes;
    // A FIFO would wait for a writer, a device never end.
    failedCause_ = NonRegularFileCause(fileName_);
    std::FILE* file = failedCause_.empty() ? std::fopen(fileName_.c_str(), "rb") : nullptr;
    if (file == nullptr)
    {
        if (failedCause_.empty())
        {
            // errno still belongs to the failed fopen here; a library call put in between could
            // change it.
            failedCause_ = std::strerror(errno);
        }
        state_ = kCannotOpen;
        return kCannotOpen;
    }
    const FileCloser closer(file);
    // A mark before the first row would make it a header line.
    SkipByteOrderMark(file);

    // Counts the lines passed before the first row, so headerLines + 1 is the line being looked at
    // whenever a failure is marked below.
    int headerLines = 0;
    // A gauge that delivers nothing yet writes its header alone, or an empty file.
    const auto noRow = [&]
    {
        noRow_ = true;
        MarkFormatError(headerLines + 1, headerLines == 0
                                             ? std::string("the file is empty: it holds no row")
                                             : "the file holds " + std::to_string(headerLines) +
                                                   " header line(s) and no row (a row begins with "
                                                   "the digit of its year)");
        return kFormatError;
    };
    while (true)
    {
        const int c = std::fgetc(file);
        // fgetc returns EOF for a read error as well as for the end of the file. Without ferror a
        // failing disk would be reported as a file without rows.
        if (c == EOF && std::ferror(file) != 0)
        {
            MarkFormatError(headerLines + 1);
            return kFormatError;
        }
        if (c == EOF)
        {
            return noRow();
        }
        // The very first character decides: a row indented by a blank is taken as a header line,
        // and so is an empty line before the first row.
        if (std::isdigit(c) != 0)
        {
            std::ungetc(c, file);
            break;
        }
        // Starting from c and not from a fresh read matters for an empty line: c is then its line
        // break, and reading on would swallow the following line.
        int rest = c;
        while (rest != '\n' && rest != EOF)
        {
            rest = std::fgetc(file);
        }
        if (rest == EOF)
        {
            if (std::ferror(file) != 0)
            {
                MarkFormatError(headerLines + 1);
                return kFormatError;
            }
            // A last header line without a line break still counts, so the message of noRow gives
            // the right number of lines.
            ++headerLines;
            return noRow();
        }
        ++headerLines;
    }

    // The digit was pushed back, and on a stream opened in binary mode this moves the position
    // back too, so firstRow is the offset of the digit itself.
    const off_t firstRow = ftello(file);
    if (firstRow < 0)
    {
        throw kTableFirstRowPlace;
    }
    Line line;
    // The end of the file cannot come up here, as at least the pushed-back digit is left to read.
    // The state is still kNotOpened when this or the neighbouring throws leave Open.
    if (ReadLine(file, line) == ReadResult::kError)
    {
        throw kTableFirstRowCopy;
    }
    std::array<std::int64_t, 4> date{};
    std::int64_t count = 0;
    // Passing null asks for the number of values; the row is not stored. Refill reads it again
    // from firstRow as the first row of the buffer.
    std::string fault = ParseRow(line.text, date, nullptr, count);
    if (fault.empty())
    {
        fault = DateFault(date);
    }
    if (!fault.empty())
    {
        MarkFormatError(headerLines + 1, fault);
        return kFormatError;
    }
    valuesPerRow_ = count;
    if (fseeko(file, 0, SEEK_END) != 0 || (fileSize_ = ftello(file)) < 0)
    {
        throw kTableFirstRowPlace;
    }

    capacity_ = static_cast<std::int64_t>(
        bufferBytes_ / static_cast<std::uint64_t>(kRowBytesPerValue * count + kRowBytesForDate));
    // A row wider than the budget still gets a place; a capacity of 0 would let Refill stop before
    // the first row each time and make no progress.
    capacity_ = std::max<std::int64_t>(capacity_, 1);
    dates_.assign(static_cast<std::size_t>(capacity_), {});
    lines_.assign(static_cast<std::size_t>(capacity_), 0);
    values_.assign(static_cast<std::size_t>(capacity_ * count), 0.0);
    nextPosition_ = firstRow;
    nextLine_ = headerLines + 1;

    state_ = kMoreRows;
    currentRow_ = rowsInBuffer_;
    Refill();
    NoteFirstColumnMinutes();
    // The header count is returned whatever the first fill met; its outcome is in state_.
    return headerLines;
}

void TimeSeriesTable::NoteFirstColumnMinutes()
{
    constexpr double kLastMinute = 59.0;
    // Zero means "no" and stands for each early return below.
    firstFillMinuteRows_ = 0;
    if (valuesPerRow_ < 2 || rowsInBuffer_ < 2)
    {
        return;
    }
    const double first = values_[0];
    if (first < 0.0 || first > kLastMinute || first != std::floor(first))
    {
        return;
    }
    for (std::int64_t r = 1; r < rowsInBuffer_; ++r)
    {
        // Index r * n is the first value of row r. Rows "2001 1 1 0 30 1.5" and "2001 1 1 1 30
        // 1.7" have n = 2 and hold 30 at 0 and 2, so the minute is 30 over 2 rows.
        if (values_[static_cast<std::size_t>(r * valuesPerRow_)] != first)
        {
            return;
        }
    }
    firstFillMinute_ = first;
    firstFillMinuteRows_ = rowsInBuffer_;
}

bool TimeSeriesTable::FirstColumnLooksLikeMinutes(double& minute, std::int64_t& rows) const
{
    minute = firstFillMinute_;
    rows = firstFillMinuteRows_;
    // The row count is the flag, because a minute of 0 is a valid finding too.
    return firstFillMinuteRows_ > 0;
}

std::int64_t TimeSeriesTable::CurrentLine() const
{
    if (currentRow_ < 0 || currentRow_ >= rowsInBuffer_)
    {
        return 0;
    }
    return lines_[static_cast<std::size_t>(currentRow_)];
}

void TimeSeriesTable::MarkFormatError(std::int64_t line, std::string cause)
{
    state_ = kFormatError;
    // Lines count from 1, so 0 means that no failure is kept yet. A later failure changes the
    // state but not the line and cause first noted.
    if (failedLine_ == 0)
    {
        failedLine_ = line;
        failedCause_ = std::move(cause);
    }
}

void TimeSeriesTable::Refill()
{
    // Emptied before the file is touched: if it cannot be reopened, the accessors find no row
    // instead of rows of the previous fill.
    currentRow_ = 0;
    rowsInBuffer_ = 0;
    std::FILE* file = std::fopen(fileName_.c_str(), "rb");
    const FileCloser closer(file);
    // A file that went away or shrank since it was opened cannot be read on: a table that stayed
    // in "more rows" with an empty buffer would make every search loop forever.
    if (file == nullptr || fseeko(file, nextPosition_, SEEK_SET) != 0)
    {
        MarkFormatError(nextLine_);
        return;
    }
    std::int64_t position = nextPosition_;
    std::int64_t lineNumber = nextLine_;
    Line line;
    while (true)
    {
        const std::int64_t lineStart = position;
        const ReadResult result = ReadLine(file, line);
        if (result == ReadResult::kError)
        {
            MarkFormatError(lineNumber);
            return;
        }
        if (result == ReadResult::kEndOfFile)
        {
            state_ = kLastRows;
            position = lineStart;
            break;
        }
        // The offset is counted by hand, which relies on line.text holding all bytes before the
        // line break. "2001 1 1 0 5" with a CR is 13 bytes, plus 1 for the line break moves
        // position by 14.
        position += static_cast<std::int64_t>(line.text.size()) + (line.ended ? 1 : 0);
        // Skipped before the test for a full buffer; otherwise blank lines at the end of the file
        // would pass for a further row and the next fill would be empty. They still count as
        // lines.
        if (IsBlankLine(line.text))
        {
            ++lineNumber;
            continue;
        }
        // A full buffer ends at the next row, so that "more rows" always means a row follows.
        if (rowsInBuffer_ == capacity_)
        {
            state_ = kMoreRows;
            position = lineStart;
            break;
        }
        std::int64_t count = valuesPerRow_;
        // The row is parsed straight into the first free place. It becomes visible when
        // rowsInBuffer_ is raised below, so a faulty row leaves nothing that the accessors could
        // reach.
        auto& date = dates_[static_cast<std::size_t>(rowsInBuffer_)];
        std::string fault =
            ParseRow(line.text, date, values_.data() + rowsInBuffer_ * valuesPerRow_, count);
        if (fault.empty())
        {
            fault = DateFault(date);
        }
        if (!fault.empty())
        {
            MarkFormatError(lineNumber, fault);
            return;
        }
        // Years as written compare as the users read them (1900 added below 1000 keeps order).
        if (lastLine_ > 0 && date <= lastDate_)
        {
            const std::string before = std::to_string(lastLine_);
            MarkFormatError(lineNumber, "rows out of order: the date " + DateText(date) +
                                            (date == lastDate_
                                                 ? " repeats that of line " + before
                                                 : " comes after the date " + DateText(lastDate_) +
                                                       " of line " + before));
            return;
        }
        // Kept in members so that the order is also checked across two fills. Dates compare field
        // by field from the year: 31 January 23 h comes before 1 February 0 h because the month
        // decides first.
        lastDate_ = date;
        lastLine_ = lineNumber;
        lines_[static_cast<std::size_t>(rowsInBuffer_)] = lineNumber;
        ++rowsInBuffer_;
        ++lineNumber;
    }
    nextPosition_ = position;
    nextLine_ = lineNumber;
}

void TimeSeriesTable::NextRow()
{
    // From row -1 this steps to row 0, so a caller placed before the buffer reads its first row
    // next.
    if (currentRow_ < rowsInBuffer_ - 1)
    {
        ++currentRow_;
    }
    else if (state_ == kMoreRows)
    {
        Refill();
    }
    else
    {
        state_ = kEnd;
    }
}

void TimeSeriesTable::SetRow(std::int64_t row)
{
    // Rows are counted within the present buffer; those of an earlier fill cannot be reached
    // again.
    if (row >= -1 && row <= rowsInBuffer_)
    {
        currentRow_ = row;
    }
}

void TimeSeriesTable::MoveRow(std::int64_t offset)
{
    // A move beyond the limits is dropped, not shortened: at row 3 of 10, an offset of 7 lands on
    // the place behind the last row, while 8 changes nothing.
    SetRow(currentRow_ + offset);
}

void TimeSeriesTable::GetDate(int& year, int& month, int& day, int& hour) const
{
    year = month = day = hour = 0;
    if (currentRow_ < 0 || currentRow_ >= rowsInBuffer_)
    {
        return;
    }
    const auto& date = dates_[static_cast<std::size_t>(currentRow_)];
    year = static_cast<int>(date[0]);
    month = static_cast<int>(date[1]);
    day = static_cast<int>(date[2]);
    hour = static_cast<int>(date[3]);
}

double TimeSeriesTable::GetValue(std::int64_t column) const
{
    if (column < 0 || column >= valuesPerRow_ || currentRow_ < 0 || currentRow_ >= rowsInBuffer_)
    {
        return kMissing;
    }
    // Values lie row after row: with n = 3, column 1 of row 2 is at index 7.
    return values_[static_cast<std::size_t>(currentRow_ * valuesPerRow_ + column)];
}

void TimeSeriesTable::Close()
{
    dates_.clear();
    dates_.shrink_to_fit();
    lines_.clear();
    lines_.shrink_to_fit();
    values_.clear();
    values_.shrink_to_fit();
    // With no rows counted, the accessors report a row without data and do not index the emptied
    // vectors.
    rowsInBuffer_ = 0;
    currentRow_ = 0;
}
