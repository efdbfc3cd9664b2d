// The soil model: construction from its sections, the links to the pool, statistics and release.
#include "soil/unsatzon.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/latereading.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "soil/soilstart.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

namespace
{

// Decimal places passed to the zone statistics. The runoff and infiltration sums opened in
// CreateStatistics take the finer value, the water table, soil moisture, thaw depth, drainage and
// pond statistics the coarser one.
constexpr int kSoilStatisticDecimals = 5;
constexpr int kRunoffStatisticDecimals = 6;

}  // namespace

// The work is done in Construct, run through ConstructOwnPart, which reports its outcome in
// status. When that is not 0, FreeOwned gives back what was built so far. It also clears the
// handles it released, because the destructor calls it again on the same object.
unsatzonmodellklasse::unsatzonmodellklasse(int& status, const SubModelArguments& args,
                                           const char* sectionName)
    : teilmodellklasse(args, sectionName, true, &status)
{
    ConstructOwnPart(status, [this, &args] { Construct(args); });
    if (status != 0)
    {
        // Nothing half-built stays in the pool.
        FreeOwned();
    }
}

// The zone arrays are not part of FreeOwned: after a failed construction they stay until the
// object itself goes.
unsatzonmodellklasse::~unsatzonmodellklasse()
{
    // A run that ended before the end-of-run balance still closes its tracer statistics.
    if (tracerRecords != nullptr)
    {
        unsatzonmodellklasse::CloseTracers();
    }
    FreeOwned();
    // The flag is set once RankZoneGrid has handed its arrays over, so a construction that ended
    // before that point frees no zone memory here. The release is std::free, so the arrays must
    // come from the malloc family and not from new.
    if (ownsZones_)
    {
        std::free(zoneRecords);
        std::free(zoneIndex);
        zoneRecords = nullptr;
        zoneIndex = nullptr;
        ownsZones_ = false;
    }
}

// Builds the model in a fixed order: zones, control file sections, links to input grids, start
// state, registered grids, lakes and ponds, then output files and the remaining links. Later steps
// read switches and grids set by earlier ones, so a new step has to go behind everything it reads.
// Running out of memory is turned into the model's own memory error; other exceptions pass on to
// the constructor.
void unsatzonmodellklasse::Construct(const SubModelArguments& args)
{
    // Checked before anything else, since the very first entry already goes through the
    // diagnostics stream and every look-up by name goes through the pool.
    if (diagnostics == nullptr || gridPool == nullptr)
    {
        throw kConstructorException;
    }
    try
    {
        *diagnostics << "file "
                     << "unsatzon"
                     << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
        statisticTable_ = args.statisticTable;
        statisticCapacity_ = args.statisticCapacity;
        irrigationTable_ = args.irrigationTable;
        regions_ = Optional("MPIRegions");
        regionHelper_ = Optional("MPIHelper");
        landuseLayers_ = VegetationLayerCount(multiLayerTable);
        for (std::vector<Matrix>* links :
             {&landuse_, &rootDepth_, &vegetationCover_, &leafAreaIndex_, &canopyResistance_,
              &interceptResistance_, &roughnessLength_, &potentialTranspiration_,
              &realTranspiration_})
        {
            // Vegetation layers count from 1, hence one element more than there are layers: 3
            // layers give the indices 0 to 3. Index 0 is filled for the two transpiration lists
            // and stays null in the others.
            links->assign(static_cast<std::size_t>(landuseLayers_) + 1, nullptr);
        }

        // The results are collected in locals and copied to the members after the call returns. If
        // the call throws, the members keep their earlier values and ownsZones_ stays false.
        Matrix grid = nullptr;
        ZoneRecord* records = nullptr;
        int* index = nullptr;
        int count = 0;
        int maxCode = 0;
        RankZoneGrid(grid, records, index, count, maxCode);
        zoneRecords = records;
        zoneIndex = index;
        zoneCount = count;
        maxZoneCode = maxCode;
        ownsZones_ = true;
        subbasins_ = grid;

        // The sections come before the links: the ponding, drainage, clay and heat switches read
        // here decide which grids LinkInputs demands.
        ReadSections();
        LinkInputs();
        // The first instance alone writes the statistics' headers.
        const std::string statisticsFailed =
            std::string("a zone statistic of ") + moduleName + " could not be set up";
        StopTogether([this] { CreateStatistics(); }, statisticsFailed);
        BuildStartState();
        RegisterStateGrids();
        RegisterFluxGrids();
        StopTogether([this] { RegisterOptionalStatistics(); }, statisticsFailed);
        // Lakes change moisture, water table, heads and elevation in place, so the start state has
        // to be complete by now. Placed earlier, the start state would be built over the lake
        // cells' saturated columns.
        InitLakesAndPonds("[lake_model]");

        CreatePointFiles();
        ComposeOptionTags();
        if (heat_.On())
        {
            CompleteSoilTable();
        }
        LinkColumnGrids();
        ShareGlaciers();
        LogSoilWater(false);
        LinkResponseUnits();
    }
    catch (const std::bad_alloc&)
    {
        MemoryError(1);
    }
}

// Reads the soil section first, then the optional heat transfer, tuning and permafrost sections,
// reopening the control file before each further one. On return the file is closed and controlFile
// is null, so whoever reads from it later has to open it again, as InitLakesAndPonds does through
// OpenLakeSection.
void unsatzonmodellklasse::ReadSections()
{
    // The soil model counts its sub-steps and its state in whole minutes (TimeStep()): a fraction
    // would be cut off silently and the balance would run on a step it does not take.
    if (timeStep != std::floor(timeStep))
    {
        // A step of 7.5 minutes differs from its floor of 7 and is refused; 60 equals its floor
        // and passes.
        RefuseValue(*diagnostics, SectionPlace(moduleName), "time step", timeStep,
                    "a whole number of minutes");
    }
    // It runs once per model step; its daily sums count whole steps of the day.
    CheckStepFitsDay(*diagnostics, SectionPlace(moduleName), timeStep);
    UnsatzonContext context;
    context.moduleName = moduleName;
    context.controlFilePath = controlFileName;
    context.instanceCount = instanceCount;
    context.rank = rank;
    context.timeStepMinutes = timeStep;
    // A missing or zero sub-step count is taken as 1. The heat transfer check further down applies
    // the same lower limit, so both see the same sub-step and nothing is divided by zero.
    context.subSteps = std::max(subSteps, 1);
    context.nrows = nrows;
    context.ncols = ncols;
    context.outputDirectory = DefaultOutputDirectory;
    context.zones = MakeSubbasinZones(zoneRecords, zoneCount, maxZoneCode, zoneIndex);
    if (zoneCount > 0)
    {
        // Zone records count from 1, and the first one is taken as the smallest code, which relies
        // on RankZoneGrid leaving them in ascending order. Without zones there is no record 1 to
        // read.
        context.zones.smallestCodePlace = ZoneCellPlace(zoneRecords[1].code);
    }
    section_ = ReadUnsatzonSection(*this, controlFile, *diagnostics, context);
    // Copied to the member that GetReadGridsFlag returns and InitLakesAndPonds tests; both need it
    // after the section has been read.
    readGridsFlag = section_.readGrids;

    // The search for the next section starts at the top of the file again, so the sections may
    // stand in any order.
    ReopenControlFile();
    if (FindSection("[heat_transfer]", false))
    {
        heat_ = ReadHeatTransferSection(*this, controlFile, DefaultOutputDirectory);
        // The check gets the length of one sub-step in seconds: a model step of 60 minutes with 4
        // sub-steps gives 60 * 60 / 4 = 900 s.
        CheckHeatTransferSection(*diagnostics, heat_, timeStep * 60.0 / std::max(subSteps, 1));
    }
    ReopenControlFile();
    if (FindSection("[unsatzon_tuning]", false))
    {
        tuning_ = ReadTuningSection(controlFile, *diagnostics);
    }
    // The snow model's permafrost grids ask for the reduced conductivity of frozen ground.
    if (heat_.controlFlag == 0 && Optional("PermafrostThawDepth") != nullptr &&
        Optional("SnowFreeDaysGrid") != nullptr && Optional("ThawCoeffPermaFrost") != nullptr)
    {
        ReopenControlFile();
        FindSection("[permafrost]", true);
        permafrostKsat_ = ReadPermafrostKsat(*this, controlFile);
        // A conductivity of at most 1 m/s, as the soil's own; 0 is frozen ground that passes no
        // water (no conductivity divides). The snow model reads the same value with this range.
        CheckRange(*diagnostics, SectionPlace("permafrost"), "reduced k_sat (in m/s)",
                   permafrostKsat_, ValueRange{0.0, 1.0, "m/s"});
        permafrostThawDepth_ = Required("PermafrostThawDepth");
    }
    // The member is cleared before the close. fclose ends the stream even when it reports an
    // error, so a handle left in the member would be closed a second time by the next one to find
    // it.
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0)
    {
        Fail(kFileClose, std::string("control file \"") + controlFileName + "\" cannot be closed");
    }
}

// Leaves controlFile open at its start or ends in Fail. A null handle is accepted and simply
// opened, and the member is cleared before closing so that no failure leaves it pointing to a
// closed stream.
void unsatzonmodellklasse::ReopenControlFile()
{
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (file != nullptr && std::fclose(file) != 0)
    {
        Fail(kFileClose, std::string("control file \"") + controlFileName + "\" cannot be closed");
    }
    controlFile = std::fopen(controlFileName, "rt");
    if (controlFile == nullptr)
    {
        Fail(kFileOpen, std::string("error opening ") + controlFileName);
    }
}

// Index 0 means that the pool has no grid of this name. The caller then gets a null pointer and
// has to test it before reading a cell.
Matrix unsatzonmodellklasse::Optional(const char* name)
{
    const int index = FindGrid(name, false);
    return index != 0 ? gridPool[index].data : nullptr;
}

// Stores direct pointers to the data of other sub-models' grids, so changes made there are seen
// here without copying. Grids taken with Optional may stay null; those behind a switch are linked
// when that switch is on and are otherwise left as they were.
void unsatzonmodellklasse::LinkInputs()
{
    for (int i = 1; i <= landuseLayers_; ++i)
    {
        // The layer number is appended to the base name, so layer 2 reads "landuse2",
        // "root_depth2" and so on.
        const std::string n = std::to_string(i);
        landuse_[i] = Required(("landuse" + n).c_str());
        rootDepth_[i] = Required(("root_depth" + n).c_str());
        vegetationCover_[i] = Required(("vegetation_coverage_degree" + n).c_str());
        leafAreaIndex_[i] = Required(("leaf_area_index" + n).c_str());
        canopyResistance_[i] = Required(("SurfaceCanopyResistance" + n).c_str());
        interceptResistance_[i] = Required(("SurfaceIntercepResistance" + n).c_str());
        roughnessLength_[i] = Required(("RoughnessLength" + n).c_str());
    }
    // Unlike the vegetation grids above, the two transpiration grids also exist with the number 0,
    // so this loop starts one lower.
    for (int i = 0; i <= landuseLayers_; ++i)
    {
        const std::string n = std::to_string(i);
        potentialTranspiration_[i] = Required(("pot_transpiration" + n).c_str());
        realTranspiration_[i] = Required(("real_transpiration" + n).c_str());
    }
    evaporationResistance_ = Required("SurfaceEvaporationResistance");
    albedo_ = Required("albedo");
    potentialEvaporation_ = Required("potential_evaporation");
    realEvaporation_ = Required("real_evaporation");
    slope_ = Required("slope_angle");
    soilTypes_ = Required("soil_types");
    elevation_ = Required("[elevation_model]");
    groundwaterStorageCoefficient_ = Optional("gw_storage_coeff_1");
    groundwaterKx_ = Optional("gw_k_x_1");
    groundwaterKy_ = Optional("gw_k_y_1");

    if (section_.PondingOn())
    {
        // Has to happen before any use of the capacities, since all code after this point, the
        // lake setup included, takes them in mm.
        ConvertPondingCapacity();
    }
    if (section_.DrainageOn())
    {
        drainageDepth_ = Required("drainage_depth");
        drainageDistance_ = Required("drainage_distance");
    }
    if (section_.ClayOn())
    {
        clayDepth_ = Required("clay_depth");
    }
    snowStorage_ = Optional("snowstorage_solid");
    flowTimes_ = Optional("flow_times");
    if (flowTimes_ == nullptr)
    {
        *diagnostics << "INFO: \n------------------------------------------------------------------"
                        "------\n\nWarning! There was no flow travel time grid for surface runoff "
                        "read in\nAll surface runoof will be routed immediately to the outlet of "
                        "the sub-basin\n(except the effects of a linear reservoir).\nA flow travel "
                        "time grid may be created by KORVEDA, writing the\nflow travel times for "
                        "each grid cell to the sub basins outlet in secounds\nwhich are "
                        "reclassified into model time steps in Tarnu.\n\n-----------------------"
                        "-------------------------------------------------\n"
                     << DiagStream::kEndEntry;
    }
    if (heat_.On())
    {
        airTemperature_ = Required("temperature");
        const int index = FindGrid("T_Lower_Boundary_Condition", false);
        if (index != 0)
        {
            lowerBoundaryTemperature_ = gridPool[index].data;
            // The negative sign sets this grid, which was found in the pool, apart from the grids
            // that Register enters under the index it filled itself.
            poolIndices_["T_Lower_Boundary_Condition"] = -index;
        }
        lowerBoundaryHeatFlux_ = Optional("HeatFlux_Lower_Boundary_Condition");
        lowerBoundaryHeatFluxPresent_ = lowerBoundaryHeatFlux_ != nullptr;
    }
}

// Converts the pond capacities from m to mm on the first instance, spreads them to the others and
// then looks for implausibly deep ponds. It must run once: a second call would multiply by 1000
// again. All instances have to call it together, because the scatter, the halo exchange and the
// reductions are collective.
void unsatzonmodellklasse::ConvertPondingCapacity()
{
    const int index = GetGridIndex("max_ponding_storage");
    maxPonding_ = gridPool[index].data;
    // The table gives m; the soil model works in mm. The first instance holds the whole grid and
    // converts it once, and the owners take their cells from it.
    if (rank == 0)
    {
        for (int r = 1; r <= nrows; ++r)
        {
            if (maxPonding_[r] == nullptr)
            {
                continue;
            }
            // The loop stays inside both the row's column range and 1..ncols; without column
            // ranges it covers the full row.
            const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
            const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
            for (int c = first; c <= last; ++c)
            {
                // Nodata must keep its exact value. Multiplied by 1000 it would no longer equal
                // nodata, and the comparisons below would take the cell for one with a capacity.
                if (maxPonding_[r][c] != nodata)
                {
                    maxPonding_[r][c] *= 1000.0;
                }
            }
        }
    }
    // The instances that skipped the conversion join here. The scatter must follow it, or the
    // owners would receive their cells in metres.
    MPI_Barrier(MPI_COMM_WORLD);
    ScatterGrid(index);
    MPI_Barrier(MPI_COMM_WORLD);
    // The halo cells are read by the neighbours' cells as well.
    ExchangeHalo(index);

    // A pond deeper than a metre off a lake is no hollow of the ground: most likely a depth in mm
    // given in the grid of metres, which holds a thousand times the water.
    constexpr double kDeepPond = 1000.0;  // mm
    const Matrix lakes = Optional("lake_codes");
    // Row 0 marks that no cell was found, which works because rows count from 1. Only the first
    // deep cell of the instance is kept, while count goes on over all of them.
    CellFault own;
    long count = 0;
    ForEachOwnCell(
        [&](int r, int c)
        {
            // The capacity is in mm by now: 1.5 m in the file is 1500 here, exceeds the limit of
            // 1000 and is reported as 1.5 m again. Written as a negated comparison, the test also
            // passes over a capacity that is not a number.
            const double capacity = maxPonding_[r][c];
            if (capacity == nodata || !(capacity > kDeepPond) ||
                (lakes != nullptr && lakes[r][c] != nodata && lakes[r][c] >= 0.0))
            {
                return;
            }
            ++count;
            if (own.row == 0)
            {
                own = {r, c, capacity / 1000.0};
            }
        });
    // Every instance takes part in the sum, whether or not it found a deep pond. Moving it under a
    // condition on the local count would leave the others waiting.
    MPI_Allreduce(MPI_IN_PLACE, &count, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    const CellFault first = FirstCellFaultOverInstances(own);
    if (first.row != 0)
    {
        const char* file = gridPool[index].fileName;
        WarnValue(
            *diagnostics,
            CellPlace("max_ponding_storage", file != nullptr ? file : "", first.row, first.column),
            "pond capacity (m)", first.value,
            std::to_string(count) +
                " cells off the lakes hold ponds deeper than 1 m, this the first; the grid "
                "is in metres, so a depth meant in mm holds a thousand times the water "
                "(20 mm is 0.02)");
    }
}

void unsatzonmodellklasse::OpenStatistic(Statistic& s, const SoilStatisticName& name, int decimals,
                                         const char* heading)
{
    OpenZoneStatistic(s, name.fileName, name.code, decimals, heading, moduleName, statisticTable_,
                      statisticCapacity_);
}

// Opens the statistics that do not depend on ponds or drainage; those two follow in
// RegisterOptionalStatistics.
void unsatzonmodellklasse::CreateStatistics()
{
    // One row of the table below. The entry serves as index both into the names read from the
    // section and into the statistics held here, so a new row needs its enumerator in both arrays.
    struct Heading
    {
        SoilStatisticEntry entry;
        const char* text;
        int decimals;
    };
    const Heading headings[] = {
        {kGroundwaterDistanceStatistic, "groundwater level [m below surface] (GWSTAND)",
         kSoilStatisticDecimals},
        {kRechargeStatistic, "groundwater recharge per zone [mm] (GWN)", kSoilStatisticDecimals},
        {kRootZoneMoistureStatistic, "rel. soil moisture 0..root depth per zone ",
         kSoilStatisticDecimals},
        {kProfileMoistureStatistic, "abs. soil moisture 0..profile depth per zone ",
         kSoilStatisticDecimals},
        {kRootDepthStatistic, "root depth [mm per zone] ", kSoilStatisticDecimals},
        {kInfiltrationExcessStatistic, "Infiltration excess [mm per zone]  ",
         kSoilStatisticDecimals},
        {kDirectRunoffStatistic, "direct discharge [mm per Zone] (QD)", kRunoffStatisticDecimals},
        {kInterflowStatistic, "Interflow [mm per zone]", kRunoffStatisticDecimals},
        {kBaseflowStatistic, "base flow [mm per Zone]", kRunoffStatisticDecimals},
        {kTotalRunoffStatistic, "total runoff [mm per zone] (sum of QB, QI und QD)",
         kRunoffStatisticDecimals},
        {kMacroporeStatistic, "macropore_infiltration_per_zone_[mm] ", kRunoffStatisticDecimals},
        {kInfiltrationStatistic, "total_infiltration_per_zone_[mm] ", kRunoffStatisticDecimals},
    };
    for (const Heading& h : headings)
    {
        OpenStatistic(statistics_[h.entry], section_.statistics[h.entry], h.decimals, h.text);
    }
    // With another method this statistic stays without an object, and FreeOwned skips it for that
    // reason.
    if (section_.method == 3)
    {
        OpenStatistic(substepsStatistic_, section_.substepsStatistic, kRunoffStatisticDecimals,
                      "Number_of_Substeps_per_Time_Step[-] ");
    }
    if (heat_.On())
    {
        OpenStatistic(thawDepthStatistic_, heat_.thawDepthStatistic, kSoilStatisticDecimals,
                      "soil thaw depth [m] ");
    }
}

void unsatzonmodellklasse::RegisterOptionalStatistics()
{
    if (section_.DrainageOn())
    {
        OpenStatistic(statistics_[kQDrainStatistic], section_.statistics[kQDrainStatistic],
                      kSoilStatisticDecimals, "drainage discharge [mm per zone] (QDRAIN)");
    }
    if (section_.PondingOn())
    {
        OpenStatistic(statistics_[kPondStatistic], section_.statistics[kPondStatistic],
                      kSoilStatisticDecimals, "ponding water storage content [mm per zone]  ");
    }
}

// Translates a kind of grid into its first and last row. On the first instance the two whole-grid
// kinds give 1..nrows; elsewhere they give the own rows, with one more on each side for a halo
// kind. With own rows 5 to 8 of 10 the halo range is 4 to 9, and at the grid's edge it is cut to 1
// or nrows. Allocation, keeping and registration all take their bounds from here, so one grid must
// be given the same kind in each.
std::pair<int, int> unsatzonmodellklasse::RowRange(Rows rows) const
{
    const bool halo = rows == Rows::kOwnWithHalo || rows == Rows::kWholeOnFirstWithHalo;
    const bool whole = rows == Rows::kWholeOnFirst || rows == Rows::kWholeOnFirstWithHalo;
    if (whole && rank == 0)
    {
        return {1, nrows};
    }
    if (halo)
    {
        return {std::max(firstRow - 1, 1), std::min(lastRow + 1, nrows)};
    }
    return {firstRow, lastRow};
}

Matrix unsatzonmodellklasse::NewGrid(Rows rows, double ownValue)
{
    const auto [first, last] = RowRange(rows);
    return NewOwnedGrid(first, last, ownValue, nodata, [this](int r, int c) { return Own(r, c); });
}

// Makes a layer stack for the own rows, with the given value in this instance's cells and nodata
// in the rest.
Matrix3D unsatzonmodellklasse::NewOwnStack(double ownValue)
{
    Matrix3D stack = NewStack(firstRow, lastRow, layerCount_);
    // Handed over before it is filled, so that FreeOwnedMatrices can release it from this point
    // on.
    KeepOwned(nullptr, stack, firstRow, lastRow);
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const double value = Own(r, c) ? ownValue : nodata;
            // Writes the layers 1 to layerCount_. The end pointer lies one past the last layer, as
            // std::fill expects, and element 0 is not set here.
            std::fill(stack[r][c] + 1, stack[r][c] + layerCount_ + 1, value);
        }
    }
    return stack;
}

void unsatzonmodellklasse::KeepMatrix(Matrix data, Matrix3D stack, Rows rows)
{
    const auto [first, last] = RowRange(rows);
    KeepOwned(data, stack, first, last);
}

// Enters a grid or stack in the pool and remembers its index twice: in registered_ for the release
// and in poolIndices_ for look-ups by name. The row kind has to be the one the data was allocated
// with, since the pool gets its row bounds from it.
int unsatzonmodellklasse::Register(const std::string& fileName, const std::string& internalName,
                                   int writeCode, Matrix data, Matrix3D stack, int levels,
                                   Rows rows)
{
    const int index = FreeGridIndex();
    // Recorded before RegisterGrid runs, so that a failure in there still lets FreeOwned give the
    // entry back. A value from kNoFreeGridIndex upward is no usable entry and must not be freed
    // later.
    if (index < kNoFreeGridIndex)
    {
        registered_.push_back(index);
    }
    const auto [first, last] = RowRange(rows);
    RegisterGrid(index, fileName.c_str(), data, stack, levels, internalName.c_str(), writeCode,
                 first, last);
    poolIndices_[internalName] = index;
    return index;
}

// A pool entry for a stack also carries a plain grid; a new one filled with zeros is made for it
// here.
int unsatzonmodellklasse::RegisterStack(const SoilGridName& name, const char* internalName,
                                        Matrix3D stack)
{
    return Register(name.fileName, internalName, name.writeCode, NewGrid(Rows::kOwn, 0.0), stack,
                    layerCount_, Rows::kOwn);
}

// Must be called before the model registers its own grid under the name, as it would otherwise
// find that one.
void unsatzonmodellklasse::RefuseGiven(const char* internalName)
{
    // Look-ups by name take the first entry: a grid of this name that the grid list gives as well
    // would be the one every other sub-model reads, never this model's (a lake cut off its ponds,
    // groundwater irrigation held to a given "Max_Pumping" instead of the water there is).
    if (const int given = FindGrid(internalName, true); given > 0)
    {
        const char* file = gridPool[given].fileName;
        Fail(kControlFileError, "error in control file: the grid " + std::string(internalName) +
                                    " is given as " + (file != nullptr ? file : "") +
                                    ", while the soil model makes it itself: the other "
                                    "sub-models would read the given one; remove it from the "
                                    "grid list");
    }
}

int unsatzonmodellklasse::RegisterNamed(const SoilGridName& name, const char* internalName,
                                        Matrix grid, Rows rows)
{
    RefuseGiven(internalName);
    return Register(name.fileName, internalName, name.writeCode, grid, nullptr, 1, rows);
}

// For grids without a name in the control file: the internal name doubles as file name and the
// write code is 0.
int unsatzonmodellklasse::RegisterFixed(const char* name, Matrix grid, Rows rows)
{
    RefuseGiven(name);
    return Register(name, name, 0, grid, nullptr, 1, rows);
}

void unsatzonmodellklasse::RegisterZeroGrids(const std::vector<ZeroGrid>& grids)
{
    for (const ZeroGrid& g : grids)
    {
        // An entry without a name is passed over and its target stays untouched, so users of that
        // grid have to test the pointer.
        if (g.name != nullptr)
        {
            *g.target = NewGrid(Rows::kOwn, 0.0);
            RegisterNamed(*g.name, g.internalName, *g.target, Rows::kOwn);
        }
    }
}

// Releases what the model holds and resets each handle, so it can run after a failed construction
// and again from the destructor. Statistics are closed first, then pool entries are freed, then
// the memory behind them.
void unsatzonmodellklasse::FreeOwned()
{
    for (Statistic* s : {&substepsStatistic_, &thawDepthStatistic_, &glacierChangeStatistic_})
    {
        if (s->statistic)
        {
            s->statistic->CloseStatistic();
            s->statistic.reset();
        }
    }
    for (Statistic& s : statistics_)
    {
        if (s.statistic)
        {
            s.statistic->CloseStatistic();
            s.statistic.reset();
        }
    }
    // A pre-SpinUp that a failure ended keeps its grids until here.
    for (int g = 0; g < kPreSpinUpGridCount; ++g)
    {
        if (preSpinUpGrids_[g] != nullptr)
        {
            FreeGrid(preSpinUpIndices_[g]);
            // The bounds have to match those of the allocation: the own rows and columns 1..ncols.
            DeleteMatrix(preSpinUpGrids_[g], firstRow, lastRow, 1, ncols);
            preSpinUpGrids_[g] = nullptr;
        }
    }
    // The pool entries go before the matrices, so no entry of the pool points to memory that has
    // already been released.
    for (const int index : registered_)
    {
        FreeGrid(index);
    }
    registered_.clear();
    poolIndices_.clear();
    FreeOwnedMatrices();
    // Clearing the pointers together with capacity and count leaves each file as an empty one; a
    // stale capacity would let a later writer store through a null pointer.
    for (PointFile* file : {&pointFiles_[0], &pointFiles_[1], &pointFiles_[2], &pointFiles_[3],
                            &pointFiles_[4], &pointFiles_[5], &temperatureFile_})
    {
        std::free(file->dates);
        std::free(file->values);
        file->dates = nullptr;
        file->values = nullptr;
        file->capacity = 0;
        file->count = 0;
    }
}

// Sets up the lake cells at the start. Method 1 leaves elevation, slope and drainage alone; method
// 2 lowers the terrain to the lake bed and flattens it. Whenever it returns early,
// lakeFlowControl_ is not set here, and LakeStopsExchange treats a value of 0 as having no lakes.
void unsatzonmodellklasse::InitLakesAndPonds(const char* sectionName)
{
    if (controlFlag == 0)
    {
        return;
    }
    const std::string header = sectionName != nullptr ? sectionName : "";
    int flowControl = 0;
    if (!OpenLakeSection(header, ("flow control parameter for " + header).c_str(), "", flowControl))
    {
        return;
    }
    LateControlFile file(controlFile);
    // Response units stand for cells that may differ in their lake cover.
    if (spinUp != 0 || flowControl == 0)
    {
        if (!file.Close())
        {
            Fail(kFileClose, std::string("error closing ") + controlFileName);
        }
        return;
    }
    // The pond holds the lake's water: without ponds (only a switch of 1 makes them) the lake
    // cells would have no storage to read or fill.
    if (!section_.PondingOn())
    {
        Fail(kSoilLakes,
             "ERROR:\n\n=======================================\n"
             "!!!! ERROR !!!! \n\nError in initialization method for " +
                 header + ".\npond_use must be set in " + moduleName + "\nfor using the " + header +
                 "\n\n=======================================\n");
    }
    int method = 0;
    // Has to be read before the file is closed below; its value is judged after that, so a refused
    // method does not leave the file open.
    ReadValue(controlFile, "%d", &method, ("initialization method for " + header).c_str(), nullptr);
    if (!file.Close())
    {
        Fail(kFileClose, std::string("error closing ") + controlFileName +
                             "after reading initialization method for " + header);
    }
    if (method != 1 && method != 2)
    {
        Fail(kSoilLakes,
             "\n\n=======================================\n!!!! ERROR !!!! \n\n "
             "Error in initialization method for " +
                 header +
                 ".\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                 "In either case, theta_soil will be set to saturation,\nif the cell is marked as "
                 "lake and POND is > 0. Also, the groudwater level\nwill be set to 0.\n\n"
                 "=======================================\n");
    }
    // Set after switch, ponds and method have passed their checks, and before the cells are
    // touched.
    lakeFlowControl_ = flowControl;
    lakeCodes_ = Required("lake_codes");
    RefuseLakeCellsWithoutPond();
    // With read storage grids only a cell whose pond holds water is a lake yet.
    const double pondLimit = method == 1 ? 1.0 : 0.3;  // mm
    // True when the column's state came from storage grids. Moisture, water table and hydraulic
    // heads are then left as read, while the geometry is still adjusted.
    const bool headsRead = section_.readGrids == 1 || section_.readGrids == 3;
    ForEachOwnCell(
        [&](int r, int c)
        {
            // The negated comparison drops cells with a negative code as well as those whose code
            // is not a number; a cell without a soil has no column to fill.
            const SoilRecord* soil = SoilOf(r, c);
            if (!(lakeCodes_[r][c] >= 0.0) || soil == nullptr)
            {
                return;
            }
            // Without read grids each lake cell counts as filled. With them the pond decides: 0.5
            // mm exceeds the limit of 0.3 for method 2 but not the 1.0 of method 1.
            if (readGridsFlag == 0 || (readGridsFlag > 0 && ponding_[r][c] > pondLimit))
            {
                if (method == 2)
                {
                    if (section_.DrainageOn() && drainageLevel_ != nullptr)
                    {
                        drainageLevel_[r][c] = -1.0;
                    }
                    slope_[r][c] = 0.0;
                    if (irrigationAmounts_ != nullptr)
                    {
                        irrigationAmounts_[r][c] = 0.0;
                    }
                }
                // A column read from a state continues as the earlier run left it: saturating it
                // again would move a run cut in two off the uncut one.
                for (int k = 1; k <= soil->layerCount - 1 && !headsRead; ++k)
                {
                    theta_[r][c][k] = soil->theta_sat[k];
                }
                if (!headsRead)
                {
                    // Distance and layer describe the same water table and have to change
                    // together: a table at the surface lies in layer 1.
                    groundwaterDistance_[r][c] = 0.0;
                    groundwaterLevel_[r][c] = 1.0;
                }
            }
            // This stands outside the pond test, so a lake cell that is dry at the start is
            // lowered as well. With a capacity of 500 mm the drop is 0.5 m, and a surface at 120.0
            // m becomes 119.5 m.
            if (method == 2)
            {
                const double drop = maxPonding_[r][c] / 1000.0;  // mm to m
                elevation_[r][c] -= drop;
                // The column lies under the lake: its layers hang from the lowered surface, which
                // the groundwater model and the lake's bed see, not from the lake's level. Heads
                // computed at this start move with them; heads read from a state stay.
                soilkernel::GeodeticHeads(elevation_[r][c], soil->thickness.data(), layerCount_,
                                          geodeticHeads_[r][c]);
                for (int k = 1; k <= layerCount_ && !headsRead; ++k)
                {
                    // Geodetic and hydraulic head sink by the same amount, so their difference,
                    // the pressure head of the layer, stays as computed.
                    hydraulicHeads_[r][c][k] -= drop;
                }
            }
        });
    if (method == 2)
    {
        // The surface routing and the groundwater read the lowered surface of their neighbours:
        // every instance's halo, not only the first instance's whole grid.
        const int elevation = GetGridIndex("[elevation_model]");
        // Kept outside the cell loop because each instance has to join in, even one that has no
        // lake cell of its own.
        GatherGrid(elevation);
        ExchangeHalo(elevation);
    }
}

// Finds the first lake cell whose pond capacity is nodata, zero, negative or not a number, and
// ends the start with an error naming that cell. It works on capacities already converted to mm
// and must run before InitLakesAndPonds derives the drop from them.
void unsatzonmodellklasse::RefuseLakeCellsWithoutPond()
{
    // A cell step keeps a pond only where the capacity is above 0, while the routing counts the
    // water on every lake cell as the lake's: on a cell without a pond the lake's water would
    // neither evaporate nor meet the bed, and the rain there would run off as on land.
    CellFault own;
    ForEachOwnCell(
        [&](int r, int c)
        {
            const double capacity = maxPonding_[r][c];  // mm
            if (own.row == 0 && lakeCodes_[r][c] >= 0.0 &&
                (capacity == nodata || !(capacity > 0.0)))
            {
                // Nodata is passed on undivided so that it stays recognisable; a real capacity
                // goes back to the metres of the input file for the message.
                own = {r, c, capacity == nodata ? nodata : capacity / 1000.0};
            }
        });
    const CellFault fault = FirstCellFaultOverInstances(own);
    if (fault.row == 0)
    {
        return;
    }
    const int index = GetGridIndex("max_ponding_storage");
    const char* file = gridPool[index].fileName;
    CheckRange(
        *diagnostics,
        CellPlace("max_ponding_storage", file != nullptr ? file : "", fault.row, fault.column),
        "pond capacity of a lake cell", fault.value, ValueRange{0.0, ValueRange::kNone, "m", true},
        "a lake's water lies in the ponds of its cells (lake_codes 0 or more): give every "
        "lake cell a capacity, or no lake code",
        kSoilLakes);
}

// With flow control 0 no cell is affected, and with a value other than 0 or 1 each cell is,
// without a look at the grids. With 1 it depends on the cell: it needs a lake code and a pond of
// at least 1 mm, so 0.8 mm still lets the exchange run. The early return also keeps lakeCodes_
// from being read when no lakes were set up.
bool unsatzonmodellklasse::LakeStopsExchange(int row, int column) const
{
    if (lakeFlowControl_ == 0)
    {
        return false;
    }
    return lakeFlowControl_ != 1 || (lakeCodes_[row][column] != nodata && ponding_ != nullptr &&
                                     ponding_[row][column] >= 1.0);
}

// Works from the water table as it stands at the call, so the result is out of date once the table
// has moved. Cells of other instances and cells without a soil get nodata.
void unsatzonmodellklasse::ComputeMaxPumping()
{
    // The grid exists only with an irrigation table: nothing else asks for it.
    if (controlFlag == 0 || maxPumping_ == nullptr)
    {
        return;
    }
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const SoilRecord* soil = Own(r, c) ? SoilOf(r, c) : nullptr;
            maxPumping_[r][c] =
                soil == nullptr
                    ? nodata
                    : soilkernel::PumpableWater(*soil, static_cast<int>(groundwaterLevel_[r][c]),
                                                soil->layerCount);
        }
    }
}

void unsatzonmodellklasse::SetDumpMode(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                       std::int64_t maxDumpFiles)
{
    dumpMode_ = dumpMode;
    closeAfterDump_ = closeAfterDump;
    repairAfterDump_ = repairAfterDump;
    maxDumpFiles_ = maxDumpFiles;
}

int unsatzonmodellklasse::GetReadGridsFlag()
{
    return readGridsFlag;
}

// Hands out the vector's own storage, not a copy. The pointer holds as long as this object lives
// and the vector is not resized; it is null when the model is switched off.
double* unsatzonmodellklasse::GetKelsqd()
{
    return controlFlag != 0 ? section_.subbasins.kelsqd.data() : nullptr;
}

double* unsatzonmodellklasse::GetKelsqi()
{
    return controlFlag != 0 ? section_.subbasins.kelsqi.data() : nullptr;
}

// The text belongs to this object, so a caller that needs it longer has to copy it.
const char* unsatzonmodellklasse::GetStorageFileName()
{
    return controlFlag != 0 ? section_.storageFileName.c_str() : nullptr;
}

// Turning the flag on also empties the weights of the farther flow time zones. Turning it off
// again resets just the flag; the weights stay at zero.
void unsatzonmodellklasse::SetNoRetention(int flag)
{
    noRetention_ = flag;
    if (flag == 0)
    {
        return;
    }
    // Every cell now fills zone 1: the weights pre-loaded behind it for cells farther away would
    // dilute the outlet zone while they move down, and water of the first steps would be lost.
    for (ZoneQueues* queues : {&zoneFZT_QD_, &zoneFZT_QI_})
    {
        for (auto& perSubbasin : *queues)
        {
            for (std::vector<FlowTimeZone>& zones : perSubbasin)
            {
                // Starts behind zone 1, whose weights are kept; lists with two elements or fewer
                // are left unchanged.
                for (std::size_t k = 2; k < zones.size(); ++k)
                {
                    zones[k].n = 0.0;
                    zones[k].RelCellSum = 0.0;
                }
            }
        }
    }
}

void unsatzonmodellklasse::UseExternalGroundwaterTable(bool on)
{
    // The partner's table replaces the baseflow of the column step.
    externalTableActive_ = controlFlag != 0 && on;
}

// Changes the stored baseflow in place, so repeated calls multiply: a factor of 0.5 applied twice
// leaves a quarter.
void unsatzonmodellklasse::RescaleCarriedBaseflow(double factor)
{
    ForEachOwnCell([&](int r, int c) { baseflow_[r][c] *= factor; });
}

// Moves the water table of each own column to the level in externalTable_ and books the water this
// takes or frees in balance_. Cells outside the model area get nodata; cells without an external
// level keep their table and baseflow and book a zero balance.
void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int /*timeStep*/)
{
    if (controlFlag == 0)
    {
        return;
    }
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!Valid(r, c))
            {
                balance_[r][c] = nodata;
                baseflow_[r][c] = nodata;
                groundwaterDistance_[r][c] = nodata;
                continue;
            }
            // Cells of another instance on these rows hold no column here: their own instance
            // moves them.
            const SoilRecord* soil = Own(r, c) ? SoilOf(r, c) : nullptr;
            if (soil == nullptr)
            {
                continue;
            }
            // Nodata and anything below it count as no level given. The balance still has to be
            // set, or the value of an earlier call would be booked again.
            if (externalTable_[r][c] <= nodata)
            {
                balance_[r][c] = 0.0;
                continue;
            }
            const double* geodetic = geodeticHeads_[r][c];
            // The tables are compared as heights, while the grid stores the table relative to the
            // surface, negative below ground. With the surface at 100 m, a stored -2.5 becomes a
            // table at 97.5 m.
            const soilkernel::ExternalTableMove move = soilkernel::MoveGroundwaterTable(
                *soil, geodetic, theta_[r][c], soil->layerCount,
                static_cast<int>(groundwaterLevel_[r][c]), groundwaterDistance_[r][c] + geodetic[0],
                externalTable_[r][c]);
            // The move returns its water in m, and the balance is kept in mm: 0.01 m becomes 10.
            balance_[r][c] = 1000.0 * move.water;
            groundwaterLevel_[r][c] = move.level;
            baseflow_[r][c] = 0.0;
            // Turned back into a value relative to the same surface height: a new table at 98 m
            // under a surface at 100 m is stored as -2. It has to be written together with the
            // layer above, since later steps read both.
            groundwaterDistance_[r][c] = move.table - geodetic[0];
        }
    }
}
