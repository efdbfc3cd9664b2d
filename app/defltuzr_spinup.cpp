// The settings object's SpinUp section and the hydrologic response units of the basin's cells.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/defltuzr.h"
#include "app/scopedcontrolfile.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr double kMaxClass = 9999.0;  // a class is written with four digits
constexpr const char* kUnitGridName = "HydrologicResponseUnits";
constexpr const char* kMasterGridName = "MasterHydrologicResponseUnits";
constexpr const char* kClassifiedUnitFile = "All_HydrologicResponseUnits";
constexpr const char* kClassifiedMasterFile = "Master_HydrologicResponseUnits";
constexpr const char* kGridLineError = " error reading HRU defintions ";

// One classifying grid of "[SpinUp]".
struct Classifier
{
    std::string name;
    double classWidth = 0.0;
    bool squareRoot = false;  // classify the square root of the value's magnitude
    Matrix grid = nullptr;
};

// What the numbering of the units works on: this instance's held rows of the grids.
struct UnitGrids
{
    Matrix unit;
    Matrix master;
    const double* const* zone;
    const double* const* owners;  // "MPIRegions"
    const ColumnRange* columnRange;
    int firstHeld;
    int lastHeld;
    int ncols;
    double nodata;
    double instance;

    bool OwnValidCell(int row, int column) const
    {
        return zone[row][column] != nodata && owners[row][column] == instance;
    }
};

// A class beyond four digits, found while classifying.
struct ClassFault
{
    bool found = false;
    double value = 0.0;
    std::string grid;
    int row = 0;
    int column = 0;
};

// The cell becomes a unit of its key: a new key opens a unit whose master cell it is.
class UnitNumbering
{
public:
    explicit UnitNumbering(std::vector<HydrologicResponseUnit>& units) : units_(units) {}

    void Assign(const UnitGrids& g, int row, int column, const std::string& key)
    {
        const auto found = identifiers_.find(key);
        if (found != identifiers_.end())
        {
            g.unit[row][column] = static_cast<double>(found->second);
            return;
        }
        const std::uint64_t identifier = identifiers_.size() + 1;
        identifiers_.emplace(key, identifier);
        units_.push_back(HydrologicResponseUnit{identifier, key, row, column});
        g.unit[row][column] = static_cast<double>(identifier);
        g.master[row][column] = static_cast<double>(identifier);
    }

private:
    std::vector<HydrologicResponseUnit>& units_;
    std::unordered_map<std::string, std::uint64_t> identifiers_;
};

// The key of a cell is the classes of the grids in order, up to the first grid that is nodata at
// the cell. Only this instance's valid cells get a unit.
ClassFault ClassifyUnits(const UnitGrids& g, const std::vector<Classifier>& classifiers,
                         UnitNumbering& numbering)
{
    for (int row = g.firstHeld; row <= g.lastHeld; ++row)
    {
        const ColumnRange range = g.columnRange[row];
        for (int column = std::max(range.first, 1); column <= range.last; ++column)
        {
            // Ownership first: a classifying grid may hold the own rows only ("CoordX"), not
            // every held row.
            if (!g.OwnValidCell(row, column) || classifiers.front().grid[row][column] == g.nodata)
            {
                continue;
            }
            std::string key;
            for (const Classifier& classifier : classifiers)
            {
                double value = classifier.grid[row][column];
                if (value == g.nodata)
                {
                    break;
                }
                if (classifier.squareRoot)
                {
                    value = std::sqrt(std::fabs(value));
                }
                // + 0.0 turns -0 into 0, so that both give the same class text.
                const double level = std::floor(value / classifier.classWidth) + 0.0;
                if (level > kMaxClass)
                {
                    return ClassFault{true, level, classifier.name, row, column};
                }
                char text[64] = {};
                std::snprintf(text, sizeof text, "%04.0lf'", level);
                key += text;
            }
            numbering.Assign(g, row, column, key);
        }
    }
    return ClassFault{};
}

// The standard grid's values, as whole numbers, are the keys; they are replaced by the units'
// identifiers.
void NumberStandardUnits(const UnitGrids& g, UnitNumbering& numbering)
{
    for (int row = g.firstHeld; row <= g.lastHeld; ++row)
    {
        for (int column = 1; column <= g.ncols; ++column)
        {
            const double value = g.unit[row][column];
            const ColumnRange range = g.columnRange[row];
            const bool inRange = column >= range.first && column <= range.last;
            // Cells of other instances are theirs to number, and a nodata cell is no unit: their
            // master cells would never be computed here.
            if (!inRange || value == g.nodata || !g.OwnValidCell(row, column))
            {
                g.unit[row][column] = g.nodata;
                continue;
            }
            char text[64] = {};
            std::snprintf(text, sizeof text, "%0.lf", value);
            const std::string key = std::strcmp(text, "-0") == 0 ? "0" : text;
            numbering.Assign(g, row, column, key);
        }
    }
}

// Each instance numbered the units of its own cells. Over the whole grid a unit is numbered by its
// first cell in row order, which becomes its master cell: numbers and master cells are those of one
// instance whatever the decomposition, and so are the results copied from the master cells. Every
// instance ends with the whole list.
void NumberOverInstances(const UnitGrids& g, std::vector<HydrologicResponseUnit>& units,
                         int instanceCount)
{
    // This instance's units as (row, column, key length) and the keys one after the other.
    std::vector<std::int32_t> cells;
    std::string keys;
    for (std::size_t k = 1; k < units.size(); ++k)
    {
        cells.insert(cells.end(), {units[k].row, units[k].column,
                                   static_cast<std::int32_t>(units[k].key.size())});
        keys += units[k].key;
    }
    const auto gather = [instanceCount](const auto& mine, MPI_Datatype type)
    {
        std::vector<int> counts(static_cast<std::size_t>(instanceCount));
        const int count = static_cast<int>(mine.size());
        MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
        std::vector<int> displacements(counts.size(), 0);
        for (std::size_t i = 1; i < counts.size(); ++i)
        {
            displacements[i] = displacements[i - 1] + counts[i - 1];
        }
        std::vector<typename std::decay_t<decltype(mine)>::value_type> all(
            static_cast<std::size_t>(displacements.back() + counts.back()));
        MPI_Allgatherv(mine.data(), count, type, all.data(), counts.data(), displacements.data(),
                       type, MPI_COMM_WORLD);
        return all;
    };
    const std::vector<std::int32_t> allCells = gather(cells, MPI_INT32_T);
    const std::vector<char> allKeys = gather(std::vector<char>(keys.begin(), keys.end()), MPI_CHAR);

    // Per key its first cell over all instances.
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> first;
    std::size_t at = 0;
    for (std::size_t k = 0; k + 2 < allCells.size(); k += 3)
    {
        const std::pair<std::int32_t, std::int32_t> cell{allCells[k], allCells[k + 1]};
        std::string key(allKeys.begin() + static_cast<std::ptrdiff_t>(at),
                        allKeys.begin() + static_cast<std::ptrdiff_t>(at + allCells[k + 2]));
        at += static_cast<std::size_t>(allCells[k + 2]);
        const auto [found, added] = first.emplace(std::move(key), cell);
        if (!added && cell < found->second)
        {
            found->second = cell;
        }
    }
    std::vector<std::pair<std::pair<std::int32_t, std::int32_t>, std::string>> ordered;
    ordered.reserve(first.size());
    for (const auto& [key, cell] : first)
    {
        ordered.emplace_back(cell, key);
    }
    std::sort(ordered.begin(), ordered.end());
    std::vector<HydrologicResponseUnit> whole(1, HydrologicResponseUnit{});
    std::unordered_map<std::string, std::uint64_t> identifiers;
    for (const auto& [cell, key] : ordered)
    {
        const std::uint64_t identifier = whole.size();
        whole.push_back(HydrologicResponseUnit{identifier, key, cell.first, cell.second});
        identifiers.emplace(key, identifier);
    }

    // The grids hold this instance's numbers: each becomes the unit's number over the whole grid,
    // and a master cell stays one only where it is the unit's first cell over all instances.
    std::vector<double> renumbered(units.size(), g.nodata);
    for (std::size_t k = 1; k < units.size(); ++k)
    {
        const std::uint64_t identifier = identifiers.at(units[k].key);
        renumbered[k] = static_cast<double>(identifier);
        const HydrologicResponseUnit& unit = whole[identifier];
        g.master[units[k].row][units[k].column] =
            unit.row == units[k].row && unit.column == units[k].column ? renumbered[k] : g.nodata;
    }
    for (int row = g.firstHeld; row <= g.lastHeld; ++row)
    {
        for (int column = 1; column <= g.ncols; ++column)
        {
            const double local = g.unit[row][column];
            if (local != g.nodata)
            {
                g.unit[row][column] = renumbered[static_cast<std::size_t>(local)];
            }
        }
    }
    units = std::move(whole);
}

}  // namespace

Matrix defaultini::ClassifyingGrid(const std::string& name)
{
    int index = FindGrid(name.c_str(), true);
    if (index == 0)
    {
        index = FindGrid(("[" + name + "]").c_str(), true);
    }
    if (index == 0)
    {
        index = GetGridIndex(name.c_str());
    }
    if (gridPool[index].data == nullptr)
    {
        Fail(kGridNotFound, "the grid " + name + " holds no data; it is needed within " +
                                std::string(moduleName) + " to create the HRUs");
    }
    return gridPool[index].data;
}

Matrix defaultini::RegisterResponseUnitGrid(int& index, int from, const char* fileName,
                                            const char* internalName, const char* whichGrid)
{
    index = FreeGridEntry(from);
    if (index >= kNoFreeGridIndex)
    {
        Fail(kNoFreeGrid, std::string("when trying to create ") + whichGrid +
                              " grid: no free grid found in memory (max position " +
                              std::to_string(kNoFreeGridIndex) + ")");
    }
    const int first = responseUnitRows_[0];
    const int last = responseUnitRows_[1];
    Matrix grid = matrix(first, last, 1, ncols, nrows);
    for (int row = first; row <= last; ++row)
    {
        std::fill(grid[row], grid[row] + ncols + 1, nodata);
    }
    RegisterGrid(index, fileName, grid, nullptr, 1, internalName, 0, first, last);
    return grid;
}

void defaultini::InitSpinUp(int& spinUpSwitch, int& preSpinUp, int& repeatCount,
                            std::vector<HydrologicResponseUnit>& units)
{
    *diagnostics << "DEBUG: Creating HRUs" << DiagStream::kEndEntry;
    units.assign(1, HydrologicResponseUnit{});

    const std::string fileName = controlFileName != nullptr ? controlFileName : "";
    std::FILE* file = std::fopen(fileName.c_str(), "rt");
    if (file == nullptr)
    {
        Fail(kFileOpen, "Error opening " + fileName);
    }
    ScopedControlFile scoped(controlFile, file);
    const auto closeFile = [&]()
    {
        if (!scoped.Close())
        {
            Fail(kFileClose, "error closing " + fileName);
        }
    };
    if (!FindSection("[SpinUp]", false))
    {
        closeFile();
        spinUpSwitch = 0;
        preSpinUp = 0;
        repeatCount = 0;
        return;
    }
    int switchValue = 0;
    ReadValue(controlFile, "%d", &switchValue, "SpinUp-switch not found", lineBuffer);
    if (switchValue == 0)
    {
        closeFile();
        spinUpSwitch = 0;
        return;
    }
    // The two values share a line; a comment may only follow the second.
    int preSpinUpValue = 0;
    if (ScanOwn("doTemperaturePreSpinUp not found", "%d", &preSpinUpValue) != 1)
    {
        ControlFileError("doTemperaturePreSpinUp not found", moduleName);
    }
    // The time loop runs the pre-SpinUp for any value above 0.
    WarnOutsideRange(*diagnostics, SectionPlace("[SpinUp]"), "doTemperaturePreSpinUp",
                     preSpinUpValue, kFractionRange,
                     preSpinUpValue > 0 ? "acts as 1" : "acts as 0");
    int repeatValue = 0;
    ReadValue(controlFile, "%d", &repeatValue, "repeatCnt not found", lineBuffer);
    // Every pass runs the whole input period again: a typo of 1e9 passes would never end, and a
    // negative count of passes means nothing. 0 passes is the time loop's "no step at all",
    // which leaves only the response-unit grids: taken, but said.
    constexpr double kMaxSpinUpPasses = 1000.0;
    CheckRange(*diagnostics, SectionPlace("[SpinUp]"), "repeatCnt (passes)", repeatValue,
               ValueRange{0.0, kMaxSpinUpPasses});
    if (repeatValue == 0)
    {
        WarnValue(*diagnostics, SectionPlace("[SpinUp]"), "repeatCnt (passes)", repeatValue,
                  "SpinUp is on with no pass: the run computes no step and writes only the "
                  "response-unit grids");
    }
    int gridCount = 0;
    ReadValue(controlFile, "%d", &gridCount, "numGrids not found", lineBuffer);
    // Each classified grid is a grid of the pool; the classifiers are allocated before their
    // lines are read.
    CheckRange(*diagnostics, SectionPlace("[SpinUp]"), "numGrids", gridCount,
               ValueRange{0.0, static_cast<double>(kMaxGridIndex)});
    std::vector<Classifier> classifiers(static_cast<std::size_t>(gridCount));
    for (Classifier& classifier : classifiers)
    {
        // Name and width first; the word ends the line, whose rest is dropped.
        char name[kMaxTokenLength + 2] = {};
        static_assert(kMaxTokenLength + 1 == 1200, "the scan width below is the token limit + 1");
        if (ScanOwn(kGridLineError, "%1200s", name) != 1 ||
            ScanOwn(kGridLineError, "%lf", &classifier.classWidth) != 1)
        {
            ControlFileError(kGridLineError, moduleName);
        }
        if (std::strlen(name) > static_cast<std::size_t>(kMaxTokenLength))
        {
            Fail(kControlFileError, "error in control file " + fileName +
                                        ", [SpinUp]: a grid name is longer than " +
                                        std::to_string(kMaxTokenLength) + " characters");
        }
        classifier.name = name;
        std::string word;
        ReadValue(controlFile, "%s", &word, kGridLineError, lineBuffer);
        classifier.squareRoot = word.find("sqrt") != std::string::npos;
        // A width of 0 puts every value into one infinite or undefined class.
        if (!(std::isfinite(classifier.classWidth) && classifier.classWidth != 0.0))
        {
            RefuseValue(*diagnostics, SectionPlace("[SpinUp]"), "class width of " + classifier.name,
                        classifier.classWidth, "a number other than 0");
        }
    }
    WarnLinesPassedOver("[SpinUp]", "numGrids", gridCount);
    // A grid named twice is classed by both widths at once: with one width the second line adds
    // nothing, with two it splits the classes where their bounds differ; most likely another grid
    // was meant.
    for (std::size_t later = 1; later < classifiers.size(); ++later)
    {
        for (std::size_t first = 0; first < later; ++first)
        {
            if (classifiers[first].name == classifiers[later].name)
            {
                *diagnostics << "WARNING: " << SectionPlace("[SpinUp]") << ", classifying grids "
                             << first + 1 << " and " << later + 1 << " both name "
                             << classifiers[later].name << " (class widths "
                             << classifiers[first].classWidth << " and "
                             << classifiers[later].classWidth
                             << "): the grid is classed by both at once; was another grid meant?"
                             << DiagStream::kEndEntry;
                break;
            }
        }
    }
    closeFile();
    spinUpSwitch = switchValue;
    preSpinUp = preSpinUpValue;
    repeatCount = repeatValue;

    for (Classifier& classifier : classifiers)
    {
        classifier.grid = ClassifyingGrid(classifier.name);
    }
    responseUnitRows_[0] = rank == 0 ? 1 : std::max(firstRow - 1, 1);
    responseUnitRows_[1] = rank == 0 ? nrows : std::min(lastRow + 1, nrows);
    UnitGrids grids{nullptr,
                    nullptr,
                    gridPool[1].data,
                    gridPool[GetGridIndex("MPIRegions")].data,
                    columnRange,
                    responseUnitRows_[0],
                    responseUnitRows_[1],
                    ncols,
                    nodata,
                    static_cast<double>(rank)};
    UnitNumbering numbering(units);
    int unitIndex = 0;
    int masterIndex = 0;
    std::string gatheredUnitFile;
    if (!classifiers.empty())
    {
        grids.unit =
            RegisterResponseUnitGrid(unitIndex, 1, kClassifiedUnitFile, kUnitGridName, "HRU");
        createdUnitGrid_ = grids.unit;
        createdUnitIndex_ = unitIndex;
        grids.master = RegisterResponseUnitGrid(masterIndex, unitIndex + 1, kClassifiedMasterFile,
                                                kMasterGridName, "HRUMaster");
        createdMasterGrid_ = grids.master;
        createdMasterIndex_ = masterIndex;
        const ClassFault fault = ClassifyUnits(grids, classifiers, numbering);
        if (fault.found)
        {
            Fail(kResponseUnitClass,
                 "Creating HRUs resulted in a re-classify result of " + NumberText(fault.value) +
                     " for grid " + fault.grid + " at row=" + std::to_string(fault.row) +
                     " and col=" + std::to_string(fault.column) +
                     ". Only 10'000 Classes are allowed for each grid. Choose a larger class "
                     "width or use lg2 spacing to reduce the amount of HRUs.");
        }
        gatheredUnitFile = kClassifiedUnitFile;
    }
    else
    {
        unitIndex = FindGrid(kUnitGridName, true);
        if (unitIndex == 0 || gridPool[unitIndex].data == nullptr)
        {
            Fail(kNoResponseUnitGrid,
                 std::string("standard grid with identifier ") + kUnitGridName +
                     " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)");
        }
        grids.unit = gridPool[unitIndex].data;
        grids.master =
            RegisterResponseUnitGrid(masterIndex, 1, kMasterGridName, kMasterGridName, "HRUMaster");
        createdMasterGrid_ = grids.master;
        createdMasterIndex_ = masterIndex;
        NumberStandardUnits(grids, numbering);
        // The entry's own file is the input grid: the identifiers must not replace it.
        gatheredUnitFile = kClassifiedUnitFile;
    }
    if (instanceCount > 1)
    {
        NumberOverInstances(grids, units, instanceCount);
    }

    char suffix[16] = {};
    std::snprintf(suffix, sizeof suffix, "_%03d", rank);
    for (const int index : {unitIndex, masterIndex})
    {
        const std::string name = std::string(gridPool[index].fileName) + suffix;
        WriteSetUpGrid(name.c_str(), gridPool[index].data);
    }
    GatherGrid(unitIndex);
    GatherGrid(masterIndex);
    if (rank == 0)
    {
        WriteSetUpGrid(gatheredUnitFile.c_str(), grids.unit);
        WriteSetUpGrid(gridPool[masterIndex].fileName, grids.master);
    }
}
