#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "meteo/stationfile.h"

class DiagStream;

// The regression file of interpolation methods 2 and 3: one record of elevation-profile
// coefficients per date, a1 g1 h1 a2 g2 h2 a3 g3 c0 cx cy.
//
//   text     a header line whose bytes 0, 1, 3 and 4 are 'j', 'r', 'm' and 'o', then one record
//            per line: year month day hour and the eleven coefficients
//   binary   any other first bytes: records of fifteen 8-byte fields in the machine's byte order,
//            year month day hour as signed integers and the eleven coefficients as doubles
//
// Years up to 999 are years + 1900. Like a station file, the file is read in blocks and closed in
// between; every record is checked: a short or non-numeric line, a partial binary record, a
// coefficient that is not a finite number, an impossible date or one that does not follow the date
// before it stops the run (code 49) naming the file and the line or record.
class RegressionFile
{
public:
    static constexpr int kBlockRecords = 16384;
    static constexpr int kCoefficients = 11;
    static constexpr long kBinaryRecordBytes = 15 * 8;

    RegressionFile(DiagStream& diagnostics, std::string variableName, std::string path);

    // Recognises the form, finds the record of start (code 51 without one), remembers where it
    // begins for rewinding and makes it current.
    void Open(const MeteoDate& start);
    // An empty read-ahead block of capacity records (kBlockRecords for the model); the next
    // NextRecord fills it.
    void AllocateBlock(int capacity);
    // Makes the next record current. False, with the current record left as it is, when the
    // current date has reached endKey or the data have ended.
    bool NextRecord(long endKey);
    // The next NextRecord makes the start record current again.
    void Rewind(const MeteoDate& start);

    const std::string& Path() const { return path_; }
    bool IsText() const { return text_; }
    const MeteoDate& Date() const { return date_; }
    // The current coefficients, elements 1..11 in file order.
    const std::array<double, kCoefficients + 1>& Coefficients() const { return current_; }
    long BlocksRead() const { return blocksRead_; }

private:
    struct Record
    {
        MeteoDate date;
        bool end = false;  // the data have ended
        std::array<double, kCoefficients + 1> values{};
    };

    // Reads the next record at the file's position; false at the end of the file. number counts
    // lines (text) or records (binary) and is advanced.
    bool ReadRecord(std::FILE* file, Record& record, long& number);
    [[noreturn]] void RecordError(long number, const std::string& what) const;
    // Ends the run when coefficient k (1 a1 ... 11 cy) of record number is not finite.
    void CheckCoefficient(long number, int k, double value) const;
    // Year rule, end marker and the checks of a record's date against the previous record's.
    void TakeDate(long number, const long (&fields)[4], Record& record);
    void FillBlock();

    DiagStream& diagnostics_;
    std::string variableName_;
    std::string path_;
    bool text_ = false;

    MeteoDate date_;
    std::array<double, kCoefficients + 1> current_{};
    long long readOffset_ = 0;
    long numberBeforeRead_ = 0;  // lines or records before the read offset
    long long startOffset_ = 0;
    long startNumber_ = 0;
    bool haveLast_ = false;
    long lastKey_ = 0;
    MeteoDate lastDate_;
    long lastNumber_ = 0;

    std::vector<Record> block_;  // slots 1..capacity_
    int capacity_ = 0;
    int fillCount_ = 0;
    int cursor_ = 1;
    long blocksRead_ = 0;
};
