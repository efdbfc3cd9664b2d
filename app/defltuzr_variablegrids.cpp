// Variable grids of "[variable_grids]", which the sub-models change during the run, and the
// periodic re-reading of standard grids.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "app/scopedcontrolfile.h"
#include "framework/controlsections.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/valuerange.h"

namespace
{

constexpr int kZoneEntry = 1;
constexpr int kFirstStandardEntry = 3;
constexpr std::size_t kNameSize = modelobject::kTextBufferSize;  // 1200 characters and terminator
constexpr const char* kSoilStorage = "soil_storage";
constexpr const char* kSoilTypes = "soil_types";
constexpr const char* kIrrigationCodes = "irrigation_codes";

bool SameName(const char* name, const char* wanted)
{
    return name != nullptr && std::strcmp(name, wanted) == 0;
}

// The watched part of the date by the periodicity unit: the first of "H", "D", "M", "Y" found in
// the unit decides; false for a unit with none of them.
bool WatchedValue(const char* unit, long hour, long day, long month, long& watched)
{
    if (unit == nullptr)
    {
        return false;
    }
    if (std::strchr(unit, 'H') != nullptr || std::strchr(unit, 'D') != nullptr)
    {
        watched = hour;
        return true;
    }
    if (std::strchr(unit, 'M') != nullptr)
    {
        watched = day;
        return true;
    }
    if (std::strchr(unit, 'Y') != nullptr)
    {
        watched = month;
        return true;
    }
    return false;
}

}  // namespace

void defaultini::ReadVariableGrids()
{
    const std::string fileName = controlFileName != nullptr ? controlFileName : "";
    std::FILE* file = std::fopen(fileName.c_str(), "rt");
    if (file == nullptr)
    {
        Fail(kFileOpen, "error opening " + fileName);
    }
    ScopedControlFile scoped(controlFile, file);
    FindSection("[variable_grids]", true);
    int count = 0;
    ReadValue(controlFile, "%d", &count, " number of variable grids ", lineBuffer);
    const std::string place = SectionPlace("[variable_grids]");
    // Grids are read only for a count above 0, so a negative one reads none.
    if (WarnOutsideRange(*diagnostics, place, "number of variable grids", count,
                         ValueRange{0.0, static_cast<double>(kMaxGridIndex)},
                         "no variable grid is read"))
    {
        count = std::max(count, 0);
    }

    const int first = count > 0 ? FirstEmptyGridEntry() : 0;
    // Every grid needs its entry: one beyond the pool would overwrite memory behind it.
    if (count > 0 && (first >= kNoFreeGridIndex || first + count - 1 > kMaxGridIndex))
    {
        scoped.Close();
        Fail(kNoFreeGrid, "no free grid found in memory (an Position " +
                              std::to_string(kNoFreeGridIndex) + ")\n");
    }
    if (count > 0)
    {
        firstVariableGrid = first;
    }
    variableReadCodes.assign(static_cast<std::size_t>(count) + 1, 0);
    const Matrix zone = gridPool[kZoneEntry].data;
    const int firstHeld = FirstHeld();
    const int lastHeld = LastHeld();

    for (int i = 1; i <= count; ++i)
    {
        // One character more than a name may hold, so that an overlong name shows as such.
        char gridFile[kNameSize + 1] = {0};
        char identifier[kNameSize + 1] = {0};
        int fillCode = 0;
        double defaultValue = 0.0;
        static_assert(kNameSize == 1201, "the scan widths below are the name limit + 1");
        const std::string text = "\nfile for vargrid " + std::to_string(i) +
                                 " or the identifier or the fillcode or the defaultvalue "
                                 "(which is new in version 7.7) in ";
        // Token by token, so that a count above the grid lines, or a line short of a value, meets
        // the next section's header where a value belongs and says so.
        int read = ScanOwn(text.c_str(), "%1201s", gridFile);
        if (read == 1)
        {
            read += ScanOwn(text.c_str(), "%1201s", identifier);
        }
        if (read == 2)
        {
            read += ScanOwn(text.c_str(), "%d%lf", &fillCode, &defaultValue);
        }
        if (read < 4 || std::strlen(gridFile) >= kNameSize || std::strlen(identifier) >= kNameSize)
        {
            ControlFileError(text.c_str(), moduleName);
        }
        // The default value is what a grid that is not read holds everywhere in the basin. The
        // fill codes are those of the grid reader, as in [standard_grids].
        const std::string gridPlace = place + ", grid " + std::to_string(i);
        CheckRange(*diagnostics, gridPlace, "defaultvalue", defaultValue,
                   {-ValueRange::kNone, ValueRange::kNone});
        WarnFillCode(gridPlace, "fillcode", fillCode);
        int c = 0;
        while ((c = std::getc(controlFile)) != EOF && c != '\n')
        {
        }
        int writeCode = 0;
        ReadValue(controlFile, "%d", &writeCode, "Writegrid for a variable grid ", lineBuffer);
        writeCode = TakeWriteCode(*diagnostics, gridPlace, "Writegrid", writeCode);
        int readCode = 0;
        ReadValue(controlFile, "%d", &readCode, "Readgrid for a variable grid ", lineBuffer);
        WarnOutsideRange(*diagnostics, gridPlace, "Readgrid", readCode, ValueRange{0.0, 1.0},
                         "only 1 reads the grid: it takes its default value");
        variableReadCodes[static_cast<std::size_t>(i)] = readCode;

        const int index = first + i - 1;
        // The rows the data will have: every row on the first instance, the own rows with their
        // halo rows elsewhere.
        RegisterGrid(index, gridFile, nullptr, nullptr, 1, identifier, writeCode, firstHeld,
                     lastHeld);
        GridPoolEntry& entry = gridPool[index];
        entry.fillCode = fillCode;
        entry.defaultValue = defaultValue;
        entry.readCode = readCode;
        Matrix data = nullptr;
        if (readCode == 1)
        {
            // Holes of fill code 2 become 0: the default value is what a grid not read holds.
            ReadGrid(gridFile, data, fillCode, true, true, 0.0, true, true, false, true);
        }
        else
        {
            data = matrix(firstHeld, lastHeld, 1, ncols, nrows);
            for (int r = firstHeld; r <= lastHeld; ++r)
            {
                for (int col = 1; col <= ncols; ++col)
                {
                    data[r][col] = zone[r][col] > nodata ? defaultValue : nodata;
                }
            }
        }
        entry.data = data;
        setUpGrids.push_back({index, data, firstHeld, lastHeld});
        TakeWholeCodes(entry, data, firstHeld, lastHeld);
        if (SameName(identifier, kSoilStorage))
        {
            soilStorage = data;
        }
    }
    WarnLinesPassedOver("[variable_grids]", "number of variable grids", count);
    if (!scoped.Close())
    {
        Fail(kFileClose, "error closing " + fileName);
    }
    variableGridCount = count;
    standardGridCount += count;
}

defaultini::CodeGrid defaultini::CodeGridAt(int index) const
{
    const GridPoolEntry& entry = gridPool[index];
    // The land-use grid is found by its place: without a multilayer table the set-up renames it
    // "landuse1".
    if (landuseLayerCount > 0 && !landuseLayers.empty() && landuseLayers[0] == index)
    {
        return CodeGrid::Landuse;
    }
    if (SameName(entry.internalName, kSoilTypes))
    {
        return CodeGrid::Soil;
    }
    // Without irrigation the grid's codes are not replaced and nobody reads them.
    if (SameName(entry.internalName, kIrrigationCodes) && irrigationTable != nullptr)
    {
        return CodeGrid::Irrigation;
    }
    return CodeGrid::None;
}

void defaultini::ReplaceCodesAgain(int index, CodeGrid kind)
{
    GridPoolEntry& entry = gridPool[index];
    switch (kind)
    {
        case CodeGrid::None:
            break;
        case CodeGrid::Soil:
            check_SOIL_Codes(index);
            break;
        case CodeGrid::Irrigation:
            check_irrig_Codes(index);
            break;
        case CodeGrid::Landuse:
            // The cell codes only: the layer codes of the multilayer rows hold land-use positions
            // since the set-up and must not be checked as codes again.
            if (FirstInstance())
            {
                ReplaceCellCodes(entry.data, entry.fileName, entry.internalName,
                                 multiLayerTable != nullptr);
            }
            ShareFromFirstInstance(entry.data);
            if (multiLayerTable != nullptr)
            {
                for (int k = 1; k <= landuseLayerCount; ++k)
                {
                    FillLanduseLayerGrid(k);
                }
            }
            break;
    }
}

void defaultini::UpdatePeriodicGrids(long hour, long day, long month, long year)
{
    if (gridPool == nullptr)
    {
        return;
    }
    // Every entry: a grid released during the set-up may leave a gap in the pool.
    for (int i = kFirstStandardEntry; i <= kMaxGridIndex; ++i)
    {
        GridPoolEntry& entry = gridPool[i];
        if (entry.fileName == nullptr || entry.data == nullptr || entry.periodicityCount <= 0)
        {
            continue;
        }
        long watched = 0;
        if (WatchedValue(entry.periodicityUnit, hour, day, month, watched))
        {
            if (watched > entry.lastWatchedValue)
            {
                ++entry.stepCounter;
            }
            else if (watched < entry.lastWatchedValue)
            {
                // The next hour, day, month or year has begun.
                entry.stepCounter = 1;
                ++entry.periodCounter;
            }
            entry.lastWatchedValue = static_cast<int>(watched);
        }

        // Grids of table codes hold table positions; a new version holds codes again.
        const CodeGrid codes = CodeGridAt(i);
        if (entry.periodCounter == entry.periodicityCount &&
            entry.stepCounter == entry.periodicityStep)
        {
            char stamp[64] = {0};
            std::snprintf(stamp, sizeof stamp, "_%04ld%02ld%02ld%02ld", year, month, day, hour);
            const std::string name = std::string(entry.fileName) + stamp;
            if (name.size() >= kNameSize)
            {
                Fail(kGridFileOpen, "error opening " + name + ": the name is longer than " +
                                        std::to_string(kNameSize - 1) + " characters");
            }
            if (entry.periodicFileName != nullptr)
            {
                std::memcpy(entry.periodicFileName, name.c_str(), name.size() + 1);
            }
            ReadGrid(name.c_str(), entry.data, entry.fillCode, false, true, entry.defaultValue,
                     true, true, false, false);
            TakeWholeCodes(entry, entry.data, FirstHeld(), LastHeld());
            ReplaceCodesAgain(i, codes);
            ExchangeBorderRows(entry.data);
            entry.periodCounter = 0;
            entry.stepCounter = 0;
            if (!entry.persistent)
            {
                entry.restoreArmed = true;
                entry.durationCounter = 0;
            }
        }
        else if (entry.restoreArmed)
        {
            ++entry.durationCounter;
            if (entry.durationCounter == entry.persistenceDuration)
            {
                if (entry.savedFirstData != nullptr)
                {
                    if (codes != CodeGrid::None)
                    {
                        // The saved data hold the codes as read: the first instance needs them
                        // in every row to check and replace them again.
                        for (int r = FirstHeld(); r <= LastHeld(); ++r)
                        {
                            std::copy(entry.savedFirstData[r] + 1,
                                      entry.savedFirstData[r] + ncols + 1, entry.data[r] + 1);
                        }
                        ReplaceCodesAgain(i, codes);
                    }
                    else
                    {
                        for (int r = firstRow; r <= lastRow; ++r)
                        {
                            int first = 0;
                            int last = -1;
                            RowColumns(r, first, last);
                            for (int c = std::max(first, 1); c <= last; ++c)
                            {
                                entry.data[r][c] = entry.savedFirstData[r][c];
                            }
                        }
                        ExchangeBorderRows(entry.data);
                    }
                }
                entry.restoreArmed = false;
            }
        }
    }
}
