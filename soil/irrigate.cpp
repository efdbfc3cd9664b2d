// The irrigation sub-model: construction, wiring, tracers and release; the step is in
// irrigate_run.cpp.
#include "soil/irrigate.h"

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/tracerrecord.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "tables/irrigationrule.h"

namespace
{

constexpr int kStatisticDecimals = 5;
constexpr const char* kStatisticLabel = "Name des GWSTANDstatfiles fuer ";
// Common opening of the fatal texts below; each setter appends which routing array is null.
constexpr const char* kRoutingMissing =
    "if irrigation is modelled, also routing has to be modelled!";

}  // namespace

// The table pointers are copied before the set-up runs, because Construct hands them to the zone
// statistics and takes the rule count from them. With a nonzero spinUp Construct is skipped, the
// grid pointers stay null, and Active() keeps the guarded methods away from them.
irrigationclass::irrigationclass(int& status, const SubModelArguments& args,
                                 const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    statisticTable_ = args.statisticTable;
    statisticCapacity_ = args.statisticCapacity;
    rules_ = args.irrigationTable;
    ConstructOwnPart(status,
                     [this]
                     {
                         if (spinUp == 0)
                         {
                             Construct();
                         }
                     });
    // Construct can end after the first statistic is open and before the second, so a failed
    // status releases whatever was reached.
    if (status != 0)
    {
        FreeOwned();
    }
}

irrigationclass::~irrigationclass()
{
    // A set-up that failed part-way through the tracers still closes what it opened.
    if (tracerRecords != nullptr)
    {
        // The qualified call goes past this class's own CloseTracers, which does nothing unless
        // Active() holds.
        teilmodellklasse::CloseTracers();
    }
    FreeOwned();
}

void irrigationclass::Construct()
{
    // Checked first, since the steps below write messages through one pointer and look up grids
    // through the other.
    if (diagnostics == nullptr || gridPool == nullptr)
    {
        throw kConstructorException;
    }
    *diagnostics << "file "
                 << "irrigate"
                 << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
    // It runs once per model step; its daily amounts count whole steps of the day.
    const std::string place = SectionPlace(moduleName);
    CheckStepFitsDay(*diagnostics, place, timeStep);
    char lineRest[kTextBufferSize];
    // The two reads follow the order of the control file: the groundwater line comes before the
    // surface-water line.
    ReadTwoValues(controlFile, "%s%d", &files_.groundwaterFile, &files_.groundwaterCode,
                  kStatisticLabel, lineRest);
    ReadTwoValues(controlFile, "%s%d", &files_.surfaceFile, &files_.surfaceCode, kStatisticLabel,
                  lineRest);
    CloseControlFile();
    CheckStatisticCode(*diagnostics, place, "code of the groundwater irrigation statistic",
                       files_.groundwaterCode);
    CheckStatisticCode(*diagnostics, place, "code of the surface-water irrigation statistic",
                       files_.surfaceCode);
    // Rules start at position 1, so entry 0 is free to carry their number in its code field.
    // Without a table the count is 0.
    ruleCount_ = rules_ != nullptr ? rules_[0].code : 0;

    regions_ = Required("MPIRegions");
    // Only the presence of this grid is demanded; its pointer is not kept.
    Required("MPIHelper");
    subbasins_ = Required("zonegrid_soilmodel");
    codes_ = Required("irrigation_codes");
    // Has to follow the line above, as the scan reads codes_.
    WarnOfCodesBelowZero();
    amounts_ = Required("irrigation_amounts");
    precipitation_ = Required("precipitation");
    rootMoisture_ = Required("SB_1_grid");
    lowThreshold_ = Required("SBLOW_grid");
    highThreshold_ = Required("SBHIGH_grid");
    etrToEtp_ = Required("ETR2ETP");
    char rootDepth[32];
    // Builds the name "root_depth1", the grid of the first land-use layer.
    std::snprintf(rootDepth, sizeof rootDepth, "%s%d", "root_depth", 1);
    rootDepth_ = Required(rootDepth);
    maxPumping_ = Required("Max_Pumping");

    // Subbasins are indexed 0..zoneCount, hence one entry more than zones: 4 zones give 5 entries.
    // A negative zoneCount counts as 0 and still leaves entry 0.
    const std::size_t subbasins = static_cast<std::size_t>(std::max(zoneCount, 0)) + 1;
    demand_.assign(subbasins, ZoneRecord{});
    // Only code and share come from the soil model's records; the other fields keep their initial
    // values. Without records all entries stay that way.
    for (int s = 0; zoneRecords != nullptr && s <= zoneCount; ++s)
    {
        demand_[s].code = zoneRecords[s].code;
        demand_[s].share = zoneRecords[s].share;
    }
    // Room for the sums of every zone in every row: no allocation in the steps.
    demandSums_.Resize(zoneCount, subbasins * static_cast<std::size_t>(lastRow - firstRow + 2));
    meanDemand_.assign(subbasins, 0.0);
    // A share of 1.0 means that the demand is delivered in full, the state before any sharing has
    // been computed.
    delivered_.assign(subbasins, 1.0);
    catchmentRatio_.assign(subbasins, 1.0);
    reservoirWater_.assign(subbasins, 0.0);
    // Both statistics are opened after the grid lookups, so a set-up that ends at a missing grid
    // has none of them to close.
    OpenZoneStatistic(groundwaterStatistic_, files_.groundwaterFile, files_.groundwaterCode,
                      kStatisticDecimals, "irrigation water amount from groundwater [mm]",
                      moduleName, statisticTable_, statisticCapacity_);
    OpenZoneStatistic(surfaceStatistic_, files_.surfaceFile, files_.surfaceCode, kStatisticDecimals,
                      "irrigation water amount from  surface water [mm]", moduleName,
                      statisticTable_, statisticCapacity_);
}

// Each instance scans its own cells for the first hit and a count, then the results are combined.
// All instances have to enter together, including those without a hit.
void irrigationclass::WarnOfCodesBelowZero()
{
    // A code at or below 0 gives the cell no rule: it is not irrigated. 0 says so; a code below
    // 0 other than nodata most likely stands for a type lost by a typo.
    CellFault first;
    long count = 0;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        // The row's column range is clipped to the grid: 0..12 with ncols 10 scans 1..10. Without
        // ranges the whole row is scanned.
        const int from = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int to = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
        for (int c = from; c <= to; ++c)
        {
            const double code = codes_[r][c];
            if (OwnCell(r, c) && code < 0.0 && code != nodata)
            {
                // Row 0 stands for "nothing found yet", so later hits only raise the count: hits
                // in rows 3 and 7 keep row 3 and count 2.
                first = first.row == 0 ? CellFault{r, c, code} : first;
                ++count;
            }
        }
    }
    const CellFault fault = Alone() ? first : FirstCellFaultOverInstances(first);
    long total = count;
    if (!Alone())
    {
        // Called before the test of fault.row and whatever the local count is, because a
        // collective call blocks if an instance stays out. Counts of 2, 0 and 3 give 5 everywhere.
        MPI_Allreduce(&count, &total, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    }
    if (fault.row != 0)
    {
        // The index is used unchecked; this rests on Construct having already required the same
        // grid.
        const int entry = FindGrid("irrigation_codes", false);
        const char* file = gridPool[entry].fileName != nullptr ? gridPool[entry].fileName : "";
        WarnValue(*diagnostics, CellPlace("irrigation_codes", file, fault.row, fault.column),
                  "irrigation code", fault.value,
                  "below 0 a cell has no irrigation rule and is not irrigated (" +
                      std::to_string(total) + " cell(s) alike)");
    }
}

// The pointer leads into demand_, entries 0..zoneCount, and stays valid only while that vector is
// not resized and this object lives.
ZoneRecord* irrigationclass::GetIrrigationDemand()
{
    return Active() ? demand_.data() : nullptr;
}

// Only the pointer is kept and it is not freed here, so the records must outlive their use by this
// object.
void irrigationclass::SetRiverLinkRecords(RiverLinkRecord* records)
{
    riverLinks_ = records;
}

void irrigationclass::SetQgArray(SubbasinFlowArray arrays)
{
    runoff_ = arrays;
}

void irrigationclass::RequireRoutingArray(bool present, const char* text)
{
    // The routing keeps its arrays on the first instance alone: its word holds for all.
    int missing = (Alone() || rank == 0) && !present ? 1 : 0;
    if (!Alone())
    {
        // Replaces the local value by that of rank 0, so that all instances take the same branch
        // below. A null pointer on another rank is therefore no error.
        MPI_Bcast(&missing, 1, MPI_INT, 0, MPI_COMM_WORLD);
    }
    if (missing != 0)
    {
        Fail(kNoIrrigationRouting, text);
    }
}

void irrigationclass::SetMaxIrrigation(double** maxIrrig, double** maxIrrigFromReservoirs)
{
    // Leaving here skips the broadcasts below, so the instances must agree on being active or the
    // others would wait.
    if (!Active())
    {
        return;
    }
    RequireRoutingArray(
        maxIrrig != nullptr,
        (std::string(kRoutingMissing) + "\n(Adress of array maxirrig[] is NULL\n").c_str());
    RequireRoutingArray(
        maxIrrigFromReservoirs != nullptr,
        (std::string(kRoutingMissing) + "\n(Adress of array maxirrigFromReservoirs[] is NULL\n")
            .c_str());
    // Stored only after both checks. On instances other than the first these may be null, so they
    // must not be dereferenced there.
    maxIrrig_ = maxIrrig;
    maxIrrigFromReservoirs_ = maxIrrigFromReservoirs;
}

void irrigationclass::SetRoutingTargets(int** targets)
{
    if (!Active())
    {
        return;
    }
    RequireRoutingArray(
        targets != nullptr,
        (std::string(kRoutingMissing) + " \n(Adress of array routing-target is NULL)\n").c_str());
    // As with the other routing arrays, this may be null beyond the first instance.
    routingTargets_ = targets;
}

void irrigationclass::SetAbfrel(double** abfrel)
{
    if (!Active())
    {
        return;
    }
    RequireRoutingArray(
        abfrel != nullptr,
        (std::string(kRoutingMissing) + " \n(Adress of array abfrel is NULL)\n").c_str());
    abfrel_ = abfrel;
}

// An inactive model reports success with status 0. Exceptions from the grid lookups are turned
// into a status and do not reach the caller.
void irrigationclass::InitTracers(int& status, int count, TracerDefinition* table,
                                  StatisticEntry* statisticTable, int statisticCount)
{
    status = 0;
    if (!Active())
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
        // Tracer numbers serve directly as indices, so entry 0 stays null: 2 tracers need 3
        // entries.
        tracerInputs_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
        for (int t = 1; t <= tracerCount; ++t)
        {
            char name[64];
            // Tracer 1 gives "concflux_tracer_1_input".
            std::snprintf(name, sizeof name, "concflux_tracer_%1d_%s", t, "input");
            tracerInputs_[t] = Required(name);
        }
    }
    catch (int code)
    {
        // A thrown int is itself the error code and is passed on; anything else becomes the
        // general code below.
        status = code;
    }
    catch (...)
    {
        status = kConstructorException;
    }
}

// Does nothing until tracerCount is at least 1. Unlike InitTracers it catches nothing, so an
// exception from a lookup reaches the caller.
void irrigationclass::LinkTracerStorage()
{
    if (!Active() || tracerCount < 1)
    {
        return;
    }
    soilTracers_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int t = 1; t <= tracerCount; ++t)
    {
        char name[64];
        std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "unsatzon_model");
        soilTracers_[t] = Required(name);
    }
}

void irrigationclass::FlushStatistics()
{
    if (!Active())
    {
        return;
    }
    for (ZoneStatistic* s : {&groundwaterStatistic_, &surfaceStatistic_})
    {
        // A statistic that was not opened has no object to flush.
        if (s->statistic)
        {
            s->statistic->FlushBuffer();
        }
    }
    FlushTracerStatistics();
}

void irrigationclass::CloseTracers()
{
    if (Active())
    {
        teilmodellklasse::CloseTracers();
        // Drops the links only; the grids themselves are not freed here.
        soilTracers_.clear();
    }
}

void irrigationclass::ReleaseModule()
{
    // The statistics of this class are closed before the base class releases its part.
    FreeOwned();
    teilmodellklasse::ReleaseModule();
}

// Can run several times on one object, after a failed construction, from ReleaseModule and from
// the destructor, so closing has to tolerate a statistic already closed or never opened.
void irrigationclass::FreeOwned()
{
    CloseZoneStatistic(groundwaterStatistic_);
    CloseZoneStatistic(surfaceStatistic_);
}
