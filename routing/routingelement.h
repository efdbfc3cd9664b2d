#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/calendar.h"
#include "framework/columnrange.h"
#include "framework/memory_handling.h"

class DiagStream;
class TimeSeriesTable;
struct GridPoolEntry;
struct TracerDefinition;

// What a routing description hands to its abstractions and reservoirs (InitElement): its own
// settings and, for the reservoirs, the grid.
struct RoutingElementContext
{
    DiagStream* logger = nullptr;
    int tracerCount = 0;
    const TracerDefinition* tracers = nullptr;  // entries 1 to tracerCount
    int subbasinCode = 0;                       // TG of the description
    double area = 0.0;                          // km2, TGArea
    double areaFactor = 1.0;                    // TGFactor; the effective area is area / factor
    double timeStep = 0.0;                      // minutes
    const char* initialStateDirectory = nullptr;
    const char* outputDirectory = nullptr;
    // Reservoirs and lakes
    GridPoolEntry* gridPool = nullptr;
    const int* zoneIndex = nullptr;  // subbasin index by subbasin code
    int subbasinCount = 0;
    int maxZoneCode = 0;
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;
    int lastRow = 0;
    const ColumnRange* columnRange = nullptr;
    double cellsize = 0.0;  // m
    double nodata = 0.0;
    int lakeFlowControl = 0;  // "[lake_model]" flow control; 0 for plain reservoirs
    int lakeReadGrids = 0;
    // Per tracer (1..tracerCount) the routing's decay factor of one time step; 1 for tracers that
    // do not decay.
    const double* decayPerStep = nullptr;
};

// The start of the run: a dated input is positioned there.
struct RoutingDate
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    bool operator==(const RoutingDate&) const = default;
};

// Minutes from 1.1.1970 0 h to a date of the Gregorian calendar (years below 1000 counting from
// 1900), so that dates compare and step across months and leap days; hour 24 is hour 0 of the
// next day. kNoMinutes for a date that is no calendar date.
inline constexpr std::int64_t kNoMinutes = INT64_MIN;
std::int64_t MinutesOfDate(const RoutingDate& date);
// The date of minutes from 1.1.1970 0 h, its hour 0 to 23.
RoutingDate DateOfMinutes(std::int64_t minutes);

// Logs "FATAL: " + what when a stream is given, then throws code.
[[noreturn]] void RoutingFault(DiagStream* logger, int code, const std::string& what);

// Puts directory in front of name unless name begins with "/" or "~" or no directory is given; a
// result beyond 1200 characters is fatal (40).
void MakeFullPath(DiagStream* logger, const char* directory, std::string& name);

// Rewinds file and reads it line by line until the first word of a line is header; the file then
// stands behind that line, whose number (from 1) it returns. The end of the file first is fatal
// (34).
int FindElementSection(DiagStream* logger, std::FILE* file, const std::string& header);

// How a search for a date in a time-series table ended.
enum class DateSearch
{
    kFound,
    kEnd,          // the date is not in the file
    kFormatError,  // a row before it could not be read
    // The table stands on a row of the date's time with the day's end written the other way
    // (hour 0 of the next day for hour 24, or the reverse): DayEndNote says so.
    kOtherDayEnd,
};
// Moves through the table from its current row on (MoveRow(-1) first to begin with the current
// row) until a row carries date.
DateSearch SeekDate(TimeSeriesTable& table, const RoutingDate& date);
// Whether the dates (years below 1000 counting from 1900) are one time, the day's end written as
// hour 24 in one and hour 0 of the next day in the other.
bool OtherDayEnd(const RoutingDate& a, const RoutingDate& b);
// Why the table's current row does not serve the step dated wanted (calendar::DayEndFormNote).
std::string DayEndNote(const TimeSeriesTable& table, const RoutingDate& wanted);
// The same for a row dated found on line.
std::string DayEndNote(const RoutingDate& wanted, const RoutingDate& found, std::int64_t line);
// "day.month.year hour h".
std::string RoutingDateText(const RoutingDate& date);
// The text of a WARNING where value column (from 0 after the date) of table, read as what, is its
// first and looks like minutes (TimeSeriesTable::FirstColumnLooksLikeMinutes); empty otherwise.
// Either a value of one whole number or the minutes of the rows' time: the run cannot tell.
std::string MinutesColumnWarning(const TimeSeriesTable& table, std::int64_t valueColumn,
                                 const std::string& what);
// Where a table's rows ended before the step dated wanted: "The file's rows end at line 49
// (21.6.2000 23 h), before the row of the step 21.6.2000 24 h".
std::string TimeSeriesEndNote(const TimeSeriesTable& table, const RoutingDate& wanted);
// "error analysing or reading <file> at row <line> or before ..." for a table whose row could not
// be read.
std::string TimeSeriesFormatMessage(const TimeSeriesTable& table);

// Rows of an element's output buffer: rowsPerBuffer rows (at least 1) of valuesPerRow values fill
// about bufferBytes; rows are filled from 1.
struct ElementOutputBuffer
{
    long rowsPerBuffer = 0;
    long rowsBuffered = 0;
    long valuesPerRow = 0;
    std::vector<double> rows;  // rows 0..rowsPerBuffer, each valuesPerRow values

    void Prepare(long rowBytes, long values);
    bool Full() const { return rowsBuffered >= rowsPerBuffer; }
    // The next row, dated; returns where its values after the date go. The caller flushes a full
    // buffer before.
    double* NextRow(long year, long month, long day, long hour);
};

// Appends the buffered rows to file ("a+") and empties the buffer: the date as "%2.0lf" numbers,
// then valuesAfterDate values as "%lg", tab-separated. SIGINT is ignored while the file is open.
// A file that cannot be opened is fatal (65), a failed write too (18).
void FlushElementRows(DiagStream* logger, const std::string& file, ElementOutputBuffer& buffer,
                      long valuesAfterDate);
inline constexpr long kElementBufferBytes = 2097152;
// An output row begins with year, month, day and hour.
inline constexpr long kRowDateValues = 4;
