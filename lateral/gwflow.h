#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"
#include "framework/zonalstatistic.h"
#include "lateral/gwsection.h"

struct RiverLinkRecord;

// Multi-layer groundwater flow: the hydraulic head of every aquifer layer on the model grid,
// layer 1 coupled to the soil model's groundwater table ("groundwater_distance", imposed anew at
// every sub-step), vertical leakage between neighbouring layers, and the first layer's loss rate
// handed back to the soil model as "baseflow" (m/s). Method 1 solves each layer by point
// iteration (theta scheme with an adaptive over-relaxation factor) in two colours of a
// checkerboard with an exchange between them, so that heads do not depend on the number of
// instances or threads; method 2 solves every grid row as tridiagonal systems (implicit east-west,
// explicit north-south), its segments cut where a row passes to another instance.
//
// Its section "groundwater_flow" is optional: without it, or with control flag 0, every operation
// returns at once. In response-unit mode the model stays off.
class gwflowclass : public teilmodellklasse
{
public:
    // args carry the soil model's subbasins and the sub-steps. status: 0, the fatal code, or 103
    // for any other exception; the constructor never throws it. A failed construction leaves
    // nothing in the pool.
    gwflowclass(int& status, const SubModelArguments& args, const char* sectionName);
    ~gwflowclass() override;

    void ReleaseModule() override;
    void SetSubSteps(int n) override;
    // Per tracer and layer a concentration storage grid and a zone statistic, per tracer the
    // mixed-concentration grid. status as for the constructor.
    void InitTracers(int& status, int count, TracerDefinition* table,
                     StatisticEntry* statisticTable, int statisticCount) override;
    void CloseTracers() override;
    // One sub-step of every layer at the date BeginTimeStep stored. Every instance calls it
    // together.
    void Run(long hour, long day, long month, long year) override;

    // "[lake_model]": checked against the Use-Pond-Flag; the lakes change nothing else here.
    virtual void ReadLakeSettings(const char* sectionHeader);
    // Transmissivities towards the east and south neighbour of every cell and layer.
    virtual void CalcTransmissivity();
    // Appends the buffered control-point records to the file.
    virtual void FlushControlPoints();
    // Darcy fluxes towards the east and south neighbour of every cell and layer (m/s).
    virtual void CalcFlows();
    // One point-iteration sweep of a layer (both colours); this instance's largest change counted
    // for convergence (m).
    virtual double IterateSOR(int layer);
    // The row solution of a layer; this instance's largest change (m).
    virtual double SolveRows(int layer);
    // The own cells of a layer whose head turned back beyond the tolerance; sets the sum and the
    // largest of their changes.
    virtual double CountOscillations(int layer);
    // Keeps the date and writes the progress line.
    virtual void BeginTimeStep(long hour, long day, long month, long year);
    // The result grids and the tracer statistics of the step. Every instance calls it together.
    virtual void WriteOutputs(long hour, long day, long month, long year);
    // The soil model's runoff arrays and river-link records, kept (read nowhere); the control
    // flag is returned.
    virtual int SetQgArray(SubbasinFlowArray arrays);
    virtual int SetRiverLinkRecords(RiverLinkRecord* records);
    // With the flow on the soil gives no baseflow: a WARNING when no cell can take water out of
    // the aquifer, neither a fixed head, a drawing well, nor (riverExchange) the soil's exchange
    // with its rivers. Every instance calls it together, at set-up.
    void WarnWithoutOutlet(bool riverExchange);
    // Writes the buffered statistics lines and control-point records; returns the control flag.
    virtual int FlushStatistics();
    // Appends records 1..count of the buffer to path (fatal 65 when it cannot be opened) and
    // empties the buffer.
    void WriteControlPointFile(const std::string& path);

    const GroundwaterSection& Section() const { return section_; }

protected:
    // A matrix of the model with the rows it covers and its pool entry (0: none).
    struct OwnedGrid
    {
        Matrix data = nullptr;
        int first = 0;
        int last = -1;
        int index = 0;
    };
    struct Layer
    {
        OwnedGrid head;        // "gw_head_k", m
        OwnedGrid headOld;     // "gw_head_old_k", m, at the start of the sub-step
        OwnedGrid headOldOld;  // "gw_head_old_old_k", m, at the start of the sub-step before
        OwnedGrid headIter;    // m, before the sweep before (adaptive factor)
        OwnedGrid transX;      // m2/s towards the east neighbour
        OwnedGrid transY;      // m2/s towards the south neighbour
        OwnedGrid flowX;       // m/s towards the east neighbour
        OwnedGrid flowY;       // m/s towards the south neighbour
        OwnedGrid balance;     // mm, storage change less net inflow of the sub-step
        OwnedGrid leakage;     // m/s from layer k + 1 up into k
        OwnedGrid upperLimit;  // m, top of the layer
        // Input grids of the pool
        Matrix thickness = nullptr;  // m (layer 1: the model's own, from the soil profiles)
        Matrix kx = nullptr;         // m/s
        Matrix ky = nullptr;         // m/s
        Matrix storage = nullptr;
        Matrix fixH = nullptr;       // m where not nodata
        Matrix fixQ = nullptr;       // m/s where not nodata
        Matrix kolmation = nullptr;  // 1/s to the layer below; none in the last layer
    };
    // Per tracer and layer: its concentration storage and zone statistic.
    struct TracerLayer
    {
        OwnedGrid storage;
        std::string storageFileName;
        std::string statisticFileName;
        ZoneStatistic statistic;
    };
    struct Tracer
    {
        std::vector<TracerLayer> layers;  // 1..L
        OwnedGrid mixed;                  // "concflux_tracer_t_<module>"
        Matrix3D soil = nullptr;          // the soil's stack, which holds the first layer's tracer
        // Own rows: the concentration the layer just mixed had at the sub-step's start, which
        // its leakage to the layer below left it with.
        Matrix startAbove = nullptr;
    };
    // One control-point record per sub-step: the date and six values per layer.
    struct ControlPoints
    {
        long capacity = 0;
        long count = 0;
        std::vector<std::int64_t> dates;  // four per record
        std::vector<double> values;       // 6 L per record
        bool holdsCell = false;           // this instance owns the control cell
    };

    void Construct(const SubModelArguments& args);
    void LinkInputs();
    void SetFirstLayerThickness();
    void CheckInputGrids();
    // One WARNING at set-up naming the pairs of layers whose leakage relaxes fast against the
    // sub-step, with the sub-step count that brought measured results within 5 %.
    void WarnLongLeakageSubStep();
    void RegisterLayerGrids();
    void SetUpControlPoint();
    void FreeOwned();

    // Grid pool
    Matrix Required(const std::string& name);
    Matrix Optional(const std::string& name);
    int NextFreeEntry(const char* message);
    // A matrix over the held rows (own rows, halo: with the row above and below) holding
    // ownValue on active cells and otherValue elsewhere, registered under name.
    OwnedGrid NewGrid(const std::string& name, const std::string& fileName, int writeCode,
                      bool halo, double ownValue, double otherValue);
    void Register(OwnedGrid& grid, const std::string& name, const std::string& fileName,
                  int writeCode);
    void Release(OwnedGrid& grid);
    void Exchange(const OwnedGrid& grid);

    // Cells
    // A cell of the basin: zone value above nodata (a value below it marks no cell either).
    bool InBasin(int r, int c) const { return zoneGrid[r][c] > nodata; }
    // A cell of the basin that this instance computes (every one without "MPIRegions").
    bool Active(int r, int c) const
    {
        return InBasin(r, c) && (regions_ == nullptr || regions_[r][c] == rank);
    }
    // The glacier fraction of a cell in [0, 1]; 0 without a glacier grid.
    double Glacier(int r, int c) const
    {
        return glacier_ != nullptr ? std::clamp(glacier_[r][c], 0.0, 1.0) : 0.0;
    }
    double Dx(int r, int c) const { return cellSizeX_ != nullptr ? cellSizeX_[r][c] : cellsize; }
    double Dy(int r, int c) const { return cellSizeY_ != nullptr ? cellSizeY_[r][c] : cellsize; }
    // Whether a neighbour in the basin takes part in lateral flow with the cell (control flag 3:
    // only within the cell's zone).
    bool SameZoneRule(int r, int c, int rn, int cn) const
    {
        return controlFlag != 3 || zoneGrid[r][c] == zoneGrid[rn][cn];
    }
    // The storage coefficient the solver of the layer uses at a cell: below its top a layer
    // drains and fills by the first layer's coefficient in the point iteration.
    double SolverStorage(int k, int r, int c) const
    {
        return StorageFrom(k, r, c, layers_[k].headOld.data[r][c]);
    }
    // The same for a sub-step that starts from the head start.
    double StorageFrom(int k, int r, int c, double start) const
    {
        const Layer& layer = layers_[k];
        return section_.method == GroundwaterSection::kPointIteration &&
                       start < layer.upperLimit.data[r][c]
                   ? layers_[1].storage[r][c]
                   : layer.storage[r][c];
    }
    // The first layer's head imposed from the soil model's table at a cell.
    double ImposedHead(int r, int c) const;
    int FirstColumn(int r) const
    {
        return columnRange != nullptr ? std::max(columnRange[r].first, 1) : 1;
    }
    int LastColumn(int r) const
    {
        return columnRange != nullptr ? std::min(columnRange[r].last, ncols) : ncols;
    }
    double SubStepSeconds() const;

    // Sub-step parts (gwflow_run.cpp)
    void CalcLeakage(int k);
    void StartSubStep(int k);
    void SolveLayer(int k, long hour);
    void SweepColour(int k, int colour);
    template <bool kImplicit>
    void SweepColourOf(int k, int colour);
    double SolveRow(int k, int r, double* work);
    void ReportUnconverged(int k, double err);
    void ReportRowStability(int k);
    // Outputs (gwflow_outputs.cpp)
    void WriteBaseflow();
    void CalcBalances(int k);
    void CopyConcentrations(int k);
    void RecordControlPoint();
    // Tracers (gwflow_tracers.cpp)
    void DecayTracers(int k, int r, int c);
    // The volumes of a cell's balance: four neighbours, the layers above and below, the fixed
    // inflow.
    static constexpr int kMixVolumes = 7;
    void MixTracers(int k, int r, int c, const double* volumes, double v0, double total);
    void AddTracerStatistics(int k);
    void NewTracerIntervals();
    void ExchangeTracers(int k);

    GroundwaterSection section_;
    double sorFactorSum_ = 0.0;
    double sorFactorCount_ = 0.0;
    double maxChange_ = 0.0;  // m
    int iteration_ = 0;
    long oscillationCount_ = 0;
    double oscillationSum_ = 0.0;  // m
    double oscillationMax_ = 0.0;  // m
    int pondUsed_ = 0;
    int lakeFlowControl_ = 0;
    int lakeInitMethod_ = 0;

    // Linked grids
    Matrix regions_ = nullptr;  // "MPIRegions"
    Matrix elevation_ = nullptr;
    Matrix distance_ = nullptr;  // "groundwater_distance", m
    Matrix soilTypes_ = nullptr;
    Matrix baseflow_ = nullptr;  // m/s once the model has run
    Matrix cellSizeX_ = nullptr;
    Matrix cellSizeY_ = nullptr;
    Matrix glacier_ = nullptr;
    Matrix pond_ = nullptr;  // mm
    Matrix lakeCodes_ = nullptr;
    Matrix thaw_ = nullptr;       // m, negative
    Matrix frozen_ = nullptr;     // m
    Matrix silting_ = nullptr;    // mm
    Matrix subbasins_ = nullptr;  // "zonegrid_soilmodel", with tracers
    int distanceIndex_ = -1;
    int baseflowIndex_ = -1;
    int pondIndex_ = -1;
    int thawIndex_ = -1;
    int frozenIndex_ = -1;
    SubbasinFlowArray runoff_ = nullptr;
    RiverLinkRecord* riverLinks_ = nullptr;

    std::vector<Layer> layers_;        // 1..L
    Matrix givenThickness_ = nullptr;  // the pool's first-layer grid: where a first layer exists
    OwnedGrid firstThickness_;         // m, the soil profiles' depth where the first layer exists
    int heldFirst_ = 0;
    int heldLast_ = -1;
    ControlPoints controlPoints_;
    std::vector<Tracer> tracerLayers_;  // 1..tracers
    bool tracerIntervalOpen_ = false;   // the tracer statistics' interval of the step has begun
    Matrix mixVolume_ = nullptr;        // m3 after the balance, own rows: the statistics' weights
    // Own rows: the first layer's storage coefficient as given, by which a lower layer's tracer
    // mixes; the soil replaces the pool's values at every sub-step.
    Matrix mixPorosity_ = nullptr;
    // The soil's stacks where its saturated zone takes what the first layer's flows bring.
    Matrix3D soilTheta_ = nullptr;
    Matrix3D soilGeodetic_ = nullptr;
    Matrix soilTableLayer_ = nullptr;  // "groundwater_level": the soil's first saturated layer
    int soilLevels_ = 0;
    void LinkSoilTracers();

    // Work of the solvers, allocated once: per-row partials and, per thread, the rows of method 2.
    std::vector<double> rowMax_;
    std::vector<double> rowFactorSum_;
    std::vector<double> rowFactorCount_;
    std::vector<double> rowOscillationSum_;
    std::vector<long> rowOscillationCount_;
    std::vector<double> rowRatio_;  // method 2: largest explicit north-south ratio of a row
    std::vector<int> rowRatioColumn_;
    std::vector<std::vector<double>> rowWork_;

    // Reports once per layer
    std::vector<long> unconverged_;       // sub-steps that ended at maxiter
    std::vector<double> unconvergedMax_;  // m, largest change left
    std::vector<bool> unstableReported_;
    long subStepsRun_ = 0;
};
