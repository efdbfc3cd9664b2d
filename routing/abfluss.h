#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/riverlink.h"
#include "framework/teilmod.h"
#include "framework/zonesums.h"
#include "routing/routingclass.h"
#include "routing/routingsection.h"
#include "routing/timeseriestable.h"

class routstatistic;

// Totals of the routing descriptions over the whole section.
struct RoutingCounts
{
    int descriptions = 0;  // TG
    int ol = 0;
    int sumtrib = 0;
    int ampersands = 0;  // "&" anywhere in the descriptions
    int inflows = 0;     // ZL
    int abstractions = 0;
    int reservoirs = 0;
};

// Discharge routing through channels, inflows, abstractions, reservoirs and lakes, on the first
// instance. Its section "[routing_model]" is required (a missing one is status 17); with control
// flag 0 it stays inert. The constructor reads the section and builds the routing network: one
// routingclass per routing description with its channels' w-q tables (written to their files),
// inflows, abstractions and reservoirs, the routing targets and area shares for irrigation, the
// routed-discharge statistic and the observed-discharge window. Every other instance keeps only
// whether the routing is on and takes part in the exchange of the lake cells. Each step (Run)
// routes every description's channels to its outlet, compares the routed with the observed
// discharge over 21 time shifts and writes the statistics. Its state opens the model-state file at
// the end of a run and starts a later run warm.
class abflussmodellklasse : public teilmodellklasse
{
public:
    // args carry the soil model's zone data (the subbasins); the routing's time runs from the
    // start of the run, its end stays unset until Ctrl-C sets it. soilReadGridsFlag is the soil
    // model's read-grids value, the default of the lakes' one. status: 0, the fatal code, or 103
    // for any other exception; the constructor never throws it.
    abflussmodellklasse(int& status, const SubModelArguments& args, const char* sectionName,
                        int tracerTableCount, TracerDefinition* tracerTable, int soilReadGridsFlag);
    ~abflussmodellklasse() override;

    // Number of positions at which pattern occurs in text, overlapping ones included.
    virtual int CountSubstrings(const char* text, const char* pattern);
    // The runoff arrays to route: the surface routing's when it is on, else the soil model's;
    // none is fatal (43).
    virtual void SetQgArray(SubbasinFlowArray arrays);
    // Links the lake grids and counts the lake cells per instance, on every instance (collective
    // with lakes on); the first instance hands the ponding storage of the lake cells to their
    // owners.
    virtual void InitLakeCells(bool interceptionFirst);
    // Hands the flow arrays to the descriptions, fills the channels with the starting runoff,
    // links the internal inflows with their abstractions (faults 300 to 303) and routes the
    // starting runoff until the channels are filled.
    virtual void InitRouting();
    // Hand the arrays on to every description, which fills the records of its channels'
    // subbasins.
    virtual void SetIrrigationDemand(ZoneRecord* demand);
    virtual void SetRiverLinkRecords(RiverLinkRecord* records);
    // Remembers the model-state file's name (of this instance); with a read mode other than 0, 2
    // and 4 the routing starts warm from its section "[routing_model]" (the directory of start
    // states in front of a relative name): a file that does not open is fatal (64), a missing
    // section or one of another network (71). Runs after InitRouting, whose state it replaces.
    virtual void ReadStorageFile(const char* fileName, int readControl);
    // After ReadStorageFile, on every instance (collective with lakes on): a warm start whose
    // lakes continue from the state (lake readgrids not 0, read mode 1 or 3) spreads each lake's
    // stored volume and concentrations over its cells, as the earlier run's last step left them.
    virtual void ContinueLakesOnCells(int readControl);
    // Opens a new model-state file under the remembered name, or "storage.ftz", in the output
    // directory, and writes the section "[routing_model]" that the other modules append to. A file
    // that cannot be written is a warning: the run's results stand without it.
    virtual void WriteStorageFile();
    // The unit of the routed discharge in the statistic and the comparison: 0 mm per subbasin and
    // time step, 1 m3/s, any other mm (the statistic's header keeps the unit of construction).
    virtual void SetDischargeUnit(int unit);
    // The arrays for irrigation; none when the routing is off.
    virtual double** GetMaxIrrig();
    virtual double** GetMaxIrrigFromReservoirs();
    // order, target and tg_description, each by subbasin index (see RoutingTargets below).
    virtual int** GetRoutingTargets();
    // [0] area share, [1] area factor, by subbasin index.
    virtual double** GetAbfrel();
    // Writes the buffered lines of the routed-discharge and tracer statistics.
    virtual void FlushStatistics();
    // "[lake_model]": its flow control and read-grids values, when the pool has "lake_codes".
    virtual void ReadLakeSettings(const char* sectionHeader);
    // One step on every instance: the lake cells gathered to the first instance, which routes
    // every description, refreshes the river-link records, passes the irrigation availability
    // down the network, compares with the observed discharge and writes the statistics, then
    // hands the ponding storage of the lake cells back.
    void Run(long hour, long day, long month, long year) override;
    // The extern inflows and the observed discharge back at the start of the run, for the next
    // SpinUp pass; the goodness of fit goes on summing over the passes.
    virtual void RewindInput();
    // Per tracer its concentration statistic and the tracer's decay factors per step and per
    // sub-interval (radioactive tracers; 1 for the others), kept by the routing itself.
    void InitTracers(int& status, int count, TracerDefinition* table,
                     StatisticEntry* statisticTable, int statisticCount) override;
    // An active module first writes its section of the model-state file; then the statistics
    // are closed (with the goodness of fit when observed discharge was read) and the descriptions
    // and the grid "PrecOnLakes" released.
    void ReleaseModule() override;
    // Writes the goodness of fit of the steps routed so far into the routed-discharge statistic,
    // once: at the release, or at the end of a run that fails, which keeps its steps too.
    void WriteGoodnessOfFit();

    // 1 on the first instance, the control flag as read on every other.
    int GetRoutingActive() const { return routingActive_; }
    const RoutingSection& Section() const { return section_; }
    const RoutingCounts& Counts() const { return counts_; }
    int DescriptionCount() const { return static_cast<int>(descriptions_.size()) - 1; }
    const routingclass& Description(int i) const { return *descriptions_[i]; }
    routingclass& Description(int i) { return *descriptions_[i]; }
    double GetMaxStorageElements() const { return maxStorageElements_; }
    int GetSubstitution() const { return substitution_; }
    int GetDischargeUnit() const { return dischargeUnit_; }
    int GetLakeFlowControl() const { return lakeFlowControl_; }
    int GetLakeReadGrids() const { return lakeReadGrids_; }
    int GetPrecOnLakesIndex() const { return precOnLakesIndex_; }
    // Column of the observed file by subbasin index, 0 = none.
    int ObservedColumn(int index) const { return observedColumn_[index]; }
    int ObservedEndCount() const { return endCount_; }
    // Observed values of window row j (0..20, 10 the current step), columns 1..n.
    const std::vector<double>& ObservedWindowRow(int j) const { return window_[j]; }
    int ObservedEntry() const { return observedEntry_; }
    double DecayPerStep(int tracer) const { return decayPerStep_[tracer]; }
    double DecayPerSubinterval(int tracer) const { return decayPerSubinterval_[tracer]; }
    // [flow index][index] of the last step: subbasins 1..n, then the inflows.
    const std::vector<std::vector<double>>& SubbasinOutflow() const { return subbasinOutflow_; }
    // The queue of a channel's subbasin or inflow (positions 1 to its storage elements + S).
    const double* ChannelQueue(int flowIndex, int index) const
    {
        return channelQueue_[flowIndex][index];
    }
    int WarmUpPasses() const { return warmUpPasses_; }
    // Six sums per subbasin (subbasin i at 6 i) of window row j, linear and logarithmic.
    const std::vector<double>& FitSums(int j) const { return fitSums_[j]; }
    const std::vector<double>& FitSumsLog(int j) const { return fitSumsLog_[j]; }
    // The routed discharge of subbasin index i in the output unit.
    double RoutedDischarge(int i) const;
    // Lake cells per instance (0..instances - 1).
    const std::vector<std::int64_t>& LakeCells() const { return lakeCells_; }

private:
    static constexpr int kShifts = 21;  // observed window rows and goodness-of-fit shifts
    static constexpr int kFitFields = 6;
    // Ends of the observed file after which no row is read any more.
    static constexpr int kObservedEnded = 10;

    void ConstructNetwork(const SubModelArguments& args, int tracerTableCount,
                          TracerDefinition* tracerTable, int soilReadGridsFlag);
    void AllocateArrays();
    void RegisterPrecOnLakes();
    void FreePrecOnLakes();
    // One description: its checks, its routingclass and its network links.
    void BuildDescription(const SubModelArguments& args, DescriptionText& text);
    // Links subbasin code as a tributary of description tgIndex's subbasin.
    void AddTributary(DescriptionText& text, int code, int tgCode, const char* what);
    // A WARNING when the delays of channel c of description d, cut to whole sub-intervals,
    // translate its discharges more than 10 % short of the travel times of its table.
    // A WARNING for each channel value given as 0, naming the default that replaces it.
    void WarnOfDefaultValues(const DescriptionText& text, const ChannelEntry& entry);
    void WarnOfCutTranslation(const DescriptionText& text, const routingclass& d, int c,
                              const ChannelEntry& entry);
    // One WARNING with the count of sub-intervals that brings every channel within 10 %.
    void WarnOfSubIntervals();
    int SubbasinIndex(int code) const;
    void CheckNetwork();
    // A subbasin that no description routes, or an end of the network beside the outlets that
    // collect other subbasins: a WARNING each, as its water reaches no outlet of the basin.
    void WarnOfUnroutedSubbasins();
    // With lakes on, a basin cell of "lake_codes" at or above 0 (a lake cell of the soil model)
    // whose code no reservoir of the network has is a lake the routing does not know: it runs,
    // the soil keeping it wet and no reservoir routing its water, with a WARNING naming grid,
    // file, the first such cell, its code and their count.
    void CheckLakeCells();
    // With lakes on, a basin cell of "lake_codes" at or above 0 whose code is no whole number
    // ends the run (224) naming the cell: it would belong to no lake.
    void RefuseFractionalLakeCodes();
    // Calls visit(row, column, lake code) for each cell of this instance inside the basin.
    template <class Visit>
    void VisitBasinLakeCodes(Visit visit);
    // The fit offset against the run's steps (steps minutes of run, dt per step): an offset of
    // them all leaves every sum empty (17); below 0 it acts as 0 (WARNING).
    void CheckFitOffset(const SubModelArguments& args);
    void CreateStatistic();
    void ReadDischargeUnit();
    void OpenObservedDischarge();
    // Skips count lines of the control file; the end of the file is a control-file error.
    void SkipControlLines(int count, const char* what, const char* header);
    // The observed table at the start of the run and window rows 10..20 read from there.
    void PositionObserved();
    // WARNINGs naming the subbasins whose unshifted goodness of fit is no fit: written as the
    // nodata value because their observed column held no value in the compared steps, or as 1
    // because fewer than three steps were compared or the observations never varied.
    void WarnOnFitFallbacks() const;
    // A WARNING when the first column after the date of the observed file looks like minutes and
    // a subbasin compares it as its discharge.
    void WarnOnMinutesColumn() const;
    // The WARNINGs of the observed values taken as missing, the steps without a row and the rows
    // between the steps.
    void ReportObservedRows();
    // A malformed observed file is fatal (203).
    void FailOnObservedFormat();
    // Where a window row's values came from.
    struct ObservedOrigin
    {
        std::int64_t minutes = 0;  // the time of the step it was taken for (MinutesOfDate)
        bool found = false;        // a row of that time
        RoutingDate date;          // the row's date as written, years below 1000 from 1900
        std::int64_t line = 0;     // its line
        bool afterEnd = false;     // sought after the file's last row
        // Rows passed over before it, dated between the step before and its step.
        std::int64_t passed = 0;
        std::int64_t firstPassedLine = 0;
        RoutingDate firstPassed;
    };
    // Takes the observed row of the date expected (minutes, MinutesOfDate) into row: rows dated
    // before are passed over; without a row of that date the values are missing (-9999), so that
    // a gap in the file shifts no later comparison. inRun: a step of the run, which logs the
    // file's end.
    void TakeObservedRow(std::vector<double>& row, ObservedOrigin& origin, std::int64_t expected,
                         bool inRun);
    // The row taken for the step dated step, which is its current one: a row of the step's time
    // whose day's end is written the other way ends the run (36); a step without a row and the
    // rows passed over before it are counted for the WARNINGs at the end.
    void CheckCurrentObservedRow(const RoutingDate& step);
    RoutingFlowArrays FlowArrays();
    // Faults 300 to 303 of internal inflows and abstractions.
    void LinkInternalInflows();
    void WarmUp();
    void PrepareIrrigationDemand();
    // The river water owed to irrigation and offered to it in the next step where the
    // model-state file holds them after the descriptions (else none is owed or offered).
    void ReadIrrigationLedger(std::FILE* file, const std::string& path);
    void PassIrrigationDownstream();
    void CompareWithObserved(long hour, long day, long month, long year);
    void WriteStatistics(long hour, long day, long month, long year);
    void GatherLakeGrids();
    void ScatterPondingStorage();
    // The pond tracer grids over rows first..last (none without lakes or tracers).
    void AllocatePondTracers(int first, int last);
    // Visits this instance's lake cells whose values it exchanges: its own, or with one instance
    // or without "MPIRegions" every lake cell of its rows on the first instance.
    template <typename Visit>
    void ForEachOwnLakeCell(Visit visit) const;
    // Level 0 of the soil's tracer stacks at the own lake cells into the pond tracer grids, and
    // back.
    void TakePondTracers();
    void ReturnPondTracers();
    // Runs work on the first instance with the ponds and pond tracers of every instance's lake
    // cells at hand, then hands each owner its cells back.
    template <typename Work>
    void WithLakeCellsGathered(Work work);
    // Whether the read mode of [unsatzon_model] starts warm from the model-state file.
    static bool ReadsState(int readControl);
    // "No valid discharges ..." (43).
    [[noreturn]] void FailWithoutRunoff();

    int routingActive_ = 0;
    int substitution_ = 0;  // 1 with control flag 2 while observed discharge is available
    RoutingSection section_;
    RoutingCounts counts_;
    int dischargeUnit_ = 0;                                    // 0 mm per subbasin and step, 1 m3/s
    std::vector<std::unique_ptr<routingclass>> descriptions_;  // 1..descriptions
    double maxStorageElements_ = 0.0;
    // RoutingTargets: order[1..] the subbasin index of every tributary as the descriptions list
    // them, 0 after the last; target[i] the subbasin index into whose outlet subbasin i flows;
    // tgDescription[i] the description whose TG subbasin i is.
    std::vector<int> order_;
    std::vector<int> target_;
    std::vector<int> tgDescription_;
    std::array<int*, 3> routingTargets_{};
    std::vector<double> areaShare_;   // abfrel[0]
    std::vector<double> areaFactor_;  // abfrel[1]
    std::array<double*, 2> abfrel_{};
    std::vector<bool> inflowSeen_;
    // [flow index][subbasin index]: water available for irrigation.
    std::vector<std::vector<double>> maxIrrig_;
    std::vector<std::vector<double>> maxIrrigFromReservoirs_;
    std::vector<double*> maxIrrigRows_;
    std::vector<double*> maxIrrigFromReservoirsRows_;
    // Per subbasin index: the river water irrigation took that the subbasin's runoff could not
    // yet give (mm over the subbasin), paid out of the next steps' runoff; whether the subbasin
    // has paid for the step's irrigation.
    std::vector<double> irrigationOwed_;
    std::vector<unsigned char> irrigationServed_;
    // [flow index][sub-interval 0..S][index] and [flow index][index] over subbasins and inflows.
    std::vector<std::vector<std::vector<double>>> subintervalRunoff_;
    std::vector<std::vector<double*>> channelQueue_;
    // Observed discharge
    std::unique_ptr<TimeSeriesTable> observed_;
    bool observedOpened_ = false;
    std::vector<int> observedColumn_;  // by subbasin index
    int observedColumns_ = 0;          // values per row of the observed file
    RoutingDate observedDate_;
    int endCount_ = 0;  // ends of the observed file met (kObservedEnded: no file)
    // Negative observed values (other than the missing marker) and steps without a row, counted
    // over the run for one WARNING each at its end; a date is counted once over SpinUp passes.
    struct ObservedValue
    {
        double value = 0.0;  // m3/s
        int column = 0;
        std::int64_t minutes = 0;
    };
    long observedNegatives_ = 0;
    ObservedValue firstNegative_;
    std::int64_t observedReadThrough_ = std::numeric_limits<std::int64_t>::min();
    // Steps without a row of their date (those after the file's last row among them) and rows
    // between the steps, counted as the steps are run, each step once over SpinUp passes.
    long observedGaps_ = 0;
    long observedGapsAfterEnd_ = 0;
    RoutingDate firstGap_;
    long observedPassed_ = 0;
    std::int64_t firstPassedLine_ = 0;
    RoutingDate firstPassed_;
    std::int64_t observedStepsThrough_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t observedRunFrom_ = 0;  // minutes of the end of the step before the start
    int stepCounter_ = 0;
    std::vector<std::vector<double>> window_;      // 21 rows of observed values 1..n
    std::vector<ObservedOrigin> windowOrigin_;     // of each row of window_
    std::vector<std::vector<double>> fitSums_;     // per shift (subbasins + 1) x 6
    std::vector<std::vector<double>> fitSumsLog_;  // the same of the logarithms
    // The routed-discharge statistic sums into its own copy of the subbasin records.
    std::vector<ZoneRecord> routedZones_;
    ZoneRecord* routedZonesPointer_ = nullptr;
    std::unique_ptr<routstatistic> routed_;
    StatisticEntry* statisticTable_ = nullptr;
    int statisticCapacity_ = 0;
    int observedEntry_ = 0;
    // Lakes
    int lakeFlowControl_ = 0;
    int lakeReadGrids_ = 0;
    int precOnLakesIndex_ = 0;
    Matrix precOnLakes_ = nullptr;
    // Tracers
    std::vector<double> decayPerStep_;         // 1..tracers
    std::vector<double> decayPerSubinterval_;  // 1..tracers
    int tracerTableCount_ = 0;                 // tracers of the model, on every instance
    SubbasinFlowArray runoff_ = nullptr;
    ZoneRecord* irrigationDemand_ = nullptr;
    RiverLinkRecord* riverLinks_ = nullptr;
    // [flow index][index]: subbasins, then inflows and abstractions.
    std::vector<std::vector<double>> subbasinOutflow_;
    bool routingReady_ = false;  // InitRouting completed
    int warmUpPasses_ = 0;
    std::string stateFileName_;
    // Lake cells: the grids exchanged with their owners every step (pool entries, 0 when absent)
    // and the lake cells per instance.
    bool interceptionFirst_ = false;
    bool lakesLinked_ = false;
    bool lakeExchange_ = false;  // several instances share the lake cells
    int lakeCodesIndex_ = 0;
    int pondingIndex_ = 0;
    int transpirationIndex_ = 0;
    int downwardIndex_ = 0;
    int baseflowIndex_ = 0;
    int waterInputIndex_ = 0;
    std::vector<int> tracerStorageIndices_;  // 1..tracers
    // Per tracer 1..n the pond tracer of the lake cells (level 0 of the soil's stack: a mass for
    // a tracer that does not evaporate, a concentration for one that does) as a grid that the
    // lakes read and write: whole on the first instance, which balances the lakes, the own rows
    // elsewhere; the soil's stacks hold only the rows of each instance.
    std::vector<std::vector<double>> pondTracerCells_;
    std::vector<Matrix> pondTracers_;
    std::vector<std::vector<double*>> pondTracerRows_;
    std::vector<std::int64_t> lakeCells_;
    bool released_ = false;
    bool fitWritten_ = false;
};
