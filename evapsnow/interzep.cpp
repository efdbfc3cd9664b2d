// The interception sub-model: construction, grids, statistics, tracers and release.
#include "evapsnow/interzep.h"

#include <cstdio>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/resultnames.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "tables/landuserecord.h"

namespace
{

constexpr int kStatisticDecimals = 5;
// Storage, evaporation and throughfall, at offsets 0, 1 and 2 from a layer's first pool entry in
// RegisterGrids. Another grid per layer needs this count raised, or it would land on the next
// layer's entries.
constexpr int kGridsPerLayer = 3;
// How far below 0 a storage of a warm start's state may lie: what the rounding of a storage that
// emptied leaves, far below any water a step moves.
constexpr double kStorageRounding = 1e-6;  // mm

// The name of layer k from that of layer 0.
std::string LayerName(const std::string& name, int k)
{
    return k == 0 ? name : resultnames::LayerFileName(name, k);
}

}  // namespace

interzeptionsmodellklasse::interzeptionsmodellklasse(int& status, const SubModelArguments& args,
                                                     const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    // Both must be set before Construct runs, because RegisterGrids passes them on to every
    // OpenZoneStatistic call.
    statisticTable_ = args.statisticTable;
    statisticCapacity_ = args.statisticCapacity;
    ConstructOwnPart(status, [this] { Construct(); });
    if (status != 0)
    {
        // Nothing half-built stays in the pool.
        FreeOwned();
    }
}

interzeptionsmodellklasse::~interzeptionsmodellklasse()
{
    FreeOwned();
}

// The order of the steps matters: layers_ is sized before anything indexes it, and the section is
// read before the lookups and registrations, which depend on its method, file names and codes.
void interzeptionsmodellklasse::Construct()
{
    // Checked first, since the next statement already writes to diagnostics and the lookups index
    // gridPool.
    if (diagnostics == nullptr || gridPool == nullptr)
    {
        throw kConstructorException;
    }
    *diagnostics << "file "
                 << "interzep"
                 << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
    layerCount_ = VegetationLayerCount(multiLayerTable);
    // Entries run from 0 to layerCount_, so two vegetation layers give three entries. Entry 0 gets
    // grids and statistics of its own, but no land use, leaf area or cover input.
    layers_.resize(static_cast<std::size_t>(layerCount_) + 1);

    // The application orders snow and interception by the method right after construction:
    // it stands first in the section.
    CheckStepFitsDay(*diagnostics, SectionPlace(moduleName), "time interval", timeStep);
    section_ = ReadInterceptionSection(*this, controlFile, *diagnostics, moduleName);
    fromInterceptionPotential_ = interceptionmethod::FromInterceptionPotential(section_.method);
    // The tracer storages start as the water storages do.
    readGridsFlag = section_.readGrids;
    CloseControlFile();

    regions_ = Required("MPIRegions");
    LookUpInputs();
    RegisterGrids();
    // The dynamic glaciers' grid takes precedence over the static one. With neither in the pool
    // glacier_ is null, so it has to be tested before use.
    glacier_ = FindGrid("GlacierizedCells", false) != 0 ? Required("GlacierizedCells")
               : FindGrid("ice_firn", false) != 0       ? Required("ice_firn")
                                                        : nullptr;
    // These two pointers are looked up only for a nonzero spinUp; code that uses them has to
    // depend on the same condition.
    if (spinUp != 0)
    {
        responseUnit_ = Required("HydrologicResponseUnits");
        masterUnit_ = Required("MasterHydrologicResponseUnits");
    }
}

// Grid names are formed by appending the layer number, so layer 2 takes "landuse2" and
// "leaf_area_index2". Needs layers_ sized and section_ read, as the method decides which water
// reaches the canopy.
void interzeptionsmodellklasse::LookUpInputs()
{
    for (int k = 1; k <= layerCount_; ++k)
    {
        Layer& layer = layers_[k];
        const std::string n = std::to_string(k);
        layer.landuse = Required(("landuse" + n).c_str());
        layer.lai = Required(("leaf_area_index" + n).c_str());
        layer.cover = Required(("vegetation_coverage_degree" + n).c_str());
    }
    // This loop starts at 0, unlike the one above, because the evaporation and transpiration grids
    // are also needed for entry 0.
    for (int k = 0; k <= layerCount_; ++k)
    {
        Layer& layer = layers_[k];
        const std::string n = std::to_string(k);
        layer.potentialTranspiration = Required(("pot_transpiration" + n).c_str());
        layer.potentialInterception = Required(("potential_InterceptionEvap" + n).c_str());
        layer.realTranspiration = Required(("real_transpiration" + n).c_str());
    }
    // After snow the canopy receives what leaves the snow cover (the rain where there is none).
    const bool afterSnow = !interceptionmethod::BeforeSnow(section_.method);
    waterInput_ =
        afterSnow
            ? gridPool[GetGridIndexOf3("snowcover_outflow", "precipitation", "ungueltiger_Name")]
                  .data
            : Required("precipitation");
    elevation_ = Required("[elevation_model]");
}

// Reserves one consecutive block of pool entries, three per layer. With first = 40 and two
// vegetation layers, needed is 9 and the block is 40 to 48; layer 1 then starts at 43 with its
// storage, followed by evaporation at 44 and throughfall at 45.
void interzeptionsmodellklasse::RegisterGrids()
{
    const int first = FreeGridIndex();
    if (first >= kNoFreeGridIndex)
    {
        Fail(kNoFreeGrid, "no free grid left" + std::to_string(kNoFreeGridIndex));
    }
    // Consecutive entries: the registered grids must not hide each other behind a free entry.
    const int needed = kGridsPerLayer * (layerCount_ + 1);
    // Compares the last entry of the block, not the one after it, with the highest index. Testing
    // before the loop means that a lack of room is reported with none of these grids registered.
    if (first + needed - 1 > kMaxGridIndex)
    {
        Fail(kNoFreeGrid, "no free grid left for the " + std::to_string(needed) + " grids of " +
                              moduleName + " from entry " + std::to_string(first) + " on (max. " +
                              std::to_string(kNoFreeGridIndex) + ")");
    }
    const InterceptionSection& s = section_;
    for (int k = 0; k <= layerCount_; ++k)
    {
        Layer& layer = layers_[k];
        const std::string n = std::to_string(k);
        const int index = first + kGridsPerLayer * k;
        // Registered one by one, so that a failure leaves only registered grids to free.
        // Water on the leaves: a hair below 0 is a storage that dried up, read back rounded.
        RegisterPoolGrid(layer.storage, index, LayerName(s.storage.gridName, k),
                         "interception_storage" + n, s.storage.writeCode, s.readGrids == 1,
                         ValueRange{-kStorageRounding, ValueRange::kNone, "mm"});
        // Evaporation and throughfall pass false for reading: of the three grids only the storage
        // is state that a warm start takes from file.
        RegisterPoolGrid(layer.evaporation, index + 1, LayerName(s.evaporation.gridName, k),
                         "interception_evaporation" + n, s.evaporation.writeCode, false);
        RegisterPoolGrid(layer.throughfall, index + 2, LayerName(s.throughfall.gridName, k),
                         "throughfall" + n, s.throughfall.writeCode, false);
        // The layers share the section's statistic code, while the file name and the heading carry
        // the layer number.
        OpenZoneStatistic(layer.evaporationStatistic, LayerName(s.evaporation.statisticFile, k),
                          s.evaporation.statisticCode, kStatisticDecimals,
                          "interception_evaporation_in_mm_layer_" + n + "_", moduleName,
                          statisticTable_, statisticCapacity_);
        OpenZoneStatistic(layer.storageStatistic, LayerName(s.storage.statisticFile, k),
                          s.storage.statisticCode, kStatisticDecimals,
                          "interception_storage_in_mm_layer_" + n + "_", moduleName,
                          statisticTable_, statisticCapacity_);
        OpenZoneStatistic(layer.throughfallStatistic, LayerName(s.throughfall.statisticFile, k),
                          s.throughfall.statisticCode, kStatisticDecimals,
                          "throughfall_in_mm_layer_" + n + "_", moduleName, statisticTable_,
                          statisticCapacity_);
    }
}

// Gives 0 while the sub-model is switched off, whatever method the section holds.
int interzeptionsmodellklasse::GetMethod()
{
    return controlFlag != 0 ? section_.method : 0;
}

// Reports failure through status alone: a thrown int becomes the status, any other exception
// kConstructorException. The base class goes first, because the tracer count and records used
// afterwards must be in place. A switched-off sub-model returns with status 0 and sets up nothing.
void interzeptionsmodellklasse::InitTracers(int& status, int count, TracerDefinition* table,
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
        // Tracers count from 1; entry 0 stays null.
        tracerInputs_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
        for (int t = 1; t <= tracerCount; ++t)
        {
            // The tracers of the canopy's water: the snow's outflow after snow, else the rain's.
            char names[3][64];
            // Before snow the first name is a filler, so tracer 1 asks for
            // "concflux_tracer_1_!!_no_entry_!!", then for "concflux_tracer_1_irrigation" and
            // "concflux_tracer_1_input". After snow the first name is
            // "concflux_tracer_1_snow_model".
            const char* sources[3] = {
                interceptionmethod::BeforeSnow(section_.method) ? "!!_no_entry_!!" : "snow_model",
                "irrigation", "input"};
            for (int i = 0; i < 3; ++i)
            {
                std::snprintf(names[i], sizeof names[i], "concflux_tracer_%1d_%s", t, sources[i]);
            }
            tracerInputs_[t] = gridPool[GetGridIndexOf3(names[0], names[1], names[2])].data;
        }
        // With a single layer no separate tracer storages are made and every tracerStorage stays
        // empty; code that indexes it must check the layer count.
        if (layerCount_ > 1)
        {
            RegisterLayerTracers();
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

// Adds one storage grid per tracer and vegetation layer, named after the tracer's own storage grid
// with "_layer_1", "_layer_2" and so on appended. Relies on the base class having filled
// tracerRecords and tracers.
void interzeptionsmodellklasse::RegisterLayerTracers()
{
    for (int k = 1; k <= layerCount_; ++k)
    {
        layers_[k].tracerStorage.resize(static_cast<std::size_t>(tracerCount) + 1);
    }
    for (int t = 1; t <= tracerCount; ++t)
    {
        const TracerRecord& record = tracerRecords[t];
        const std::string name = gridPool[record.storageIndex].internalName;
        for (int k = 1; k <= layerCount_; ++k)
        {
            // Asked anew for each grid, as these entries need not be consecutive. Each grid must
            // be registered before the next request, or the same entry would be found free again.
            const int index = FreeGridIndex();
            if (index >= kNoFreeGridIndex)
            {
                Fail(kNoFreeGrid, "no free grid left for the tracer storage of layer " +
                                      std::to_string(k) + " of " + moduleName + " (max. " +
                                      std::to_string(kNoFreeGridIndex) + ")");
            }
            // Read and written beside the cell's grid, as the water storages of the layers are.
            RegisterPoolGrid(
                layers_[k].tracerStorage[t], index, LayerName(record.storageFileName, k),
                name + "_layer_" + std::to_string(k), tracers[t].gridCode, readGridsFlag == 1);
        }
    }
}

// Clearing the vectors makes a repeated call harmless, which matters because both CloseTracers and
// FreeOwned come through here. Entry 0 and single-layer models have nothing to free.
void interzeptionsmodellklasse::FreeLayerTracers()
{
    for (Layer& layer : layers_)
    {
        for (PoolGrid& grid : layer.tracerStorage)
        {
            FreePoolGrid(grid);
        }
        layer.tracerStorage.clear();
    }
}

void interzeptionsmodellklasse::CloseTracers()
{
    if (controlFlag != 0)
    {
        FreeLayerTracers();
        teilmodellklasse::CloseTracers();
    }
}

// A statistic that was not opened has an empty pointer and is skipped. After FreeOwned the loop
// finds no layers.
void interzeptionsmodellklasse::FlushStatistics()
{
    if (controlFlag == 0)
    {
        return;
    }
    for (Layer& layer : layers_)
    {
        for (Statistic* s :
             {&layer.evaporationStatistic, &layer.storageStatistic, &layer.throughfallStatistic})
        {
            if (s->statistic)
            {
                s->statistic->FlushBuffer();
            }
        }
    }
    FlushTracerStatistics();
}

// The later destructor calls FreeOwned again, which then finds layers_ empty.
void interzeptionsmodellklasse::ReleaseModule()
{
    FreeOwned();
    teilmodellklasse::ReleaseModule();
}

// Called after a failed construction, on release and on destruction, so it has to cope with partly
// registered layers and with repeated calls.
void interzeptionsmodellklasse::FreeOwned()
{
    FreeLayerTracers();
    for (Layer& layer : layers_)
    {
        for (PoolGrid* grid : {&layer.storage, &layer.evaporation, &layer.throughfall})
        {
            FreePoolGrid(*grid);
        }
        for (Statistic* s :
             {&layer.evaporationStatistic, &layer.storageStatistic, &layer.throughfallStatistic})
        {
            CloseZoneStatistic(*s);
        }
    }
    // Must come last: the entries hold the grids and statistics that the loops above hand back.
    layers_.clear();
}
