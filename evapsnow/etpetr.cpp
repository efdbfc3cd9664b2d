// The evapotranspiration sub-model: construction, grids, statistics, lake settings and release.
#include "evapsnow/etpetr.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "evapsnow/etpinputs.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/lakesection.h"
#include "framework/latereading.h"
#include "framework/resultnames.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "tables/landuserecord.h"

namespace
{

constexpr int kStatisticDecimals = 5;
constexpr int kRadiationDecimals = 2;
// Exclusive limit: a step of 720 minutes still works with one temperature, while a daily step of
// 1440 gets a night temperature of its own and the grids that track it.
constexpr double kHalfDayStep = 720.0;  // minutes

// The method arrives as the plain number of the control section, so a value outside the
// enumeration matches no case and falls through to the last return instead of failing.
// OpenStatistics appends the tag to the titles of the potential transpiration.
const char* MethodTag(int method)
{
    switch (static_cast<EtpMethod>(method))
    {
        case EtpMethod::kPenmanMonteith:
            return "(Penman/Monteith)_";
        case EtpMethod::kHamon:
            return "(HAMON)_";
        case EtpMethod::kWendling:
            return "(WENDLING)_";
        case EtpMethod::kHaude:
            return "(HAUDE)_";
    }
    return "(unknown_method)_";
}

// The name of layer k from that of layer 0.
std::string LayerName(const std::string& name, int k)
{
    // Layer 0 keeps the name given in the section; the layers from 1 on derive theirs from it, so
    // one entry of the section names the files of all layers.
    return k == 0 ? name : resultnames::LayerFileName(name, k);
}

}  // namespace

verdunstungsmodellklasse::verdunstungsmodellklasse(int& status, const SubModelArguments& args,
                                                   const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    // The work sits in a lambda so that a failure inside Construct comes back through status. The
    // layers and grids stored in members up to that point are what FreeOwned then finds.
    ConstructOwnPart(status, [this, &args] { Construct(args); });
    if (status != 0)
    {
        // Nothing half-built stays in the pool.
        FreeOwned();
    }
}

verdunstungsmodellklasse::~verdunstungsmodellklasse()
{
    // May follow an earlier FreeOwned, from a failed construction or from ReleaseModule. Grids
    // already freed are skipped then, because their pointers and pool indices were reset.
    FreeOwned();
}

// The order matters. The layer count sizes layers_ and steers the reading of the section; the
// section's method decides which inputs are looked up; its names and write codes are needed to
// register grids and open statistics. regions_ must be set before RegisterGrids, since filling a
// new grid asks OwnBasinCell.
void verdunstungsmodellklasse::Construct(const SubModelArguments& args)
{
    // Tested first because the next statement already writes to diagnostics, and every grid lookup
    // that follows goes through the pool.
    if (diagnostics == nullptr || gridPool == nullptr)
    {
        throw kConstructorException;
    }
    *diagnostics << "file "
                 << "etpetr"
                 << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
    regions_ = Required("MPIRegions");
    statisticTable_ = args.statisticTable;
    statisticCapacity_ = args.statisticCapacity;
    layerCount_ = VegetationLayerCount(multiLayerTable);
    // One entry more than there are vegetation layers: the layers use indices 1 to layerCount_,
    // and entry 0 stands beside them for the cell as a whole. Three layers give four entries.
    layers_.resize(static_cast<std::size_t>(layerCount_) + 1);

    CheckStepFitsDay(*diagnostics, SectionPlace(moduleName), "time interval", timeStep);
    section_ = ReadEvapotranspirationSection(*this, controlFile, *diagnostics, moduleName,
                                             layerCount_, timeStep);
    CloseControlFile();

    LookUpInputs();
    RegisterGrids();
    OpenStatistics();
    sunTable_.fill(0.0);
    // Two names are tried in turn, and the first one found wins. With neither in the pool glacier_
    // stays null, which is no error here.
    glacier_ = Optional("GlacierizedCells");
    if (glacier_ == nullptr)
    {
        glacier_ = Optional("ice_firn");
    }
    // Both grids are mandatory in a spin-up run. Computed reads masterUnit_ without a null test as
    // soon as spinUp is not 0, so the two conditions must stay alike.
    if (spinUp != 0)
    {
        responseUnit_ = Required("HydrologicResponseUnits");
        masterUnit_ = Required("MasterHydrologicResponseUnits");
    }
    // The same condition as in LookUpInputs, where the night temperature becomes a separate grid.
    // Change both together, or a step would have a night grid without the memory of its changes,
    // or the reverse.
    if (section_.method == static_cast<int>(EtpMethod::kPenmanMonteith) && timeStep > kHalfDayStep)
    {
        temperatureChange_.Allocate(*this, firstRow, lastRow, ncols, nrows);
        nightTemperatureChange_.Allocate(*this, firstRow, lastRow, ncols, nrows);
    }
}

// Index 0 means "not found", which is why the pool's search for free entries starts at 1. A
// missing grid gives null, and the caller must test for it.
Matrix verdunstungsmodellklasse::Optional(const char* name)
{
    const int index = FindGrid(name, false);
    return index != 0 ? gridPool[index].data : nullptr;
}

// Binds the member pointers to grids of the pool. ChooseEtpInputs settles on a combination of
// inputs from the method and the grids present; the bits of its mask then decide which of the
// optional inputs become mandatory. Pointers whose bit is not set are left untouched, so code that
// uses them has to look at the mask or test for null.
void verdunstungsmodellklasse::LookUpInputs()
{
    const EtpInputs inputs = ChooseEtpInputs(
        section_.method, [this](const char* name) { return FindGrid(name, false) != 0; },
        *diagnostics);
    inputMask_ = inputs.mask;
    netRadiationInput_ = inputs.netRadiation;

    temperature_ = Required(inputs.temperature);
    // By default both pointers name the same grid, so with an hourly step a change to the
    // temperature shows in the night temperature too. A separate grid replaces the alias for
    // Penman/Monteith with steps above 720 minutes.
    nightTemperature_ = temperature_;
    if (section_.method == static_cast<int>(EtpMethod::kPenmanMonteith) && timeStep > kHalfDayStep)
    {
        // A copy of the temperature, taken by the radiation correction at the start of the step.
        nightTemperature_ = RequiredNightTemperature();
    }
    elevation_ = Required("[elevation_model]");
    // With a single layer entry 0 gets no land use here; its grid is "landuse1", bound in the loop
    // below.
    if (layerCount_ > 1)
    {
        layers_[0].landuse = Required("landuse");
    }
    const bool penmanMonteith = section_.method == static_cast<int>(EtpMethod::kPenmanMonteith);
    // Grid names carry the layer number without a separator: layer 2 reads "landuse2" and
    // "leaf_area_index2". Methods other than Penman/Monteith need the land use alone.
    for (int k = 1; k <= layerCount_; ++k)
    {
        Layer& layer = layers_[k];
        const std::string n = std::to_string(k);
        layer.landuse = Required(("landuse" + n).c_str());
        if (penmanMonteith)
        {
            layer.lai = Required(("leaf_area_index" + n).c_str());
            layer.rootDepth = Required(("root_depth" + n).c_str());
            layer.cover = Required(("vegetation_coverage_degree" + n).c_str());
            layer.canopyResistance = Required(("SurfaceCanopyResistance" + n).c_str());
            layer.interceptionResistance = Required(("SurfaceIntercepResistance" + n).c_str());
            layer.roughness = Required(("RoughnessLength" + n).c_str());
        }
    }
    if (penmanMonteith)
    {
        windSpeed_ = Required("wind_speed");
        evaporationResistance_ = Required("SurfaceEvaporationResistance");
    }
    if (penmanMonteith || section_.method == static_cast<int>(EtpMethod::kWendling))
    {
        albedo_ = Required("albedo");
    }
    // radiation_ also matters later: SetRadiationCorrection allocates its change grids only if
    // this pointer is set.
    if ((inputMask_ & kEtpRadiation) != 0)
    {
        radiation_ = Required(inputs.radiation);
    }
    if ((inputMask_ & kEtpSunshine) != 0)
    {
        sunshine_ = Required("sunshine_duration");
    }
    if ((inputMask_ & kEtpVapourPressure) != 0)
    {
        vapourPressure_ = Required(inputs.vapourPressure);
    }
    if ((inputMask_ & kEtpHumidity) != 0)
    {
        humidity_ = Required(inputs.humidity);
    }
    if ((inputMask_ & kEtpPressure) != 0)
    {
        pressure_ = Required("air_pressure");
    }
}

// Allocates a grid, fills it and enters it in the pool at the given index. With wholeOnFirst,
// instance 0 holds every row: if it owns rows 1 to 500 of 1000, it allocates 1 to 1000, and the
// cells of the other instances start as nodata. The returned row range must be kept, since
// FreeOwned has to release the matrix with the same bounds.
verdunstungsmodellklasse::OwnGrid verdunstungsmodellklasse::RegisterOwnGrid(
    int index, const std::string& fileName, const std::string& name, int writeCode,
    bool wholeOnFirst, double initial)
{
    OwnGrid grid;
    grid.firstRow = wholeOnFirst && rank == 0 ? 1 : firstRow;
    grid.lastRow = wholeOnFirst && rank == 0 ? nrows : lastRow;
    grid.data = matrix(grid.firstRow, grid.lastRow, 1, ncols, nrows);
    for (int r = grid.firstRow; r <= grid.lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            grid.data[r][c] = OwnBasinCell(r, c) ? initial : nodata;
        }
    }
    RegisterGrid(index, fileName.c_str(), grid.data, nullptr, 1, name.c_str(), writeCode,
                 grid.firstRow, grid.lastRow);
    // Set after the registration, because an index above 0 tells FreeOwned that there is a pool
    // entry to free.
    grid.index = index;
    return grid;
}

// Takes one block of consecutive pool entries, three per layer including layer 0, then six for the
// cell. With two layers and entry 40 the first free one, the layers take 40 to 48 and the cell
// grids 49 to 54.
void verdunstungsmodellklasse::RegisterGrids()
{
    int first = 1;
    while (first <= kMaxGridIndex && gridPool[first].fileName != nullptr)
    {
        ++first;
    }
    const std::string limit = std::to_string(kNoFreeGridIndex);
    // Consecutive entries: the registered grids must not hide each other behind a free entry.
    for (int k = 0; k <= layerCount_; ++k)
    {
        // Offsets within a layer's three entries: potential transpiration 0, real transpiration 1,
        // interception 2.
        const int index = first + 3 * k;
        if (index >= kNoFreeGridIndex)
        {
            Fail(kNoFreeGrid, "no free grid left" + limit);
        }
        Layer& layer = layers_[k];
        const std::string n = std::to_string(k);
        const EvapotranspirationSection& s = section_;
        // Registered one by one, so that a failure leaves only registered grids to free.
        layer.potential = RegisterOwnGrid(index, LayerName(s.potentialTranspiration.gridName, k),
                                          "pot_transpiration" + n,
                                          s.potentialTranspiration.writeCode, false, 0.0);
        if (index + 1 >= kNoFreeGridIndex)
        {
            Fail(kNoFreeGrid, "no free grid left of " + limit + "!\n");
        }
        // The one kind of grid registered with wholeOnFirst, so instance 0 has room for the whole
        // basin's real transpiration.
        layer.real =
            RegisterOwnGrid(index + 1, LayerName(s.realTranspiration.gridName, k),
                            "real_transpiration" + n, s.realTranspiration.writeCode, true, 0.0);
        if (index + 2 >= kNoFreeGridIndex)
        {
            Fail(kNoFreeGrid, "no free ghrid left of " + limit + "!\n");
        }
        layer.interception = RegisterOwnGrid(
            index + 2, LayerName(s.potentialInterception.gridName, k),
            "potential_InterceptionEvap" + n, s.potentialInterception.writeCode, false, 0.0);
    }
    const int next = first + 3 * (layerCount_ + 1);
    constexpr int kCellGrids = 6;
    // Checks the last of the six entries before the first is registered, so the cell grids need no
    // test of their own. kCellGrids must grow with the calls below.
    if (next + kCellGrids - 1 > kMaxGridIndex)
    {
        Fail(kNoFreeGrid, "no free grid left for the " + std::to_string(kCellGrids) +
                              " cell grids of " + moduleName + " behind its layer grids (max. " +
                              limit + ")");
    }
    const EvapotranspirationSection& s = section_;
    potentialEvaporation_ =
        RegisterOwnGrid(next, s.potentialEvaporation.gridName, "potential_evaporation",
                        s.potentialEvaporation.writeCode, false, 0.0);
    realEvaporation_ = RegisterOwnGrid(next + 1, s.realEvaporation.gridName, "real_evaporation",
                                       s.realEvaporation.writeCode, false, 0.0);
    snowEvaporation_ = RegisterOwnGrid(next + 2, s.snowEvaporation.gridName, "snow_evaporation",
                                       s.snowEvaporation.writeCode, false, 0.0);
    correctedRadiation_ = RegisterOwnGrid(next + 3, "correctedradiation",
                                          "AspectCorrectedGlobalRadiation", 0, false, 0.0);
    cloudiness_ = RegisterOwnGrid(next + 4, "cloudiness", "cloudiness", 0, false, 0.0);
    // Half sunshine until the first day has been seen.
    sunshineMean_ = RegisterOwnGrid(next + 5, "SSDTemp", "SSDTemp", 0, false, 0.5);
}

void verdunstungsmodellklasse::OpenStatistic(Statistic& s, const std::string& fileName, int code,
                                             int decimals, const std::string& title,
                                             const char* module)
{
    OpenZoneStatistic(s, fileName, code, decimals, title, module, statisticTable_,
                      statisticCapacity_);
}

// Opens the statistics kind by kind over all layers, unlike the grids, which are registered layer
// by layer. FlushStatistics relies on every one of them having been opened.
void verdunstungsmodellklasse::OpenStatistics()
{
    const EvapotranspirationSection& s = section_;
    const std::string tag = MethodTag(s.method);
    for (int k = 0; k <= layerCount_; ++k)
    {
        OpenStatistic(layers_[k].potentialStatistic,
                      LayerName(s.potentialTranspiration.statisticFile, k),
                      s.potentialTranspiration.statisticCode, kStatisticDecimals,
                      "pot_transpiration" + std::to_string(k) + tag, moduleName);
    }
    for (int k = 0; k <= layerCount_; ++k)
    {
        // Entry 0 is titled as the total of transpiration, interception, soil and snow
        // evaporation, not as another layer's transpiration.
        const std::string title =
            k == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                   : "real_transpiration" + std::to_string(k);
        OpenStatistic(layers_[k].realStatistic, LayerName(s.realTranspiration.statisticFile, k),
                      s.realTranspiration.statisticCode, kStatisticDecimals, title, moduleName);
    }
    for (int k = 0; k <= layerCount_; ++k)
    {
        OpenStatistic(layers_[k].interceptionStatistic,
                      LayerName(s.potentialInterception.statisticFile, k),
                      s.potentialInterception.statisticCode, kStatisticDecimals,
                      "potential_InterceptionEvap" + std::to_string(k), moduleName);
    }
    OpenStatistic(potentialEvaporationStatistic_, s.potentialEvaporation.statisticFile,
                  s.potentialEvaporation.statisticCode, kStatisticDecimals, "potential_evaporation",
                  "");
    OpenStatistic(realEvaporationStatistic_, s.realEvaporation.statisticFile,
                  s.realEvaporation.statisticCode, kStatisticDecimals, "real_evaporation", "");
    OpenStatistic(snowEvaporationStatistic_, s.snowEvaporation.statisticFile,
                  s.snowEvaporation.statisticCode, kStatisticDecimals, "snow_evaporation", "");
    OpenStatistic(radiationStatistic_, s.radiationStatisticFile, s.radiationStatisticCode,
                  kRadiationDecimals, "Global_Radiation_corrected_by_Exposition_", moduleName);
    OpenStatistic(cloudinessStatistic_, s.cloudinessStatisticFile, s.cloudinessStatisticCode,
                  kRadiationDecimals, "cloudiness", moduleName);
}

// The row pointers are tested before the cells because RegisterOwnGrid also asks about rows
// outside the instance's own range, where a row may be null. A cell counts if it lies in a zone
// and its region number equals this instance's rank.
bool verdunstungsmodellklasse::OwnBasinCell(int row, int column) const
{
    return zoneGrid != nullptr && zoneGrid[row] != nullptr && regions_[row] != nullptr &&
           zoneGrid[row][column] != nodata && regions_[row][column] == rank;
}

// In a spin-up run one master cell is computed for its response unit, so cells without a master
// unit drop out. Otherwise the test stops at spinUp == 0 and masterUnit_, which Construct left
// unbound, is not read.
bool verdunstungsmodellklasse::Computed(int row, int column) const
{
    return OwnBasinCell(row, column) && (spinUp == 0 || masterUnit_[row][column] != nodata);
}

void verdunstungsmodellklasse::SetRadiationCorrection(Matrix grid)
{
    if (controlFlag == 0)
    {
        return;
    }
    radiationCorrection_ = grid;
    // A repeated call keeps the change grids already there, and with them what they remember of
    // earlier steps. Passing null drops the correction grid but does not free them.
    if (grid != nullptr && radiation_ != nullptr && !radiationChange_.Active())
    {
        radiationChange_.Allocate(*this, firstRow, lastRow, ncols, nrows);
    }
}

void verdunstungsmodellklasse::SetSnowStorage(Matrix grid)
{
    if (controlFlag != 0)
    {
        // The grid stays the caller's: FreeOwned does not release it, so it must outlive its use
        // here.
        snowStorage_ = grid;
    }
}

void verdunstungsmodellklasse::SetSnowMethod(int method)
{
    snowMethod_ = method;
}

void verdunstungsmodellklasse::ReadLakeSettings(const char* sectionHeader)
{
    if (controlFlag == 0)
    {
        return;
    }
    // Constructing a std::string from a null pointer is undefined, hence the replacement.
    const std::string header = sectionHeader != nullptr ? sectionHeader : "";
    if (!OpenLakeSection(header, "flow control parameter for ", "\n", lakeFlowControl_))
    {
        return;
    }
    LateControlFile file(controlFile);
    // Response units stand for cells that may differ in their lake cover.
    if (spinUp != 0)
    {
        // Cleared before the test below, so a spin-up run reads no lake values and leaves lakesOn_
        // as it was, yet still closes the file.
        lakeFlowControl_ = 0;
    }
    if (lakeFlowControl_ != 0)
    {
        const LakeValues lake = ReadLakeValues(*this, controlFile, *diagnostics, header);
        lakeInitialisation_ = lake.initialisation;
        openWaterAlbedo_ = lake.albedo;
        openWaterZ0_ = lake.z0;
        lakeCodes_ = Required("lake_codes");
        ponding_ = Optional("ponding_storage");
        if (ponding_ == nullptr)
        {
            ponding_ = Optional("ponding_storage_top");
        }
        if (ponding_ == nullptr)
        {
            const std::string banner = "\n=======================================\n";
            Fail(kFileOpen, banner + "!!!! ERROR !!!! \n\n" +
                                "\nLAKE-grid was found, but no POND-Grid. For using lakes," +
                                "\nboth grids as well as the MAXPOND grid must be present." + "\n" +
                                banner);
        }
        // Switched on last, once lake codes and a ponding grid have been found, so code that sees
        // it set can use both.
        lakesOn_ = true;
    }
    // Closed explicitly so that a failure can be reported.
    if (!file.Close())
    {
        Fail(kFileClose, std::string("error closing ") + controlFileName +
                             "after reading initialization method for " + header);
    }
}

void verdunstungsmodellklasse::FlushStatistics()
{
    if (controlFlag == 0)
    {
        return;
    }
    for (Layer& layer : layers_)
    {
        layer.potentialStatistic.statistic->FlushBuffer();
        layer.interceptionStatistic.statistic->FlushBuffer();
        layer.realStatistic.statistic->FlushBuffer();
    }
    for (Statistic* s : {&radiationStatistic_, &cloudinessStatistic_, &realEvaporationStatistic_,
                         &potentialEvaporationStatistic_, &snowEvaporationStatistic_})
    {
        s->statistic->FlushBuffer();
    }
}

// The own grids go first, as freeing them uses the pool and the column count of the base class.
void verdunstungsmodellklasse::ReleaseModule()
{
    FreeOwned();
    teilmodellklasse::ReleaseModule();
}

// Shared by the failed constructor, ReleaseModule and the destructor, so it has to bear being
// called again and on a half-built model. Memory and pool entry are tested separately, each reset
// once released.
void verdunstungsmodellklasse::FreeOwned()
{
    const auto freeGrid = [this](OwnGrid& grid)
    {
        if (grid.data != nullptr)
        {
            DeleteMatrix(grid.data, grid.firstRow, grid.lastRow, 1, ncols);
            grid.data = nullptr;
        }
        if (grid.index > 0)
        {
            FreeGrid(grid.index);
            grid.index = 0;
        }
    };
    for (Layer& layer : layers_)
    {
        freeGrid(layer.potential);
        freeGrid(layer.real);
        freeGrid(layer.interception);
        CloseZoneStatistic(layer.potentialStatistic);
        CloseZoneStatistic(layer.realStatistic);
        CloseZoneStatistic(layer.interceptionStatistic);
    }
    // Leaves no layers for a second call to walk through.
    layers_.clear();
    for (OwnGrid* grid : {&potentialEvaporation_, &realEvaporation_, &snowEvaporation_,
                          &correctedRadiation_, &cloudiness_, &sunshineMean_})
    {
        freeGrid(*grid);
    }
    for (Statistic* s : {&potentialEvaporationStatistic_, &realEvaporationStatistic_,
                         &snowEvaporationStatistic_, &radiationStatistic_, &cloudinessStatistic_})
    {
        CloseZoneStatistic(*s);
    }
    temperatureChange_.Free(*this, ncols);
    nightTemperatureChange_.Free(*this, ncols);
    radiationChange_.Free(*this, ncols);
}

// Allocates two grids of the same shape for a grid that is changed in place: base_ for the values
// before the change and written_ for those left by it.
void verdunstungsmodellklasse::InPlaceChange::Allocate(memory_handling& owner, int firstRow,
                                                       int lastRow, int ncols, int nrows)
{
    firstRow_ = firstRow;
    lastRow_ = lastRow;
    base_ = owner.matrix(firstRow, lastRow, 1, ncols, nrows);
    written_ = owner.matrix(firstRow, lastRow, 1, ncols, nrows);
    // Nothing written yet: the first step takes every cell as its producer left it.
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 0; c <= ncols; ++c)
        {
            // NaN compares unequal to every number, itself included, so no cell can be mistaken
            // for one written earlier. A start value such as 0 could match a real reading.
            written_[r][c] = std::numeric_limits<double>::quiet_NaN();
        }
    }
}

void verdunstungsmodellklasse::InPlaceChange::Free(memory_handling& owner, int ncols)
{
    // Uses the row range remembered by Allocate, since the matrices must be released with the
    // bounds they were made with.
    owner.DeleteMatrix(base_, firstRow_, lastRow_, 1, ncols);
    owner.DeleteMatrix(written_, firstRow_, lastRow_, 1, ncols);
    base_ = nullptr;
    written_ = nullptr;
}
