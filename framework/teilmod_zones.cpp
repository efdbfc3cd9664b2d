// Zone ranking of the sub-model base.
#include <algorithm>
#include <cstring>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/teilmod.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "framework/zoneranking.h"

// Turns the sub-model's zone grid into a table of ranked zones, finds cells in that grid for
// messages, and manages zone statistics. In RankZoneGrid the first instance does the ranking, the
// result and any fault are shared, and each instance then checks them and makes its own copies.
// OpenZoneStatistic works from the sub-model's zone records, so these must be in place before it
// is called; CloseZoneStatistic is its counterpart.
void teilmodellklasse::RankZoneGrid(Matrix& grid, ZoneRecord*& zoneTable, int*& codeIndex,
                                    int& zones, int& maxCode)
{
    const GridPoolEntry& entry = gridPool[GetGridIndex("zonegrid_soilmodel")];
    const std::string module = moduleName != nullptr ? moduleName : "";
    const std::string fileName = entry.fileName != nullptr ? entry.fileName : "";
    if (entry.data == nullptr)
    {
        Fail(kGridNotFound,
             "zonegrid_soilmodel (" + fileName + ") holds no data; it is needed within " + module);
    }
    grid = entry.data;

    ZoneTable table;
    RankingFault fault = RankingFault::kNone;
    if (rank == 0)
    {
        *diagnostics << "ranking zones from " << fileName << " for " << module
                     << DiagStream::kEndEntry;
        fault = RankZoneCells(ZoneCells{grid, relativeCellArea, columnRange, nrows, nodata},
                              cellsize, 1.0, table);
    }
    // Sharing comes before the fault is examined, so that every instance stops with the same
    // message. A Fail inside the block of rank 0 would leave the other instances waiting in this
    // exchange.
    ShareZoneTable(fault, table);
    switch (fault)
    {
        case RankingFault::kNone:
            break;
        case RankingFault::kCodeRange:
            Fail(kZoneCodeRange, "wrong zone index in " + fileName +
                                     "!\n Zones have to range from 0 to " +
                                     std::to_string(kMaxZoneCode) + "!");
        case RankingFault::kTooManyCodes:
            Fail(kTooManyZones, "too much zones in " + fileName + ", (max. " +
                                    std::to_string(kMaxRankedZones) + "!)");
        case RankingFault::kNoValidCell:
            Fail(kNoValidZoneCell, "all cells in " + fileName + " are NODATA!");
    }
    // This limit is tighter than the one in the ranking: 12000 zones pass the 16000 codes allowed
    // there and are refused here, where 10000 is the most.
    if (table.zoneCount > kMaxSubModelZones)
    {
        Fail(kTooManyZones, "too much subbasins (" + std::to_string(table.zoneCount) + ") in " +
                                module + " (max. " + std::to_string(kMaxSubModelZones) +
                                "). Ende!");
    }

    // The vectors in table end with this call, so their contents move to buffers that the caller
    // can release with std::free.
    auto* records =
        static_cast<ZoneRecord*>(AllocBuffer(table.records.size() * sizeof(ZoneRecord), 1));
    std::memcpy(records, table.records.data(), table.records.size() * sizeof(ZoneRecord));
    auto* index = static_cast<int*>(AllocBuffer(table.codeIndex.size() * sizeof(int), 1));
    std::memcpy(index, table.codeIndex.data(), table.codeIndex.size() * sizeof(int));
    // The table outputs are assigned last; a failure further up leaves them as the caller had
    // them, although grid may already be set.
    zoneTable = records;
    codeIndex = index;
    zones = table.zoneCount;
    maxCode = table.maxCode;
}

std::string teilmodellklasse::ZoneCellPlace(double code)
{
    const int index = FindGrid("zonegrid_soilmodel", false);
    const GridPoolEntry* entry = index > 0 ? &gridPool[index] : nullptr;
    const std::string fileName =
        entry != nullptr && entry->fileName != nullptr ? entry->fileName : "";
    if (entry != nullptr && entry->data != nullptr)
    {
        // A grid registered without its rows holds the instance's own.
        const bool rows = entry->lastRow >= entry->firstRow && entry->firstRow > 0;
        const long first = rows ? entry->firstRow : firstRow;
        const long last = rows ? std::min(entry->lastRow, long{nrows}) : lastRow;
        // The bounds are clipped because only rows from 1 upwards are valid indices, and a pool
        // entry may name rows beyond nrows. An empty range falls through to the general text
        // below.
        for (long r = std::max(first, 1L); r <= last; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                // The comparison is exact, so code has to be the value as stored in the grid, not
                // a rounded or computed one.
                if (entry->data[r][c] == code)
                {
                    return CellPlace("zonegrid_soilmodel", fileName, static_cast<int>(r), c);
                }
            }
        }
    }
    return "grid zonegrid_soilmodel (" + fileName + ")";
}

void teilmodellklasse::OpenZoneStatistic(ZoneStatistic& s, const std::string& fileName, int code,
                                         int decimals, const std::string& title, const char* module,
                                         StatisticEntry* table, int tableCount)
{
    // Assigning fresh records clears the sums of an earlier use of s. With three zones it makes
    // four records, record 0 being the totals.
    s.zones.assign(static_cast<std::size_t>(std::max(zoneCount, 0)) + 1, ZoneRecord{});
    for (int zone = 0; zoneRecords != nullptr && zone <= zoneCount; ++zone)
    {
        s.zones[zone].code = zoneRecords[zone].code;
        s.zones[zone].share = zoneRecords[zone].share;
    }
    // Set after the assign, which may move the records to new memory; the statistic receives the
    // address of this pointer.
    s.zonePointer = s.zones.data();
    int status = 0;
    s.statistic = std::make_unique<zonalstatistic>(
        status, diagnostics, table, tableCount, relativeCellArea, nrows, ncols, &s.zonePointer,
        zoneCount, code, decimals, fileName.c_str(), DefaultOutputDirectory, outputListCount,
        outputListCodes != nullptr ? outputListCodes + 1 : nullptr);
    // The constructor reports through status, so the test has to come before WriteHeader uses the
    // object.
    if (status != 0)
    {
        Fail(status, "the zone statistic " + fileName + " of " + moduleName + " cannot be built");
    }
    s.statistic->WriteHeader(title.c_str(), module, table, tableCount);
}

// The statistic is closed and destroyed before the zone records it was built over are cleared. A
// second call finds no statistic and only clears what is already empty.
void teilmodellklasse::CloseZoneStatistic(ZoneStatistic& s)
{
    if (s.statistic)
    {
        s.statistic->CloseStatistic();
        s.statistic.reset();
    }
    s.zones.clear();
    s.zonePointer = nullptr;
}
