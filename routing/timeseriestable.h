#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A dated time-series file (extern inflows, "from_file" abstractions, observed discharge), read row
// by row through a buffer of whole rows without holding the file or keeping it open:
//
//   header lines   every leading line whose first character is not a decimal digit
//   rows           year month day hour v0 v1 ... v(n-1), each ended by a line break
//
// n is the number of values on the first row and holds for every row. The file is opened only
// while the buffer is filled and closed right after, so that many tables never hold many files.
// Years are returned as written (two-digit years stay two-digit; the users add 1900 below 1000).
//
// A row that cannot be read (a date or value that is no number, a row of another number of values
// than the first, a date no calendar has, a date not later than the row before's) sets the state
// to kFormatError and is remembered with its line (FailedLine) and its cause (FailedCause), which
// names the column and its text where one is at fault; the buffer then holds only the rows before
// it. Dates are checked as the station files' are (framework/calendar.h), years below 1000
// counting from 1900. Rows out of order or repeated would otherwise be passed over by a search for
// a later date without a word. Blank lines between rows are skipped, and white space at the end of
// the file ends it cleanly. The last row is read with or without a line break behind it, as a
// spreadsheet may write it. A file without any row (empty, or header lines alone) is a format
// error that HoldsNoRow tells apart.
class TimeSeriesTable
{
public:
    enum State : std::int32_t
    {
        kNotOpened = 0,
        kMoreRows = 1,     // the file holds more rows than the buffer
        kLastRows = 2,     // the buffer holds the file's last rows
        kCannotOpen = 3,   // the file cannot be opened
        kEnd = 4,          // NextRow went past the last row
        kFormatError = 5,  // a row, or the header, cannot be read
    };
    static constexpr double kMissing = -9999.0;

    // An empty table in state kNotOpened, to be opened later.
    TimeSeriesTable() = default;
    // An empty table, then Open.
    TimeSeriesTable(const std::string& fileName, std::uint64_t bufferBytes);
    TimeSeriesTable(const TimeSeriesTable&) = delete;
    TimeSeriesTable& operator=(const TimeSeriesTable&) = delete;

    // Opens the file, counts its header lines and values per row and fills the first buffer; the
    // buffer holds bufferBytes / (8 n + 16) rows, at least one. Returns the number of header lines,
    // or kCannotOpen or kFormatError (the state tells which); does nothing and returns 0 unless the
    // state is kNotOpened. Throws 201 or 202 when the stream fails while the first row is located.
    int Open(const std::string& fileName, std::uint64_t bufferBytes);
    // Moves to the next row, refilling the buffer when it is used up; past the last row the state
    // becomes kEnd and the current row stays.
    void NextRow();
    // Sets the current row when -1 <= row <= RowsInBuffer(); otherwise nothing changes. Rows -1
    // and RowsInBuffer() hold no data: they are places from which NextRow continues.
    void SetRow(std::int64_t row);
    void MoveRow(std::int64_t offset);
    // Date of the current row; zeros on a row without data.
    void GetDate(int& year, int& month, int& day, int& hour) const;
    // Value column (0 to n - 1, counted after the four date fields) of the current row; kMissing
    // for a column outside them or a row without data.
    double GetValue(std::int64_t column) const;
    // Frees the rows; the file name and the state stay.
    void Close();

    int GetState() const { return state_; }
    const std::string& FileName() const { return fileName_; }
    std::int64_t ValuesPerRow() const { return valuesPerRow_; }
    std::int64_t CurrentRow() const { return currentRow_; }
    std::int64_t RowsInBuffer() const { return rowsInBuffer_; }
    std::int64_t BufferCapacity() const { return capacity_; }
    // Line of the file (from 1, header lines counted) that could not be read; 0 while none.
    std::int64_t FailedLine() const { return failedLine_; }
    // What is wrong with that line; empty where the file itself could not be read on. In state
    // kCannotOpen, why the file cannot be opened ("No such file or directory").
    const std::string& FailedCause() const { return failedCause_; }
    // The file opened holds no row at all: it is empty or holds header lines alone.
    bool HoldsNoRow() const { return noRow_; }
    // Line of the file (from 1) of the current row; 0 on a row without data.
    std::int64_t CurrentLine() const;
    // Whether the first value column holds one whole number from 0 to 59 in each of the rows of
    // the first fill (two at least) and another column follows it, as a column of minutes between
    // the hour and the values would ("year month day hour minute value"); minute receives it and
    // rows the count of rows.
    bool FirstColumnLooksLikeMinutes(double& minute, std::int64_t& rows) const;

private:
    void Refill();
    // Keeps whether the first fill's first value column looks like minutes.
    void NoteFirstColumnMinutes();
    void MarkFormatError(std::int64_t line, std::string cause = {});

    std::string fileName_;
    // Dates (year, month, day, hour) and values of the buffered rows.
    std::vector<std::array<std::int64_t, 4>> dates_;
    std::vector<std::int64_t> lines_;  // line of each buffered row in the file, from 1
    std::vector<double> values_;       // row r at r * n
    std::uint64_t bufferBytes_ = 0;
    std::int64_t currentRow_ = 0;
    std::int64_t rowsInBuffer_ = 0;
    std::int64_t capacity_ = 0;
    std::int64_t valuesPerRow_ = 0;
    std::int64_t fileSize_ = 0;      // bytes
    std::int64_t nextPosition_ = 0;  // byte offset of the first row not yet read
    std::int64_t nextLine_ = 0;      // its line in the file, from 1
    std::int64_t failedLine_ = 0;
    std::string failedCause_;
    // The date and line of the last row read, which the next row's date must follow.
    std::array<std::int64_t, 4> lastDate_{};
    std::int64_t lastLine_ = 0;
    std::int32_t state_ = kNotOpened;
    bool noRow_ = false;
    // The first fill's first value column, while it holds one whole number of minutes: the count
    // of its rows (0: it does not).
    double firstFillMinute_ = 0.0;
    std::int64_t firstFillMinuteRows_ = 0;
};
