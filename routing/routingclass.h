#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/submodelarguments.h"
#include "routing/al_class.h"
#include "routing/descriptiontext.h"
#include "routing/routingelement.h"
#include "routing/sp_class.h"
#include "routing/timeseriestable.h"
#include "routing/wqtable.h"

struct RiverLinkRecord;
struct TracerDefinition;
struct ZoneRecord;

// What the routing module hands to each description it builds.
struct RoutingDescriptionSetup
{
    int tgCode = 0;            // the receiving subbasin
    double tgArea = 0.0;       // km2, TGArea
    double tgFactor = 1.0;     // TGFactor
    double timeStep = 0.0;     // minutes
    int subIntervals = 0;      // S of the routing step
    int olCount = 0;           // tributary channels
    int sumtribCount = 0;      // summed-tributary channels
    int ampersandCount = 0;    // "&" in the description's text
    int inflowCount = 0;       // ZL
    int abstractionCount = 0;  // AL
    int reservoirCount = 0;    // SP
    // The module's area shares [0] and factors [1] by subbasin index; shared, not owned.
    double** abfrel = nullptr;
    int tracerCount = 0;
    TracerDefinition* tracers = nullptr;  // entries 1 to tracerCount
    int lakeFlowControl = 0;
    int lakeReadGrids = 0;
    RoutingDate start;  // of the run
    // Per tracer (1..tracerCount) the module's decay factor of one time step; shared, not owned.
    const double* decayPerStep = nullptr;
    // Per tracer (1..tracerCount) the pond tracer of the lake cells as the soil model keeps it
    // (level 0 of its stacks), gathered into a whole grid by the module; shared, not owned.
    const Matrix* pondTracers = nullptr;
};

// Row of the observed-discharge window that holds the current step; rows 0..9 hold the ten steps
// before it, rows 11..20 the ten after.
inline constexpr int kCurrentObservedRow = 10;

enum class ChannelKind
{
    kTributary,
    kSummedTributary,
    kInflow,
};

// The routing module's flow arrays, shared by every description (not owned). Indices: subbasins
// 1..nsub by their position in the module's subbasin list, then the inflow of code i at nsub + i.
struct RoutingFlowArrays
{
    // [flow index][index]: what leaves each subbasin or inflow in the step; water in mm per time
    // step over its area, tracers as concentrations.
    std::vector<std::vector<double>>* subbasinOutflow = nullptr;
    // [flow index][sub-interval 0..S][index]: the runoff entering the routing per sub-interval; at
    // an outlet the routed result.
    std::vector<std::vector<std::vector<double>>>* subintervalRunoff = nullptr;
    // [flow index][index]: the queue of each channel's subbasin or inflow, positions 1 to the
    // channel's storage elements + S; the descriptions own the queues.
    std::vector<std::vector<double*>>* channelQueue = nullptr;
    // Observed discharge: window rows 0..20, row 10 the current step (none without an observed
    // file), the column of each subbasin index (0 = none) and the unit, 1 = m3/s, else mm.
    const std::vector<std::vector<double>>* observedRows = nullptr;
    const std::vector<int>* observedColumns = nullptr;
    const int* dischargeUnit = nullptr;
};

// One channel of a description: the channel's parameters and its water-level/discharge table.
struct RoutingChannel
{
    int code = 0;              // subbasin code; an inflow channel's inflow number
    std::vector<int> members;  // a summed tributary's member codes
    ChannelParameters parameters;
    wqtab table;
};

// One routing description of "[routing_model]": the receiving subbasin (its TG) with the channels
// that end at its outlet (tributaries, summed tributaries, inflows, numbered in this order from 1;
// entry 0 is the TG subbasin itself), its abstractions and its reservoirs or lakes. Built, owned
// and released by the routing module, on the first instance only.
class routingclass : public modelobject
{
public:
    // status: 0, the thrown code (1 when memory runs out, 33 for a missing lake grid) or 103 for
    // any other exception.
    routingclass(int& status, const SubModelArguments& args, const RoutingDescriptionSetup& setup);

    // This description's block of the model-state file: per channel subbasin and inflow its queue
    // of every flow index, its channel's sub-channel outputs, flood-plain shares and last occupied
    // queue positions and its river-link record, then the state of every reservoir. Values are
    // written with 17 digits, so that a warm start continues the run exactly.
    virtual void WriteState(std::FILE* file);
    // Reads the block back into the same places; a block of another network (subbasin code,
    // flow or subbasin index, reservoir count, queue position out of its sub-channel) or a value
    // that does not read is fatal (71), naming path and the position of the entry.
    virtual void ReadState(std::FILE* file, const std::string& path);
    // Stores the parameters of channel c (defaults for values <= 0), builds its table and
    // returns its total number of storage elements. members: a summed tributary's members.
    virtual int BuildWQTable(int c, int code, const std::vector<int>& members, int S,
                             int substitution, const ChannelValues& values, double qmin,
                             double qmax, double intervals);
    virtual double ManningVelocity(double Q, double B, double& depth, double& radius,
                                   double& velocity, double M, double sqrtSlope, double tolerance,
                                   int maxIterations);
    // Row of channel c for a discharge x in mm per time step.
    virtual int FindTableRow(int c, double x);
    // One file per channel in the working directory, "wq_table.%.3d" by the subbasin's index or
    // "wq_tabZL.%.3d" by the inflow's number. A file that cannot be written is reported and
    // skipped.
    virtual void WriteWQTables();
    // The larger of n and the storage elements of every channel.
    virtual double GetMaxStorageElements(double n);
    virtual double DischargeToDepth(double Q, double A, double dt);
    virtual double DepthToDischarge(double x, double A, double dt);
    // Sets up inflow elementNumber - (tributaries + summed tributaries) of the entry: its code,
    // mode and start value; an extern inflow's table is positioned at the start of the run.
    virtual void SetInflow(int elementNumber, const ChannelEntry& entry);
    // Set up the abstraction or reservoir of the entry as element elementNumber (numbered on
    // after the channels, inflows and, for reservoirs, abstractions); S sub-intervals per step.
    virtual void SetAblaufModus(int elementNumber, DescriptionText& text,
                                const DescriptionText::Entry& entry, int S);
    virtual void SetSpeicherParams(int elementNumber, DescriptionText& text,
                                   const DescriptionText::Entry& entry, int S);
    // The module's irrigation availability arrays [flow index][subbasin index].
    virtual void SetMaxIrrigArrays(double** maxIrrig, double** maxIrrigFromReservoirs);
    virtual void SetIrrigationDemand(ZoneRecord* demand);
    // The module's per-subbasin river water owed to irrigation (mm over the subbasin) and flags
    // of the subbasins served in the step.
    void SetIrrigationLedger(double* owed, unsigned char* served);
    virtual double GetAbstractedDischarge();

    // Area shares of the channels (summing to the factor f), the outlet's entries of the module's
    // abfrel and the description's area, adjusted to the zone grid's when they differ by more than
    // 0.001 km2.
    virtual void AdjustAreas();
    // Links the module's flow arrays, converts the constant inflows and fills the channel queues
    // with the starting discharges (fatal 1 when memory runs out).
    virtual void SetFlowArrays(const RoutingFlowArrays& arrays);
    // The sub-channels' outputs of the previous step and last occupied queue positions, as in a
    // steady state of the starting discharges.
    virtual void InitChannelStorage();
    // One time step: irrigation and river exchange withdrawn, summed tributaries averaged, every
    // channel translated and retained, the outlet summed. Dated when month >= 1; the warm-up
    // passes (0, 0, 0, 0) withdraw nothing.
    virtual void Route(long year, long month, long day, long hour);
    // The largest of row[1..S].
    virtual double MaxInflow(const std::vector<double>& row);
    virtual double Multiply(double a, double b);
    // (a |wa| + b |wb|) / (|wa| + |wb|), 0 when the weights are 0.
    virtual double WeightedMean(double a, double b, double wa, double wb);
    // a b / (b - c), 0 when b equals c.
    virtual double ScaledRatio(double a, double b, double c);
    // The current rows of the extern inflows into outflow, dated as the step; faults: a row of
    // another date (36), the file's end (39), a malformed row (203).
    virtual void ReadInflowRow(std::vector<std::vector<double>>& outflow, long year, long month,
                               long day, long hour);
    // Every extern inflow and "from_file" abstraction back at the start of the run, for the next
    // SpinUp pass.
    virtual void RewindInflows();
    // Stores the soil model's records (or none) and fills those of the channels' subbasins.
    virtual void SetRiverLinkRecords(RiverLinkRecord* records, int number);
    // After Route: routed discharge, m3/s and velocity into the records, exchange sums cleared.
    virtual void UpdateRiverLinkRecords();
    // Every reservoir's rule section in element order, each followed by its start release; then
    // the rule sections of the abstractions of the modes 6, 7 and 8.
    virtual void ReadReservoirRules(std::FILE* file);
    virtual void ReadAbstractionRules(std::FILE* file);
    // Every lake once more from its cells (lake grids read) or onto them, now that the ponds
    // and pond tracers of all instances are at hand.
    void StartLakesOnCells();
    // Every lake's restored state onto its cells, level (a warm start).
    void SpreadLakesOnCells();
    // Appends the buffered output rows of every abstraction and reservoir to their files.
    virtual void FlushElementOutputs(int flag);
    // Logs the release of the description's elements, writes their buffered outputs and frees
    // them.
    void ReleaseModule() override;

    int TGCode() const { return setup_.tgCode; }
    double TGArea() const { return setup_.tgArea; }
    double TGFactor() const { return setup_.tgFactor; }
    int ChannelCount() const { return static_cast<int>(channels_.size()) - 1; }
    ChannelKind KindOf(int c) const;
    const RoutingChannel& Channel(int c) const { return channels_[c]; }
    double AreaShare(int c) const { return areaShares_[c]; }
    int AreaShareCount() const { return static_cast<int>(areaShares_.size()); }
    int SubIntervals() const { return subIntervals_; }
    int Substitution() const { return substitution_; }
    bool HasStepRows() const { return !outletRows_.empty(); }
    int InflowCount() const { return setup_.inflowCount; }
    int InflowCode(int j) const { return inflowCodes_[j]; }
    int InflowModus(int j) const { return inflowModes_[j]; }
    double InflowValue(int flowIndex, int j) const { return inflowValues_[flowIndex][j]; }
    const TimeSeriesTable& InflowTable(int j) const { return *inflowTables_[j]; }
    int AbstractionCount() const { return setup_.abstractionCount; }
    int ReservoirCount() const { return setup_.reservoirCount; }
    const AL_class& Abstraction(int j) const { return *abstractions_[j]; }
    AL_class& Abstraction(int j) { return *abstractions_[j]; }
    // Abstractions 1..AbstractionCount(); entry 0 is none.
    const AbstractionList& Abstractions() const { return abstractions_; }
    // Index of channel c's subbasin, or nsub + its code for an inflow channel.
    int ChannelIndex(int c) const;
    int OutletIndex() const { return zoneIndex[setup_.tgCode]; }
    // Whole hours of the longest travel time (row 1) of any channel.
    int LongestTravelHours() const;
    const SP_class& Reservoir(int j) const { return *reservoirs_[j]; }
    SP_class& Reservoir(int j) { return *reservoirs_[j]; }
    double AvailableDischarge() const { return availableDischarge_; }

private:
    // The rows of the routing step, per flow index S + 1 sub-interval values; caller names the
    // operation in the message of a failure.
    void AllocateStepRows(int S, const char* caller);
    RoutingElementContext ElementContext() const;
    LakeGridLinks LinkLakeGrids();
    void WriteWQTable(int c);
    // Positions the extern inflow j's table at its row and the start of the run and takes the
    // values of that row; at set-up (not again in SpinUp passes) it warns of a column of minutes.
    void PositionInflow(int j, bool setUp);
    // Value k (0 the water, m3/s; then the tracers) of the current row of inflow j's file, 0 for
    // a missing one (-9999); a value below 0 that is not missing is fatal (203): an inflow cannot
    // take water out of the channel.
    double InflowRowValue(int j, int k);
    // The observed discharge of subbasin index s in the current step as a depth (mm per time step
    // over what the routing converts for s), when the channels take it in place of the runoff.
    std::optional<double> ObservedDepth(int s) const;
    // Subbasin indices whose runoff enters channel c: its members, then its own subbasin.
    template <typename Visit>
    void ForEachSubbasinOf(int c, Visit visit) const;
    // Sub-channel p of channel c with its queue at index h: translation, then the two linear
    // storages; channelRow_ holds its input and receives its output.
    void RouteSubChannel(int c, int h, int p);
    void FillRiverLink(int c, int s);
    // The sub-channel lines of channel c in the model-state file.
    void WriteSubChannels(std::FILE* file, int c) const;
    // Positions 1 to the storage elements + S of channel c's queues.
    int QueueLength(int c) const { return channels_[c].table.storageElements + subIntervals_; }
    // Takes depth (mm per step) out of every sub-interval of index s as far as its runoff gives
    // it; returns what it could not give.
    double WithdrawFromRunoff(int s, double depth);
    // Subbasin s (not yet served in the step) pays its irrigation demand and what it still owes
    // out of its runoff rows, toRows converting mm over s into the rows' measure (0: nothing is
    // withdrawn); what the rows cannot give stays owed. Returns what they gave (rows' measure).
    double ServeIrrigation(int s, double toRows);
    // Steps of Route after the outlet is summed: the abstractions take their water, then the
    // reservoirs balance and release theirs.
    void RouteAbstractions(long year, long month, long day, long hour);
    // The volume (m3) irrigation takes from the reservoirs in the step: none undated.
    double ReservoirIrrigationVolume(bool dated) const;
    void RouteReservoirs(long year, long month, long day, long hour);
    // The stored volume and concentrations of the last reservoir, as irrigation may draw them in
    // the next step.
    void OfferReservoirToIrrigation();
    // The step's abstraction of element values[0] (m3/s) handed to the internal inflow of code,
    // with the outlet's tracer concentrations.
    void FeedInternalInflow(int code, double discharge);
    // Fills vector with n values; memory running out is fatal (1) naming number.
    template <typename T>
    void Allocate(std::vector<T>& vector, std::size_t n, const T& value, int number);

    RoutingDescriptionSetup setup_;
    int subIntervals_ = 0;                  // S
    int substitution_ = 0;                  // observed substitution
    std::vector<RoutingChannel> channels_;  // 0..C
    std::vector<double> areaShares_;        // 0..C + ampersands
    // Step values: per flow index the routed row and the outlet rows [l][0..S], the values handed
    // to an element, and the discharges of the abstractions.
    std::vector<std::vector<double>> channelRow_;
    std::vector<std::vector<double>> outletRows_;
    std::vector<double> elementValues_;
    std::vector<double> tracerMix_;     // per tracer the water-weighted sum of a summed tributary
    double availableDischarge_ = 0.0;   // mm per time step
    double abstractedDischarge_ = 0.0;  // mm per time step
    // Inflows 1..inflowCount: table, code, mode and values [flow index][inflow]; an extern
    // inflow's file, the line where its date search begins and its water column (from 1, the
    // four date columns counted).
    std::vector<std::unique_ptr<TimeSeriesTable>> inflowTables_;
    std::vector<int> inflowCodes_;
    std::vector<int> inflowModes_;
    std::vector<std::vector<double>> inflowValues_;
    std::vector<std::string> inflowFiles_;
    std::vector<long> inflowRows_;
    std::vector<int> inflowColumns_;
    std::vector<int> abstractionCodes_;
    AbstractionList abstractions_;
    std::vector<int> reservoirCodes_;
    std::vector<std::unique_ptr<SP_class>> reservoirs_;
    // Links to the module's arrays (not owned).
    ZoneRecord* irrigationDemand_ = nullptr;
    double** maxIrrig_ = nullptr;
    double** maxIrrigFromReservoirs_ = nullptr;
    double* irrigationOwed_ = nullptr;
    unsigned char* irrigationServed_ = nullptr;
    RoutingFlowArrays flow_;
    RiverLinkRecord* riverLinks_ = nullptr;
    int number_ = 0;  // of the description, for the river-link records
    // The channel queues: per channel subbasin or inflow and flow index, positions 0 to the
    // channel's storage elements + S.
    std::vector<std::vector<double>> queues_;
    // Per tracer the decay over a sub-channel's delay; the definitions keep what the user gave.
    std::vector<double> decay_;
    // Per flow index room for the values of one sub-channel's transit and step (longest delay
    // + S), which a changed delay lays out anew.
    std::vector<std::vector<double>> retimed_;
    bool released_ = false;
};

template <typename Visit>
void routingclass::ForEachSubbasinOf(int c, Visit visit) const
{
    for (int member : channels_[c].members)
    {
        visit(zoneIndex[member]);
    }
    visit(zoneIndex[channels_[c].code]);
}
