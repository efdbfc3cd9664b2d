/*
 * Sets up and feeds the routing of one receiving subbasin: its channels, inflow series,
 * abstractions and reservoirs. The constructor sizes the containers from the counts in the setup.
 * BuildWQTable, SetInflow, SetAblaufModus and SetSpeicherParams then fill them one element at a
 * time, under a running element number that counts channels first, then abstractions, then
 * reservoirs. During the run ReadInflowRow turns one file row per time step into depths and tracer
 * values, and RewindInflows puts the input files back to the start date. Containers are indexed
 * from 1; in those with a row per flow, row 0 is water and rows 1 to n are the tracers.
 */
#include "routing/routingclass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/tracerdefinition.h"
#include "framework/valuerange.h"

namespace
{

// Size handed to TimeSeriesTable::Open for the read buffer of an inflow file.
constexpr std::uint64_t kInflowBufferBytes = 100000;
constexpr int kFirstValueColumn = 5;  // the four date columns come first
// Values at or below this bound count as missing, so the marker -9999 is caught without comparing
// floating-point numbers for equality.
constexpr double kMissingBelow = -9998.0;
constexpr double kVelocityTolerance = 0.005;  // m/s
constexpr int kMaxIterations = 50;
// Size of the name buffer in WriteWQTable, the terminating zero included.
constexpr std::size_t kMaxTableFileName = 101;
constexpr int kTableRule = 79;

// Numbers of the allocation messages of a channel table, in the order of allocation.
constexpr int kFirstColumnAllocation = 1017;
// These three continue the numbering that BuildWQTable counts up from 1017: eleven double columns
// take 1017 to 1027, delay 1028 and floodShare 1029. A further column in that list shifts the
// numbers after it, so these constants would have to move with it.
constexpr int kQausAllocation = 1030;
constexpr int kQvzuqAllocation = 1031;
constexpr int kLastOccupiedAllocation = 1032;

// The storage constant (h) printed from its factor exp(-1/k).
double StorageConstant(double factor)
{
    // The logarithm of 1 is 0 and would make the division below fail, so this factor is printed as
    // 0 h.
    if (factor == 1.0)
    {
        return 0.0;
    }
    // No logarithm exists here; -9999 is printed in place of a constant.
    if (factor <= 0.0)
    {
        return -9999.0;
    }
    // Inverse of exp(-1/k): a factor of 0.9048 gives -1 / -0.1000, about 10 h.
    return -1.0 / std::log(factor);
}

// A dashed line of the table's width, with its line break.
std::string Rule()
{
    return std::string(kTableRule, '-') + "\n";
}

// Elements 1..count of one kind, each started with the description's settings.
template <typename Element>
void CreateElements(int count, const RoutingElementContext& context, std::vector<int>& codes,
                    std::vector<std::unique_ptr<Element>>& elements)
{
    // Both vectors stay empty in this case; the loops over 1..count elsewhere then do not run, so
    // nothing indexes them.
    if (count <= 0)
    {
        return;
    }
    // One slot more than elements, because elements count from 1. Slot 0 of elements stays a null
    // pointer and must not be dereferenced.
    codes.assign(static_cast<std::size_t>(count) + 1, 0);
    elements.resize(static_cast<std::size_t>(count) + 1);
    for (int j = 1; j <= count; ++j)
    {
        elements[j] = std::make_unique<Element>();
        elements[j]->InitElement(context);
    }
}

}  // namespace

// Exceptions do not leave the constructor body: a thrown int code becomes status, and other
// exceptions are mapped to a code as well. The caller has to look at status before using the
// object, since a failure leaves the members after the failing step unset.
routingclass::routingclass(int& status, const SubModelArguments& args,
                           const RoutingDescriptionSetup& setup)
    : modelobject(args.diagStream, args.controlFileCopy, args.writeAsciiGrids,
                  args.writeDoubleGrids, args.initialStateDirectory, args.defaultOutputDirectory,
                  args.cellsPerInstance, args.sendRuns, args.receiveRuns, args.spinUp,
                  args.responseUnits),
      setup_(setup)
{
    status = 0;
    try
    {
        SetModuleName("routingmodel");
        SetDecomposition(args.decomposition);
        ncols = args.ncols;
        nrows = args.nrows;
        firstRow = args.firstRow;
        lastRow = args.lastRow;
        cellsize = args.cellsize;
        nodata = args.nodata_value;
        gridPool = args.gridPool;
        zoneIndex = args.zoneIndex;
        zoneRecords = args.zoneRecords;
        zoneCount = args.zoneCount;
        maxZoneCode = args.maxZoneCode;
        columnRange = args.columnRange;
        outputListCount = args.outputListCount;
        outputListCodes = args.outputListCodes;
        startYear = setup.start.year;
        startMonth = setup.start.month;
        startDay = setup.start.day;
        startHour = setup.start.hour;

        // Slot 0 stands for water and slots 1 to n for the tracers, hence n + 1 values. The decay
        // factors start at 1, which leaves a value unchanged when multiplied.
        const int n = setup.tracerCount;
        Allocate(elementValues_, static_cast<std::size_t>(n) + 1, 0.0, 0);
        Allocate(tracerMix_, static_cast<std::size_t>(n) + 1, 0.0, 0);
        Allocate(decay_, static_cast<std::size_t>(n) + 1, 1.0, 0);
        // A description of its own subbasin alone routes its runoff to the outlet all the same.
        if (setup.subIntervals > 0)
        {
            subIntervals_ = setup.subIntervals;
            AllocateStepRows(subIntervals_, "routingclass()");
        }
        // Channels are numbered through the kinds: tributaries, summed tributaries, inflows. Slot
        // 0 of channels_ and areaShares_ belongs to the receiving subbasin itself, and areaShares_
        // gets additional slots for the members joined by "&". With 2 tributaries, 1 summed
        // tributary, 1 inflow and 3 ampersands there are 5 channel slots and 8 shares.
        const int C = setup.olCount + setup.sumtribCount + setup.inflowCount;
        channels_.resize(static_cast<std::size_t>(C) + 1);
        Allocate(areaShares_, static_cast<std::size_t>(C + setup.ampersandCount) + 1, 0.0, 3);
        channels_[0].code = setup.tgCode;
        areaShares_[0] = setup.abfrel[0][zoneIndex[setup.tgCode]];

        if (setup.inflowCount > 0)
        {
            // The inflow arrays count inflows from 1 on their own, apart from the channel number;
            // SetInflow converts between the two.
            const std::size_t count = static_cast<std::size_t>(setup.inflowCount) + 1;
            inflowTables_.resize(count);
            for (auto& table : inflowTables_)
            {
                table = std::make_unique<TimeSeriesTable>();
            }
            inflowCodes_.assign(count, 0);
            inflowModes_.assign(count, 0);
            inflowFiles_.assign(count, std::string());
            inflowRows_.assign(count, 0);
            inflowColumns_.assign(count, 0);
            inflowValues_.assign(static_cast<std::size_t>(n) + 1, std::vector<double>(count, 0.0));
        }
        // Taken only now, because ElementContext reads members such as gridPool, zoneIndex and the
        // grid extent that are assigned above.
        const RoutingElementContext context = ElementContext();
        CreateElements(setup.abstractionCount, context, abstractionCodes_, abstractions_);
        CreateElements(setup.reservoirCount, context, reservoirCodes_, reservoirs_);
        // Grids are linked only under lake flow control; the condition sits in the loop header, so
        // without it no grid is looked up.
        for (int j = 1; j <= setup.reservoirCount && setup.lakeFlowControl != 0; ++j)
        {
            reservoirs_[j]->LinkLakeGrids(LinkLakeGrids());
        }
        active = 0;
    }
    catch (int code)
    {
        status = code;
    }
    catch (const std::bad_alloc&)
    {
        // Reached by allocations made outside Allocate and AllocateStepRows, such as the resizing
        // of channels_; those two handle bad_alloc themselves.
        if (diagnostics != nullptr)
        {
            *diagnostics << "FATAL: routing: memory allocation error " << DiagStream::kEndEntry;
        }
        status = kMatrixAllocation;
    }
    catch (...)
    {
        status = kConstructorException;
    }
}

// Fills vector with n copies of value and turns an allocation failure into a Fail with
// kMatrixAllocation, number telling the allocations apart in the message. length_error is caught
// too, because assign throws it instead of bad_alloc when n exceeds what a vector can ever hold.
template <typename T>
void routingclass::Allocate(std::vector<T>& vector, std::size_t n, const T& value, int number)
{
    try
    {
        vector.assign(n, value);
    }
    catch (const std::bad_alloc&)
    {
        Fail(kMatrixAllocation, "memory allocation error " + std::to_string(number) + " ");
    }
    catch (const std::length_error&)
    {
        Fail(kMatrixAllocation, "memory allocation error " + std::to_string(number) + " ");
    }
}

// Bundles the settings that abstractions and reservoirs are started with. It mixes setup_ with
// members of this object and its base, so it must not be called before the constructor has
// assigned them.
RoutingElementContext routingclass::ElementContext() const
{
    RoutingElementContext context;
    context.logger = diagnostics;
    context.tracerCount = setup_.tracerCount;
    context.tracers = setup_.tracers;
    context.subbasinCode = setup_.tgCode;
    context.area = setup_.tgArea;
    context.areaFactor = setup_.tgFactor;
    context.timeStep = setup_.timeStep;
    context.initialStateDirectory = InitialStateDirectory;
    context.outputDirectory = DefaultOutputDirectory;
    context.gridPool = gridPool;
    context.zoneIndex = zoneIndex;
    context.subbasinCount = zoneCount;
    context.maxZoneCode = maxZoneCode;
    context.ncols = ncols;
    context.nrows = nrows;
    context.firstRow = firstRow;
    context.lastRow = lastRow;
    context.columnRange = columnRange;
    context.cellsize = cellsize;
    context.nodata = nodata;
    context.lakeFlowControl = setup_.lakeFlowControl;
    context.lakeReadGrids = setup_.lakeReadGrids;
    context.decayPerStep = setup_.decayPerStep;
    return context;
}

// Collects the grid data pointers a reservoir works on under lake flow control. The links point
// into the grid pool's data, so they hold only as long as those grids do.
LakeGridLinks routingclass::LinkLakeGrids()
{
    const auto data = [this](const char* name) { return gridPool[GetGridIndex(name)].data; };
    // For grids that may be absent: the lookup by FindGrid comes first, and a missing grid gives a
    // null pointer that users of the link have to expect.
    const auto optional = [this](const char* name)
    { return FindGrid(name, true) != 0 ? gridPool[GetGridIndex(name)].data : nullptr; };
    LakeGridLinks links;
    links.lakeCodes = data("lake_codes");
    // The total ponding storage is preferred; where that grid does not exist, the one named
    // "ponding_storage_top" takes its place.
    links.pondingStorage = FindGrid("ponding_storage", true) != 0 ? data("ponding_storage")
                                                                  : data("ponding_storage_top");
    links.maxPondingStorage = data("max_ponding_storage");
    links.zoneGrid = data("zonegrid_soilmodel");
    links.elevation = data("[elevation_model]");
    links.realTranspiration = data("real_transpiration0");
    links.downwardExchange = optional("q_downext");
    links.baseflow = optional("baseflow");
    links.precOnLakes = data("PrecOnLakes");
    // Index 0 stays null, since water is no tracer. The entries for the tracers stay null as well
    // when the setup brings no pondTracers.
    links.pondTracers.assign(static_cast<std::size_t>(setup_.tracerCount) + 1, nullptr);
    for (int t = 1; t <= setup_.tracerCount && setup_.pondTracers != nullptr; ++t)
    {
        links.pondTracers[t] = setup_.pondTracers[t];
    }
    return links;
}

// Derives the kind from the channel's position alone. With 2 tributaries and 1 summed tributary,
// channels 1 and 2 are tributaries, 3 is summed and 4 onwards are inflows. Channel 0, the
// receiving subbasin, would come out as a tributary, so callers start at 1.
ChannelKind routingclass::KindOf(int c) const
{
    if (c <= setup_.olCount)
    {
        return ChannelKind::kTributary;
    }
    if (c <= setup_.olCount + setup_.sumtribCount)
    {
        return ChannelKind::kSummedTributary;
    }
    return ChannelKind::kInflow;
}

// Gives channelRow_ and outletRows_ one row per flow (water, then tracers) with S + 1 values each,
// sub-interval 0 being the spare slot. Both are overwritten with zeros, so a call discards what
// they held. caller only names the place in the message.
void routingclass::AllocateStepRows(int S, const char* caller)
{
    const std::size_t flows = static_cast<std::size_t>(setup_.tracerCount) + 1;
    const std::vector<double> row(static_cast<std::size_t>(S) + 1, 0.0);
    try
    {
        channelRow_.assign(flows, row);
        outletRows_.assign(flows, row);
    }
    catch (const std::bad_alloc&)
    {
        Fail(kMatrixAllocation, std::string("memory allocation error in ") + caller);
    }
}

// Builds the water-level/discharge table of channel c and returns its number of storage elements.
// The steps depend on each other: the rows must be computed before their travel times are checked,
// the travel times give the number of sub-channels, and that number sizes the storage arrays.
int routingclass::BuildWQTable(int c, int code, const std::vector<int>& members, int S,
                               int substitution, const ChannelValues& values, double qmin,
                               double qmax, double intervals)
{
    RoutingChannel& channel = channels_[c];
    channel.code = code;
    // Only a summed tributary has member codes; they are used for the heading of its table file
    // and the release message.
    if (KindOf(c) == ChannelKind::kSummedTributary)
    {
        channel.members = members;
    }
    channel.parameters = ChannelParametersFromEntry(values, qmin, qmax, intervals);
    subIntervals_ = S;
    substitution_ = substitution;
    // The step rows depend on S and the tracer count, not on the channel, so they are allocated
    // once, with the first channel. Hence channel 1 has to be built for the rows to fit S.
    if (c == 1)
    {
        AllocateStepRows(S, "BuildWQTable()");
    }

    wqtab& table = channel.table;
    // n intervals have n + 1 bounds, and rows count from 1: 200 intervals give topRow 201 and
    // vectors of 202 values, whose slot 0 is not a table row.
    table.topRow = static_cast<int>(intervals) + 1;
    const std::size_t rows = static_cast<std::size_t>(table.topRow) + 1;
    // Counts up with each allocation below, so the order of the list decides which number a
    // message shows.
    int number = kFirstColumnAllocation;
    for (std::vector<double>* column :
         {&table.q, &table.depthPerStep, &table.discharge, &table.velocity, &table.velocityMain,
          &table.velocityFlood, &table.travelTime, &table.radiusMain, &table.radiusFlood,
          &table.depthMain, &table.depthFlood})
    {
        Allocate(*column, rows, 0.0, number++);
    }
    Allocate(table.delay, rows, 0, number++);
    Allocate(table.floodShare, rows, 0.0, number);

    ComputeTableRows(channel.parameters, setup_.timeStep, table);
    // Without a finite travel time no sub-channel or delay can be formed.
    for (int i = 1; i <= table.topRow; ++i)
    {
        if (!(std::isfinite(table.travelTime[i]) && table.travelTime[i] >= 0.0))
        {
            Fail(kControlFileError,
                 "error in control file, channel " + std::to_string(c) +
                     " of the routing "
                     "description of subbasin " +
                     std::to_string(setup_.tgCode) +
                     ": no finite travel time at the specific discharge " +
                     std::to_string(table.q[i]) +
                     " l/s/km2 (check qmin, the catchment area and the channel values)");
        }
    }
    // The spread between the travel times of the lowest and the highest table row decides how many
    // sub-channels are needed.
    table.subChannels =
        SubChannelCount(table.travelTime[1], table.travelTime[table.topRow], setup_.timeStep);
    // Two slots more than sub-channels for these two arrays, while Qaus has only one more, its
    // rows counting from 1.
    const std::size_t subChannelSlots = static_cast<std::size_t>(table.subChannels) + 2;
    Allocate(table.Qaus, static_cast<std::size_t>(table.subChannels) + 1,
             std::vector<double>(static_cast<std::size_t>(S) + 1, 0.0), kQausAllocation);
    Allocate(table.qvzuq, subChannelSlots, 0.0, kQvzuqAllocation);
    Allocate(table.lastOccupied, subChannelSlots, 0, kLastOccupiedAllocation);
    // From here on the parameters hold the factors exp(-1/k) instead of the constants in hours.
    // The conversion must happen once per build; WriteWQTable relies on it and turns the factors
    // back with StorageConstant.
    channel.parameters.storageMain = StorageFactor(channel.parameters.storageMain);
    channel.parameters.storageFlood = StorageFactor(channel.parameters.storageFlood);
    ComputeDelays(S, setup_.timeStep, table);
    // Water entering in the last of S sub-intervals leaves up to the largest delay later: a delay
    // of 5 with S = 4 needs 9 values. Slot 0 of delay is left out, being no table row.
    const std::size_t longest =
        static_cast<std::size_t>(*std::max_element(table.delay.begin() + 1, table.delay.end()) + S);
    // retimed_ is shared by the channels and only replaced when a channel needs longer rows, so it
    // ends up with the length of the most demanding one.
    if (retimed_.empty() || retimed_[0].size() < longest)
    {
        try
        {
            retimed_.assign(static_cast<std::size_t>(setup_.tracerCount) + 1,
                            std::vector<double>(longest, 0.0));
        }
        catch (const std::bad_alloc&)
        {
            Fail(kMatrixAllocation, "memory allocation error in BuildWQTable()");
        }
    }
    return table.storageElements;
}

// Forwards to the free function of the same name. The leading "::" is essential here and in the
// three wrappers below: without it the name would find the member itself and not the free
// function.
double routingclass::ManningVelocity(double Q, double B, double& depth, double& radius,
                                     double& velocity, double M, double sqrtSlope, double tolerance,
                                     int maxIterations)
{
    return ::ManningVelocity(Q, B, depth, radius, velocity, M, sqrtSlope, tolerance, maxIterations);
}

// Supplies the free function with the row spacing, the lowest discharge and the interval count of
// channel c, which must have been built before.
int routingclass::FindTableRow(int c, double x)
{
    const ChannelParameters& p = channels_[c].parameters;
    return ::FindTableRow(p.dln, p.qmin, p.intervals, x, setup_.timeStep);
}

// Returns the larger of n and the greatest storage element count among the channels. Passing the
// result on from one subbasin to the next therefore yields the maximum over them.
double routingclass::GetMaxStorageElements(double n)
{
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        n = std::max(n, static_cast<double>(channels_[c].table.storageElements));
    }
    return n;
}

double routingclass::DischargeToDepth(double Q, double A, double dt)
{
    return ::DischargeToDepth(Q, A, dt);
}

double routingclass::DepthToDischarge(double x, double A, double dt)
{
    return ::DepthToDischarge(x, A, dt);
}

// Starts at 1, because slot 0 is the receiving subbasin and has no table.
void routingclass::WriteWQTables()
{
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        WriteWQTable(c);
    }
}

// Writes the table of channel c as a text file into the working directory, replacing a file of
// that name. It has to follow BuildWQTable, as it prints the converted storage factors and the
// finished rows.
void routingclass::WriteWQTable(int c)
{
    const RoutingChannel& channel = channels_[c];
    const ChannelParameters& p = channel.parameters;
    const wqtab& t = channel.table;
    const ChannelKind kind = KindOf(c);
    // Inflows are named by their own code, subbasins by their zone index, each padded to at least
    // three digits: inflow 7 gives "wq_tabZL.007". The differing prefixes keep an inflow and a
    // subbasin with the same number apart.
    char name[kMaxTableFileName];
    if (kind == ChannelKind::kInflow)
    {
        std::snprintf(name, sizeof name, "wq_tabZL.%.3d", channel.code);
    }
    else
    {
        std::snprintf(name, sizeof name, "wq_table.%.3d", zoneIndex[channel.code]);
    }
    // The tables document the channels; the routing itself does not read them, so a table that
    // cannot be written is reported and the run goes on.
    const auto warn = [&]
    {
        if (diagnostics != nullptr)
        {
            *diagnostics << "WARNING: error opening file " << name
                         << " (check user rights or disk space)" << DiagStream::kEndEntry;
        }
    };
    std::FILE* file = std::fopen(name, "w");
    if (file == nullptr)
    {
        warn();
        return;
    }
    if (kind == ChannelKind::kTributary)
    {
        std::fprintf(file,
                     "waterlevel-discharge-table for the channel of subbasin %d to the outlet of "
                     "subbasin %d\n",
                     channel.code, setup_.tgCode);
    }
    else if (kind == ChannelKind::kInflow)
    {
        std::fprintf(file,
                     "waterlevel-discharge-table for the channel of inflow %d to the outlet of "
                     "subbasin %d\n",
                     channel.code, setup_.tgCode);
    }
    else
    {
        std::fprintf(file, "waterlevel-discharge-table for the channel of subbasins %d",
                     channel.code);
        const std::size_t members = channel.members.size();
        // Lists the members but the last with commas; the last follows with "and". Code 2 with
        // members 4, 7 and 9 reads "2, 4, 7 and 9". Writing the bound as m + 1 < members avoids
        // the unsigned wrap-around that members - 1 would give for an empty list.
        for (std::size_t m = 0; m + 1 < members; ++m)
        {
            std::fprintf(file, ", %d", channel.members[m]);
        }
        if (members > 0)
        {
            std::fprintf(file, " and %d", channel.members.back());
        }
        std::fprintf(file, " to the outlet of subbasin %d\n", setup_.tgCode);
    }
    std::fputs("input parameters from the control file:\n", file);
    std::fputs("------------------------------------------\n", file);
    std::fprintf(file, "storage constant mean channel [h] : %7.2f\n",
                 StorageConstant(p.storageMain));
    std::fprintf(file, "storage constant flood plain [h]  : %7.2f\n",
                 StorageConstant(p.storageFlood));
    std::fprintf(file, "width of the mean channel [m]     : %7.2f\n", p.widthMain);
    std::fprintf(file, "width of flood plains  [m]        : %7.2f\n", p.widthFlood);
    std::fprintf(file, "depth of mean channel  [m]        : %7.2f\n", p.depthMain);
    std::fprintf(file, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", p.manningMain);
    std::fprintf(file, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", p.manningFlood);
    // The parameters keep the root of the slope, as Manning's formula needs it; squaring gives
    // back the slope.
    std::fprintf(file, "slope angle            [1/1]      : %7.4f\n", p.sqrtSlope * p.sqrtSlope);
    std::fprintf(file, "channel length         [m]        : %7.1f\n", p.length);
    std::fprintf(file, "catchment area         [km^2]     : %7.2f\n", p.area);
    std::fprintf(file, "min. spec. discharge   [l/s/km^2] : %7.1f\n", p.qmin);
    std::fprintf(file, "max. spec. discharge   [l/s/km^2] : %7.1f\n", p.qmax);
    // Prints the number of table rows, one more than the intervals.
    std::fprintf(file, "intervals for w-q-table[-]        : %7.0f\n", p.intervals + 1.0);
    std::fprintf(file, "sub-intervals (time)   [-]        : %7d  \n", subIntervals_);
    std::fprintf(file, "number of sub-channels            : %7.0f\n",
                 static_cast<double>(t.subChannels));
    std::fprintf(file, "total number of storage elements  : %7d  \n",
                 subIntervals_ + t.storageElements);
    std::fputs(Rule().c_str(), file);
    std::fputs("  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n",
               file);
    std::fputs("     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n",
               file);
    std::fputs(Rule().c_str(), file);
    for (int j = 1; j <= t.topRow; ++j)
    {
        std::fprintf(file,
                     "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   "
                     "%5.3f\n",
                     j, t.depthPerStep[j], t.q[j], t.discharge[j], t.depthMain[j], t.depthFlood[j],
                     t.velocity[j], t.velocityMain[j], t.velocityFlood[j], t.travelTime[j],
                     t.delay[j], t.floodShare[j]);
    }
    // The error flag must be read before fclose, after which the stream may not be touched. fclose
    // stands first in the condition below so that the file is closed in either case, and its own
    // result counts too, since buffered data may fail to reach the disk only then.
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed)
    {
        // A table cut short is removed, so that it cannot be taken for a complete one.
        std::remove(name);
        warn();
    }
}

// Stores an inflow's settings and, for an extern one, opens its file at the start date.
// entry.codes must not be empty, as its first code is taken.
void routingclass::SetInflow(int elementNumber, const ChannelEntry& entry)
{
    // From the running channel number to the inflow's own: with 2 tributaries and 1 summed
    // tributary, channel 5 is inflow 2.
    const int j = elementNumber - setup_.olCount - setup_.sumtribCount;
    const int code = entry.codes.front();
    inflowCodes_[j] = code;
    inflowModes_[j] = entry.inflowMode;
    // Constant and intern inflows need no file. The constant goes into the water row; an intern
    // inflow starts at 0, and the tracer values of both keep their initial 0.
    if (entry.inflowMode != kInflowExtern)
    {
        inflowValues_[0][j] = entry.inflowMode == kInflowConstant ? entry.constant : 0.0;
        return;
    }
    // File, row and column are kept because PositionInflow reads them from here, also when
    // RewindInflows opens the file again.
    inflowFiles_[j] = entry.fileName;
    inflowRows_[j] = entry.row;
    inflowColumns_[j] = entry.column;
    PositionInflow(j, true);
}

// Opens the file of inflow j, goes to the row where the search begins, seeks the start date and
// checks the columns. It serves both the first set-up and a rewind; setUp only decides whether the
// minutes warning is logged, so that a rewind does not repeat it.
void routingclass::PositionInflow(int j, bool setUp)
{
    // A fresh table replaces the former one, so a rewind carries over no buffer, position or
    // failure state.
    inflowTables_[j] = std::make_unique<TimeSeriesTable>();
    TimeSeriesTable& table = *inflowTables_[j];
    const std::string& file = inflowFiles_[j];
    const long startRow = inflowRows_[j];
    const int column = inflowColumns_[j];
    const int headerLines = table.Open(file, kInflowBufferBytes);
    if (table.GetState() == TimeSeriesTable::kCannotOpen)
    {
        Fail(kRoutingFileOpen, "error opening " + file + " for inflow " + std::to_string(j) + ": " +
                                   table.FailedCause());
    }
    // A malformed line shows in FailedLine, separately from the table's state, so this check is
    // repeated after opening, after each skipped row and after the date search. It comes before
    // the tests for the end, which would otherwise report a bad line as a missing row or date.
    const auto failOnFormat = [&]
    {
        if (table.FailedLine() > 0)
        {
            Fail(kTimeSeriesFormat,
                 TimeSeriesFormatMessage(table) + " for inflow " + std::to_string(j));
        }
    };
    failOnFormat();
    // The row counts the file's lines from 1 with the header lines: the search begins there.
    for (long counter = headerLines; counter < startRow - 1; ++counter)
    {
        table.NextRow();
        failOnFormat();
        if (table.GetState() == TimeSeriesTable::kEnd)
        {
            Fail(kRoutingSearch, "error searching in " + file + " for row " +
                                     std::to_string(startRow) +
                                     "\nactual reached row: " + std::to_string(counter));
        }
    }
    const RoutingDate& start = setup_.start;
    table.MoveRow(-1);
    const DateSearch found = SeekDate(table, start);
    failOnFormat();
    // Both results mean that the date was not found; kOtherDayEnd additionally gets a note on how
    // the file counts the end of a day.
    if (found == DateSearch::kEnd || found == DateSearch::kOtherDayEnd)
    {
        Fail(kRoutingSearch,
             "starting date " + std::to_string(start.day) + "." + std::to_string(start.month) +
                 "." + std::to_string(start.year) + ", " + std::to_string(start.hour) + ". h in " +
                 file + " not found (search started at row " + std::to_string(startRow) + ")" +
                 (found == DateSearch::kOtherDayEnd ? ": " + DayEndNote(table, start) : ""));
    }
    const int n = setup_.tracerCount;
    // Columns count the file's columns from 1 with the date: a date column holds no discharge.
    if (column < kFirstValueColumn)
    {
        Fail(kRoutingSearch, "the column " + std::to_string(column) + " of inflow " +
                                 std::to_string(j) + " in " + file +
                                 " is a date column: the values begin in column " +
                                 std::to_string(kFirstValueColumn));
    }
    // ValuesPerRow leaves out the four date columns, and the tracers follow the water column
    // directly. Water in column 6 with 2 tracers needs 6 + 2 - 4 = 4 values per row: one before
    // it, the water and two tracers.
    if (table.ValuesPerRow() < column + n - 4)
    {
        Fail(kRoutingSearch, "there is not the required number of columns in " + file +
                                 " for reading ZL[" + std::to_string(j) + "] and the follwoing " +
                                 std::to_string(n) + " tracer values starting from column " +
                                 std::to_string(column));
    }
    const std::string minutes =
        MinutesColumnWarning(table, column - kFirstValueColumn,
                             "inflow ZL " + std::to_string(inflowCodes_[j]) + " in m3/s");
    if (setUp && !minutes.empty() && diagnostics != nullptr)
    {
        *diagnostics << "WARNING: " << minutes.c_str() << DiagStream::kEndEntry;
    }
    // Reading the start row at once brings a negative value to light during positioning. The table
    // is not moved on, so ReadInflowRow still finds this row for the first step.
    for (int k = 0; k <= n; ++k)
    {
        inflowValues_[k][j] = InflowRowValue(j, k);
    }
}

// Value k of inflow j in the current row: 0 is the water, k > 0 tracer k. The file column counts
// from 1 with the date, the table's index from 0 without it: column 7 and tracer 1 give index 7 -
// 5 + 1 = 3.
double routingclass::InflowRowValue(int j, int k)
{
    const TimeSeriesTable& table = *inflowTables_[j];
    const double value = table.GetValue(inflowColumns_[j] - kFirstValueColumn + k);
    // This test must precede the one for negative values, or the missing marker would end the run.
    // A missing value counts as no inflow, or as a concentration of 0.
    if (value <= kMissingBelow)
    {
        return 0.0;
    }
    // What is left below 0 lies above -9998 and is a fault. The message names the row by its date,
    // so that it can be found in the file.
    if (value < 0.0)
    {
        int year = 0, month = 0, day = 0, hour = 0;
        table.GetDate(year, month, day, hour);
        const std::string place = FilePlace(table.FileName()) + ", row of " + std::to_string(day) +
                                  "." + std::to_string(month) + "." + std::to_string(year) + " " +
                                  std::to_string(hour) + " h";
        const std::string key = k == 0 ? "inflow ZL " + std::to_string(inflowCodes_[j])
                                       : "tracer " + std::to_string(k) + " of inflow ZL " +
                                             std::to_string(inflowCodes_[j]);
        Fail(kTimeSeriesFormat,
             RangeMessage(place, key, value,
                          ValueRange{0.0, ValueRange::kNone, k == 0 ? "m3/s" : ""}) +
                 " (-9999 marks a missing value)");
    }
    return value;
}

// Writes the current row of each extern inflow into outflow for the given step and moves its table
// on by one row. The file must therefore hold the steps without gaps, and a second call for the
// same step would meet the next row and fail on the date.
void routingclass::ReadInflowRow(std::vector<std::vector<double>>& outflow, long year, long month,
                                 long day, long hour)
{
    const int firstInflowChannel = setup_.olCount + setup_.sumtribCount;
    for (int j = 1; j <= setup_.inflowCount; ++j)
    {
        // Constant and intern inflows have no table to read; their entries in outflow are left as
        // they are.
        if (inflowModes_[j] != kInflowExtern)
        {
            continue;
        }
        TimeSeriesTable& table = *inflowTables_[j];
        const std::string& file = inflowFiles_[j];
        const int code = inflowCodes_[j];
        const bool holdsRow = table.CurrentRow() >= 0 && table.CurrentRow() < table.RowsInBuffer();
        const RoutingDate step{static_cast<int>(year), static_cast<int>(month),
                               static_cast<int>(day), static_cast<int>(hour)};
        // The end is tested here and not after NextRow below, so a file whose last row belongs to
        // the last step runs through without a fault.
        if (table.GetState() == TimeSeriesTable::kEnd || !holdsRow)
        {
            // A malformed row ends the rows that can be read before the file's end does.
            if (table.FailedLine() > 0)
            {
                Fail(kTimeSeriesFormat,
                     TimeSeriesFormatMessage(table) + " for inflow " + std::to_string(code));
            }
            Fail(kTimeSeriesEnd, "error reading from " + file +
                                     " (or from its buffer) for inflow " + std::to_string(code) +
                                     "\nreached end of file! " + TimeSeriesEndNote(table, step));
        }
        RoutingDate row;
        table.GetDate(row.year, row.month, row.day, row.hour);
        // Only the file's year is converted; the step's year must already be complete for the
        // comparison.
        row.year = CenturyYear(row.year);
        if (!(row == step))
        {
            const auto date = [](const RoutingDate& d)
            {
                return std::to_string(d.year) + "." + std::to_string(d.month) + "." +
                       std::to_string(d.day) + ", " + std::to_string(d.hour) + ". h";
            };
            // A differing date ends the run instead of being searched for. Where the two dates
            // differ only in how the end of the day is written, the message gets a note on that.
            Fail(kTimeSeriesDate,
                 "error comparing dates in " + file + ":\n     read: " + date(row) +
                     ",\nshould be: " + date(step) + ".\n" +
                     (OtherDayEnd(row, step) ? DayEndNote(table, step) + "\n" : std::string()));
        }
        const auto value = [&](int k) { return InflowRowValue(j, k); };
        // Inflows lie behind the subbasins in outflow: with 10 zones, inflow code 3 uses index 13.
        // The array has to reach to zoneCount plus the highest inflow code.
        const int index = zoneCount + code;
        const double area = channels_[firstInflowChannel + j].parameters.area;
        // The discharge in m3/s becomes a depth per time step over the area of the inflow's own
        // channel, the form in which DischargeToDepth returns it. That area must be set by
        // BuildWQTable before. Tracer values are passed on unchanged.
        outflow[0][index] = DischargeToDepth(value(0), area, setup_.timeStep);
        for (int l = 1; l <= setup_.tracerCount; ++l)
        {
            outflow[l][index] = value(l);
        }
        table.NextRow();
    }
}

// Puts the extern inflows and the abstractions' inputs back to the start date, so that the period
// can be run once more. Constant and intern inflows have no position to restore.
void routingclass::RewindInflows()
{
    for (int j = 1; j <= setup_.inflowCount; ++j)
    {
        if (inflowModes_[j] == kInflowExtern)
        {
            PositionInflow(j, false);
        }
    }
    for (int j = 1; j <= setup_.abstractionCount; ++j)
    {
        abstractions_[j]->RewindInput(setup_.start);
    }
}

// Reads the abstraction with the given running number from its entry; S is used only where no
// channel has set the step rows.
void routingclass::SetAblaufModus(int elementNumber, DescriptionText& text,
                                  const DescriptionText::Entry& entry, int S)
{
    // Abstractions follow the channels: with 3 channels, element 5 is abstraction 2.
    const int j = elementNumber - ChannelCount();
    // Without channels BuildWQTable does not run, so the step rows are made here unless they exist
    // already, from the constructor or an earlier element. Allocating again would clear them.
    if (ChannelCount() == 0 && !HasStepRows())
    {
        subIntervals_ = S;
        AllocateStepRows(S, "SetAblaufModus()");
    }
    // Parsing is confined to the entry that Enter selects, so it has to be called first. The code
    // is known only after parsing.
    text.Enter(entry);
    abstractions_[j]->ParseAbstraction(text, setup_.start);
    abstractionCodes_[j] = abstractions_[j]->Code();
}

// Sets up the reservoir with the given running number: reads its entry, builds its level-volume
// table, opens its output and brings volume and lake level into agreement.
void routingclass::SetSpeicherParams(int elementNumber, DescriptionText& text,
                                     const DescriptionText::Entry& entry, int S)
{
    // Reservoirs come last: with 3 channels and 2 abstractions, element 6 is reservoir 1.
    const int j = elementNumber - ChannelCount() - setup_.abstractionCount;
    if (ChannelCount() == 0 && !HasStepRows())
    {
        subIntervals_ = S;
        AllocateStepRows(S, "SetSpeicherParams()\n");
    }
    text.Enter(entry);
    SP_class& reservoir = *reservoirs_[j];
    reservoir.ParseReservoir(text);
    reservoirCodes_[j] = reservoir.Code();
    // Has to come before the volume or level is set below, since both relate to this table.
    reservoir.BuildLevelVolumeTable();
    reservoir.OpenOutputFile();
    // Either the lake cells determine the volume, or the reservoir's own first state value
    // determines the level. StartLakesOnCells makes the same choice.
    if (setup_.lakeReadGrids != 0)
    {
        reservoir.VolumeFromLakeCells();
    }
    else
    {
        reservoir.UpdateLevel(reservoir.State()[0]);
    }
}

// Repeats the choice made in SetSpeicherParams for the reservoirs under lake flow control; without
// that control it does nothing.
void routingclass::StartLakesOnCells()
{
    for (int j = 1; j <= setup_.reservoirCount && setup_.lakeFlowControl != 0; ++j)
    {
        SP_class& reservoir = *reservoirs_[j];
        if (setup_.lakeReadGrids != 0)
        {
            reservoir.VolumeFromLakeCells();
        }
        else
        {
            reservoir.UpdateLevel(reservoir.State()[0]);
        }
    }
}

// Unlike StartLakesOnCells, this goes from the reservoir's state to the level whatever
// lakeReadGrids says, so the state is kept and not replaced by a volume taken from the cells.
void routingclass::SpreadLakesOnCells()
{
    for (int j = 1; j <= setup_.reservoirCount && setup_.lakeFlowControl != 0; ++j)
    {
        SP_class& reservoir = *reservoirs_[j];
        reservoir.UpdateLevel(reservoir.State()[0]);
    }
}

// The reservoirs read from the same stream one after another, in text order. The start release is
// set directly after a reservoir's rules, as it depends on the start date and those rules must be
// in place.
void routingclass::ReadReservoirRules(std::FILE* file)
{
    for (int j = 1; j <= setup_.reservoirCount; ++j)
    {
        reservoirs_[j]->ReadRules(file);
        reservoirs_[j]->SetStartRelease(setup_.start, setup_.timeStep);
    }
}

// As for the reservoirs, the abstractions share one stream and read in their numbered order.
void routingclass::ReadAbstractionRules(std::FILE* file)
{
    for (int j = 1; j <= setup_.abstractionCount; ++j)
    {
        abstractions_[j]->ReadRules(file);
    }
}

// Hands flag on unchanged to the abstractions and reservoirs. The elements must still exist, so
// ReleaseModule calls it before clearing them.
void routingclass::FlushElementOutputs(int flag)
{
    for (int j = 1; j <= setup_.abstractionCount; ++j)
    {
        abstractions_[j]->FlushOutput(flag);
    }
    for (int j = 1; j <= setup_.reservoirCount; ++j)
    {
        reservoirs_[j]->FlushOutput(flag);
    }
}

// Only the pointers are kept: the arrays remain the caller's, must outlive their use here, and are
// not freed by ReleaseModule.
void routingclass::SetMaxIrrigArrays(double** maxIrrig, double** maxIrrigFromReservoirs)
{
    maxIrrig_ = maxIrrig;
    maxIrrigFromReservoirs_ = maxIrrigFromReservoirs;
}

void routingclass::SetIrrigationDemand(ZoneRecord* demand)
{
    irrigationDemand_ = demand;
}

// Both pointers refer to the caller's arrays, so entries changed through them are seen by whoever
// else holds the arrays.
void routingclass::SetIrrigationLedger(double* owed, unsigned char* served)
{
    irrigationOwed_ = owed;
    irrigationServed_ = served;
}

double routingclass::GetAbstractedDischarge()
{
    return abstractedDischarge_;
}

// Logs what is released, flushes the outputs, then empties the containers. Afterwards the counts
// in setup_ no longer match the vectors, so methods that loop over elements must not be called any
// more.
void routingclass::ReleaseModule()
{
    // A repeated call returns here; going on would index vectors that are already empty.
    if (released_)
    {
        return;
    }
    released_ = true;
    // The message is put together before anything is cleared, because it takes the codes from the
    // channels and the element lists.
    std::string entry = " free memory TG " + std::to_string(setup_.tgCode);
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        const RoutingChannel& channel = channels_[c];
        entry += ", OL " + std::to_string(c) + " (Subb. " + std::to_string(channel.code);
        if (KindOf(c) == ChannelKind::kInflow)
        {
            entry += ", (only ZL's)";
            continue;
        }
        for (int member : channel.members)
        {
            entry += ", " + std::to_string(member);
        }
        entry += ")";
    }
    if (setup_.inflowCount > 0)
    {
        entry += ", --> ZLs...";
        for (int j = 1; j <= setup_.inflowCount; ++j)
        {
            entry += std::string(" ") + std::to_string(inflowCodes_[j]) + ",";
            // The inflow files are closed explicitly here, before their tables are destroyed
            // below.
            inflowTables_[j]->Close();
        }
    }
    if (setup_.abstractionCount > 0)
    {
        entry += ", --> ALs...";
        for (int j = 1; j <= setup_.abstractionCount; ++j)
        {
            entry += std::string(" ") + std::to_string(abstractionCodes_[j]) + ",";
        }
    }
    if (setup_.reservoirCount > 0)
    {
        entry += ", --> SPs...";
        for (int j = 1; j <= setup_.reservoirCount; ++j)
        {
            entry += std::string(" ") + std::to_string(j) + " ";
        }
    }
    entry += " Rest... ok";
    if (diagnostics != nullptr)
    {
        *diagnostics << entry << DiagStream::kEndEntry;
    }
    // Must stand before the clearing: it calls the abstractions and reservoirs, and their pending
    // output would be out of reach once they are destroyed.
    FlushElementOutputs(1);
    inflowTables_.clear();
    abstractions_.clear();
    reservoirs_.clear();
    channels_.clear();
    areaShares_.clear();
    channelRow_.clear();
    outletRows_.clear();
    elementValues_.clear();
    // The base class comes last, after the elements that hold links to its logger and grids are
    // gone.
    modelobject::ReleaseModule();
}
