/*
 * Supplies the groundwork for routing elements: conversion between dates and minutes, the search
 * for control-file sections and dated table rows, the wording of messages about rows that do not
 * serve, and buffered output rows. SeekDate moves a table and tells how the search ended; the note
 * functions then read that table's current row and line, so they belong before its next move. An
 * ElementOutputBuffer needs Prepare first, then one NextRow per output row, with FlushElementRows
 * once Full holds and again at the end for the remaining rows.
 */
#include "routing/routingelement.h"

#include <algorithm>
#include <chrono>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "routing/linereader.h"
#include "routing/timeseriestable.h"

namespace
{

constexpr std::int64_t kMinutesPerDay = 1440;
constexpr std::int64_t kMinutesPerHour = 60;

}  // namespace

std::int64_t MinutesOfDate(const RoutingDate& date)
{
    using namespace std::chrono;
    // Values below 1 are turned away before the casts to unsigned, which would wrap a negative
    // month or day into a large number; the upper limits, such as 30 days in April, are left to
    // ok().
    if (date.month < 1 || date.day < 1 || date.hour < 0 || date.hour > 24)
    {
        return kNoMinutes;
    }
    const year_month_day calendarDate{year{CenturyYear(date.year)},
                                      month{static_cast<unsigned>(date.month)},
                                      day{static_cast<unsigned>(date.day)}};
    if (!calendarDate.ok())
    {
        return kNoMinutes;
    }
    // Hour 24 needs no case of its own: 2.1.1970 24 h gives 1 * 1440 + 24 * 60 = 2880, the same as
    // 3.1.1970 0 h with 2 * 1440.
    return static_cast<std::int64_t>(sys_days{calendarDate}.time_since_epoch().count()) *
               kMinutesPerDay +
           date.hour * kMinutesPerHour;
}

RoutingDate DateOfMinutes(std::int64_t minutes)
{
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps times before 1970 right: -60 minutes fall on day -1
    // (31.12.1969), leaving a rest of -60 + 1440 = 1380 and so hour 23. Minutes past the full hour
    // are dropped in the last division.
    const sys_days days =
        floor<std::chrono::days>(sys_time<std::chrono::minutes>{std::chrono::minutes{minutes}});
    const year_month_day calendarDate{days};
    const std::int64_t rest = minutes - days.time_since_epoch().count() * kMinutesPerDay;
    return RoutingDate{static_cast<int>(calendarDate.year()),
                       static_cast<int>(static_cast<unsigned>(calendarDate.month())),
                       static_cast<int>(static_cast<unsigned>(calendarDate.day())),
                       static_cast<int>(rest / kMinutesPerHour)};
}

void RoutingFault(DiagStream* logger, int code, const std::string& what)
{
    if (logger != nullptr)
    {
        Fatal(*logger, code, what);
    }
    throw code;
}

void MakeFullPath(DiagStream* logger, const char* directory, std::string& name)
{
    if (!PrependDirectory(directory, name))
    {
        RoutingFault(logger, kRoutingLineTooLong,
                     std::string("the file name ") + directory + name + " is longer than " +
                         std::to_string(kMaxNameLength) + " characters");
    }
}

int FindElementSection(DiagStream* logger, std::FILE* file, const std::string& header)
{
    std::rewind(file);
    std::string line;
    bool ended = false;
    bool error = false;
    int number = 0;
    while (ReadTextLine(file, line, ended, error))
    {
        ++number;
        const std::size_t begin = line.find_first_not_of(" \t\r\v\f");
        if (begin == std::string::npos)
        {
            continue;
        }
        const std::size_t end = line.find_first_of(" \t\r\v\f", begin);
        // The whole first word is compared, so "[lake]" does not match "[lake2]", while text after
        // the header on its line does no harm. The '\r' among the separators lets files with CRLF
        // line ends match.
        if (line.compare(begin, end == std::string::npos ? std::string::npos : end - begin,
                         header) == 0)
        {
            return number;
        }
    }
    RoutingFault(logger, kRuleSectionMissing, "section " + header + " not found in control file");
}

DateSearch SeekDate(TimeSeriesTable& table, const RoutingDate& date)
{
    while (true)
    {
        table.NextRow();
        if (table.FailedLine() > 0)
        {
            return DateSearch::kFormatError;
        }
        if (table.GetState() == TimeSeriesTable::kEnd)
        {
            return DateSearch::kEnd;
        }
        RoutingDate row;
        table.GetDate(row.year, row.month, row.day, row.hour);
        // Only the row's year is expanded here, and == compares the fields as they stand: date has
        // to come with its full year, since a wanted 99 would not equal a row's 1999.
        row.year = CenturyYear(row.year);
        if (row == date)
        {
            return DateSearch::kFound;
        }
        // Rows follow each other in time: the date's own row cannot follow this one.
        if (OtherDayEnd(row, date))
        {
            return DateSearch::kOtherDayEnd;
        }
    }
}

namespace
{

calendar::Date CalendarDate(const RoutingDate& date)
{
    return {CenturyYear(date.year), date.month, date.day, date.hour};
}

}  // namespace

bool OtherDayEnd(const RoutingDate& a, const RoutingDate& b)
{
    return calendar::OtherDayEndForm(CalendarDate(a), CalendarDate(b));
}

std::string DayEndNote(const TimeSeriesTable& table, const RoutingDate& wanted)
{
    RoutingDate row;
    table.GetDate(row.year, row.month, row.day, row.hour);
    return DayEndNote(wanted, row, table.CurrentLine());
}

std::string DayEndNote(const RoutingDate& wanted, const RoutingDate& found, std::int64_t line)
{
    return calendar::DayEndFormNote(CalendarDate(wanted), CalendarDate(found),
                                    static_cast<long>(line));
}

std::string RoutingDateText(const RoutingDate& date)
{
    return calendar::DateText(CalendarDate(date));
}

std::string MinutesColumnWarning(const TimeSeriesTable& table, std::int64_t valueColumn,
                                 const std::string& what)
{
    double minute = 0.0;
    std::int64_t rows = 0;
    if (valueColumn != 0 || !table.FirstColumnLooksLikeMinutes(minute, rows))
    {
        return {};
    }
    return table.FileName() + ": the first column after the date (the 5th of a row) holds " +
           ValueText(minute) + " in each of its first " + std::to_string(rows) +
           " rows and another column follows it, as a column of minutes would (\"year month day "
           "hour minute value\"): it is read as " +
           what + "; a row holds year, month, day and hour before its values";
}

std::string TimeSeriesEndNote(const TimeSeriesTable& table, const RoutingDate& wanted)
{
    std::string note = "The file's rows end";
    if (table.CurrentLine() > 0)
    {
        RoutingDate last;
        table.GetDate(last.year, last.month, last.day, last.hour);
        note +=
            " at line " + std::to_string(table.CurrentLine()) + " (" + RoutingDateText(last) + ")";
    }
    return note + ", before the row of the step " + RoutingDateText(wanted);
}

std::string TimeSeriesFormatMessage(const TimeSeriesTable& table)
{
    if (!table.FailedCause().empty())
    {
        return "error in file " + table.FileName() + ", line " +
               std::to_string(table.FailedLine()) + ": " + table.FailedCause();
    }
    return "error analysing or reading " + table.FileName() + " at row " +
           std::to_string(table.FailedLine()) +
           " or before \n(e.g. due to wrong formatting or wrong number of columns or start date "
           "not found)";
}

double* ElementOutputBuffer::NextRow(long year, long month, long day, long hour)
{
    // Counting up first makes row 1 the first one filled. With 6 values per row it starts at index
    // 6 and its values after the date at index 10. The pointer holds until the next Prepare, which
    // reassigns the vector.
    ++rowsBuffered;
    double* row = rows.data() + rowsBuffered * valuesPerRow;
    row[0] = static_cast<double>(year);
    row[1] = static_cast<double>(month);
    row[2] = static_cast<double>(day);
    row[3] = static_cast<double>(hour);
    return row + kRowDateValues;
}

void FlushElementRows(DiagStream* logger, const std::string& file, ElementOutputBuffer& buffer,
                      long valuesAfterDate)
{
    if (buffer.rowsBuffered <= 0)
    {
        return;
    }
    // Set before the file is opened and released on leaving the function, also by a throw, so the
    // ignoring spans the whole write.
    const CtrlCIgnored ignored(ArmCtrlC);
    if (logger != nullptr)
    {
        *logger << "flushing to disk: " << file.c_str() << " (" << kElementBufferBytes
                << " buffersize)" << DiagStream::kEndEntry;
    }
    std::FILE* out = std::fopen(file.c_str(), "a+");
    if (out == nullptr)
    {
        RoutingFault(logger, kAppendOpen, "error opening reservoir file " + file);
    }
    for (long r = 1; r <= buffer.rowsBuffered; ++r)
    {
        const double* row = buffer.rows.data() + r * buffer.valuesPerRow;
        std::fprintf(out, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
        for (long v = 0; v < valuesAfterDate; ++v)
        {
            std::fprintf(out, "\t%lg", row[kRowDateValues + v]);
        }
        std::fputc('\n', out);
    }
    // Emptied before the outcome is known: a caller that catches the write error and flushes again
    // does not append the same rows twice.
    buffer.rowsBuffered = 0;
    // The error flag has to be read while the stream still exists; fclose then writes out what the
    // C library still holds and may be the first to meet a full disk.
    const bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed)
    {
        RoutingFault(logger, kWriteError, "write error " + file);
    }
}

void ElementOutputBuffer::Prepare(long rowBytes, long values)
{
    // A row longer than the whole buffer still gets one place; 64 bytes per row give 2097152 / 64
    // = 32768 rows.
    rowsPerBuffer = std::max(1L, kElementBufferBytes / rowBytes);
    rowsBuffered = 0;
    valuesPerRow = values;
    // One row more than can be buffered, because row 0 stays unused.
    rows.assign(static_cast<std::size_t>((rowsPerBuffer + 1) * valuesPerRow), 0.0);
}
