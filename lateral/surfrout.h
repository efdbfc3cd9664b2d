#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/flowtimezone.h"
#include "framework/teilmod.h"
#include "framework/zonesums.h"
#include "lateral/surfroutsection.h"
#include "tables/landuserecord.h"

// Surface routing: ponded surface water moved across the grid in routing sub-steps within every
// soil sub-step, explicitly along the terrain or the water surface (methods 1 to 5) or implicitly
// as a diffusive flow of the water level (method 6), handed to the subbasins' rivers and
// concentrated per subbasin through travel-time zones and linear storages. Its section is
// optional: without it, or with control flag 0, it stays inert. Each step runs BeginTimeStep, Run
// once per soil sub-step and RouteSubbasinRunoff; ReleaseModuleAndSave ends it.
class surfaceroutingclass : public teilmodellklasse
{
public:
    // Reads "[SurfaceRoutingModel]", links the grids it needs, registers its own and opens its
    // statistics; it takes the sub-steps of args. status: 0, the fatal code, or 103 for any other
    // exception; the constructor never throws it, and a failed construction leaves nothing in the
    // pool. Every instance constructs it together; a fault found in the cells of one instance
    // stops every instance with its code.
    surfaceroutingclass(int& status, const SubModelArguments& args, const char* sectionName);
    ~surfaceroutingclass() override;

    void SetSubSteps(int n) override;
    // Tracer statistics, travel-time zones, the tracer grids and the runoff arrays. status as for
    // the constructor. Nothing when the control flag is 0. Collective.
    void InitTracers(int& status, int count, TracerDefinition* table,
                     StatisticEntry* statisticTable, int statisticCount) override;
    void CloseTracers() override;
    // The soil model's baseflow arrays and recession constants (minutes); kept when the control
    // flag is set.
    virtual void SetQBArray(SubbasinFlowArray arrays);
    virtual void SetKelsqd(double* values);
    virtual void SetKelsqi(double* values);
    // Arrays that replace the outflow of the travel-time zones of interflow or direct runoff.
    virtual void SetQIArray(SubbasinFlowArray arrays);
    virtual void SetQDArray(SubbasinFlowArray arrays);
    // Keeps the model-state file's name (the soil model's is freed before the end) and, unless
    // readControl is 0, 2 or 4, reads the "[SurfaceRoutingModel]" section from it: a missing file
    // is fatal (64); a file without the section starts the surface routing cold with a warning;
    // other counts or a section cut short are fatal (71).
    virtual void ReadStorageFile(const char* fileName, int readControl);
    // Writes the section, appended to the file when append is set; a file that cannot be written
    // is logged and the release goes on.
    virtual void WriteStorageFile(bool append);
    [[noreturn]] virtual void StorageMismatchError(const char* label, double current,
                                                   double stored);
    // Per flow index the total runoff per subbasin, handed to the routing in place of the soil
    // model's: none when the control flag is 0; asked for before it exists, fatal (code 57).
    virtual SubbasinFlowArray GetQgArray();

    // The per-step operations, in the order the time loop calls them.
    // Date, new statistic intervals and the shift of the travel-time queues.
    virtual void BeginTimeStep(long hour, long day, long month, long year);
    // One soil sub-step: the soil model's direct runoff routed across the grid in routing
    // sub-steps whose length all instances agree on, the water reaching river cells and the
    // interflow put into the travel-time zones. Collective.
    void Run(long hour, long day, long month, long year) override;
    // The zone at the head of every queue leaves through the linear storages into the total
    // runoff; statistics and stacks are written. Collective.
    virtual void RouteSubbasinRunoff(long hour, long day, long month, long year);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();
    // Writes the "[SurfaceRoutingModel]" section of the model-state file when construction
    // completed (appended when append is 1), closes tracers and statistics, releases.
    virtual void ReleaseModuleAndSave(int append);
    // Builds the travel-time zones of every subbasin from "flow_times" (whole time steps, as the
    // soil model leaves it); without the grid every subbasin has one zone. Collective.
    virtual void FlowTimeDistribution();

    // ---- Surface geometry and outflow distribution (methods 1 to 5) ----
    // The mean of the neighbours of (row, col) in grid that hold a value, written into the cell;
    // unchanged without one.
    virtual void NeighbourMean(int row, int col, Matrix grid);
    // "Plancurvature" of the elevation model, nodata on the grid's border and where the 3 x 3
    // window holds nodata, basin cells filled from their neighbours in row order. The first
    // instance computes the whole grid as one instance would and hands every instance its cells,
    // so that the result does not depend on the division. Collective.
    virtual void CalcPlanCurvature();
    // Steepest descent (m/m; degrees for a border cell with a tie), aspect (degrees from north,
    // downslope) and kind (kRiverCell, kInteriorCell, kBorderCell) of an own cell.
    virtual void SlopeAndAspect(int row, int col, double& slope, double& aspect, int& kind);
    // The outflow shares (weights stack levels 1 to 8), the main direction, the surface level and
    // the count of stable shares of an own cell; an interior cell without a downhill sector
    // becomes a border cell.
    virtual void DistributeOutflow(int row, int col, int& kind, int subStepIndex, double slope,
                                   double aspect);
    // Velocities (m/s) and discharges (m3/s) per direction from the shares, recomputed only where
    // the shares changed, at the first sub-step and at refreshStep.
    virtual void CellVelocityAndFlux(int row, int col, int subStepIndex, int refreshStep, int kind);
    // The longest stable routing sub-step of this instance's cells (s); 1e36 without flow.
    virtual double MaxStableSubStep();
    // Methods 1 to 5: the longest sub-step of this instance's cells in which the kinematic wave
    // of the water each cell holds at its end, with the runoff entering in it, runs no further
    // than a cell (s); 1e36 without flow.
    double CourantLength() const;
    // The volumes (m3) the neighbours send into the cell and the cell sends out in length (s),
    // and the tracer amounts that come with the inflow.
    virtual void CollectInflow(int row, int col, double length);
    // The effective Strickler coefficient of a cell's land use (table position landuseCode)
    // at a velocity (m/s) and flow depth (m).
    virtual double FrictionFactor(int row, int col, int landuseCode, int cultivationType,
                                  double velocity, double depth, double residueCoverage,
                                  double sqrtSlope);

    // ---- Implicit method (method 6) ----
    // Face conductances from the levels ("SurfaceRoutingRoughnessX" east, "...Y" south).
    virtual void ImplicitStart();
    // One sweep of the levels, returning this instance's largest change (m; -infinity without a
    // cell). Cells of the two colours of a chessboard are solved one colour after the other, with
    // the border levels exchanged between, so that the result does not depend on the order of
    // threads or on the division among instances. Collective.
    virtual double ImplicitIteration(double length);
    // Face discharges and velocities of the stacks from the levels. Collective.
    virtual void ImplicitFinish();
    // A channel cell's faces are those its neighbours off the channels computed (halo exchanged).
    void ImplicitChannelFaces();
    // The levels of a sub-step of length (s) from the water the face discharges move, so that
    // what one cell gives its neighbour takes in. Collective.
    void ConserveImplicitLevels(double length);
    // Cuts the outflowing faces of every cell that would give more in a sub-step of length (s)
    // than it holds and takes in, until none does: false when the passes ran out first.
    // Collective.
    bool LimitImplicitOutflow(double length);
    // The depth (m) a cell off the channels holds after a sub-step of length (s) by its faces'
    // discharges, and what they bring and take (m3/s).
    double ConservedDepth(int r, int c, double length, double& in, double& out) const;

protected:
    enum CellKind : int
    {
        kRiverCell = 1,
        kInteriorCell = 2,
        kBorderCell = 3,
    };
    static constexpr int kStackLevels = 9;  // levels 0 to 9 per cell
    static constexpr int kImplicitIterations = 1000;
    static constexpr double kImplicitTolerance = 1e-4;  // m
    // The explicit sub-step shortens to the Courant length at most this often in a sub-step, and
    // never below this length (s).
    static constexpr int kCourantAttempts = 4;
    static constexpr double kShortestCourantStep = 1.0;

    // A cell fault met inside a parallel pass: the first in row order is reported after it.
    struct PassFault
    {
        int code = 0;
        int row = 0;
        int column = 0;
        CurveFault curve;  // the land-use curve that failed; none: the cell has no land use
    };
    // The routing sub-step sums of every subbasin (records 0 to subbasins, count and sum), the
    // same bits on every instance at any division: the water they hand to the rivers is carried
    // by the outputs and the state.
    struct SubStepSums
    {
        ZoneTotals start;                   // water depths at the sub-step's start (m)
        ZoneTotals end;                     // water depths at its end (m)
        ZoneTotals river;                   // inflow of the river cells (mm)
        ZoneTotals exported;                // net surface outflow to other subbasins (mm)
        std::vector<double> storageChange;  // mm x cells handed to the rivers (method 6)
        // Per tracer (from 1) the amount the surface lost to the rivers (sum, mm x concentration)
        // and the water it was lost with (weight, mm).
        std::vector<ZoneTotals> tracerLoss;
    };

    // Room for the partials of one of the sub-step sums (ZoneTotals), reserved at set-up.
    std::size_t SubStepSumPieces() const
    {
        return static_cast<std::size_t>(nrows) * 2 + 2 * static_cast<std::size_t>(ncols) +
               static_cast<std::size_t>(std::max(zoneCount, 0)) + 1;
    }

    // Construction (surfrout.cpp)
    void Construct(const SubModelArguments& args);
    void LinkInputs();
    void CreateGrids();
    void CreateStatistics();
    void LinkRunoffGrids();
    // The control flag and the keys the chosen method leaves unread (WARNING).
    void CheckSwitches();
    // Every active cell's elevation, river geometry, cell extents and Strickler coefficient
    // against their ranges; the first cell outside over the instances is fatal (22).
    void CheckCellInputs();
    Matrix Optional(const char* name);
    // A grid over own rows (and halo rows) holding active on active cells, other elsewhere.
    Matrix NewGrid(bool withHalo, double activeValue, double other);
    Matrix3D NewStackOverRows(bool withHalo);
    // Puts data (and stack) into the next pool entry; returns the entry.
    int Register(const std::string& fileName, const char* internalName, int writeCode, Matrix data,
                 Matrix3D stack, int levels, bool withHalo);
    // The grid of that name from the pool, or a new one registered; shared grids are recorded
    // with a negative entry.
    Matrix SharedOrNew(const char* internalName, bool withHalo, double activeValue, double other,
                       int& entry);
    void FillStrickler();
    void FreeOwned();

    // Cells
    int HaloFirst() const;
    int HaloLast() const;
    // The first instance holds every row of the set-up grids and computes as a single one would.
    bool HoldsWholeGrid() const;
    bool InGrid(int row, int col) const
    {
        return row >= 1 && row <= nrows && col >= 1 && col <= ncols;
    }
    // These four are asked for every cell and neighbour of every routing sub-step: inline.
    // A cell of the model area (zone grid not nodata); false outside the grid.
    bool Basin(int row, int col) const
    {
        return InGrid(row, col) && zoneGrid != nullptr && zoneGrid[row] != nullptr &&
               zoneGrid[row][col] != nodata;
    }
    // A neighbour of the explicit slope and head search: zone code above 0.
    bool ZoneAboveZero(int row, int col) const
    {
        return InGrid(row, col) && zoneGrid != nullptr && zoneGrid[row] != nullptr &&
               zoneGrid[row][col] > 0.0;
    }
    bool ActiveCell(int row, int col) const
    {
        if (row < firstRow || row > lastRow || !Basin(row, col))
        {
            return false;
        }
        return MPIRegions == nullptr || MPIRegions[row][col] == rank;
    }
    bool RiverCell(int row, int col) const
    {
        return riverDepth_[row][col] > 0.0 && riverWidth_[row][col] > 0.0;
    }
    bool ChannelCell(int row, int col) const;
    // A face neighbour of method 6: in the model area and, with control flag 3, of the same zone.
    bool Usable(int row, int col, int fromRow, int fromCol) const;
    // The table position of the cell's land use and its layer (0 without one).
    int LanduseOf(int row, int col, int& layer) const;
    // The cell's subbasin position (0: none).
    int SubbasinOf(int row, int col) const;
    double CellSizeX(int row, int col) const;
    double CellSizeY(int row, int col) const;
    // Visits the active cells of this instance's rows in row order; visit(row, col).
    template <typename Visit>
    void ForEachActiveCell(Visit visit) const;
    // The same as a parallel loop over rows (runtime schedule).
    template <typename Visit>
    void ForEachActiveCellInParallel(Visit visit) const;
    // The first pass fault in row order on this instance; then every instance stops with the first
    // over all instances. Collective.
    void RecordFault(const PassFault& fault);
    // Agrees the stable length (s) of this instance's cells in the same reduction: returns the
    // shortest over all instances.
    double StopOnPassFault(double stable = 1e36);

    // Passes of a routing sub-step (surfrout_passes.cpp)
    // Methods 1 to 5: slope, shares and velocities of every active cell, the discharges bounded
    // for a sub-step of length (s); the Courant length of their present depths agreed among the
    // instances into passStable_. Collective.
    void ExplicitPass(int subStepIndex, int refreshStep, double length);
    // Caps every active cell's discharges at what its storage can give in length (s), then
    // exchanges the discharges of the border cells. Collective.
    void LimitOutflow(double length);
    // Methods 1 to 5: volumes of the sub-step of length (s) into the storages, with the share
    // (0 to 1) of each cell's pending direct runoff that enters in this sub-step; river cells
    // hand theirs to "directflow".
    void FinishPass(double length, double entering);
    // Method 6: the iteration of a routing sub-step of length (s) with the stop criterion agreed
    // among the instances: true when it met the tolerance. Collective.
    bool SolveImplicit(double length);
    // Method 6: the tracers carried by the face discharges of a sub-step of length (s), each
    // face's water at the concentration of the cell it leaves, and the amount each subbasin's
    // surface lost to its rivers (what it held, less what it holds and sent to other subbasins),
    // combined over the instances. Collective.
    void ImplicitTracers(double length);
    // Method 6: the hand-over of each subbasin's surface water loss to its river cells, with the
    // tracer amounts lost in proportion to the water, and the new storages.
    void ImplicitFinishPass(double length);
    // The sums of the sub-step: water depths at its start, and at its end with the river inflow
    // and the outflow to other subbasins of a sub-step of length (s); each combined over the
    // instances, then the storage change handed to each subbasin's rivers. Collective.
    void SumStartStorage();
    void SumEndStorage(double length);
    // Method 6: the weights of the N, E, S and W faces of a cell from its conductances.
    void FaceWeights(int r, int c, double (&weight)[4]) const;
    // Halos of the heads and the discharges, and of the tracer concentrations of the surface
    // water. Collective.
    void ExchangeRoutingHalos();

    // Time step (surfrout_run.cpp)
    // The soil model's direct runoff of the sub-step becomes the surface water, with the
    // concentrations of its tracers.
    void StartPass();
    // The routing sub-step length all instances agree on after the first sub-step of a call, from
    // the longest stable one (s), and the count of such sub-steps in the soil sub-step (s).
    static double AgreedSubStep(double stable, double soilSubStep, double minSubStep,
                                double maxSubStep);
    static int SubStepCount(double soilSubStep, double length);
    // The longest sub-step no longer than longest (s) that fills remaining (s) in whole sub-steps.
    static double EvenSubStep(double remaining, double longest);
    // MaxStableSubStep agreed among the instances (their minimum). Collective.
    double AgreedStableLength();
    // Methods 1 to 5: the explicit pass of a sub-step planned at step (s), with remaining (s)
    // of the soil sub-step left; the first sub-step agrees the sub-step length of the call; every
    // sub-step shortens to the Courant length of the present depths where they ask for it, and
    // computes the discharges again for the length then taken; count follows that length, and
    // length becomes the next sub-step's, planned from the Courant length of these depths up to
    // the call's length. Returns the length of this sub-step. Collective.
    double ExplicitSubStep(int index, int refresh, double step, double remaining,
                           double soilSubStep, double& length, int& count);
    // One WARNING with the count of the explicit sub-steps that stayed longer than the Courant
    // length of their depths, and the largest ratio; nothing when there was none.
    void ReportLongSubSteps();
    // The routing sub-step after index at which every cell recomputes its velocities.
    static int NextRefresh(int index, int count, double soilSubStep, double maxSubStep);
    // The water that reached river cells and the interflow of the sub-step into the travel-time
    // zones; the tracer concentrations handed on; the surface storage statistic.
    void FillZones();
    // The cell's travel-time zone (1 without "flow_times").
    int ZoneOf(int row, int col) const;

    // Runoff concentration and state (surfrout_runoff.cpp, surfrout_state.cpp)
    using ZoneQueues = FlowTimeQueues;
    // Refuses a cell whose flow time names no zone that leaves (6), on every instance alike.
    void CheckFlowTimes();
    // One zone array's zone 1 through its linear storage into outflow, per subbasin.
    void ConcentrateRunoff(ZoneQueues& queues, SubbasinFlowArray inflow, SubbasinFlowArray outflow,
                           const double* recession, ZoneStatistic& statistic, int subbasin);
    void SetUpTracerGrids();
    std::string StatePath(const char* directory) const;
    // The grid of the water left on the cells ("SurfStorSiltingUp", mm) that goes with the section:
    // one file for all instances, the model-state file's name without the instance's suffix after
    // "surface_water_".
    std::string SurfaceWaterName() const;
    // Beside it the velocities of the last pass ("surface_velocity_", binary doubles), which start
    // the friction iteration of the next step.
    std::string SurfaceVelocityName() const;
    // And each tracer's concentration of that water ("surface_water_<tracer>_").
    std::string SurfaceTracerName(int k) const;
    void ReadSurfaceTracers();
    std::string StateGridName(const char* prefix) const;
    void ReadSurfaceVelocity();
    // Writes it at the end, reads it back on a warm start (a state without it: WARNING, no water
    // on the cells). Collective.
    void WriteSurfaceWater();
    void ReadSurfaceWater();
    void ReadStateSection(std::FILE* file, const std::string& path);
    double CellWeight(int row, int col) const;

    SurfaceRoutingSection section_;
    bool constructed_ = false;
    int landuseLayers_ = 1;
    StatisticEntry* statisticTable_ = nullptr;
    int statisticCapacity_ = 0;

    // Linked grids
    Matrix elevation_ = nullptr;   // m
    std::vector<Matrix> landuse_;  // layers 1..m: land-use table positions
    std::vector<Matrix> vegetationCover_;
    Matrix soilTypes_ = nullptr;
    Matrix surfaceStorage_ = nullptr;  // "SurfStorSiltingUp", mm
    Matrix directflow_ = nullptr;      // mm
    Matrix interflow_ = nullptr;       // mm
    Matrix riverDepth_ = nullptr;      // m
    Matrix riverWidth_ = nullptr;      // m
    Matrix riverLinks_ = nullptr;
    Matrix flowTimes_ = nullptr;
    Matrix cellSizeX_ = nullptr;  // m, with "RelCellArea"
    Matrix cellSizeY_ = nullptr;  // m
    Matrix subbasins_ = nullptr;  // "zonegrid_soilmodel", else the zone grid

    // Own grids and their pool entries (negative: shared with the module that registered it)
    Matrix3D velocity_ = nullptr;     // 0 main direction, 1-8 m/s, 9 surface level (m)
    Matrix3D fluxes_ = nullptr;       // 0 main or total discharge, 1-8 m3/s
    Matrix3D weights_ = nullptr;      // 0 stable shares, 1-8 outflow shares
    Matrix head_ = nullptr;           // m: depth (methods 1-5) or level (method 6)
    Matrix headOld_ = nullptr;        // m
    Matrix outflowCut_ = nullptr;     // method 6: the factor of a cell's outflow in a sub-step
    Matrix roughnessX_ = nullptr;     // method 6: conductance of the east face
    Matrix roughnessY_ = nullptr;     // method 6: conductance of the south face
    Matrix strickler_ = nullptr;      // m^(1/3)/s
    Matrix curvature_ = nullptr;      // 1/m
    Matrix qIn_ = nullptr;            // m3 per sub-step, then mm
    Matrix qOut_ = nullptr;           // m3 per sub-step, then mm
    Matrix criticalShear_ = nullptr;  // N/m2
    // Methods 1 to 5: the soil sub-step's new direct runoff not yet on the surface, mm, and per
    // tracer its concentration; the depth (m) the cell's discharges were computed for.
    Matrix pendingRunoff_ = nullptr;
    std::vector<Matrix> pendingConc_;
    Matrix flowDepth_ = nullptr;
    // s: the sub-step length a cell's discharges were cut to (what it can give in it), 0 where
    // they are the friction law's.
    Matrix boundedFor_ = nullptr;
    // m^(1/3)/s: the friction law's velocity of a cell's fastest direction per depth^(2/3) of its
    // water, from its last computation, for the Courant length of the water it holds.
    Matrix velocityPerDepth_ = nullptr;
    // Methods 1 and 2: the kind of each cell after its outflow shares, which follow the terrain
    // alone and are computed in the first routing sub-step of every call.
    Matrix terrainKind_ = nullptr;
    int velocityEntry_ = 0;
    int fluxesEntry_ = 0;
    int weightsEntry_ = 0;
    int headEntry_ = 0;
    int headOldEntry_ = 0;
    int roughnessXEntry_ = 0;
    int roughnessYEntry_ = 0;
    int stricklerEntry_ = 0;
    int curvatureEntry_ = 0;
    int qInEntry_ = 0;
    int qOutEntry_ = 0;
    int criticalShearEntry_ = 0;

    // Statistics: QDSR, QISR, QBSR, QGSR and the surface storage
    std::array<ZoneStatistic, kSurfaceRunoffStatisticCount> runoffStatistics_;
    ZoneStatistic storageStatistic_;

    SubStepSums sums_;

    // Travel-time zones and runoff arrays
    ZoneQueues zoneFZT_QD_;
    ZoneQueues zoneFZT_QI_;
    // This instance's additions to the travel-time zones of the current pass, in cell order.
    std::vector<ZoneFill> zoneFills_;
    std::vector<double> maxzeit_;  // zones per subbasin 1..n, whole numbers
    OwnedFlowArray QD_;            // mm per step leaving the direct-runoff zones
    OwnedFlowArray QI_;            // mm per step leaving the interflow zones
    OwnedFlowArray QDd_;           // mm per step, outflow of the direct-runoff storage
    OwnedFlowArray QIi_;           // mm per step, outflow of the interflow storage
    OwnedFlowArray Qg_;            // mm per step, total runoff
    SubbasinFlowArray qdReplacement_ = nullptr;  // SetQDArray
    SubbasinFlowArray qiReplacement_ = nullptr;  // SetQIArray
    SubbasinFlowArray baseflow_ = nullptr;       // the soil model's QBb
    double* kelsqd_ = nullptr;                   // minutes
    double* kelsqi_ = nullptr;                   // minutes
    bool tracersSetUp_ = false;

    // Tracers 1..T: the concentrations of the water handed to the rivers ("_CONC_QD_%i_") and of
    // the interflow ("_CONC_QI_%i_"), both the soil model's, and of the surface storage left
    // (silting-up's, or this model's own).
    std::vector<Matrix> concQD_;
    std::vector<Matrix> concQI_;
    std::vector<Matrix> storageConc_;
    std::vector<int> storageConcEntries_;  // -1 where borrowed
    bool storageConcShared_ = false;
    std::vector<double> subStepDecay_;  // decay of each tracer over a soil sub-step

    int subStepsOfCall_ = 0;  // routing sub-steps of the last call of Run
    // Method 6: sub-steps of the current call whose outflow cuts ran out of passes.
    int uncutSubSteps_ = 0;
    // Explicit sub-steps of the run longer than the Courant length of their depths, and the
    // largest ratio of such a sub-step to that length.
    long longSubSteps_ = 0;
    double longestCourantRatio_ = 0.0;
    double routedOfCall_ = 0.0;  // s of flow the last call of Run routed
    // s: the sub-step the discharges of the explicit pass are bounded for, so that they follow the
    // friction law whatever the longest sub-step allowed.
    double passLength_ = 0.0;
    double passStable_ = 1e36;  // s, the Courant length of the last explicit pass, agreed
    // s: the time left in the soil sub-step at the start of the pass's sub-step, over which the
    // pending runoff enters; 0 lets none enter.
    double passRemaining_ = 0.0;
    double callLength_ = 0.0;  // s, the sub-step length agreed in the first sub-step of a call

    std::string stateFileName_;  // own copy of the soil model's model-state file name

private:
    PassFault passFault_;          // guarded by the critical section of RecordFault
    std::vector<int> registered_;  // pool entries to free
};

template <typename Visit>
void surfaceroutingclass::ForEachActiveCell(Visit visit) const
{
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (ActiveCell(r, c))
            {
                visit(r, c);
            }
        }
    }
}

template <typename Visit>
void surfaceroutingclass::ForEachActiveCellInParallel(Visit visit) const
{
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (ActiveCell(r, c))
            {
                visit(r, c);
            }
        }
    }
}
