/*
 * Reads a table of station values, or a list of grid names, by date and hands it out one record at
 * a time. ReadHeader must run first, since its station count sizes the arrays; SeekStartDate then
 * makes the start record current, and AllocateBlock prepares the read-ahead block that NextRecord
 * empties and FillBlock refills. Between reads the file is closed, and only a byte offset and a
 * line count carry the position over. ParseDate and ParseValues check each line they are given,
 * and what they count along the way feeds the warnings of ReportColumns and ReportReading.
 */
#include "meteo/stationfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "framework/calendar.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/filehelpers.h"
#include "framework/valuerange.h"
#include "meteo/inputchecks.h"
#include "meteo/inputlines.h"
#include "meteo/stationranges.h"

namespace
{

constexpr int kDateColumns = 4;

// A statistic as a message shows it: four significant digits.
double Rounded(double value)
{
    // Zero has no finite logarithm, and NaN or infinity has no scale to round by, so these come
    // back unchanged.
    if (value == 0.0 || !std::isfinite(value))
    {
        return value;
    }
    // The scale moves the fourth significant digit to the units place. For 287.654 the logarithm's
    // floor is 2, the scale is 10, 2876.54 rounds to 2877 and the result is 287.7. For 0.0123456
    // the floor is -2, the scale is 100000 and the result is 0.01235.
    const double scale = std::pow(10.0, 3.0 - std::floor(std::log10(std::fabs(value))));
    return std::round(value * scale) / scale;
}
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

// The callers go on to use the token or number they have just refused without returning
// themselves, so they depend on this call ending the run.
void StationFile::LineError(long line, const std::string& what) const
{
    Fatal(diagnostics_, kMeteoInput,
          std::string(gridList_ ? "error in grid list " : "error in station file ") + path_ +
              ", line " + std::to_string(line) + ": " + what);
}

// Expects position to stand behind the date and the additional columns, where ParseDate leaves it.
// A grid list fills only the record's gridName and a station file only its values, so the other
// member keeps what it held before.
void StationFile::ParsePayload(const std::string& line, std::size_t& position, long lineNumber,
                               StationRecord& record)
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

// Establishes the station count and everything sized by it, so it has to run before the start date
// is sought or a block is allocated. The file is closed at the end; SeekStartDate opens it again
// and passes over these lines.
void StationFile::ReadHeader()
{
    diagnostics_ << "reading station description for " << variableName_ << " from " << path_
                 << " ...";
    FileCloser file(OpenInputFile(&diagnostics_, path_, "r", kMeteoInput, true));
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
    // Stations are numbered from 1 here and in the coordinate, value, name and column arrays.
    // Element 0 is padding, which is why the count below is the size less one.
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

    // Until a record is read every station counts as missing. SeekStartDate takes the size of its
    // start record from this array, so the length of station count plus one must be kept.
    values_.assign(stationCount_ + 1, missing_);
    work_.assign(stationCount_ + 1, 0.0);
}

// Reads the date columns and the additional columns and leaves position at the first value.
// Besides classifying the line it advances the state that orders the records: a Record result
// replaces the last date, while a blank line or an end marker leaves it alone. Lines must
// therefore be passed in file order, and haveLast_ cleared before reading restarts further up.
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
    // The end marker has to be recognised before the year rule is applied: 0 0 0 would otherwise
    // become year 1900 with month 0 and be refused as a date. The hour plays no part in the
    // marker.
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
                                  ", hour " + std::to_string(date.hour) +
                                  meteoinput::ImpossibleDateReason(date));
    }
    // The last date outlives a call of FillBlock, so the first record of a block is also compared
    // with the final record of the block before it.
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
    // The step is taken once, from the first two neighbouring records met, and is not changed by
    // later gaps: records at 6 and 12 hours of one day give 6. It is set before the line's values
    // are parsed, so the range check of that same line can already use it.
    if (haveLast_ && stepHours_ == 0)
    {
        stepHours_ = inputchecks::HoursSinceEpoch(date) - inputchecks::HoursSinceEpoch(lastDate_);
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

// Writes elements 1 to stationCount_ through a bare pointer, so the caller must supply an array of
// at least stationCount_ + 1 values. Each value is classified, checked, gathered if a report is
// pending, and stored as read or as missing_; the scaling factor is used for checks and reports
// and is not applied to what is stored.
void StationFile::ParseValues(const std::string& line, std::size_t& position, long lineNumber,
                              double* values)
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
        // The grids' nodata value marks a missing value whatever N: taken as a value, it would
        // reach the grid as a temperature (or a precipitation) of -9999.
        const bool missing = value < -nodata_ || value > nodata_ || value == check_.gridNodata;
        // Infinity lies beyond nodata_ and would pass as missing, so it is sent to the check
        // explicitly. A NaN fails all the comparisons above, counts as not missing and gets there
        // too. With nodata 9999, the value 9999 is still checked and kept, while 10000 is stored
        // as -10000.
        if (!std::isfinite(value) || !missing)
        {
            CheckValue(lineNumber, s, value);
        }
        if (gathering_)
        {
            AddToColumn(s, value, missing);
        }
        values[s] = missing ? missing_ : value;
    }
    // A value for a station that line 2 does not list has no station to go to: dropped, and
    // counted for the WARNING, as a missing one would be refused.
    if (NextToken(line, position, token) && lineNumber > countedThrough_)
    {
        // Only the first such row has its values counted. The token just read is number
        // stationCount_ + 1, and the loop adds those behind it: five values for three stations
        // start at 4 and end at 5.
        if (extraRows_++ == 0)
        {
            extraLine_ = lineNumber;
            extraValues_ = stationCount_ + 1;
            while (NextToken(line, position, token))
            {
                ++extraValues_;
            }
        }
    }
    // Raised only after the whole row is done, so that several noisy values in one row all count.
    // Rows read again after a Rewind are not above this mark and add nothing to the noise and
    // extra-value counts.
    countedThrough_ = std::max(countedThrough_, lineNumber);
    if (gathering_)
    {
        ++gatheredRecords_;
        gatheredFirstLine_ = gatheredFirstLine_ == 0 ? lineNumber : gatheredFirstLine_;
        gatheredLastLine_ = lineNumber;
    }
}

std::string StationFile::StationText(int station) const
{
    std::string text = "station " + std::to_string(station);
    if (names_.size() == static_cast<std::size_t>(stationCount_) + 1)
    {
        text.append(" (").append(names_[static_cast<std::size_t>(station)]).append(")");
    }
    return text;
}

// Judges the value after scaling, since the ranges are those of the scaled quantity. Without a
// known variable a finite value passes and anything else is refused. Noise is counted and let
// through, and what is left goes to CheckRange with the place and station for its message.
void StationFile::CheckValue(long lineNumber, int station, double value)
{
    const double scaled = value * check_.scalingFactor;
    const StationVariableRange* variable = check_.variable;
    const double step = static_cast<double>(stepHours_);
    const StationValueClass kind =
        variable != nullptr
            ? variable->Classify(scaled, step)
            : (std::isfinite(scaled) ? StationValueClass::Valid : StationValueClass::Refused);
    if (kind == StationValueClass::Valid)
    {
        return;
    }
    if (kind == StationValueClass::Noise)
    {
        // The order of the two conditions matters: the counter moves only for lines not yet
        // counted, and its old value of zero selects the first case, whose line, station and
        // unscaled value ReportReading later prints.
        if (lineNumber > countedThrough_ && noiseCount_++ == 0)
        {
            noiseLine_ = lineNumber;
            noiseStation_ = station;
            noiseValue_ = value;
        }
        return;
    }
    const std::string place = FilePlace(path_, lineNumber);
    const std::string key = ValueKey(station, value);
    if (variable == nullptr)
    {
        CheckRange(diagnostics_, place, key, scaled, ValueRange{}, kMeteoInput);
        return;
    }
    CheckRange(diagnostics_, place, key, scaled, variable->Accepted(step),
               variable->RefusalHint(scaled, step), kMeteoInput);
}

// The scaled value is what the range check reports. With a factor other than 1 the key therefore
// also quotes the value as it stands in the file, so that a reader can find it there.
std::string StationFile::ValueKey(int station, double value) const
{
    std::string key = variableName_ + " of " + StationText(station);
    if (check_.scalingFactor != 1.0)
    {
        key.append(" ").append(ValueText(value)).append(" times the scaling factor ");
        key.append(ValueText(check_.scalingFactor)).append(",");
    }
    return key;
}

// Keeps sums and extremes in scaled units. Of the missing values only finite ones above nodata_
// are recorded, because those may be real data in another unit; a missing value that is not above
// nodata_ leaves the column untouched.
void StationFile::AddToColumn(int station, double value, bool missing)
{
    Column& column = columns_[static_cast<std::size_t>(station)];
    const double scaled = value * check_.scalingFactor;
    if (!missing)
    {
        ++column.valid;
        column.sum += scaled;
        column.largest = std::max(column.largest, scaled);
    }
    else if (value > nodata_ && std::isfinite(scaled))
    {
        ++column.beyondCount;
        column.beyondLow = std::min(column.beyondLow, scaled);
        column.beyondHigh = std::max(column.beyondHigh, scaled);
    }
}

// Judges the start record together with the first block, as both were parsed while gathering_ was
// set. Clearing the flag first makes this happen once per SeekStartDate. A grid list has no
// columns to judge.
void StationFile::ReportColumns()
{
    gathering_ = false;
    if (gridList_ || gatheredRecords_ == 0)
    {
        return;
    }
    const std::string records = "the first " + std::to_string(gatheredRecords_) +
                                " records (lines " + std::to_string(gatheredFirstLine_) + " to " +
                                std::to_string(gatheredLastLine_) + ")";
    const StationVariableRange* variable = check_.variable;
    const double step = static_cast<double>(stepHours_);
    // Values above N read as missing: a unit whose values lie beyond N (Pa, J/m²) loses them
    // without a word. Stations without any valid value, and stations whose values beyond N look
    // like another unit, each said once.
    for (const bool silent : {true, false})
    {
        int count = 0;
        int first = 0;
        Column beyond;
        for (int s = 1; s <= stationCount_; ++s)
        {
            const Column& column = columns_[static_cast<std::size_t>(s)];
            // The first pass keeps stations without any valid value, the second those that have
            // valid values and also some beyond nodata_. A station thus appears in at most one of
            // the two warnings.
            if ((column.valid == 0) != silent || (!silent && column.beyondCount == 0))
            {
                continue;
            }
            first = count++ == 0 ? s : first;
            // The values beyond nodata_ are pooled over all stations of the pass, so the unit is
            // guessed from their joint span, whereas the text names the first station and merely
            // counts the others.
            beyond.beyondCount += column.beyondCount;
            beyond.beyondLow = std::min(beyond.beyondLow, column.beyondLow);
            beyond.beyondHigh = std::max(beyond.beyondHigh, column.beyondHigh);
        }
        const std::string looksLike =
            variable != nullptr && beyond.beyondCount > 0
                ? variable->LooksLike(beyond.beyondLow, beyond.beyondHigh, step)
                : std::string();
        // Values beyond N that the variable's own unit holds (a day's or two days' radiation
        // above N = 9999): the nodata value is too low, whatever other unit they may fit.
        const ValueRange own = variable != nullptr ? variable->Range(step) : ValueRange{};
        const bool ownUnit = variable != nullptr && beyond.beyondCount > 0 &&
                             own.Holds(beyond.beyondLow) && own.Holds(beyond.beyondHigh);
        // Stations without a valid value are reported in any case. Stations with some valid values
        // are reported only if the values beyond nodata_ fit another unit or the variable's own
        // range; otherwise they are taken for ordinary missing markers.
        if (count == 0 || (!silent && looksLike.empty() && !ownUnit))
        {
            continue;
        }
        const Column& column = columns_[static_cast<std::size_t>(first)];
        std::string text =
            "WARNING: " + FilePlace(path_) + ": " + StationText(first) + " of " + variableName_;
        if (silent)
        {
            text += " has no valid value in " + records;
            text += count > 1 ? ", nor have " + std::to_string(count - 1) + " more station(s)" : "";
        }
        else
        {
            text += " has " + std::to_string(column.beyondCount) +
                    " value(s) beyond the nodata value " + ValueText(nodata_) + " in " + records;
            text +=
                count > 1 ? ", and so have " + std::to_string(count - 1) + " more station(s)" : "";
        }
        if (!looksLike.empty() || ownUnit)
        {
            text += "; their values above " + ValueText(nodata_) + " (" +
                    ValueText(beyond.beyondLow) + " to " + ValueText(beyond.beyondHigh) +
                    ") count as missing";
            if (ownUnit)
            {
                text += " although " + std::string(own.unit) +
                        " holds them (give a nodata value above them)";
            }
            if (!looksLike.empty())
            {
                text += (ownUnit ? "; they also look like " : ", and look like ") + looksLike;
            }
        }
        else
        {
            text += ": every value lies beyond the nodata value " + ValueText(nodata_) +
                    " or is the grids' nodata value " + ValueText(check_.gridNodata) +
                    ", and counts as missing";
        }
        diagnostics_ << text << DiagStream::kEndEntry;
    }
    // Units that no single value betrays, told by a day of records or more.
    if (variable == nullptr || step * static_cast<double>(gatheredRecords_) < 24.0)
    {
        return;
    }
    const ValueRange physical = variable->Range(step);
    for (const DeliveredUnit& unit : variable->delivered)
    {
        int count = 0;
        int first = 0;
        for (int s = 1; s <= stationCount_; ++s)
        {
            const Column& column = columns_[static_cast<std::size_t>(s)];
            if (column.valid == 0)
            {
                continue;
            }
            const double mean = column.sum / static_cast<double>(column.valid);
            // A column is suspect if its mean is too high, or if even its largest value would
            // still fit the range after conversion. With a factor of 100, an offset of 0 and an
            // upper limit of 100, a largest value of 0.9 becomes 90 and is suspect, while 60
            // becomes 6000 and is not. A column without a positive value says nothing by the
            // second test.
            const bool looks = mean > unit.columnMeanAbove ||
                               (unit.columnLargestFits && column.largest > 0.0 &&
                                column.largest * unit.factor + unit.offset <= physical.high);
            if (looks)
            {
                first = count++ == 0 ? s : first;
            }
        }
        if (count == 0)
        {
            continue;
        }
        const Column& column = columns_[static_cast<std::size_t>(first)];
        // The count may mix stations caught by either test, so the test is repeated for the first
        // one to word the message by the reason that applies to it.
        const bool byMean = column.sum / static_cast<double>(column.valid) > unit.columnMeanAbove;
        std::string text =
            "WARNING: " + FilePlace(path_) + ": " + StationText(first) + " of " + variableName_ +
            (byMean ? " averages " + ValueText(Rounded(column.sum / column.valid))
                    : " reaches no more than " + ValueText(Rounded(column.largest))) +
            " " + std::string(physical.unit) + " over " + records;
        if (count > 1)
        {
            text += ", and so do " + std::to_string(count - 1) + " more station(s)";
        }
        text += ": it looks like " + std::string(unit.unit) + ": " + std::string(unit.conversion) +
                " (the values are taken as " + std::string(physical.unit) + ")";
        diagnostics_ << text << DiagStream::kEndEntry;
    }
}

void StationFile::ReportReading() const
{
    if (noiseCount_ > 0)
    {
        // Only Classify yields Noise, and CheckValue calls it only when a variable is set, so a
        // count above zero implies that the pointer is not null.
        const StationVariableRange& variable = *check_.variable;
        const double step = static_cast<double>(stepHours_);
        WarnValue(diagnostics_, FilePlace(path_, noiseLine_), ValueKey(noiseStation_, noiseValue_),
                  noiseValue_ * check_.scalingFactor,
                  "beyond the range " + variable.Range(step).Text() +
                      " by no more than sensor noise (" + variable.Accepted(step).Text() + "); " +
                      std::to_string(noiseCount_) +
                      " such value(s) in the file, this the first: taken as read" +
                      (check_.limitsText.empty() ? "" : "; " + check_.limitsText));
    }
    if (extraRows_ > 0)
    {
        WarnValue(diagnostics_, FilePlace(path_, extraLine_), "values after the date", extraValues_,
                  "more than the " + std::to_string(stationCount_) + " stations of line 2; " +
                      std::to_string(extraRows_) +
                      " row(s) of the file hold more, this the first: the values after the " +
                      std::to_string(stationCount_) + " stations' are dropped");
    }
}

// Looks ahead to the next line that is not blank and returns the hours from date to it, or 0 if it
// gives no usable later date. A result of 0 leaves the step open, and ParseDate then derives it
// from the next record.
long StationFile::PeekStepHours(std::FILE* file, const MeteoDate& date)
{
    const long long at = ftello(file);
    std::string line;
    long hours = 0;
    while (ReadLine(file, line, diagnostics_, path_))
    {
        std::size_t position = 0;
        std::string_view token;
        long fields[kDateColumns] = {0, 0, 0, 0};
        int read = 0;
        while (read < kDateColumns && NextToken(line, position, token) &&
               ParseWhole(token, fields[read]))
        {
            ++read;
        }
        if (read == 0 && position >= line.size())
        {
            continue;  // a blank line
        }
        MeteoDate next{fields[0], fields[1], fields[2], fields[3]};
        next.year += next.year >= 0 && next.year <= 99 ? 1900 : 0;
        // Whatever is wrong with the line is said when it is read as a record.
        if (read == kDateColumns && !meteoinput::ImpossibleDate(next))
        {
            hours = std::max(
                0L, inputchecks::HoursSinceEpoch(next) - inputchecks::HoursSinceEpoch(date));
        }
        break;
    }
    // The position must be restored, because SeekStartDate afterwards takes the offset of the
    // first block from this same handle.
    if (fseeko(file, at, SEEK_SET) != 0)
    {
        Fatal(diagnostics_, kMeteoInput, "cannot position " + path_ + " after its start record");
    }
    return hours;
}

// Finds the last date from the end of the file without reading the rest. It reports failure by
// returning false instead of stopping the run, and last may be relied on only after true. A file
// whose last line is the end marker also gives false.
bool StationFile::LastDate(MeteoDate& last) const
{
    // The last line of any station file fits: dates and a few thousand stations' values.
    constexpr long kTailBytes = 1L << 20;
    FileCloser file(std::fopen(path_.c_str(), "rb"));
    if (file.Get() == nullptr || std::fseek(file.Get(), 0, SEEK_END) != 0)
    {
        return false;
    }
    const long size = std::ftell(file.Get());
    const long from = std::max(0L, size - kTailBytes);
    if (size <= 0 || std::fseek(file.Get(), from, SEEK_SET) != 0)
    {
        return false;
    }
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    tail.resize(std::fread(tail.data(), 1, tail.size(), file.Get()));
    const std::size_t end = tail.find_last_not_of(" \t\r\n");
    if (end == std::string::npos)
    {
        return false;
    }
    const std::size_t lineStart = tail.rfind('\n', end);
    // Without a line break in a tail that does not reach back to the start of the file, the last
    // line may be cut at its front, and its first numbers would not be the date.
    if (lineStart == std::string::npos && from > 0)
    {
        return false;
    }
    const std::string line =
        tail.substr(lineStart == std::string::npos ? 0 : lineStart + 1, end + 1);
    long fields[4] = {0, 0, 0, 0};
    if (std::sscanf(line.c_str(), "%ld %ld %ld %ld", &fields[0], &fields[1], &fields[2],
                    &fields[3]) != 4 ||
        (fields[0] == 0 && fields[1] == 0 && fields[2] == 0))
    {
        return false;
    }
    last = MeteoDate{fields[0], fields[1], fields[2], fields[3]};
    last.year += last.year >= 0 && last.year <= 99 ? 1900 : 0;
    return !meteoinput::ImpossibleDate(last);
}

// Walks the records from the first one, parsing only their dates until the start is met, so values
// before the start are neither checked nor gathered. It needs the sizes set by ReadHeader. On
// success the start record is current and reading is set to go on behind it.
void StationFile::SeekStartDate(const MeteoDate& start)
{
    diagnostics_ << "looking for starting date " << start.day << "." << start.month << "."
                 << start.year << " for " << variableName_ << " in " << path_;
    // Opened in binary mode like the handle in FillBlock, so that the byte offsets taken here with
    // ftello can be used there for seeking.
    FileCloser file(OpenInputFile(&diagnostics_, path_, "rb", kMeteoInput, true));
    if (file.Get() == nullptr)
    {
        Fatal(diagnostics_, kMeteoInput, "\nerror opening file " + path_);
    }
    const auto notFound = [&](const std::string& note = {})
    {
        Fatal(diagnostics_, kStartDateNotFound,
              "\nfile " + path_ + " dosnt contain date " + std::to_string(start.day) + "." +
                  std::to_string(start.month) + "." + std::to_string(start.year) + ", hour " +
                  std::to_string(start.hour) + "(feof)!" + note);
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
        // Taken before the line is read, so it marks where the record begins; if this proves to be
        // the start record, Rewind returns to it.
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
            // The start's time with its day's end written the other way (hour 0 of the next day
            // for 24): a record is met at its date as written, so name the way the file has.
            const calendar::Date wanted{start.year, start.month, start.day, start.hour};
            const calendar::Date found{date.year, date.month, date.day, date.hour};
            if (calendar::OtherDayEndForm(wanted, found))
            {
                notFound(" Line " + std::to_string(lineNumber) + " holds " +
                         calendar::DateText(found) + ", the time [model_time] starts the run at, " +
                         calendar::DateText(wanted) +
                         ": a record is met at its date as written; write the start as the "
                         "records do, and the dates of every file the run reads alike");
            }
            // The next record is read only for the order check inside ParseDate. With a start on
            // day 3 and rows for days 1, 2, 4 and 3, the search stops at day 4, and reading the
            // following row reports the wrong order rather than a missing date.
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
            // Global radiation is bounded by its step: the start record as the file's first one
            // takes the interval to the next.
            if (stepHours_ == 0)
            {
                stepHours_ = PeekStepHours(file.Get(), date);
            }
            // Statistics start afresh immediately before the start record is parsed, so that it is
            // part of them. FillBlock adds the first block and has them reported.
            columns_.assign(static_cast<std::size_t>(stationCount_) + 1, Column{});
            gathering_ = true;
            gatheredRecords_ = 0;
            gatheredFirstLine_ = 0;
            // Parsed aside, so that a refused value leaves the current values as they were.
            StationRecord startRecord;
            startRecord.values.assign(values_.size(), missing_);
            ParsePayload(line, position, lineNumber, startRecord);
            values_.swap(startRecord.values);
            gridName_ = startRecord.gridName;
            startOffset_ = offset;
            startLine_ = lineNumber;
            break;
        }
    }
    // The start record is the first step's: its stations all equal, the cells take their value as
    // from every later record, not interpolated (which may round it by a bit), or a warm start
    // would not continue the run that passed this date exactly.
    RecheckAllEqual();
    diagnostics_ << DiagStream::kEndEntry;
    // The start record is already current, so the first block begins with the line behind it. The
    // line count has to move together with the offset, or messages would name wrong lines.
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

// Estimates the size of a record from its values, including the unused element 0, plus a fixed
// share: 99 stations give 100 * 8 + 32 = 832 bytes. However many stations there are, at least one
// record fits.
int StationFile::BlockCapacityFor(int stationCount)
{
    const long recordBytes = (static_cast<long>(stationCount) + 1) * 8 + 32;
    return static_cast<int>(std::max(1L, kMaxBlockBytes / recordBytes));
}

// Must follow ReadHeader, because every slot gets its full length here and ParseValues writes into
// it without checking the size. Slot 0 stays unused. The cursor is placed beyond the empty fill
// count, which makes the next NextRecord read from the file.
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
    // Blank lines take no slot. The end marker and the end of the file both take one, with a date
    // of zeros that tells NextRecord to stop. If the data end exactly with a full block, the next
    // fill meets the end at once and stores it in slot 1.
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
    // Runs after the file is closed and the new position stored, so the report sees a finished
    // block; it clears gathering_, and later blocks skip it.
    if (gathering_)
    {
        ReportColumns();
    }
}

// Brings the column warnings forward to before the first step. The block it reads is not lost: the
// cursor stands at slot 1 and NextRecord serves from it. It needs an allocated block, and does
// nothing once the report has been made.
void StationFile::ReportFirstBlock()
{
    if (gathering_)
    {
        FillBlock();
    }
}

bool StationFile::NextRecord(long endKey)
{
    // The current date is tested, not the one to come, so the record that first reaches or passes
    // endKey is still made current; the call after that returns false.
    if (date_.Key() >= endKey)
    {
        return false;
    }
    if (cursor_ > fillCount_)
    {
        FillBlock();
    }
    const StationRecord& record = block_[cursor_];
    // The cursor does not move past the end slot, so further calls return false again without
    // reading the file, and the last record stays current.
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

// Missing stations are ignored, so the flag also stays 1 when one station or none has a value.
// With nodata 9999, the values 5, -10000, 5 leave it at 1, and 5, -10000, 6 set it to 0. It has to
// be renewed whenever values_ changes.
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

// Only resets positions; the current values stay as they are until NextRecord reads the start
// record again. The offset belongs to the record SeekStartDate found, so start should be that same
// date.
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
