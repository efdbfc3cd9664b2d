// The soil model's start state and the grids it registers.
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/memory_handling.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "soil/soilstart.h"
#include "soil/unsatzon.h"
#include "tables/irrigationrule.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

namespace
{

// The model's pi, so that stored slopes stay reproducible.
constexpr double kPi = 3.141592653;

}  // namespace

// Fixes the number of layers, checks memory and free grids, and only then makes the state.
// readGrids 1 and 3 read the whole state from files; 2 reads the groundwater table (and the pond,
// if on) and derives the rest; other values give a cold start.
void unsatzonmodellklasse::BuildStartState()
{
    // A missing table counts as one without soils, so both cases end in the same message below.
    const int soilCount = soilTable != nullptr ? soilTable[0].code : 0;
    layerCount_ = 0;
    for (int k = 1; k <= soilCount; ++k)
    {
        // The soil with the most layers sets the depth of every stack: soils of 12, 30 and 20
        // layers give 30.
        layerCount_ = std::max(layerCount_, soilTable[k].layerCount);
    }
    if (layerCount_ < 1)
    {
        Fail(kSoilTableError, std::string("the soil model ") + moduleName +
                                  " needs the soil types of [soil_table], which holds none with "
                                  "layers");
    }
    // The header record passes the common layer count on to other users of the table.
    soilTable[0].layerCount = layerCount_;
    // The profile takes five stacks of every cell's layers (heads, water content, hydraulic
    // heads, flows between layers, soil temperatures): a layer count that cannot fit is refused
    // before any is allocated, or the kernel lets it grow until it kills the run. The whole grid
    // counts, so that every instance decides alike: the instances of a node share its memory.
    constexpr int kLayerStacks = 5;
    // Multiplied as double, because nrows * ncols * layers can pass the range of int. A grid of
    // 1000 by 1000 cells with 30 layers and five stacks holds 150 million values.
    const double cells = static_cast<double>(nrows) * ncols;
    const double needed = StackBytes(cells, layerCount_, kLayerStacks);
    const double available = static_cast<double>(PhysicalMemoryBytes());
    // A memory size of 0 stands for one that is not known; the test is then skipped and the run
    // goes on.
    if (available > 0.0 && needed > available)
    {
        constexpr double kMegabyte = 1048576.0;
        Fail(kMemoryError, std::string("the soil model ") + moduleName + ": the " +
                               std::to_string(layerCount_) + " layers of [soil_table] over the " +
                               std::to_string(nrows * ncols) + " cells of the grid need " +
                               std::to_string(std::llround(needed / kMegabyte)) +
                               " MB for the soil profile, more than the " +
                               std::to_string(std::llround(available / kMegabyte)) +
                               " MB of memory of this machine");
    }
    // Tested before the first grid is made, so a full pool is reported before any state file is
    // read.
    if (FreeGridIndex() >= kNoFreeGridIndex)
    {
        Fail(kNoFreeGrid,
             "no more free grids in memeory, (max. " + std::to_string(kNoFreeGridIndex) + ")!");
    }
    if (section_.readGrids == 1 || section_.readGrids == 3)
    {
        ReadStartStacks();
    }
    else
    {
        ComputeColdOrTableStart();
    }
}

// Reads one stack of the stored state and accepts it only with exactly layerCount_ levels. Later
// loops index layers 1 to layerCount_ without a further test, so a stack with fewer levels would
// be read past its end.
Matrix3D unsatzonmodellklasse::ReadStateStack(const SoilGridName& name, std::string_view section,
                                              std::string_view key)
{
    RequireStateFile(name.fileName, section, key);
    Matrix3D stack = nullptr;
    const int levels = ReadStack(name.fileName.c_str(), stack, false);
    // Handed over for keeping before the level check, so that a refused stack already has an
    // owner.
    KeepMatrix(nullptr, stack, Rows::kOwn);
    if (levels != layerCount_)
    {
        Fail(kStackLevels, "wrong number of levels in stack " + name.fileName + " (there are " +
                               std::to_string(levels) + " level, it must be " +
                               std::to_string(layerCount_));
    }
    return stack;
}

// Splits the row layout into the two flags the reader wants: kOwn sets neither,
// kWholeOnFirstWithHalo sets both. The same layout must go to KeepMatrix and later to the
// registration, since it tells which rows the matrix has.
Matrix unsatzonmodellklasse::ReadStateGrid(const SoilGridName& name, Rows rows)
{
    const bool whole = rows == Rows::kWholeOnFirst || rows == Rows::kWholeOnFirstWithHalo;
    const bool halo = rows == Rows::kOwnWithHalo || rows == Rows::kWholeOnFirstWithHalo;
    RequireStateFile(name.fileName);
    Matrix grid = nullptr;
    ReadGrid(name.fileName.c_str(), grid, 0, true, true, 0.0, false, whole, false, halo);
    KeepMatrix(grid, nullptr, rows);
    return grid;
}

// Reads the full state for a warm start. Each field is registered as soon as it is complete, and
// the values are checked at the end, when all fields that the check looks at have been read.
void unsatzonmodellklasse::ReadStartStacks()
{
    const auto& grids = section_.grids;
    const int levels = layerCount_;
    theta_ = ReadStateStack(grids[kThetaStack]);
    RegisterStack(grids[kThetaStack], "theta", theta_);

    // The stored heights give way to those of the current elevation model and soil table.
    geodeticHeads_ = ReadStateStack(grids[kGeodeticHeadStack]);
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const SoilRecord* soil = Valid(r, c) ? SoilOf(r, c) : nullptr;
            if (soil != nullptr)
            {
                // The file's values are overwritten in every cell, so a stored state can be used
                // after the elevation or the layer thicknesses have changed.
                soilkernel::GeodeticHeads(elevation_[r][c], soil->thickness.data(), levels,
                                          geodeticHeads_[r][c]);
            }
            else
            {
                // Layers count from 1, so the range runs from + 1 to + levels + 1, the place
                // behind the last layer.
                std::fill(geodeticHeads_[r][c] + 1, geodeticHeads_[r][c] + levels + 1, nodata);
            }
        }
    }
    RegisterStack(grids[kGeodeticHeadStack], "geodetic_heads", geodeticHeads_);

    hydraulicHeads_ = ReadStateStack(grids[kHydraulicHeadStack]);
    RegisterStack(grids[kHydraulicHeadStack], "hydraulic_heads", hydraulicHeads_);

    if (heat_.On())
    {
        // The warm start passes a reader of the stored stack; the other start passes a maker of
        // zeros to the same method.
        SetUpSoilTemperatures(
            [this] { return ReadStateStack(heat_.temperatureStack, "[heat_transfer]"); });
    }

    struct StateGrid
    {
        SoilGridEntry entry;
        const char* name;
        Rows rows;
        Matrix* target;
    };
    // The layout differs by grid: the groundwater distance carries the neighbours' rows, and
    // baseflow is held whole on the first instance.
    const StateGrid stateGrids[] = {
        {kGroundwaterDistanceGrid, "groundwater_distance", Rows::kOwnWithHalo,
         &groundwaterDistance_},
        {kGroundwaterLevelGrid, "groundwater_level", Rows::kOwn, &groundwaterLevel_},
        {kGroundwaterThetaGrid, "Theta_in_GWLEVEL", Rows::kOwn, &thetaInGroundwaterLevel_},
        {kBaseflowGrid, "baseflow", Rows::kWholeOnFirst, &baseflow_},
    };
    for (const StateGrid& g : stateGrids)
    {
        *g.target = ReadStateGrid(grids[g.entry], g.rows);
        RegisterNamed(grids[g.entry], g.name, *g.target, g.rows);
    }
    if (section_.PondingOn())
    {
        ponding_ = ReadStateGrid(grids[kPondGrid], Rows::kWholeOnFirstWithHalo);
        RegisterNamed(grids[kPondGrid], "ponding_storage", ponding_, Rows::kWholeOnFirstWithHalo);
    }
    // Needs the members set above, the pond and the soil temperatures included where those options
    // are on.
    CheckStartState();
}

// Runs a table of checks over the grids and stacks of a warm start. For each layer every instance
// looks for its first bad cell, the instances agree on one of them, and all refuse the state with
// the same text. The exchanges inside the loop require the same checks in the same order on every
// instance.
void unsatzonmodellklasse::CheckStartState()
{
    const auto& grids = section_.grids;
    const int levels = layerCount_;
    // A value read back from a file of six significant digits, and one the model left a hair
    // past a bound: the model's own check of a layer's content allows 0.001 above theta_sat.
    // Below, the model itself takes a layer under theta_res (frozen water, evaporation, the
    // Richards column's iterations): only a content below 0 is none that it writes.
    constexpr double kContentMargin = 0.001;         // m3/m3
    // For a profile 20 m deep the table may lie at -20.0002 m, 20 * 1e-5 below the bottom.
    constexpr double kRounding = 1e-5;               // relative
    constexpr double kSoilTemperatureLimit = 100.0;  // degC
    // The bounds of a cell's value at layer k (0 for a grid); false: the cell is not checked.
    using Judge =
        std::function<bool(int r, int c, int k, double& value, double& low, double& high)>;
    // One row of the table: where the value comes from, how it is named in the message, and the
    // function that fetches it with its bounds. The judges capture local variables by reference,
    // so the table must not outlive this function.
    struct Check
    {
        const SoilGridName* name;
        const char* grid;  // internal name
        const char* key;
        const char* unit;
        int layers;  // 0: a grid
        Judge judge;
        const char* hint;
    };
    const double open = ValueRange::kNone;
    std::vector<Check> checks = {
        {&grids[kThetaStack], "theta", "water content", "m3/m3", levels,
         [&](int r, int c, int k, double& value, double& low, double& high)
         {
             const SoilRecord& soil = *SoilOf(r, c);
             value = theta_[r][c][k];
             low = 0.0;
             // A theta_sat of 0.45 allows up to 0.451; the upper limit of 1 holds even where
             // theta_sat plus the margin would exceed it.
             high = std::min(soil.theta_sat[k] + kContentMargin, 1.0);
             // Layers below the soil's own last layer are not judged, since the stack is as deep
             // as the deepest soil.
             return k <= soil.layerCount;
         },
         "a layer holds water between none and the saturated water content of its soil "
         "([soil_table]); a stack of other values (heads, percent) or made for another soil table "
         "is no state of this model"},
        {&grids[kHydraulicHeadStack], "hydraulic_heads", "hydraulic head", "m", levels,
         [&](int r, int c, int k, double& value, double& low, double& high)
         {
             // Heads are heights: stored with an elevation model that may have changed since, so
             // that only a head at all is asked for.
             value = hydraulicHeads_[r][c][k];
             // Both sides are open, yet nodata is still refused, because the search below tests
             // for it apart from the range.
             low = -open;
             high = open;
             return true;
         },
         "a warm start needs the head of every layer in every cell of the basin"},
        {&grids[kGroundwaterDistanceGrid], "groundwater_distance", "groundwater table", "m", 0,
         [&](int r, int c, int, double& value, double& low, double& high)
         {
             // The model puts the table at the surface or below, never below the profile: a
             // table read back from six digits lies within their rounding.
             const double depth = SoilOf(r, c)->totalSoilDepth;
             value = groundwaterDistance_[r][c];
             low = -depth - kRounding * depth;
             high = 0.0;
             return true;
         },
         "the table lies within the soil profile, 0 at the surface and negative below it; a warm "
         "start needs it in every cell of the basin"},
        {&grids[kGroundwaterLevelGrid], "groundwater_level", "groundwater layer", "", 0,
         [&](int r, int c, int, double& value, double& low, double& high)
         {
             value = groundwaterLevel_[r][c];
             low = 0.0;
             // The number of the bottom layer is the largest one the grid may hold.
             high = levels;
             return true;
         },
         "the layer of the table, 0 for none"},
        {&grids[kGroundwaterThetaGrid], "Theta_in_GWLEVEL",
         "water content above the groundwater table", "m3/m3", 0,
         [&](int r, int c, int, double& value, double& low, double& high)
         {
             value = thetaInGroundwaterLevel_[r][c];
             low = 0.0;
             high = 1.0;
             return true;
         },
         "a water content"},
        {&grids[kBaseflowGrid], "baseflow", "baseflow", "", 0,
         [&](int r, int c, int, double& value, double& low, double& high)
         {
             value = baseflow_[r][c];
             low = -open;
             high = open;
             return true;
         },
         "a warm start needs it in every cell of the basin"},
    };
    // ponding_ is read only with this option; without the test the judge would use a grid that was
    // not made.
    if (section_.PondingOn())
    {
        checks.push_back({&grids[kPondGrid], "ponding_storage", "ponding storage", "mm", 0,
                          [&](int r, int c, int, double& value, double& low, double& high)
                          {
                              value = ponding_[r][c];
                              low = 0.0;
                              high = open;
                              return true;
                          },
                          "the water standing on a cell"});
    }
    // The same holds for soilTemperature_, which exists only with the heat model.
    if (heat_.On())
    {
        checks.push_back({&heat_.temperatureStack, "Soil_Temperature_Stack", "soil temperature",
                          "°C", levels,
                          [&](int r, int c, int k, double& value, double& low, double& high)
                          {
                              value = soilTemperature_[r][c][k];
                              low = -kSoilTemperatureLimit;
                              high = kSoilTemperatureLimit;
                              return true;
                          },
                          "a temperature of the soil"});
    }
    for (const Check& check : checks)
    {
        // The full path is built for the message only; the values are already in memory.
        std::string file = check.name->fileName;
        PrependDirectory(InitialStateDirectory, file);
        // A grid makes one pass with k = 0, a stack one pass for each layer from 1 on.
        for (int k = check.layers > 0 ? 1 : 0; k <= check.layers; ++k)
        {
            CellFault own;
            double bounds[2] = {-open, -open};  // -low and high of the own fault's cell
            // Rows count from 1, so row 0 means that no fault has been found; both loops stop at
            // the first one.
            for (int r = firstRow; r <= lastRow && own.row == 0; ++r)
            {
                for (int c = 1; c <= ncols && own.row == 0; ++c)
                {
                    double value = 0.0;
                    double low = 0.0;
                    double high = 0.0;
                    // The order matters: the judges dereference SoilOf, so cells without soil must
                    // be sorted out before one is called.
                    if (Own(r, c) && SoilOf(r, c) != nullptr &&
                        check.judge(r, c, k, value, low, high) &&
                        (value == nodata || !ValueRange{low, high}.Holds(value)))
                    {
                        own = {r, c, value};
                        bounds[0] = -low;
                        bounds[1] = high;
                    }
                }
            }
            // Called for every check and layer, also by instances without a fault of their own, or
            // the others would wait for them.
            const CellFault fault = FirstCellFaultOverInstances(own);
            if (fault.row == 0)
            {
                continue;
            }
            // The bounds of that cell, which only its owner knows: every instance names them.
            if (own.row != fault.row || own.column != fault.column)
            {
                // An instance whose own fault was not the one chosen must drop its bounds, or they
                // could win the maximum below.
                bounds[0] = -open;
                bounds[1] = -open;
            }
            // Only the owner of the chosen cell hands in real bounds; the rest send -open. For a
            // cell allowed 0 to 0.451 the owner sends -0 and 0.451, the maximum keeps them, and
            // undoing the sign gives the range 0 to 0.451 on every instance.
            MPI_Allreduce(MPI_IN_PLACE, bounds, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
            const ValueRange range{-bounds[0], bounds[1], check.unit};
            const std::string key = check.layers > 0
                                        ? std::string(check.key) + " of layer " + std::to_string(k)
                                        : std::string(check.key);
            RefuseValue(*diagnostics, CellPlace(check.grid, file, fault.row, fault.column), key,
                        fault.value, range.Text() + "; " + check.hint, kStateFileContent);
        }
    }
}

// Derives the state from a groundwater table: of one common layer for a cold start, of the grid in
// the file for readGrids 2. The chain in each cell is geodetic heads, groundwater layer, water
// contents, hydraulic heads, where each step uses the results before it.
void unsatzonmodellklasse::ComputeColdOrTableStart()
{
    const auto& grids = section_.grids;
    const int levels = layerCount_;
    const bool coldStart = section_.readGrids != 2;
    // Layer g + 1, the reference of the water-content profile, must lie within the profile.
    if (coldStart && !soilkernel::ColdStartTableInProfile(levels, section_.iniGwLevel))
    {
        Fail(kParameterBlock,
             std::string("in modul ") + moduleName +
                 ":\n ini_gw_level  (actual value: " + NumberText(section_.iniGwLevel) +
                 ") must be above 1 for a cold start, and the soil must have at least 2 layers "
                 "(it has " +
                 std::to_string(levels) +
                 "): otherwise the groundwater table of the start state lies below the soil "
                 "profile");
    }

    const SoilGridName& distanceName = grids[kGroundwaterDistanceGrid];
    // A cold start begins with zeros, which SetGroundwaterTables replaces at the end; the other
    // start needs the file's distances in the loop below.
    groundwaterDistance_ = coldStart ? NewGrid(Rows::kWholeOnFirstWithHalo, 0.0)
                                     : ReadStateGrid(distanceName, Rows::kWholeOnFirstWithHalo);
    RegisterNamed(distanceName, "groundwater_distance", groundwaterDistance_,
                  Rows::kWholeOnFirstWithHalo);
    if (section_.PondingOn())
    {
        ponding_ = coldStart ? NewGrid(Rows::kWholeOnFirstWithHalo, 0.0)
                             : ReadStateGrid(grids[kPondGrid], Rows::kWholeOnFirstWithHalo);
        RegisterNamed(grids[kPondGrid], "ponding_storage", ponding_, Rows::kWholeOnFirstWithHalo);
    }

    // Filled with nodata first, so cells without soil, which the loop skips, keep it in all
    // layers.
    geodeticHeads_ = NewOwnStack(nodata);
    theta_ = NewOwnStack(nodata);
    hydraulicHeads_ = NewOwnStack(nodata);
    int fault = INT_MAX;  // row-major key of the first cell whose table lies below its profile
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const SoilRecord* soil = Own(r, c) ? SoilOf(r, c) : nullptr;
            if (soil == nullptr)
            {
                continue;
            }
            double* geodetic = geodeticHeads_[r][c];
            soilkernel::GeodeticHeads(elevation_[r][c], soil->thickness.data(), levels, geodetic);
            // The distance is 0 at the surface and negative below it, so its negative is the
            // depth: -2.5 asks for the layer 2.5 m down.
            const int g = coldStart
                              ? soilkernel::ColdStartGroundwaterLayer(levels, section_.iniGwLevel)
                              : soilkernel::GroundwaterLayerAtDepth(geodetic, levels,
                                                                    -groundwaterDistance_[r][c]);
            if (g < 0)
            {
                // Columns run from 1 to ncols, so the factor ncols + 1 makes the key unique and
                // reversible. With 100 columns, row 3 and column 7 give 3 * 101 + 7 = 310; 310 /
                // 101 is 3 and 310 % 101 is 7.
                fault = std::min(fault, r * (ncols + 1) + c);
                // The cell's contents stay nodata, which does no harm as the run is refused after
                // the loop; searching on finds the lowest key.
                continue;
            }
            soilkernel::HydrostaticWaterContents(*soil, geodetic, levels, g, theta_[r][c]);
            // Comes after the water contents, since the heads are computed from them.
            soilkernel::HydraulicHeads(*soil, geodetic, theta_[r][c], levels,
                                       hydraulicHeads_[r][c]);
        }
    }
    // Every instance gets the lowest key of all, so the cell named in the message does not depend
    // on the division of the grid.
    fault = LowestOverInstances(fault);
    if (fault != INT_MAX)
    {
        Fail(kGridFileRead, "the groundwater table of cell (row " +
                                std::to_string(fault / (ncols + 1)) + ", column " +
                                std::to_string(fault % (ncols + 1)) + ") in " +
                                distanceName.fileName +
                                " lies below the soil profile of the cell or holds no value: the "
                                "start state needs the table within the profile");
    }
    RegisterStack(grids[kGeodeticHeadStack], "geodetic_heads", geodeticHeads_);
    RegisterStack(grids[kThetaStack], "theta", theta_);
    RegisterStack(grids[kHydraulicHeadStack], "hydraulic_heads", hydraulicHeads_);

    if (heat_.On())
    {
        SetUpSoilTemperatures([this] { return NewOwnStack(0.0); });
        // The first step sets them between the air and the lower boundary.
        initialTemperaturesPending_ = true;
    }

    baseflow_ = NewGrid(Rows::kWholeOnFirst, 0.0);
    RegisterNamed(grids[kBaseflowGrid], "baseflow", baseflow_, Rows::kWholeOnFirst);
    groundwaterLevel_ = NewGrid(Rows::kOwn, 0.0);
    RegisterNamed(grids[kGroundwaterLevelGrid], "groundwater_level", groundwaterLevel_, Rows::kOwn);
    thetaInGroundwaterLevel_ = NewGrid(Rows::kOwn, 0.0);
    RegisterNamed(grids[kGroundwaterThetaGrid], "Theta_in_GWLEVEL", thetaInGroundwaterLevel_,
                  Rows::kOwn);
    // Comes last: it reads geodetic heads and water contents, writes three grids made above, and
    // looks up the pool index that the registration of groundwater_distance has set.
    SetGroundwaterTables(coldStart);
}

// Replaces the preliminary groundwater distance of each own cell by the table found from its water
// contents, and sets level and water content to match. Own cells must therefore have their theta
// and geodetic heads, and the three target grids must exist.
void unsatzonmodellklasse::SetGroundwaterTables(bool coldStart)
{
    // The range is that of the distance grid, which reaches beyond the own rows: to the halo, and
    // on the first instance to the whole grid.
    const auto [first, last] = RowRange(Rows::kWholeOnFirstWithHalo);
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const SoilRecord* soil = Own(r, c) ? SoilOf(r, c) : nullptr;
            if (soil == nullptr)
            {
                groundwaterDistance_[r][c] = nodata;
                // These two grids have only the own rows; writing them for a halo row would go
                // outside their memory.
                if (r >= firstRow && r <= lastRow)
                {
                    groundwaterLevel_[r][c] = nodata;
                    thetaInGroundwaterLevel_[r][c] = nodata;
                }
                continue;
            }
            // The distance goes in as well as out: the call gets the old value of the cell, which
            // is overwritten just below.
            const soilkernel::GroundwaterTable table = soilkernel::FindGroundwaterTable(
                *soil, geodeticHeads_[r][c], theta_[r][c], layerCount_, coldStart,
                groundwaterDistance_[r][c]);
            groundwaterDistance_[r][c] = table.distance;
            groundwaterLevel_[r][c] = table.level;
            thetaInGroundwaterLevel_[r][c] = table.thetaAbove;
        }
    }
    // The neighbours' halo cells held the file's values or none.
    ExchangeHalo(poolIndices_["groundwater_distance"]);
}

// Makes sure of a lower-boundary temperature within range and then lets the caller's function
// supply the stack. The two starts differ only in that function, so checks and registration are
// shared.
void unsatzonmodellklasse::SetUpSoilTemperatures(const std::function<Matrix3D()>& make)
{
    // A grid that was linked earlier is taken as it is; otherwise one is made from the elevation.
    if (lowerBoundaryTemperature_ == nullptr)
    {
        CreateLowerBoundaryTemperature();
    }
    // Given as a grid or made from the elevation and the lapse rate: a temperature beyond
    // -100..100 deg C would heat or freeze the whole profile.
    StopTogether(
        [this]
        {
            for (int r = firstRow; r <= lastRow; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    const double t = lowerBoundaryTemperature_[r][c];
                    // Written as a negated range so that a NaN, for which both comparisons are
                    // false, is caught too.
                    if (Own(r, c) && !(t >= -100.0 && t <= 100.0))
                    {
                        const int entry = FindGrid("T_Lower_Boundary_Condition", false);
                        // The grid may be absent from the pool or have no file, as when it was
                        // computed; the message then gets an empty file name.
                        const char* file = entry > 0 && gridPool[entry].fileName != nullptr
                                               ? gridPool[entry].fileName
                                               : "";
                        CheckRange(*diagnostics,
                                   CellPlace("T_Lower_Boundary_Condition", file, r, c),
                                   "lower-boundary temperature", t, kAirTemperatureRange,
                                   "from the grid, or from dTModLowBoundBase and dTModLapseRate "
                                   "of [heat_transfer] and the elevation",
                                   kControlFileError);
                    }
                }
            }
        },
        "the lower-boundary temperature of a cell on another instance is out of range");
    // The stack is read or made only once the boundary has passed the check on all instances.
    soilTemperature_ = make();
    RegisterStack(heat_.temperatureStack, "Soil_Temperature_Stack", soilTemperature_);
}

// Computes the boundary temperature of the own cells from their elevation, registers the grid and
// has the first instance write it to a file.
void unsatzonmodellklasse::CreateLowerBoundaryTemperature()
{
    lowerBoundaryTemperature_ = NewGrid(Rows::kOwn, 0.0);
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (Own(r, c))
            {
                lowerBoundaryTemperature_[r][c] = soilkernel::LowerBoundaryTemperature(
                    elevation_[r][c], heat_.dTModLowBoundBase, heat_.dTModLapseRate);
            }
        }
    }
    const char* name = "T_Lower_Boundary_Condition";
    // Registration comes before the gather, which finds the grid by this pool index.
    const int index = RegisterFixed(name, lowerBoundaryTemperature_, Rows::kOwn);
    // The whole grid, so that the file does not depend on the number of instances.
    Matrix gathered = GatherGridCopy(index);
    KeepMatrix(gathered, nullptr, Rows::kWholeOnFirst);
    StopTogether(
        [&]
        {
            if (rank == 0)
            {
                // Where nothing was gathered, the first instance writes its own matrix.
                WriteGrid(name, gathered != nullptr ? gathered : lowerBoundaryTemperature_,
                          WriteAsciiGrids, WriteDoubleGrids);
            }
        },
        std::string("the grid ") + name + " could not be written by the first instance");
}

// Makes the grids that the time steps fill, most of them starting at 0. The start state must exist
// already, because the irrigation part below reads theta_ and the layer count.
void unsatzonmodellklasse::RegisterStateGrids()
{
    const auto& grids = section_.grids;
    qDown_ = NewOwnStack(0.0);
    RegisterStack(grids[kQDownStack], "q_down", qDown_);
    qDownExt_ = NewGrid(Rows::kWholeOnFirst, 0.0);
    // Only this grid is given the layer count along with the matrix and not as a stack.
    Register("q_downext", "q_downext", 0, qDownExt_, nullptr, layerCount_, Rows::kWholeOnFirst);
    rootZoneMoisture_ = NewGrid(Rows::kOwn, 0.0);
    RegisterNamed(grids[kRootZoneMoistureGrid], "SB_1_grid", rootZoneMoisture_, Rows::kOwn);
    meanThetaInRootZone_ = NewGrid(Rows::kOwn, 0.0);
    RegisterFixed("MeanThetaInRootZone", meanThetaInRootZone_, Rows::kOwn);
    // Without irrigation the root-zone grids keep their zeros at this point. With it they are
    // computed at once from the start state, which is why they are made above.
    if (irrigationTable_ != nullptr)
    {
        SetIrrigationThresholds();
        SetRootZoneMoisture();
    }

    // Zero in every cell: the coupling writes the partner's table here.
    for (auto [target, name] :
         {std::pair{&externalTable_, "GWTableExtern"}, std::pair{&balance_, "Balance"}})
    {
        *target = matrix(firstRow, lastRow, 1, ncols, nrows);
        KeepMatrix(*target, nullptr, Rows::kOwn);
        RegisterFixed(name, *target, Rows::kOwn);
    }
    tangensBeta_ = NewGrid(Rows::kOwn, 0.0);
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (Own(r, c))
            {
                // What is stored is the slope angle in radians: a slope of 45 gives 45 *
                // 3.141592653 / 180 = 0.7854.
                tangensBeta_[r][c] = slope_[r][c] * kPi / 180.0;
            }
        }
    }
    RegisterFixed("tangens_beta", tangensBeta_, Rows::kOwn);

    // The entry for the substeps carries a name only with method 3 and a null pointer otherwise.
    RegisterZeroGrids({
        {&grids[kProfileMoistureGrid], "SB_2_grid", &profileMoisture_},
        {&grids[kMacroporeGrid], "macropore_infiltration", &macroporeInfiltration_},
        {section_.method == 3 ? &section_.substepsGrid : nullptr, "number_of_substeps", &substeps_},
        {&grids[kRootDepthGrid], "ROOTgrid", &rootGrid_},
        {&grids[kRechargeGrid], "groundwater_recharge", &recharge_},
        {&grids[kUpriseGrid], "Capillar_Uprise", &capillaryUprise_},
        {&grids[kPercolationGrid], "Percolation", &percolation_},
    });
}

// Turns the suctions of each irrigation rule into water contents of the cell's own soil, so that
// one rule gives different thresholds on different soils. Cells without soil or rule keep nodata
// in both grids.
void unsatzonmodellklasse::SetIrrigationThresholds()
{
    // Both thresholds are water contents of the second soil layer.
    if (layerCount_ < 2)
    {
        Fail(kSoilTableError, std::string("the irrigation thresholds of ") + moduleName +
                                  " are water contents of soil layer 2, but the soil types of "
                                  "[soil_table] have 1 layer");
    }
    irrigationCodes_ = Required("irrigation_codes");
    const SoilGridName& amounts = section_.grids[kIrrigationGrid];
    // Amounts given as a meteorological variable (or in the grid list) are those the irrigation
    // applies where a rule's method leaves them as they are: the groundwater's share must leave
    // the soil from the same grid, or the water applied would be made.
    if (const int given = FindGrid("irrigation_amounts", false); given != 0)
    {
        // The matrix is shared with the pool and not handed to KeepMatrix, as it belongs to
        // whoever registered it.
        irrigationAmounts_ = gridPool[given].data;
        // The minus sign marks an index taken over from the pool: entry 12 is stored as -12, while
        // grids registered by the model itself have theirs set on registration.
        poolIndices_["irrigation_amounts"] = -given;
        const char* file = gridPool[given].fileName;
        *diagnostics << "INFO: " << moduleName
                     << ": the irrigation amounts are those of the grid irrigation_amounts given "
                        "as "
                     << (file != nullptr ? file : "")
                     << ", written under its name and write code; the grid " << amounts.fileName
                     << " of " << moduleName << " is not made" << DiagStream::kEndEntry;
    }
    else
    {
        irrigationAmounts_ = NewGrid(Rows::kOwn, 0.0);
        RegisterNamed(amounts, "irrigation_amounts", irrigationAmounts_, Rows::kOwn);
    }
    maxPumping_ = NewGrid(Rows::kOwn, 0.0);
    RegisterFixed("Max_Pumping", maxPumping_, Rows::kOwn);

    lowThreshold_ = NewGrid(Rows::kOwn, nodata);
    highThreshold_ = NewGrid(Rows::kOwn, nodata);
    // As in the soil table, record 0 holds the number of entries; positions 1 to rules can be used
    // as an index.
    const int rules = irrigationTable_[0].code;
    // A missing land-use table gives 0, so the range test below fails and the table is not
    // touched.
    const int landuses = landuseTable != nullptr ? landuseTable[0].Code : 0;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const SoilRecord* soil = Own(r, c) ? SoilOf(r, c) : nullptr;
            const double position = irrigationCodes_[r][c];
            // Positions outside the table (0 and below) mark cells without irrigation.
            if (soil == nullptr || !(position >= 1.0 && position <= rules))
            {
                continue;
            }
            // The grid stores the position as a floating-point number; the range test has made
            // sure that the cast gives a valid index.
            const IrrigationRule& rule = irrigationTable_[static_cast<int>(position)];
            lowThreshold_[r][c] = soil->GetWaterContent(2, rule.psi_dry);
            double wetSuction = rule.psi_wet;
            const double landuse = landuse_[1][r][c];
            // Method 4 takes the wet limit from the land use of the cell's first layer; a land use
            // outside the table falls back to the rule's psi_wet.
            if (rule.method == 4 && landuse >= 1.0 && landuse <= landuses)
            {
                wetSuction = landuseTable[static_cast<int>(landuse)].GetHReduDry();
            }
            highThreshold_[r][c] = soil->GetWaterContent(2, wetSuction);
        }
    }
    RegisterFixed("SBLOW_grid", lowThreshold_, Rows::kOwn);
    RegisterFixed("SBHIGH_grid", highThreshold_, Rows::kOwn);

    // A grid that is already in the pool is shared, so both sides work on the same values;
    // otherwise an own one starts at 1.
    const int shared = FindGrid("ETR2ETP", false);
    if (shared != 0)
    {
        etrToEtp_ = gridPool[shared].data;
        poolIndices_["ETR2ETP"] = -shared;
    }
    else
    {
        etrToEtp_ = NewGrid(Rows::kOwn, 1.0);
        Register("", "ETR2ETP", 0, etrToEtp_, nullptr, 1, Rows::kOwn);
    }
}

// Gives the mean water content down to the root depth: 0.12 m of water in 0.5 m of root depth make
// 0.24. Only cells with soil are set. The first thickness, the water contents and the root depth
// must all be in m and m3/m3.
void unsatzonmodellklasse::SetRootZoneMoisture()
{
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const SoilRecord* soil = Own(r, c) ? SoilOf(r, c) : nullptr;
            if (soil == nullptr)
            {
                continue;
            }
            const double* theta = theta_[r][c];
            const double rootDepth = rootDepth_[1][r][c];  // m
            // A root depth of 0 would divide by zero, so the content of the top layer stands in
            // for the mean.
            const double moisture = rootDepth > 0.0 ? soilkernel::SoilMoistureToDepth(
                                                          *soil, soil->thickness.data(), theta,
                                                          layerCount_, 1, rootDepth) /
                                                          rootDepth
                                                    : theta[1];
            rootZoneMoisture_[r][c] = moisture;
            // The grid receives a suction, not a water content: the one that layer 1 of the soil
            // has at the mean moisture.
            meanThetaInRootZone_[r][c] = soil->GetSuction(1, moisture);
        }
    }
}

// Links the silting-up input and makes the grids for runoff, infiltration, thaw and drainage. The
// drain layers are found from the geodetic heads, so the start state has to be complete.
void unsatzonmodellklasse::RegisterFluxGrids()
{
    siltingUp_ = Optional("DirectRunoffSiltingUp");
    // 0 stands for the first grid, 1 for the second. If neither exists the value is 1 and
    // siltingUp_ is null, so the pointer has to be tested before the number is used.
    siltingUpSource_ = 0;
    if (siltingUp_ == nullptr)
    {
        siltingUp_ = Optional("SurfStorSiltingUp");
        siltingUpSource_ = 1;
    }

    const auto& grids = section_.grids;
    // The table below takes the address of this name, so it is a local variable that lasts until
    // the call returns.
    const SoilGridName totalInfiltration{"total_infiltration", 0};
    RegisterZeroGrids({
        {&grids[kDirectRunoffGrid], "directflow", &directRunoff_},
        {&grids[kInterflowGrid], "interflow", &interflow_},
        {&grids[kInfiltrationExcessGrid], "infiltration_excess", &infiltrationExcess_},
        {&totalInfiltration, "total_infiltration", &totalInfiltration_},
        {&grids[kSaturationGrid], "infiltration_saturation", &infiltrationSaturation_},
    });

    if (heat_.On())
    {
        // Only with both conductivities linked is there a groundwater side to receive this grid;
        // without them the pointer is left unset here.
        if (groundwaterKx_ != nullptr && groundwaterKy_ != nullptr)
        {
            frozenSoilInGroundwater_ = NewGrid(Rows::kOwnWithHalo, 0.0);
            for (int r = firstRow; r <= lastRow; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    const SoilRecord* soil = Own(r, c) ? SoilOf(r, c) : nullptr;
                    // The start value is the full depth of the soil profile, and nodata marks the
                    // cells without soil.
                    frozenSoilInGroundwater_[r][c] =
                        soil != nullptr ? soil->totalSoilDepth : nodata;
                }
            }
            RegisterFixed("frozenSoilInGroundwater", frozenSoilInGroundwater_, Rows::kOwnWithHalo);
        }
        thawDepth_ = NewGrid(Rows::kOwnWithHalo, 0.0);
        RegisterNamed(heat_.thawDepthGrid, "ThawDepthTMod", thawDepth_, Rows::kOwnWithHalo);
    }

    if (section_.DrainageOn())
    {
        drainageFlow_ = NewGrid(Rows::kOwn, 0.0);
        RegisterNamed(grids[kQDrainGrid], "drainage_flow", drainageFlow_, Rows::kOwn);
        SetDrainLayers();
    }
}

// Finds for each own cell with soil the layer that holds its drain, from the drain's depth and the
// geodetic heads. Instances agree on the first cell whose drain is too deep before the grid is
// registered.
void unsatzonmodellklasse::SetDrainLayers()
{
    // 0 also outside the own cells: no drain there.
    drainageLevel_ = matrix(firstRow, lastRow, 1, ncols, nrows);
    KeepMatrix(drainageLevel_, nullptr, Rows::kOwn);
    int fault = INT_MAX;  // row-major key of the first cell whose drain lies below its profile
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (Own(r, c) && SoilOf(r, c) != nullptr)
            {
                const int layer =
                    soilkernel::DrainLayer(geodeticHeads_[r][c], layerCount_, drainageDepth_[r][c]);
                if (layer < 0)
                {
                    // The same key as for the groundwater table: row times (ncols + 1) plus
                    // column, taken apart again in the message.
                    fault = std::min(fault, r * (ncols + 1) + c);
                }
                // A negative result is kept out of the grid; it is reported through the key
                // instead.
                drainageLevel_[r][c] = std::max(layer, 0);
            }
        }
    }
    fault = LowestOverInstances(fault);
    if (fault != INT_MAX)
    {
        // A grid without a file is named by its internal name in the message.
        const char* file = gridPool[GetGridIndex("drainage_depth")].fileName;
        Fail(kGridFileRead, "the drain of cell (row " + std::to_string(fault / (ncols + 1)) +
                                ", column " + std::to_string(fault % (ncols + 1)) + ") in " +
                                (file != nullptr ? file : "drainage_depth") +
                                " lies below the soil profile of the cell: drains must lie "
                                "within the profile");
    }
    RegisterFixed("drainage_level", drainageLevel_, Rows::kOwn);
}
