// libFuzzer target of the time-series table reader: any file must be read into rows of its first
// row's width or end in a state that says why, never in a read outside the buffer, a row of
// another width, an endless walk or undefined behaviour. The first byte chooses the buffer size,
// so that refills are met on small inputs.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "routing/timeseriestable.h"

namespace
{

constexpr std::size_t kMaxInput = 1 << 16;

void Require(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

// A file of its own for this process, removed at exit.
const std::string& FilePath()
{
    static const std::string path = "/tmp/tarnu_timeseries_fuzz_" + std::to_string(getpid());
    return path;
}

void CheckRow(const TimeSeriesTable& table)
{
    const std::int64_t row = table.CurrentRow();
    Require(row >= -1 && row <= table.RowsInBuffer());
    Require(table.RowsInBuffer() <= table.BufferCapacity());
    Require(table.GetValue(-1) == TimeSeriesTable::kMissing);
    Require(table.GetValue(table.ValuesPerRow()) == TimeSeriesTable::kMissing);
    const bool data = row >= 0 && row < table.RowsInBuffer();
    for (std::int64_t k = 0; k < table.ValuesPerRow(); ++k)
    {
        const double value = table.GetValue(k);
        Require(data ? std::isfinite(value) : value == TimeSeriesTable::kMissing);
    }
    int year = 0, month = 0, day = 0, hour = 0;
    table.GetDate(year, month, day, hour);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > kMaxInput)
    {
        return 0;
    }
    std::FILE* file = std::fopen(FilePath().c_str(), "wb");
    if (file == nullptr)
    {
        return 0;
    }
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
    const std::uint64_t bytes = 16 + data[0] * 4;
    try
    {
        TimeSeriesTable table;
        const int opened = table.Open(FilePath(), bytes);
        Require(opened >= 0);
        Require(table.GetState() != TimeSeriesTable::kNotOpened);
        // Every row is passed once; a walk longer than the file has lines never ends.
        const long limit = static_cast<long>(size) + 2;
        long steps = 0;
        while (table.GetState() == TimeSeriesTable::kMoreRows ||
               table.GetState() == TimeSeriesTable::kLastRows)
        {
            CheckRow(table);
            table.NextRow();
            Require(++steps <= limit);
        }
        CheckRow(table);
        if (table.GetState() == TimeSeriesTable::kFormatError)
        {
            Require(table.FailedLine() > 0);
        }
        table.MoveRow(-1);
        CheckRow(table);
        table.SetRow(table.RowsInBuffer());
        CheckRow(table);
        table.Close();
        CheckRow(table);
    }
    catch (int code)
    {
        Require(code == 201 || code == 202);
    }
    std::remove(FilePath().c_str());
    return 0;
}
