// Result grids of the model object: the write code of a pool entry turned into files of the
// current grid and of its sums, means, extremes and vegetation-period aggregates, gathered on the
// first instance and written there.
#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/modelobject.h"
#include "framework/mpidecomposition.h"
#include "framework/resultnames.h"
#include "framework/statefile.h"

namespace
{

constexpr int kZoneGridIndex = 1;  // pool entry of the zone grid, which marks the basin
constexpr long kCellsPerThreadedLoop = 16384;

// Frees a whole-grid matrix of the first instance when the write ends, by return or by a fatal
// error.
class MatrixKeeper
{
public:
    MatrixKeeper(memory_handling& owner, Matrix grid, int rowLast, int lastColumn)
        : owner_(owner), grid_(grid), rowLast_(rowLast), lastColumn_(lastColumn)
    {
    }
    ~MatrixKeeper() { owner_.DeleteMatrix(grid_, 1, rowLast_, 1, lastColumn_); }
    MatrixKeeper(const MatrixKeeper&) = delete;
    MatrixKeeper& operator=(const MatrixKeeper&) = delete;

private:
    memory_handling& owner_;
    Matrix grid_;
    int rowLast_;
    int lastColumn_;
};

// The layer part of an output name: from "_Layer_" up to the next "."; "1" without a layer.
std::string VegetationLayer(const char* outputName)
{
    const std::string name = outputName != nullptr ? outputName : "";
    const std::size_t layer = name.find("_Layer_");
    if (layer == std::string::npos)
    {
        return "1";
    }
    const std::size_t dot = name.find('.', layer);
    return name.substr(layer, dot == std::string::npos ? std::string::npos : dot - layer);
}

std::string TwoDigits(long value)
{
    char text[32] = {};
    std::snprintf(text, sizeof text, "%02ld", value);
    return text;
}

}  // namespace

void modelobject::FindDecompositionGrids()
{
    if (MPIRegions == nullptr)
    {
        const int index = FindGrid("MPIRegions", false);
        MPIRegions = index > 0 ? gridPool[index].data : nullptr;
    }
    if (MPIHelper == nullptr)
    {
        const int index = FindGrid("MPIHelper", false);
        MPIHelper = index > 0 ? gridPool[index].data : nullptr;
    }
}

bool modelobject::DividedAmongInstances() const
{
    return instanceCount <= 1 || (decomposition != nullptr && diagnostics != nullptr &&
                                  MPIRegions != nullptr && StripExchangeActive(*decomposition));
}

int modelobject::CellOwner(int r, int c) const
{
    if (MPIRegions == nullptr)
    {
        return 0;
    }
    const double* row = MPIRegions[r];
    // Owners count from 0; nodata marks the cells outside the basin.
    return row != nullptr && row[c] >= 0.0 ? static_cast<int>(row[c]) : -1;
}

bool modelobject::OwnBasinCell(int r, int c) const
{
    const Matrix zone = gridPool != nullptr ? gridPool[kZoneGridIndex].data : nullptr;
    const bool basin = zone == nullptr || (zone[r] != nullptr && zone[r][c] > nodata);
    return basin && CellOwner(r, c) == rank;
}

void modelobject::WriteCollectedGrid(Matrix grid, bool gather, bool clipped,
                                     const std::string& name, const std::string& secondName)
{
    FindDecompositionGrids();
    if (gather && !DividedAmongInstances())
    {
        // The first instance alone would write its own cells as the whole grid.
        Fail(kWriteError,
             "write error " + name + ": the grid is not yet divided among the instances");
    }
    if (!WriteAsciiGrids && (gather || instanceCount == 1) && SharedGridFile().usable)
    {
        for (const std::string* target : {&name, &secondName})
        {
            if (!target->empty())
            {
                WriteSharedGrid(*target, grid, clipped);
            }
        }
        return;
    }
    const bool exchange = gather && instanceCount > 1;
    Matrix copy = rank == 0 ? matrix(1, nrows, 1, ncols, nrows) : nullptr;
    MatrixKeeper keeper(*this, copy, nrows, ncols);
    if (exchange)
    {
        ::GatherGridCopy(*decomposition, grid, copy, *diagnostics);
    }
    else if (rank == 0)
    {
        // Also with one instance the cells outside the basin are nodata, so that the files do not
        // depend on the number of instances.
        for (int r = 1; r <= nrows; ++r)
        {
            const double* row = grid != nullptr ? grid[r] : nullptr;
            for (int c = 1; c <= ncols; ++c)
            {
                copy[r][c] = row != nullptr && CellOwner(r, c) == rank ? row[c] : nodata;
            }
        }
    }
    if (rank != 0)
    {
        return;
    }
    for (const std::string* target : {&name, &secondName})
    {
        if (target->empty())
        {
            continue;
        }
        if (clipped)
        {
            WriteClippedGrid(target->c_str(), copy, WriteAsciiGrids, WriteDoubleGrids);
        }
        else
        {
            WriteGrid(target->c_str(), copy, WriteAsciiGrids, WriteDoubleGrids);
        }
    }
}

void modelobject::WriteStateGrid(Matrix grid, const std::string& name)
{
    // A failure ends the run once the rest of the end is done, with the new state dropped.
    statefile::WriteStaged(*diagnostics,
                           [&]
                           {
                               WriteCollectedGrid(
                                   grid, true, false,
                                   statefile::Stage(name, DefaultOutputDirectory, rank == 0), "");
                               FinishGridWrites();
                           });
}

void modelobject::WriteResultGrids(int index, bool gatherToFirst, bool intermediate)
{
    if (index < 1 || index > kNoFreeGridIndex || gridPool == nullptr)
    {
        return;
    }
    GridPoolEntry& entry = gridPool[index];
    const bool anyDigit = entry.onesDigit != 0 || entry.tensDigit != 0 || entry.minimumFlag != 0 ||
                          entry.maximumFlag != 0 || entry.thousandsDigit != 0;
    if (!anyDigit || entry.data == nullptr)
    {
        return;
    }
    FindDecompositionGrids();
    entry.summedSteps += 1.0;

    const bool vegetation = entry.thousandsDigit != 0 && entry.vegetationSum != nullptr;
    if (vegetation && entry.vegetationStart == nullptr)
    {
        const std::string layer = VegetationLayer(entry.outputName);
        entry.vegetationStart = gridPool[GetGridIndex(("VegetationStart" + layer).c_str())].data;
        entry.vegetationStop = gridPool[GetGridIndex(("VegetationStop" + layer).c_str())].data;
        entry.vegetationDuration =
            gridPool[GetGridIndex(("VegetationDuration" + layer).c_str())].data;
    }

    // The cells of the entry's rows within the column ranges; only own basin cells take values.
    const ColumnRange* ranges = RowColumnRanges();
    const int rowFirst = std::max(static_cast<int>(entry.firstRow), 1);
    const int rowLast = std::min(static_cast<int>(entry.lastRow), nrows);
    // Threads pay off only on grids of some size; the cells are independent either way.
    const bool threaded =
        static_cast<long>(rowLast - rowFirst + 1) * ncols >= kCellsPerThreadedLoop;
    auto forEachCell = [&](auto&& cellAction)
    {
#pragma omp parallel for schedule(runtime) if (threaded)
        for (int r = rowFirst; r <= rowLast; ++r)
        {
            const int first = ranges != nullptr ? std::max(ranges[r].first, 1) : 1;
            const int last = ranges != nullptr ? std::min(ranges[r].last, ncols) : ncols;
            for (int c = first; c <= last; ++c)
            {
                cellAction(r, c, OwnBasinCell(r, c));
            }
        }
    };
    auto resetAggregate = [&](Matrix aggregate)
    { forEachCell([&](int r, int c, bool own) { aggregate[r][c] = own ? 0.0 : nodata; }); };

    // The owner of a stack grid usually leaves the grid itself alone: its first level is the
    // value that the aggregates take.
    const bool fromStack =
        entry.stack != nullptr && entry.ownValues == 0 && entry.levelCount >= 1 &&
        (entry.tensDigit != 0 || entry.minimumFlag != 0 || entry.maximumFlag != 0);
    const bool sum = entry.tensDigit != 0 && entry.sum != nullptr;
    const bool startExtremes = entry.extremesStarted == 0;
    const Matrix data = entry.data;
    // A grid written as it is needs no pass over its cells.
    const bool aggregates =
        fromStack || sum || entry.minimum != nullptr || entry.maximum != nullptr || vegetation;
    if (aggregates)
    {
        forEachCell(
            [&](int r, int c, bool own)
            {
                if (!own)
                {
                    if (sum)
                    {
                        entry.sum[r][c] = nodata;
                    }
                    if (startExtremes && entry.minimum != nullptr)
                    {
                        entry.minimum[r][c] = nodata;
                    }
                    if (startExtremes && entry.maximum != nullptr)
                    {
                        entry.maximum[r][c] = nodata;
                    }
                    return;
                }
                if (fromStack)
                {
                    data[r][c] = entry.stack[r][c][1];
                }
                const double value = data[r][c];
                if (sum)
                {
                    entry.sum[r][c] += value;
                }
                if (entry.minimum != nullptr && (startExtremes || value < entry.minimum[r][c]))
                {
                    entry.minimum[r][c] = value;
                }
                if (entry.maximum != nullptr && (startExtremes || value > entry.maximum[r][c]))
                {
                    entry.maximum[r][c] = value;
                }
                if (vegetation && entry.vegetationStart[r][c] >= 0.0 &&
                    entry.vegetationStop[r][c] <= 0.0 && value != nodata)
                {
                    entry.vegetationSum[r][c] += value;
                }
            });
    }
    entry.extremesStarted = 1;

    const resultnames::OutputMoments moments = resultnames::MomentsAt(
        currentHour, currentDay, currentMonth, static_cast<long>(GetTimeShift()),
        DateKey(currentYear, currentMonth, currentDay, currentHour) >= endKey);

    if (vegetation && entry.vegetationWriteFlag == 1)
    {
        entry.vegetationWriteFlag = 0;
        const bool mean = entry.thousandsDigit == 2;
        if (mean)
        {
            // A cell without vegetation period has no mean; 0 / 0 would write NaN.
            forEachCell(
                [&](int r, int c, bool own)
                {
                    if (own)
                    {
                        const double days = entry.vegetationDuration[r][c];
                        entry.vegetationSum[r][c] =
                            days > 0.0 ? entry.vegetationSum[r][c] / days : nodata;
                    }
                });
        }
        char year[32] = {};
        std::snprintf(year, sizeof year, "_%04ld", currentYear % 100);
        const std::string name =
            resultnames::AggregateName(entry.vegetationName != nullptr ? entry.vegetationName : "",
                                       std::string(year) + (mean ? "_vegper.mit" : "_vegper.sum"));
        WriteCollectedGrid(entry.vegetationSum, gatherToFirst, true, name, "");
    }
    if (vegetation && entry.vegetationResetFlag == 1)
    {
        entry.vegetationResetFlag = 0;
        resetAggregate(entry.vegetationSum);
    }

    // The current grid.
    const std::string outputName = entry.outputName != nullptr ? entry.outputName : "";
    const auto [due, stamped] = resultnames::CurrentOutputAt(entry.onesDigit, moments);
    if (due)
    {
        std::string name = outputName;
        if (stamped)
        {
            name = resultnames::StampedName(outputName, -1, currentYear, currentMonth, currentDay,
                                            currentHour, entry, intermediate);
        }
        else if (entry.onesDigit == 8)
        {
            name += ".filled";
        }
        const bool againAtEnd =
            entry.onesDigit != 1 && entry.onesDigit != 3 && entry.onesDigit != 4 && moments.runEnd;
        // At the end the grid under its own name is a state for a warm start: one of the files
        // of the state's commit.
        const auto state = [&](const std::string& plain)
        { return statefile::Stage(plain, DefaultOutputDirectory, rank == 0); };
        if (moments.runEnd && name == outputName)
        {
            name = state(outputName);
        }
        const std::string stateName = againAtEnd ? state(outputName) : std::string();
        const auto write = [&] { WriteCollectedGrid(data, gatherToFirst, false, name, stateName); };
        // A failure to write the state ends the run only after the step, so that every other
        // output keeps it.
        if (moments.runEnd)
        {
            statefile::WriteStaged(*diagnostics, write);
        }
        else
        {
            write();
        }
    }
    if (intermediate)
    {
        return;
    }

    // Extremes of the run, written at every call from the end of the run on.
    if (moments.runEnd)
    {
        if (entry.minimum != nullptr)
        {
            WriteCollectedGrid(entry.minimum, gatherToFirst, true,
                               resultnames::AggregateName(
                                   entry.minimumName != nullptr ? entry.minimumName : "", ".min"),
                               "");
        }
        if (entry.maximum != nullptr)
        {
            WriteCollectedGrid(entry.maximum, gatherToFirst, true,
                               resultnames::AggregateName(
                                   entry.maximumName != nullptr ? entry.maximumName : "", ".max"),
                               "");
        }
    }

    // Sums and means of their period.
    if (!sum)
    {
        return;
    }
    const std::string yy = TwoDigits(currentYear % 100);
    const std::string mm = TwoDigits(currentMonth);
    const std::string dd = TwoDigits(currentDay);
    bool sumDue = false;
    std::string suffix;
    switch (entry.tensDigit)
    {
        case 1:
        case 5:
            sumDue = moments.runEnd;
            break;
        case 2:
        case 6:
            sumDue = moments.yearEnd;
            suffix = "_" + yy + "00";
            break;
        case 3:
        case 7:
            sumDue = moments.monthEnd;
            suffix = "_" + yy + mm;
            break;
        case 4:
            sumDue = moments.dayEnd;
            suffix = "_" + yy + mm + "." + dd + "s";
            break;
        case 8:
            sumDue = moments.dayEnd;
            suffix = "_" + yy + mm + "." + dd + "m";
            break;
        default:
            break;
    }
    if (!sumDue)
    {
        return;
    }
    const bool mean = entry.tensDigit >= 5;
    if (entry.tensDigit <= 3)
    {
        suffix += ".sum";
    }
    else if (entry.tensDigit >= 5 && entry.tensDigit <= 7)
    {
        suffix += ".mit";
    }
    if (mean)
    {
        const double steps = entry.summedSteps;
        forEachCell(
            [&](int r, int c, bool own)
            {
                if (own)
                {
                    entry.sum[r][c] /= steps;
                }
            });
    }
    WriteCollectedGrid(
        entry.sum, gatherToFirst, true,
        resultnames::AggregateName(entry.sumName != nullptr ? entry.sumName : "", suffix), "");
    entry.summedSteps = 0.0;
    forEachCell(
        [&](int r, int c, bool own)
        {
            if (own)
            {
                entry.sum[r][c] = 0.0;
            }
        });
}
