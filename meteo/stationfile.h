#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "framework/valuerange.h"

class DiagStream;

// A date of the meteorological input. Dates compare by their key, which grows strictly with the
// date for months 1-12, days 1-31 and hours 0-24.
struct MeteoDate
{
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;

    long Key() const { return year * 93000 + month * 7750 + day * 250 + hour; }
    bool operator==(const MeteoDate&) const = default;
};

// One record of a station file's read-ahead block. A year, month and day of 0 mark the end of the
// data.
struct StationRecord
{
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::vector<double> values;  // stations 1..n (element 0 unused), already range-checked
    std::string gridName;        // grid lists: the grid file of the date
};

struct StationVariableRange;

// What a valid station value must hold to mean anything to the sub-models that read the variable.
// Values the section's nodata value N makes missing keep that meaning, and so does the grids'
// nodata value, which marks a missing value in any file; every other value is checked.
struct StationValueCheck
{
    // The variable's range, noise bands and units; nullptr: any finite number.
    const StationVariableRange* variable = nullptr;
    double scalingFactor = 1.0;  // the section's factor, applied to every interpolated value
    double gridNodata = -9999.0;
    // What becomes of results beyond the range, said with readings in a noise band ("the section's
    // limits make results below 0 become 0").
    std::string limitsText;
};

// A station data file of an interpolation object: a text file of station altitudes and
// coordinates followed by one record of station values per line.
//
//   line 1     free text
//   line 2     4 leading columns, A additional columns, the altitude of each station (m)
//   line 3, 4  4 + A leading columns, the x and then the y coordinate of each station (m)
//   line 5     free text
//   line 6 on  year month day hour, A additional columns, one value per station
//
// The file is opened only while its header, its start record or a block of records is read, and
// is closed in between. Records are taken one per step in step with the model date: the start
// record first, then one per call of NextRecord. Every line that is read is checked: a short line,
// a token that is not a number, an impossible date, a date that does not follow the date before it
// or a value outside the range of its variable (StationValueCheck) stops the run (code 49) with a
// message naming the file and the line, so that no value can be taken for another station or
// another date, nor in another unit. What has a meaning runs and is counted for a WARNING at the
// end (ReportReading): readings just beyond the range by sensor noise, and values after the last
// station's, which are dropped. The start record and the first block read tell whether a station's
// column holds no valid value or looks like another unit: said once, when that block is read.
class StationFile
{
public:
    // Largest read-ahead block of a file (bytes).
    static constexpr long kMaxBlockBytes = 2097152;

    // variableName names the interpolated variable in the log; additionalColumns is A; nodata is
    // the section's nodata value N: a value v is valid when -N <= v <= N, and any other value is
    // stored as the missing marker -N-1.
    //
    // A grid list has the header of a station file and, on every data line, the name of a grid
    // file where a station file has its values.
    StationFile(DiagStream& diagnostics, std::string variableName, std::string path,
                int additionalColumns, double nodata, bool gridList = false);

    // The range of the values; set before SeekStartDate. Without it values must be finite.
    void SetValueCheck(StationValueCheck check) { check_ = std::move(check); }
    // Reads the station count, altitudes and coordinates (lines 1 to 4). Every current value
    // starts missing.
    void ReadHeader();
    // Finds the record of start, remembers where it begins for rewinding and makes it current;
    // code 51 when the file has no such record.
    void SeekStartDate(const MeteoDate& start);
    // The date of the file's last line of data, read from its end without reading the records
    // between; false when that line holds no date (a file that ends in "0 0 0" or in text).
    bool LastDate(MeteoDate& last) const;
    // Records per read-ahead block for a file of stationCount stations: at most kMaxBlockBytes of
    // records, at least 1.
    static int BlockCapacityFor(int stationCount);
    // Allocates an empty read-ahead block of capacity records (BlockCapacityFor for the model;
    // tests use smaller blocks); the next NextRecord fills it.
    void AllocateBlock(int capacity);
    // Makes the next record current. False, with the current record left as it is, when the
    // current date has reached endKey (the end of the run) or the data have ended.
    bool NextRecord(long endKey);
    // Reads the next block of records from the read offset.
    void FillBlock();
    // Returns to the start record: the next NextRecord makes the start record current again, so
    // that a repeated pass reads the same records as the first.
    void Rewind(const MeteoDate& start);
    // The WARNINGs of what was read and runs: readings in a noise band and rows with more values
    // than stations, each with its count and first line (lines read again after Rewind count
    // once).
    void ReportReading() const;
    // For a run that ends at its first step: reads the first block ahead, unless it was read, so
    // that what its columns look like (another unit, values beyond N) is said before the end.
    void ReportFirstBlock();

    const std::string& Path() const { return path_; }
    // "station s (name)", the name from line 5 when it holds one per station.
    std::string StationText(int station) const;
    int AdditionalColumns() const { return additionalColumns_; }
    int StationCount() const { return stationCount_; }
    // Station arrays, indexed 1..StationCount().
    const double* Altitudes() const { return altitudes_.data(); }  // m
    const double* X() const { return x_.data(); }                  // m
    const double* Y() const { return y_.data(); }                  // m
    // The current record's values; the precipitation correction changes them in place.
    double* Values() { return values_.data(); }
    const double* Values() const { return values_.data(); }
    // A work array of StationCount() + 1 doubles for the interpolation methods.
    double* Work() { return work_.data(); }
    // 1 when the valid values of the current record are all equal (or none is valid), else 0.
    int AllEqual() const { return allEqual_; }
    // Sets AllEqual anew, for values changed in place.
    void RecheckAllEqual();
    // Grid lists: the grid file of the current record.
    const std::string& GridName() const { return gridName_; }
    const MeteoDate& Date() const { return date_; }
    // Hours between the file's records; 0 until two records were seen.
    long StepHours() const { return stepHours_; }
    int BlockCapacity() const { return capacity_; }
    // Blocks read so far (the start search not counted).
    long BlocksRead() const { return blocksRead_; }

private:
    // What a data line holds once parsed.
    enum class LineKind
    {
        Blank,      // only blanks: skipped
        EndOfData,  // year, month and day 0
        Record,
    };

    [[noreturn]] void LineError(long line, const std::string& what) const;
    // Parses the date and the additional columns of a data line from position on and checks that
    // the date is possible and follows the previous record's.
    LineKind ParseDate(const std::string& line, std::size_t& position, long lineNumber,
                       MeteoDate& date);
    // Parses the n values that follow, range-checked, into values[1..n].
    void ParseValues(const std::string& line, std::size_t& position, long lineNumber,
                     double* values);
    // Keeps the names of line 5 when it holds one after the leading columns for every station.
    void TakeStationNames(const std::string& line);
    // "<variable> of station s (name)", with the value read and the scaling factor when it is not
    // 1: what a message about a value names.
    std::string ValueKey(int station, double value) const;
    // Ends the run naming station s when value lies outside the range of its variable and its
    // noise bands; counts a value in a noise band.
    void CheckValue(long lineNumber, int station, double value);
    // Adds a value of the first records to its station's column (missing: outside [-N, N] or the
    // grids' nodata value).
    void AddToColumn(int station, double value, bool missing);
    // Once the first block is read: the columns without any valid value, and those that look
    // like another unit.
    void ReportColumns();
    // What follows the date: the values, or a grid list's grid file name.
    void ParsePayload(const std::string& line, std::size_t& position, long lineNumber,
                      StationRecord& record);
    // The hours from date to the date of the next record in file, which is left where it was; 0
    // when there is none.
    long PeekStepHours(std::FILE* file, const MeteoDate& date);

    DiagStream& diagnostics_;
    std::string variableName_;
    std::string path_;
    int additionalColumns_ = 0;
    double nodata_ = 0.0;   // N
    double missing_ = 0.0;  // -N-1
    bool gridList_ = false;
    std::string gridName_;
    StationValueCheck check_;
    // The station names of line 5 when it holds one per station after the leading columns.
    std::vector<std::string> names_;

    int stationCount_ = 0;
    std::vector<double> altitudes_;  // m
    std::vector<double> x_;          // m
    std::vector<double> y_;          // m
    std::vector<double> values_;
    std::vector<double> work_;
    int allEqual_ = 0;
    MeteoDate date_;

    // Where the next block starts (byte offset, lines before it) and where the start record
    // begins (byte offset, its line number).
    long long readOffset_ = 0;
    long linesBeforeRead_ = 0;
    long long startOffset_ = 0;
    long startLine_ = 0;
    // The last record read, whose date the next record's date must follow.
    bool haveLast_ = false;
    long lastKey_ = 0;
    MeteoDate lastDate_;
    long lastLine_ = 0;

    long stepHours_ = 0;  // h between records; 0 until known

    // Readings in a noise band and rows with values beyond the last station's, counted once per
    // line (through countedThrough_), with the first of each.
    long countedThrough_ = 0;
    long noiseCount_ = 0;
    long noiseLine_ = 0;
    int noiseStation_ = 0;
    double noiseValue_ = 0.0;
    long extraRows_ = 0;
    long extraLine_ = 0;
    int extraValues_ = 0;  // values after the date on the first such line

    // The columns of the first records read (the start record and the first block), values times
    // the scaling factor; elements 1..n.
    struct Column
    {
        long valid = 0;
        double sum = 0.0;
        double largest = -ValueRange::kNone;
        long beyondCount = 0;  // values above N, which count as missing
        double beyondLow = ValueRange::kNone;
        double beyondHigh = -ValueRange::kNone;
    };
    bool gathering_ = false;
    std::vector<Column> columns_;
    long gatheredRecords_ = 0;
    long gatheredFirstLine_ = 0;
    long gatheredLastLine_ = 0;

    std::vector<StationRecord> block_;  // slots 1..capacity_
    int capacity_ = 0;
    int fillCount_ = 0;
    int cursor_ = 1;  // slot of the next record to take; beyond fillCount_: read a block
    long blocksRead_ = 0;
};
