#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/cellorder.h"
#include "framework/flowarrays.h"
#include "framework/flowtimezone.h"
#include "framework/glaciershares.h"
#include "framework/responseunit.h"
#include "framework/riverlink.h"
#include "framework/teilmod.h"
#include "framework/zonesums.h"
#include "soil/richards.h"
#include "soil/soilheat.h"
#include "soil/unsatzonsection.h"
#include "tables/landuserecord.h"

struct IrrigationRule;
struct SoilRecord;

// Soil model: soil water by the Richards equation, soil heat and frozen soil, runoff
// concentration per subbasin. Its section is required (a missing one is status 17); with control
// flag 0 it stays inert. The runoff arrays exist from InitTracers on; each step runs
// BeginTimeStep, Run once per sub-step (the column step of every cell, SoilColumnStepBody) and
// RouteSubbasinRunoff, and EndOfRunBalance ends it.
class unsatzonmodellklasse : public teilmodellklasse
{
public:
    // Reads "[unsatzon_model]", "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]", links
    // and registers the grids, opens the statistics and the control cell's files and builds the
    // start state. status: 0, the fatal code, or 103 for any other exception; the constructor never
    // throws it. A failed construction leaves nothing in the pool. Every instance constructs it
    // together; a failure found on one instance alone stops every instance with its code.
    unsatzonmodellklasse(int& status, const SubModelArguments& args, const char* sectionName);
    ~unsatzonmodellklasse() override;

    // The subbasins as the soil model ranks them; the application hands them to irrigation,
    // groundwater and routing in place of the settings' zone data.
    using modelobject::maxZoneCode;
    using modelobject::zoneCount;
    using modelobject::zoneIndex;
    using modelobject::zoneRecords;

    // 1 when the groundwater model runs, else 0; set by the application.
    int groundwaterSwitch = 0;

    // Fills the grid "Max_Pumping"; after construction and after the sub-steps of every step.
    virtual void ComputeMaxPumping();
    // Water input: "snowcover_outflow" first when interception runs first, else the interception
    // model's throughfall first.
    virtual void SelectWaterInputGrid(bool interceptionFirst);
    virtual void SetDumpMode(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                             std::int64_t maxDumpFiles);
    // The section's read-grids value, handed with the model-state file name to every
    // ReadStorageFile and to the routing.
    virtual int GetReadGridsFlag();
    // Per flow index the total runoff and the baseflow per subbasin: none when the control flag
    // is 0; asked for before they exist, fatal (code 57).
    virtual SubbasinFlowArray GetQgArray();
    virtual SubbasinFlowArray GetQBArray();
    // Recession constants of direct runoff and interflow per subbasin (minutes); none when off.
    virtual double* GetKelsqd();
    virtual double* GetKelsqi();
    // One record per subbasin for the exchange with the rivers; none when off.
    virtual RiverLinkRecord* GetRiverLinkRecords();
    // Whether some cell exchanges water with its river (surface interaction on, a river cell of
    // depth, width and kolmation above 0), on any instance. Every instance calls it together.
    bool ExchangesWithRivers() const;
    // The model-state file of this instance; none when off.
    virtual const char* GetStorageFileName();
    // 1: the runoff passes on without travel-time zones and linear storages.
    virtual void SetNoRetention(int flag);

    // The per-step operations, in the order the time loop calls them (Run is one sub-step).
    virtual void BeginTimeStep(long hour, long day, long month, long year);
    virtual void RouteSubbasinRunoff(long hour, long day, long month, long year);
    // on: a coupling partner gives the groundwater table ("GWTableExtern"); it then replaces the
    // baseflow of every column. Called by the application after construction.
    void UseExternalGroundwaterTable(bool on);
    // Scales the baseflow read from a warm start's state, a rate over the sub-step after it, so
    // that it moves the same water over a sub-step factor times shorter.
    void RescaleCarriedBaseflow(double factor);
    // Moves the groundwater table of every own cell with a value in "GWTableExtern" to it (taken at
    // the profile bottom below it, at the surface above it), draining the layers it leaves down to
    // their content at 3.45 m suction or filling those it rises into; "Balance" books the water
    // moved (mm), "baseflow" is 0 there. Cells outside the basin get nodata, cells without a value
    // a "Balance" of 0. timeStep is the partner's step (minutes).
    virtual void ApplyExternalGroundwaterTable(int timeStep);
    // The temperature pre-SpinUp: every step of the pass sums the air temperature into degree
    // days and the annual mean (fatal 1040 with the soil model on but heat transfer off, 12 without
    // four free pool entries); the end sets the soil temperatures from the TTOP, writes the degree
    // days, the annual mean and the temperature stack, and the run keeps that profile.
    virtual void BeginPreSpinUp(long hour, long day, long month, long year);
    virtual void EndPreSpinUp();
    static constexpr int kPreSpinUpGridCount = 4;
    // Writes the buffered statistics lines and the control-cell files.
    virtual void FlushStatistics();
    // Writes the "[unsatzon_model]" section of the model-state file (appended when append is 1)
    // and the soil-water balance, then releases: the soil model gets no other release call.
    virtual void EndOfRunBalance(int append);
    // The lake cells ("lake_codes" >= 0) of the section sectionName ("[lake_model]"): with its
    // flow control on, ponds must be on (else 215) and its initialisation method 1 or 2 (else
    // 215). Both saturate the layers above the bottom of a lake cell and put its table at the
    // surface (with read storage grids only where the pond holds water); method 2 also levels
    // its slope, drops its drain and irrigation and lowers the elevation model by the pond's
    // capacity. Called by the constructor.
    virtual void InitLakesAndPonds(const char* sectionName);

protected:
    // Rows a grid of the model covers on this instance.
    enum class Rows
    {
        kOwn,
        kOwnWithHalo,
        kWholeOnFirst,          // own rows elsewhere
        kWholeOnFirstWithHalo,  // own rows with halo elsewhere
    };
    using Statistic = ZoneStatistic;
    // A single-point file of the control cell and the lines buffered for it.
    struct PointFile
    {
        std::string name;
        int valuesPerLine = 0;
        long capacity = 0;              // lines
        long count = 0;                 // lines filled
        std::int64_t* dates = nullptr;  // year, month, day, hour of each line
        double* values = nullptr;       // valuesPerLine values of each line
        // The values of a new line of that date; null when no buffer is kept or it is full.
        double* NewLine(long year, long month, long day, long hour)
        {
            if (values == nullptr || count >= capacity)
            {
                return nullptr;
            }
            std::int64_t* date = dates + 4 * count;
            date[0] = year;
            date[1] = month;
            date[2] = day;
            date[3] = hour;
            return values + valuesPerLine * count++;
        }
    };
    static constexpr long kPointBufferBytes = 2097152;  // of each point file's buffer
    static constexpr long kPointLineOverhead = 32;      // bytes of a line's date
    // A buffer of lines of valuesPerLine values within the point files' buffer size, empty.
    void AllocatePointBuffer(PointFile& file, int valuesPerLine);

    // Settings
    UnsatzonSection section_;
    HeatTransferSection heat_;
    TuningSection tuning_;
    double permafrostKsat_ = 1e-9;  // m/s, k_sat where permafrost is not thawed
    int layerCount_ = 0;            // L, layers of the soil table's rows
    int landuseLayers_ = 1;         // m
    std::string optionTags_;        // of the progress line: "+ft,", "+ir,", ...

    // Linked grids ("%s%d" grids of layers 1..m and 0..m at their layer's index)
    Matrix subbasins_ = nullptr;  // "zonegrid_soilmodel"
    Matrix regions_ = nullptr;    // "MPIRegions"
    Matrix regionHelper_ = nullptr;
    Matrix elevation_ = nullptr;  // m
    std::vector<Matrix> landuse_;
    std::vector<Matrix> rootDepth_;  // m
    std::vector<Matrix> vegetationCover_;
    std::vector<Matrix> leafAreaIndex_;
    std::vector<Matrix> canopyResistance_;        // s/m
    std::vector<Matrix> interceptResistance_;     // s/m
    std::vector<Matrix> roughnessLength_;         // m
    std::vector<Matrix> potentialTranspiration_;  // mm
    std::vector<Matrix> realTranspiration_;       // mm
    Matrix evaporationResistance_ = nullptr;      // s/m
    Matrix albedo_ = nullptr;
    Matrix potentialEvaporation_ = nullptr;  // mm
    Matrix realEvaporation_ = nullptr;       // mm
    Matrix slope_ = nullptr;                 // degrees
    Matrix soilTypes_ = nullptr;             // soil table positions
    Matrix groundwaterStorageCoefficient_ = nullptr;
    Matrix groundwaterKx_ = nullptr;     // m/s
    Matrix groundwaterKy_ = nullptr;     // m/s
    Matrix maxPonding_ = nullptr;        // mm once the constructor has converted it
    Matrix drainageDepth_ = nullptr;     // m
    Matrix drainageDistance_ = nullptr;  // m
    Matrix clayDepth_ = nullptr;         // m
    Matrix snowStorage_ = nullptr;       // mm
    Matrix flowTimes_ = nullptr;         // s
    Matrix airTemperature_ = nullptr;    // deg C
    Matrix lowerBoundaryHeatFlux_ = nullptr;
    bool lowerBoundaryHeatFluxPresent_ = false;
    Matrix irrigationCodes_ = nullptr;  // irrigation rule positions
    Matrix siltingUp_ = nullptr;        // mm
    int siltingUpSource_ = 0;           // 0 direct runoff, 1 surface storage
    // Beside silting-up and the surface routing: the routing's water ("SurfStorSiltingUp", mm).
    // Silting-up hands it on with the water input once a step; what the routing leaves after the
    // other sub-steps the soil takes back itself, else the routing's next sub-step would drop it.
    Matrix surfaceWater_ = nullptr;
    int subStepOfStep_ = 0;     // 1 for the first soil sub-step of the time step
    Matrix glacier_ = nullptr;  // glacier fraction of the cell
    Matrix glacierOld_ = nullptr;
    Matrix permafrostThawDepth_ = nullptr;  // m, negative
    Matrix responseUnits_ = nullptr;
    Matrix masterResponseUnits_ = nullptr;

    // Own grids and stacks (stacks levels 0..L)
    Matrix3D theta_ = nullptr;                   // m3/m3
    Matrix3D geodeticHeads_ = nullptr;           // m
    Matrix3D hydraulicHeads_ = nullptr;          // m
    Matrix3D soilTemperature_ = nullptr;         // deg C
    Matrix3D qDown_ = nullptr;                   // m/s
    Matrix lowerBoundaryTemperature_ = nullptr;  // deg C
    Matrix groundwaterDistance_ = nullptr;       // m, table minus surface
    Matrix groundwaterLevel_ = nullptr;          // layer of the table
    Matrix thetaInGroundwaterLevel_ = nullptr;
    Matrix baseflow_ = nullptr;
    Matrix ponding_ = nullptr;  // mm
    Matrix qDownExt_ = nullptr;
    Matrix rootZoneMoisture_ = nullptr;  // "SB_1_grid"
    Matrix meanThetaInRootZone_ = nullptr;
    Matrix irrigationAmounts_ = nullptr;  // mm per step, set by irrigation; origin 1 is pumped
    Matrix maxPumping_ = nullptr;         // mm
    Matrix lowThreshold_ = nullptr;       // m3/m3, "SBLOW_grid"
    Matrix highThreshold_ = nullptr;      // m3/m3, "SBHIGH_grid"
    Matrix etrToEtp_ = nullptr;
    Matrix externalTable_ = nullptr;  // "GWTableExtern"
    Matrix balance_ = nullptr;
    Matrix tangensBeta_ = nullptr;      // slope, radians
    Matrix profileMoisture_ = nullptr;  // "SB_2_grid"
    Matrix macroporeInfiltration_ = nullptr;
    Matrix substeps_ = nullptr;
    Matrix rootGrid_ = nullptr;
    Matrix recharge_ = nullptr;
    Matrix capillaryUprise_ = nullptr;
    Matrix percolation_ = nullptr;
    Matrix directRunoff_ = nullptr;
    Matrix interflow_ = nullptr;
    Matrix infiltrationExcess_ = nullptr;
    Matrix totalInfiltration_ = nullptr;
    Matrix infiltrationSaturation_ = nullptr;
    Matrix frozenSoilInGroundwater_ = nullptr;  // m
    Matrix thawDepth_ = nullptr;                // m
    Matrix drainageFlow_ = nullptr;
    Matrix drainageLevel_ = nullptr;  // layer of the drain, 0 none
    // Pool entries, by internal name; negative for a grid another module registered.
    std::map<std::string, int> poolIndices_;

    // Statistics
    std::array<Statistic, kSoilStatisticCount> statistics_;
    Statistic substepsStatistic_;
    Statistic thawDepthStatistic_;
    Statistic glacierChangeStatistic_;  // soil water immobilised by glacier resizing

    // Start and glaciers
    bool initialTemperaturesPending_ = false;
    // Pre-SpinUp: freezing and thawing degree days (K d), the day's and the period's sum of air
    // temperatures (degC), from its first step to its end.
    std::array<Matrix, kPreSpinUpGridCount> preSpinUpGrids_{};
    std::array<int, kPreSpinUpGridCount> preSpinUpIndices_{};
    long preSpinUpSteps_ = 0;
    long preSpinUpStepsOfDay_ = 0;
    void WriteTemperatureStack();
    // This instance's additions to the travel-time zones of the current pass, in cell order.
    std::vector<ZoneFill> zoneFills_;
    std::vector<cellorder::CellZoneRecord> baseflowFills_;
    // One thread's additions of a sub-step, from a block of rows; joined in row order.
    struct CellAdditions
    {
        std::vector<ZoneFill> zone;
        std::vector<cellorder::CellZoneRecord> baseflow;
        std::vector<cellorder::CellZoneRecord> tracerBaseflow;
        std::size_t zoneAt = 0;  // where they stand in the joined lists
        std::size_t baseflowAt = 0;
        std::size_t tracerBaseflowAt = 0;
    };
    std::vector<CellAdditions> threadAdditions_;  // keep their capacity from sub-step to sub-step
    std::vector<SubbasinGlacierShare> glacierShares_;  // per subbasin 0..n; empty: no glaciers

    // The control cell's single-point files, on the instance that owns the cell
    std::array<PointFile, kSoilPointFileCount> pointFiles_;
    PointFile temperatureFile_;

    // Construction (unsatzon.cpp)
    void Construct(const SubModelArguments& args);
    void ReadSections();
    void ReopenControlFile();
    void LinkInputs();
    void ConvertPondingCapacity();
    void CreateStatistics();
    void OpenStatistic(Statistic& s, const SoilStatisticName& name, int decimals,
                       const char* heading);
    Matrix Optional(const char* name);
    std::pair<int, int> RowRange(Rows rows) const;
    // Asked for every cell of every step: inline.
    bool Valid(int row, int column) const
    {
        return subbasins_ != nullptr && subbasins_[row] != nullptr &&
               subbasins_[row][column] != nodata;
    }
    bool Own(int row, int column) const
    {
        if (row < firstRow || row > lastRow || !Valid(row, column))
        {
            return false;
        }
        return regions_ == nullptr || regions_[row][column] == rank;
    }
    const SoilRecord* SoilOf(int row, int column) const
    {
        const double value = soilTypes_[row] != nullptr ? soilTypes_[row][column] : nodata;
        const int count = soilTable != nullptr ? soilTable[0].code : 0;
        if (!(value >= 1.0 && value <= count))
        {
            return nullptr;
        }
        return &soilTable[static_cast<int>(value)];
    }
    // A grid over rows holding ownValue on own cells and nodata elsewhere.
    Matrix NewGrid(Rows rows, double ownValue);
    // A stack over the own rows holding ownValue in levels 1..L of own cells, nodata elsewhere.
    Matrix3D NewOwnStack(double ownValue);
    // A grid or stack read from a file, freed with the model.
    void KeepMatrix(Matrix data, Matrix3D stack, Rows rows);
    // Puts the grid or stack into the next free pool entry.
    int Register(const std::string& fileName, const std::string& internalName, int writeCode,
                 Matrix data, Matrix3D stack, int levels, Rows rows);
    // A stack of L levels with a companion grid of 0 on own cells, as the section names it.
    int RegisterStack(const SoilGridName& name, const char* internalName, Matrix3D stack);
    // Ends the set-up (215) at the first lake cell without a pond capacity above 0.
    void RefuseLakeCellsWithoutPond();
    // Ends the set-up (17) when the pool holds a grid of the name already: the grid list gave it.
    void RefuseGiven(const char* internalName);
    // A grid as the section names it.
    int RegisterNamed(const SoilGridName& name, const char* internalName, Matrix grid, Rows rows);
    // A grid of the model's own: its file name is its internal name, its write code 0.
    int RegisterFixed(const char* name, Matrix grid, Rows rows);
    // Grids over the own rows, 0 on own cells, as the section names them; none for a null name.
    struct ZeroGrid
    {
        const SoilGridName* name;
        const char* internalName;
        Matrix* target;
    };
    void RegisterZeroGrids(const std::vector<ZeroGrid>& grids);
    void FreeOwned();

    // Start state (unsatzon_start.cpp)
    void BuildStartState();
    void ReadStartStacks();
    // A state stack of L levels from its file (13 for another level count).
    // A state file that the section (empty: the soil model's own) writes under key: missing, one
    // FATAL says what to write.
    Matrix3D ReadStateStack(const SoilGridName& name, std::string_view section = {},
                            std::string_view key = {});
    Matrix ReadStateGrid(const SoilGridName& name, Rows rows);
    // The state read for a warm start is input: every value of every own cell as its quantity
    // allows (71 naming file, cell and layer), one pass at set-up.
    void CheckStartState();
    void ComputeColdOrTableStart();
    // The lower boundary temperature unless another module gives it, then the soil
    // temperatures that make returns.
    void SetUpSoilTemperatures(const std::function<Matrix3D()>& make);
    void CreateLowerBoundaryTemperature();
    void SetGroundwaterTables(bool coldStart);
    void RegisterStateGrids();
    void SetIrrigationThresholds();
    void SetRootZoneMoisture();
    void RegisterFluxGrids();
    void SetDrainLayers();
    void RegisterOptionalStatistics();

    // Control cell, glaciers and start balance (unsatzon_setup.cpp)
    bool OwnsControlCell() const;
    void CreatePointFiles();
    void ComposeOptionTags();
    void CompleteSoilTable();
    void ShareGlaciers();
    // The soil water at the start or the end of the run, appended to the model logs; at the start
    // a log that cannot be written is fatal (5), at the end it is skipped with a warning.
    void LogSoilWater(bool atEnd);
    void LinkResponseUnits();

    // ---- Time step, runoff concentration, model-state file and end of run ----
public:
    // 1 when the snow model places the glacier runoff of every subbasin (0 where there is none)
    // into Qg[0] every step, before the runoff concentration adds the soil's total; set by the
    // application. Without it Qg is replaced in every subbasin, so that a total does not pile up
    // step after step.
    int glacierRunoffFromSnow = 0;

    // One soil sub-step: the column step of every own cell, the response-unit copy, the zone sums
    // and statistics and the control cell's records.
    void Run(long hour, long day, long month, long year) override;
    // Travel-time zones, runoff arrays, river-link records (with the groundwater model), the
    // initial total runoff and, when the state is read, the model-state section; per tracer its
    // storage stack, statistic, input and runoff concentration grids. status as for the
    // constructor.
    void InitTracers(int& status, int count, TracerDefinition* table,
                     StatisticEntry* statisticTable, int statisticCount) override;
    void CloseTracers() override;
    virtual SubbasinFlowArray GetQDArray();
    virtual SubbasinFlowArray GetQIArray();
    // The "[unsatzon_model]" section: written at the end (appended when append is 1) and read at a
    // warm start. A failed write is logged and the run goes on with its other releases.
    virtual void WriteStorageFile(int append);
    virtual void ReadStorageFile();
    // Reads a number from file and stops (71) unless it agrees with current: relative difference
    // up to 1e-5 of the stored value, or both 0.
    virtual void CheckStoredValue(std::FILE* file, double current, const char* label);
    [[noreturn]] virtual void StorageMismatchError(const char* label, double current,
                                                   double stored);
    // Builds the travel-time zones of every flow index from "flow_times" (converted in place to
    // time steps). Collective.
    virtual void FlowTimeDistribution();
    // Writes the buffered lines of a single-point file, values first..last of each (last 0: the
    // layers); nothing when none are buffered.
    virtual void WriteBuffered(PointFile& file, int first, int last);

protected:
    using ZoneQueues = FlowTimeQueues;

    // Visits the own cells in row order, columns within each row's range.
    template <typename Visit>
    void ForEachOwnCell(Visit visit) const
    {
        for (int r = firstRow; r <= lastRow; ++r)
        {
            ForEachOwnCellOfRow(r, visit);
        }
    }
    template <typename Visit>
    void ForEachOwnCellOfRow(int r, Visit& visit) const
    {
        const int first = columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
        const int last = columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
        for (int c = first; c <= last; ++c)
        {
            if (Own(r, c))
            {
                visit(r, c);
            }
        }
    }

    // The cell's subbasin position (0: none), its glacier fraction g in [0, 1], weight a and zone.
    int SubbasinOf(int row, int column) const;
    double GlacierFraction(int row, int column) const;
    double CellWeight(int row, int column) const;
    int ZoneOf(int row, int column) const;
    // The pass of a sub-step over the own cells: zone sums and statistics.
    void AccumulateCells();
    // The additions of one cell of the pass, in its order.
    void AddCell(int row, int column, double n, CellAdditions& to);
    // A zone statistic of the cells' values of a grid times a factor.
    struct GridStatistic
    {
        Statistic* statistic;
        Matrix grid;
        double factor;
    };
    static constexpr std::size_t kGridStatistics = 13;
    // Those of a sub-step's cell pass that add now, into the front of into; their count.
    std::size_t AddingGridStatistics(std::array<GridStatistic, kGridStatistics>& into);
    // A cell's share w (glacier: its glacierized share) to the zone statistics that add: grids
    // (from AddingGridStatistics), the soil water a glacier's resizing moved, the thaw depth.
    // In cell order, on one thread.
    void AddStatistics(int row, int column, int s, double w, double glacierChange, bool glacier,
                       std::span<const GridStatistic> grids);
    void CopyResponseUnits();
    void RecordControlCell();
    // The statistics that exist, in the order of their new intervals.
    std::vector<Statistic*> StatisticsOfTheStep();
    void NewIntervals();
    void CompleteIntervals();
    void WriteDueResults();
    void BroadcastRunoff();
    void PreloadQueues();
    // The initial total runoff of every subbasin from the cells' baseflow, over all instances.
    void InitialRunoff();
    void LinkGroundwater();
    // The river grids of every own cell against their ranges (riverexchange::Judge).
    void CheckRiverCells();
    void WritePointFile(int which);
    SubbasinFlowArray RunoffArray(OwnedFlowArray& array, const char* name);
    std::string StoragePath(const char* directory);
    // Lists the cell's addition to the baseflow record of zone as a zone statistic adds a cell
    // (weighted by the cell area); the additions are added in cell order at the end of the pass.
    void AddToRecord(int zone, int row, int column, double value, double weight,
                     std::vector<cellorder::CellZoneRecord>& to) const;

    ZoneQueues zoneFZT_QD_;
    ZoneQueues zoneFZT_QI_;
    std::vector<double> maxzeit_;  // zones per subbasin 1..n, whole numbers
    OwnedFlowArray QD_;            // mm per step that reached zone 1 (inflow of the storage)
    OwnedFlowArray QDd_;           // mm per step, outflow of the direct-runoff storage
    OwnedFlowArray QI_;
    OwnedFlowArray QIi_;
    OwnedFlowArray QBb_;                       // mm per step, baseflow
    OwnedFlowArray Qg_;                        // mm per step, total runoff
    std::vector<RiverLinkRecord> riverLinks_;  // 0..n with the groundwater model, else empty
    Matrix waterInput_ = nullptr;              // mm per sub-step reaching the soil
    bool interceptionFirst_ = false;
    bool linksResolved_ = false;
    Matrix groundwaterHead_ = nullptr;    // "gw_head_1"
    Matrix riverInfiltration_ = nullptr;  // mm per sub-step
    Matrix riverExfiltration_ = nullptr;  // mm per sub-step
    // River exchange and lakes
    Matrix riverDepth_ = nullptr;  // m, river bed below the surface
    Matrix riverWidth_ = nullptr;  // m
    Matrix kolmation_ = nullptr;   // 1/s, leakage coefficient of the river bed
    Matrix lakeCodes_ = nullptr;   // "lake_codes" with lakes on
    int lakeFlowControl_ = 0;      // of "[lake_model]"; 0 with lakes off
    // Per subbasin index: the river cells that may infiltrate, and what each of them may take
    // from the channel in the current sub-step (m3/s as a mean over the time step).
    std::vector<int> riverCells_;
    std::vector<double> riverShares_;
    // Whether a lake stops the cell's exchange with the river and its macropores.
    bool LakeStopsExchange(int row, int column) const;
    // Shares the water left in each channel equally among its river cells, before a sub-step.
    void ShareRiverWater();
    // Adds the sub-step's river infiltration of the cells to their channels, in cell order.
    void BookRiverInfiltration();
    // The subbasin index of a "river_links" value; 0 for none or one the routing does not know.
    int RiverLinkIndex(double link) const;
    bool tracersSetUp_ = false;  // InitTracers has run (CloseTracers undoes it)
    // Per tracer 1..T (entry 0 unused): the storage stack, levels 0..n (level 0 the surface
    // water; mass per level, or concentration for an evaporating tracer), whose companion grid
    // holds the concentration at the water table; the concentration of the water reaching the
    // surface; the loads of the sub-step in the direct-runoff and interflow grids (mass, or a
    // flow-weighted concentration for an evaporating tracer); the aquifer's concentration.
    struct SoilTracer
    {
        Matrix3D storage = nullptr;
        Matrix atTable = nullptr;
        Matrix input = nullptr;
        Matrix directLoad = nullptr;     // "_CONC_QD_%i_"
        Matrix interflowLoad = nullptr;  // "_CONC_QI_%i_"
        Matrix groundwater = nullptr;    // the groundwater model's layer 1 (groundwater model)
        // The concentration of the water that comes back onto the surface or runs off beside it:
        // the surface routing's surface water ("concstor_tracer_%i_SiltingUpModel") or the
        // silting-up runoff ("concflux_tracer_%i_SiltingUpModel"); none without them.
        Matrix returned = nullptr;
        // Beside silting-up: the concentration of the surface routing's water that the soil takes
        // back in the later sub-steps ("concstor_tracer_%i_SiltingUpModel").
        Matrix surfaceWater = nullptr;
        // Beside silting-up and the surface routing: the concentration of the water input that
        // silting-up passed on for the whole time step, the routing's water of the last step in
        // it; kept from the first sub-step, after which the routing reuses silting-up's grid.
        Matrix passed = nullptr;
        // With irrigation: the concentration at the table as the time step began, which the
        // irrigation gave the groundwater it pumped.
        Matrix pumped = nullptr;
    };
    std::vector<SoilTracer> soilTracers_;
    Matrix aquiferThickness_ = nullptr;  // "aquifer_thickness_1" (groundwater model)
    // Per tracer t the baseflow sums of subbasin s at t * (n + 1) + s: the load and the water of
    // the cells, from which the baseflow concentration follows; this instance's cell additions.
    std::vector<ZoneRecord> tracerBaseflowSums_;
    std::vector<cellorder::CellZoneRecord> tracerBaseflowFills_;
    // The control cell's concentration file of each tracer 1..T (on the instance owning it).
    std::vector<PointFile> tracerPointFiles_;
    void SetUpTracer(int t);
    void CreateTracerPointFile(int t);
    // The tracer loads of a cell's sub-step into the zones and baseflow sums of their tracers.
    void AccumulateTracers(int row, int column, int s, int z, double a, double w,
                           CellAdditions& to) const;
    // Baseflow and total runoff concentration of every tracer and subbasin, on the first instance.
    void RouteTracers();
    // The tracer statistics (total runoff concentration) and the storage stacks when due.
    void CompleteTracerIntervals();
    // The concentration of the layer holding the table, into the companion grid (and, with
    // toGroundwater, the aquifer's grid of the groundwater model).
    void TracersAtTable(int row, int col, bool toGroundwater = true);
    // Response-unit copy: the grids and stacks copied from a unit's master cell, in order.
    std::vector<Matrix> copiedGrids_;
    std::vector<Matrix3D> copiedStacks_;
    MasterCellValues masters_;
    // ---- end of the time step block ----

    // ---- Soil column step (unsatzon_column.cpp)
    struct ColumnWork;  // per-thread work arrays
    // The first fatal code met in the parallel cell loop, thrown after it.
    struct ColumnFailure
    {
        int code = 0;
        std::string message;  // without "FATAL: "
        CurveFault curve;     // a land-use curve that could not be evaluated (code set)
    };
    // One soil sub-step of every cell of this instance's rows, parallel over rows; a fatal code met
    // in a cell ends the loop and is thrown after the parallel region.
    virtual void SoilColumnStepBody(long hour, long day, long month, long year);
    // The grids and stacks a cell step reads or writes at its cell (null ones left out): the cell
    // loop fetches the next cell's values ahead into the cache.
    void CellStepGrids(std::vector<Matrix>& grids, std::vector<Matrix3D>& stacks) const;
    // One sub-step of one cell; false with failure set on a fatal code. Its stages, in the order
    // the column takes them, hand the cell's state on in a CellStep. They are always inlined, so
    // that the compiler joins them into the cell step again: called as functions, they cost the
    // column step a few per cent, the state passing through memory at every stage of every cell.
    bool StepCell(int row, int col, long hour, long day, long month, long year, ColumnWork& work,
                  ColumnFailure& failure);
    struct CellStep;
    // The cell's subbasin, arrays, water steps and the settings of its Richards iteration.
    [[gnu::always_inline]] inline void BeginCellStep(int row, int col, ColumnWork& work,
                                                     CellStep& step);
    // Budgets of the water step, the work arrays cleared, the clay layer.
    [[gnu::always_inline]] inline void StartWaterStep(CellStep& step, ColumnWork& work);
    // Snow runoff, the pond or surface storage, the fluxes through the surface.
    [[gnu::always_inline]] inline void TakeSurfaceInput(CellStep& step, ColumnWork& work);
    [[gnu::always_inline]] inline void WithdrawCellEvapotranspiration(CellStep& step,
                                                                      ColumnWork& work);
    // The baseflow of the water step raises or lowers the saturated zone.
    [[gnu::always_inline]] inline void TakeBaseflow(CellStep& step, ColumnWork& work);
    // m/s of groundwater irrigation the cell's saturated zone gives in a water step.
    double GroundwaterIrrigationFlux(const CellStep& step) const;
    // The iteration's start contents and settings; in dump mode the state before it.
    [[gnu::always_inline]] inline void StartRichardsIteration(CellStep& step, ColumnWork& work);
    // The cell's exchange with its river (groundwater model); false on a river link the routing
    // does not know.
    [[gnu::always_inline]] inline bool ExchangeWithRiver(const CellStep& step,
                                                         ColumnFailure& failure);
    // Water steps of more than 100 iterations go to "modell_0.log" (first instance).
    [[gnu::always_inline]] inline bool LogIterations(const CellStep& step, long hour, long day,
                                                     long month, ColumnFailure& failure);
    [[gnu::always_inline]] inline void UpdateGroundwaterTable(CellStep& step, ColumnWork& work);
    // Infiltration excess, return flow and the pond after the iteration.
    [[gnu::always_inline]] inline void SettleSurfaceWater(CellStep& step, ColumnWork& work);
    // Adds the water step to the cell's grids.
    [[gnu::always_inline]] inline void BookWaterStep(const CellStep& step, const ColumnWork& work);
    // The heat state of the cell: temperatures, boundaries, the surface n-factor at the date
    // (false with failure set when the land use's curve cannot be evaluated) and the liquid share
    // the water steps see.
    [[gnu::always_inline]] inline bool BeginCellHeat(int row, int col, long day, long month,
                                                     long year, ColumnWork& work, CellStep& step,
                                                     ColumnFailure& failure);
    // One heat step of dt seconds; without advance only the explicit change over dt, the
    // temperatures untouched (the heat-step count).
    [[gnu::always_inline]] inline void HeatStep(CellStep& step, ColumnWork& work, double dt,
                                                bool advance);
    // Storage coefficient, baseflow and etr/etp of the sub-step.
    [[gnu::always_inline]] inline void EndCellStep(const CellStep& step, const ColumnWork& work);
    // The control cell's lines of the sub-step.
    void RecordControlCellStep(const CellStep& step, const ColumnWork& work, long hour, long day,
                               long month, long year);
    // Value i of the control cell's "otherdata" line.
    double ControlCellOtherValue(const CellStep& step, int i) const;
    void ZeroUnsteppedCell(int row, int col);
    // The grids of the column step that construction does not link, and the soil types' checks.
    void LinkColumnGrids();
    // The heat model's checks of its parameters (17) and of the soil table's dry-soil values (30),
    // the frozen thresholds, the land uses' n-factor curves and the kind of the lower boundary.
    void LinkHeat();
    // The concentration of the water input that the user's grid name gives, against its range.
    void CheckRainConcentration(const char* name);
    // The macropore keys of a soil type against their ranges; place names the soil type.
    void CheckMacropores(const SoilRecord& soil, const std::string& place);
    // The soil type's EvapMaxDepth: finite; below 0 or beyond the profile with a WARNING.
    void CheckEvaporationDepth(const SoilRecord& soil, const std::string& place);
    // Numerical operations of the column, in their slot order; they work on the thread's arrays.
    virtual double LayerFlux(double k, double hUpper, double hLower, double dzUpper,
                             double dzLower);
    virtual double BalanceLayerFlux(const SoilRecord& soil, const richards::Column& column, int k,
                                    double& interflowK, double qAbove, double qK, double qBelow,
                                    double dtw);
    virtual double MeanRelSoilMoisture(const SoilRecord& soil, const double* thickness,
                                       const double* theta, int mode, double top, double bottom);
    virtual int DistributeEvapotranspiration(int row, int col, const SoilRecord& soil,
                                             const LanduseRecord& landuse, double es, double dt,
                                             double& rootDepth, double v, double p,
                                             const double* theta, const double* geodetic,
                                             int gwLayer, ColumnWork& work);
    virtual double ComputeHydraulicHeads(int row, int col, const SoilRecord& soil,
                                         const richards::Column& column,
                                         const richards::StepSettings& settings, int iteration,
                                         int L);
    virtual double ComputeConductivities(int row, int col, const SoilRecord& soil,
                                         richards::Column& column,
                                         const richards::StepSettings& settings, int B,
                                         double inputFlux);
    virtual bool UpdateThetaAndExcess(int row, int col, richards::Column& column,
                                      const richards::StepSettings& settings, int U, int maxPasses,
                                      richards::RiverSums& sums);
    virtual double IterateTheta(int row, int col, richards::Column& column, int iteration, int L,
                                double dtw, int& runs);
    virtual double GroundwaterStorageChange(int row, int col, int oldLayer, int newLayer,
                                            double oldTable, double newTable, double dtw,
                                            double stepMs, const double* geodetic,
                                            const richards::Column& column, const double* fill,
                                            const richards::RiverSums& river);
    // Heat operations of one column (the kernels of soilheat over the thread's arrays; memory
    // holds the conductivities of the cell's last heat step).
    virtual void ThermalConductivity(int row, int col, const SoilRecord& soil, double* lambda,
                                     const double* liquid, const double* theta,
                                     soilheat::ConductivityMemory& memory);
    virtual void LatentHeatContent(int row, int col, const double* theta, const double* thetaRes,
                                   double* latent);
    virtual void HeatFluxes(int row, int col, double* q, const double* lambda, const double* dz,
                            const double* T, double lowTemperature, double surfaceTemperature);
    virtual void TemperatureChange(int row, int col, double* dT, const double* q, const double* dz,
                                   const double* C, long seconds);
    virtual void ApplyTemperatureChange(int row, int col, double* Tnew, const double* T,
                                        const double* dT, const double* q, bool repair,
                                        double lowTemperature, double airTemperature);
    virtual void SolveHeatImplicit(int row, int col, const soilheat::ImplicitStep& step,
                                   const double* lambda, const double* C, const double* dz,
                                   const double* T, ColumnWork& work, double* solution);
    // The exchange of the cell with its river through the bed (groundwater model on): per-layer
    // fluxes (m/s, layers 1..n) and their sums, exfiltration above the bed, infiltration below it
    // within the cell's share of the channel's water; x the water step (s); gl the table's layer;
    // thetaA and thetaB the two contents whose mean counts; z the layer boundaries, h the heads.
    // tracerInput (when not null) receives the channel's tracer concentrations where water enters.
    virtual void SurfaceWaterInteraction(int row, int col, int gl, double* infiltrationPerLayer,
                                         double* exfiltrationPerLayer, double x,
                                         double* tracerInput, const double* thetaSat,
                                         const double* thetaA, const double* thetaB,
                                         const SoilRecord& soil, const double* z, const double* h,
                                         const double* thickness, double& infiltration,
                                         double& exfiltration);
    // The macropores' share of the input flux (m/s, lowered by it) into theta, layer by layer into
    // macro (m/s); returns the mm of the water step.
    virtual double MacroporeInfiltration(int row, int col, const SoilRecord& soil,
                                         double& inputFlux, double stepMs, double* theta,
                                         double* macro);
    // The inputs' tracers, with water mm of the water input, into the pond or surface water of
    // the water step.
    void MixSurfaceTracers(const CellStep& step, double water);
    // The tracers of the surface routing's water or the silting-up runoff (returned mm) that
    // joins the surface water of before mm.
    void MixReturnedTracers(const CellStep& step, double returned, double before,
                            Matrix SoilTracer::*concentration = &SoilTracer::returned);
    // The surface routing registers its grids after the soil model's set-up: found at the first
    // step.
    void LinkReturnedTracers();
    bool returnedTracersLinked_ = false;
    // Every tracer through the water step, once its water fluxes are final; the runoff's loads
    // added to the cell's grids.
    virtual void TracerTransportColumn(CellStep& step, ColumnWork& work);
    // The loads of an evaporating tracer as concentrations of the sub-step's runoff; the
    // concentration at the table.
    void EndTracerStep(const CellStep& step);
    // The Richards iteration of one water step; returns the iterations and sets the last change.
    int RichardsIteration(int row, int col, const SoilRecord& soil, richards::Column& column,
                          const richards::StepSettings& settings, double inputFlux,
                          double& drainage, richards::RiverSums& river, double& lastChange,
                          double& meanSuction);
    // Dump mode: checks the water step, writes the dump file, repairs or stops (false: stop).
    bool CheckWaterStep(int row, int col, int waterStep, long hour, long day, long month, long year,
                        const ColumnWork& work, ColumnFailure& failure);
    Matrix riverLinkGrid_ = nullptr;       // "river_links"
    Matrix storageCoefficient_ = nullptr;  // "gw_storage_coeff_1"
    std::uint64_t dumpCounter_ = 0;        // dump-marked water steps of this instance
    // Heat model: the frozen threshold (degC) per soil position and layer 0..L, whether a land use
    // gives an n-factor curve, and whether the bottom is a heat-flux boundary.
    std::vector<std::vector<double>> frozenThresholds_;
    std::vector<char> nFactorCurve_;
    bool heatFluxBoundary_ = false;
    bool externalTableActive_ = false;

private:
    int noRetention_ = 0;
    bool dumpMode_ = false;
    bool closeAfterDump_ = false;
    bool repairAfterDump_ = false;
    std::int64_t maxDumpFiles_ = 0;
    StatisticEntry* statisticTable_ = nullptr;
    int statisticCapacity_ = 0;
    IrrigationRule* irrigationTable_ = nullptr;
    bool ownsZones_ = false;       // the ranked zone table belongs to this object
    std::vector<int> registered_;  // pool entries to free
};
