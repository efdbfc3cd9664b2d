// Land use of the settings object: the codes of the land-use grid become table positions, one grid
// per land-use layer gives each cell's land use, and the land-use parameter grids are created for
// the first date of the run and kept current day by day, with the temperature-driven phenology.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "app/landusekernels.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/mpidecomposition.h"
#include "tables/landuserecord.h"

namespace
{

using landusekernel::CellPlace;
using landusekernel::CurveDate;
using landusekernel::DayList;
using landusekernel::kNodata;
using landusekernel::LayerValues;

// PoolData and RegisterGrid count pool entries from 1, so these two are fixed positions in the
// pool, and index 0 is what FindGrid returns when it finds no grid.
constexpr int kZoneEntry = 1;
constexpr int kElevationEntry = 2;
constexpr std::size_t kInternalNameSize = 101;  // 100 characters and terminator
constexpr int kWeeklyMeanLevels = 8;            // leaf-fall counter and seven daily means
constexpr int kDayListWriteCode = 3;
constexpr double kMinutesPerDay = 1440.0;
// Fix points are shifted by altitude from this height on.
constexpr double kShiftBaseAltitude = 400.0;  // m
// The frame line printed above and below the messages about land-use codes, so that each such
// message is set off as a block in the diagnostics.
constexpr const char* kRule =
    "-----------------------------------------------------------------------";

// Names of the per-layer grids in the order of defaultini::LayerGrid; the layer number follows.
constexpr const char* kLayerGridNames[] = {"root_depth",
                                           "vegetation_coverage_degree",
                                           "leaf_area_index",
                                           "SurfaceCanopyResistance",
                                           "SurfaceIntercepResistance",
                                           "RoughnessLength",
                                           "VegetationStart",
                                           "VegetationStop",
                                           "VegetationDuration",
                                           "SumOfForcingUnits",
                                           "Pheno_start",
                                           "SumOfChillingUnits",
                                           "FStar_ForcingThreshold"};

// Joins base and number without a separator: "root_depth" and layer 2 give "root_depth2".
// TakeOrCreateGrid looks grids up under this same text, so a grid read from file has to carry
// exactly that name to be taken over.
std::string LayerName(const char* base, int layer)
{
    return base + std::to_string(layer);
}

// The comparison is strict: a zone of 0 belongs to the basin, -9999 and below do not. A NaN
// compares false and counts as outside too.
bool IsBasin(double zone)
{
    return zone > kNodata;
}

// A land-use position; an empty layer holds -9999.
bool HasLanduse(double position)
{
    return position > kNodata;
}

// Method 5 is left out on purpose: it is dynamic as well, but its progress is held in the day list
// of the cell and not in a start day. Method 6 uses both.
bool UsesStartDay(const LanduseRecord& record)
{
    return record.Method == 3 || record.Method == 4 || record.Method == 6;
}

// A null pointer must not reach the std::string constructor, so an entry without a name appears as
// empty text in a message.
std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

// A code as the diagnostics stream writes doubles.
std::string CodeText(double code)
{
    // A stream writes a double with six significant digits, while std::to_string would add six
    // decimals: 12 stays "12" and not "12.000000", and 1234567 becomes "1.23457e+06".
    std::ostringstream text;
    text << code;
    return text.str();
}

// A temporary matrix of the owner's, released on every way out.
class ScopedMatrix
{
public:
    // The bounds are stored because the release has to name the same rows and columns as the
    // allocation. The owner is held by reference and must outlive this object.
    ScopedMatrix(memory_handling& owner, int firstRow, int lastRow, int lastColumn, int slots)
        : owner_(owner),
          firstRow_(firstRow),
          lastRow_(lastRow),
          lastColumn_(lastColumn),
          matrix_(owner.matrix(firstRow, lastRow, 1, lastColumn, slots))
    {
    }
    ~ScopedMatrix() { owner_.DeleteMatrix(matrix_, firstRow_, lastRow_, 1, lastColumn_); }
    // A copy would hold the same matrix and release it a second time, so copying is ruled out.
    ScopedMatrix(const ScopedMatrix&) = delete;
    ScopedMatrix& operator=(const ScopedMatrix&) = delete;
    Matrix Get() const { return matrix_; }

private:
    memory_handling& owner_;
    int firstRow_;
    int lastRow_;
    int lastColumn_;
    Matrix matrix_;
};

// A stack of the owner's (rows first .. last), released on every way out.
class ScopedStack
{
public:
    // Unlike ScopedMatrix this class takes over a stack that is already allocated. From here on
    // the object owns it, and the caller must not delete it.
    ScopedStack(memory_handling& owner, Matrix3D stack, int firstRow, int lastRow)
        : owner_(owner), stack_(stack), firstRow_(firstRow), lastRow_(lastRow)
    {
    }
    ~ScopedStack() { owner_.Delete3DMatrix(stack_, firstRow_, lastRow_); }
    ScopedStack(const ScopedStack&) = delete;
    ScopedStack& operator=(const ScopedStack&) = delete;
    Matrix3D Get() const { return stack_; }

private:
    memory_handling& owner_;
    Matrix3D stack_;
    int firstRow_;
    int lastRow_;
};

// The failure of the first row that has one, so that the message does not depend on the threads.
void ThrowFirstFault(DiagStream& diag, const std::vector<CurveFault>& faults)
{
    // Rows are computed in parallel, and an exception must not leave an OpenMP region. The loops
    // therefore note a fault in the slot of their row, and this search runs after the loop has
    // ended. With faults in rows 7 and 3 it is row 3 that gets reported, whichever thread finished
    // first.
    for (const CurveFault& fault : faults)
    {
        if (fault.code != 0)
        {
            ThrowIfFault(diag, fault);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

int defaultini::WidenedFirstRow() const
{
    // One row more than the instance's own rows, cut at the grid edge. Own rows 11 to 20 of 100
    // give 10 to 21 together with WidenedLastRow; an instance that starts at row 1 stays at 1. The
    // extra rows take the neighbours' values in the halo exchange.
    return std::max(firstRow - 1, 1);
}

int defaultini::WidenedLastRow() const
{
    return std::min(lastRow + 1, nrows);
}

// Tells whether this instance computes the cell. The regions grid holds the rank of the owning
// instance as a double, and small whole numbers are exact there, so a plain comparison is enough.
// Without a decomposition a single instance owns the whole grid. Row and column are not checked.
bool defaultini::OwnCell(int row, int column) const
{
    if (decomposition == nullptr || decomposition->regions == nullptr)
    {
        return true;
    }
    return decomposition->regions[row][column] == static_cast<double>(rank);
}

// Returns the data of a pool entry that the land-use code cannot do without. Pool, index and data
// are tested in this order, so that none is used before it is known to exist; index 0 from a
// failed FindGrid ends here with a message as well. The name serves the message alone.
Matrix defaultini::PoolData(int index, const char* name)
{
    if (gridPool == nullptr || index < 1 || index > kMaxGridIndex ||
        gridPool[index].data == nullptr)
    {
        Fail(kGridNotFound, "grid " + Text(name) + " (pool entry " + std::to_string(index) +
                                ") not found in memory; the land-use grids of " + Text(moduleName) +
                                " need it");
    }
    return gridPool[index].data;
}

// An entry counts as free when it has no file name. The methods that create grids call this once
// and then count upwards from the result through RegisterOwnGrid, without searching again. They
// thus rely on the entries behind the first free one being free too.
int defaultini::FirstFreeGridEntry()
{
    if (gridPool != nullptr)
    {
        for (int i = 1; i <= kMaxGridIndex; ++i)
        {
            if (gridPool[i].fileName == nullptr)
            {
                return i;
            }
        }
    }
    Fail(kNoFreeGrid,
         "no free grid found in memory (at position " + std::to_string(kNoFreeGridIndex) + ")\n");
}

// Creates a grid, enters it in the pool at nextFree and moves nextFree on by one. With stackLevels
// above 0 it also gets a stack of levels 0 to stackLevels - 1, whose rows may differ from those of
// the grid. The grid stays the property of this object and is released by FreeLanduseGrids.
defaultini::OwnedLanduseGrid defaultini::RegisterOwnGrid(const std::string& name, int& nextFree,
                                                         int first, int last, int stackLevels,
                                                         int stackFirst, int stackLast,
                                                         int writeCode)
{
    // The record is kept before anything is allocated, so that the release finds whatever a
    // failure leaves behind.
    ownedLanduseGrids.emplace_back();
    // The record is addressed by its position, since a pointer into the vector would be lost once
    // the vector grows.
    const std::size_t slot = ownedLanduseGrids.size() - 1;
    ownedLanduseGrids[slot].firstRow = first;
    ownedLanduseGrids[slot].lastRow = last;
    ownedLanduseGrids[slot].data = matrix(first, last, 1, ncols, nrows);
    if (stackLevels > 0)
    {
        ownedLanduseGrids[slot].stack =
            Create3DMatrix(0, stackLevels - 1, stackFirst, stackLast, ncols, 0);
        ownedLanduseGrids[slot].stackLastLevel = stackLevels - 1;
    }
    OwnedLanduseGrid& owned = ownedLanduseGrids[slot];
    RegisterGrid(nextFree, name.c_str(), owned.data, owned.stack, stackLevels > 0 ? stackLevels : 1,
                 name.c_str(), writeCode, first, last);
    // Index and flag are set only after the registration has succeeded. If it throws,
    // FreeLanduseGrids still releases the memory but does not touch a pool entry that was not
    // made.
    owned.index = nextFree;
    owned.registered = true;
    ++nextFree;
    ++standardGridCount;
    // Returned by value: the next registration may move the vector's contents, and a reference
    // kept by the caller would then point to released memory.
    return owned;
}

// Gives an existing pool entry a stack of this object's without replacing its grid data. The
// former stack and level count are remembered, so that FreeLanduseGrids can put them back. The
// record is not marked as registered, because the entry itself belongs to someone else.
Matrix3D defaultini::AttachOwnStack(int index, int levels, int stackFirst, int stackLast)
{
    ownedLanduseGrids.emplace_back();
    OwnedLanduseGrid& owned = ownedLanduseGrids.back();
    owned.stack = Create3DMatrix(0, levels - 1, stackFirst, stackLast, ncols, 0);
    owned.stackLastLevel = levels - 1;
    GridPoolEntry& entry = gridPool[index];
    owned.index = index;
    owned.previousStack = entry.stack;
    owned.previousLevelCount = entry.levelCount;
    entry.stack = owned.stack;
    entry.levelCount = levels;
    return owned.stack;
}

// A grid already in the pool under this name is used with the values it holds, which lets a run go
// on from grids that were read in. Otherwise a new grid over the widened rows is registered. In
// both cases index receives the pool entry, and nextFree moves on only if a grid was created.
Matrix defaultini::TakeOrCreateGrid(const std::string& name, int& nextFree, int& index)
{
    index = FindGrid(name.c_str(), false);
    if (index != 0)
    {
        return gridPool[index].data;
    }
    const OwnedLanduseGrid created =
        RegisterOwnGrid(name, nextFree, WidenedFirstRow(), WidenedLastRow(), 0, 0, 0, 0);
    index = created.index;
    return created.data;
}

// Provides the 7-day mean together with its stack: level 0 counts for leaf fall, levels 1 to 7
// hold the daily means, the latest in level 1. Three cases arise: no grid yet, a grid without a
// sufficient stack, or a complete one. Only the last keeps its contents, which is how a run
// continues with the means of an earlier one.
void defaultini::TakeOrCreateWeeklyMean(int& nextFree, int meanTemperatureIndex)
{
    constexpr const char* kName = "TemperatureMOVAVG7";
    const int first = WidenedFirstRow();
    const int last = WidenedLastRow();
    int index = FindGrid(kName, false);
    bool fresh = true;
    if (index == 0)
    {
        // The 7-day mean takes over the write code of the daily mean temperature, so
        // meanTemperatureIndex must already be a valid pool entry when this method is called.
        const int writeCode = gridPool[meanTemperatureIndex].onesDigit;
        const OwnedLanduseGrid created = RegisterOwnGrid(kName, nextFree, first, last,
                                                         kWeeklyMeanLevels, first, last, writeCode);
        index = created.index;
        landuseGrids.dailyMeans = created.stack;
    }
    else if (gridPool[index].stack == nullptr || gridPool[index].levelCount < kWeeklyMeanLevels)
    {
        // A 7-day mean read as a plain grid carries no daily means: they start afresh.
        landuseGrids.dailyMeans = AttachOwnStack(index, kWeeklyMeanLevels, first, last);
    }
    else
    {
        landuseGrids.dailyMeans = gridPool[index].stack;
        fresh = false;
    }
    landuseGrids.weeklyMeanTemperature = gridPool[index].data;
    landuseGrids.weeklyMeanIndex = index;
    if (!fresh)
    {
        return;
    }
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    const Matrix mean = landuseGrids.weeklyMeanTemperature;
    const Matrix3D levels = landuseGrids.dailyMeans;
#pragma omp parallel for schedule(runtime)
    // New levels start at 0 within the basin, because UpdateWeeklyMean adds up seven levels even
    // when fewer days have passed; -9999 in an unused level would spoil the sum. The loop covers
    // the widened rows, for which the grid was allocated.
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const double value = IsBasin(zone[r][c]) ? 0.0 : kNodata;
            mean[r][c] = value;
            for (int level = 0; level < kWeeklyMeanLevels; ++level)
            {
                levels[level][r][c] = value;
            }
        }
    }
}

// Provides the day lists of one layer and returns true when they still have to be filled by
// FillDayLists. An existing stack with enough levels is kept as it is, since it may carry the fix
// points an earlier run had already reached.
bool defaultini::TakeOrCreateDayList(int layer, int& nextFree)
{
    const std::string name = LayerName("MultipleStartTimes", layer);
    // Level 0 holds the forcing threshold of the segment in progress and levels 1 to M the fix
    // points, so M = 4 fix points need 5 levels. ScanLanduseMethods must have set the maximum
    // before.
    const int levels = landuseGrids.maxFixPoints + 1;
    int index = FindGrid(name.c_str(), false);
    bool fresh = true;
    if (index == 0)
    {
        const OwnedLanduseGrid created =
            RegisterOwnGrid(name, nextFree, WidenedFirstRow(), WidenedLastRow(), levels, 1, nrows,
                            kDayListWriteCode);
        index = created.index;
        landuseGrids.dayLists[layer] = created.stack;
    }
    else if (gridPool[index].stack == nullptr || gridPool[index].levelCount < levels)
    {
        // A grid of this name without a stack of every fix point (read as a plain grid) holds no
        // day lists; the layer gets its own, filled as for a new grid.
        landuseGrids.dayLists[layer] = AttachOwnStack(index, levels, 1, nrows);
    }
    else
    {
        landuseGrids.dayLists[layer] = gridPool[index].stack;
        fresh = false;
    }
    landuseGrids.dayListIndex[layer] = index;
    return fresh;
}

// ---------------------------------------------------------------------------------------------
// Codes and layer grids

void defaultini::SetUpLanduseLayers()
{
    // The codes are replaced first, because the layer grids are filled by using the cell values as
    // table positions. After that a multi-layer table leads to one new grid per layer, while
    // without such a table the land-use grid itself serves as layer 1. Without a land-use grid the
    // layer count is 0, which switches off the parameter grids later on.
    const int index = FindGrid("landuse", false);
    CheckLanduseLayerCodes(index);
    if (index == 0)
    {
        landuseLayers.clear();
        landuseLayerGrids.clear();
        landuseLayerCount = 0;
        return;
    }
    if (multiLayerTable != nullptr)
    {
        MakeLanduseLayerGrids();
        return;
    }
    // One layer: the land-use grid itself, found by the name of layer 1.
    GridPoolEntry& entry = gridPool[index];
    // Two entries with the same grid: position 0 stands for the land-use grid and position 1 for
    // the first layer. Layers are counted from 1 throughout, so code for several layers works here
    // unchanged.
    landuseLayerGrids.assign(2, entry.data);
    landuseLayers.assign(2, index);
    landuseLayerCount = 1;
    auto* name = static_cast<char*>(AllocBuffer(kInternalNameSize, 1));
    std::snprintf(name, kInternalNameSize, "%s1", "landuse");
    // The old name is released only after the new one has been made, so that a failed allocation
    // leaves the entry with a valid name.
    std::free(entry.internalName);
    entry.internalName = name;
}

void defaultini::CheckLanduseLayerCodes(int landuseIndex)
{
    if (landuseIndex != 0)
    {
        ReplaceLanduseCodes(landuseIndex);
    }
}

// Only instance 0 checks and replaces the codes, as it works on the whole grid. The results then
// go to the others in two parts: the layer codes of the table by broadcast, the grid by
// scattering, followed by an exchange of the border rows. Both are collective calls, so every
// instance has to run through this method.
void defaultini::ReplaceLanduseCodes(int landuseIndex)
{
    const Matrix grid = PoolData(landuseIndex, "landuse");
    const bool multiLayer = multiLayerTable != nullptr;
    if (rank == 0)
    {
        const GridPoolEntry& entry = gridPool[landuseIndex];
        ReplaceCellCodes(grid, entry.fileName, entry.internalName, multiLayer);
        if (multiLayer)
        {
            CheckAndReplaceLayerCodes();
        }
    }
    if (multiLayer && instanceCount > 1)
    {
        for (int l = 1; l <= multiLayerTable[0].Code; ++l)
        {
            MultiLayerLanduseRecord& row = multiLayerTable[l];
            // LayerCodes is used from index 1, hence one element more than there are layers. The
            // receiving instances need the full length before the broadcast writes into the
            // vector, and LayerCount has to agree on all instances, since it sets the message
            // length.
            row.LayerCodes.resize(static_cast<std::size_t>(row.LayerCount) + 1);
            MPI_Bcast(row.LayerCodes.data(), row.LayerCount + 1, MPI_INT, 0, MPI_COMM_WORLD);
        }
    }
    if (decomposition != nullptr)
    {
        ::ScatterGrid(*decomposition, grid, *diagnostics);
        ::ExchangeHalo(*decomposition, grid);
    }
}

// Works in two passes over the whole grid. The first checks every basin cell and stops at the
// first code the table does not know, so nothing has been changed when it fails. The second
// replaces each code by its row number in the table, which later code uses directly as an index.
void defaultini::ReplaceCellCodes(Matrix grid, const char* fileName, const char* internalName,
                                  bool multiLayer)
{
    *diagnostics << "1.: checking codes in land use grid" << DiagStream::kEndEntry;
    const int count =
        multiLayer ? multiLayerTable[0].Code : (landuseTable != nullptr ? landuseTable[0].Code : 0);
    std::vector<int> rowCodes(static_cast<std::size_t>(std::max(count, 0)) + 1, 0);
    for (int l = 1; l <= count; ++l)
    {
        rowCodes[l] = multiLayer ? multiLayerTable[l].Code : landuseTable[l].Code;
    }
    // Two lists of the same codes: rowCodes keeps the table order, where the index is the
    // position, and known is sorted because the binary search needs that. Element 0 is no code and
    // is left out of the search list.
    std::vector<int> known(rowCodes.begin() + 1, rowCodes.end());
    std::sort(known.begin(), known.end());

    const int code = multiLayer ? kMultiLayerLanduseCode : kLanduseCode;
    const char* table = multiLayer ? "multilayer-landuse-table" : "land use table";
    const std::string gridText = Text(fileName) + " (" + Text(internalName) + ")";
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!IsBasin(zone[r][c]))
            {
                continue;
            }
            const double value = grid[r][c];
            // A fraction would pass as its integer part and then never be replaced, leaving a
            // value that is no table position.
            if (std::isfinite(value) && value != std::trunc(value))
            {
                Fail(code, std::string("\n") + kRule + "\nland use " + CodeText(value) +
                               " in grid " + gridText + ", row " + std::to_string(r) + ", column " +
                               std::to_string(c) + ",\nis no whole number: the codes of the " +
                               table + " in the control file are whole numbers \n" + kRule +
                               "\n\n");
            }
            // The range is tested before the conversion, since converting a double outside the
            // range of int is undefined. Infinite values and NaN pass the test for fractions above
            // but fail here, so they too end in the message.
            const bool inRange =
                value >= static_cast<double>(INT_MIN) && value <= static_cast<double>(INT_MAX);
            if (!inRange ||
                !std::binary_search(known.begin(), known.end(), static_cast<int>(value)))
            {
                Fail(code, std::string("\n") + kRule + "\nland use " + CodeText(value) +
                               " in grid " + gridText + "\nis not present in the " + table +
                               " in the control file \n" + kRule + "\n\n");
            }
        }
    }

    *diagnostics << "2.:replacing codes in land use grid " << Text(fileName)
                 << DiagStream::kEndEntry;
    // The codes as read: a code equal to another row's position is replaced once only.
    ScopedMatrix copy(*this, 1, nrows, ncols, nrows);
    // Take table codes 2 and 1 in rows 1 and 2. Compared with the copy, a cell of 2 becomes 1 and
    // a cell of 1 becomes 2. Compared with the grid itself, the first pass would turn 2 into 1 and
    // the second would turn it back into 2, leaving both cells at 2.
    const Matrix read = copy.Get();
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            read[r][c] = grid[r][c];
        }
    }
    for (int l = 1; l <= count; ++l)
    {
        const double from = rowCodes[l];
        // A code that equals its own position needs no pass. For a table numbered 1, 2, 3 in order
        // the grid therefore stays untouched.
        if (rowCodes[l] == l)
        {
            continue;
        }
        *diagnostics << rowCodes[l] << " replaced by " << l << " ..." << DiagStream::kEndEntry;
        const double to = l;
#pragma omp parallel for schedule(runtime)
        // Cells outside the basin are compared as well. They were not checked above, and a value
        // there that is no code simply stays.
        for (int r = 1; r <= nrows; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                if (read[r][c] == from)
                {
                    grid[r][c] = to;
                }
            }
        }
    }
}

// Does for the layer codes of the multi-layer table what ReplaceCellCodes does for the grid: first
// every code is checked against the land-use table, then codes become positions in it. Checking
// has to be complete before the first replacement, because afterwards the entries are positions
// and no longer codes.
void defaultini::CheckAndReplaceLayerCodes()
{
    const int rows = multiLayerTable[0].Code;
    const int landuses = landuseTable != nullptr ? landuseTable[0].Code : 0;
    auto isLanduseCode = [&](int code)
    {
        for (int p = 1; p <= landuses; ++p)
        {
            if (landuseTable[p].Code == code)
            {
                return true;
            }
        }
        return false;
    };
    for (int l = 1; l <= rows; ++l)
    {
        const MultiLayerLanduseRecord& row = multiLayerTable[l];
        for (int m = 1; m <= row.LayerCount; ++m)
        {
            const int layerCode = row.LayerCodes[m];
            // Values of -9999 and below mark an empty layer and need no counterpart in the
            // land-use table. Layer 1 is the exception: it must be filled, because the surface
            // values (albedo and evaporation resistance) are evaluated for layer 1 alone.
            if (layerCode > static_cast<int>(kNodata))
            {
                if (!isLanduseCode(layerCode))
                {
                    Fail(kMultiLayerLayerCode,
                         std::string("\n") + kRule + "\nError: not all layer codes from landuse " +
                             std::to_string(row.Code) +
                             " from MultiLayer_Landuse-Table\nare present in the landuse-table in "
                             "the control file: Here, code " +
                             std::to_string(layerCode) + " is missing.\n" + kRule + "\n\n");
                }
            }
            else if (m == 1)
            {
                Fail(kMultiLayerLayerCode,
                     std::string("\n\n") + kRule +
                         "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be "
                         "a valid entry (not 9999 or larger):\nHere, line " +
                         std::to_string(l) + " contains " + std::to_string(layerCode) +
                         " as first layer code.\n" + kRule + "\n\n");
            }
        }
    }
    for (int p = 1; p <= landuses; ++p)
    {
        const int code = landuseTable[p].Code;
        if (code == p)
        {
            continue;
        }
        for (int h = 1; h <= rows; ++h)
        {
            MultiLayerLanduseRecord& row = multiLayerTable[h];
            for (int k = 1; k <= row.LayerCount; ++k)
            {
                // The comparison reads LayerPositions while the result goes to LayerCodes. An
                // entry already replaced is therefore not matched again when a later row p has a
                // code equal to the new value.
                if (row.LayerPositions[k] == code)
                {
                    row.LayerCodes[k] = p;
                    *diagnostics << "Code replacement in MultiLayer-Landuse " << h
                                 << ": changed Layer-Code #" << k << " from " << code << " to " << p
                                 << DiagStream::kEndEntry;
                }
            }
        }
    }
}

// Builds one grid per vegetation layer from the land-use grid and the multi-layer table. Entry 0
// of both lists refers to the land-use grid, entries 1 and up to the layers. The layer count is
// set at the very end, so a failure on the way leaves it at 0 and the lists do not pass for
// complete.
void defaultini::MakeLanduseLayerGrids()
{
    landuseLayerGrids.clear();
    landuseLayers.clear();
    landuseLayerCount = 0;
    const int layers = VegetationLayerCount(multiLayerTable);
    const int index = FindGrid("landuse", false);
    if (index == 0)
    {
        return;
    }
    landuseLayerGrids.assign(static_cast<std::size_t>(layers) + 1, nullptr);
    landuseLayers.assign(static_cast<std::size_t>(layers) + 1, 0);
    landuseLayerGrids[0] = gridPool[index].data;
    landuseLayers[0] = index;

    int nextFree = FirstFreeGridEntry();
    // Instance 0 allocates all rows and the others just their widened rows. FillLanduseLayerGrid
    // uses the same bounds for its loop; if one of the two places is changed, the other has to
    // follow.
    const int first = rank == 0 ? 1 : WidenedFirstRow();
    const int last = rank == 0 ? nrows : WidenedLastRow();
    for (int k = 1; k <= layers; ++k)
    {
        // Registered with its data, so that the pool's look-ups by name go on past it.
        const OwnedLanduseGrid created =
            RegisterOwnGrid(LayerName("landuse", k), nextFree, first, last, 0, 0, 0, 0);
        landuseLayerGrids[k] = created.data;
        landuseLayers[k] = created.index;
        FillLanduseLayerGrid(k);
    }
    landuseLayerCount = layers;
}

// The cell value is a row of the multi-layer table, and that row's entry for layer k is a row of
// the land-use table. So a cell of 3 whose row 3 lists the positions 5 and 2 gets 5 in layer 1 and
// 2 in layer 2. Both replacements must have been done before. Where a row has fewer layers than k,
// the cell is empty.
void defaultini::FillLanduseLayerGrid(int k)
{
    const int first = rank == 0 ? 1 : WidenedFirstRow();
    const int last = rank == 0 ? nrows : WidenedLastRow();
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    const Matrix landuse = landuseLayerGrids[0];
    const Matrix layer = landuseLayerGrids[static_cast<std::size_t>(k)];
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            double value = kNodata;
            // The land-use value is used as an index only in own basin cells, where it is known to
            // be a table position. Elsewhere it may be -9999. The neighbours' cells are filled by
            // the exchange below.
            if (IsBasin(zone[r][c]) && OwnCell(r, c))
            {
                const MultiLayerLanduseRecord& row =
                    multiLayerTable[static_cast<int>(landuse[r][c])];
                // Codes of -9999 or below all mean an empty layer.
                if (k <= row.LayerCount && row.LayerCodes[k] > static_cast<int>(kNodata))
                {
                    value = row.LayerCodes[k];
                }
            }
            layer[r][c] = value;
        }
    }
    if (decomposition != nullptr)
    {
        ::ExchangeHalo(*decomposition, layer);
    }
}

// ---------------------------------------------------------------------------------------------
// Parameter grids for the first date

void defaultini::ScanLanduseMethods()
{
    // Collects from the table what decides on the grids to create: the largest number of fix
    // points, whether a row uses dynamic phenology (methods 3 to 6) and whether a row needs day
    // lists (methods 5 and 6). Day lists in use thus imply dynamic phenology. The results are
    // reset first, so a repeated call does not keep old answers.
    const int count = landuseTable != nullptr ? landuseTable[0].Code : 0;
    landuseGrids.maxFixPoints = 0;
    landuseGrids.dynamicPhenology = false;
    landuseGrids.dayListsInUse = false;
    for (int p = 1; p <= count; ++p)
    {
        const LanduseRecord& record = landuseTable[p];
        // The maximum over the whole table sets the stack height for all cells. A row with fewer
        // fix points has its surplus levels filled with -9999 in FillDayLists.
        landuseGrids.maxFixPoints = std::max(landuseGrids.maxFixPoints, record.FixPointCount);
        landuseGrids.dynamicPhenology =
            landuseGrids.dynamicPhenology || (record.Method >= 3 && record.Method <= 6);
        landuseGrids.dayListsInUse =
            landuseGrids.dayListsInUse || record.Method == 5 || record.Method == 6;
    }
}

// Checked before a grid is created. Level 0 of a day list is no fix point, so a number of 0 would
// address the forcing threshold stored there.
void defaultini::CheckPhenologyParameters()
{
    const int count = landuseTable != nullptr ? landuseTable[0].Code : 0;
    for (int p = 1; p <= count; ++p)
    {
        const LanduseRecord& record = landuseTable[p];
        // Leaf fall moves the fix point DP4_SPSLF of the cell's day list: it must be one.
        if (record.Method == 6 && record.DP4_SPSLF < 1)
        {
            Fail(kTableRowError, "landuse table code " + std::to_string(record.Code) +
                                     ": DP4_SPSLF must be the number of a fix point (1 or more), "
                                     "read " +
                                     std::to_string(record.DP4_SPSLF));
        }
    }
}

// Hands the per-cell grids to the table rows with dynamic methods, so that their curves can differ
// from cell to cell. What is passed are pointers into the lists of landuseGrids, one entry per
// layer. These lists must not be resized afterwards, and FreeLanduseGrids takes the pointers back
// before it empties them.
void defaultini::SetCellReferences()
{
    const int count = landuseTable[0].Code;
    for (int p = 1; p <= count; ++p)
    {
        LanduseRecord& record = landuseTable[p];
        if (record.Method < 3 || record.Method > 6)
        {
            continue;
        }
        if (landuseGrids.dayListsInUse)
        {
            record.SetCellDayLists(landuseGrids.dayLists.data(), landuseGrids.maxFixPoints);
        }
        record.SetCellStartDays(landuseGrids.layer[kPhenologyStartGrid].data());
        record.SetCellForcingThresholds(landuseGrids.layer[kForcingThresholdGrid].data());
        record.SetCellForcingSums(landuseGrids.layer[kForcingSumGrid].data());
    }
}

// Writes the starting fix points of every cell for one layer: the table's day, shifted by
// altitude, or a mark that the day is still to be found by forcing. It is meant for new lists
// only, as it overwrites the days a previous run had reached.
void defaultini::FillDayLists(int layer, int dayOfYear)
{
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    const Matrix altitude = PoolData(kElevationEntry, "elevation model");
    const Matrix landuse = landuseLayerGrids[layer];
    const Matrix3D list = landuseGrids.dayLists[layer];
    const int levels = landuseGrids.maxFixPoints;
    const int first = WidenedFirstRow();
    const int last = WidenedLastRow();
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const double position = landuse[r][c];
            if (!(IsBasin(zone[r][c]) && HasLanduse(position) && OwnCell(r, c)))
            {
                for (int i = 1; i <= levels; ++i)
                {
                    list[i][r][c] = kNodata;
                }
                continue;
            }
            const LanduseRecord& record = landuseTable[static_cast<int>(position)];
            const int n = record.FixPointCount;
            const bool forced = record.Method == 5;
            list[0][r][c] = 0.0;
            for (int i = 1; i <= levels; ++i)
            {
                if (i > n)
                {
                    list[i][r][c] = kNodata;
                }
                else if (forced && record.ForcingThreshold[i] >= 0.0 &&
                         dayOfYear < record.JulDays[i])
                {
                    // Still to be reached by forcing.
                    list[i][r][c] = landusekernel::kNotStarted;
                }
                else
                {
                    // The shift is cut to whole days towards zero. With day 110, AltDep 0.025 and
                    // an altitude of 1010 m the shift is 0.025 * 610 = 15.25, cut to 15, which
                    // gives day 125. Below 400 m a positive AltDep moves the day forward in the
                    // year: at 200 m the shift is -5 and the day 105.
                    list[i][r][c] =
                        record.JulDays[i] +
                        std::trunc(record.AltDep[i] * (altitude[r][c] - kShiftBaseAltitude));
                }
            }
            if (forced)
            {
                // The segment in progress runs towards the last forced fix point passed.
                for (int i = 1; i <= n; ++i)
                {
                    if (record.JulDays[i] <= dayOfYear && record.ForcingThreshold[i] > 0.0)
                    {
                        list[0][r][c] = record.ForcingThreshold[i];
                    }
                }
            }
        }
    }
}

void defaultini::ClearPhenologyFlags()
{
    // A chilling sum of 0 or more in a cell means the chilling of the dynamic methods is known,
    // so their land use no longer needs the plain forcing of the first season. The decision is
    // shared by all instances, so that it does not depend on where a cell is computed.
    const int count = landuseTable[0].Code;
    // An int per row and not a bool, because the array is handed to MPI. One qualifying cell in
    // one layer is enough to mark the row.
    std::vector<int> clear(static_cast<std::size_t>(count) + 1, 0);
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    for (int k = 1; k <= landuseGrids.layerCount; ++k)
    {
        const Matrix landuse = landuseLayerGrids[k];
        const Matrix chilling = landuseGrids.layer[kChillingSumGrid][k];
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                const double position = landuse[r][c];
                if (IsBasin(zone[r][c]) && HasLanduse(position) && OwnCell(r, c))
                {
                    const int p = static_cast<int>(position);
                    if (UsesStartDay(landuseTable[p]) && chilling[r][c] >= 0.0)
                    {
                        clear[p] = 1;
                    }
                }
            }
        }
    }
    if (instanceCount > 1)
    {
        // The maximum over all instances works as a logical or: a row marked by one instance is
        // marked on all. Every instance must reach this call, so nothing before it may return
        // early on some of them.
        MPI_Allreduce(MPI_IN_PLACE, clear.data(), count + 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    }
    for (int p = 1; p <= count; ++p)
    {
        if (clear[p] != 0)
        {
            landuseTable[p].PhenologyActive = false;
        }
    }
}

// Sets all parameter grids of one layer for the first date. An own basin cell with a land use gets
// the values of its curves; every other cell gets -9999, including those of the neighbours, which
// ExchangeLanduseLayer then fills for the grids it covers. Values read in for the dynamic methods
// are kept if they are not negative.
void defaultini::FillLanduseLayer(int layer, int dayOfYear)
{
    const CurveDate date{dayOfYear, static_cast<int>(startDay), static_cast<int>(startMonth),
                         static_cast<int>(startYear)};
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    const Matrix altitude = PoolData(kElevationEntry, "elevation model");
    const Matrix landuse = landuseLayerGrids[layer];
    const auto& grids = landuseGrids.layer;
    const Matrix root = grids[kRootDepthGrid][layer];
    const Matrix cover = grids[kVegetationCoverGrid][layer];
    const Matrix leaf = grids[kLeafAreaIndexGrid][layer];
    const Matrix canopy = grids[kCanopyResistanceGrid][layer];
    const Matrix interception = grids[kInterceptionResistanceGrid][layer];
    const Matrix roughness = grids[kRoughnessLengthGrid][layer];
    const Matrix start = grids[kVegetationStartGrid][layer];
    const Matrix stop = grids[kVegetationStopGrid][layer];
    const Matrix duration = grids[kVegetationDurationGrid][layer];
    const bool dynamic = landuseGrids.dynamicPhenology;
    // These four grids exist only with dynamic phenology. Without it the pointers stay null, and
    // each use below is guarded by the same flag.
    const Matrix forcing = dynamic ? grids[kForcingSumGrid][layer] : nullptr;
    const Matrix startDays = dynamic ? grids[kPhenologyStartGrid][layer] : nullptr;
    const Matrix chilling = dynamic ? grids[kChillingSumGrid][layer] : nullptr;
    const Matrix threshold = dynamic ? grids[kForcingThresholdGrid][layer] : nullptr;
    const bool surface = layer == 1;
    const Matrix albedo = landuseGrids.albedo;
    const Matrix evaporation = landuseGrids.evaporationResistance;
    const int first = WidenedFirstRow();
    const int last = WidenedLastRow();
    // One slot per row, with index 0 unused. A row is handled by a single thread, so the threads
    // write faults without locking.
    std::vector<CurveFault> faults(static_cast<std::size_t>(nrows) + 1);
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r)
    {
        CurveFault& fault = faults[r];
        for (int c = 1; c <= ncols; ++c)
        {
            const bool ownBasin = IsBasin(zone[r][c]) && OwnCell(r, c);
            const double position = landuse[r][c];
            if (ownBasin && HasLanduse(position))
            {
                const LanduseRecord& record = landuseTable[static_cast<int>(position)];
                if (dynamic && UsesStartDay(record))
                {
                    // Negative contents mean that nothing is known yet. The sums then start at 0,
                    // and start day and forcing threshold come from the table, whereas a sum of 35
                    // left by an earlier run goes on from 35.
                    forcing[r][c] = std::max(forcing[r][c], 0.0);
                    if (startDays[r][c] < 0.0)
                    {
                        startDays[r][c] = record.TStart;
                    }
                    chilling[r][c] = std::max(chilling[r][c], 0.0);
                    if (threshold[r][c] < 0.0)
                    {
                        threshold[r][c] = record.FStar;
                    }
                }
                const CellPlace cell{layer, r, c, altitude[r][c]};
                // The evaluation starts from the present contents of the grids, so the order of
                // these six values must match that of LayerValues and of the writes further down.
                LayerValues values{root[r][c],   leaf[r][c],         cover[r][c],
                                   canopy[r][c], interception[r][c], roughness[r][c]};
                landusekernel::EvaluateLayerValues(record, date, cell, values, fault);
                // A start day above 0 is kept, so a grid read in can carry a vegetation period
                // that is already running. Stop day and duration, in contrast, begin anew.
                if (start[r][c] <= 0.0)
                {
                    start[r][c] =
                        record.VegetationPeriodDay(dayOfYear, layer, r, c, cell.altitude, fault);
                }
                duration[r][c] = 0.0;
                stop[r][c] = landusekernel::kNotStarted;
                // Albedo and evaporation resistance exist once per cell and not per layer. They
                // belong to layer 1, the layer that is never empty in a multi-layer row.
                if (surface)
                {
                    landusekernel::EvaluateSurfaceValues(record, date, cell, albedo[r][c],
                                                         evaporation[r][c], fault);
                    evaporation[r][c] = std::max(evaporation[r][c], 0.0);
                }
                landusekernel::LimitStartValues(values);
                root[r][c] = values.rootDepth;
                leaf[r][c] = values.leafAreaIndex;
                cover[r][c] = values.vegetationCover;
                canopy[r][c] = values.canopyResistance;
                interception[r][c] = values.interceptionResistance;
                roughness[r][c] = values.roughnessLength;
                continue;
            }
            root[r][c] = kNodata;
            leaf[r][c] = kNodata;
            cover[r][c] = kNodata;
            canopy[r][c] = kNodata;
            interception[r][c] = kNodata;
            if (surface)
            {
                evaporation[r][c] = kNodata;
                // The albedo of another instance's cell is that instance's.
                if (ownBasin)
                {
                    albedo[r][c] = kNodata;
                }
            }
            roughness[r][c] = kNodata;
            start[r][c] = kNodata;
            stop[r][c] = kNodata;
            duration[r][c] = kNodata;
            if (dynamic)
            {
                forcing[r][c] = kNodata;
                startDays[r][c] = kNodata;
                chilling[r][c] = kNodata;
                threshold[r][c] = kNodata;
            }
        }
    }
    ThrowFirstFault(*diagnostics, faults);
}

// Brings the border rows up to date after FillLanduseLayer, which set the neighbours' cells to
// -9999. It is a collective step: all instances call it for the same layers in the same order.
// Start, stop and duration as well as the albedo are not exchanged.
void defaultini::ExchangeLanduseLayer(int layer)
{
    if (decomposition == nullptr)
    {
        return;
    }
    const auto& grids = landuseGrids.layer;
    for (int g : {kRootDepthGrid, kVegetationCoverGrid, kLeafAreaIndexGrid, kCanopyResistanceGrid,
                  kInterceptionResistanceGrid})
    {
        ::ExchangeHalo(*decomposition, grids[g][layer]);
    }
    if (layer == 1)
    {
        ::ExchangeHalo(*decomposition, landuseGrids.evaporationResistance);
    }
    ::ExchangeHalo(*decomposition, grids[kRoughnessLengthGrid][layer]);
}

// Creates the parameter grids for layers 1 to layerCount and fills them for the first date. The
// order matters: the table is scanned before the grids are created, the grids are complete before
// the table rows refer to them, and the flags are cleared before the layers are filled.
// SetUpLanduseLayers must have run; without a land-use layer nothing happens.
void defaultini::generateMultiLayerParameterGrids(int layerCount)
{
    *diagnostics << "1" << DiagStream::kEndEntry;
    if (landuseLayerCount < 1 || landuseLayerGrids.size() < 2)
    {
        return;
    }
    if (layerCount < 1 || layerCount > landuseLayerCount)
    {
        Fail(kGridNotFound, "land-use parameter grids of " + std::to_string(layerCount) +
                                " layers asked for, but the land-use layer grids landuse1 to "
                                "landuse" +
                                std::to_string(landuseLayerCount) + " exist");
    }
    // Sets the flags and the stack height that the rest of this method relies on, such as which
    // grids to create.
    ScanLanduseMethods();
    CheckPhenologyParameters();
    const int count = landuseTable[0].Code;
    for (int p = 1; p <= count; ++p)
    {
        landuseTable[p].LimitPhenologyStart(*diagnostics, static_cast<int>(startDay),
                                            static_cast<int>(startMonth),
                                            static_cast<int>(startYear));
    }
    // The albedo grid has to exist already, as it is the one grid here that is looked up but not
    // created.
    const int albedoIndex = FindGrid("albedo", false);
    if (albedoIndex == 0)
    {
        Fail(kNoFreeGrid,
             "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as "
             "standard or variable grid (there, it can be created automatically)");
    }
    landuseGrids.albedo = gridPool[albedoIndex].data;
    int nextFree = FirstFreeGridEntry();

    const bool dynamic = landuseGrids.dynamicPhenology;
    landuseGrids.layerCount = layerCount;
    for (int g = 0; g < kLayerGridCount; ++g)
    {
        // Position 0 stays empty so that layers can be counted from 1. The entries of the
        // phenology grids remain null when no dynamic method is in use.
        landuseGrids.layer[g].assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
        landuseGrids.layerIndex[g].assign(static_cast<std::size_t>(layerCount) + 1, 0);
    }
    landuseGrids.dayLists.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    landuseGrids.dayListIndex.assign(static_cast<std::size_t>(layerCount) + 1, 0);
    std::vector<bool> freshDayList(static_cast<std::size_t>(layerCount) + 1, false);

    int index = 0;
    landuseGrids.evaporationResistance =
        TakeOrCreateGrid("SurfaceEvaporationResistance", nextFree, index);
    if (dynamic)
    {
        // The daily mean comes first because the weekly mean takes over its write code and needs
        // the pool entry for that.
        int meanIndex = 0;
        landuseGrids.meanTemperature = TakeOrCreateGrid("TemperatureAVG", nextFree, meanIndex);
        landuseGrids.leafFallStart = TakeOrCreateGrid("StartDayOfLeaveFall", nextFree, index);
        TakeOrCreateWeeklyMean(nextFree, meanIndex);
    }
    for (int k = 1; k <= layerCount; ++k)
    {
        // LayerGrid lists the phenology grids last, so stopping at kFirstPhenologyGrid leaves out
        // exactly those. A new grid has to be put on the correct side of that border, in the
        // enumeration and in kLayerGridNames alike.
        const int grids = dynamic ? kLayerGridCount : kFirstPhenologyGrid;
        for (int g = 0; g < grids; ++g)
        {
            landuseGrids.layer[g][k] = TakeOrCreateGrid(LayerName(kLayerGridNames[g], k), nextFree,
                                                        landuseGrids.layerIndex[g][k]);
        }
        if (landuseGrids.dayListsInUse)
        {
            freshDayList[k] = TakeOrCreateDayList(k, nextFree);
        }
    }
    if (dynamic)
    {
        SetCellReferences();
    }

    CurveFault fault;
    const int dayOfYear =
        LanduseRecord::DayOfYear(static_cast<int>(startDay), static_cast<int>(startMonth),
                                 static_cast<int>(startYear), fault);
    ThrowIfFault(*diagnostics, fault);
    if (dynamic)
    {
        // Must come before FillLanduseLayer, which lifts negative chilling sums to 0. Afterwards
        // each cell of methods 3, 4 and 6 would look as if its chilling were known, and the flag
        // would be cleared for all of them.
        ClearPhenologyFlags();
    }
    for (int k = 1; k <= layerCount; ++k)
    {
        if (freshDayList[k])
        {
            // Comes before FillLanduseLayer because the curves of methods 5 and 6 are evaluated
            // there and refer to these lists. Lists that were taken over with their contents are
            // left alone.
            FillDayLists(k, dayOfYear);
        }
        FillLanduseLayer(k, dayOfYear);
        ExchangeLanduseLayer(k);
    }
}

// ---------------------------------------------------------------------------------------------
// Daily update

void defaultini::AccumulateMeanTemperature(int timeStepMinutes)
{
    // Adds the share this step has in the day. With steps of 60 minutes the share is 60 / 1440 =
    // 1/24, so 24 steps of 12 degrees add up to 12. The grid holds a true daily mean only after
    // the last step of the day, and UpdateLanduseParameters then sets it back to 0.
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    const Matrix temperature = temperatureGrid;
    const Matrix mean = landuseGrids.meanTemperature;
    const double share = timeStepMinutes / kMinutesPerDay;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (IsBasin(zone[r][c]) && OwnCell(r, c))
            {
                mean[r][c] += share * temperature[r][c];
            }
        }
    }
}

// Takes the finished daily mean into the stack and forms the mean of up to seven days. The divisor
// counts the days so far: on the third day of a new stack, means of 6, 9 and 12 give 27 / 3 = 9,
// as the four unused levels add 0. From the seventh day on it stays at 7.
void defaultini::UpdateWeeklyMean()
{
    temperatureDays = std::min(temperatureDays + 1, 7);
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    const Matrix mean = landuseGrids.meanTemperature;
    const Matrix weekly = landuseGrids.weeklyMeanTemperature;
    const Matrix3D days = landuseGrids.dailyMeans;
    const double divisor = temperatureDays;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!(IsBasin(zone[r][c]) && OwnCell(r, c)))
            {
                continue;
            }
            // Level 0 is the leaf-fall counter of the phenology.
            for (int level = 7; level >= 2; --level)
            {
                days[level][r][c] = days[level - 1][r][c];
            }
            days[1][r][c] = mean[r][c];
            double sum = 0.0;
            for (int level = 1; level <= 7; ++level)
            {
                sum += days[level][r][c];
            }
            weekly[r][c] = sum / divisor;
        }
    }
    WriteResultGrids(landuseGrids.weeklyMeanIndex, true, false);
}

// Advances the phenology of all own cells by one day. It needs the daily and weekly means of the
// day that has just ended, and it has to precede UpdateLanduseLayer, so that the curves see the
// new start days and day lists. Without dynamic methods it does nothing.
void defaultini::PhenologyStep(int dayOfYear, int layerCount)
{
    if (!landuseGrids.dynamicPhenology || landuseTable == nullptr)
    {
        return;
    }
    const int count = landuseTable[0].Code;
    // The flags belong to table rows shared by all cells, so they are changed here, ahead of the
    // parallel loop, and not from inside it.
    for (int p = 1; p <= count; ++p)
    {
        LanduseRecord& record = landuseTable[p];
        if ((record.Method == 4 && dayOfYear == record.DP2_t0_dorm) ||
            (record.Method == 6 && dayOfYear == record.DP4_t0_dorm))
        {
            record.PhenologyActive = false;
        }
    }
    const int layers = std::min(layerCount, landuseGrids.layerCount);
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    const Matrix mean = landuseGrids.meanTemperature;
    const Matrix weekly = landuseGrids.weeklyMeanTemperature;
    const Matrix leafFall = landuseGrids.leafFallStart;
    const Matrix3D days = landuseGrids.dailyMeans;
    const Matrix moisture = rootZoneMoisture;
    const auto& grids = landuseGrids.layer;
    const bool lists = landuseGrids.dayListsInUse;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!(IsBasin(zone[r][c]) && OwnCell(r, c)))
            {
                continue;
            }
            landusekernel::PhenologyDay day;
            day.dayOfYear = dayOfYear;
            day.meanTemperature = mean[r][c];
            day.weeklyMeanTemperature = weekly[r][c];
            // The moisture grid is optional. The flag tells the kernel whether the value counts,
            // since the 0.0 passed in its absence could otherwise be taken for a dry soil.
            day.hasRootZoneMoisture = moisture != nullptr;
            day.rootZoneMoisture = moisture != nullptr ? moisture[r][c] : 0.0;
            // The layers of a cell are handled one after the other by the same thread. They share
            // one leaf-fall day and one leaf-fall counter, which would not stand being written by
            // two threads at once.
            for (int k = 1; k <= layers; ++k)
            {
                const double position = landuseLayerGrids[k][r][c];
                if (!HasLanduse(position))
                {
                    continue;
                }
                landusekernel::PhenologyState state;
                // The state consists of pointers into the grids, so the kernel changes the cell's
                // values in place and nothing has to be copied back.
                state.forcingSum = &grids[kForcingSumGrid][k][r][c];
                state.startDay = &grids[kPhenologyStartGrid][k][r][c];
                state.chillingSum = &grids[kChillingSumGrid][k][r][c];
                state.forcingThreshold = &grids[kForcingThresholdGrid][k][r][c];
                state.dayList = DayList(lists ? landuseGrids.dayLists[k] : nullptr, r, c);
                state.leafFallStart = &leafFall[r][c];
                // Level 0 of the weekly stack. UpdateWeeklyMean leaves this level out of shift and
                // sum for that reason.
                state.leafFallCounter = &days[0][r][c];
                landusekernel::ApplyPhenology(landuseTable[static_cast<int>(position)], day, state);
            }
        }
    }
}

// The daily counterpart of FillLanduseLayer. It visits own rows only, leaves the neighbours' cells
// as they are and does no exchange. Start and stop days are searched for as long as they are open
// and then stay until the reset day. It serves both the daily update and the resumption of a run.
void defaultini::UpdateLanduseLayer(int layer, int dayOfYear, long day, long month, long year)
{
    const CurveDate date{dayOfYear, static_cast<int>(day), static_cast<int>(month),
                         static_cast<int>(year)};
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    const Matrix altitude = PoolData(kElevationEntry, "elevation model");
    const Matrix landuse = landuseLayerGrids[layer];
    const auto& grids = landuseGrids.layer;
    const Matrix root = grids[kRootDepthGrid][layer];
    const Matrix cover = grids[kVegetationCoverGrid][layer];
    const Matrix leaf = grids[kLeafAreaIndexGrid][layer];
    const Matrix canopy = grids[kCanopyResistanceGrid][layer];
    const Matrix interception = grids[kInterceptionResistanceGrid][layer];
    const Matrix roughness = grids[kRoughnessLengthGrid][layer];
    const Matrix start = grids[kVegetationStartGrid][layer];
    const Matrix stop = grids[kVegetationStopGrid][layer];
    const Matrix duration = grids[kVegetationDurationGrid][layer];
    const bool surface = layer == 1;
    const Matrix albedo = landuseGrids.albedo;
    const Matrix evaporation = landuseGrids.evaporationResistance;
    std::vector<CurveFault> faults(static_cast<std::size_t>(nrows) + 1);
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        CurveFault& fault = faults[r];
        for (int c = 1; c <= ncols; ++c)
        {
            if (!(IsBasin(zone[r][c]) && OwnCell(r, c)))
            {
                continue;
            }
            const double position = landuse[r][c];
            // An empty layer gets -9999 throughout. Its duration need not be set here: a start day
            // of -9999 keeps CountVegetationSteps from counting the cell.
            if (!HasLanduse(position))
            {
                if (surface)
                {
                    albedo[r][c] = kNodata;
                    evaporation[r][c] = kNodata;
                }
                root[r][c] = kNodata;
                leaf[r][c] = kNodata;
                cover[r][c] = kNodata;
                canopy[r][c] = kNodata;
                interception[r][c] = kNodata;
                roughness[r][c] = kNodata;
                start[r][c] = kNodata;
                stop[r][c] = kNodata;
                continue;
            }
            const LanduseRecord& record = landuseTable[static_cast<int>(position)];
            const CellPlace cell{layer, r, c, altitude[r][c]};
            if (surface)
            {
                landusekernel::EvaluateSurfaceValues(record, date, cell, albedo[r][c],
                                                     evaporation[r][c], fault);
            }
            LayerValues values{root[r][c],   leaf[r][c],         cover[r][c],
                               canopy[r][c], interception[r][c], roughness[r][c]};
            landusekernel::EvaluateLayerValues(record, date, cell, values, fault);
            // The reset comes before the two searches below, so a new period may begin on the very
            // day of the reset. The day belongs to the table row, and land uses can thus be reset
            // on different days.
            if (dayOfYear == record.JDVegetationResetForBalance)
            {
                start[r][c] = landusekernel::kNotStarted;
                stop[r][c] = landusekernel::kNotStarted;
                duration[r][c] = 0.0;
            }
            if (start[r][c] <= 0.0)
            {
                start[r][c] =
                    record.VegetationPeriodDay(dayOfYear, layer, r, c, cell.altitude, fault);
            }
            // Only a negative stop day is still open. Once found, it is not computed again before
            // the next reset, even if the curve would give another day later on.
            if (stop[r][c] < 0.0)
            {
                stop[r][c] = record.VegetationStopDay(dayOfYear, layer, r, c, cell.altitude, fault);
            }
            landusekernel::LimitDailyValues(values);
            root[r][c] = values.rootDepth;
            leaf[r][c] = values.leafAreaIndex;
            cover[r][c] = values.vegetationCover;
            canopy[r][c] = values.canopyResistance;
            interception[r][c] = values.interceptionResistance;
            roughness[r][c] = values.roughnessLength;
        }
    }
    ThrowFirstFault(*diagnostics, faults);
}

void defaultini::CountVegetationSteps()
{
    // Adds one step to each own cell whose vegetation period has begun and not yet ended, that is
    // with a start day of 0 or more and a stop day of 0 or less. The unit is the model step: with
    // hourly steps a period of two days counts 48.
    const Matrix zone = PoolData(kZoneEntry, "zone grid");
    // OwnCell's test, out of the cell loop: every step visits every cell.
    const Matrix regions = decomposition != nullptr ? decomposition->regions : nullptr;
    const double self = static_cast<double>(rank);
    for (int k = 1; k <= landuseGrids.layerCount; ++k)
    {
        const Matrix start = landuseGrids.layer[kVegetationStartGrid][k];
        const Matrix stop = landuseGrids.layer[kVegetationStopGrid][k];
        const Matrix duration = landuseGrids.layer[kVegetationDurationGrid][k];
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            const double* zoneRow = zone[r];
            const double* regionsRow = regions != nullptr ? regions[r] : nullptr;
            const double* startRow = start[r];
            const double* stopRow = stop[r];
            double* durationRow = duration[r];
            for (int c = 1; c <= ncols; ++c)
            {
                // Outside the basin the duration is rewritten with -9999 at each step. Basin cells
                // of other instances are left untouched.
                if (!IsBasin(zoneRow[c]))
                {
                    durationRow[c] = kNodata;
                }
                else if ((regionsRow == nullptr || regionsRow[c] == self) && startRow[c] >= 0.0 &&
                         stopRow[c] <= 0.0)
                {
                    durationRow[c] += 1.0;  // model steps
                }
            }
        }
    }
}

// Raises the flags in the grids of the pool on the reset day and on the write day. It takes both
// days from row 0 of the table, whereas UpdateLanduseLayer uses those of each land use. Flags are
// only raised here and not taken back.
void defaultini::RaiseBalanceFlags(int dayOfYear)
{
    const LanduseRecord& table = landuseTable[0];
    const bool reset = dayOfYear == table.JDVegetationResetForBalance;
    const bool write = dayOfYear == table.JDVegetationWriteForBalance;
    // The loop ends at the first entry without a file name, so it depends on the pool being filled
    // without gaps, as RegisterOwnGrid does by counting nextFree upwards.
    for (int i = 1; i <= kMaxGridIndex && gridPool[i].fileName != nullptr; ++i)
    {
        if (reset)
        {
            gridPool[i].vegetationResetFlag = 1;
        }
        if (write)
        {
            gridPool[i].vegetationWriteFlag = 1;
        }
    }
}

// Called once per model step. Each step adds to the daily mean temperature and counts the
// vegetation duration; the step that ends the day also renews means, phenology and parameters, in
// that order. The first part of the work needs dynamic phenology, the last part needs parameter
// grids.
void defaultini::UpdateLanduseParameters(long hour, long day, long month, long year,
                                         int timeStepMinutes)
{
    const bool dynamic = landuseGrids.dynamicPhenology;
    if (dynamic)
    {
        // Both grids are looked up at the first step and then remembered until FreeLanduseGrids
        // clears the pointers. Temperature is required, the soil moisture may be missing.
        if (temperatureGrid == nullptr)
        {
            const int index = FindGrid("temperature", false);
            if (index == 0)
            {
                Fail(kGridNotFound,
                     "could not find grid with label \"temperature\". \nThis grid must be present "
                     "(either by interpolating or by reading or as standard grid) for using "
                     "dynamic phenology");
            }
            temperatureGrid = gridPool[index].data;
            const int moisture = FindGrid("MeanThetaInRootZone", false);
            rootZoneMoisture = moisture != 0 ? gridPool[moisture].data : nullptr;
        }
        // Done before the test for the end of the day, so that the last step's temperature is part
        // of the mean that UpdateWeeklyMean takes over.
        AccumulateMeanTemperature(timeStepMinutes);
    }

    // The meteorological hour is shifted to the end of the step in whole hours.
    const long shift = static_cast<long>(hourShift);
    const bool parameterGrids = landuseLayerCount >= 1 && landuseGrids.layerCount >= 1;
    // With a shift of 1 the day ends at hour 23, with a shift of 0 at hour 24. If the step length
    // skips that hour, the daily part does not run.
    if (hour + shift == 24)
    {
        // At least 1, because the interval is used as a divisor in the next statement. It affects
        // the message alone and not the update.
        const long interval = std::max(output.messageInterval, 1);
        const bool onInterval = (lastLanduseUpdate[0] + shift) % interval == 0;
        if (interval == 1 || onInterval)
        {
            *diagnostics << "INFO: ";
            diagnostics->SetWidth(20);
            *diagnostics << "actual parameters"
                         << " " << day << "." << month << "." << year << " " << hour
                         << (interval == 1 ? ". h" : ". h (time of meteo data)")
                         << DiagStream::kEndEntry;
        }
        if (dynamic)
        {
            UpdateWeeklyMean();
        }
        if (parameterGrids)
        {
            lastLanduseUpdate[0] = hour;
            lastLanduseUpdate[1] = day;
            lastLanduseUpdate[2] = month;
            lastLanduseUpdate[3] = year;
            // The day of year of the date's own year, as the curves count it.
            CurveFault fault;
            const int dayOfYear = LanduseRecord::DayOfYear(
                static_cast<int>(day), static_cast<int>(month), static_cast<int>(year), fault);
            ThrowIfFault(*diagnostics, fault);
            if (dynamic)
            {
                PhenologyStep(dayOfYear, landuseGrids.layerCount);
            }
            for (int k = 1; k <= landuseGrids.layerCount; ++k)
            {
                UpdateLanduseLayer(k, dayOfYear, day, month, year);
            }
            if (dynamic)
            {
                const Matrix zone = PoolData(kZoneEntry, "zone grid");
                const Matrix mean = landuseGrids.meanTemperature;
#pragma omp parallel for schedule(runtime)
                for (int r = firstRow; r <= lastRow; ++r)
                {
                    for (int c = 1; c <= ncols; ++c)
                    {
                        if (IsBasin(zone[r][c]) && OwnCell(r, c))
                        {
                            // The sum has been used by the weekly mean and the phenology and
                            // starts again at 0 for the next day. Left as it is, the second day's
                            // mean would contain the first day's as well.
                            mean[r][c] = 0.0;
                        }
                    }
                }
            }
            RaiseBalanceFlags(dayOfYear);
        }
    }
    if (parameterGrids)
    {
        // Follows the daily update, so on the step that ends a day the new start and stop days
        // already decide whether the step is counted.
        CountVegetationSteps();
    }
}

// Restores the parameters that were in force when the earlier run ended, by evaluating the curves
// for the date of the last daily update before the start. Phenology and temperature means are not
// advanced, since the day in question has already been counted there.
void defaultini::ResumeLanduseParameters()
{
    if (landuseLayerCount < 1 || landuseGrids.layerCount < 1)
    {
        return;
    }
    // The step whose hour plus the shift is 24 ends the day (UpdateLanduseParameters); the earlier
    // run's steps after it used that day's values, and its steps up to it the day before's.
    const long dayEnd = 24 - static_cast<long>(hourShift);
    // With such a shift no hour from 1 to 24 meets the condition of the daily update, so there is
    // no earlier update to restore.
    if (dayEnd < 1 || dayEnd > 24)
    {
        return;
    }
    long day = startDay;
    long month = startMonth;
    long year = startYear;
    // With a shift of 1 the day ends at hour 23. A run starting at hour 10 still uses the values
    // of the day before, and one starting at hour 24 those of the start date itself.
    if (startHour <= dayEnd)
    {
        // Steps back one day, across month and year where needed: 1 January 2001 becomes day
        // daysPerMonth[12] of December 2000.
        if (--day < 1)
        {
            if (--month < 1)
            {
                month = 12;
                --year;
            }
            // The year is tested after it may have been lowered. February is set here and not
            // taken from the table: 1 March gives 29 February in 2000 and 2004 but 28 February in
            // 1900.
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            day = month == 2 ? (leap ? 29 : 28) : daysPerMonth[month];
        }
    }
    // Remembered as if UpdateLanduseParameters had just done this update, as its message interval
    // looks at the stored hour.
    lastLanduseUpdate[0] = dayEnd;
    lastLanduseUpdate[1] = day;
    lastLanduseUpdate[2] = month;
    lastLanduseUpdate[3] = year;
    CurveFault fault;
    const int dayOfYear = LanduseRecord::DayOfYear(static_cast<int>(day), static_cast<int>(month),
                                                   static_cast<int>(year), fault);
    ThrowIfFault(*diagnostics, fault);
    for (int k = 1; k <= landuseGrids.layerCount; ++k)
    {
        UpdateLanduseLayer(k, dayOfYear, day, month, year);
    }
}

// ---------------------------------------------------------------------------------------------
// Release

void defaultini::WriteEndOfRunDayLists()
{
    // Writes the day lists of layer 1 at the end of the run, under the grid's file name with
    // "_End" added. A run that broke off during setup writes nothing, because its lists may be
    // missing or half filled.
    if (!setupComplete || !landuseGrids.dayListsInUse || landuseGrids.dayLists.size() < 2 ||
        landuseGrids.dayLists[1] == nullptr || gridPool == nullptr)
    {
        return;
    }
    const GridPoolEntry& entry = gridPool[landuseGrids.dayListIndex[1]];
    const std::string name =
        std::string(entry.fileName != nullptr ? entry.fileName : "MultipleStartTimes1") + "_End";
    const int levels = landuseGrids.maxFixPoints;  // levels 0 .. M
    const int first = std::max(firstRow, 1);
    const int last = std::min(lastRow, nrows);
    // Stack files keep the levels of a cell together, the day lists the cells of a level.
    const ScopedStack cells(*this, NewStack(first, last, levels), first, last);
    const Matrix3D list = landuseGrids.dayLists[1];
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            for (int k = 0; k <= levels; ++k)
            {
                // The indices change places: the day list is addressed by level, row and column,
                // the stack to be written by row, column and level. Level 0 goes along, so the
                // forcing threshold in progress is kept too.
                cells.Get()[r][c][k] = list[k][r][c];
            }
        }
    }
    // In the binary case each instance writes the rows it holds, so no gathering is needed and the
    // method ends here.
    if (!WriteAsciiGrids)
    {
        WriteStack(name.c_str(), cells.Get(), levels, false, WriteDoubleGrids);
        return;
    }
    // An ASCII stack is written by the first instance alone, from the cells of all instances.
    const bool gather = instanceCount > 1;
    if (gather && decomposition == nullptr)
    {
        Fail(kWriteError,
             "write error " + name + ": the grid is not yet divided among the instances");
    }
    // Memory for the whole grid is taken only on instance 0 and only when there is something to
    // gather. Elsewhere the pointer is null and is passed on as such.
    const ScopedStack whole(*this, gather && rank == 0 ? NewStack(1, nrows, levels) : nullptr, 1,
                            nrows);
    // Gathering is collective: all instances have to call it, although only the first one writes
    // afterwards. It therefore stands outside the test for rank 0.
    if (gather)
    {
        ::GatherStackCopy(*decomposition, cells.Get(), levels, whole.Get(), *diagnostics);
    }
    if (rank == 0)
    {
        WriteStack(name.c_str(), gather ? whole.Get() : cells.Get(), levels, true,
                   WriteDoubleGrids);
    }
}

// Releases the grids and stacks recorded by RegisterOwnGrid and AttachOwnStack and sets the
// land-use state back to its beginning. With withPool the pool entries are put in order as well;
// without it they are left as they are. A second call finds an empty list and releases nothing
// twice.
void defaultini::FreeLanduseGrids(bool withPool)
{
    for (OwnedLanduseGrid& owned : ownedLanduseGrids)
    {
        const bool inPool = withPool && gridPool != nullptr && owned.index > 0;
        if (inPool && owned.registered)
        {
            FreeGrid(owned.index);
        }
        else if (inPool && gridPool[owned.index].stack == owned.stack)
        {
            gridPool[owned.index].stack = owned.previousStack;
            gridPool[owned.index].levelCount = owned.previousLevelCount;
        }
        DeleteMatrix(owned.data, owned.firstRow, owned.lastRow, 1, ncols);
        Delete3DMatrix(owned.stack, 0, owned.stackLastLevel);
    }
    ownedLanduseGrids.clear();
    // The table rows outlive the grids. Their references are cleared before landuseGrids is
    // replaced, so that no row keeps a pointer into lists that no longer exist.
    for (LanduseRecord& record : landuseRows)
    {
        record.SetCellDayLists(nullptr, 0);
        record.SetCellStartDays(nullptr);
        record.SetCellForcingThresholds(nullptr);
        record.SetCellForcingSums(nullptr);
    }
    landuseGrids = LanduseParameterGrids{};
    landuseLayerGrids.clear();
    landuseLayerCount = 0;
    // Clearing these pointers makes the next UpdateLanduseParameters with dynamic phenology look
    // the grids up again.
    temperatureGrid = nullptr;
    rootZoneMoisture = nullptr;
}
