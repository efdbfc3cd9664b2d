#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errorcodes.h"
#include "framework/memory_handling.h"
#include "framework/statistictable.h"
#include "framework/zonesums.h"

class DiagStream;

// One zone statistics file: a tab-separated time series of the averages of a cell quantity per
// zone, one line per output interval or per group of intervals. The owner starts an interval
// (NewInterval), adds its own cells (AddValue) and completes the interval (CompleteInterval); the
// sums are combined over the instances, and the first instance keeps the dated lines in a buffer
// of at most kBufferBytes and appends them to the file when the buffer is full, on request
// (FlushBuffer) and at the end (CloseStatistic).
//
// The statistics code c selects mode c / 1000 and aggregation A = c mod 1000; a code below 1001
// makes every operation do nothing.
//   modes 2, 4: one column per zone of the zone table, then the total average;
//   modes 5, 6: one column per listed zone, then the total average;
//   modes 1, 3 and any other: the total average only.
// A line is stored every A intervals (never with A = 0). Over A intervals modes 1, 2 and 5 give
// the mean of the period; modes 3, 4 and 6 keep the last interval's weights and so give the sum of
// the interval averages.
class zonalstatistic
{
public:
    static constexpr long kBufferBytes = 2097152;   // line buffer: 8 bytes per value, 32 per line
    static constexpr std::size_t kNameSize = 1201;  // 1200 characters and terminator
    // Weighting-grid cells at or below this value count unweighted.
    static constexpr double kGridNodata = -9999.0;

    // status: 0 on success, 17 for a code that is no statistics code (IsStatisticCode, with a
    // FATAL naming file and code), 1 on any other failure (the statistic is then invalid and
    // inert).
    // table, tableCount: not used here (the header enters the statistic).
    // weightingGrid: optional per-cell factor over rows 1..gridRows and columns 1..gridColumns.
    // zoneTable: address of the owner's pointer to its records 0..zoneCount; the statistic keeps
    // the pointer's current value and uses count, sum and weight of the records as its sums.
    // precision: decimals of the values; 99 or more writes six significant digits.
    // fileName: relative names get directory in front (joined without separator) unless they
    // begin with '/' or '~'.
    // listCodes: listLength zone codes in ascending order, the columns of modes 5 and 6.
    zonalstatistic(int& status, DiagStream* diagnostics, StatisticEntry* table, int tableCount,
                   Matrix weightingGrid, int gridRows, int gridColumns, ZoneRecord** zoneTable,
                   int zoneCount, int statisticsCode, int precision, const char* fileName,
                   const char* directory, int listLength, const int* listCodes);
    virtual ~zonalstatistic();
    // While required (the application's set-up), a statistic whose file another live statistic
    // writes already ends its construction with code 17: both would append their lines into one
    // file under the header of the first.
    static void RequireDistinctFiles(bool required);
    // While one lives (the writes at the end of a run), a statistic that cannot be written is
    // named with the instance and the cause, kept for the run's end (statefile::OutputFailed), and
    // keeps no other statistic from its lines.
    class KeepGoingOnFailure
    {
    public:
        KeepGoingOnFailure();
        ~KeepGoingOnFailure();
        KeepGoingOnFailure(const KeepGoingOnFailure&) = delete;
        KeepGoingOnFailure& operator=(const KeepGoingOnFailure&) = delete;
    };
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    // Opens the file with a C library mode ("wt" for the header, "a+" for lines); failure is
    // fatal, code 15.
    virtual void OpenFile(const char* mode);
    // Closes the file; a failed write before is fatal, code 18 (what this opening wrote is taken
    // back), a failed close is fatal, code 16.
    virtual void CloseFile();
    // Appends the stored lines to the file; SIGINT is ignored meanwhile and re-armed afterwards.
    virtual void FlushBuffer();
    // Adds one cell to the sums of zone (1..zoneCount). Not synchronised; the cells go row after
    // row, each row in column order, so that the sums are the same bits at any number of
    // instances (RowOrderedZoneSums).
    virtual void AddValue(int row, int column, int zone, double value, double weight);
    // AddValue without the virtual call, for loops over many cells.
    void AddCell(int row, int column, int zone, double value, double weight)
    {
        if (!Active())
        {
            return;
        }
        if (weightingGrid_ != nullptr && row >= 1 && row <= gridRows_ && column >= 1 &&
            column <= gridColumns_)
        {
            const double g = weightingGrid_[row][column];
            if (g > kGridNodata)
            {
                rowSums_.Add(row, column, zone, weight, value * g * weight, g * weight);
                return;
            }
        }
        rowSums_.Add(row, column, zone, weight, value * weight, weight);
    }
    // The same for an owner that weighs the cell itself: count, sum and weight are its addends.
    void AddSums(int row, int column, int zone, double count, double sum, double weight)
    {
        if (Active())
        {
            rowSums_.Add(row, column, zone, count, sum, weight);
        }
    }
    // The sums of zone in row, to which an owner adds the cells from column on in column order
    // until its next call; null where it adds them one by one (AddSums).
    RowZoneSums* RowSums(int row, int column, int zone)
    {
        return Active() ? rowSums_.Sums(row, column, zone) : nullptr;
    }
    // Room for pieces sums (of a zone in a row, or of a cell of the first row), allocated now,
    // before the interval's first cell.
    void ReserveRowSums(std::size_t pieces)
    {
        if (Active())
        {
            rowSums_.Resize(zoneCount_, pieces);
        }
    }
    // Starts an interval: clears the sums of records 0..zoneCount.
    virtual void NewInterval();
    // Ends an interval; reduce > 0 first combines the sums over all instances (collective), after
    // which only the first instance goes on. Sums that the owner wrote into the zone records
    // directly are added after the cells' sums.
    virtual void CompleteInterval(long year, long month, long day, long hour, int reduce);
    // First instance only: writes the three header lines, replacing the file, and enters the
    // statistic into the first free entry of the table. Returns the entry's index, -1 when the
    // statistic writes nothing or the table has no free entry. SIGINT is ignored while the file
    // is open and set back to its default action afterwards.
    virtual int WriteHeader(const char* name, const char* module, StatisticEntry* table,
                            int tableCount);
    // Flushes the stored lines, clears the statistic's table entry and releases the buffers; the
    // statistic is inert afterwards.
    virtual void CloseStatistic();

    bool Valid() const { return valid_; }
    int Mode() const { return mode_; }
    int Aggregation() const { return aggregation_; }
    long ValuesPerLine() const { return valuesPerLine_; }
    long Capacity() const { return capacity_; }
    long StoredLines() const { return storedLines_; }
    const std::string& FileName() const { return fileName_; }
    // Whether cells added now enter the sums: owners skip their loops over cells otherwise.
    bool Active() const { return mode_ >= 1 && !closed_; }
    // Values of the last stored line, positions 1..ValuesPerLine().
    const double* CurrentValues() const { return currentValues_.data(); }

protected:
    // Modes whose columns are all zones, the listed zones, or none.
    bool AllZoneColumns() const { return mode_ == 2 || mode_ == 4; }
    bool ListedZoneColumns() const { return mode_ == 5 || mode_ == 6; }
    // Modes that carry count and weight over an aggregation period as well as the sum.
    bool CarriesWeights() const { return mode_ == 1 || mode_ == 2 || mode_ == 5; }
    // Zone columns of the file and the zone (1..zoneCount) of column c (1..ZoneColumns()).
    int ZoneColumns() const;
    int ZoneOfColumn(int c) const;
    // The zone sums plus the carried sums of the period (sum only unless CarriesWeights()).
    void AddCarriedSums(int firstZone);
    void CopyToCarriedSums();
    void ClearCarriedSums();
    // Next line record: stores the date into it and into the last date; resets the line length.
    void StartLine(long year, long month, long day, long hour);
    // Appends value to the current line and the current values.
    void AppendToLine(double value);
    // Values of line i (0..capacity - 1), positions 1..lineStride_ - 1.
    double* LineValues(long i) { return lineValues_.data() + i * lineStride_; }
    // Formatted output to the open file; failures are detected when the file is closed.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The value format of the data lines: "\t%.*f", or "\t%.6g" at precision 99 or more.
    void PrintValue(double value);
    void ReleaseBuffers();
    // Empties the table entry when it still holds the statistic whose values are at values, so
    // that a reader of the table finds no entry rather than released arrays; entry becomes null.
    static void LeaveTable(StatisticEntry*& entry, const double* values);
    // Fatal with code: "FATAL: " + what.
    [[noreturn]] void Fail(int code, const std::string& what);
    // Runs write; under KeepGoingOnFailure its failure is kept instead of thrown.
    void WriteOrKeep(const std::function<void()>& write);

    bool valid_ = false;
    bool closed_ = false;  // CloseStatistic has released the buffers
    int rank_ = 0;         // this instance; only the first one stores lines and writes
    DiagStream* diagnostics_ = nullptr;
    ZoneRecord* zones_ = nullptr;  // records 0..zoneCount_, owned by the owner
    // Line buffer: per line four date fields and lineStride_ values (slot 0 unused).
    std::vector<long> lineDates_;
    std::vector<double> lineValues_;
    long lineStride_ = 0;
    long lastDate_[4] = {0, 0, 0, 0};    // year, month, day, hour of the last stored line
    long valuesPerLine_ = 0;             // V
    std::vector<double> currentValues_;  // 1..V
    std::vector<double> spareValues_;    // 1..V
    std::vector<double> shares_;         // 1..V
    char name_[kNameSize] = {};
    std::vector<std::uint64_t> codes_;  // 1..V
    long capacity_ = 0;                 // lines the buffer holds
    long storedLines_ = 0;
    long lineLength_ = 0;  // values of the last stored line
    Matrix weightingGrid_ = nullptr;
    int gridRows_ = 0;
    int gridColumns_ = 0;
    int zoneCount_ = 0;
    int precision_ = 0;
    int mode_ = -1;
    int aggregation_ = 0;
    int listCount_ = 0;             // L
    std::vector<int> listCodes_;    // 1..L
    std::vector<int> listIndices_;  // 1..L: zone of each listed code
    std::string fileName_;
    std::string directory_;
    FILE* file_ = nullptr;
    // What a regular file held before this opening (bytes): a failed write is cut back to it.
    long fileSizeAtOpen_ = 0;
    bool fileIsRegular_ = false;
    bool printFailed_ = false;
    int printError_ = 0;  // errno of the first failed print
    double lastAverage_ = 0.0;
    int intervalCounter_ = 0;
    // The cells' sums of the interval.
    RowOrderedZoneSums rowSums_;
    // Sums carried over an aggregation period, records 0..zoneCount (only when A > 1).
    std::vector<double> carriedSum_;
    std::vector<double> carriedCount_;
    std::vector<double> carriedWeight_;
    // The table entry WriteHeader filled, emptied again at close.
    StatisticEntry* tableEntry_ = nullptr;
};

// A statistics code: -1 to 1000 (none: every code below 1001 switches the statistic off, and -1
// is the usual mark of that) or mode * 1000 + a line every 1 to 999 intervals. A code further
// below 0 is more likely a mode with a stray sign ("-2001") than an off meant, and a mode with a
// line every 0 intervals (2000, 3000, ...) never writes: a file of headers alone would pass for a
// run without the quantity.
inline constexpr const char* kStatisticCodes =
    "-1 to 1000 (none) or mode * 1000 + 1 to 999 intervals per line";
inline bool IsStatisticCode(int code)
{
    return code >= -1 && (code <= 1000 || code % 1000 != 0);
}

// Ends the run (failure, 17 unless given; the message form of the range helper) when code is no
// statistics code; a mode beyond 6 writes the total average alone, as mode 1, with a WARNING.
void CheckStatisticCode(DiagStream& diag, std::string_view place, std::string_view key, int code,
                        int failure = kControlFileError);
