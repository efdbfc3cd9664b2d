// The silting-up sub-model: construction, grids, statistics, tracers and release.
#include "soil/siltingup.h"

#include <omp.h>

#include <cstdio>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "soil/expressionparser.h"
#include "tables/landuserecord.h"

namespace
{

constexpr int kStatisticDecimals = 5;
constexpr int kOwnGrids = 5;

// Whether the formula assigns the capacity V: the formulas from it on run after the energy
// update. Only an assignment counts, so that a variable whose name ends in V (as in "DV=")
// does not move the split.
bool AssignsCapacity(const std::string& expression)
{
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
    FreeOwned();
}

void siltingupclass::Construct()
{
    if (diagnostics == nullptr || gridPool == nullptr)
    {
        throw kConstructorException;
    }
    *diagnostics << "file "
                 << "siltingup"
                 << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
    layerCount_ = VegetationLayerCount(multiLayerTable);
    // Every glacier grid, the static "ice_firn" as well, as the surface routing refuses them.
    if (FindGrid("GlacierizedCells", false) != 0 || FindGrid("GlacierCodes", false) != 0 ||
        FindGrid("ice_firn", false) != 0)
    {
        Fail(kSiltingUpWithGlacier,
             "error: Silting-Up module cannot be used when glacier model is active. Remove grids "
             "for glacier codes and glaciated cell fractions from the grid list");
    }

    // It runs once per model step; its rain pauses count whole steps of the day.
    CheckStepFitsDay(*diagnostics, SectionPlace(moduleName), timeStep);
    SiltingUpContext context;
    context.moduleName = moduleName;
    context.controlFilePath = controlFileName;
    context.zones = MakeSubbasinZones(zoneRecords, zoneCount, maxZoneCode, zoneIndex);
    if (zoneCount > 0)
    {
        context.zones.smallestCodePlace = ZoneCellPlace(zoneRecords[1].code);
    }
    section_ = ReadSiltingUpSection(*this, controlFile, *diagnostics, context);
    // The tracer storages start as the state grids do.
    readGridsFlag = section_.readGrids;
    CloseControlFile();
    CheckSiltingUpSection(*diagnostics, section_, context);
    capacityFormula_ = section_.expressions.size();
    for (std::size_t i = 0; i < section_.expressions.size(); ++i)
    {
        if (AssignsCapacity(section_.expressions[i]))
        {
            capacityFormula_ = i;
            break;
        }
    }

    regions_ = Required("MPIRegions");
    LookUpInputs();
    RegisterGrids();
    if (spinUp != 0)
    {
        responseUnit_ = Required("HydrologicResponseUnits");
        masterUnit_ = Required("MasterHydrologicResponseUnits");
    }
}

void siltingupclass::LookUpInputs()
{
    soilTypes_ = Required("soil_types");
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

void siltingupclass::RegisterGrids()
{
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
    RegisterPoolGrid(runoff_, first + 4, s.runoff.fileName, "DirectRunoffSiltingUp",
                     s.runoff.writeCode, false);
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
    char throughfall[32];
    std::snprintf(throughfall, sizeof throughfall, "%s%d", "throughfall", 0);
    const int index = interceptionFirst
                          ? GetGridIndexOf3("snowcover_outflow", throughfall, "precipitation")
                          : GetGridIndexOf3(throughfall, "snowcover_outflow", "precipitation");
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
        tracerInputs_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
        for (int t = 1; t <= tracerCount; ++t)
        {
            char names[4][64];
            const char* sources[4] = {"interception_model", "snow_model", "irrigation", "input"};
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
        status = code;
    }
    catch (...)
    {
        status = kConstructorException;
    }
}

void siltingupclass::CloseTracers()
{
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
    for (PoolGrid* grid : {&disposition_, &rainPause_, &energy_, &tillage_, &runoff_})
    {
        FreePoolGrid(*grid);
    }
    CloseZoneStatistic(dispositionStatistic_);
    CloseZoneStatistic(runoffStatistic_);
    parsers_.clear();
    variableLists_.clear();
}
