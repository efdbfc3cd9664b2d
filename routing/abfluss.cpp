/*
 * Builds the routing network of the subbasins on the first instance, checks it, and writes its
 * statistics when it is released. The descriptions of the control file are first scanned as texts
 * to count their entries, then each becomes a routingclass that works on arrays owned here. Those
 * arrays are indexed by subbasin from 1, and 0 stands for none: no target, no description, no
 * observed column. Checks of the whole network follow once all descriptions exist, and then the
 * statistic and the observed discharge are opened. An error found on the way leaves by Fail or a
 * thrown status code. ReleaseModule writes the results before it frees what they are computed
 * from.
 */
#include "routing/abfluss.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/controlsections.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/gridpool.h"
#include "framework/lakesection.h"
#include "framework/routstatistic.h"
#include "framework/stringhelpers.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/valuerange.h"

namespace
{

constexpr std::uint64_t kObservedBufferBytes = 1000000;
constexpr int kStatisticDigits = 5;
// Turns the time step, which is in minutes, into the days that the tracers' half-lives are given
// in: a step of 360 minutes is 0.25 days.
constexpr double kMinutesPerDay = 60.0 * 24.0;
// The largest shortfall of a channel's cut delays against its travel times that passes unwarned.
constexpr double kCutWithin = 0.1;

// The routing's end of run stays unset until Ctrl-C sets it: its time runs from the start.
SubModelArguments WithoutEndOfRun(SubModelArguments args)
{
    // The argument is a copy, so the caller's end date survives. ConstructNetwork is given the
    // original arguments, from which CheckFitOffset works out the length of the run.
    args.endHour = 0;
    args.endDay = 0;
    args.endMonth = 0;
    args.endYear = 0;
    return args;
}

// The title names the unit that ReadDischargeUnit has read. A number other than 0 or 1 is no fault
// here; it only gets a title that says so.
const char* RoutedTitle(int unit)
{
    if (unit == 0)
    {
        return "routed discharge [mm per subbasin] ";
    }
    if (unit == 1)
    {
        return "routed discharge [ m3 per sec ] ";
    }
    return "routed discharge (unknown measure)";
}

}  // namespace

// The base class is set up with the end of run cleared. After that the instances part: the first
// one builds the network, while the others keep only the flag and the sizes they need. A failure
// reaches the caller through status.
abflussmodellklasse::abflussmodellklasse(int& status, const SubModelArguments& args,
                                         const char* sectionName, int tracerTableCount,
                                         TracerDefinition* tracerTable, int soilReadGridsFlag)
    : teilmodellklasse(WithoutEndOfRun(args), sectionName, true, &status)
{
    startHour = args.startHour;
    startDay = args.startDay;
    startMonth = args.startMonth;
    startYear = args.startYear;
    statisticTable_ = args.statisticTable;
    statisticCapacity_ = args.statisticCapacity;
    // The lake exchange moves one storage grid per tracer on every instance alike.
    tracerTableCount_ = tracerTable != nullptr ? std::max(tracerTableCount, 0) : 0;
    if (rank != 0)
    {
        // The routing works on the first instance; the others only remember that it is on.
        routingActive_ = controlFlag;
        // With controlFlag at 0 the getters return null on this instance, and InitTracers,
        // RewindInput and WriteGoodnessOfFit return at once. The flag must be copied to
        // routingActive_ before it is cleared here, or the instance would forget that routing is
        // on.
        ConstructOwnPart(status, [this] { controlFlag = 0; });
        return;
    }
    routingActive_ = 1;
    ConstructOwnPart(
        status, [&] { ConstructNetwork(args, tracerTableCount, tracerTable, soilReadGridsFlag); });
}

// ReleaseModule may have done both already. FreePrecOnLakes clears its index and its pointer, so a
// second call finds nothing to free.
abflussmodellklasse::~abflussmodellklasse()
{
    FreePrecOnLakes();
    CloseTracers();
}

// The order of the steps matters. The entries of all descriptions are counted before the first is
// built, tracers and lake settings come before the descriptions that receive them, and the checks
// of the network wait until every description has entered its tributaries. The observed file comes
// last, as its columns are checked against the subbasins and its rows against the start date.
void abflussmodellklasse::ConstructNetwork(const SubModelArguments& args, int tracerTableCount,
                                           TracerDefinition* tracerTable, int soilReadGridsFlag)
{
    if (diagnostics != nullptr)
    {
        *diagnostics << "file abfluss, compiled at " << __DATE__ << ", " << __TIME__
                     << DiagStream::kEndEntry;
    }
    // Everything below sizes its arrays by zoneCount and reads the zone tables without testing
    // them again.
    if (zoneRecords == nullptr || zoneIndex == nullptr || zoneCount < 1)
    {
        Fail(kRoutingSubbasin, std::string("the routing of [") + moduleName +
                                   "] has no subbasins to route (no zone records of "
                                   "\"zonegrid_soilmodel\")");
    }
    // Only control flag 2 turns the substitution on. OpenObservedDischarge turns it off again when
    // there is no observed series to take values from.
    substitution_ = controlFlag == 2 ? 1 : 0;
    // This is a starting value. Where there is a lake grid, ReadLakeSettings replaces it by the
    // value of the lake section, or by 0 when the flow control is 0.
    lakeReadGrids_ = soilReadGridsFlag;
    // Must come before the column pairs below, which write into observedColumn_.
    AllocateArrays();

    CheckStepFitsDay(*diagnostics, SectionPlace(moduleName), "time interval", timeStep);
    section_ = ReadRoutingSection(*this, controlFile, diagnostics, moduleName);
    // A pair gives a subbasin the column of the observed file it is compared with. Subbasins
    // without a pair keep column 0 and take no part in the goodness of fit.
    for (const ColumnPair& pair : section_.columnPairs)
    {
        const int index = SubbasinIndex(pair.code);
        if (index == 0)
        {
            Fail(kRoutingSubbasin, "there is no subbasin with code " + std::to_string(pair.code) +
                                       " (column descriptor of [" + moduleName + "])");
        }
        observedColumn_[index] = pair.column;
    }

    std::vector<DescriptionText> texts;
    const ControlFault fault = [this](int code, const std::string& what) { Fail(code, what); };
    const ControlWarning warn = [this](const std::string& what)
    {
        if (diagnostics != nullptr)
        {
            *diagnostics << "WARNING: control file, " << what << DiagStream::kEndEntry;
        }
    };
    // This first pass only counts. The number of inflows in the whole basin must be known before
    // any description is built, because each inflow code is checked against it. Descriptions are
    // numbered from 1 in the order of the control file, and that number is later their index in
    // descriptions_.
    for (std::size_t i = 0; i < section_.descriptions.size(); ++i)
    {
        texts.emplace_back(section_.descriptions[i], static_cast<int>(i) + 1, moduleName, fault,
                           warn);
        const DescriptionText& text = texts.back();
        counts_.ol += text.Count(EntryKind::kOL);
        counts_.sumtrib += text.Count(EntryKind::kSUMTRIB);
        counts_.ampersands += CountSubstrings(text.Text().c_str(), "&");
        counts_.inflows += text.Count(EntryKind::kZL);
        counts_.abstractions += text.Count(EntryKind::kAL);
        counts_.reservoirs += text.Count(EntryKind::kSP);
    }
    counts_.descriptions = static_cast<int>(texts.size());
    if (diagnostics != nullptr)
    {
        const auto log = [this](const char* label, int value)
        { *diagnostics << label << value << DiagStream::kEndEntry; };
        // An "&" adds a tributary but no channel of its own. With 3 OL, 2 "&" and 1 SUMTRIB the
        // log shows 6 tributaries, 3 of them joining at the end and 3 at the start, and 4 routing
        // channels. Inflows are listed apart and are not in that sum.
        log("number inbetween areas (routings)    : ", counts_.descriptions);
        log("number tributaries  total      (OL)  : ",
            counts_.ol + counts_.ampersands + counts_.sumtrib);
        log(" - flowing into another at the end   : ", counts_.ol);
        log(" - flowing into another at the start : ", counts_.ampersands + counts_.sumtrib);
        log("so the total of routingchannels is   : ", counts_.ol + counts_.sumtrib);
        log("number of inflows              (ZL)  : ", counts_.inflows);
        log("number of abstractions         (AL)  : ", counts_.abstractions);
        log("number reservoirs              (SP)  : ", counts_.reservoirs);
    }

    // InitTracers catches its own exceptions and returns a code, which is thrown on here so that
    // construction stops. It also sets tracerCount, which the sizes below depend on, and it needs
    // the number of sub-intervals read above.
    int status = 0;
    InitTracers(status, tracerTableCount, tracerTable, statisticTable_, statisticCapacity_);
    if (status != 0)
    {
        throw status;
    }
    // Tracers and subbasins both count from 1, so each dimension is one longer than its count.
    // With 3 tracers and 10 subbasins there are 4 rows of 11 values, and without tracers one row
    // is left.
    const std::size_t flows = static_cast<std::size_t>(tracerCount) + 1;
    const std::size_t subbasins = static_cast<std::size_t>(zoneCount) + 1;
    maxIrrig_.assign(flows, std::vector<double>(subbasins, 0.0));
    maxIrrigFromReservoirs_.assign(flows, std::vector<double>(subbasins, 0.0));
    irrigationOwed_.assign(subbasins, 0.0);
    irrigationServed_.assign(subbasins, 0);
    // These row pointers go to the descriptions and, through the getters, to other modules. The
    // vectors behind them must not be resized from here on, or the pointers would dangle.
    for (std::size_t l = 0; l < flows; ++l)
    {
        maxIrrigRows_.push_back(maxIrrig_[l].data());
        maxIrrigFromReservoirsRows_.push_back(maxIrrigFromReservoirs_[l].data());
    }
    // Slot 0 stays empty, so that a description's number is its index and 0 can mean "no
    // description" in tgDescription_.
    descriptions_.resize(texts.size() + 1);

    // BuildDescription copies the lake settings and the pointer to the pond tracers into each
    // setup, so both must be final before the first description is built.
    ReadLakeSettings("[lake_model]");
    RegisterPrecOnLakes();
    if (lakeFlowControl_ != 0)
    {
        AllocatePondTracers(1, nrows);
    }
    // One block per time shift holds kFitFields sums for each subbasin in a row: the sums of
    // subbasin i start at kFitFields * i, and those of slot 0 stay unused.
    fitSums_.assign(kShifts, std::vector<double>(subbasins * kFitFields, 0.0));
    fitSumsLog_.assign(kShifts, std::vector<double>(subbasins * kFitFields, 0.0));

    inflowSeen_.assign(static_cast<std::size_t>(counts_.inflows) + 1, false);
    RefuseFractionalLakeCodes();
    // Each call enters its tributaries into target_ and its own subbasin into tgDescription_. The
    // checks after the loop read both arrays and would judge an unfinished network if they ran
    // inside it.
    for (DescriptionText& text : texts)
    {
        BuildDescription(args, text);
    }
    CheckNetwork();
    CheckLakeCells();
    WarnOfSubIntervals();
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        descriptions_[i]->ReadReservoirRules(controlFile);
        descriptions_[i]->ReadAbstractionRules(controlFile);
    }

    // The running maximum is handed from one description to the next, so the value left after the
    // last one covers them all.
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        maxStorageElements_ = descriptions_[i]->GetMaxStorageElements(maxStorageElements_);
    }
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        descriptions_[i]->AdjustAreas();
        descriptions_[i]->WriteWQTables();
        descriptions_[i]->SetMaxIrrigArrays(maxIrrigRows_.data(),
                                            maxIrrigFromReservoirsRows_.data());
        descriptions_[i]->SetIrrigationLedger(irrigationOwed_.data(), irrigationServed_.data());
    }

    CreateStatistic();

    // Inflows take the indices after the subbasins, by their code. With 10 subbasins and 3 inflows
    // there are 14 slots: 1 to 10 for the subbasins and 11 to 13 for the inflows, with slot 0
    // spare.
    const std::size_t indices = subbasins + static_cast<std::size_t>(counts_.inflows);
    channelQueue_.assign(flows, std::vector<double*>(indices, nullptr));
    subintervalRunoff_.assign(
        flows, std::vector<std::vector<double>>(static_cast<std::size_t>(section_.subintervals) + 1,
                                                std::vector<double>(indices, 0.0)));
    // CheckFitOffset returns at once unless the observed file has been opened, so the opening has
    // to come first.
    OpenObservedDischarge();
    CheckFitOffset(args);
    stepCounter_ = 0;
}

// Needs valid zone records and zoneCount. The pointer tables abfrel_ and routingTargets_ are
// filled from the vectors' data, so none of these vectors may change its size afterwards.
void abflussmodellklasse::AllocateArrays()
{
    const std::size_t subbasins = static_cast<std::size_t>(zoneCount) + 1;
    areaShare_.assign(subbasins, 0.0);
    areaFactor_.assign(subbasins, 1.0);
    // Runs from 0 because the zone records have an entry 0 as well. The factors beside the shares
    // start at 1.
    for (int i = 0; i <= zoneCount; ++i)
    {
        areaShare_[i] = zoneRecords[i].share;
    }
    abfrel_ = {areaShare_.data(), areaFactor_.data()};
    // Holds 2 * zoneCount + 1 entries, 21 for 10 subbasins. A 0 marks a free slot, which
    // AddTributary searches for from slot 1 on.
    order_.assign(2 * subbasins - 1, 0);
    target_.assign(subbasins, 0);
    tgDescription_.assign(subbasins, 0);
    routingTargets_ = {order_.data(), target_.data(), tgDescription_.data()};
    observedColumn_.assign(subbasins, 0);
}

// Turns a subbasin code of the control file into its index. It returns 0 for a code outside the
// table or one that no subbasin has, so callers test for 0 before they use the result as an index.
// The range is tested first, as zoneIndex has no entry for a code beyond maxZoneCode.
int abflussmodellklasse::SubbasinIndex(int code) const
{
    if (code < 0 || code > maxZoneCode)
    {
        return 0;
    }
    const int index = zoneIndex[code];
    return index >= 1 && index <= zoneCount ? index : 0;
}

// Takes the lowest free slot of the grid pool, a slot without an internal name being free, and
// registers a new matrix there under the name "PrecOnLakes".
void abflussmodellklasse::RegisterPrecOnLakes()
{
    int free = 0;
    for (int k = 1; k <= kMaxGridIndex && free == 0; ++k)
    {
        if (gridPool[k].internalName == nullptr)
        {
            free = k;
        }
    }
    if (free == 0)
    {
        Fail(kNoFreeGrid,
             "no more free grids in memory, (max. " + std::to_string(kNoFreeGridIndex) + ")!");
    }
    precOnLakes_ = matrix(1, nrows, 1, ncols, nrows);
    RegisterGrid(free, "PrecOnLakes", precOnLakes_, nullptr, 0, "PrecOnLakes", 0, 1, nrows);
    // The index is kept only once the grid is registered. If an error comes between allocation and
    // registration, FreePrecOnLakes still deletes the matrix but leaves the pool slot alone.
    precOnLakesIndex_ = free;
}

// The pool entry goes first, so that it does not outlive the matrix it refers to. Index and
// pointer are tested apart and cleared, which lets ReleaseModule and the destructor both call
// this.
void abflussmodellklasse::FreePrecOnLakes()
{
    if (precOnLakesIndex_ > 0)
    {
        FreeGrid(precOnLakesIndex_);
        precOnLakesIndex_ = 0;
    }
    if (precOnLakes_ != nullptr)
    {
        DeleteMatrix(precOnLakes_, 1, nrows, 1, ncols);
        precOnLakes_ = nullptr;
    }
}

// Checks the subbasin that the text routes (TG), creates its routingclass, and then hands over its
// elements one by one. Besides the object it leaves two traces for the later checks: the
// description's number in tgDescription_, and the receiving subbasin of each tributary in target_.
void abflussmodellklasse::BuildDescription(const SubModelArguments& args, DescriptionText& text)
{
    const int number = text.Number();
    if (diagnostics != nullptr)
    {
        *diagnostics << "reading routing description " << number << DiagStream::kEndEntry;
    }
    const DescriptionEntries entries = ParseChannelEntries(text);
    const int tg = entries.tg.code;
    if (SubbasinIndex(tg) == 0)
    {
        text.Fault(kRoutingSubbasin, "there is no subbasin with code " + std::to_string(tg));
    }
    // A subbasin routed twice would take the second description's outlet and state, while the
    // first would route into a subbasin that no one else reaches.
    if (const int earlier = tgDescription_[SubbasinIndex(tg)]; earlier != 0)
    {
        text.Fault(kRoutingSubbasin, "subbasin " + std::to_string(tg) +
                                         " is the TG of routing descriptions " +
                                         std::to_string(earlier) + " and " +
                                         std::to_string(number) + ": each routes its own subbasin");
    }
    // The outlet's depths are converted over TGArea / TGFactor.
    if (!kPositiveRange.Holds(entries.tg.factor))
    {
        text.Fault(kControlFileError,
                   RangeMessage(SectionPlace("routing_model") + ", TG " + std::to_string(tg), "AF",
                                entries.tg.factor, kPositiveRange));
    }

    // The pointers in the setup lead to arrays of this object, which has to keep them alive and in
    // place as long as the description uses them.
    RoutingDescriptionSetup setup;
    setup.tgCode = tg;
    setup.tgArea = entries.tg.area;
    setup.tgFactor = entries.tg.factor;
    setup.timeStep = timeStep;
    setup.subIntervals = section_.subintervals;
    setup.olCount = text.Count(EntryKind::kOL);
    setup.sumtribCount = text.Count(EntryKind::kSUMTRIB);
    setup.ampersandCount = CountSubstrings(text.Text().c_str(), "&");
    setup.inflowCount = text.Count(EntryKind::kZL);
    setup.abstractionCount = text.Count(EntryKind::kAL);
    setup.reservoirCount = text.Count(EntryKind::kSP);
    setup.abfrel = abfrel_.data();
    setup.tracerCount = tracerCount;
    setup.tracers = tracers;
    setup.lakeFlowControl = lakeFlowControl_;
    setup.lakeReadGrids = lakeReadGrids_;
    // Null tells the description that there is nothing to use. The pond tracers are allocated only
    // when the lake flow control is on.
    setup.decayPerStep = decayPerStep_.empty() ? nullptr : decayPerStep_.data();
    setup.pondTracers = pondTracers_.empty() ? nullptr : pondTracers_.data();
    setup.start = RoutingDate{static_cast<int>(startYear), static_cast<int>(startMonth),
                              static_cast<int>(startDay), static_cast<int>(startHour)};
    int status = 0;
    auto description = std::make_unique<routingclass>(status, args, setup);
    // The constructor reports failure through status rather than by an exception. Throwing here
    // drops the object before it is entered in descriptions_ and tgDescription_.
    if (status != 0)
    {
        throw status;
    }
    // The reference stays valid after the move in the next line, because moving the unique_ptr
    // hands over the pointer and leaves the object where it is.
    routingclass& d = *description;
    descriptions_[number] = std::move(description);
    tgDescription_[SubbasinIndex(tg)] = number;

    const RoutingSection& s = section_;
    // Elements are numbered from 1 across all kinds: channels first in the order of the text, then
    // abstractions, then reservoirs. Two channels, one AL and one SP get the numbers 1, 2, 3 and
    // 4.
    int element = 0;
    for (const ChannelEntry& channel : entries.channels)
    {
        ++element;
        // The first code names the channel itself. Only a summed tributary has more, and those are
        // its members.
        const int code = channel.codes.front();
        if (channel.kind == EntryKind::kZL)
        {
            // This bound and the test for codes below 1 after it must both come before
            // inflowSeen_[code] is read or written, as the array covers 0 to counts_.inflows only.
            if (code > counts_.inflows)
            {
                text.Fault(kRoutingInflow, "there is/are only " + std::to_string(counts_.inflows) +
                                               " inflow(s) for the entire basin,\n but the codes "
                                               "ranges from 1 to at least " +
                                               std::to_string(code) + "! in " + moduleName);
            }
            // An inflow's index follows the subbasins' by its code: each code once, from 1.
            if (code < 1 || inflowSeen_[code])
            {
                text.Fault(kRoutingInflow, "the inflow code " + std::to_string(code) +
                                               (code < 1 ? " is not above 0" : " is given twice") +
                                               ": inflows are numbered 1 to " +
                                               std::to_string(counts_.inflows) + " in " +
                                               moduleName);
            }
            // Since no code is accepted twice and none lies outside 1 to the number of inflows,
            // the codes fill that range without a gap once all descriptions are built.
            inflowSeen_[code] = true;
            d.SetInflow(element, channel);
            d.BuildWQTable(element, code, {}, s.subintervals, substitution_, channel.values, s.qmin,
                           s.qmax, s.tableIntervals);
            WarnOfDefaultValues(text, channel);
            WarnOfCutTranslation(text, d, element, channel);
            continue;
        }
        const bool summed = channel.kind == EntryKind::kSUMTRIB;
        if (SubbasinIndex(code) == 0)
        {
            text.Fault(kRoutingSubbasin,
                       "there cant be a tributary with code " + std::to_string(code) +
                           " for no subbasin (according to zones)" + (summed ? "" : "\n"));
        }
        // Such a channel would be a cycle of one subbasin. It is caught here because the text can
        // still be named as the place of the fault, which CheckNetwork can't do later.
        if (code == tg)
        {
            text.Fault(kRoutingSubbasin,
                       "subbasin " + std::to_string(tg) + ": code of tributary " +
                           std::to_string(element) + " (" + std::to_string(tg) +
                           ") is equal to subbasin code!\nIt is not allowed to rout the outflow "
                           "of a subbasin back into \nthe same subbasin. Use a reservoir instead." +
                           (summed ? "" : "\n"));
        }
        AddTributary(text, code, tg, "tributary");
        // The members are entered as tributaries just like the code of the sum itself. Each of
        // them therefore gets its one target, and a later entry that names it again is refused.
        const std::vector<int> members(channel.codes.begin() + 1, channel.codes.end());
        for (int member : members)
        {
            if (SubbasinIndex(member) == 0 || member == tg)
            {
                text.Fault(kRoutingSubbasin,
                           "the summed tributary " + std::to_string(code) + " lists the code " +
                               std::to_string(member) +
                               (member == tg ? ", the code of its own receiving subbasin"
                                             : ", for no subbasin (according to zones)"));
            }
            AddTributary(text, member, tg, "member of a summed tributary");
        }
        d.BuildWQTable(element, code, members, s.subintervals, substitution_, channel.values,
                       s.qmin, s.qmax, s.tableIntervals);
        WarnOfDefaultValues(text, channel);
        WarnOfCutTranslation(text, d, element, channel);
    }
    // The entries are passed over twice, so that every abstraction is numbered before the first
    // reservoir, in whatever order the text mixes them.
    for (const EntryKind kind : {EntryKind::kAL, EntryKind::kSP})
    {
        for (const DescriptionText::Entry& entry : text.Entries())
        {
            if (entry.kind != kind)
            {
                continue;
            }
            ++element;
            if (kind == EntryKind::kAL)
            {
                d.SetAblaufModus(element, text, entry, s.subintervals);
            }
            else
            {
                d.SetSpeicherParams(element, text, entry, s.subintervals);
            }
        }
    }
}

// Works out the channel's parameters as the table does and reports the value that took the place
// of each 0. It only warns and changes nothing.
void abflussmodellklasse::WarnOfDefaultValues(const DescriptionText& text,
                                              const ChannelEntry& entry)
{
    if (diagnostics == nullptr)
    {
        return;
    }
    // 0 asks for the table's default; a user who typed 0 for a slope or a width should see which
    // value the channel runs with. The storage constants' 0 means no retention and is said where
    // they are read.
    const ChannelParameters p = ChannelParametersFromEntry(entry.values, 1.0, 2.0, 1.0);
    // The order must be that of the entry's values, because the same index k picks the raw value,
    // the default and the name below. The slope is held as its root and is squared for the
    // message: a root of 0.1 is reported as 0.01.
    const double taken[kChannelValueCount] = {
        p.storageMain, p.storageFlood, p.widthMain,    p.widthFlood,
        p.depthMain,   p.manningMain,  p.manningFlood, p.sqrtSlope * p.sqrtSlope,
        p.length,      p.area};
    // Starts behind the two storage constants, for which 0 is a value of its own and not a request
    // for a default.
    for (int k = kStorageFloodValue + 1; k < kChannelValueCount; ++k)
    {
        if (entry.values[static_cast<std::size_t>(k)] == 0.0)
        {
            *diagnostics << "WARNING: channel "
                         << std::string(kEntryKeywords[static_cast<std::size_t>(entry.kind)]) << " "
                         << entry.codes.front() << " (" << text.Where() << "): the "
                         << ChannelValueName(k) << " is 0 and takes the default " << taken[k]
                         << DiagStream::kEndEntry;
        }
    }
}

// Must follow BuildWQTable for channel c, since it reads the table made there. A shortfall up to
// kCutWithin passes in silence; a worst shortfall of 0.234 is reported as 23 %.
void abflussmodellklasse::WarnOfCutTranslation(const DescriptionText& text, const routingclass& d,
                                               int c, const ChannelEntry& entry)
{
    const TranslationShortfall cut =
        CutTranslation(d.Channel(c).table, section_.subintervals, timeStep, kCutWithin);
    if (cut.worst <= kCutWithin || diagnostics == nullptr)
    {
        return;
    }
    *diagnostics << "WARNING: channel "
                 << std::string(kEntryKeywords[static_cast<std::size_t>(entry.kind)]) << " "
                 << entry.codes.front() << " (" << text.Where()
                 << "): its delays, cut to whole sub-intervals, translate its discharges up to "
                 << static_cast<int>(std::round(cut.worst * 100.0))
                 << " % short of the travel times of its w-q table" << DiagStream::kEndEntry;
}

// Gathers the tables of all channels of all descriptions and asks for one number of sub-intervals
// that suits them together. The pointers stay valid during the call because the descriptions are
// complete and no longer change.
void abflussmodellklasse::WarnOfSubIntervals()
{
    std::vector<const wqtab*> tables;
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        for (int c = 1; c <= descriptions_[i]->ChannelCount(); ++c)
        {
            tables.push_back(&descriptions_[i]->Channel(c).table);
        }
    }
    const TranslationShortfall cut =
        CutTranslation(tables, section_.subintervals, timeStep, kCutWithin);
    if (cut.worst <= kCutWithin || diagnostics == nullptr)
    {
        return;
    }
    // One count for all channels: the count that serves one channel alone can leave another
    // short, so that following a channel's own count would only bring a new one.
    *diagnostics << "WARNING: [routing_model]: " << std::to_string(cut.subIntervals)
                 << " sub-intervals per time step (now " << section_.subintervals
                 << ") bring every row of every channel within 10 %" << DiagStream::kEndEntry;
}

// Records that the subbasin flows into the subbasin of tgCode and appends it to order_. The caller
// must have checked that code belongs to a subbasin: index 0 would write into the spare slot. The
// text what only words the fault.
void abflussmodellklasse::AddTributary(DescriptionText& text, int code, int tgCode,
                                       const char* what)
{
    const int index = SubbasinIndex(code);
    // A subbasin flows into one outlet: a second one would route its water twice.
    if (target_[index] != 0)
    {
        text.Fault(kRoutingSubbasin,
                   "subbasin " + std::to_string(code) + " is named as a " + what + " of subbasin " +
                       std::to_string(tgCode) + ", but it flows into subbasin " +
                       std::to_string(static_cast<int>(zoneRecords[target_[index]].code)) +
                       " already: a subbasin is the tributary of one subbasin only");
    }
    // The search can't run out of slots. A subbasin gets here once at most, as a second target is
    // refused above, so at most zoneCount entries are needed and there are twice as many.
    const auto slot = std::find(order_.begin() + 1, order_.end(), 0);
    *slot = index;
    target_[index] = SubbasinIndex(tgCode);
}

// Compares the fit offset with the number of steps of the run and warns where the goodness of fit
// would be empty or the offset has no effect. It never changes the offset.
void abflussmodellklasse::CheckFitOffset(const SubModelArguments& args)
{
    if (!observedOpened_ || diagnostics == nullptr)
    {
        return;
    }
    const std::string place = SectionPlace(moduleName);
    const int offset = section_.fitOffset;
    if (offset < 0)
    {
        WarnValue(*diagnostics, place, "fit offset", offset,
                  "below 0 it acts as 0: every step enters the goodness of fit");
        return;
    }
    // SpinUp passes go on summing over the passes: their steps are not the period's.
    if (spinUp != 0)
    {
        return;
    }
    using namespace std::chrono;
    // Turns a date into minutes on one continuous scale. The day is added to the first of the
    // month, so a day or hour past the end carries over: hour 24 of a day equals hour 0 of the
    // next, and 30 February 2001 counts as 2 March. The month is clamped to 1 to 12, as a calendar
    // date needs a valid one.
    const auto minuteOf = [](long y, long m, long d, long h)
    {
        const sys_days first =
            sys_days{std::chrono::year{static_cast<int>(y)} /
                     std::chrono::month{static_cast<unsigned>(std::clamp(m, 1L, 12L))} / 1};
        return (static_cast<double>((first + days{d - 1}).time_since_epoch().count()) * 24.0 +
                static_cast<double>(h)) *
               60.0;
    };
    // The end is taken from args because the members for the end of run were cleared at
    // construction.
    const double minutes = minuteOf(args.endYear, args.endMonth, args.endDay, args.endHour) -
                           minuteOf(args.startYear, args.startMonth, args.startDay, args.startHour);
    // The routing runs once per model step, which its own step should match (a WARNING says
    // where it does not): the shorter one never counts too few steps.
    const double step = args.minToIntEnd > 0.0 ? std::min(timeStep, args.minToIntEnd) : timeStep;
    // Both ends of the run count as steps. Ten days at 1440 minutes give 14400 / 1440 + 1 = 11
    // steps: an offset of 10 leaves one step to compare, an offset of 11 leaves none and warns. An
    // end before the start gives less than 1 step and no warning.
    const double steps = std::floor(minutes / step) + 1.0;
    // Steps that the counter passes beyond the offset are compared; with none, the goodness of
    // fit compares nothing. A production file that leaves out its spin-up, run for a few weeks to
    // try it, means just that: it runs, and says so.
    if (steps >= 1.0 && static_cast<double>(offset) >= steps)
    {
        WarnValue(*diagnostics, place, "fit offset", offset,
                  "the run has " + ValueText(steps) +
                      " steps, all of them within the offset: no step enters the goodness of fit, "
                      "whose measures compare nothing");
    }
}

// Calls visit(row, column, lake code) for each cell that has a subbasin, row by row from the top.
// Both grids must exist, so the callers ask FindGrid for them first.
template <class Visit>
void abflussmodellklasse::VisitBasinLakeCodes(Visit visit)
{
    const double* const* lakes = gridPool[GetGridIndex("lake_codes")].data;
    const double* const* zones = gridPool[GetGridIndex("zonegrid_soilmodel")].data;
    for (int r = 1; r <= nrows; ++r)
    {
        // A row that one of the grids does not hold is passed over.
        if (lakes[r] == nullptr || zones[r] == nullptr)
        {
            continue;
        }
        // The range of the row is cut to the grid: with 400 columns a range of 0 to 500 becomes 1
        // to 400. A range that ends before it begins visits no cell.
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c)
        {
            if (zones[r][c] != nodata)
            {
                visit(r, c, lakes[r][c]);
            }
        }
    }
}

// Stops the run at the first lake cell of the basin whose code has a fraction. A code of 3 passes,
// 2.5 does not, and negative values are no lake and pass. It runs before the descriptions are
// built, so no reservoir gathers its cells from such a grid.
void abflussmodellklasse::RefuseFractionalLakeCodes()
{
    if (lakeFlowControl_ == 0 || FindGrid("lake_codes", true) == 0 ||
        FindGrid("zonegrid_soilmodel", true) == 0)
    {
        return;
    }
    const char* file = gridPool[GetGridIndex("lake_codes")].fileName;
    VisitBasinLakeCodes(
        [&](int r, int c, double code)
        {
            // A cell belongs to the lake whose code it holds: a fraction names none, and a lake
            // left without cells has no level.
            if (code >= 0.0 && code != std::trunc(code))
            {
                Fail(kLakeOutsideSubbasin,
                     "error in routing description or LAKE grid: " +
                         CellPlace("lake_codes", file != nullptr ? file : "", r, c) +
                         ": lake code " + ValueText(code) +
                         " is no whole number; a lake cell holds the code of its reservoir (SP)");
            }
        });
}

// The reverse check to that of the fractions: it looks for whole lake codes that no reservoir has.
// It needs the finished descriptions, because the known codes come from their reservoirs. All
// cells found are put into one warning that names the first of them and their number.
void abflussmodellklasse::CheckLakeCells()
{
    // The basin as the lakes see it: the subbasin grid their reservoirs take their cells from.
    if (lakeFlowControl_ == 0 || FindGrid("lake_codes", true) == 0 ||
        FindGrid("zonegrid_soilmodel", true) == 0 || diagnostics == nullptr)
    {
        return;
    }
    std::vector<int> codes;
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        for (int j = 1; j <= descriptions_[i]->ReservoirCount(); ++j)
        {
            codes.push_back(descriptions_[i]->Reservoir(j).Code());
        }
    }
    int cellRow = 0;
    int cellColumn = 0;
    double cellCode = 0.0;
    long count = 0;
    VisitBasinLakeCodes(
        [&](int r, int c, double code)
        {
            // Written as a negation so that a NaN is passed over like a negative code. The
            // comparison of an int with the double code is exact here, as codes with a fraction
            // have been refused before.
            if (!(code >= 0.0) || std::find(codes.begin(), codes.end(), code) != codes.end())
            {
                return;
            }
            // Only the first cell is remembered, the topmost and in its row the westernmost; the
            // others are merely counted.
            if (count++ == 0)
            {
                cellRow = r;
                cellColumn = c;
                cellCode = code;
            }
        });
    if (count == 0)
    {
        return;
    }
    std::string known;
    for (const int k : codes)
    {
        known += (known.empty() ? "" : ", ") + std::to_string(k);
    }
    const char* file = gridPool[GetGridIndex("lake_codes")].fileName;
    WarnValue(*diagnostics,
              CellPlace("lake_codes", file != nullptr ? file : "", cellRow, cellColumn),
              "lake code", cellCode,
              "no reservoir of [" + std::string(moduleName) + "] has it (" +
                  (known.empty() ? std::string("it has none") : "SP " + known) +
                  "): the soil model keeps the cell wet as a lake, but no reservoir routes its "
                  "water (" +
                  std::to_string(count) + " cell(s) alike)");
}

// Sorts the subbasins that have no target. One that collects water is an outlet. One that collects
// none and has no description is always reported, while one with a description of its own is
// reported only if some other outlet exists, so that a basin made of a single subbasin gives no
// warning.
void abflussmodellklasse::WarnOfUnroutedSubbasins()
{
    if (diagnostics == nullptr)
    {
        return;
    }
    const auto code = [this](int index)
    { return std::to_string(static_cast<int>(zoneRecords[index].code)); };
    // The outlets that collect water of other subbasins; an end of the network that collects none
    // beside them is a subbasin whose OL or SUMTRIB entry is missing, not a basin of its own.
    std::vector<bool> collects(static_cast<std::size_t>(zoneCount) + 1, false);
    // A subbasin collects if another one flows into it or if its own description has a channel.
    // The second case covers descriptions that are fed by inflows alone.
    for (int s = 1; s <= zoneCount; ++s)
    {
        if (target_[s] != 0)
        {
            collects[static_cast<std::size_t>(target_[s])] = true;
        }
        if (tgDescription_[s] != 0 && descriptions_[tgDescription_[s]]->ChannelCount() > 0)
        {
            collects[static_cast<std::size_t>(s)] = true;
        }
    }
    std::string outlets;
    for (int s = 1; s <= zoneCount; ++s)
    {
        if (target_[s] == 0 && collects[static_cast<std::size_t>(s)])
        {
            outlets += (outlets.empty() ? "" : ", ") + code(s);
        }
    }
    // Take subbasins 1, 2 and 3, where 1 flows into 2 and 3 has a description without channels.
    // Subbasin 1 is skipped for its target and 2 as an outlet, so 3 gets the warning, with 2 named
    // as the outlet its water misses.
    for (int s = 1; s <= zoneCount; ++s)
    {
        if (target_[s] != 0 || collects[static_cast<std::size_t>(s)])
        {
            continue;
        }
        if (tgDescription_[s] == 0)
        {
            *diagnostics << "WARNING: [" << moduleName << "], subbasin " << code(s)
                         << ": it is routed by no description: no TG, OL or SUMTRIB entry names "
                            "it, and its runoff reaches no outlet"
                         << DiagStream::kEndEntry;
        }
        else if (!outlets.empty())
        {
            *diagnostics << "WARNING: [" << moduleName << "], subbasin " << code(s)
                         << " (TG of routing description " << tgDescription_[s]
                         << "): it flows into no other subbasin, as no OL or SUMTRIB entry names "
                            "it: "
                            "its water leaves at its own outlet and does not reach the outlet of "
                            "subbasin "
                         << outlets << DiagStream::kEndEntry;
        }
    }
}

// Looks for four things in turn: cycles, subbasins left out of the routing, reservoirs that clash,
// and descriptions listed before the ones they depend on. It reads target_ and tgDescription_ and
// so needs all descriptions built.
void abflussmodellklasse::CheckNetwork()
{
    const auto code = [this](int index)
    { return std::to_string(static_cast<int>(zoneRecords[index].code)); };
    // Each subbasin has one target at most: walking the targets from every subbasin not yet seen
    // meets a cycle as a subbasin of the same walk.
    std::vector<int> seen(static_cast<std::size_t>(zoneCount) + 1, 0);  // walk that reached it
    // Each walk marks what it passes with its own start s and ends at an outlet or at a marked
    // subbasin. A mark of an earlier walk means that the rest is already checked; its own mark
    // means a cycle. With targets 1 to 2, 2 to 3 and 3 to 2, walk 1 meets 2 again and reports "2
    // -> 3 -> 2". No subbasin is marked twice, so the work grows only with their number.
    for (int s = 1; s <= zoneCount; ++s)
    {
        int t = s;
        while (t != 0 && seen[t] == 0)
        {
            seen[t] = s;
            t = target_[t];
        }
        if (t != 0 && seen[t] == s)
        {
            std::string path = code(t);
            // Follows the targets once round from the one after t. It ends because t has just been
            // found to lie on the cycle itself.
            for (int u = target_[t]; u != t; u = target_[u])
            {
                path += " -> " + code(u);
            }
            Fail(kRoutingSubbasin, std::string("the routing network of [") + moduleName +
                                       "] returns to subbasin " + code(t) + ": " + path + " -> " +
                                       code(t));
        }
    }
    WarnOfUnroutedSubbasins();
    // With the lake model a reservoir is the lake of its code in "lake_codes": two entries of one
    // code would both route that lake's water. Without it each entry is a storage of its own that
    // only shares its code's rule section. Two entries writing one file would mix their rows.
    struct Reservoir
    {
        int code;
        int description;
        bool lake;
        std::string file;
    };
    std::vector<Reservoir> reservoirs;
    // The second argument is the description met earlier, so it is named first: where(5, 2) gives
    // "descriptions 2 and 5", and where(2, 2) gives "description 2 twice".
    const auto where = [](int a, int b)
    {
        return a == b ? "description " + std::to_string(a) + " twice"
                      : "descriptions " + std::to_string(b) + " and " + std::to_string(a);
    };
    for (int a = 1; a <= DescriptionCount(); ++a)
    {
        for (int j = 1; j <= descriptions_[a]->ReservoirCount(); ++j)
        {
            const SP_class& sp = descriptions_[a]->Reservoir(j);
            const Reservoir reservoir{sp.Code(), a, sp.LakeFlag() != 0, sp.OutputFile()};
            // Each reservoir is compared with those gathered before it and is added afterwards, so
            // that every pair is met once and none is compared with itself.
            for (const Reservoir& other : reservoirs)
            {
                const std::string named = "SP " + std::to_string(reservoir.code);
                // Comes before the comparison of the codes, since two reservoirs with different
                // codes must not share a file either.
                if (other.file == reservoir.file)
                {
                    Fail(kRoutingSubbasin, "reservoirs SP " + std::to_string(other.code) + " and " +
                                               named + " of routing " +
                                               where(a, other.description) + " of [" + moduleName +
                                               "] would both write the file " + reservoir.file +
                                               ": give each a file of its own");
                }
                if (other.code != reservoir.code)
                {
                    continue;
                }
                // One of the two being a lake is enough to refuse the pair.
                if (reservoir.lake || other.lake)
                {
                    Fail(kRoutingSubbasin, "reservoir " + named + " is given in routing " +
                                               where(a, other.description) + " of [" + moduleName +
                                               "]: each lake code has one reservoir entry");
                }
                if (diagnostics != nullptr)
                {
                    *diagnostics << "WARNING: [" << moduleName << "], reservoir " << named
                                 << " is given in routing " << where(a, other.description)
                                 << ": without the lake model each is a reservoir of its own, "
                                    "with its own volume and file ("
                                 << other.file << ", " << reservoir.file
                                 << "), both releasing by the one rule section "
                                 << sp.RuleSectionName() << DiagStream::kEndEntry;
                }
            }
            reservoirs.push_back(reservoir);
        }
    }
    // A description routes the discharge its tributaries have when its turn comes: a tributary
    // routed by a later description would arrive unrouted, and the routed water be lost.
    for (int a = 1; a <= DescriptionCount(); ++a)
    {
        const routingclass& d = *descriptions_[a];
        for (int c = 1; c <= d.ChannelCount(); ++c)
        {
            // An inflow's code counts inflows, not subbasins. Looked up as a subbasin it could hit
            // one with the same number by chance and raise a false fault.
            if (d.KindOf(c) == ChannelKind::kInflow)
            {
                continue;
            }
            // A copy, so that adding the channel's own code leaves the member list of the channel
            // untouched.
            std::vector<int> codes = d.Channel(c).members;
            codes.push_back(d.Channel(c).code);
            for (int tributary : codes)
            {
                // This is 0 for a tributary that no description routes, and 0 is never above a, so
                // it passes. If description 1 takes in a subbasin that description 3 routes, 3 > 1
                // stops the run; with the two swapped it goes through.
                const int b = tgDescription_[SubbasinIndex(tributary)];
                if (b > a)
                {
                    Fail(kRoutingSubbasin,
                         "routing description " + std::to_string(a) + " of [" + moduleName +
                             "] (TG " + std::to_string(d.TGCode()) +
                             ") is listed before routing "
                             "description " +
                             std::to_string(b) + " (TG " + std::to_string(tributary) +
                             "), which routes its tributary " + std::to_string(tributary) +
                             ": list description " + std::to_string(b) +
                             " first, or the water it routes is lost");
                }
            }
        }
    }
}

// Sets up the statistic of the routed discharge and writes its header. It needs the sections read
// so far, and the unit before the header, whose title depends on it.
void abflussmodellklasse::CreateStatistic()
{
    // The statistic works on a copy of the zone records, entry 0 included. It gets the address of
    // routedZonesPointer_, so that member and the vector behind it must stay in place as long as
    // the statistic does.
    routedZones_.assign(zoneRecords, zoneRecords + zoneCount + 1);
    routedZonesPointer_ = routedZones_.data();
    int status = 0;
    routed_ = std::make_unique<routstatistic>(
        status, diagnostics, statisticTable_, statisticCapacity_, relativeCellArea, nrows, ncols,
        &routedZonesPointer_, areaShare_.data(), zoneCount, section_.qstatCode, kStatisticDigits,
        section_.qstatFile.c_str(), DefaultOutputDirectory, outputListCount,
        outputListCodes != nullptr ? outputListCodes + 1 : nullptr);
    ReadDischargeUnit();
    if (status != 0)
    {
        throw status;
    }
    observedEntry_ = routed_->WriteHeader(RoutedTitle(dischargeUnit_), moduleName, statisticTable_,
                                          statisticCapacity_);
}

// Takes the unit from the third line of the section. Each line is looked at before it is passed
// over, so that a short section ends with unit 0 instead of a key line being read as a number.
void abflussmodellklasse::ReadDischargeUnit()
{
    const char* header = "[output_interval]";
    FindSection(header, true);
    const char* what = "unit of the routed discharge (third value) in ";
    // The lines are counted as the output control reads them, blank lines passed over. Lines 2 to
    // 4 may be left out, and the output control keeps 0 for them: where its key lines, the next
    // header or the end of the file stand in place of line 2 or 3, the unit is 0 (mm).
    for (int line = 1; line <= 3; ++line)
    {
        const std::string next = PeekNextLine(controlFile);
        if (line > 1 && (next.empty() || controlsections::EndsOutputIntervalValues(next)))
        {
            dischargeUnit_ = 0;
            return;
        }
        // Only the first two lines are skipped; the third is left for ReadValue after the loop.
        if (line < 3)
        {
            SkipControlLines(1, what, header);
        }
    }
    ReadValue(controlFile, "%d", &dischargeUnit_, "unit of the routed discharge in ", nullptr);
}

// Moves the control file past count line ends. A file that ends before the line end is a fault,
// even if its last line has text.
void abflussmodellklasse::SkipControlLines(int count, const char* what, const char* header)
{
    for (int k = 0; k < count; ++k)
    {
        // An int and not a char, so that EOF differs from every character that can be read.
        int c = 0;
        while ((c = std::fgetc(controlFile)) != EOF && c != '\n')
        {
        }
        if (c == EOF)
        {
            ControlFileError(what, header);
        }
    }
}

// Has three outcomes. A file that can't be opened or holds no row drops the comparison with a
// warning, a file with a wrong format or too few columns stops the run, and otherwise the window
// of observed rows is filled for the start of the run.
void abflussmodellklasse::OpenObservedDischarge()
{
    const std::string& file = section_.observedFile;
    // A file that is not there is a WARNING; one that can never be read as a table is refused.
    RefuseNonRegularFile(diagnostics, file, kRoutingFileOpen);
    observed_ = std::make_unique<TimeSeriesTable>();
    observed_->Open(file, kObservedBufferBytes);
    // A gauge that delivers nothing yet, its file empty or a header alone, is a missing one.
    const bool noRow = observed_->HoldsNoRow();
    if (observed_->GetState() == TimeSeriesTable::kCannotOpen || noRow)
    {
        if (diagnostics != nullptr)
        {
            // A comparison the user asked for is dropped: say so where warnings are looked for.
            *diagnostics << "WARNING: " << (noRow ? "observed discharge file " : "error opening ")
                         << file << ": " << observed_->FailedCause()
                         << "\nRouting will be done without comparison to observed discharge data!"
                         << DiagStream::kEndEntry;
        }
        // With observedOpened_ still false, CheckFitOffset, RewindInput and WriteGoodnessOfFit
        // leave the observations alone, so none of them touches the table that is dropped here.
        endCount_ = kObservedEnded;
        substitution_ = 0;
        observed_.reset();
        return;
    }
    FailOnObservedFormat();
    observedOpened_ = true;
    observedColumns_ = static_cast<int>(observed_->ValuesPerRow());
    // A column the file does not have would silently compare nothing and report a perfect fit.
    for (int i = 1; i <= zoneCount; ++i)
    {
        // Column 0, for subbasins without an observation, passes. With 4 value columns in the
        // file, column 4 is accepted and column 5 stops the run.
        if (observedColumn_[i] > observedColumns_)
        {
            Fail(kTimeSeriesFormat,
                 "the observed discharge file " + file + " has " +
                     std::to_string(observedColumns_) + " value columns, but subbasin " +
                     std::to_string(static_cast<int>(zoneRecords[i].code)) + " is given column " +
                     std::to_string(observedColumn_[i]) + " in [" + moduleName + "]");
        }
    }
    // Every shift gets a row with one value per column, counted from 1. Both arrays must have
    // their size before PositionObserved fills them.
    window_.assign(kShifts,
                   std::vector<double>(static_cast<std::size_t>(observedColumns_) + 1, 0.0));
    windowOrigin_.assign(kShifts, ObservedOrigin{});
    WarnOnMinutesColumn();
    PositionObserved();
}

// Column 1 is the one that could hold minutes instead of discharges. The subbasins that use it are
// gathered first, and the warning appears only if there is at least one and the table gives a
// reason for it.
void abflussmodellklasse::WarnOnMinutesColumn() const
{
    std::string subbasins;
    int count = 0;
    for (int i = 1; i <= zoneCount; ++i)
    {
        if (observedColumn_[i] == 1)
        {
            subbasins +=
                (count++ == 0 ? "" : ", ") + std::to_string(static_cast<int>(zoneRecords[i].code));
        }
    }
    const std::string warning =
        MinutesColumnWarning(*observed_, 0,
                             "the observed discharge of " +
                                 std::string(count == 1 ? "subbasin " : "subbasins ") + subbasins);
    if (diagnostics != nullptr && count > 0 && !warning.empty())
    {
        *diagnostics << "WARNING: observed runoff: " << warning.c_str() << DiagStream::kEndEntry;
    }
}

// Puts each observed subbasin whose measures are no real fit into one of four lists and writes one
// warning per list. The logarithmic sums are looked at only if the linear ones are sound, so no
// subbasin is listed twice.
void abflussmodellklasse::WarnOnFitFallbacks() const
{
    if (diagnostics == nullptr)
    {
        return;
    }
    // The unshifted comparison, linear and of the logarithms; the logarithmic blocks compare the
    // steps whose routed discharge is above 0 alone, so they may fall back where the linear don't.
    const std::vector<double>& linear = fitSums_[routstatistic::kMaxShift];
    const std::vector<double>& logarithmic = fitSumsLog_[routstatistic::kMaxShift];
    std::string none;      // compared nothing: nodata
    std::string few;       // fewer than three steps: 1
    std::string constant;  // observations that never vary: 1
    std::string logOnly;   // the logarithmic blocks alone
    int noneCount = 0;
    const auto add = [](std::string& list, const std::string& item)
    { list += (list.empty() ? "" : ", ") + item; };
    for (int i = 1; i <= zoneCount; ++i)
    {
        if (observedColumn_[i] <= 0)
        {
            continue;
        }
        const std::string code = std::to_string(static_cast<int>(zoneRecords[i].code));
        const double* sums = linear.data() + kFitFields * i;
        const double* logSums = logarithmic.data() + kFitFields * i;
        const auto steps = [](const double* s)
        { return std::to_string(static_cast<long>(s[0])) + (s[0] == 1.0 ? " step" : " steps"); };
        // In the first three cases continue goes on to the next subbasin. Only kNone breaks out of
        // the switch and reaches the check of the logarithmic sums below.
        switch (routstatistic::FallbackOf(sums))
        {
            case routstatistic::FitFallback::kNothingCompared:
                add(none, code);
                ++noneCount;
                continue;
            case routstatistic::FitFallback::kFewerThanThree:
                add(few, code + " (" + steps(sums) + ")");
                continue;
            case routstatistic::FitFallback::kObservedConstant:
            {
                char mean[32];
                std::snprintf(mean, sizeof mean, "%.6g", sums[4] / sums[3]);
                add(constant, code + " (" + mean + " at each of its " + steps(sums) + ")");
                continue;
            }
            case routstatistic::FitFallback::kNone:
                break;
        }
        switch (routstatistic::FallbackOf(logSums))
        {
            case routstatistic::FitFallback::kNothingCompared:
                add(logOnly, code + " (no step: written as the nodata value -9999)");
                break;
            case routstatistic::FitFallback::kFewerThanThree:
                add(logOnly, code + " (" + steps(logSums) + ": written as 1)");
                break;
            case routstatistic::FitFallback::kObservedConstant:
                add(logOnly, code + " (observations that never vary: written as 1)");
                break;
            case routstatistic::FitFallback::kNone:
                break;
        }
    }
    const std::string file = section_.observedFile;
    // Chooses singular or plural by the comma that add puts between two items, so the text of an
    // item must not contain a comma itself.
    const auto subbasins = [](const std::string& list)
    { return (list.find(',') == std::string::npos ? "subbasin " : "subbasins ") + list; };
    if (!none.empty())
    {
        *diagnostics << "WARNING: observed runoff: " << file.c_str()
                     << " holds no observation of the steps compared (after the fit offset) for "
                     << (noneCount == 1 ? "subbasin " : "subbasins ") << none.c_str()
                     << ": its goodness of fit is written as the nodata value -9999, not as a fit"
                     << DiagStream::kEndEntry;
    }
    if (!few.empty())
    {
        *diagnostics << "WARNING: observed runoff: " << file.c_str()
                     << " holds observations of fewer than three of the steps compared (after the "
                        "fit offset) for "
                     << subbasins(few).c_str()
                     << ": its goodness of fit is written as 1, which is no fit here: a measure "
                        "needs three steps"
                     << DiagStream::kEndEntry;
    }
    if (!constant.empty())
    {
        *diagnostics << "WARNING: observed runoff: the observations in " << file.c_str()
                     << " do not vary over the steps compared (after the fit offset) for "
                     << subbasins(constant).c_str()
                     << ": its goodness of fit is written as 1, which is no fit here: a measure "
                        "weighs the errors against the observations' variance, which is 0"
                     << DiagStream::kEndEntry;
    }
    if (!logOnly.empty())
    {
        *diagnostics << "WARNING: observed runoff: " << file.c_str()
                     << ": the logarithmic measures (LOG. R-SQUARE, COEFF.VAR.LOG), which compare "
                        "the steps whose routed discharge is above 0 alone, are no fit for "
                     << subbasins(logOnly).c_str() << DiagStream::kEndEntry;
    }
}

// Called after the table has been opened and again after its first row has been read, as either
// step can meet a faulty line. A failed line of 0 means that there is none.
void abflussmodellklasse::FailOnObservedFormat()
{
    if (observed_->FailedLine() > 0)
    {
        Fail(kTimeSeriesFormat, TimeSeriesFormatMessage(*observed_));
    }
}

// Fills the window for the first step of a run. It serves the set-up as well as each SpinUp pass
// and therefore resets endCount_ too. The table must be open and window_ must have its size.
void abflussmodellklasse::PositionObserved()
{
    endCount_ = 0;
    // From the file's first row on: the window takes each step's row by its date and passes over
    // the rows before the start, so a file that lacks the start's row (or begins later) still
    // compares every step it holds, with the WARNING of the steps without a row.
    observed_->SetRow(-1);
    observed_->NextRow();
    FailOnObservedFormat();
    const RoutingDate start{static_cast<int>(startYear), static_cast<int>(startMonth),
                            static_cast<int>(startDay), static_cast<int>(startHour)};
    observed_->GetDate(observedDate_.year, observedDate_.month, observedDate_.day,
                       observedDate_.hour);
    observedDate_.year = CenturyYear(observedDate_.year);
    const std::int64_t first = MinutesOfDate(start);
    // Rounded to whole minutes, so that the dates of the steps are exact integers and can be
    // compared with those of the rows.
    const std::int64_t step = std::llround(timeStep);
    // Rows within the first step (hourly rows of the first day in a daily run) lie between the
    // run's step dates as later ones do; rows before it precede the run.
    observedRunFrom_ = first - step;
    // The slot kCurrentObservedRow takes the row of the start, and each slot after it the row one
    // step later. With hourly steps the second slot after the current one looks for the row 120
    // minutes after the start.
    for (int j = kCurrentObservedRow; j < kShifts; ++j)
    {
        TakeObservedRow(window_[j], windowOrigin_[j], first + (j - kCurrentObservedRow) * step,
                        false);
    }
    // Before the start there are no earlier steps to fill these slots, so they repeat the row of
    // the start. This has to follow the loop above, which reads that row.
    for (int j = 0; j < kCurrentObservedRow; ++j)
    {
        window_[j] = window_[kCurrentObservedRow];
        windowOrigin_[j] = windowOrigin_[kCurrentObservedRow];
    }
    // The start carries the date of the station records' start: a file whose day ends are
    // written the other way is refused at set-up wherever the run starts at a day's end.
    const ObservedOrigin& origin = windowOrigin_[kCurrentObservedRow];
    // A row is found by its minute, and two different dates can mean the same one: hour 24 of a
    // day and hour 0 of the next. A row that matches in time but not in its written date thus
    // shows that the file writes the ends of its days differently.
    if (origin.found && !(origin.date == start))
    {
        Fail(kTimeSeriesDate, "error comparing dates in " + section_.observedFile + ": " +
                                  DayEndNote(start, origin.date, origin.line));
    }
}

// Reads the flow control and the readgrids value of the lake section. Without a lake grid it
// returns before touching either, and no section is needed. It can be called with the control file
// open or closed and leaves it in the same state.
void abflussmodellklasse::ReadLakeSettings(const char* sectionHeader)
{
    if (FindGrid("lake_codes", false) == 0)
    {
        if (diagnostics != nullptr)
        {
            *diagnostics << "INFO: no LAKE-grid was found in " << moduleName << "\n"
                         << "Lake modelling is switched off for " << moduleName << ".\n"
                         << DiagStream::kEndEntry;
        }
        return;
    }
    // The other instances read the section after their construction has closed the file.
    const bool late = controlFile == nullptr;
    if (late)
    {
        controlFile = std::fopen(controlFileName, "rt");
        if (controlFile == nullptr)
        {
            Fail(kFileOpen, std::string("error opening ") + controlFileName);
        }
    }
    try
    {
        FindSection(sectionHeader, true);
        ReadValue(controlFile, "%d", &lakeFlowControl_, "flow control parameter for ", nullptr);
        // SpinUp passes start every pass from the same state: the lakes do not carry water over.
        if (spinUp != 0)
        {
            lakeFlowControl_ = 0;
        }
        // With the flow control at 0 the rest of the section is not read. That includes a section
        // whose value was set to 0 for SpinUp.
        if (lakeFlowControl_ == 0)
        {
            lakeReadGrids_ = 0;
        }
        else
        {
            // Read and checked as the other readers of the section do: none of them may take
            // what another refuses.
            ReadLakeValues(*this, controlFile, *diagnostics, sectionHeader);
            ReadValue(controlFile, "%d", &lakeReadGrids_, "readgrids for ", nullptr);
            if (lakeReadGrids_ != 0 && lakeReadGrids_ != 1)
            {
                WarnValue(*diagnostics, SectionPlace(sectionHeader), "readgrids", lakeReadGrids_,
                          "taken as 1: the lakes take their volumes from the ponds of the saved "
                          "state and the channels skip their warm-up");
            }
        }
    }
    catch (...)
    {
        // Only a file opened here is closed here. The pointer must be cleared with it, because the
        // next call decides by it whether to open the file, and others would take it for an open
        // one.
        if (late)
        {
            std::fclose(controlFile);
            controlFile = nullptr;
        }
        throw;
    }
    if (late)
    {
        CloseControlFile();
    }
}

// Prepares the decay factors, the records and the statistics of the tracers. It lets no exception
// out: a thrown int becomes the status as it is, and anything else becomes kConstructorException.
void abflussmodellklasse::InitTracers(int& status, int count, TracerDefinition* table,
                                      StatisticEntry* statisticTable, int statisticCount)
{
    status = 0;
    if (controlFlag == 0)
    {
        return;
    }
    try
    {
        tracerCount = table != nullptr ? std::max(count, 0) : 0;
        tracers = table;
        // A factor of 1 means no decay and stays for tracers that are not radioactive. The arrays
        // are filled even without tracers, so that the setups of the descriptions get a pointer
        // that is not null.
        decayPerStep_.assign(static_cast<std::size_t>(tracerCount) + 1, 1.0);
        decayPerSubinterval_.assign(static_cast<std::size_t>(tracerCount) + 1, 1.0);
        if (tracerCount < 1)
        {
            return;
        }
        // One record more than there are tracers, as they are numbered from 1.
        tracerRecords = static_cast<TracerRecord*>(
            AllocBuffer((static_cast<std::size_t>(tracerCount) + 1) * sizeof(TracerRecord), 1));
        const double stepDays = timeStep / kMinutesPerDay;
        const double subintervalDays = stepDays / section_.subintervals;
        for (int i = 1; i <= tracerCount; ++i)
        {
            const TracerDefinition& tracer = tracers[i];
            if (tracer.radioactive != 0)
            {
                // The half-life is turned into the time in which the amount falls to 1/e, so that
                // the exponential gives the part left after a step. A half-life of 1 day and a
                // daily step leave 0.5; with 24 sub-intervals each leaves about 0.9715, and all 24
                // together again 0.5. A half-life of 0 or below gives the factor 0, so nothing is
                // left after one step.
                const double eFolding = tracer.halfTime * kHalfTimeToEFolding;
                decayPerStep_[i] = tracer.halfTime > 0.0 ? std::exp(-stepDays / eFolding) : 0.0;
                decayPerSubinterval_[i] =
                    tracer.halfTime > 0.0 ? std::exp(-subintervalDays / eFolding) : 0.0;
            }
            OpenTracerStatistic(i, statisticTable, statisticCount);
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

int abflussmodellklasse::CountSubstrings(const char* text, const char* pattern)
{
    // The leading :: calls the free function; without it the method would call itself. Null counts
    // as an empty text.
    return ::CountSubstrings(text != nullptr ? text : "", pattern != nullptr ? pattern : "");
}

// Returns null where the routing does not run, so the caller must test for it. The rows belong to
// this object and are indexed by flow and then by subbasin.
double** abflussmodellklasse::GetMaxIrrig()
{
    return controlFlag != 0 ? maxIrrigRows_.data() : nullptr;
}

double** abflussmodellklasse::GetMaxIrrigFromReservoirs()
{
    return controlFlag != 0 ? maxIrrigFromReservoirsRows_.data() : nullptr;
}

// Three rows: the subbasins in the order they were named as tributaries, the target of each
// subbasin, and the number of the description that routes it. In the last two, indexed by
// subbasin, 0 means none.
int** abflussmodellklasse::GetRoutingTargets()
{
    return controlFlag != 0 ? routingTargets_.data() : nullptr;
}

// Two rows indexed by subbasin: the area shares, then the area factors.
double** abflussmodellklasse::GetAbfrel()
{
    return controlFlag != 0 ? abfrel_.data() : nullptr;
}

// Writes what is still to be written and then frees it, once only however often it is called.
// Everything that reads the descriptions, the sums or the observed table has to run before the
// resets that follow.
void abflussmodellklasse::ReleaseModule()
{
    if (released_)
    {
        return;
    }
    released_ = true;
    if (controlFlag != 0)
    {
        if (active != 0)
        {
            WriteStorageFile();
        }
        CloseTracers();
        // Has to come before CloseStatistic, because it writes through routed_, and before the fit
        // sums are cleared. The report on the observed rows likewise needs the table that is
        // dropped after it.
        WriteGoodnessOfFit();
        ReportObservedRows();
        observed_.reset();
        if (routed_)
        {
            routed_->CloseStatistic();
            routed_.reset();
        }
        for (auto& description : descriptions_)
        {
            if (description)
            {
                description->ReleaseModule();
                description.reset();
            }
        }
        descriptions_.clear();
        subbasinOutflow_.clear();
        subintervalRunoff_.clear();
        channelQueue_.clear();
        fitSums_.clear();
        fitSumsLog_.clear();
        window_.clear();
        windowOrigin_.clear();
    }
    // Stands outside the condition, as it does nothing where no grid was registered.
    FreePrecOnLakes();
    modelobject::ReleaseModule();
}

// Passes the sums of all shifts to the statistic. Nothing is written without an opened observed
// file, on an inactive module or after the first call.
void abflussmodellklasse::WriteGoodnessOfFit()
{
    if (fitWritten_ || controlFlag == 0 || active == 0 || !observedOpened_ || !routed_)
    {
        return;
    }
    fitWritten_ = true;
    std::vector<const double*> linear;
    std::vector<const double*> logarithmic;
    // The statistic takes plain pointers, one per shift, and they are valid only as long as
    // fitSums_ and fitSumsLog_ keep their size.
    for (int j = 0; j < kShifts; ++j)
    {
        linear.push_back(fitSums_[j].data());
        logarithmic.push_back(fitSumsLog_[j].data());
    }
    WarnOnFitFallbacks();
    // std::vector<bool> holds no array of bool.
    const std::unique_ptr<bool[]> observedZones(new bool[zoneCount + 1]());
    for (int i = 1; i <= zoneCount; ++i)
    {
        observedZones[i] = observedColumn_[i] > 0;
    }
    routed_->WriteGoodnessOfFit(linear.data(), logarithmic.data(), observedZones.get());
}

// Puts the inflows and the observed series back to the start for the next SpinUp pass. The fit
// sums are left as they are and go on growing over the passes.
void abflussmodellklasse::RewindInput()
{
    if (controlFlag == 0)
    {
        return;
    }
    for (int i = 1; i <= DescriptionCount(); ++i)
    {
        descriptions_[i]->RewindInflows();
    }
    if (!observedOpened_)
    {
        return;
    }
    // A new table replaces the old one, so no reading position or failure of the last pass
    // remains. Here a file that can't be opened is fatal, unlike at set-up, because the comparison
    // has already begun with it.
    observed_ = std::make_unique<TimeSeriesTable>();
    observed_->Open(section_.observedFile, kObservedBufferBytes);
    if (observed_->GetState() == TimeSeriesTable::kCannotOpen)
    {
        Fail(kRoutingFileOpen,
             "error opening " + section_.observedFile + " again for the next SpinUp pass");
    }
    FailOnObservedFormat();
    // Fills the window again from the first row and sets endCount_ back to 0, so a series that ran
    // out in the last pass is compared again.
    PositionObserved();
}
