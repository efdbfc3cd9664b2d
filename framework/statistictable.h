#pragma once

#include <cstdint>

// One zone statistic as the external coupling sees it: ten 64-bit words, copied from the statistic
// when it writes its file header. The pointers stay valid for the statistic's lifetime, so a reader
// sees every newly stored line through them; the date and the value count are those of the moment
// the header was written and are not updated afterwards.
struct StatisticEntry
{
    std::int64_t year;
    std::int64_t month;
    std::int64_t day;
    std::int64_t hour;
    std::int64_t valuesPerLine;  // V: positions 1 to V of the arrays below are used
    double* currentValues;       // values of the last stored line; null marks a free entry
    double* spareValues;         // zeroed by the header, left to the reader (the coupling's sums)
    double* shares;              // zone shares, 1.0 for a total column
    char* name;                  // statistic name and module name, "%s_submodel:%s"
    std::uint64_t* codes;        // zone code per position, 0 for a total column

    bool IsFree() const { return currentValues == nullptr; }
};
static_assert(sizeof(StatisticEntry) == 10 * 8, "the entry is ten 64-bit words");

// The application's registry of zone statistics holds kStatisticTableCapacity + 1 zero-filled
// entries; only the first kStatisticTableCapacity are ever filled, so the last one is always free
// and ends every scan.
inline constexpr int kStatisticTableCapacity = 200;

// Index of the first free entry among entries 0 to count - 1; -1 when all are taken or there is no
// table.
inline int FindFreeStatisticEntry(const StatisticEntry* table, int count)
{
    if (table == nullptr)
    {
        return -1;
    }
    for (int i = 0; i < count; ++i)
    {
        if (table[i].IsFree())
        {
            return i;
        }
    }
    return -1;
}
