// Tracer statistics of the sub-models: per tracer a zone statistic of its concentration and two
// pool grids, the tracer storage and the tracer flux.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/teilmod.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/zonalstatistic.h"
#include "framework/zonesums.h"

namespace
{

// Builds, feeds and releases the per-tracer bookkeeping of a sub-model. InitTracers allocates one
// record per tracer, has OpenTracerStatistic create its zone statistic, then allocates and
// registers the storage and flux grids. AddTracerStoragesToZones turns a cell's storages into
// weighted zone sums, FlushTracerStatistics passes buffered lines on, and CloseTracers undoes the
// whole set-up. They share tracerCount, tracers and tracerRecords, indexed from 1, so InitTracers
// has to succeed before cells are added.
constexpr int kStatisticsPrecision = 99;  // six significant digits
constexpr double kMinutesPerDay = 60.0 * 24.0;

// path + the first three characters of the tracer name + the first five of the module name + "."
// + the first three of the extension.
void TracerFileName(char* buffer, const TracerDefinition& tracer, const char* module,
                    const std::string& extension)
{
    // Both callers pass a buffer of kTextBufferSize characters, the bound used here. Tracer
    // "nitrate" in module "soilmodel" with extension "grid" gives the path followed by
    // "nitsoilm.gri"; "nitrite" would give the same name, so tracers sharing a path need names
    // that differ in their first three characters.
    std::snprintf(buffer, modelobject::kTextBufferSize, "%s%.3s%.5s.%.3s", tracer.path.c_str(),
                  tracer.name.c_str(), module, extension.c_str());
}

}  // namespace

// Failures leave through status instead of an exception. The catch blocks release nothing:
// tracerCount and tracerRecords keep what was built so far, and CloseTracers is the method that
// frees it.
void teilmodellklasse::InitTracers(int& status, int count, TracerDefinition* table,
                                   StatisticEntry* statisticTable, int statisticCount)
{
    status = 0;
    try
    {
        // A null table counts as no tracers whatever count says, and the call then ends with
        // status 0 and no records allocated.
        tracerCount = table != nullptr ? count : 0;
        tracers = table;
        if (tracerCount < 1)
        {
            return;
        }
        // One record more than there are tracers, because the loops index from 1: three tracers
        // take four records, and record 0 is not used here.
        tracerRecords = static_cast<TracerRecord*>(
            AllocBuffer((static_cast<std::size_t>(tracerCount) + 1) * sizeof(TracerRecord), 1));
        const char* module = moduleName != nullptr ? moduleName : "";
        for (int i = 1; i <= tracerCount; ++i)
        {
            TracerDefinition& tracer = tracers[i];
            TracerRecord& record = tracerRecords[i];
            // The shared definition keeps what the user gave; the decay over this sub-model's
            // step is its own.
            record.decayFactor = tracer.radioactive != 0
                                     ? std::exp(-(timeStep / kMinutesPerDay) /
                                                (tracer.halfTime * kHalfTimeToEFolding))
                                     : 1.0;

            // The statistic comes before the grids, so a statistic that cannot be built ends the
            // set-up before this tracer takes any pool entries.
            OpenTracerStatistic(i, statisticTable, statisticCount);

            // Storage and flux take two neighbouring entries; the first entry without a name
            // whose neighbour is free too, so that no grid behind a freed entry is overwritten.
            int free = 0;
            // The search starts again from entry 1 for every tracer, since the two RegisterGrid
            // calls below occupy the pair found for the tracer before.
            for (int k = 1; k <= kMaxGridIndex && free == 0; ++k)
            {
                if (gridPool[k].internalName == nullptr &&
                    (k == kMaxGridIndex || gridPool[k + 1].internalName == nullptr))
                {
                    free = k;
                }
            }
            if (free == 0)
            {
                Fail(kNoFreeGrid,
                     "no free grid left. Please contact the author to set the number of available "
                     "grids to a larger value " +
                         std::to_string(kNoFreeGridIndex));
            }

            record.storageFileName = static_cast<char*>(AllocBuffer(kTextBufferSize, 1));
            TracerFileName(record.storageFileName, tracer, module, tracer.gridExt);
            record.storage = matrix(1, nrows, 1, ncols, nrows);
            if (readGridsFlag == 1)
            {
                // Every cell starts as nodata, so a cell that the read does not fill cannot carry
                // an arbitrary number into the sums.
                for (int r = 1; r <= nrows; ++r)
                {
                    for (int c = 1; c <= ncols; ++c)
                    {
                        record.storage[r][c] = nodata;
                    }
                }
                RequireStateFile(record.storageFileName, "[substance_transport]",
                                 "gridcode of the tracer " + tracer.name);
                ReadGrid(record.storageFileName, record.storage, 1, false, true, 0.0, true, true,
                         false, true);
            }
            else
            {
                // A cold start sets only the rows of this instance, clipped to 1..nrows: basin
                // cells start with an empty storage of 0 and the others are marked nodata. The
                // test of the row pointer comes before the cell is read, because zoneGrid need not
                // hold every row.
                for (int r = std::max(firstRow, 1); r <= std::min(lastRow, nrows); ++r)
                {
                    for (int c = 1; c <= ncols; ++c)
                    {
                        const bool basin = zoneGrid != nullptr && zoneGrid[r] != nullptr &&
                                           zoneGrid[r][c] > nodata;
                        record.storage[r][c] = basin ? 0.0 : nodata;
                    }
                }
            }
            // Tracer number and module name together keep the pool names apart between tracers and
            // between sub-models, for example "concstor_tracer_2_soilmodel".
            const std::string storageName = "concstor_tracer_" + std::to_string(i) + "_" + module;
            RegisterGrid(free, record.storageFileName, record.storage, nullptr, 0,
                         storageName.c_str(), tracer.gridCode, 1, nrows);
            record.storageIndex = free;

            record.flux = matrix(1, nrows, 1, ncols, nrows);
            const std::string fluxName = "concflux_tracer_" + std::to_string(i) + "_" + module;
            // The flux is registered under the storage's file name but with 0 in the place where
            // the storage passes the tracer's gridCode.
            RegisterGrid(free + 1, record.storageFileName, record.flux, nullptr, 0,
                         fluxName.c_str(), 0, 1, nrows);
            record.fluxIndex = free + 1;
        }
    }
    catch (int code)
    {
        status = code;
    }
    catch (...)
    {
        status = kConstructorException;
    }
}

void teilmodellklasse::OpenTracerStatistic(int i, StatisticEntry* statisticTable,
                                           int statisticCount)
{
    const TracerDefinition& tracer = tracers[i];
    TracerRecord& record = tracerRecords[i];
    const char* module = moduleName != nullptr ? moduleName : "";
    // Record 0 holds the totals, hence zoneCount + 1 records; a negative zoneCount still yields
    // that one. The sums are the tracer's own, so that adding concentrations does not disturb the
    // sub-model's zoneRecords, from which only code and share are copied.
    record.zoneSums = static_cast<ZoneRecord*>(AllocBuffer(
        (static_cast<std::size_t>(std::max(zoneCount, 0)) + 1) * sizeof(ZoneRecord), 1));
    for (int zone = 0; zoneRecords != nullptr && zone <= zoneCount; ++zone)
    {
        record.zoneSums[zone].code = zoneRecords[zone].code;
        record.zoneSums[zone].share = zoneRecords[zone].share;
    }

    record.statisticsFileName = static_cast<char*>(AllocBuffer(kTextBufferSize, 1));
    TracerFileName(record.statisticsFileName, tracer, module, tracer.statExt);
    int statisticStatus = 0;
    // The object is stored in the record before its status is tested, so that CloseTracers can
    // still reach and delete it after a failure. The list of output codes is handed over from its
    // element 1; a null list stays null, as no offset may be added to it.
    record.zoneStatistic = new zonalstatistic(
        statisticStatus, diagnostics, statisticTable, statisticCount, relativeCellArea, nrows,
        ncols, &record.zoneSums, zoneCount, tracer.statCode, kStatisticsPrecision,
        record.statisticsFileName, DefaultOutputDirectory, outputListCount,
        outputListCodes != nullptr ? outputListCodes + 1 : nullptr);
    if (statisticStatus != 0)
    {
        // InitTracers catches this int and returns it as its own status.
        throw statisticStatus;
    }
    const std::string statisticName =
        "tracer concentration for tracer " + std::to_string(i) + " (" + tracer.name + ") ";
    record.zoneStatistic->WriteHeader(statisticName.c_str(), module, statisticTable,
                                      statisticCount);
}

// May be called again: the first call sets tracerRecords to null and tracerCount to 0, so a second
// one returns at once. The definitions in tracers belong to the caller and are not freed.
void teilmodellklasse::CloseTracers()
{
    if (tracerCount < 1 || tracerRecords == nullptr)
    {
        return;
    }
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerRecord& record = tracerRecords[i];
        DeleteMatrix(record.storage, 1, nrows, 1, ncols);
        record.storage = nullptr;
        if (record.storageIndex > 0)
        {
            FreeGrid(record.storageIndex);
        }
        DeleteMatrix(record.flux, 1, nrows, 1, ncols);
        record.flux = nullptr;
        if (record.fluxIndex > 0)
        {
            FreeGrid(record.fluxIndex);
        }
        std::free(record.storageFileName);
        record.storageFileName = nullptr;
        if (record.zoneStatistic != nullptr)
        {
            // The statistic is closed and deleted before its file name and zone sums are freed,
            // because it was built on both.
            record.zoneStatistic->CloseStatistic();
            delete record.zoneStatistic;
            record.zoneStatistic = nullptr;
        }
        std::free(record.statisticsFileName);
        std::free(record.zoneSums);
        record.statisticsFileName = nullptr;
        record.zoneSums = nullptr;
    }
    std::free(tracerRecords);
    tracerRecords = nullptr;
    tracerCount = 0;
}

void teilmodellklasse::AddTracerStoragesToZones(int row, int column, double water)
{
    // The zone code is read before any guard, so zoneGrid must be set and hold this row even when
    // the sub-model has no tracers. Codes below 0 or above maxZoneCode return before they could
    // index zoneIndex out of range.
    const double zone = zoneGrid[row][column];
    if (tracerCount < 1 || zoneIndex == nullptr || zone < 0.0 || zone > maxZoneCode)
    {
        return;
    }
    const int index = zoneIndex[static_cast<int>(zone)];
    const double area = relativeCellArea != nullptr ? relativeCellArea[row][column] : 1.0;
    for (int k = 1; k <= tracerCount; ++k)
    {
        const double content = tracerRecords[k].storage[row][column];
        // Evaporating tracers are concentrations: their mean weighs the water.
        const double weight = tracers[k].evaporating != 0 ? water : 1.0;
        // The sum and its divisor carry the same weight and area. With area 1, an evaporating
        // tracer of 0.5 in 20 mm adds 10 and 20, one of 2 in 10 mm adds 20 and 10: the mean is 30
        // / 30 = 1, not the plain 1.25.
        tracerRecords[k].zoneStatistic->AddSums(row, column, index, weight, weight * content * area,
                                                weight * area);
    }
}

void teilmodellklasse::FlushTracerStatistics()
{
    // Does nothing after CloseTracers, and skips a record whose statistic is null.
    for (int t = 1; t <= tracerCount && tracerRecords != nullptr; ++t)
    {
        if (tracerRecords[t].zoneStatistic != nullptr)
        {
            tracerRecords[t].zoneStatistic->FlushBuffer();
        }
    }
}
