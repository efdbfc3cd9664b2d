// Output of the standard and variable grids: the result grids their write codes ask for, and the
// zone statistic of every grid whose control-file line names a statistics file.
#include <string>

#include "app/defltuzr.h"
#include "framework/gridpool.h"
#include "framework/zonalstatistic.h"
#include "framework/zonesums.h"

namespace
{

// Loops over ranges of gridPool entries to write result grids, and runs the life cycle of the zone
// statistics. CreateGridStatistics fills the gridStatistics list, and the later statistic methods
// work through that list, so they do nothing while it is empty. Within an interval,
// AccumulateGridStatistics adds the cell values zone by zone and WriteGridStatistics completes the
// interval with its date.
constexpr int kZoneEntry = 1;
// The loops over standard grids and statistics start here, which leaves out the zone grid in entry
// 1.
constexpr int kElevationEntry = 2;
// Decimals of the values in the statistics files.
constexpr int kStatisticPrecision = 5;

}  // namespace

void defaultini::WriteStandardGrids(long hour, long day, long month, long year)
{
    // WriteResultGrids takes no date argument, so the time is stored in the members before the
    // first call.
    currentHour = hour;
    currentDay = day;
    currentMonth = month;
    currentYear = year;
    // The standard grids end just before the variable ones: with firstVariableGrid 10 and a count
    // above 0, entries 2 to 9 are written.
    const int last = variableGridCount > 0 && firstVariableGrid > kElevationEntry
                         ? firstVariableGrid - 1
                         : LastSetUpEntry();
    for (int i = kElevationEntry; i <= last; ++i)
    {
        WriteResultGrids(i, true, false);
    }
}

void defaultini::WriteVariableGrids(long hour, long day, long month, long year)
{
    currentHour = hour;
    currentDay = day;
    currentMonth = month;
    currentYear = year;
    if (firstVariableGrid < 1)
    {
        return;
    }
    // With firstVariableGrid 10 and variableGridCount 3 this writes entries 10, 11 and 12; a count
    // of 0 writes nothing.
    for (int i = firstVariableGrid; i < firstVariableGrid + variableGridCount; ++i)
    {
        WriteResultGrids(i, true, false);
    }
}

void defaultini::CreateGridStatistics()
{
    if (gridPool == nullptr)
    {
        return;
    }
    for (int i = kElevationEntry; i <= LastSetUpEntry(); ++i)
    {
        GridPoolEntry& entry = gridPool[i];
        if (entry.statisticsFileName == nullptr || entry.internalName == nullptr)
        {
            continue;
        }
        entry.zoneGrid = gridPool[kZoneEntry].data;
        entry.zoneIndex = zoneIndex;

        GridStatistic statistic;
        statistic.index = i;
        // Each statistic gets its own copy of the zone table. The extra record is needed because
        // the copy loop runs from 0 to zoneCount inclusive.
        statistic.zones = static_cast<ZoneRecord*>(
            AllocBuffer(static_cast<std::size_t>(zoneCount + 1) * sizeof(ZoneRecord), 1));
        for (int k = 0; k <= zoneCount && zoneRecords != nullptr; ++k)
        {
            statistic.zones[k].code = zoneRecords[k].code;
            statistic.zones[k].share = zoneRecords[k].share;
            statistic.zones[k].weight = zoneRecords[k].weight;
        }
        // Kept before the statistic exists, so that the release frees the table in any case.
        gridStatistics.push_back(statistic);
        // Must be set before the constructor call, which receives the address of this pointer and
        // not the table itself.
        entry.zoneSums = statistic.zones;

        int status = 0;
        auto* created = new zonalstatistic(
            status, diagnostics, statisticTable, statisticCapacity, relativeCellArea, nrows, ncols,
            &entry.zoneSums, zoneCount, entry.statisticsCode, kStatisticPrecision,
            entry.statisticsFileName, DefaultOutputDirectory, 0, nullptr);
        // push_back copied the local record, so the pointer has to go into the list's element.
        // Storing it before the status check keeps the object reachable from the list when Fail is
        // called.
        gridStatistics.back().statistic = created;
        entry.zoneStatistic = created;
        if (status != 0)
        {
            Fail(status, "the zone statistics " + std::string(entry.statisticsFileName) +
                             " of the grid " + entry.internalName + " could not be set up");
        }
        created->WriteHeader(entry.internalName, "(default)", statisticTable, statisticCapacity);
    }
}

void defaultini::ResetGridStatistics()
{
    for (GridStatistic& statistic : gridStatistics)
    {
        // An entry joins the list before its statistic is created, hence the null test.
        if (statistic.statistic != nullptr)
        {
            statistic.statistic->NewInterval();
        }
    }
}

void defaultini::AccumulateGridStatistics()
{
    if (gridStatistics.empty() || columnRange == nullptr || zoneIndex == nullptr)
    {
        return;
    }
    // Only the cells this instance computes: the first instance also holds the other instances'
    // rows of the standard grids, and counting them there as well would count them twice.
    const int regionsIndex = FindGrid("MPIRegions", true);
    // Stays null when no such grid is found, and then no cell is left out because of its region.
    const Matrix regions = regionsIndex > 0 ? gridPool[regionsIndex].data : nullptr;
    for (GridStatistic& statistic : gridStatistics)
    {
        const GridPoolEntry& entry = gridPool[statistic.index];
        const Matrix values = entry.data;
        const Matrix zones = entry.zoneGrid;
        if (statistic.statistic == nullptr || values == nullptr || zones == nullptr)
        {
            continue;
        }
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = columnRange[r].first; c <= columnRange[r].last; ++c)
            {
                // The nodata test has to come before the lookup below, where the zone value
                // becomes an array index: a cell with zone 7 reads zoneIndex[7].
                if (zones[r][c] == nodata || (regions != nullptr && regions[r][c] != rank))
                {
                    continue;
                }
                const int zone = zoneIndex[static_cast<int>(zones[r][c])];
                statistic.statistic->AddValue(r, c, zone, values[r][c], 1.0);
            }
        }
    }
}

void defaultini::WriteGridStatistics(long hour, long day, long month, long year)
{
    for (GridStatistic& statistic : gridStatistics)
    {
        if (statistic.statistic != nullptr)
        {
            // The argument order is reversed here: the method takes the hour first,
            // CompleteInterval the year.
            statistic.statistic->CompleteInterval(year, month, day, hour, 1);
        }
    }
}

void defaultini::FlushGridStatistics()
{
    for (GridStatistic& statistic : gridStatistics)
    {
        if (statistic.statistic != nullptr)
        {
            statistic.statistic->FlushBuffer();
        }
    }
}

void defaultini::CloseGridStatistics()
{
    for (GridStatistic& statistic : gridStatistics)
    {
        if (statistic.statistic != nullptr)
        {
            // The list keeps its entries and their pointers after closing; nothing is removed
            // here.
            statistic.statistic->CloseStatistic();
        }
    }
}
