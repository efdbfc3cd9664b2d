// The snow sub-model: construction, grids, statistics, wiring, lakes, tracers and release.
#include "evapsnow/snowmod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "evapsnow/snowglacier.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/lakesection.h"
#include "framework/latereading.h"
#include "framework/stringhelpers.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "tables/landuserecord.h"

namespace
{

// Builds the snow sub-model and takes it down again. Construct reads the control section, opens
// the zone statistics, finds input grids in the grid pool, creates or reads the state grids and
// ends by copying the settings into the parameters of the snow kernels. Calls that follow connect
// it to the rest of the model: the runoff arrays, the grid of incoming water, lakes and tracers.
// The choice of water input has to come before the tracers, whose set-up depends on it.
// ReleaseModule writes the final state, if that was armed, and then frees what the sub-model owns.
constexpr double kHalfDayStep = 720.0;  // minutes
constexpr int kStorageDecimals = 3;
constexpr int kOutflowDecimals = 4;
constexpr double kMinutesPerDay = 1440.0;
// How far below 0 a storage or count of a warm start's state may lie: what the rounding of one
// that emptied leaves, far below any water a step moves.
constexpr double kStorageRounding = 1e-6;  // mm
// The temperatures of the air, -100 to 100 degC, in K.
constexpr ValueRange kSnowTemperatureRange{173.15, 373.15, "K"};

}  // namespace

// A non-zero status still leaves a finished C++ object, so its destructor runs as well and
// FreeOwned is called twice. That works for the grids and the subbasin tables because their
// pointers are cleared as they are freed.
schneemodellklasse::schneemodellklasse(int& status, const SubModelArguments& args,
                                       const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    ConstructOwnPart(status, [this, &args] { Construct(args); });
    // A set-up without error but with control flag 0 means the model is switched off; glacier
    // grids in the pool then deserve a warning. After an error the message would only distract.
    if (status == 0 && controlFlag == 0)
    {
        WarnGlaciersWithoutSnow();
    }
    if (status != 0)
    {
        // Nothing half-built stays in the pool.
        FreeOwned();
    }
}

// Writes no state; that is the part of ReleaseModule. After a normal release the grid pointers are
// already null and there is nothing left to free here.
schneemodellklasse::~schneemodellklasse()
{
    FreeOwned();
}

// The order of the steps matters: the subbasin table and the section come before the statistics,
// the method flags before everything that depends on the method, and the glacier set-up before the
// glacier grids. The range checks wait until the snow and glacier grids are made.
void schneemodellklasse::Construct(const SubModelArguments& args)
{
    if (diagnostics == nullptr || gridPool == nullptr)
    {
        throw kConstructorException;
    }
    *diagnostics << "file "
                 << "snowmod"
                 << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
    statisticTable_ = args.statisticTable;
    statisticCapacity_ = args.statisticCapacity;
    elevation_ = Required("[elevation_model]");
    // Fills the subbasin table and count that OpenStatistic copies from when a statistic runs per
    // subbasin, so it has to precede the statistics. The table and the index are released with
    // std::free in FreeOwned.
    RankZoneGrid(subbasinGrid_, subbasinTable_, subbasinIndex_, subbasinCount_, maxSubbasinCode_);
    regions_ = Required("MPIRegions");
    layerCount_ = VegetationLayerCount(multiLayerTable);

    CheckStepFitsDay(*diagnostics, SectionPlace(moduleName), "time interval", timeStep);
    section_ = ReadSnowSection(*this, controlFile, *diagnostics, moduleName, controlFileName);
    // The section has been taken over into section_, so the file is no longer needed;
    // InitLakesAndPonds opens it again by name for its own section.
    CloseControlFile();
    // CreateGrid takes the row range of its loop grids from these two, so they need their values
    // before the first grid is made.
    loopFirstRow_ = firstRow;
    loopLastRow_ = lastRow;
    energyBalance_ = snowmethod::EnergyBalance(section_.method);
    deposition_ = snowmethod::Deposition(section_.method);
    RefuseNetRadiationForEnergyBalance();

    OpenStatistics();
    albedo_ = Required("albedo");
    snowEvaporation_ = Optional("snow_evaporation");
    // Layers count from 1 and entry 0 stays null: with three layers the vector has four entries,
    // and landuse1 to landuse3 fill entries 1 to 3.
    landuse_.assign(static_cast<std::size_t>(layerCount_) + 1, nullptr);
    for (int k = 1; k <= layerCount_; ++k)
    {
        landuse_[k] = Required(("landuse" + std::to_string(k)).c_str());
    }
    // Either grid alone is enough to switch the glacier part on. The later steps ask glacier_
    // rather than looking for the grids again.
    if (FindGrid("ice_firn", false) != 0 || FindGrid("GlacierizedCells", false) != 0)
    {
        SetUpGlaciers();
    }
    LookUpInputs();
    CreateStateGrids();
    if (glacier_)
    {
        CreateGlacierGrids();
    }
    CheckReadStateGrids();
    if (FindGrid("ThawCoeffPermaFrost", false) != 0 && FindGrid("PermafrostThawDepth", false) != 0)
    {
        SetUpPermafrost();
    }

    // Has to happen before the copy into parameters_ below, because CellStep reads T0 and T0R from
    // there. With T0R = 0.0 and T0 = 0.5, T0R is raised to 0.5; T0 itself stays as given. Equal
    // thresholds pass untouched.
    if (section_.T0 > section_.T0R)
    {
        *diagnostics << "ERROR: \n-----------------------------------------------------------------"
                        "------\n"
                     << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow "
                        "melt)  \n"
                     << "   because these thresholds are contradicting each other, T0R was set to "
                        "T0!                    \n"
                     << "-----------------------------------------------------------------------"
                     << DiagStream::kEndEntry;
        section_.T0R = section_.T0;
    }
    // The final state write stays disarmed until SetQgArray is called, so a run that breaks off
    // during set-up does not overwrite the state files it might have been started from.
    storageWriteArmed_ = 0;
    if (spinUp != 0)
    {
        responseUnit_ = Required("HydrologicResponseUnits");
        masterUnit_ = Required("MasterHydrologicResponseUnits");
    }

    // The kernels work from this copy and know nothing of section_. A setting changed in section_
    // after this point would not reach CellStep.
    snowkernel::Parameters& p = parameters_;
    p.method = section_.method;
    p.transzone = section_.transzone;
    p.T0R = section_.T0R;
    p.T0 = section_.T0;
    p.CRFR = section_.CRFR;
    p.C0 = section_.C0;
    p.C1 = section_.C1;
    p.C2 = section_.C2;
    p.LWINcorr = section_.LWINcorr;
    p.LWOUTcorr = section_.LWOUTcorr;
    p.EnBalScaling = section_.EnBalScaling;
    p.stepMinutes = timeStep;
    p.stepsPerDay = stepsPerDay;
    p.nodata = nodata;
}

// The glaciers melt and drain in the snow model's step: without it they stay as they are.
void schneemodellklasse::WarnGlaciersWithoutSnow()
{
    for (const char* grid : {"ice_firn", "GlacierizedCells"})
    {
        if (diagnostics != nullptr && gridPool != nullptr && FindGrid(grid, false) != 0)
        {
            *diagnostics << "WARNING: " << SectionPlace(moduleName)
                         << ": the snow model is switched off (control flag 0 or no section), but "
                            "the glacier grid \""
                         << grid
                         << "\" is given: the glaciers are computed by the snow model, so the "
                            "run has no glacier melt, no glacier runoff and no output of "
                            "[ice_firn]"
                         << DiagStream::kEndEntry;
            // One warning covers the glacier as a whole, so the second grid name is not looked up
            // once the first was found.
            return;
        }
    }
}

// Relies on energyBalance_, which Construct sets just before. It runs ahead of the statistics and
// grids, so a wrong radiation input is refused before they are made.
void schneemodellklasse::RefuseNetRadiationForEnergyBalance()
{
    // Net radiation holds the long-wave balance of the land surface already, and the absorbed
    // short-wave radiation of snow cannot be told from it.
    if (energyBalance_ && FindGrid("net_radiation", false) != 0)
    {
        Fail(kEtpInput, "the snow melt method " + std::to_string(section_.method) + " of " +
                            moduleName +
                            " balances the energy of the snow surface from global radiation, but "
                            "the radiation input is net_radiation: interpolate global_radiation "
                            "instead, or choose a snow method without energy balance (1 to 4, 10, "
                            "13)");
    }
}

// Index 0 stands for a grid that was not found, and the caller gets nullptr for it. Whoever uses
// the result has to test it, as the lake set-up does with the ponding grids.
Matrix schneemodellklasse::Optional(const char* name)
{
    const int index = FindGrid(name, false);
    return index != 0 ? gridPool[index].data : nullptr;
}

void schneemodellklasse::LookUpInputs()
{
    const int method = section_.method;
    // Method 4 takes the vapour pressure of the air from this grid in its rain-on-snow formula;
    // method 3 uses the same formula but computes the pressure from the air temperature, so it
    // needs no grid.
    if (method == 4)
    {
        vapourPressure_ = Required("vapor_pressure");
    }
    if (snowmethod::NeedsWind(method))
    {
        wind_ = Required("wind_speed");
    }
    temperature_ =
        gridPool[GetGridIndexOf3("corr_temperature", "temperature", "temperature_14")].data;
    // A step of 1440 minutes needs a temperature of its own for the night. At 720 minutes or less
    // both pointers name the same grid, so code that reads the night value works for short steps
    // too.
    nightTemperature_ = timeStep > kHalfDayStep ? RequiredNightTemperature() : temperature_;
    if (deposition_)
    {
        depositionIndex_ = Required("deposition_index");
    }
    if (energyBalance_)
    {
        cloudiness_ = Required("cloudiness");
        humidity_ = Required("air_humidity");
        globalRadiation_ = Required("AspectCorrectedGlobalRadiation");
        // May be null. Without a given surface temperature the kernel's cold-pack balance searches
        // for the one that closes the energy balance, and a melting pack is taken to have a
        // surface at the freezing point.
        surfaceTemperature_ = Optional("surfacetemperature");
    }
}

// An index at or beyond kNoFreeGridIndex means that the pool is full. RegisterOwnGrid puts the
// index to use at once, before another one is asked for.
int schneemodellklasse::NextFreeEntry()
{
    const int index = FreeGridIndex();
    if (index >= kNoFreeGridIndex)
    {
        Fail(kNoFreeGrid,
             "no free grid left. Please contact the author to set the number of available grids to "
             "a larger number " +
                 std::to_string(kNoFreeGridIndex));
    }
    return index;
}

// Expects data, firstRow and lastRow to be set, as they are passed on to the pool. The index
// stored here is what FreeOwnGrid later uses to give the entry back.
void schneemodellklasse::RegisterOwnGrid(OwnGrid& grid, const SectionGridOutput& out,
                                         const char* name, int levels)
{
    grid.index = NextFreeEntry();
    RegisterGrid(grid.index, out.gridName.c_str(), grid.data, grid.stack, levels, name,
                 out.writeCode, grid.firstRow, grid.lastRow);
}

// The returned OwnGrid is a plain holder of pointers and may be copied, but one holder alone
// should be passed to FreeOwnGrid; here that is the member the result is assigned to.
schneemodellklasse::OwnGrid schneemodellklasse::CreateGrid(const SectionGridOutput& out,
                                                           const char* name, bool loopRows)
{
    OwnGrid grid;
    grid.firstRow = loopRows ? loopFirstRow_ : firstRow;
    grid.lastRow = loopRows ? loopLastRow_ : lastRow;
    grid.data = matrix(grid.firstRow, grid.lastRow, 1, ncols, nrows);
    for (int r = grid.firstRow; r <= grid.lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            // The zone grid is the mask: cells outside the zones get nodata and cells inside start
            // at 0, so later loops can tell them apart by looking at this grid alone.
            grid.data[r][c] = zoneGrid[r][c] != nodata ? 0.0 : nodata;
        }
    }
    RegisterOwnGrid(grid, out, name, 1);
    return grid;
}

// A cold start makes a new grid and fills it with coldValue; a warm start reads the file named in
// the section. Both ways end with a registered grid, but only one that was read is queued for the
// range check.
schneemodellklasse::OwnGrid schneemodellklasse::ReadOrCreateStateGrid(
    const SectionGridOutput& out, const char* name, bool read, bool fatalHoles, bool whole,
    double coldValue, const ValueRange& range, bool unsetAllowed, std::string_view section)
{
    if (!read)
    {
        OwnGrid grid = CreateGrid(out, name, true);
        for (int r = grid.firstRow; r <= grid.lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                if (grid.data[r][c] != nodata)
                {
                    // For the temperatures coldValue is nodata itself, which CellStep takes as
                    // unset. With air at -5 deg C (268.16 K) the surface then starts 3 K lower at
                    // 265.16 K and the snow at 268.16 K.
                    grid.data[r][c] = coldValue;
                }
            }
        }
        return grid;
    }
    RequireStateFile(out.gridName, section);
    OwnGrid grid;
    // When whole grids are read, the first instance holds rows 1 to nrows while the others keep
    // their own rows.
    const bool allRows = whole && wholeGridRead_ && rank == 0;
    // Holes of the storages are filled from their neighbours (a hole too big for that is
    // fatal); holes of the temperatures stay unset and start from the air temperature.
    ReadGrid(out.gridName.c_str(), grid.data, fatalHoles ? 1 : 0, true, true, 0.0, true,
             whole && wholeGridRead_, false, false);
    // These bounds have to describe the rows the array really has, because FreeOwnGrid passes them
    // to DeleteMatrix.
    grid.firstRow = allRows ? 1 : firstRow;
    grid.lastRow = allRows ? nrows : lastRow;
    RegisterOwnGrid(grid, out, name, 1);
    // The entry holds a copy of the pointers for looking at the values later; it does not own the
    // grid.
    stateChecks_.push_back({grid, name, out.gridName, range, unsetAllowed});
    return grid;
}

void schneemodellklasse::CheckReadStateGrids()
{
    std::vector<StateCheck> checks;
    // Swapping the list out first leaves stateChecks_ empty even if a check throws, so no entry
    // lingers that points to a grid freed afterwards.
    checks.swap(stateChecks_);
    for (const StateCheck& check : checks)
    {
        CheckStateGrid(check.grid.data, check.grid.firstRow, check.grid.lastRow, check.name,
                       check.fileName, check.range, check.unsetAllowed);
    }
}

void schneemodellklasse::CreateStateGrids()
{
    const SnowSection& s = section_;
    // The value 1 alone asks for a warm start; with any other value the state begins cold.
    const bool read = s.readStorageGrids == 1;
    // Storages of water and counts of days: a hair below 0 is one that emptied, read back
    // rounded; temperatures (K) lie where air and snow can.
    const ValueRange storage{-kStorageRounding, ValueRange::kNone, "mm"};
    const ValueRange days{-kStorageRounding, ValueRange::kNone};
    // The two flags after read make holes in the file fatal if they cannot be filled, and let the
    // first instance hold the whole grid. The day counts below share the first but not the second,
    // and the temperatures have neither.
    solid_ = ReadOrCreateStateGrid(s.solid, "snowstorage_solid", read, true, true, 0.0, storage);
    liquid_ = ReadOrCreateStateGrid(s.liquid, "snowstorage_liquid", read, true, true, 0.0, storage);
    total_ = ReadOrCreateStateGrid(s.total, "snow_storage_total", read, true, true, 0.0, storage);
    snowDays_ = ReadOrCreateStateGrid(s.snowDays, "days_snow", read, true, false, 0.0, days);
    snowAge_ = ReadOrCreateStateGrid(s.snowAge, "snow_age", read, true, false, 0.0, days);
    // Other methods leave both temperature grids empty. FreeOwned still goes over them, and
    // FreeOwnGrid skips what was not made.
    if (energyBalance_)
    {
        // Holes of the temperatures stay: they start from the air's.
        snowTemp_ = ReadOrCreateStateGrid(s.snowTemperature, "snowtemp", read, false, false, nodata,
                                          kSnowTemperatureRange, true);
        surfaceTemp_ = ReadOrCreateStateGrid(s.surfaceTemperature, "surftemp", read, false, false,
                                             nodata, kSnowTemperatureRange, true);
    }
    if (snowmethod::Slides(s.method))
    {
        SetUpSlides();
    }
    // These hold amounts of a step rather than a state, so they start at 0 even when the storages
    // are read from files.
    snowfall_ = CreateGrid(s.snow, "snow_fraction");
    rainfall_ = CreateGrid(s.rain, "rain_fraction");
    outflow_ = CreateGrid(s.outflow, "snowcover_outflow");
    meltOutflow_ = CreateGrid(s.meltOutflow, "melt_from_snowcover");
}

// Gives the statistic a zone table of its own, with codes and shares copied from the subbasins or
// the zones. Entry 0 is kept as well, so a count of 4 makes five records; a negative count still
// leaves one.
void schneemodellklasse::OpenStatistic(Statistic& s, const std::string& fileName, int code,
                                       int decimals, const char* title, bool subbasins)
{
    const ZoneRecord* records = subbasins ? subbasinTable_ : zoneRecords;
    const int count = subbasins ? subbasinCount_ : zoneCount;
    s.zones.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, ZoneRecord{});
    // Without a source table nothing is copied and the records keep their default values.
    for (int zone = 0; records != nullptr && zone <= count; ++zone)
    {
        s.zones[zone].code = records[zone].code;
        s.zones[zone].share = records[zone].share;
    }
    // The constructor below receives the address of this member rather than the table, so the
    // pointer has to be set first. The Statistic should then stay where it is and zones should not
    // be resized.
    s.zonePointer = s.zones.data();
    int status = 0;
    // The list of output codes is handed over from its second entry on. A missing list has to stay
    // nullptr, hence the test before adding 1.
    s.statistic = std::make_unique<zonalstatistic>(
        status, diagnostics, statisticTable_, statisticCapacity_, relativeCellArea, nrows, ncols,
        &s.zonePointer, count, code, decimals, fileName.c_str(), DefaultOutputDirectory,
        outputListCount, outputListCodes != nullptr ? outputListCodes + 1 : nullptr);
    if (status != 0)
    {
        Fail(status, "the zone statistic " + fileName + " of " + moduleName + " cannot be built");
    }
    s.statistic->WriteHeader(title, moduleName, statisticTable_, statisticCapacity_);
}

void schneemodellklasse::OpenStatistics()
{
    const SnowSection& s = section_;
    OpenStatistic(outflowStatistic_, s.outflow.statisticFile, s.outflow.statisticCode,
                  kOutflowDecimals, "snow_melt_(effective_outflow_from_snow_cover)___");
    OpenStatistic(meltOutflowStatistic_, s.meltOutflow.statisticFile, s.meltOutflow.statisticCode,
                  kOutflowDecimals, "snow_melt_only(effective_outflow_from_snow_cover)___");
    OpenStatistic(totalStatistic_, s.totalStatisticFile, s.totalStatisticCode, kStorageDecimals,
                  "snow_storage_in_mm___");
    OpenStatistic(snowDaysStatistic_, s.snowDays.statisticFile, s.snowDays.statisticCode,
                  kStorageDecimals, "snow_days____");
    OpenStatistic(snowAgeStatistic_, s.snowAge.statisticFile, s.snowAge.statisticCode,
                  kStorageDecimals, "snow_age____");
    OpenStatistic(snowfallStatistic_, s.snow.statisticFile, s.snow.statisticCode, kStorageDecimals,
                  "p_snow____");
    OpenStatistic(rainfallStatistic_, s.rain.statisticFile, s.rain.statisticCode, kStorageDecimals,
                  "p_rain____");
    OpenStatistic(albedoStatistic_, s.albedoStatisticFile, s.albedoStatisticCode, kStorageDecimals,
                  "albedo____");
    // For other methods these statistics are not built and their pointers stay empty, which is why
    // FlushStatistics tests each before use. The same holds for the slide statistics below.
    if (energyBalance_)
    {
        OpenStatistic(snowTempStatistic_, s.snowTemperature.statisticFile,
                      s.snowTemperature.statisticCode, kStorageDecimals, "snowtemp____");
        OpenStatistic(surfaceTempStatistic_, s.surfaceTemperature.statisticFile,
                      s.surfaceTemperature.statisticCode, kStorageDecimals, "surftemp____");
    }
    if (snowmethod::Slides(s.method))
    {
        OpenStatistic(inputMassStatistic_, s.inputMass.statisticFile, s.inputMass.statisticCode,
                      kStorageDecimals, "input_mass____");
        OpenStatistic(mobileMassStatistic_, s.mobileMass.statisticFile, s.mobileMass.statisticCode,
                      kStorageDecimals, "mobile_mass____");
        OpenStatistic(depositionStatistic_, s.deposition.statisticFile, s.deposition.statisticCode,
                      kStorageDecimals, "deposition____");
    }
}

// The grid stays the property of the caller; FreeOwned does not touch it. A call to a switched-off
// model has no effect.
void schneemodellklasse::SetRadiationCorrection(Matrix grid)
{
    if (controlFlag != 0)
    {
        radiationCorrection_ = grid;
    }
}

// Hands out the solid storage alone, without the liquid water. The grid still belongs to the snow
// model, so the pointer must not be used after ReleaseModule.
Matrix schneemodellklasse::GetSnowStorage()
{
    // Asked before the application activates the sub-model: the control flag answers.
    return controlFlag > 0 ? solid_.data : nullptr;
}

// 0 says that no snow model runs; the methods themselves count from 1.
int schneemodellklasse::GetMethod()
{
    return controlFlag > 0 ? section_.method : 0;
}

void schneemodellklasse::SetQgArray(SubbasinFlowArray arrays)
{
    if (controlFlag != 0)
    {
        runoff_ = arrays;
        // Reaching this call arms the state write in ReleaseModule.
        storageWriteArmed_ = 1;
    }
}

void schneemodellklasse::SelectWaterInputGrid(bool interceptionFirst)
{
    if (controlFlag == 0)
    {
        return;
    }
    // Recorded before the test below, so a second call can still change the flag while the grid
    // chosen first is kept. InitTracers and LinkTracerInputs go by this flag.
    interceptionFirst_ = interceptionFirst;
    if (waterInput_ != nullptr)
    {
        return;
    }
    if (interceptionFirst)
    {
        // The name becomes "throughfall0". Precipitation is the alternative, and the last name
        // merely fills the third place of the lookup.
        char throughfall[32];
        std::snprintf(throughfall, sizeof throughfall, "%s%d", "throughfall", 0);
        waterInput_ =
            gridPool[GetGridIndexOf3(throughfall, "precipitation", "ungueltiger_Name")].data;
    }
    else
    {
        waterInput_ = Required("precipitation");
    }
}

// Does nothing but log a note when there is no lake grid. Otherwise it reads the flow control from
// the named section and, if that is not 0, links the lake codes and a ponding grid, without which
// lakes cannot be computed.
void schneemodellklasse::InitLakesAndPonds(const char* sectionHeader)
{
    if (FindGrid("lake_codes", false) == 0)
    {
        *diagnostics << "INFO: no LAKE-grid was found in " << moduleName << "\n"
                     << "Lake modelling is switched off for " << moduleName << "."
                     << DiagStream::kEndEntry;
        return;
    }
    const std::string header = sectionHeader != nullptr ? sectionHeader : "";
    controlFile = std::fopen(controlFileName, "rt");
    if (controlFile == nullptr)
    {
        Fail(kFileOpen, std::string("error opening ") + controlFileName);
    }
    LateControlFile file(controlFile);
    FindSection(header.c_str(), true);
    ReadValue(controlFile, "%d", &lakeFlowControl_, "flow control parameter for ", nullptr);
    // Response units stand for cells that may differ in their lake cover.
    if (spinUp != 0)
    {
        lakeFlowControl_ = 0;
    }
    else if (lakeFlowControl_ != 0)
    {
        // Said once a run: this reader is the one that reads the section whenever there are lakes,
        // whichever sub-models run.
        WarnLakeFlowControl(*diagnostics, header, lakeFlowControl_);
        lakeCodes_ = Required("lake_codes");
        ponding_ = Optional("ponding_storage");
        // The ponding storage may be registered under either of two names; failing both, the
        // set-up stops.
        if (ponding_ == nullptr)
        {
            ponding_ = Optional("ponding_storage_top");
        }
        if (ponding_ == nullptr)
        {
            const std::string banner = "\n\n=======================================\n";
            Fail(kFileOpen, banner + "!!!! ERROR !!!! \n\n" +
                                "\nLAKE-grid was found, but no POND-Grid. For using lakes," +
                                "\nboth grids as well as the MAXPOND grid must be present." +
                                banner);
        }
    }
    if (!file.Close())
    {
        Fail(kFileClose, std::string("error closing ") + controlFileName +
                             "after reading initialization method for " + header);
    }
    // The glacier part exists since construction, but whether lakes take part is known only now,
    // so the two are compared here.
    if (lakeFlowControl_ != 0 && glacier_)
    {
        CheckLakesFreeOfGlacier();
    }
}

// The base class fills tracerCount and the records, which the vectors and the loop below depend
// on. For a switched-off model it returns with status 0 and no tracers set up.
void schneemodellklasse::InitTracers(int& status, int count, TracerDefinition* table,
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
        // The code reaches the caller both ways, in the status argument and as the thrown value.
        throw status;
    }
    // Tracers count from 1, so entry 0 is unused. A factor of 1.0 means no decay until the
    // record's own factor is entered at the end of the loop.
    decayFactors_.assign(static_cast<std::size_t>(tracerCount) + 1, 1.0);
    tracerInputs_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int k = 1; k <= tracerCount; ++k)
    {
        // A pack read at the start brings its tracers: the grids the run before wrote beside
        // its pack. A pack without them (one of the user's own, or a state written before they
        // were kept) holds none.
        TracerRecord& record = tracerRecords[k];
        // The file is asked for only at a warm start, so a cold start brings no message about a
        // missing tracer grid.
        if (section_.readStorageGrids == 1 &&
            OptionalStateFilePresent(record.storageFileName,
                                     "the tracer grid of tracer " + std::to_string(k) + " (" +
                                         tracers[k].name + ") in the snow",
                                     "is missing: the snow pack read starts without the tracer"))
        {
            ReadGrid(record.storageFileName, record.storage, 1, false, true, 0.0, true, true, false,
                     true);
            CheckStateGrid(record.storage, firstRow, lastRow,
                           "concstor_tracer_" + std::to_string(k) + "_" + moduleName,
                           record.storageFileName, ValueRange{});
        }
        decayFactors_[k] = record.decayFactor;
    }
    // Beneath the canopy the snow's water is the throughfall: its tracers are the canopy's, which
    // the canopy sets up after the snow (LinkTracerInputs at the first step).
    if (!interceptionFirst_)
    {
        LinkTracerInputs();
    }
}

// For tracer 2 beneath a canopy the names are concflux_tracer_2_interception_model,
// concflux_tracer_2_irrigation and concflux_tracer_2_input. Without a canopy the first becomes a
// filler name that is not meant to match a grid.
void schneemodellklasse::LinkTracerInputs()
{
    for (int k = 1; k <= tracerCount; ++k)
    {
        char canopy[64];
        char irrigation[64];
        char input[64];
        std::snprintf(canopy, sizeof canopy, "concflux_tracer_%1d_%s", k,
                      interceptionFirst_ ? "interception_model" : "!!_no_entry_!!");
        std::snprintf(irrigation, sizeof irrigation, "concflux_tracer_%1d_%s", k, "irrigation");
        std::snprintf(input, sizeof input, "concflux_tracer_%1d_%s", k, "input");
        tracerInputs_[k] = gridPool[GetGridIndexOf3(canopy, irrigation, input)].data;
    }
    tracerInputsLinked_ = true;
}

void schneemodellklasse::CloseTracers()
{
    if (controlFlag != 0)
    {
        teilmodellklasse::CloseTracers();
    }
}

void schneemodellklasse::FlushStatistics()
{
    if (controlFlag == 0)
    {
        return;
    }
    for (Statistic* s :
         {&outflowStatistic_, &meltOutflowStatistic_, &totalStatistic_, &snowDaysStatistic_,
          &snowAgeStatistic_, &snowfallStatistic_, &rainfallStatistic_, &albedoStatistic_,
          &snowTempStatistic_, &surfaceTempStatistic_})
    {
        if (s->statistic)
        {
            s->statistic->FlushBuffer();
        }
    }
    FlushGlacierStatistics();
    for (Statistic* s : {&inputMassStatistic_, &mobileMassStatistic_, &depositionStatistic_})
    {
        if (s->statistic)
        {
            s->statistic->FlushBuffer();
        }
    }
    FlushTracerStatistics();
}

// The state has to be written before FreeOwned, which deletes the storages. Disarming afterwards
// keeps a second call from writing again with the grids gone.
void schneemodellklasse::ReleaseModule()
{
    // Only a sub-model that ran: a failed set-up leaves the state of an earlier run in place.
    if (controlFlag > 0 && storageWriteArmed_ != 0 && active != 0)
    {
        WriteStorageFile(true);
    }
    storageWriteArmed_ = 0;
    FreeOwned();
    teilmodellklasse::ReleaseModule();
}

// Each part is reset once it is released, so a repeated call or a grid that was never made passes
// through without effect. The row bounds must still be those of the allocation.
void schneemodellklasse::FreeOwnGrid(OwnGrid& grid)
{
    if (grid.stack != nullptr)
    {
        Delete3DMatrix(grid.stack, grid.firstRow, grid.lastRow);
        grid.stack = nullptr;
    }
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
}

// Called after a failed construction, from ReleaseModule and from the destructor, so it has to
// cope with members that are missing or already freed.
void schneemodellklasse::FreeOwned()
{
    FreeGlacierParts();
    for (OwnGrid* grid : {&solid_, &liquid_, &total_, &snowDays_, &snowAge_, &snowTemp_,
                          &surfaceTemp_, &snowfall_, &rainfall_, &outflow_, &meltOutflow_})
    {
        FreeOwnGrid(*grid);
    }
    for (Statistic* s :
         {&outflowStatistic_, &meltOutflowStatistic_, &totalStatistic_, &snowDaysStatistic_,
          &snowAgeStatistic_, &snowfallStatistic_, &rainfallStatistic_, &albedoStatistic_,
          &snowTempStatistic_, &surfaceTempStatistic_})
    {
        CloseZoneStatistic(*s);
    }
    FreeSlides();
    // The statistics were given copies of the codes and shares, so their zone tables do not point
    // into this memory. std::free accepts the null pointers that a second call finds.
    std::free(subbasinTable_);
    std::free(subbasinIndex_);
    subbasinTable_ = nullptr;
    subbasinIndex_ = nullptr;
    storageFileName_.clear();
}
