/*
 * Steps through the dated coefficient records of one regression file, text or binary, without
 * keeping the file open. Open detects the format, finds the record of the start date and notes the
 * byte offsets before and behind it. NextRecord then delivers one record per call from a block in
 * memory, and FillBlock reopens the file at the noted offset whenever the block is used up.
 * AllocateBlock has to size that block before NextRecord is called. ReadRecord parses both formats
 * for Open and FillBlock alike, and TakeDate carries the last date from call to call, so the time
 * order is checked across block boundaries too.
 */
#include "meteo/regressionfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/filehelpers.h"
#include "framework/valuerange.h"
#include "meteo/inputlines.h"

namespace
{

// Must stay 4: TakeDate binds to an array of exactly four longs, and the coefficients of a binary
// record start behind these columns, at byte 8 * 4 = 32.
constexpr int kDateColumns = 4;

}  // namespace

RegressionFile::RegressionFile(DiagStream& diagnostics, std::string variableName, std::string path)
    : diagnostics_(diagnostics), variableName_(std::move(variableName)), path_(std::move(path))
{
}

void RegressionFile::RecordError(long number, const std::string& what) const
{
    Fatal(diagnostics_, kMeteoInput,
          "error in regression file " + path_ + (text_ ? ", line " : ", record ") +
              std::to_string(number) + ": " + what);
}

// Turns the four raw fields into the record's date and checks it against the record read before. A
// record whose year, month and day are all 0 marks the end of the data, whatever its hour; it
// skips the checks and leaves the remembered date alone.
void RegressionFile::TakeDate(long number, const long (&fields)[4], Record& record)
{
    record.date = MeteoDate{fields[0], fields[1], fields[2], fields[3]};
    record.end = fields[0] == 0 && fields[1] == 0 && fields[2] == 0;
    if (record.end)
    {
        return;
    }
    // Short years count from 1900: 95 becomes 1995 and 101 becomes 2001, while 1000 and above stay
    // as they are. This comes before the date check and the keys, which need the full year.
    if (record.date.year >= 0 && record.date.year <= 999)
    {
        record.date.year += 1900;
    }
    if (meteoinput::ImpossibleDate(record.date))
    {
        RecordError(number, "impossible date: year " + std::to_string(fields[0]) + ", month " +
                                std::to_string(fields[1]) + ", day " + std::to_string(fields[2]) +
                                ", hour " + std::to_string(fields[3]) +
                                meteoinput::ImpossibleDateReason(record.date));
    }
    const std::string last = (text_ ? " of line " : " of record ") + std::to_string(lastNumber_);
    if (haveLast_ && record.date.Key() == lastKey_)
    {
        RecordError(number, "the date " + meteoinput::DateText(record.date) + " repeats the date" +
                                last + ": records must follow each other in time");
    }
    if (haveLast_ && record.date.Key() < lastKey_)
    {
        RecordError(number, "rows out of order: the date " + meteoinput::DateText(record.date) +
                                " comes after the date " + meteoinput::DateText(lastDate_) + last +
                                "; records must follow each other in time");
    }
    haveLast_ = true;
    lastKey_ = record.date.Key();
    lastDate_ = record.date;
    lastNumber_ = number;
}

void RegressionFile::CheckCoefficient(long number, int k, double value) const
{
    static constexpr const char* kNames[kCoefficients + 1] = {"",   "a1", "g1", "h1", "a2", "g2",
                                                              "h2", "a3", "g3", "c0", "cx", "cy"};
    // Intercepts, gradients and heights alike: only an infinite one has no meaning (a very negative
    // a1 marks the record missing).
    if (!std::isfinite(value))
    {
        // A text file gives its line number as the place; a binary file has no lines, so 0 is
        // passed there and the record number goes into the description.
        CheckRange(diagnostics_, FilePlace(path_, text_ ? number : 0),
                   std::string(text_ ? "" : "record " + std::to_string(number) + ", ") +
                       "coefficient " + kNames[k],
                   value, ValueRange{}, kMeteoInput);
    }
}

// Reads one record and advances number only when there is something to read, so number names the
// record or line in every message. False means the file ended cleanly between records; an end
// marker instead returns true with record.end set.
bool RegressionFile::ReadRecord(std::FILE* file, Record& record, long& number)
{
    static constexpr const char* kNames[kDateColumns] = {"year", "month", "day", "hour"};
    long fields[kDateColumns] = {0, 0, 0, 0};
    if (!text_)
    {
        unsigned char bytes[kBinaryRecordBytes];
        const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
        // Nothing read at the end of the file is a clean end. A partly filled buffer or a read
        // error goes on to the messages below.
        if (got == 0 && std::feof(file) != 0)
        {
            return false;
        }
        ++number;
        if (got != sizeof bytes)
        {
            if (std::ferror(file) != 0)
            {
                Fatal(diagnostics_, kMeteoInput, "read error in " + path_);
            }
            RecordError(number, "the file ends after " + std::to_string(got) + " of the " +
                                    std::to_string(kBinaryRecordBytes) + " bytes of the record");
        }
        for (int k = 0; k < kDateColumns; ++k)
        {
            std::int64_t field = 0;
            // Each date field is a 64-bit integer in the byte order of the machine. Copying avoids
            // an unaligned access into the byte buffer.
            std::memcpy(&field, bytes + 8 * k, sizeof field);
            fields[k] = static_cast<long>(field);
        }
        for (int k = 1; k <= kCoefficients; ++k)
        {
            // Coefficient k starts at byte 8 * (k + 3): a1 at 32, cy (k = 11) at 112.
            std::memcpy(&record.values[k], bytes + 8 * (kDateColumns + k - 1), sizeof(double));
            if (std::isnan(record.values[k]))
            {
                RecordError(number, "coefficient " + std::to_string(k) + " is not a number");
            }
            CheckCoefficient(number, k, record.values[k]);
        }
        TakeDate(number, fields, record);
        return true;
    }

    std::string line;
    std::size_t position = 0;
    std::string_view token;
    // Blank lines are skipped.
    do
    {
        if (!meteoinput::ReadLine(file, line, diagnostics_, path_))
        {
            return false;
        }
        ++number;
        position = 0;
    } while (!meteoinput::NextToken(line, position, token));
    // The loop condition has already consumed the first token, so the scan starts over to get the
    // year.
    position = 0;
    for (int k = 0; k < kDateColumns; ++k)
    {
        if (!meteoinput::NextToken(line, position, token))
        {
            RecordError(number, "the line ends after " + std::to_string(k) +
                                    " of the 4 date columns year, month, day and hour");
        }
        if (!meteoinput::ParseWhole(token, fields[k]))
        {
            RecordError(number, std::string("the ") + kNames[k] + " " + meteoinput::Quoted(token) +
                                    " is not a whole number");
        }
    }
    // The coefficients are read before the date is judged, so even an end marker row needs all of
    // them.
    for (int k = 1; k <= kCoefficients; ++k)
    {
        if (!meteoinput::NextToken(line, position, token))
        {
            RecordError(number, "the line holds " + std::to_string(k - 1) + " of the " +
                                    std::to_string(kCoefficients) +
                                    " coefficients a1 g1 h1 a2 g2 h2 a3 g3 c0 cx cy");
        }
        if (!meteoinput::ParseNumber(token, record.values[k]))
        {
            RecordError(number, "coefficient " + std::to_string(k) + ", " +
                                    meteoinput::Quoted(token) + ", is not a number");
        }
        CheckCoefficient(number, k, record.values[k]);
    }
    TakeDate(number, fields, record);
    return true;
}

void RegressionFile::Open(const MeteoDate& start)
{
    diagnostics_ << "looking for starting date " << start.day << "." << start.month << "."
                 << start.year << " for " << variableName_ << " in " << path_;
    // A text file's byte-order mark stands before its "jr" head; no binary record begins with one.
    FileCloser file(OpenInputFile(&diagnostics_, path_, "rb", kMeteoInput, true));
    if (file.Get() == nullptr)
    {
        Fatal(diagnostics_, kMeteoInput, "\nerror opening file " + path_);
    }
    char head[5] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.Get());
    // A text header reads "jr", any one character, then "mo". Everything else, including a file
    // shorter than five bytes, is taken as binary.
    text_ =
        got == sizeof head && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o';
    long number = 0;
    std::string line;
    if (text_)
    {
        // The rest of the header line.
        meteoinput::ReadLine(file.Get(), line, diagnostics_, path_);
        number = 1;
    }
    else if (std::fseek(file.Get(), 0, SEEK_SET) != 0)
    {
        Fatal(diagnostics_, kMeteoInput, "cannot position " + path_ + " at its beginning");
    }
    const auto notFound = [&]()
    {
        Fatal(diagnostics_, kStartDateNotFound,
              "\nEOF reached: " + path_ + ", date " + std::to_string(start.day) + "." +
                  std::to_string(start.month) + "." + std::to_string(start.year) + ", " +
                  std::to_string(start.hour) + ". h not found!");
    };
    haveLast_ = false;
    const long startKey = start.Key();
    Record record;
    while (true)
    {
        // Taken before the read, so that Rewind can return to the start record itself and not to
        // the one behind it.
        const long long offset = ftello(file.Get());
        const long before = number;
        if (!ReadRecord(file.Get(), record, number) || record.end)
        {
            notFound();
        }
        if (record.date.Key() > startKey)
        {
            // Dates only grow: past the start date it cannot follow, unless two rows were swapped,
            // which the next record tells.
            Record next;
            ReadRecord(file.Get(), next, number);
            notFound();
        }
        // Progress output: one dot for each first of a month passed, at hour 0 or an hour above
        // 23.
        if ((record.date.hour == 0 || record.date.hour > 23) && record.date.day == 1)
        {
            diagnostics_ << ".";
        }
        if (record.date == start)
        {
            startOffset_ = offset;
            startNumber_ = before;
            break;
        }
    }
    diagnostics_ << DiagStream::kEndEntry;
    date_ = start;
    current_ = record.values;
    // The start record is already current, so the first block begins right behind it.
    readOffset_ = ftello(file.Get());
    numberBeforeRead_ = number;
    meteoinput::CloseChecked(file, diagnostics_, path_);
}

void RegressionFile::AllocateBlock(int capacity)
{
    capacity_ = std::max(capacity, 1);
    // Records occupy elements 1 to capacity_; element 0 stays unused.
    block_.assign(static_cast<std::size_t>(capacity_) + 1, Record{});
    fillCount_ = 0;
    // A cursor beyond fillCount_ makes the next NextRecord call fill the block.
    cursor_ = capacity_ + 1;
}

void RegressionFile::FillBlock()
{
    FileCloser file(std::fopen(path_.c_str(), "rb"));
    if (file.Get() == nullptr)
    {
        Fatal(diagnostics_, kMeteoInput,
              text_ ? "\nerror opening file " + path_
                    : "error opening regression file " + path_ + " in binary mode");
    }
    if (fseeko(file.Get(), readOffset_, SEEK_SET) != 0)
    {
        Fatal(diagnostics_, kMeteoInput,
              "cannot position " + path_ + " after " + (text_ ? "line " : "record ") +
                  std::to_string(numberBeforeRead_));
    }
    long number = numberBeforeRead_;
    fillCount_ = 0;
    while (fillCount_ < capacity_)
    {
        Record& record = block_[static_cast<std::size_t>(fillCount_) + 1];
        // The slot is counted before the read, so the end takes a slot of its own. With a capacity
        // of 3 and two records left, slot 3 holds the end; with three left, the next fill puts it
        // into slot 1.
        ++fillCount_;
        if (!ReadRecord(file.Get(), record, number))
        {
            record.end = true;
        }
        if (record.end)
        {
            break;
        }
    }
    cursor_ = 1;
    readOffset_ = ftello(file.Get());
    numberBeforeRead_ = number;
    ++blocksRead_;
    meteoinput::CloseChecked(file, diagnostics_, path_);
}

bool RegressionFile::NextRecord(long endKey)
{
    // Compares the date already delivered, so a record exactly at endKey is still handed out and
    // the call after it returns false.
    if (date_.Key() >= endKey)
    {
        return false;
    }
    if (cursor_ > fillCount_)
    {
        FillBlock();
    }
    const Record& record = block_[static_cast<std::size_t>(cursor_)];
    // The cursor stays on the end slot, so further calls return false without reading again, and
    // the last record remains current.
    if (record.end)
    {
        return false;
    }
    date_ = record.date;
    current_ = record.values;
    ++cursor_;
    return true;
}

// Goes back to the offset that Open found, so start should be the date given to Open. Unlike after
// Open, the next NextRecord delivers the start record itself; until then current_ keeps its old
// values.
void RegressionFile::Rewind(const MeteoDate& start)
{
    readOffset_ = startOffset_;
    numberBeforeRead_ = startNumber_;
    // The start record is read again, so no earlier date constrains it.
    haveLast_ = false;
    fillCount_ = 0;
    cursor_ = capacity_ + 1;
    date_ = start;
}
