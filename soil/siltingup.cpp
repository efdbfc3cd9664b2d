// The silting-up sub-model: construction, grids, statistics, tracers and release.
#include "soil/siltingup.h"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <span>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "soil/expressionparser.h"
#include "soil/siltingupkernels.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

namespace
{

// Sets up the silting-up sub-model and takes it down again. Construction reads the section, finds
// where the formulas split around the energy update, looks up the input grids, warns of a long
// step and only then registers the five own grids and opens the two statistics. The water input
// has to be selected before the tracers are set up, because the tracer inputs follow the same
// choice of interception or snow first. A failed construction, the release and the destructor
// share one clean-up, FreeOwned. With control flag 0 the selection, tracer and flush operations
// return at once.
constexpr int kStatisticDecimals = 5;
// Must equal the number of RegisterPoolGrid calls in RegisterGrids: the check for free room there
// covers the entries first to first + 4.
constexpr int kOwnGrids = 5;
// min: the longest step whose mean intensity still stands for the rain that seals the surface.
constexpr double kLongestSealingStep = 60.0;

// Whether the formula assigns the capacity V: the formulas from it on run after the energy
// update. Only an assignment counts, so that a variable whose name ends in V (as in "DV=")
// does not move the split.
bool AssignsCapacity(const std::string& expression)
{
    // Looks only at the first three characters: "V=A*2" and "v=3" count, "DV=1" fails at its first
    // character, and "V==1" is a comparison and fails at the third. The size tests come first, so
    // a short expression is never read past its end.
    return expression.size() >= 2 && (expression[0] == 'V' || expression[0] == 'v') &&
           expression[1] == '=' && (expression.size() == 2 || expression[2] != '=');
}

}  // namespace

siltingupclass::siltingupclass(int& status, const SubModelArguments& args, const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    statisticTable_ = args.statisticTable;
    statisticCapacity_ = args.statisticCapacity;
    ConstructOwnPart(status, [this] { Construct(); });
    if (status != 0)
    {
        // Nothing half-built stays in the pool.
        FreeOwned();
    }
}

siltingupclass::~siltingupclass()
{
    // After ReleaseModule this is a second pass over the same grids and statistics, so FreeOwned
    // has to stay repeatable.
    FreeOwned();
}

void siltingupclass::Construct()
{
    // Without the diagnostics stream no message can be written, so only the code is thrown.
    if (diagnostics == nullptr || gridPool == nullptr)
    {
        throw kConstructorException;
    }
    *diagnostics << "file "
                 << "siltingup"
                 << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
    // Needed before LookUpInputs, which sizes the land-use and coverage lists by it.
    layerCount_ = VegetationLayerCount(multiLayerTable);
    // The static glacier as well where it holds a cell, as the surface routing refuses it.
    if (FindGrid("GlacierizedCells", false) != 0 || FindGrid("GlacierCodes", false) != 0)
    {
        Fail(kSiltingUpWithGlacier,
             "error: Silting-Up module cannot be used when glacier model is active. Remove grids "
             "for glacier codes and glaciated cell fractions from the grid list");
    }
    RefuseStaticGlacierCells(kSiltingUpWithGlacier, "the silting-up",
                             "the silting-up seals the soil of cells that the glacier covers; "
                             "switch one of them off");

    // It runs once per model step; its rain pauses count whole steps of the day.
    CheckStepFitsDay(*diagnostics, SectionPlace(moduleName), timeStep);
    SiltingUpContext context;
    context.moduleName = moduleName;
    context.controlFilePath = controlFileName;
    context.zones = MakeSubbasinZones(zoneRecords, zoneCount, maxZoneCode, zoneIndex);
    if (zoneCount > 0)
    {
        // Zone records count from 1, so the first one may be read only when there is at least one
        // zone.
        context.zones.smallestCodePlace = ZoneCellPlace(zoneRecords[1].code);
    }
    section_ = ReadSiltingUpSection(*this, controlFile, *diagnostics, context);
    // The tracer storages start as the state grids do.
    readGridsFlag = section_.readGrids;
    CloseControlFile();
    CheckSiltingUpSection(*diagnostics, section_, context);
    // The default places every formula before the energy update and leaves the second range empty,
    // which is right when none assigns V. With the formulas Z=, Y=, X=, V= the loop sets 3:
    // formulas 0 to 2 run before the update and formula 3 after it.
    capacityFormula_ = section_.expressions.size();
    for (std::size_t i = 0; i < section_.expressions.size(); ++i)
    {
        if (AssignsCapacity(section_.expressions[i]))
        {
            capacityFormula_ = i;
            break;
        }
    }

    // The order matters from here on: WarnOfLongStep reads the regions, soil types and land use
    // found just before it, and the pool is touched only once these lookups have succeeded.
    regions_ = Required("MPIRegions");
    LookUpInputs();
    WarnOfLongStep();
    RegisterGrids();
    // Response-unit mode. A masterUnit_ that is not null is what later tells Run to compute the
    // master cells only and to copy their results to the others.
    if (spinUp != 0)
    {
        responseUnit_ = Required("HydrologicResponseUnits");
        masterUnit_ = Required("MasterHydrologicResponseUnits");
    }
}

void siltingupclass::LookUpInputs()
{
    soilTypes_ = Required("soil_types");
    // Layers count from 1; element 0 stays null and is not used.
    landuse_.assign(static_cast<std::size_t>(layerCount_) + 1, nullptr);
    coverage_.assign(static_cast<std::size_t>(layerCount_) + 1, nullptr);
    for (int k = 1; k <= layerCount_; ++k)
    {
        const std::string n = std::to_string(k);
        landuse_[k] = Required(("landuse" + n).c_str());
        coverage_[k] = Required(("vegetation_coverage_degree" + n).c_str());
    }
    storage_ = Required("SurfStorSiltingUp");
    elevation_ = Required("[elevation_model]");
}

void siltingupclass::WarnOfLongStep()
{
    // The energy and the capacity follow the intensity of the step's mean rain: over a day a storm
    // of an hour is a drizzle, and a day's capacity exceeds a day's rain almost always (three
    // daily years gave 0 mm). With the built-in law the capacity never falls below the smaller of
    // I_0 and I_inf: the step's water input must exceed that before any runoff.
    if (timeStep <= kLongestSealingStep)
    {
        // Leaves before the collective call below, so every instance must have the same time step,
        // or some would wait for ever.
        return;
    }
    // A double followed by an int is the layout that MPI_DOUBLE_INT expects. Infinity stands for
    // "no tilled cell found", so an instance without one never wins the minimum.
    struct
    {
        double value;
        int soil;
    } lowest{std::numeric_limits<double>::infinity(), 0};
    // With method 3 the capacity comes from the user's formulas, so no least value can be given
    // beforehand and the warning goes out without it.
    if (section_.method != 3)
    {
        const SiltingUpParameters& p = section_.parameters;
        for (int r = firstRow; r <= lastRow; ++r)
        {
            const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
            const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
            for (int c = first; c <= last; ++c)
            {
                // Layer 1 alone decides on tillage, as in the step itself.
                const LanduseRecord* landuse =
                    InOwnBasin(regions_, r, c) ? LanduseAt(1, r, c) : nullptr;
                // The grid holds a position in the soil table, not a soil code; entry 0 of the
                // table carries the highest valid position in its code. The negated test below
                // also rejects a NaN.
                const double position = soilTypes_[r][c];
                if (landuse == nullptr || soilTable == nullptr ||
                    !(position >= 1.0 && position <= soilTable[0].code))
                {
                    continue;
                }
                int count = 0;
                std::span<const int> days;
                landuse->GetSoilTillage(count, days);
                const SoilRecord& soil = soilTable[static_cast<int>(position)];
                const siltingkernel::GrainFractions f{
                    soil.clay,
                    soil.silt,
                    soil.sand,
                    {soil.stones1, soil.stones2, soil.stones3, soil.stones4}};
                // Both capacities are rates per hour, turned into the amount of one step: with p.a
                // = 10, a final capacity of 2 and a step of 1440 min this gives 2 * 1440 / 60 = 48
                // mm.
                const double capacity =
                    std::min(p.a, siltingkernel::FinalCapacity(p, siltingkernel::GrainDiameter(f),
                                                               soil.sand)) *
                    timeStep / 60.0;  // mm per step
                // Only tilled cells seal, and a capacity that is not finite would make the printed
                // minimum meaningless.
                if (count > 0 && std::isfinite(capacity) && capacity < lowest.value)
                {
                    lowest = {capacity, soil.code};
                }
            }
        }
        // Every instance must get here, even one without a tilled cell. MPI_MINLOC carries the
        // soil code along with the smallest capacity; of equal capacities the smaller code wins.
        MPI_Allreduce(MPI_IN_PLACE, &lowest, 1, MPI_DOUBLE_INT, MPI_MINLOC, MPI_COMM_WORLD);
    }
    std::string consequence =
        "longer than an hour: the kinetic energy and the capacity follow the step's mean "
        "intensity, far below a storm's";
    if (std::isfinite(lowest.value))
    {
        std::ostringstream least;
        least << std::setprecision(4) << lowest.value;
        std::string soil = std::to_string(lowest.soil);
        // The reduction brings back the code of a soil, not its position, so the name has to be
        // searched for.
        for (int k = 1; k <= soilTable[0].code; ++k)
        {
            if (soilTable[k].code == lowest.soil)
            {
                soil += " (" + soilTable[k].name + ")";
                break;
            }
        }
        consequence += ", and the surface takes at least " + least.str() +
                       " mm per step (the final capacity of soil " + soil +
                       " over the step, the lowest of the tilled cells): only a step's water "
                       "input above that runs off";
    }
    WarnValue(*diagnostics, SectionPlace(moduleName), "time step", timeStep,
              consequence +
                  "; a step of 60 min or less gives silting-up the intensities it is "
                  "made for");
}

void siltingupclass::RegisterGrids()
{
    // The five grids take first to first + 4 in the order of the calls below.
    const int first = FreeGridIndex();
    // Consecutive entries: the registered grids must not hide each other behind a free entry.
    if (first + kOwnGrids - 1 > kMaxGridIndex)
    {
        Fail(kNoFreeGrid, "no free grid left, allowed number of grids is (contact the author)" +
                              std::to_string(kNoFreeGridIndex) + "!");
    }
    const bool read = section_.readGrids == 1;
    // Registered one by one, so that a failure leaves only registered grids to free.
    const SiltingUpSection& s = section_;
    RegisterPoolGrid(disposition_, first, s.disposition.fileName, "SiltingUpDisposition",
                     s.disposition.writeCode, read);
    RegisterPoolGrid(rainPause_, first + 1, s.rainPause.fileName, "RainPause",
                     s.rainPause.writeCode, read);
    RegisterPoolGrid(energy_, first + 2, s.energy.fileName, "KineticEnergy", s.energy.writeCode,
                     read);
    RegisterPoolGrid(tillage_, first + 3, s.tillage.fileName, "TimeSinceLastSoilTillage",
                     s.tillage.writeCode, read);
    // Runoff is no state: the step sets it anew in the cells it computes, so it is not read in
    // even when the other four grids are.
    RegisterPoolGrid(runoff_, first + 4, s.runoff.fileName, "DirectRunoffSiltingUp",
                     s.runoff.writeCode, false);
    // Run uses both statistics without testing them, so they must be open before the first step.
    OpenZoneStatistic(dispositionStatistic_, section_.dispositionStatistic.fileName,
                      section_.dispositionStatistic.code, kStatisticDecimals,
                      "Silting_up_disposition_", moduleName, statisticTable_, statisticCapacity_);
    OpenZoneStatistic(runoffStatistic_, section_.runoffStatistic.fileName,
                      section_.runoffStatistic.code, kStatisticDecimals,
                      "Direct_Discharge_Silting_Up", moduleName, statisticTable_,
                      statisticCapacity_);
}

void siltingupclass::SelectWaterInputGrid(bool interceptionFirst)
{
    if (controlFlag == 0)
    {
        return;
    }
    // Kept for InitTracers, which must pick the tracers of this same water; hence this method has
    // to be called first.
    interceptionFirst_ = interceptionFirst;
    char throughfall[32];
    std::snprintf(throughfall, sizeof throughfall, "%s%d", "throughfall", 0);
    // The preferred grid is the water that has passed both stores: when the canopy takes the rain
    // before the snow, that is the snow cover's outflow, otherwise the throughfall.
    const int index = interceptionFirst
                          ? GetGridIndexOf3("snowcover_outflow", throughfall, "precipitation")
                          : GetGridIndexOf3(throughfall, "snowcover_outflow", "precipitation");
    // A pointer into the pool, not a copy: the step lowers this grid in place, and its later
    // readers see the reduced water.
    waterInput_ = gridPool[index].data;
}

void siltingupclass::InitTracers(int& status, int count, TracerDefinition* table,
                                 StatisticEntry* statisticTable, int statisticCount)
{
    status = 0;
    if (controlFlag == 0)
    {
        return;
    }
    teilmodellklasse::InitTracers(status, count, table, statisticTable, statisticCount);
    if (status != 0)
    {
        return;
    }
    try
    {
        // Tracers count from 1, so element 0 stays null.
        tracerInputs_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
        for (int t = 1; t <= tracerCount; ++t)
        {
            // The tracers of the water it takes, in the order its water input is chosen.
            char names[4][64];
            // Must keep the same preference as SelectWaterInputGrid, or the concentrations would
            // belong to other water. With interception first, tracer 2 tries
            // "concflux_tracer_2_snow_model" and then "concflux_tracer_2_interception_model".
            const char* sources[4] = {interceptionFirst_ ? "snow_model" : "interception_model",
                                      interceptionFirst_ ? "interception_model" : "snow_model",
                                      "irrigation", "input"};
            for (int i = 0; i < 4; ++i)
            {
                std::snprintf(names[i], sizeof names[i], "concflux_tracer_%1d_%s", t, sources[i]);
            }
            tracerInputs_[t] =
                gridPool[GetGridIndexOf4(names[0], names[1], names[2], names[3])].data;
        }
    }
    catch (int code)
    {
        // A failed lookup throws its code as an int; it is handed back in status, so the caller
        // has to test that rather than catch.
        status = code;
    }
    catch (...)
    {
        status = kConstructorException;
    }
}

void siltingupclass::CloseTracers()
{
    // The same condition as in InitTracers, so the base closes only what it was asked to set up.
    if (controlFlag != 0)
    {
        teilmodellklasse::CloseTracers();
    }
}

void siltingupclass::FlushStatistics()
{
    if (controlFlag == 0)
    {
        return;
    }
    for (ZoneStatistic* s : {&dispositionStatistic_, &runoffStatistic_})
    {
        // Unlike in Run, a statistic that is not open is skipped here.
        if (s->statistic)
        {
            s->statistic->FlushBuffer();
        }
    }
    FlushTracerStatistics();
}

void siltingupclass::ReleaseModule()
{
    FreeOwned();
    teilmodellklasse::ReleaseModule();
}

void siltingupclass::FreeOwned()
{
    // Has to list every grid that RegisterGrids registers; one left out would keep its pool entry.
    for (PoolGrid* grid : {&disposition_, &rainPause_, &energy_, &tillage_, &runoff_})
    {
        FreePoolGrid(*grid);
    }
    CloseZoneStatistic(dispositionStatistic_);
    CloseZoneStatistic(runoffStatistic_);
    // The evaluators go first, because each was built with a plain pointer to its variable list.
    parsers_.clear();
    variableLists_.clear();
}
