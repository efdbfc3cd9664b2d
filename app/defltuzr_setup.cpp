// The set-up sequence of the settings object: one step per call, in a fixed order, each handing
// on what the next ones need; and the release of what the sequence built.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "framework/codegrid.h"
#include "framework/controlsections.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/runlock.h"
#include "framework/statefile.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "framework/zoneranking.h"

namespace
{

// Pool entries 1 and 2 are fixed places: the zone grid, which is read ahead of the decomposition,
// and the elevation grid, from which the remaining standard grids are counted.
constexpr int kZoneEntry = 1;
constexpr int kElevationEntry = 2;
// This grid is read together with the zone grid, so the later loop over the standard grids
// recognises it by name and passes over it.
constexpr const char* kRiverLinks = "river_links";
// The last step with work of its own; the call after it closes the sequence.
constexpr int kLastStep = 22;

std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

}  // namespace

// The last pool index that the standard grids take up, capped at the pool's end. With a
// standardGridCount of 10 it is min(2 + 10, kMaxGridIndex).
int defaultini::LastSetUpEntry() const
{
    return std::min(kElevationEntry + standardGridCount, kMaxGridIndex);
}

// The caller repeats this call until done comes back true. The steps build on each other through
// members of the settings object, so a step cannot move ahead of one whose result it uses: the
// zone grids need the geometry, and the remaining grids need the zone grid in the pool.
int defaultini::InitStep(bool& done)
{
    done = false;
    // One entry before and one after an operation, so that the log shows where a set-up stopped.
    auto progress = [this](const char* name, const std::function<void()>& operation)
    {
        *diagnostics << name << "..." << DiagStream::kEndEntry;
        operation();
        *diagnostics << "...ok" << DiagStream::kEndEntry;
    };

    // The counter advances before the work starts, so the number of the running step is kept in a
    // local copy.
    const int step = setupStep;
    ++setupStep;
    switch (step)
    {
        // Has to come first: it points controlFileName at the preprocessed copy, which the later
        // steps open under that name.
        case 0:
            progress("ReadOutputControl", [this] { PreprocessControlFile(); });
            break;
        case 1:
            progress("ReadStandardGrids",
                     [this]
                     {
                         // The file stays open from here to the end of step 5, so the table
                         // readers in between continue on the same handle.
                         OpenControlFileCopy();
                         // A module name with a blank would break the name of its statistics.
                         if (char* blank = std::strchr(moduleName, ' '); blank != nullptr)
                         {
                             *blank = '\0';
                         }
                         ReadStandardGrids();
                     });
            break;
        case 2:
            progress("ReadModelTime",
                     [this]
                     {
                         ReadModelTime();
                         // The key is built from the end date that ReadModelTime has just read, so
                         // it cannot be computed earlier.
                         endKey = DateKey(endYear, endMonth, endDay, endHour);
                     });
            break;
        case 3:
            progress("ReadLanduseTable",
                     [this]
                     {
                         ReadMultiLayerLanduseTable();
                         ReadLanduseTable();
                     });
            break;
        case 4:
            progress("ReadSoilTable", [this] { ReadSoilTable(); });
            break;
        case 5:
            progress("ReadIrrigationTable",
                     [this]
                     {
                         // Cleared before the table is read, because step 15 decides by this
                         // switch whether irrigation codes are checked.
                         irrigationSwitch = 0;
                         ReadIrrigationTable(constructionMode);
                         ReadRadiationCorrection();
                         CloseControlFileCopy();
                     });
            break;
        case 6:
            progress("ReadGridGeometry",
                     [this]
                     {
                         // The region fields start empty here and are filled when step 20 ranks
                         // the regions.
                         regionRecords = nullptr;
                         regionCount = 0;
                         maxRegionCode = 0;
                         regionIndex = nullptr;
                         // The geometry comes first because reading the zone grids needs the row
                         // count; the zone grids come next because the decomposition is made after
                         // them.
                         ReadAndBroadcastGridGeometry();
                         ReadZoneGrids();
                         CreateMpiRegions(cellsPerInstance, sendRuns, receiveRuns, firstRow,
                                          lastRow);
                         // The matrices of the decomposition grids are the set-up's own.
                         for (const char* name : {"MPIRegions", "MPIHelper", "MPIHalo"})
                         {
                             const int index = FindGrid(name, true);
                             if (index > 0)
                             {
                                 // The row range is stored along with the matrix, since the
                                 // release has to pass the same bounds to DeleteMatrix.
                                 const GridPoolEntry& entry = gridPool[index];
                                 setUpGrids.push_back({index, entry.data,
                                                       static_cast<int>(entry.firstRow),
                                                       static_cast<int>(entry.lastRow)});
                             }
                         }
                     });
            break;
        case 7:
            progress("RankZones",
                     [this]
                     {
                         // Ranking happens before the distribution, while the first instance holds
                         // the zone grid over its full height.
                         RankZones(gridPool, nullptr, ncols, nrows, nodata);
                         WriteMpiRegionsGrid();
                         DistributeZoneGrids();
                     });
            break;
        case 8:
            progress("ReadStandardGridData",
                     [this]
                     {
                         // The barriers make all instances finish the preceding work before any of
                         // them starts on the next group of grids.
                         MPI_Barrier(MPI_COMM_WORLD);
                         ReadRemainingStandardGrids();
                         *diagnostics << "before reading variable grids" << rank
                                      << DiagStream::kEndEntry;
                         MPI_Barrier(MPI_COMM_WORLD);
                         ReadVariableGrids();
                     });
            break;
        case 9:
        {
            // Before the derived grids: a relative cell area that the set-up derives later does
            // not weigh the statistics of the standard grids.
            const int index = FindGrid("RelCellArea", false);
            // Stays null when the pool holds no such grid at this point.
            relativeCellArea = index > 0 ? gridPool[index].data : nullptr;
            break;
        }
        case 10:
            progress("MakeCellSizeGrids", [this] { MakeCellSizeGrids(); });
            break;
        case 11:
            progress("MakeCoordinateGrids", [this] { MakeCoordinateGrids(); });
            break;
        case 12:
            progress("GridMaximum",
                     [this]
                     {
                         // The elevation grid has been in the pool since step 8; it is checked
                         // before its maximum is taken.
                         CheckElevationModel();
                         maxElevation = GridMaximum(kElevationEntry);
                     });
            break;
        case 13:
            // Both branches do the same work. The difference is the log: without a land use grid
            // no progress entries appear.
            if (FindGrid("landuse", false) > 0)
            {
                progress("CheckLanduseLayerCodes", [this] { SetUpLanduseLayers(); });
            }
            else
            {
                SetUpLanduseLayers();
            }
            break;
        case 14:
            // The layer count is asked for after step 13 has set up the layers; without layers the
            // step passes silently.
            if (GetLanduseLayerCount() > 0)
            {
                progress("generateMultiLayerParameterGrids",
                         [this] { generateMultiLayerParameterGrids(GetLanduseLayerCount()); });
            }
            break;
        case 15:
            // The increment above has already set this value, so the assignment leaves the order
            // of steps unchanged.
            setupStep = 16;
            if (irrigationSwitch != 0)
            {
                *diagnostics << "check_irrig_Codes" << DiagStream::kEndEntry;
                check_irrig_Codes(FindGrid("irrigation_codes", false));
                *diagnostics << "...ok" << DiagStream::kEndEntry;
            }
            else
            {
                // Without irrigation the table pointer is cleared, so that a null pointer tells
                // later code there is no table.
                irrigationTable = nullptr;
            }
            break;
        case 16:
            progress("check_SOIL_Codes",
                     [this] { check_SOIL_Codes(FindGrid("soil_types", false)); });
            break;
        case 17:
            // In other construction modes the call does nothing and still uses up its step number.
            if (constructionMode == 1)
            {
                progress("make_nFK_kWert_and_Na", [this] { make_nFK_kWert_and_Na(); });
            }
            break;
        case 18:
            progress("make_Slope_and_Aspect",
                     [this]
                     {
                         make_Slope_and_Aspect();
                         // The check has to follow the calculation, because it looks at the grids
                         // just made.
                         CheckSlopeAndAspect();
                     });
            break;
        case 19:
            progress("check_ice_firn_grid", [this] { check_ice_firn_grid(); });
            break;
        case 20:
            // Runs with the shared control file handle closed since step 5, and opens the copy
            // itself for its one section.
            progress("MakeRegionWeightGrids", [this] { MakeRegionWeightGrids(); });
            break;
        case 21:
            // A call without work of its own; as in step 15, the value equals the one the
            // increment gave.
            setupStep = 22;
            break;
        case kLastStep:
            progress("GetCouplingParameters",
                     [this]
                     {
                         // The coupling reader leaves the control file open for the final step.
                         GetCouplingParameters();
                     });
            break;
        default:
            // Closes the file that step 22 left open. Later calls land here as well: the close
            // then finds no open file and returns, and done is reported again.
            CloseControlFileCopy();
            setupComplete = true;
            done = true;
            break;
    }
    // The return value is 0 for every step; the end of the sequence is told through done alone.
    return 0;
}

// Writes the control file with its symbols resolved to a copy, makes that copy the control file of
// the run, and reads the output settings from it. The lock and the recovery of state files follow
// before any grid is read.
void defaultini::PreprocessControlFile()
{
    // Kept as a separate string because controlFileName is overwritten below, while the lock still
    // needs the original name.
    const std::string sourceName = Text(controlFileName);
    std::string copyPath = sourceName + ".$$$";
    // Every instance refuses an overlong name alike, before anyone waits for the copy.
    if (copyPath.size() > kTextBufferSize - 1)
    {
        Fail(kFileOpen, "name of the control-file copy longer than " +
                            std::to_string(kTextBufferSize - 1) +
                            " characters: " + copyPath.substr(0, 60) + "...");
    }
    // Just one instance writes the copy; several writing the same file could damage it.
    if (rank == 0)
    {
        CompileSymbols(sourceName.c_str(), copyPath);
    }
    // std::string::copy adds no closing zero. Clearing the whole buffer first supplies it and
    // removes what is left of the old name.
    std::memset(controlFileName, 0, kTextBufferSize);
    copyPath.copy(controlFileName, copyPath.size());
    controlFileCopy = copyPath;
    // Nobody reads the copy before the first instance has written it.
    MPI_Barrier(MPI_COMM_WORLD);

    ReadOutputControl(controlFileCopy.c_str(), output.messageInterval, output.warnings,
                      output.thirdValue, output.minToIntEnd, output.meteoCount, output.latitude,
                      output.longitude, output.referenceMeridian, output.timeShift,
                      output.meteoNames, output.outputListCount, output.outputListCodes);
    minToIntEnd = output.minToIntEnd;
    // Dividing by 60.0 keeps fractions of an hour: 90 minutes give 1.5.
    hourShift = minToIntEnd / 60.0;
    // No other run may write where this one does, from here to its end; before Recover, which
    // completes or keeps an earlier commit in that directory.
    runlock::Hold(*diagnostics, DefaultOutputDirectory, sourceName);
    // Before any grid or state is read, and before this run stages a file of its own state: a
    // commit that a failure interrupted, in the directory a warm start reads or in the one this
    // run writes to, is completed where its files are whole, or else kept from the readers.
    statefile::Recover(InitialStateDirectory, DefaultOutputDirectory, *diagnostics);
    // One instance is enough for these warnings, as each would find the same in the same file.
    if (rank == 0)
    {
        std::vector<std::string> variableNames;
        // The names are counted from 1, so the last one sits at meteoCount itself.
        for (int i = 1; i <= output.meteoCount; ++i)
        {
            variableNames.emplace_back(output.meteoNames[i]);
        }
        controlsections::WarnUnknownSections(*diagnostics, controlFileCopy, variableNames);
        controlsections::WarnRepeatedSections(*diagnostics, controlFileCopy);
    }
}

void defaultini::OpenControlFileCopy()
{
    // An open file is kept with its reading position, so a repeated call does no harm.
    if (controlFile != nullptr)
    {
        return;
    }
    controlFile = std::fopen(controlFileName, "rt");
    if (controlFile == nullptr)
    {
        Fail(kFileOpen, "error opening " + Text(controlFileName));
    }
}

void defaultini::CloseControlFileCopy()
{
    // Having nothing to close is no error; the final step relies on this when it is called again.
    if (controlFile == nullptr)
    {
        return;
    }
    const int result = std::fclose(controlFile);
    // Cleared before the result is looked at: after fclose the handle is invalid even if closing
    // failed, and a second close would be undefined.
    controlFile = nullptr;
    if (result != 0)
    {
        Fail(kFileClose, "error closing " + Text(controlFileName));
    }
}

// Part of step 6. On the first instance it leaves full-height matrices in the pool, which
// DistributeZoneGrids later scatters.
void defaultini::ReadZoneGrids()
{
    // The first instance reads the zone grid and "river_links" whole, before the decomposition
    // exists; step 7 hands the other instances their rows.
    if (rank != 0)
    {
        return;
    }
    const int riverLinks = FindGrid(kRiverLinks, true);
    for (const int index : {kZoneEntry, riverLinks})
    {
        // An index below 1 means that the control file names no river link grid, which is allowed.
        if (index < 1)
        {
            continue;
        }
        GridPoolEntry& entry = gridPool[index];
        const std::string fileName = Text(entry.fileName);
        Matrix data = nullptr;
        ReadGrid(fileName.c_str(), data, entry.fillCode, true, true, entry.defaultValue, true, true,
                 true, false);
        entry.data = data;
        // Recorded with rows 1 to nrows, the range it was read with, and not the smaller range of
        // a held part.
        setUpGrids.push_back({index, data, 1, nrows});
        // The codes are treated before the scattering, so the other instances receive them in
        // their final form.
        TakeWholeCodes(entry, data, 1, nrows);
    }
}

// The counterpart of ReadZoneGrids: afterwards the other instances have matrices of their held
// rows as well. It needs the decomposition, because that determines the held rows.
void defaultini::DistributeZoneGrids()
{
    const int riverLinks = FindGrid(kRiverLinks, true);
    for (const int index : {kZoneEntry, riverLinks})
    {
        if (index < 1)
        {
            continue;
        }
        GridPoolEntry& entry = gridPool[index];
        const int first = FirstHeld();
        const int last = LastHeld();
        // The first instance goes on using the matrix it read and allocates nothing here.
        if (rank != 0)
        {
            // Cells of the held rows that neither belong to this instance nor border on it stay
            // outside the basin here.
            entry.data = matrix(first, last, 1, ncols, nrows);
            for (int r = first; r <= last; ++r)
            {
                std::fill(entry.data[r], entry.data[r] + ncols + 1, nodata);
            }
            setUpGrids.push_back({index, entry.data, first, last});
        }
        // The scattering fills the rows of each instance; the halo exchange passes border cells
        // between neighbours and therefore has to come second.
        ScatterGrid(index, entry.data);
        ExchangeHalo(index, entry.data);
        // RegisterGrid copies the names into the entry's own buffers: hand it copies.
        const std::string fileName = Text(entry.fileName);
        const std::string internalName = Text(entry.internalName);
        RegisterGrid(index, fileName.c_str(), entry.data, nullptr, 1, internalName.c_str(),
                     entry.writeCode, first, last);
    }
}

// Returns a new matrix over the held rows. The caller takes ownership and must record it in
// setUpGrids, or it will never be released.
Matrix defaultini::FilledGrid(double value)
{
    const int first = FirstHeld();
    const int last = LastHeld();
    Matrix grid = matrix(first, last, 1, ncols, nrows);
    const Matrix zones = gridPool[kZoneEntry].data;
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            // The null tests come first, so a missing zone grid or row counts as outside the basin
            // instead of being read.
            const bool basin = zones != nullptr && zones[r] != nullptr && zones[r][c] > nodata;
            grid[r][c] = basin ? value : nodata;
        }
    }
    return grid;
}

// Loads the standard grids after entry 1, from file or as a constant, and registers them for the
// held rows. It depends on the distributed zone grid, which tells FilledGrid where the basin is.
void defaultini::ReadRemainingStandardGrids()
{
    // Without a zone grid or a valid geometry there is nothing to lay the other grids over, so the
    // call returns without an error.
    if (gridPool == nullptr || gridPool[kZoneEntry].data == nullptr || nrows < 1 || ncols < 1)
    {
        return;
    }
    const int first = FirstHeld();
    const int last = LastHeld();
    for (int i = kElevationEntry; i <= LastSetUpEntry(); ++i)
    {
        GridPoolEntry& entry = gridPool[i];
        // Entries that already hold data keep it; reading them again would lose the matrix they
        // point to.
        if (entry.data != nullptr || entry.internalName == nullptr ||
            std::strcmp(entry.internalName, kRiverLinks) == 0)
        {
            continue;
        }
        // RegisterGrid copies the names into the entry's own buffers: hand it copies.
        const std::string fileName = Text(entry.fileName);
        const std::string internalName = Text(entry.internalName);
        Matrix data = nullptr;
        // A read code below 1 means that no file is read: the default value fills the basin cells
        // and the rest becomes nodata.
        if (entry.readCode < 1)
        {
            data = FilledGrid(entry.defaultValue);
        }
        else
        {
            ReadGrid(fileName.c_str(), data, entry.fillCode, true, true, entry.defaultValue, true,
                     true, false, true);
        }
        // Recorded right after it is obtained, ahead of the checks that may fail, so the release
        // list already knows the matrix.
        setUpGrids.push_back({i, data, first, last});
        TakeWholeCodes(entry, data, first, last);
        // This grid is held to whole codes strictly: what is still fractional after TakeWholeCodes
        // is refused.
        if (internalName == "zonegrid_soilmodel")
        {
            CheckWholeZoneCodes(data, first, last, fileName);
        }
        RegisterGrid(i, fileName.c_str(), data, nullptr, 1, internalName.c_str(), entry.writeCode,
                     first, last);
        if (entry.readCode < 1)
        {
            ExchangeHalo(i, data);
        }
        // Grids that are not persistent get a second matrix with their first values, so that these
        // remain available after the grid itself has changed.
        if (!entry.persistent)
        {
            Matrix saved = matrix(first, last, 1, ncols, nrows);
            for (int r = first; r <= last; ++r)
            {
                std::copy(data[r], data[r] + ncols + 1, saved[r]);
            }
            entry.savedFirstData = saved;
            // Index 0 marks a matrix that is not the data of a pool entry; the release then
            // deletes it without looking in the pool.
            setUpGrids.push_back({0, saved, first, last});
        }
    }
}

void defaultini::TakeWholeCodes(const GridPoolEntry& entry, Matrix data, int first, int last)
{
    const std::string internalName = Text(entry.internalName);
    // Grids with measured values must keep their fractions, so just those that IsCodeGrid names
    // are treated.
    if (data == nullptr || !IsCodeGrid(internalName))
    {
        return;
    }
    const CodeNoiseCount count = ::TakeWholeCodes(data, first, last, ncols, nodata);
    if (rank == 0)
    {
        WarnCodeNoise(*diagnostics, internalName, Text(entry.fileName), count);
    }
}

void defaultini::CheckWholeZoneCodes(const double* const* data, int first, int last,
                                     const std::string& fileName)
{
    // The sub-models rank the subbasins by whole codes: 2.5 would name a subbasin of its own
    // whose records and statistics are found under 2, beside the cells of 2.
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const double code = data[r][c];
            // Cells outside the basin are passed over. A code of 7.0 equals its truncated value
            // and passes, while 2.5 differs from 2 and stops the set-up.
            if (code > nodata && code != std::trunc(code))
            {
                Fail(kZoneCodeRange,
                     RangeMessage(CellPlace("zonegrid_soilmodel", fileName, r, c), "zone code",
                                  code, ValueRange{0.0, kMaxZoneCode}) +
                         ", whole numbers");
            }
        }
    }
}

// With withPool set, the pool entries are emptied along with the matrices. Without it the pool is
// left untouched and its entries still point at freed memory, so the pool must not be used
// afterwards.
void defaultini::ReleaseSetUpGrids(bool withPool)
{
    if (withPool)
    {
        // The statistics are closed while their objects still exist; the loop below deletes them.
        CloseGridStatistics();
    }
    for (GridStatistic& statistic : gridStatistics)
    {
        if (withPool && gridPool != nullptr)
        {
            // The pool's pointers are cleared before the objects go, so no entry keeps pointing at
            // a deleted statistic.
            gridPool[statistic.index].zoneStatistic = nullptr;
            gridPool[statistic.index].zoneSums = nullptr;
        }
        delete statistic.statistic;
        // This array is released with free and the statistic with delete, so they have to be
        // allocated in the matching ways.
        std::free(statistic.zones);
    }
    gridStatistics.clear();

    if (withPool && gridPool != nullptr)
    {
        // Covers the standard and the variable grids, whichever end later. With variable grids
        // starting at 40 and a count of 5, their last entry is 40 + 5 - 1 = 44.
        const int lastEntry = std::max(LastSetUpEntry(), firstVariableGrid + variableGridCount - 1);
        for (int i = kZoneEntry; i <= std::min(lastEntry, kMaxGridIndex); ++i)
        {
            GridPoolEntry& entry = gridPool[i];
            FreeGrid(i);
            // The texts of the control file's grid lines belong to the settings object.
            if (entry.outputNameOwned == 0)
            {
                std::free(entry.outputName);
                entry.outputName = nullptr;
            }
            // Going through the addresses of the pointers allows freeing and clearing in one pass;
            // free accepts a null pointer, so unset texts need no test.
            for (char** text :
                 {&entry.statisticsFileName, &entry.periodicityUnit, &entry.periodicFileName})
            {
                std::free(*text);
                *text = nullptr;
            }
            // Just the reference is dropped here. The saved matrix has its own record in
            // setUpGrids and is deleted in the loop below.
            entry.savedFirstData = nullptr;
            entry.zoneGrid = nullptr;
            entry.zoneIndex = nullptr;
        }
    }
    for (SetUpGrid& grid : setUpGrids)
    {
        // Catches entries outside the range handled above, such as decomposition grids placed
        // elsewhere in the pool. The comparison leaves an entry alone if it has since received a
        // different matrix.
        if (withPool && gridPool != nullptr && grid.index > 0 &&
            gridPool[grid.index].data == grid.data)
        {
            FreeGrid(grid.index);
        }
        // The bounds must be those of the allocation, which is why they were stored with each
        // record.
        DeleteMatrix(grid.data, grid.firstRow, grid.lastRow, 1, ncols);
    }
    // An emptied list means that a second call cannot delete the same matrices again.
    setUpGrids.clear();
}
