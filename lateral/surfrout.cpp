// The surface routing: construction from its section, its grids and statistics, release.
#include "lateral/surfrout.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <utility>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "tables/landuserecord.h"

namespace
{

constexpr double kCriticalShear = 0.9;  // N/m2, start value of "CriticalShearStress"
// Every active cell of roughnessX_ and roughnessY_ starts at this value, while the other cells of
// those two grids start at 0.
constexpr double kStartRoughness = 10.0;

// Title and number of decimals that CreateStatistics hands to OpenZoneStatistic for one runoff
// statistic.
struct StatisticHeading
{
    const char* title;
    int decimals;
};
constexpr StatisticHeading kRunoffHeadings[kSurfaceRunoffStatisticCount] = {
    {"Direct_Discharge_Surface_Routing", 5},
    {"Interflow_Surface_Routing", 5},
    {"Baseflow_Surface_Routing", 5},
    {"Total_Runoff_Surface_Routing", 6},
};

}  // namespace

// A failure is read from status here and not caught as an exception. The cleanup therefore runs at
// once, and the destructor's later call of FreeOwned finds the statistics closed and the list of
// registered entries empty.
surfaceroutingclass::surfaceroutingclass(int& status, const SubModelArguments& args,
                                         const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    ConstructOwnPart(status, [this, &args] { Construct(args); });
    if (status != 0)
    {
        // Nothing half-built stays in the pool.
        FreeOwned();
    }
}

surfaceroutingclass::~surfaceroutingclass()
{
    FreeOwned();
}

// Builds the object in an order that later steps depend on. LinkInputs comes before CreateGrids,
// which reads the land use for the Strickler grid. The section is read before the grids because
// the method decides which of them exist. CheckCellInputs comes after CreateGrids and
// LinkRunoffGrids, since it tests grids that both of them set.
void surfaceroutingclass::Construct(const SubModelArguments& args)
{
    // Tested before anything else because every later failure needs the diagnostics for its
    // message and the pool for its grids; without them only the bare code can be thrown.
    if (diagnostics == nullptr || gridPool == nullptr)
    {
        throw kConstructorException;
    }
    try
    {
        // Both grids are looked up together, and only while MPIRegions is still null. Either
        // pointer stays null where the pool holds no grid of that name.
        if (MPIRegions == nullptr)
        {
            MPIRegions = Optional("MPIRegions");
            MPIHelper = Optional("MPIHelper");
        }
        *diagnostics << "file "
                     << "surfrout"
                     << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
        // Response units stand for cells of other places: water cannot run from one to the next.
        if (spinUp != 0)
        {
            // The object then stays an empty shell: it has no linked inputs, grids or statistics,
            // and constructed_ is not set to true. Code that touches the grids must not run in
            // this state.
            controlFlag = 0;
            return;
        }
        // The glacier reservoirs hand their outflow to the soil model's total runoff, which the
        // discharge routing does not read once the surface routing runs: the static glacier is
        // refused as the dynamic one is, where it holds a cell, rather than lose that water.
        if (FindGrid("GlacierizedCells", false) != 0 || FindGrid("GlacierCodes", false) != 0)
        {
            Fail(
                kSurfaceWithGlacier,
                "error: Surface routing module cannot be used when glacier model is active. Remove "
                "grids for glacier codes and glaciated cell fractions from the grid list");
        }
        RefuseStaticGlacierCells(
            kSurfaceWithGlacier, "the surface routing",
            "the glacier reservoirs hand their outflow to the soil model's runoff, which the "
            "discharge routing does not read beside the surface routing; switch one of them off");
        // Kept as members because CreateStatistics, which opens the statistics further down, does
        // not receive the arguments.
        statisticTable_ = args.statisticTable;
        statisticCapacity_ = args.statisticCapacity;
        LinkInputs();
        // The routing runs once per model step in sub-steps that split the step into whole parts.
        CheckStepFitsDay(*diagnostics, SectionPlace(moduleName), timeStep);
        section_ = ReadSurfaceRoutingSection(*this, controlFile, *diagnostics, moduleName);
        readGridsFlag = section_.readGrids;
        CloseControlFile();
        // max keeps a sub-step count of 0 from dividing by zero. A step of 60 with 4 sub-steps
        // gives 60 / 4 * 60 = 900, against 60 * 60 = 3600 for the whole step; FitSurfaceSubSteps
        // receives both lengths.
        const double soilSubStep = timeStep / std::max(subSteps, 1) * 60.0;
        FitSurfaceSubSteps(section_, soilSubStep, timeStep * 60.0, *diagnostics, moduleName);
        CheckSwitches();
        // Stops before any of the large stacks is allocated. One free entry does not promise
        // enough for all grids, so Register repeats the test for each of them.
        if (FreeGridIndex() >= kNoFreeGridIndex)
        {
            Fail(kNoFreeGrid, "no free grid anymore, allowed number of grids is " +
                                  std::to_string(kNoFreeGridIndex) + "!");
        }
        CreateGrids();
        CreateStatistics();
        LinkRunoffGrids();
        CheckCellInputs();
        for (ZoneTotals* sums : {&sums_.start, &sums_.end, &sums_.river, &sums_.exported})
        {
            // A negative zone count is taken as no zones, here and for storageChange.
            sums->Resize(std::max(zoneCount, 0), SubStepSumPieces());
        }
        // One element more than there are zones, so that indexes 1 to zoneCount fit and index 0,
        // which SubbasinOf returns for a cell without a zone, stays within bounds.
        sums_.storageChange.assign(static_cast<std::size_t>(std::max(zoneCount, 0)) + 1, 0.0);
        // Set last, so the flag is true only after every step above has gone through.
        constructed_ = true;
    }
    catch (const std::bad_alloc&)
    {
        // Only exhausted memory is turned into a message here; the exceptions of Fail and of the
        // checks pass on to the caller.
        MemoryError(1);
    }
}

// Looks a grid up without insisting on it: FindGrid answers 0 for an unknown name, which becomes a
// null pointer that the caller has to test.
Matrix surfaceroutingclass::Optional(const char* name)
{
    const int index = FindGrid(name, false);
    return index != 0 ? gridPool[index].data : nullptr;
}

// Takes pointers to grids that other parts of the model own. They are not entered in registered_,
// so FreeOwned leaves these grids alone.
void surfaceroutingclass::LinkInputs()
{
    elevation_ = Required("[elevation_model]");
    landuseLayers_ = VegetationLayerCount(multiLayerTable);
    // Sized one above the layer count because layers are numbered from 1, as in the grid names;
    // slot 0 stays null. With 3 layers, slots 1 to 3 hold landuse1 to landuse3.
    landuse_.assign(static_cast<std::size_t>(landuseLayers_) + 1, nullptr);
    vegetationCover_.assign(static_cast<std::size_t>(landuseLayers_) + 1, nullptr);
    for (int i = 1; i <= landuseLayers_; ++i)
    {
        const std::string n = std::to_string(i);
        landuse_[i] = Required(("landuse" + n).c_str());
        vegetationCover_[i] = Required(("vegetation_coverage_degree" + n).c_str());
    }
    soilTypes_ = Required("soil_types");
    surfaceStorage_ = Required("SurfStorSiltingUp");
    // The soil model's zones take precedence; without them the routing balances on the general
    // zone grid. SubbasinOf reads whichever was chosen.
    subbasins_ = Optional("zonegrid_soilmodel");
    if (subbasins_ == nullptr)
    {
        subbasins_ = zoneGrid;
    }
}

// Linked separately from LinkInputs, after the routing's own grids and statistics exist.
// CheckCellInputs depends on the river grids and cell extents set here.
void surfaceroutingclass::LinkRunoffGrids()
{
    directflow_ = Required("directflow");
    interflow_ = Required("interflow");
    riverDepth_ = Required("river_depth");
    riverWidth_ = Required("river_width");
    riverLinks_ = Required("river_links");
    // May stay null, unlike the grids above it, so a reader has to test it first.
    flowTimes_ = Optional("flow_times");
    // Cell extents are demanded only where cells differ in area. Otherwise both pointers stay
    // null, and CellSizeX and CellSizeY fall back to the uniform cellsize.
    if (relativeCellArea != nullptr)
    {
        cellSizeX_ = Required("CellSizeX");
        cellSizeY_ = Required("CellSizeY");
    }
}

// First row of a grid with halo: one row before the instance's own, but not outside the model
// grid. With 100 rows, an instance holding rows 1 to 50 gets halo rows 1 to 51, one holding 51 to
// 100 gets 50 to 100.
int surfaceroutingclass::HaloFirst() const
{
    return std::max(firstRow - 1, 1);
}

int surfaceroutingclass::HaloLast() const
{
    return std::min(lastRow + 1, nrows);
}

// True without a decomposition, and with one on the first instance only. CreateGrids uses it to
// choose the rows of the plan curvature.
bool surfaceroutingclass::HoldsWholeGrid() const
{
    return decomposition == nullptr || rank == 0;
}

// The grid belongs to this object and goes with FreeOwnedMatrices. Cells that ActiveCell accepts
// start at activeValue, all others, halo rows included, at other.
Matrix surfaceroutingclass::NewGrid(bool withHalo, double activeValue, double other)
{
    return NewOwnedGrid(withHalo ? HaloFirst() : firstRow, withHalo ? HaloLast() : lastRow,
                        activeValue, other, [this](int r, int c) { return ActiveCell(r, c); });
}

Matrix3D surfaceroutingclass::NewStackOverRows(bool withHalo)
{
    const int first = withHalo ? HaloFirst() : firstRow;
    const int last = withHalo ? HaloLast() : lastRow;
    Matrix3D stack = NewStack(first, last, kStackLevels);
    // Handed over for release before it is filled, so a failure in a later step cannot leak the
    // stack.
    KeepOwned(nullptr, stack, first, last);
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            // Fills levels 0 to kStackLevels, both included; the + 1 makes the end pointer lie one
            // past the last level.
            std::fill(stack[r][c], stack[r][c] + kStackLevels + 1, ActiveCell(r, c) ? 0.0 : nodata);
        }
    }
    return stack;
}

// Enters a grid or stack in the pool and returns its index, which the halo exchanges need.
// withHalo must match the rows the data was allocated with, since the row range reported to the
// pool is derived from it.
int surfaceroutingclass::Register(const std::string& fileName, const char* internalName,
                                  int writeCode, Matrix data, Matrix3D stack, int levels,
                                  bool withHalo)
{
    const int index = FreeGridIndex();
    if (index >= kNoFreeGridIndex)
    {
        Fail(kNoFreeGrid, "no free grid anymore, allowed number of grids is " +
                              std::to_string(kNoFreeGridIndex) + "!");
    }
    // Noted before RegisterGrid runs, so that FreeOwned also gives the entry back when the
    // registration itself fails.
    registered_.push_back(index);
    RegisterGrid(index, fileName.c_str(), data, stack, levels, internalName, writeCode,
                 withHalo ? HaloFirst() : firstRow, withHalo ? HaloLast() : lastRow);
    return index;
}

// Uses a grid that is already in the pool, or else creates and registers one. The sign of entry
// records which: a grid found at index 37 gives -37, a new one its positive index. A found grid
// keeps its values, as activeValue and other apply to a new grid only.
Matrix surfaceroutingclass::SharedOrNew(const char* internalName, bool withHalo, double activeValue,
                                        double other, int& entry)
{
    const int found = FindGrid(internalName, false);
    if (found != 0)
    {
        // Not added to registered_ either, so releasing this object leaves the shared grid in the
        // pool.
        entry = -found;
        return gridPool[found].data;
    }
    Matrix grid = NewGrid(withHalo, activeValue, other);
    entry = Register("", internalName, 0, grid, nullptr, 1, withHalo);
    return grid;
}

// Allocates and registers the grids of the routing, then fills their halo rows. Which work grids
// exist depends on the method, so code for one method must not touch the grids of another: their
// pointers are not set here.
void surfaceroutingclass::CreateGrids()
{
    // Stacks take a companion grid as their data: a pool entry without data would end the
    // scans of the pool there.
    velocity_ = NewStackOverRows(true);
    velocityEntry_ = Register(section_.velocityStack.fileName, "SurfaceRoutingVelocity",
                              section_.velocityStack.code, NewGrid(true, 0.0, nodata), velocity_,
                              kStackLevels, true);
    fluxes_ = NewStackOverRows(true);
    fluxesEntry_ =
        Register(section_.fluxesStack.fileName, "SurfaceRoutingFluxes", section_.fluxesStack.code,
                 NewGrid(true, 0.0, nodata), fluxes_, kStackLevels, true);
    // Built without halo rows, unlike velocity and fluxes, and therefore left out of the exchanges
    // at the end.
    weights_ = NewStackOverRows(false);
    weightsEntry_ = Register("", "SurfaceRoutingWeights", 0, NewGrid(false, 0.0, nodata), weights_,
                             kStackLevels, false);
    head_ = NewGrid(true, 0.0, nodata);
    headEntry_ = Register("", "SurfaceRoutingHead", 0, head_, nullptr, 1, true);
    headOld_ = NewGrid(true, 0.0, nodata);
    headOldEntry_ = Register("", "SurfaceRoutingHeadOld", 0, headOld_, nullptr, 1, true);
    roughnessX_ = NewGrid(true, kStartRoughness, 0.0);
    roughnessXEntry_ = Register("", "SurfaceRoutingRoughnessX", 0, roughnessX_, nullptr, 1, true);
    roughnessY_ = NewGrid(true, kStartRoughness, 0.0);
    roughnessYEntry_ = Register("", "SurfaceRoutingRoughnessY", 0, roughnessY_, nullptr, 1, true);
    strickler_ = NewGrid(true, 0.0, 0.0);
    stricklerEntry_ = Register("", "SurfaceRoutingManningCoeff", 0, strickler_, nullptr, 1, true);
    // Needs strickler_ allocated and its pool entry known, because it fills the grid and then
    // exchanges its halo through that entry.
    FillStrickler();

    const int sharedCurvature = FindGrid("Plancurvature", false);
    if (sharedCurvature != 0)
    {
        // Negative for a grid found in the pool, the same convention as in SharedOrNew.
        curvatureEntry_ = -sharedCurvature;
        curvature_ = gridPool[sharedCurvature].data;
    }
    else
    {
        // The first instance computes every row, as a single instance would.
        const bool whole = HoldsWholeGrid();
        const int first = whole ? 1 : HaloFirst();
        const int last = whole ? nrows : HaloLast();
        // Allocated directly because NewGrid offers only the instance's own rows with or without
        // halo, while the first instance needs rows 1 to nrows here.
        curvature_ = matrix(first, last, 1, ncols, nrows);
        KeepOwned(curvature_, nullptr, first, last);
        for (int r = first; r <= last; ++r)
        {
            // Columns count from 1, so the range runs from element 1 to element ncols; every cell
            // holds nodata until CalcPlanCurvature runs.
            std::fill(curvature_[r] + 1, curvature_[r] + ncols + 1, nodata);
        }
        curvatureEntry_ = FreeGridIndex();
        if (curvatureEntry_ >= kNoFreeGridIndex)
        {
            Fail(kNoFreeGrid, "no free grid anymore, allowed number of grids is " +
                                  std::to_string(kNoFreeGridIndex) + "!");
        }
        registered_.push_back(curvatureEntry_);
        // Registered by hand because Register would report the own or halo rows, not the rows
        // first to last allocated above.
        RegisterGrid(curvatureEntry_, "", curvature_, nullptr, 1, "Plancurvature", 0, first, last);
        CalcPlanCurvature();
    }
    // These work grids are private: they are owned for release but have no pool entry, so other
    // modules cannot find them by name and no halo exchange covers them.
    if (section_.method != 6)
    {
        pendingRunoff_ = NewGrid(false, 0.0, 0.0);
        flowDepth_ = NewGrid(false, 0.0, 0.0);
        boundedFor_ = NewGrid(false, 0.0, 0.0);
        velocityPerDepth_ = NewGrid(false, 0.0, 0.0);
    }
    if (section_.method == 1 || section_.method == 2)
    {
        terrainKind_ = NewGrid(false, 0.0, 0.0);
    }
    if (section_.method == 6)
    {
        // Starts at 1 in every cell, active or not, and carries halo rows, unlike the work grids
        // of the other methods.
        outflowCut_ = NewGrid(true, 1.0, 1.0);
    }
    qIn_ = SharedOrNew("SurfaceRoutingQIn", false, 0.0, nodata, qInEntry_);
    qOut_ = SharedOrNew("SurfaceRoutingQOut", false, 0.0, nodata, qOutEntry_);
    // A grid of this name in the pool replaces the uniform start value of 0.9, so critical shear
    // stress can differ from cell to cell.
    criticalShear_ =
        SharedOrNew("CriticalShearStress", false, kCriticalShear, nodata, criticalShearEntry_);

    ExchangeStackHalo(velocityEntry_);
    ExchangeStackHalo(fluxesEntry_);
    // The Strickler grid is missing from this list because FillStrickler has already exchanged it.
    for (const int entry : {headEntry_, headOldEntry_, roughnessXEntry_, roughnessYEntry_})
    {
        ExchangeHalo(entry);
    }
}

// Takes each active cell's Strickler coefficient from its land use. A cell without one is only
// remembered in the loop: stopping there would leave the other instances waiting in the reduction
// that follows.
void surfaceroutingclass::FillStrickler()
{
    // The first cell in row order without a land use; every instance stops alike.
    int badRow = 0;
    int badColumn = 0;
    ForEachActiveCell(
        [&](int r, int c)
        {
            int layer = 0;
            const int position = LanduseOf(r, c, layer);
            if (position == 0)
            {
                // Keeps the first bad cell and ignores the later ones; row 0 means none so far,
                // since rows count from 1.
                if (badRow == 0)
                {
                    badRow = r;
                    badColumn = c;
                }
                return;
            }
            strickler_[r][c] = landuseTable[position].GetKST();
        });
    // Numbers the cells row by row so that the smallest number is the first cell. With 200
    // columns, row 3, column 7 gives 2 * 200 + 7 = 407. INT_MAX stands for no bad cell and loses
    // against any real number in the minimum.
    const int key = badRow != 0 ? (badRow - 1) * ncols + badColumn : INT_MAX;
    int first = key;
    MPI_Allreduce(&key, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first != INT_MAX)
    {
        const std::string layers =
            "landuse1" + (landuseLayers_ > 1 ? " .. landuse" + std::to_string(landuseLayers_) : "");
        // Cell numbers are unique in the model grid, so the instance that holds the first bad cell
        // names it. The others, even with a later bad cell of their own, report that another
        // instance stopped.
        if (key == first)
        {
            Fail(kLanduseCode,
                 "cell row " + std::to_string(badRow) + ", column " + std::to_string(badColumn) +
                     " of the model area has no land use "
                     "of the land-use table in " +
                     layers + ", from which " + moduleName + " takes its Strickler coefficient");
        }
        Fail(kLanduseCode, "a cell of another instance has no land use of the land-use table in " +
                               layers + ", from which " + moduleName +
                               " takes its Strickler coefficient");
    }
    // Reached only when no instance found a bad cell, so none waits here for one that has already
    // stopped.
    ExchangeHalo(stricklerEntry_);
}

// Compares the switches and iteration settings with the chosen method. It only writes warnings and
// changes no setting, so the run goes on with the values as read.
void surfaceroutingclass::CheckSwitches()
{
    const std::string module = moduleName;
    // Any flag above 0 switches the routing on (a negative one is refused as the section is
    // opened); only 3 means more (zones kept apart by method 6).
    if (controlFlag != 1 && controlFlag != 3)
    {
        WarnValue(*diagnostics, SectionPlace(module), "flow control parameter", controlFlag,
                  "it is none of 0 (off), 1 (on) and 3 (on, method 6 keeping the zones of the zone "
                  "grid apart) and acts as 1");
    }
    const int method = section_.method;
    if (controlFlag == 3 && method != 6)
    {
        *diagnostics << "WARNING: " << module << ": flow control parameter 3 keeps zones apart in "
                     << "method 6 only; method " << method << " runs as with 1"
                     << DiagStream::kEndEntry;
    }
    // The three cases exclude each other. Methods 5 and 6 never get the warnings about step
    // counts, and a velocity step count of 0 hides the one about A_NL, which is of no account when
    // no water moves.
    if (method >= 5)
    {
        // Methods 5 and 6 do not read these lines, which must still stand in the section: 0 says
        // so without a word, another value is named, since it may be meant as a setting.
        const std::pair<const char*, double> unread[] = {
            {"maximum iteration error for A_NL", section_.maxErrorANL},
            {"maximum iteration steps for A_NL", static_cast<double>(section_.maxStepsANL)},
            {"maximum iteration error for velocity", section_.maxErrorVelocity},
            {"maximum iteration steps for velocity",
             static_cast<double>(section_.maxStepsVelocity)},
            {"minimum flow depth for crop roughness", section_.minCropFlowDepth},
            {"concentration factor", section_.concentrationFactor},
        };
        std::string given;
        for (const auto& [key, value] : unread)
        {
            if (value != 0.0)
            {
                // Collects all settings that are not 0 into one list separated by commas, so a
                // section with several of them gives a single warning.
                given += (given.empty() ? "" : ", ") + std::string(key) + " " + NumberText(value);
            }
        }
        if (!given.empty())
        {
            *diagnostics << "WARNING: " << module << ": method " << method << " does not use the "
                         << given << " (write 0 where no value is meant)" << DiagStream::kEndEntry;
        }
    }
    else if (section_.maxStepsVelocity == 0)
    {
        *diagnostics << "WARNING: " << module
                     << ": maximum iteration steps for velocity 0: the flow depth stays 0 and no "
                        "water moves"
                     << DiagStream::kEndEntry;
    }
    else if (section_.maxStepsANL == 0)
    {
        *diagnostics << "WARNING: " << module
                     << ": maximum iteration steps for A_NL 0: the wake length of crop stems "
                        "stays 50 stem diameters and the water-level term 0.4"
                     << DiagStream::kEndEntry;
    }
}

// Tests the cell values of inputs and Strickler coefficients over all instances. The searches and
// counts are joint operations, so every instance must make the same calls in the same order: a
// condition around them may depend on the method or on a grid being present, not on an instance's
// own cell values.
void surfaceroutingclass::CheckCellInputs()
{
    const auto placeOf = [&](const char* grid, const CellFault& fault)
    {
        // The elevation model is the pool's second entry, whatever its name.
        const bool dem = std::string(grid) == "elevation model";
        const int entry = dem ? 2 : FindGrid(grid, false);
        // An entry without a file name, or a grid not found, gives an empty name instead of a null
        // pointer.
        const char* file =
            entry != 0 && gridPool[entry].fileName != nullptr ? gridPool[entry].fileName : "";
        return CellPlace(grid, file, fault.row, fault.column);
    };
    // The first cell in row order over all instances for which bad holds, or row 0.
    const auto firstCell = [&](const std::function<bool(int, int)>& bad, Matrix values)
    {
        CellFault own;
        ForEachActiveCell(
            [&](int r, int c)
            {
                // Once a cell is held, bad is not evaluated any more, so the first hit in the
                // loop's order stays.
                if (own.row == 0 && bad(r, c))
                {
                    own = {r, c, values[r][c]};
                }
            });
        return FirstCellFaultOverInstances(own);
    };
    // How many cells over all instances odd holds for.
    const auto countCells = [&](const std::function<bool(int, int)>& odd)
    {
        long count = 0;
        ForEachActiveCell(
            [&](int r, int c)
            {
                if (odd(r, c))
                {
                    ++count;
                }
            });
        // Sums in place: each instance puts in its own count and all of them get the total.
        MPI_Allreduce(MPI_IN_PLACE, &count, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
        return count;
    };
    // Refuses the first cell over all instances whose value is out of range. With nodataAllowed,
    // nodata passes too, as for river grids off the channel; elevation, cell extents and Strickler
    // coefficients must have a value in every active cell.
    const auto check = [&](const char* grid, const char* key, Matrix values,
                           const ValueRange& range, bool nodataAllowed = false)
    {
        const CellFault fault = firstCell(
            [&](int r, int c)
            { return !(range.Holds(values[r][c]) || (nodataAllowed && values[r][c] == nodata)); },
            values);
        if (fault.row != 0)
        {
            RefuseValue(*diagnostics, placeOf(grid, fault), key, fault.value,
                        (nodataAllowed ? "nodata or " : "") + range.Text(), kGridFileRead);
        }
    };
    // The highest and lowest land surfaces on earth, with room for a local datum.
    check("elevation model", "elevation", elevation_, ValueRange{-1000.0, 9000.0, "m"});
    check("river_depth", "river depth", riverDepth_, ValueRange{0.0, 1000.0, "m"}, true);
    check("river_width", "river width", riverWidth_, ValueRange{0.0, 1e5, "m"}, true);
    // A river cell has a depth and a width above 0; a cell where neither is nodata belongs to the
    // channel network (method 6 holds its level), nodata in either: no channel. A depth of 0
    // under a width is a channel without river, as the soil model's shallow channel: it runs,
    // and so does a value without its partner, each with a WARNING at its first cell.
    const auto warn = [&](const std::function<bool(int, int)>& odd, const char* consequence)
    {
        // The cell may lie on another instance: its width comes through the same search.
        const CellFault fault = firstCell(odd, riverDepth_);
        // Runs the same condition a second time, so it finds the same cell as the search before it
        // and only fetches the width in place of the depth.
        const CellFault width = firstCell(odd, riverWidth_);
        if (fault.row != 0)
        {
            WarnValue(*diagnostics, placeOf("river_depth", fault), "river depth", fault.value,
                      "river width " + ValueText(width.value) + consequence);
        }
    };
    warn(
        [&](int r, int c)
        {
            const double d = riverDepth_[r][c];
            const double w = riverWidth_[r][c];
            // True when exactly one of the two is above 0: depth 0 with width 5 is reported, depth
            // 2 with width 5 is not. Depth 0 with width 0 is not reported here either, but the
            // check for method 6 below counts it.
            return d != nodata && w != nodata && (d > 0.0) != (w > 0.0);
        },
        ": a cell of the channel network but no river cell (a river cell needs a depth and a width "
        "above 0); the surface water passes it to its neighbours (and method 6 holds its level), "
        "and later cells alike are not named");
    warn([&](int r, int c)
         { return (riverDepth_[r][c] == nodata) != (riverWidth_[r][c] == nodata); },
         ": with one of them nodata the cell is no channel, and later cells alike are not named");
    if (section_.method == 6)
    {
        // Method 6 holds the level of every channel cell: one without a river keeps the water that
        // reaches it for good. River grids of 0 off the river make most of the basin such cells.
        const auto still = [&](int r, int c) { return ChannelCell(r, c) && !RiverCell(r, c); };
        // Counted on every instance before the result is tested, because the count is a joint
        // reduction and cannot be left to the instance that holds the cell.
        const long count = countCells(still);
        const CellFault first = firstCell(still, riverDepth_);
        if (first.row != 0)
        {
            WarnValue(*diagnostics, placeOf("river_depth", first), "river depth", first.value,
                      "method 6 holds the level of " + std::to_string(count) +
                          " cells of the channel network without a river (river_depth and "
                          "river_width not nodata, not both above 0), this the first: the surface "
                          "water that reaches them stays there and never drains; where no river "
                          "runs, write nodata (not 0) in river_depth and river_width");
        }
    }
    if (cellSizeX_ != nullptr)
    {
        const ValueRange extent{0.0, 1e6, "m", true, true};
        check("CellSizeX", "cell extent", cellSizeX_, extent);
        check("CellSizeY", "cell extent", cellSizeY_, extent);
    }
    // Strickler coefficients of surfaces run from about 1 (dense vegetation) to 100 (smooth
    // concrete); 0 would stop every flow. The value is the land use's (landuse table).
    check("SurfaceRoutingManningCoeff", "Strickler coefficient of the land use", strickler_,
          ValueRange{0.0, 100.0, "m^(1/3)/s", true});
    // Below 1 no surface is that rough: most likely a Manning n, whose Strickler coefficient is
    // 1/n.
    const auto manning = [&](int r, int c) { return strickler_[r][c] < 1.0; };
    // Count and first cell come from the same condition, so a count above 0 goes with a cell
    // found.
    const long rough = countCells(manning);
    const CellFault roughest = firstCell(manning, strickler_);
    if (roughest.row != 0)
    {
        std::ostringstream consequence;
        // The reciprocal is worked out for the cell named: a value of 0.05 taken as a Manning n
        // gives 1 / 0.05 = 20 m^(1/3)/s.
        consequence << "below 1 m^(1/3)/s in " << rough
                    << " cells, this the first: rougher than any surface; SR_K_ST of "
                       "[landuse_table] is a Strickler coefficient, 1/n of a Manning n (n = "
                    << roughest.value << " s/m^(1/3) gives " << 1.0 / roughest.value
                    << " m^(1/3)/s)";
        WarnValue(*diagnostics, placeOf("SurfaceRoutingManningCoeff", roughest),
                  "Strickler coefficient of the land use", roughest.value, consequence.str());
    }
}

// Opens one statistic per runoff component and one for the storage. File names and codes come from
// the section, titles and decimals from kRunoffHeadings or, for the storage, from the call itself.
// FreeOwned closes them again.
void surfaceroutingclass::CreateStatistics()
{
    for (int i = 0; i < kSurfaceRunoffStatisticCount; ++i)
    {
        OpenZoneStatistic(runoffStatistics_[i], section_.statistics[i].fileName,
                          section_.statistics[i].code, kRunoffHeadings[i].decimals,
                          kRunoffHeadings[i].title, moduleName, statisticTable_,
                          statisticCapacity_);
    }
    OpenZoneStatistic(storageStatistic_, section_.storageStatistic.fileName,
                      section_.storageStatistic.code, 6, "Surface_Storage_in_SurfaceRouting_Module",
                      moduleName, statisticTable_, statisticCapacity_);
}

// A value of 0 counts as present: a cell with depth 0 and width 0 belongs to the channel network,
// and nodata in either grid takes it out.
bool surfaceroutingclass::ChannelCell(int row, int col) const
{
    return riverDepth_[row][col] != nodata && riverWidth_[row][col] != nodata;
}

// Tells whether a neighbour can exchange water with the cell it is seen from. With flow control
// parameter 3 both must also lie in the same zone: a cell of zone 4 has no usable neighbour in
// zone 5. Basin is tested first, so zoneGrid is not read for a cell that fails it.
bool surfaceroutingclass::Usable(int row, int col, int fromRow, int fromCol) const
{
    return Basin(row, col) &&
           (controlFlag != 3 || zoneGrid[row][col] == zoneGrid[fromRow][fromCol]);
}

// Position in the land-use table of the highest layer that has a value in the cell, or 0 if there
// is none. The first layer with a value decides, even when that value is not in the table: with
// layers 3, 2, 1 holding -9999, 7, 2 and a table of 5 entries, layer becomes 2 and the result is
// 0, without a look at layer 1.
int surfaceroutingclass::LanduseOf(int row, int col, int& layer) const
{
    // Element 0 of the table carries the number of entries, which start at 1. Without a table the
    // count is 0 and every position is rejected.
    const int count = landuseTable != nullptr ? landuseTable[0].Code : 0;
    for (int k = landuseLayers_; k >= 1; --k)
    {
        const double value = landuse_[k][row][col];
        if (static_cast<int>(value) == -9999)
        {
            continue;
        }
        layer = k;
        const int position = static_cast<int>(value);
        return position >= 1 && position <= count ? position : 0;
    }
    layer = 0;
    return 0;
}

// Index of the cell's zone, or 0 where it has none. Callers must treat 0 as no zone.
int surfaceroutingclass::SubbasinOf(int row, int col) const
{
    // A row pointer can be null, so the row is tested before the cell; such a cell counts as
    // nodata.
    const double code =
        subbasins_ != nullptr && subbasins_[row] != nullptr ? subbasins_[row][col] : nodata;
    // Written as a negated range so that a NaN, for which every comparison is false, is rejected
    // as well. The test has to come before the cast, since the code is used as an array index
    // below.
    if (!(code >= 0.0 && code <= maxZoneCode) || zoneIndex == nullptr)
    {
        return 0;
    }
    return zoneIndex[static_cast<int>(code)];
}

double surfaceroutingclass::CellSizeX(int row, int col) const
{
    return cellSizeX_ != nullptr ? cellSizeX_[row][col] : cellsize;
}

double surfaceroutingclass::CellSizeY(int row, int col) const
{
    return cellSizeY_ != nullptr ? cellSizeY_[row][col] : cellsize;
}

// Keeps the earliest fault in row order, whichever thread reports first: after (12, 5), a fault at
// (12, 3) replaces it and one at (13, 1) does not. An exception must not leave an OpenMP parallel
// region, so faults are stored here and raised later by StopOnPassFault.
void surfaceroutingclass::RecordFault(const PassFault& fault)
{
#pragma omp critical(surface_routing_fault)
    {
        const bool earlier = passFault_.code == 0 || fault.row < passFault_.row ||
                             (fault.row == passFault_.row && fault.column < passFault_.column);
        if (earlier)
        {
            passFault_ = fault;
        }
    }
}

// Ends a pass on all instances together: either every one of them stops for the first faulty cell,
// or every one gets the smallest stable length. With 4.0 on one instance and 2.5 on another, both
// continue with 2.5. All instances must call it, also those without a fault.
double surfaceroutingclass::StopOnPassFault(double stable)
{
    const PassFault fault = passFault_;
    // Cleared before anything can throw, so a fault of this pass cannot show up again in a later
    // one.
    passFault_ = PassFault{};
    const int key = fault.code != 0 ? (fault.row - 1) * ncols + fault.column : INT_MAX;
    // The stable length travels with the fault in one reduction: a cell number is exact in a
    // double.
    const double local[2] = {static_cast<double>(key), stable};
    double agreed[2] = {};
    // The minimum is taken for each element separately, so the cell number and the stable length
    // do not have to come from the same instance.
    MPI_Allreduce(local, agreed, 2, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    const int first = static_cast<int>(agreed[0]);
    if (first == INT_MAX)
    {
        return agreed[1];
    }
    if (key != first)
    {
        // An instance with a later fault of its own stops with that fault's code, one without any
        // fault with the land-use code.
        Fail(fault.code != 0 ? fault.code : kLanduseCode,
             std::string("a cell of another instance stopped ") + moduleName);
    }
    // A fault from the land use's curves has its own description, which ThrowIfFault raises after
    // the cell has been named. Without one, the fault is a cell that has no land use in the table.
    if (fault.curve.code != 0)
    {
        *diagnostics << "FATAL: " << moduleName << ": the land use of cell row " << fault.row
                     << ", column " << fault.column << " failed:" << DiagStream::kEndEntry;
        ThrowIfFault(*diagnostics, fault.curve);
    }
    Fail(fault.code, "cell row " + std::to_string(fault.row) + ", column " +
                         std::to_string(fault.column) +
                         " of the model area has no land use of the land-use table, from which " +
                         moduleName + " takes its friction");
}

// Releases everything the object holds, both after a failed construction and in the destructor. It
// must cope with a half-built object, so each statistic is tested before it is closed, and the
// list of registered entries may be short or empty.
void surfaceroutingclass::FreeOwned()
{
    for (ZoneStatistic& s : runoffStatistics_)
    {
        if (s.statistic)
        {
            s.statistic->CloseStatistic();
            s.statistic.reset();
        }
    }
    if (storageStatistic_.statistic)
    {
        storageStatistic_.statistic->CloseStatistic();
        storageStatistic_.statistic.reset();
    }
    // Pool entries go before the matrices they point to; the other way round the pool would refer
    // to freed memory for a while. Grids taken over from the pool are not in this list and stay.
    for (const int index : registered_)
    {
        FreeGrid(index);
    }
    registered_.clear();
    FreeOwnedMatrices();
    // Also clears the pointers to shared grids, which were not freed here, so that no member is
    // left pointing to a grid this object no longer uses.
    velocity_ = fluxes_ = weights_ = nullptr;
    head_ = headOld_ = roughnessX_ = roughnessY_ = strickler_ = nullptr;
    curvature_ = qIn_ = qOut_ = criticalShear_ = pendingRunoff_ = flowDepth_ = nullptr;
    boundedFor_ = velocityPerDepth_ = nullptr;
    terrainKind_ = nullptr;
    outflowCut_ = nullptr;
    constructed_ = false;
}

void surfaceroutingclass::SetSubSteps(int n)
{
    teilmodellklasse::SetSubSteps(n);
}
