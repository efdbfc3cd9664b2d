#include "meteo/stationfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/filehelpers.h"
#include "framework/valuerange.h"
#include "meteo/inputlines.h"

namespace
{

constexpr int kDateColumns = 4;
// The records before the start record hold the dates of this many header lines and line 5.
constexpr int kHeaderLines = 5;

}  // namespace

using meteoinput::CloseChecked;
using meteoinput::DateText;
using meteoinput::NextToken;
using meteoinput::ParseNumber;
using meteoinput::ParseWhole;
using meteoinput::Quoted;
using meteoinput::ReadLine;

StationFile::StationFile(DiagStream& diagnostics, std::string variableName, std::string path,
                         int additionalColumns, double nodata, bool gridList)
    : diagnostics_(diagnostics),
      variableName_(std::move(variableName)),
      path_(std::move(path)),
      additionalColumns_(additionalColumns),
      nodata_(nodata),
      missing_(-nodata - 1.0),
      gridList_(gridList)
{
}

void StationFile::LineError(long line, const std::string& what) const
{
    Fatal(diagnostics_, kMeteoInput,
          std::string(gridList_ ? "error in grid list " : "error in station file ") + path_ +
              ", line " + std::to_string(line) + ": " + what);
}

void StationFile::ParsePayload(const std::string& line, std::size_t& position, long lineNumber,
                               StationRecord& record) const
{
    if (!gridList_)
    {
        ParseValues(line, position, lineNumber, record.values.data());
        return;
    }
    std::string_view token;
    if (!NextToken(line, position, token))
    {
        LineError(lineNumber, "the line ends before the name of the grid file");
    }
    record.gridName.assign(token);
}

void StationFile::ReadHeader()
{
    diagnostics_ << "reading station description for " << variableName_ << " from " << path_
                 << " ...";
    FileCloser file(std::fopen(path_.c_str(), "r"));
    if (file.Get() == nullptr)
    {
        Fatal(diagnostics_, kMeteoInput, "\nerror opening " + path_);
    }
    const int leading = kDateColumns + additionalColumns_;
    const std::string leadingText = std::to_string(leading) + " leading columns (4 and " +
                                    std::to_string(additionalColumns_) + " additional)";
    std::string line;
    // Line 1 is free text.
    if (!ReadLine(file.Get(), line, diagnostics_, path_) ||
        !ReadLine(file.Get(), line, diagnostics_, path_))
    {
        LineError(2, "the file ends before the line of the station altitudes");
    }

    // Line 2: the station count is the number of consecutive numbers after the leading columns.
    std::size_t position = 0;
    std::string_view token;
    for (int k = 1; k <= leading; ++k)
    {
        if (!NextToken(line, position, token))
        {
            LineError(2, "the line ends after " + std::to_string(k - 1) + " of the " + leadingText);
        }
    }
    altitudes_.assign(1, 0.0);
    double number = 0.0;
    while (NextToken(line, position, token) && ParseNumber(token, number))
    {
        altitudes_.push_back(number);
    }
    stationCount_ = static_cast<int>(altitudes_.size()) - 1;
    if (stationCount_ == 0)
    {
        LineError(2, "no station altitude follows the " + leadingText);
    }
    // "inf" reads as a number, but no station stands infinitely high: its altitude would turn the
    // elevation profile into NaN.
    for (int s = 1; s <= stationCount_; ++s)
    {
        if (!std::isfinite(altitudes_[static_cast<std::size_t>(s)]))
        {
            LineError(2,
                      "the altitude of station " + std::to_string(s) + " is not a finite number");
        }
    }
    // A grid list's first column gives the cell size of the grids it lists.
    if (gridList_)
    {
        CheckRange(diagnostics_, FilePlace(path_, 2), "cell size of the listed grids",
                   altitudes_[1], ValueRange{0.0, ValueRange::kNone, "map units", true},
                   kMeteoInput);
    }
    diagnostics_ << " (" << stationCount_ << ") Stationen " << DiagStream::kEndEntry;

    // Lines 3 and 4 hold exactly the leading columns and one coordinate per station.
    const auto readCoordinates = [&](long lineNumber, const char* what, std::vector<double>& target)
    {
        if (!ReadLine(file.Get(), line, diagnostics_, path_))
        {
            LineError(lineNumber, std::string("the file ends before the line of the station ") +
                                      what + " coordinates");
        }
        std::size_t at = 0;
        for (int k = 1; k <= leading; ++k)
        {
            if (!NextToken(line, at, token))
            {
                LineError(lineNumber, "the line ends after " + std::to_string(k - 1) + " of the " +
                                          leadingText);
            }
        }
        target.assign(stationCount_ + 1, 0.0);
        for (int s = 1; s <= stationCount_; ++s)
        {
            if (!NextToken(line, at, token))
            {
                LineError(lineNumber, "the line holds " + std::to_string(s - 1) + " " + what +
                                          " coordinates for the " + std::to_string(stationCount_) +
                                          " stations of line 2");
            }
            if (!ParseNumber(token, target[s]))
            {
                LineError(lineNumber, "the " + std::string(what) + " coordinate of station " +
                                          std::to_string(s) + ", " + Quoted(token) +
                                          ", is not a number");
            }
            // A station infinitely far away would weigh nothing anywhere, without a word.
            if (!std::isfinite(target[s]))
            {
                LineError(lineNumber, "the " + std::string(what) + " coordinate of station " +
                                          std::to_string(s) + ", " + Quoted(token) +
                                          ", is not a finite number");
            }
        }
        if (NextToken(line, at, token))
        {
            LineError(lineNumber, "the line holds more than the " + std::to_string(stationCount_) +
                                      " " + what + " coordinates of the stations of line 2: " +
                                      Quoted(token) + " follows them");
        }
    };
    readCoordinates(3, "x", x_);
    readCoordinates(4, "y", y_);
    CloseChecked(file, diagnostics_, path_);

    values_.assign(stationCount_ + 1, missing_);
    work_.assign(stationCount_ + 1, 0.0);
}

StationFile::LineKind StationFile::ParseDate(const std::string& line, std::size_t& position,
                                             long lineNumber, MeteoDate& date)
{
    std::string_view token;
    long fields[kDateColumns] = {0, 0, 0, 0};
    static constexpr const char* kNames[kDateColumns] = {"year", "month", "day", "hour"};
    for (int k = 0; k < kDateColumns; ++k)
    {
        if (!NextToken(line, position, token))
        {
            if (k == 0)
            {
                return LineKind::Blank;
            }
            LineError(lineNumber, "the line ends after " + std::to_string(k) +
                                      " of the 4 date columns year, month, day and hour");
        }
        if (!ParseWhole(token, fields[k]))
        {
            LineError(lineNumber, std::string("the ") + kNames[k] + " " + Quoted(token) +
                                      " is not a whole number");
        }
    }
    date = MeteoDate{fields[0], fields[1], fields[2], fields[3]};
    if (date.year == 0 && date.month == 0 && date.day == 0)
    {
        return LineKind::EndOfData;
    }
    // Two-digit years are years of the 20th century.
    if (date.year >= 0 && date.year <= 99)
    {
        date.year += 1900;
    }
    if (meteoinput::ImpossibleDate(date))
    {
        LineError(lineNumber, "impossible date: year " + std::to_string(fields[0]) + ", month " +
                                  std::to_string(date.month) + ", day " + std::to_string(date.day) +
                                  ", hour " + std::to_string(date.hour));
    }
    if (haveLast_ && date.Key() == lastKey_)
    {
        LineError(lineNumber, "the date " + DateText(date) + " repeats the date of line " +
                                  std::to_string(lastLine_) +
                                  ": records must follow each other in time");
    }
    if (haveLast_ && date.Key() < lastKey_)
    {
        LineError(lineNumber, "rows out of order: the date " + DateText(date) +
                                  " comes after the date " + DateText(lastDate_) + " of line " +
                                  std::to_string(lastLine_) +
                                  "; records must follow each other in time");
    }
    haveLast_ = true;
    lastKey_ = date.Key();
    lastDate_ = date;
    lastLine_ = lineNumber;
    for (int k = 1; k <= additionalColumns_; ++k)
    {
        if (!NextToken(line, position, token))
        {
            LineError(lineNumber, "the line ends after " + std::to_string(k - 1) + " of the " +
                                      std::to_string(additionalColumns_) +
                                      " additional columns after the date");
        }
    }
    return LineKind::Record;
}

void StationFile::ParseValues(const std::string& line, std::size_t& position, long lineNumber,
                              double* values) const
{
    std::string_view token;
    for (int s = 1; s <= stationCount_; ++s)
    {
        if (!NextToken(line, position, token))
        {
            LineError(lineNumber, "the line holds " + std::to_string(s - 1) + " values for the " +
                                      std::to_string(stationCount_) + " stations");
        }
        double value = 0.0;
        if (!ParseNumber(token, value))
        {
            LineError(lineNumber, "the value of station " + std::to_string(s) + ", " +
                                      Quoted(token) + ", is not a number");
        }
        const bool missing = value < -nodata_ || value > nodata_;
        if (!std::isfinite(value) || (!missing && value != check_.gridNodata))
        {
            CheckValue(lineNumber, s, value);
        }
        values[s] = missing ? missing_ : value;
    }
}

void StationFile::CheckValue(long lineNumber, int station, double value) const
{
    const double scaled = value * check_.scalingFactor;
    if (check_.range.Holds(scaled))
    {
        return;
    }
    std::string key = "station " + std::to_string(station);
    if (names_.size() == static_cast<std::size_t>(stationCount_) + 1)
    {
        key.append(" (").append(names_[static_cast<std::size_t>(station)]).append(")");
    }
    if (check_.scalingFactor != 1.0)
    {
        key.append(" ").append(ValueText(value)).append(" times the scaling factor ");
        key.append(ValueText(check_.scalingFactor)).append(",");
    }
    CheckRange(diagnostics_, FilePlace(path_, lineNumber), key, scaled, check_.range, check_.hint,
               kMeteoInput);
}

void StationFile::SeekStartDate(const MeteoDate& start)
{
    diagnostics_ << "looking for starting date " << start.day << "." << start.month << "."
                 << start.year << " for " << variableName_ << " in " << path_;
    FileCloser file(std::fopen(path_.c_str(), "rb"));
    if (file.Get() == nullptr)
    {
        Fatal(diagnostics_, kMeteoInput, "\nerror opening file " + path_);
    }
    const auto notFound = [&]()
    {
        Fatal(diagnostics_, kStartDateNotFound,
              "\nfile " + path_ + " dosnt contain date " + std::to_string(start.day) + "." +
                  std::to_string(start.month) + "." + std::to_string(start.year) + ", hour " +
                  std::to_string(start.hour) + "(feof)!");
    };
    std::string line;
    long lineNumber = 0;
    for (; lineNumber < kHeaderLines; ++lineNumber)
    {
        if (!ReadLine(file.Get(), line, diagnostics_, path_))
        {
            notFound();
        }
    }
    TakeStationNames(line);
    haveLast_ = false;
    const long startKey = start.Key();
    while (true)
    {
        const long long offset = ftello(file.Get());
        if (!ReadLine(file.Get(), line, diagnostics_, path_))
        {
            notFound();
        }
        ++lineNumber;
        std::size_t position = 0;
        MeteoDate date;
        const LineKind kind = ParseDate(line, position, lineNumber, date);
        if (kind == LineKind::Blank)
        {
            continue;
        }
        // Dates only grow, so the search may end at the first record beyond the start. Two rows
        // swapped would end it there as well: the next record tells the rows out of order.
        if (kind == LineKind::EndOfData)
        {
            notFound();
        }
        if (date.Key() > startKey)
        {
            while (ReadLine(file.Get(), line, diagnostics_, path_))
            {
                std::size_t at = 0;
                MeteoDate next;
                if (ParseDate(line, at, ++lineNumber, next) != LineKind::Blank)
                {
                    break;
                }
            }
            notFound();
        }
        if ((date.hour == 0 || date.hour > 23) && date.day == 1)
        {
            diagnostics_ << ".";
        }
        if (date == start)
        {
            StationRecord startRecord;
            startRecord.values.swap(values_);
            ParsePayload(line, position, lineNumber, startRecord);
            values_.swap(startRecord.values);
            gridName_ = startRecord.gridName;
            startOffset_ = offset;
            startLine_ = lineNumber;
            break;
        }
    }
    allEqual_ = 0;
    diagnostics_ << DiagStream::kEndEntry;
    readOffset_ = ftello(file.Get());
    linesBeforeRead_ = lineNumber;
    date_ = start;
    CloseChecked(file, diagnostics_, path_);
}

void StationFile::TakeStationNames(const std::string& line)
{
    names_.clear();
    std::vector<std::string> tokens;
    std::size_t position = 0;
    std::string_view token;
    while (NextToken(line, position, token))
    {
        tokens.emplace_back(token);
    }
    const std::size_t leading = static_cast<std::size_t>(kDateColumns + additionalColumns_);
    if (stationCount_ > 0 && tokens.size() == leading + static_cast<std::size_t>(stationCount_))
    {
        names_.assign(1, std::string());
        names_.insert(names_.end(), tokens.begin() + static_cast<std::ptrdiff_t>(leading),
                      tokens.end());
    }
}

int StationFile::BlockCapacityFor(int stationCount)
{
    const long recordBytes = (static_cast<long>(stationCount) + 1) * 8 + 32;
    return static_cast<int>(std::max(1L, kMaxBlockBytes / recordBytes));
}

void StationFile::AllocateBlock(int capacity)
{
    capacity_ = std::max(capacity, 1);
    block_.assign(capacity_ + 1, StationRecord{});
    for (StationRecord& record : block_)
    {
        record.values.assign(stationCount_ + 1, missing_);
    }
    fillCount_ = 0;
    cursor_ = capacity_ + 1;
}

void StationFile::FillBlock()
{
    FileCloser file(std::fopen(path_.c_str(), "rb"));
    if (file.Get() == nullptr)
    {
        Fatal(diagnostics_, kMeteoInput, "\nerror opening file " + path_);
    }
    if (fseeko(file.Get(), readOffset_, SEEK_SET) != 0)
    {
        Fatal(diagnostics_, kMeteoInput,
              "cannot position " + path_ + " at line " + std::to_string(linesBeforeRead_ + 1));
    }
    std::string line;
    long lineNumber = linesBeforeRead_;
    fillCount_ = 0;
    while (fillCount_ < capacity_)
    {
        StationRecord& record = block_[fillCount_ + 1];
        LineKind kind = LineKind::EndOfData;
        MeteoDate date;
        if (ReadLine(file.Get(), line, diagnostics_, path_))
        {
            ++lineNumber;
            std::size_t position = 0;
            kind = ParseDate(line, position, lineNumber, date);
            if (kind == LineKind::Blank)
            {
                continue;
            }
            if (kind == LineKind::Record)
            {
                ParsePayload(line, position, lineNumber, record);
            }
        }
        ++fillCount_;
        if (kind == LineKind::EndOfData)
        {
            record.year = record.month = record.day = record.hour = 0;
            break;
        }
        record.year = date.year;
        record.month = date.month;
        record.day = date.day;
        record.hour = date.hour;
    }
    cursor_ = 1;
    readOffset_ = ftello(file.Get());
    linesBeforeRead_ = lineNumber;
    ++blocksRead_;
    CloseChecked(file, diagnostics_, path_);
}

bool StationFile::NextRecord(long endKey)
{
    if (date_.Key() >= endKey)
    {
        return false;
    }
    if (cursor_ > fillCount_)
    {
        FillBlock();
    }
    const StationRecord& record = block_[cursor_];
    if (record.year == 0 && record.month == 0 && record.day == 0)
    {
        return false;
    }
    date_ = MeteoDate{static_cast<long>(record.year), static_cast<long>(record.month),
                      static_cast<long>(record.day), static_cast<long>(record.hour)};
    std::copy(record.values.begin() + 1, record.values.end(), values_.begin() + 1);
    gridName_ = record.gridName;
    RecheckAllEqual();
    ++cursor_;
    return true;
}

void StationFile::RecheckAllEqual()
{
    allEqual_ = 1;
    bool seen = false;
    double first = 0.0;
    for (int s = 1; s <= stationCount_; ++s)
    {
        const double value = values_[s];
        if (value < -nodata_)
        {
            continue;
        }
        if (!seen)
        {
            first = value;
            seen = true;
        }
        else if (value != first)
        {
            allEqual_ = 0;
            break;
        }
    }
}

void StationFile::Rewind(const MeteoDate& start)
{
    readOffset_ = startOffset_;
    linesBeforeRead_ = startLine_ - 1;
    // The start record is read again, so no earlier date constrains it.
    haveLast_ = false;
    fillCount_ = 0;
    cursor_ = capacity_ + 1;
    date_ = start;
}
