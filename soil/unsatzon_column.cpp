// The soil column step: one soil sub-step of every cell, its water steps, the Richards iteration,
// evapotranspiration withdrawal, the groundwater table and dump mode.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/riverlink.h"
#include "framework/stringhelpers.h"
#include "framework/tracerdefinition.h"
#include "framework/tracerrecord.h"
#include "framework/valuerange.h"
#include "framework/zoneranking.h"
#include "soil/riverexchange.h"
#include "soil/soilcolumn.h"
#include "soil/soilheat.h"
#include "soil/soiltracer.h"
#include "soil/unsatzon.h"
#include "tables/irrigationrule.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

namespace
{

constexpr double kSnowRunoffThreshold = 10.0;  // mm of solid snow above which melt runs off
constexpr double kWiltingSuction = 3.45;       // m
constexpr int kMaxExcessPasses = 10;
constexpr int kLoggedIterations = 100;
constexpr double kDumpBaseflowLimit = 10.0;
constexpr double kDumpThetaMargin = 0.001;  // m3/m3 above theta_sat
constexpr double kMinStorageCoefficient = 0.01;
constexpr int kDumpArrays = 14;  // per-layer arrays of the state copied before the iteration
constexpr double kDumpTemperatureLimit = 70.0;    // degC
constexpr double kDumpTemperatureMargin = 0.001;  // K

const char* const kCloseAfterDump =
    "\n\n -------- command line option -closeAfterDump active! "
    "---------------------------------------------\n\n"
    " a dumpfile has been written and Tarnu aborts now.\n"
    "-------------------------------------------------------------\n\n";

double Value(Matrix grid, int r, int c)
{
    return grid != nullptr && grid[r] != nullptr ? grid[r][c] : 0.0;
}

void Put(Matrix grid, int r, int c, double value)
{
    if (grid != nullptr && grid[r] != nullptr)
    {
        grid[r][c] = value;
    }
}

void Add(Matrix grid, int r, int c, double value)
{
    if (grid != nullptr && grid[r] != nullptr)
    {
        grid[r][c] += value;
    }
}

}  // namespace

// Work arrays of one thread, n + 2 reals per layer array (element 0 the surface), m + 1 per
// land-use layer.
struct unsatzonmodellklasse::ColumnWork
{
    ColumnWork(int n, int m, int tracers)
        : layers(n),
          thetaStart(n + 2, 0.0),
          thetaRelaxed(n + 2, 0.0),
          thetaScratch(n + 2, 0.0),
          suction(n + 2, 0.0),
          suctionStart(n + 2, 0.0),
          transpiration(n + 2, 0.0),
          evaporation(n + 2, 0.0),
          waterStepArrays(static_cast<std::size_t>(kWaterStepArrays) * (n + 2), 0.0),
          takenTranspiration{waterStepArrays.data()},
          takenEvaporation{takenTranspiration.p + n + 2},
          interflow{takenEvaporation.p + n + 2},
          riverIn{interflow.p + n + 2},
          riverOut{riverIn.p + n + 2},
          fill{riverOut.p + n + 2},
          withdrawal{fill.p + n + 2},
          pumped{withdrawal.p + n + 2},
          t3(n + 2, 0.0),
          ksatLayer(n + 2, 0.0),
          liquid(n + 2, 1.0),
          weights(n + 2, 0.0),
          rootShare(n + 2, 0.0),
          macropore(n + 2, 0.0),
          budget(m + 1, 0.0),
          booked(m + 1, 0.0),
          dumpArrays(static_cast<std::size_t>(kDumpArrays) * (n + 1), 0.0),
          dumpTranspiration(m + 1, 0.0),
          heat(static_cast<std::size_t>(kHeatArrays) * (n + 2), 0.0),
          lookups(n),
          conductivities(n)
    {
        for (int a = 0; a < kHeatArrays; ++a)
        {
            heatArray[a] = heat.data() + static_cast<std::size_t>(a) * (n + 2);
        }
        if (tracers > 0)
        {
            tracerOld.assign(n + 2, 0.0);
            tracerTheta.assign(n + 2, 0.0);
            tracerEvapotranspiration.assign(n + 2, 0.0);
            tracerShares.assign(5 * static_cast<std::size_t>(n + 2), 0.0);
            tracerDecay.assign(tracers + 1, 1.0);
            double* block[5];
            for (int a = 0; a < 5; ++a)
            {
                block[a] = tracerShares.data() + static_cast<std::size_t>(a) * (n + 2);
            }
            shares = {block[0], block[1], block[2], block[3], block[4]};
        }
    }
    // n + 2 reals of a block.
    struct Lane
    {
        double* p;
        double& operator[](std::size_t k) const { return p[k]; }
        double* data() const { return p; }
    };
    int layers;
    std::vector<double> thetaStart, thetaRelaxed, thetaScratch, suction, suctionStart;
    std::vector<double> transpiration, evaporation;  // m/s, of one land-use layer
    // The arrays every water step starts from 0, in one block: one fill instead of one per array.
    // Element n + 1 of each is never written.
    static constexpr int kWaterStepArrays = 8;
    std::vector<double> waterStepArrays;
    Lane takenTranspiration, takenEvaporation;  // m/s, of the water step
    Lane interflow, riverIn, riverOut, fill, withdrawal;
    Lane pumped;  // m/s per layer, groundwater irrigation
    std::vector<double> t3, ksatLayer, liquid;
    std::vector<double> weights, rootShare;
    std::vector<double> macropore;  // m/s into each layer through macropores
    std::vector<double> budget;     // mm, remaining potential transpiration per land-use layer
    std::vector<double> booked;     // mm, evapotranspiration per land-use layer, [0] the cell total
    // State before the Richards iteration (dump mode).
    std::vector<double> dumpArrays;
    std::vector<double> dumpTranspiration;
    int rootLayers = 0;
    double meanSuction = 0.0;  // m
    double inputFlux = 0.0;    // m/s
    int dumpRootLayers = 0;
    double dumpSuction = 0.0;
    double dumpInput = 0.0;
    double dumpBaseflow = 0.0;
    int soilPosition = 0;
    int waterSteps = 1;
    double dtw = 0.0;
    // Heat arrays of one heat step, n + 2 reals each in one block.
    enum HeatArray
    {
        kConductivity,  // W/(m K)
        kLatent,        // J/(m3 K)
        kCapacity,      // J/(m3 K), latent term included
        kHeatFlux,      // W/m2 at the interfaces 0..n, positive upward
        kWorking,       // degC: the temperatures before the explicit step, the implicit solution
        kChange,        // K, explicit change
        kLower,         // the implicit system
        kDiagonal,
        kUpper,
        kRhs,
        kBeforeHeat,  // degC, temperatures before the heat steps of the water step (dump mode)
        kHeatArrays
    };
    std::vector<double> heat;
    double* heatArray[kHeatArrays];
    int heatSteps = 1;                // N
    double surfaceTemperature = 0.0;  // degC, n-factor times air temperature
    double airTemperature = 0.0;      // degC
    int heatPerWater = 1;             // h
    double heatStepLength = 0.0;      // s
    // Tracers (empty without): a tracer's levels before the water step, the outflow shares of the
    // layers and each tracer's decay over one water step of the cell.
    std::vector<double> tracerOld, tracerShares, tracerDecay;
    std::vector<double> tracerTheta;               // m3/m3 at the start of the water step
    std::vector<double> tracerEvapotranspiration;  // m/s that left each layer by roots and soil
    soiltracer::Shares shares;
    richards::LookupMemory lookups;
    soilheat::ConductivityMemory conductivities;
    // Of the cell step's grids and stacks, and their rows of the row being stepped.
    std::vector<Matrix> grids;
    std::vector<Matrix3D> stacks;
    std::vector<const char*> lineRows;  // grid rows and the stacks' rows of cell pointers
    std::vector<double* const*> stackRows;

    // A cell step reads and writes some seventy values of grids of the whole instance, more
    // streams than the hardware follows: each read of a new cache line would wait for memory.
    // The values of the next cell, fetched while this one steps, are there in time.
    void RowOfCellStep(int r)
    {
        lineRows.clear();
        stackRows.clear();
        for (Matrix g : grids)
        {
            if (g[r] != nullptr)
            {
                lineRows.push_back(reinterpret_cast<const char*>(g[r]));
            }
        }
        for (Matrix3D s : stacks)
        {
            if (s[r] != nullptr)
            {
                lineRows.push_back(reinterpret_cast<const char*>(s[r]));
                stackRows.push_back(s[r]);
            }
        }
    }
    // Before cell c. A line of 64 bytes holds eight values of a row, one of them at a column that
    // is a multiple of 8: the line of column c + 8, fetched at such a column, is there before the
    // first of its cells. A cell's stack levels lie in lines of their own, fetched one cell ahead
    // through the pointer fetched with the lines.
    // Inlined: as a call, the compiler takes it for a function without effect and drops it.
    [[gnu::always_inline]] inline void FetchAhead(int c, int last) const
    {
        static_assert(sizeof(double) == 8 && sizeof(double*) == 8);
        if (c % 8 == 0)
        {
            const std::size_t offset = 8 * static_cast<std::size_t>(c + 8);
            for (const char* row : lineRows)
            {
                __builtin_prefetch(row + offset);
            }
        }
        if (c < last)
        {
            for (double* const* row : stackRows)
            {
                const double* cell = row[c + 1];
                if (cell != nullptr)
                {
                    __builtin_prefetch(cell);
                    __builtin_prefetch(cell + layers);
                }
            }
        }
    }

    // Filled in place: a column built elsewhere and copied over costs the cell step a stall of
    // the copy's wide loads on the narrow stores just made.
    void Bind(richards::Column& c, const SoilRecord& soil, double* theta, double* heads, double* q,
              const double* geodetic)
    {
        c.n = layers;
        c.thickness = soil.thickness.data();
        c.thetaSat = soil.theta_sat.data();
        c.thetaRes = soil.theta_res.data();
        c.geodetic = geodetic;
        c.liquid = liquid.data();
        c.theta = theta;
        c.thetaStart = thetaStart.data();
        c.thetaRelaxed = thetaRelaxed.data();
        c.thetaScratch = thetaScratch.data();
        c.suction = suction.data();
        c.suctionStart = suctionStart.data();
        c.heads = heads;
        c.q = q;
        c.interflow = interflow.data();
        c.riverIn = riverIn.data();
        c.riverOut = riverOut.data();
        c.ksatLayer = ksatLayer.data();
        c.memory = &lookups;
        // The lookups kept belong to the cell before, whose tables may differ.
        lookups.Forget();
    }
};

void unsatzonmodellklasse::SoilColumnStepBody(long hour, long day, long month, long year)
{
    ColumnFailure failure;
    const std::uint64_t dumpsBefore = dumpCounter_;
    bool failed = false;
    ShareRiverWater();
    const int qIndex = poolIndices_.count("q_down") != 0 ? poolIndices_["q_down"] : 0;
    const Matrix top = qIndex > 0 ? gridPool[qIndex].data : nullptr;
#pragma omp parallel
    {
        ColumnWork work(layerCount_, landuseLayers_, tracerCount);
        CellStepGrids(work.grids, work.stacks);
        ColumnFailure mine;
#pragma omp for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            bool stop = false;
#pragma omp atomic read
            stop = failed;
            const ColumnRange range =
                columnRange != nullptr ? columnRange[r] : ColumnRange{1, ncols};
            work.RowOfCellStep(r);
            for (int c = range.first; !stop && c <= range.last; ++c)
            {
                work.FetchAhead(c, range.last);
                if (!Own(r, c) || SoilOf(r, c) == nullptr)
                {
                    continue;
                }
                if (masterResponseUnits_ != nullptr && masterResponseUnits_[r][c] == nodata)
                {
                    continue;
                }
                if (std::min(std::max(Value(glacier_, r, c), 0.0), 1.0) >= 1.0)
                {
                    ZeroUnsteppedCell(r, c);
                    continue;
                }
                if (!StepCell(r, c, hour, day, month, year, work, mine))
                {
#pragma omp critical(soil_column_failure)
                    if (!failed)
                    {
                        failed = true;
                        failure = mine;
                    }
                    stop = true;
                }
            }
        }
        // Element 0 of "q_down" for the cells of the instance's rows, inside the basin or not.
#pragma omp for schedule(static)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols && qDown_[r] != nullptr; ++c)
            {
                if (qDown_[r][c] == nullptr)
                {
                    continue;
                }
                Put(qDownExt_, r, c, qDown_[r][c][0]);
                Put(top, r, c, qDown_[r][c][0]);
            }
        }
    }
    // Without a limit on the dump files the repair goes on without a word.
    const std::uint64_t limit = static_cast<std::uint64_t>(maxDumpFiles_);
    for (std::uint64_t count = dumpsBefore + 1;
         repairAfterDump_ && limit != 0 && count <= dumpCounter_ && count <= limit; ++count)
    {
        std::string text =
            "\n ---- command line option -repairAfterDump active! --------\n"
            "setting the misbehaving parameter back to what is expected of it :-)";
        if (count == limit)
        {
            text += "\n continuing from now on without that message...";
        }
        *diagnostics << "DEBUG: " << text << DiagStream::kEndEntry;
    }
    if (failed)
    {
        ThrowIfFault(*diagnostics, failure.curve);
        Fail(failure.code, failure.message);
    }
    BookRiverInfiltration();
}

void unsatzonmodellklasse::CellStepGrids(std::vector<Matrix>& grids,
                                         std::vector<Matrix3D>& stacks) const
{
    grids.clear();
    stacks.clear();
    auto add = [&](Matrix g)
    {
        if (g != nullptr)
        {
            grids.push_back(g);
        }
    };
    for (Matrix g : {subbasins_,
                     regions_,
                     soilTypes_,
                     masterResponseUnits_,
                     glacier_,
                     drainageFlow_,
                     directRunoff_,
                     interflow_,
                     macroporeInfiltration_,
                     recharge_,
                     percolation_,
                     capillaryUprise_,
                     infiltrationExcess_,
                     totalInfiltration_,
                     riverInfiltration_,
                     riverExfiltration_,
                     realEvaporation_,
                     waterInput_,
                     groundwaterLevel_,
                     groundwaterDistance_,
                     thetaInGroundwaterLevel_,
                     baseflow_,
                     maxPonding_,
                     ponding_,
                     tangensBeta_,
                     permafrostThawDepth_,
                     drainageLevel_,
                     drainageDistance_,
                     potentialEvaporation_,
                     siltingUp_,
                     clayDepth_,
                     snowStorage_,
                     rootZoneMoisture_,
                     meanThetaInRootZone_,
                     profileMoisture_,
                     rootGrid_,
                     substeps_,
                     storageCoefficient_,
                     etrToEtp_,
                     highThreshold_,
                     riverLinkGrid_,
                     riverDepth_,
                     riverWidth_,
                     kolmation_,
                     irrigationAmounts_,
                     irrigationCodes_})
    {
        add(g);
    }
    for (int k = 0; k <= landuseLayers_; ++k)
    {
        add(potentialTranspiration_[k]);
        add(realTranspiration_[k]);
        if (k > 0)
        {
            add(landuse_[k]);
            add(rootDepth_[k]);
            add(vegetationCover_[k]);
        }
    }
    for (Matrix3D s : {theta_, hydraulicHeads_, qDown_, geodeticHeads_})
    {
        if (s != nullptr)
        {
            stacks.push_back(s);
        }
    }
    if (heat_.On())
    {
        for (Matrix g : {airTemperature_, lowerBoundaryTemperature_, lowerBoundaryHeatFlux_,
                         thawDepth_, frozenSoilInGroundwater_})
        {
            add(g);
        }
        if (soilTemperature_ != nullptr)
        {
            stacks.push_back(soilTemperature_);
        }
    }
}

void unsatzonmodellklasse::ShareRiverWater()
{
    if (groundwaterSwitch == 0 || section_.surfaceInteraction <= 1 || riverLinkGrid_ == nullptr ||
        riverLinks_.empty())
    {
        return;
    }
    // Equal shares, fixed before the cells run, let no thread's order decide which cell gets the
    // water of a channel that cannot feed them all.
    if (riverCells_.empty())
    {
        riverCells_.assign(riverLinks_.size(), 0);
        ForEachOwnCell(
            [this](int r, int c)
            {
                const int index = RiverLinkIndex(riverLinkGrid_[r][c]);
                if (index > 0 && index < static_cast<int>(riverCells_.size()))
                {
                    ++riverCells_[index];
                }
            });
        riverShares_.assign(riverLinks_.size(), 0.0);
    }
    for (std::size_t i = 1; i < riverLinks_.size(); ++i)
    {
        const RiverLinkRecord& link = riverLinks_[i];
        riverShares_[i] = riverCells_[i] > 0
                              ? std::max(0.0, link.flowm3s - link.exchange_sum) / riverCells_[i]
                              : 0.0;
    }
}

void unsatzonmodellklasse::BookRiverInfiltration()
{
    if (riverShares_.empty())
    {
        return;
    }
    // The routing takes the sum out of the step's runoff as a mean over its step: each sub-step
    // adds its volume over the time step.
    const double perMm = cellsize * cellsize / 1000.0 / (timeStep * 60.0);  // m3/s per mm
    ForEachOwnCell(
        [&](int r, int c)
        {
            const int index = RiverLinkIndex(riverLinkGrid_[r][c]);
            if (index > 0 && index < static_cast<int>(riverLinks_.size()) &&
                !(masterResponseUnits_ != nullptr && masterResponseUnits_[r][c] == nodata))
            {
                riverLinks_[index].exchange_sum += Value(riverInfiltration_, r, c) * perMm;
            }
        });
}

int unsatzonmodellklasse::RiverLinkIndex(double link) const
{
    if (!(link >= 1.0 && link <= maxZoneCode))
    {
        return 0;
    }
    const int index = zoneIndex[static_cast<int>(link)];
    return index >= 1 && index <= maxZoneCode ? index : 0;
}

void unsatzonmodellklasse::ZeroUnsteppedCell(int r, int c)
{
    for (Matrix g :
         {drainageFlow_, realEvaporation_, infiltrationExcess_, totalInfiltration_, directRunoff_,
          interflow_, ponding_, percolation_, capillaryUprise_, recharge_, macroporeInfiltration_,
          substeps_, baseflow_, riverInfiltration_, riverExfiltration_})
    {
        Put(g, r, c, 0.0);
    }
    for (Matrix g : realTranspiration_)
    {
        Put(g, r, c, 0.0);
    }
}

// The state of one cell through one soil sub-step, handed from stage to stage of StepCell. It lives
// on the thread's stack; the per-layer arrays are the cell's stacks and the thread's ColumnWork.
// Each field without an initialiser is set by the stage that first needs it (BeginCellStep for the
// cell, StartWaterStep and the stages after it for the water step): the cell step does not pay for
// values it would overwrite.
struct unsatzonmodellklasse::CellStep
{
    int r;
    int c;
    const SoilRecord* soil;
    int sb = 0;  // subbasin position, 0: none
    double* theta;
    double* heads;
    double* q;
    const double* geo;
    const double* dz;
    const double* thetaSat;
    double waterInput;  // mm per step
    int nw;             // water steps of the sub-step
    double dtw;         // s, length of a water step
    double stepMs;      // mm per water step of 1 m/s
    richards::Column column;
    richards::StepSettings settings;
    double pondCapacity;  // mm
    bool hasPond;
    bool externalBaseflow;     // the groundwater model or the coupling gives the baseflow
    double baseflowSum = 0.0;  // mm of the sub-step
    double pumpFlux = 0.0;     // m/s, groundwater irrigation taken in the water step
    double maxRoot = 0.0;      // m
    double tableBefore;        // m, groundwater table before the water step

    // Of the current water step
    double evaporationBudget;  // mm
    double input;              // mm
    double silting;            // mm
    double surfaceWater;       // mm, the surface routing's water taken back beside silting-up
    double snowRunoff;         // mm
    double directFlux;         // m/s
    double inputFlux;          // m/s
    double macropore;          // mm
    int evaporationDepth;
    double evaporationSum;  // mm
    int oldLayer;           // groundwater layer before the water step
    int g;                  // groundwater layer after the baseflow
    double thetaInLevel;    // m3/m3
    double drainage;        // m/s
    double lastChange;
    richards::RiverSums river;
    int iterations;
    double deltaGw;       // mm
    double excess;        // mm
    double infiltration;  // mm

    // Heat (heat model on)
    double* T;              // degC, the cell's temperature stack, level 0 the lower boundary
    double airTemperature;  // degC
    double lowTemperature;  // degC
    double nFactor;
    double bottomHeatFlux;  // W/m2 with the flux boundary
    bool fluxBoundary;
    double macroporeTemperature;  // degC of water entering through macropores

    // Tracers: mm of the sub-step that left as baseflow and to the river (the weights of an
    // evaporating tracer's concentration).
    double tracerBaseflow = 0.0;
    double tracerRiver = 0.0;
};

bool unsatzonmodellklasse::StepCell(int r, int c, long hour, long day, long month, long year,
                                    ColumnWork& w, ColumnFailure& failure)
{
    CellStep s;
    if (heat_.On() && !BeginCellHeat(r, c, day, month, year, w, s, failure))
    {
        return false;
    }
    BeginCellStep(r, c, w, s);
    for (int ws = 1; ws <= s.nw; ++ws)
    {
        StartWaterStep(s, w);
        TakeSurfaceInput(s, w);
        s.macropore = MacroporeInfiltration(r, c, *s.soil, s.inputFlux, s.stepMs, s.theta,
                                            w.macropore.data());
        WithdrawCellEvapotranspiration(s, w);
        TakeBaseflow(s, w);
        StartRichardsIteration(s, w);
        s.iterations = RichardsIteration(r, c, *s.soil, s.column, s.settings, s.inputFlux,
                                         s.drainage, s.river, s.lastChange, w.meanSuction);
        if (heat_.On())
        {
            if (dumpMode_)
            {
                std::copy(s.T, s.T + layerCount_ + 1, w.heatArray[ColumnWork::kBeforeHeat]);
            }
            for (int i = 0; i < w.heatPerWater; ++i)
            {
                HeatStep(s, w, w.heatStepLength, true);
            }
        }
        if (dumpMode_ && !CheckWaterStep(r, c, ws, hour, day, month, year, w, failure))
        {
            return false;
        }
        if (!ExchangeWithRiver(s, failure) || !LogIterations(s, hour, day, month, failure))
        {
            return false;
        }
        UpdateGroundwaterTable(s, w);
        SettleSurfaceWater(s, w);
        BookWaterStep(s, w);
    }
    EndCellStep(s, w);
    if (r == section_.controlRow && c == section_.controlColumn)
    {
        RecordControlCellStep(s, w, hour, day, month, year);
    }
    return true;
}

void unsatzonmodellklasse::BeginCellStep(int r, int c, ColumnWork& w, CellStep& s)
{
    const SoilRecord& soil = *SoilOf(r, c);
    const int n = layerCount_;
    const int substeps = std::max(1, subSteps);
    s.r = r;
    s.c = c;
    s.soil = &soil;
    int code = 0;
    if (CodeOfValue(subbasins_[r][c], 0, code) && code <= maxZoneCode)
    {
        s.sb = zoneIndex[code];
    }
    s.theta = theta_[r][c];
    s.heads = hydraulicHeads_[r][c];
    s.q = qDown_[r][c];
    s.geo = geodeticHeads_[r][c];
    s.dz = soil.thickness.data();
    s.thetaSat = soil.theta_sat.data();
    w.soilPosition = static_cast<int>(soilTypes_[r][c]);

    // The real evapotranspiration gathers over the sub-steps: the evapotranspiration model starts
    // it from 0 each time step and reads the step's total.
    for (Matrix g : {drainageFlow_, directRunoff_, interflow_, macroporeInfiltration_, recharge_,
                     percolation_, capillaryUprise_, infiltrationExcess_, totalInfiltration_,
                     riverInfiltration_, riverExfiltration_})
    {
        Put(g, r, c, 0.0);
    }

    // Water and heat steps
    s.waterInput = std::max(Value(waterInput_, r, c), 0.0);
    const double subStepSeconds = timeStep * 60.0 / substeps;
    const int nWater = soilcolumn::WaterStepCount(
        section_.method, subStepSeconds, section_.minStepSeconds, soil, s.theta, w.liquid.data(),
        groundwaterLevel_[r][c], s.waterInput != 0.0);
    int nHeat = 1;
    if (heat_.On())
    {
        // One explicit step over the whole time step, repair off, tells how fast the top layer
        // follows the air.
        HeatStep(s, w, timeStep * 60.0, false);
        nHeat = soilcolumn::HeatStepCount(
            timeStep * 60.0, heat_.dTModShortestStep, heat_.dTModLongestStep,
            w.heatArray[ColumnWork::kChange][1], s.airTemperature, s.T[1]);
    }
    const soilcolumn::StepCounts counts = soilcolumn::CoupleSteps(nWater, nHeat);
    s.nw = counts.n;
    w.heatSteps = counts.N;
    w.heatPerWater = counts.h;
    w.heatStepLength = subStepSeconds / counts.N;
    s.dtw = subStepSeconds / s.nw;
    s.stepMs = 60000.0 * timeStep / substeps / s.nw;
    w.waterSteps = s.nw;
    w.dtw = s.dtw;
    s.tracerBaseflow = 0.0;
    s.tracerRiver = 0.0;
    for (int t = 1; t <= tracerCount; ++t)
    {
        // Over the cell's own water step: the decay of a sub-step does not depend on how many
        // water steps the cell takes.
        w.tracerDecay[t] = tracers[t].radioactive != 0
                               ? soiltracer::DecayPerWaterStep(tracers[t].halfTime, s.dtw)
                               : 1.0;
        soilTracers_[t].directLoad[r][c] = 0.0;
        soilTracers_[t].interflowLoad[r][c] = 0.0;
        tracerRecords[t].flux[r][c] = 0.0;
    }

    w.Bind(s.column, soil, s.theta, s.heads, s.q, s.geo);
    for (int k = 1; k <= n; ++k)
    {
        w.t3[k] = soil.GetWaterContent(k, kWiltingSuction);
    }
    s.pondCapacity = section_.PondingOn() && maxPonding_ != nullptr ? maxPonding_[r][c] : 0.0;
    s.hasPond = s.pondCapacity > 0.0 && ponding_ != nullptr;
    s.externalBaseflow = groundwaterSwitch != 0 || externalTableActive_;
    richards::StepSettings& settings = s.settings;
    settings.dtw = s.dtw;
    settings.clayKsat = section_.clayKsat;
    settings.cellsize = cellsize;
    settings.interflowFactor = (s.sb > 0 ? section_.subbasins.density[s.sb] : 0.0) *
                               std::min(1.0, Value(tangensBeta_, r, c));
    settings.reducedKsat = permafrostKsat_;
    const double thaw = Value(permafrostThawDepth_, r, c);
    settings.thawDepth = permafrostThawDepth_ != nullptr && thaw > nodata ? std::fabs(thaw) : -1.0;
    settings.groundwaterModel = groundwaterSwitch != 0;
    settings.surfaceInteraction = section_.surfaceInteraction;
    if (section_.DrainageOn() && drainageLevel_ != nullptr && drainageDistance_ != nullptr)
    {
        settings.drainageLayer = static_cast<int>(drainageLevel_[r][c]);
        settings.drainageDistance = drainageDistance_[r][c];
    }
    s.tableBefore = groundwaterDistance_[r][c] + s.geo[0];
}

bool unsatzonmodellklasse::BeginCellHeat(int r, int c, long day, long month, long year,
                                         ColumnWork& w, CellStep& s, ColumnFailure& failure)
{
    // The conductivities kept belong to the cell before, whose soil may differ.
    w.conductivities.Forget();
    s.T = soilTemperature_[r][c];
    s.airTemperature = airTemperature_[r][c];
    s.lowTemperature = lowerBoundaryTemperature_[r][c];
    s.fluxBoundary = heatFluxBoundary_;
    s.bottomHeatFlux = heatFluxBoundary_ ? lowerBoundaryHeatFlux_[r][c] : 0.0;
    // Water through macropores enters at 0 degC under snow.
    s.macroporeTemperature = Value(snowStorage_, r, c) > 0.0 ? 0.0 : s.airTemperature;
    double curve = LanduseRecord::kNotGiven;
    double freezing = LanduseRecord::kNotGiven;
    double thawing = LanduseRecord::kNotGiven;
    const double position = Value(landuse_[1], r, c);
    if (landuseTable != nullptr && position >= 1.0 && position <= landuseTable[0].Code)
    {
        const int p = static_cast<int>(position);
        const LanduseRecord& landuse = landuseTable[p];
        if (nFactorCurve_[p] != 0)
        {
            CurveFault fault;
            curve = landuse.GetNFactor(static_cast<int>(day), static_cast<int>(month),
                                       static_cast<int>(year), fault);
            if (fault.code != 0)
            {
                failure.code = fault.code;
                failure.curve = fault;
                return false;
            }
        }
        freezing = landuse.GetNFactorFreezing();
        thawing = landuse.GetNFactorThawing();
    }
    s.nFactor = soilheat::NFactor(curve, freezing, thawing, heat_.dTModNFactorFreezing,
                                  heat_.dTModNFactorThawing, s.airTemperature);
    w.surfaceTemperature = s.nFactor * s.airTemperature;
    w.airTemperature = s.airTemperature;
    SoilOf(r, c)->GetLiquidFraction(w.liquid.data(), s.T, theta_[r][c]);
    return true;
}

void unsatzonmodellklasse::HeatStep(CellStep& s, ColumnWork& w, double dt, bool advance)
{
    const int r = s.r;
    const int c = s.c;
    const int n = layerCount_;
    const SoilRecord& soil = *s.soil;
    double* lambda = w.heatArray[ColumnWork::kConductivity];
    double* latent = w.heatArray[ColumnWork::kLatent];
    double* capacity = w.heatArray[ColumnWork::kCapacity];
    double* q = w.heatArray[ColumnWork::kHeatFlux];
    double* working = w.heatArray[ColumnWork::kWorking];
    double* change = w.heatArray[ColumnWork::kChange];
    soil.GetLiquidFraction(w.liquid.data(), s.T, s.theta);
    ThermalConductivity(r, c, soil, lambda, w.liquid.data(), s.theta, w.conductivities);
    soil.GetLiquidFractionSlope(latent, s.T, s.theta);
    LatentHeatContent(r, c, s.theta, soil.theta_res.data(), latent);
    soil.GetHeatCapacity(s.T, capacity, w.liquid.data(), latent, s.theta, heat_.dTModRhoWater,
                         heat_.dTModCWater, heat_.dTModCIce0, heat_.dTModCIce20);
    if (!advance || heat_.method < 11)
    {
        // The explicit scheme always takes the temperature of the lower boundary.
        HeatFluxes(r, c, q, lambda, s.dz, s.T, s.lowTemperature, w.surfaceTemperature);
        TemperatureChange(r, c, change, q, s.dz, capacity, static_cast<long>(dt));
        if (advance)
        {
            std::copy(s.T, s.T + n + 1, working);
            ApplyTemperatureChange(r, c, s.T, working, change, q, true, s.lowTemperature,
                                   s.airTemperature);
        }
        return;
    }
    soilheat::ImplicitStep step;
    step.method = heat_.method;
    step.dt = dt;
    step.surfaceTemperature = w.surfaceTemperature;
    step.bottomTemperature =
        s.fluxBoundary ? s.T[n] + s.bottomHeatFlux * s.dz[n] / (2.0 * lambda[n]) : s.lowTemperature;
    step.macroporeTemperature = s.macroporeTemperature;
    step.water = s.q;
    step.macropore = w.macropore.data();
    SolveHeatImplicit(r, c, step, lambda, capacity, s.dz, s.T, w, working);
    std::copy(working + 1, working + n + 1, s.T + 1);
}

void unsatzonmodellklasse::StartWaterStep(CellStep& s, ColumnWork& w)
{
    const int r = s.r;
    const int c = s.c;
    const int n = layerCount_;
    const int m = landuseLayers_;
    const int substeps = std::max(1, subSteps);
    // Budgets (mm per water step)
    for (int k = 0; k <= m; ++k)
    {
        w.budget[k] = std::max(Value(potentialTranspiration_[k], r, c), 0.0) / substeps / s.nw;
        w.booked[k] = 0.0;
    }
    s.evaporationBudget = std::max(Value(potentialEvaporation_, r, c), 0.0) / substeps / s.nw;
    s.input = s.waterInput / substeps / s.nw;
    // Silting-up took its direct runoff once per time step out of the water input; the surface
    // water that the surface routing left at the end of the last sub-step comes back whole.
    s.silting = std::max(Value(siltingUp_, r, c), 0.0) / s.nw;
    if (siltingUpSource_ == 0)
    {
        s.silting /= substeps;
    }
    s.surfaceWater = surfaceWater_ != nullptr && subStepOfStep_ > 1
                         ? std::max(Value(surfaceWater_, r, c), 0.0) / s.nw
                         : 0.0;

    std::fill(w.waterStepArrays.begin(), w.waterStepArrays.end(), 0.0);

    // The water that the tracers start from, before evapotranspiration and baseflow take theirs.
    if (tracerCount > 0)
    {
        std::copy(s.theta, s.theta + n + 1, w.tracerTheta.data());
    }

    // Clay layer: the first whose lower boundary reaches the clay depth.
    s.settings.clayLayer = 0;
    const double clayDepth = section_.ClayOn() ? Value(clayDepth_, r, c) : 0.0;
    if (clayDepth > 0.0)
    {
        double bottom = 0.0;
        for (int k = 1; k <= n; ++k)
        {
            bottom += s.dz[k];
            if (bottom >= clayDepth)
            {
                s.settings.clayLayer = k;
                break;
            }
        }
    }
}

void unsatzonmodellklasse::TakeSurfaceInput(CellStep& s, ColumnWork& w)
{
    const int r = s.r;
    const int c = s.c;
    const int m = landuseLayers_;
    // Snow runoff
    s.snowRunoff = 0.0;
    if (Value(snowStorage_, r, c) > kSnowRunoffThreshold && s.input > 0.0 && s.sb > 0)
    {
        s.snowRunoff = section_.subbasins.snowRunoffFraction[s.sb] * s.input;
        s.input -= s.snowRunoff;
    }

    if (tracerCount > 0)
    {
        // The snow runoff is of the same water input: its tracer reaches the surface with it,
        // whether it runs off or fills the pond.
        MixSurfaceTracers(s, s.input + s.snowRunoff);
    }
    // The surface routing's water and the silting-up runoff that fills a pond carry their
    // tracers onto the surface; the silting-up runoff of a cell without a pond runs off beside it
    // (TracerTransportColumn).
    const double returned = siltingUpSource_ == 1 || s.hasPond ? s.silting : 0.0;
    const double before = s.input + s.snowRunoff + (s.hasPond ? ponding_[r][c] : 0.0);

    // Pond or surface storage
    auto evaporateFrom = [&](double& storage)
    {
        for (int k = 1; k <= m; ++k)
        {
            if (Value(landuse_[k], r, c) == nodata)
            {
                continue;
            }
            const double e = std::min(w.budget[k], storage);
            storage -= e;
            w.booked[k] += e;
            w.budget[k] -= e;
        }
    };
    const double surfaceWater = s.surfaceWater;
    if (s.hasPond)
    {
        double pond = ponding_[r][c] + s.silting + s.snowRunoff + s.surfaceWater;
        evaporateFrom(pond);
        s.input += pond;
        ponding_[r][c] = s.input;
        s.silting = 0.0;
        s.snowRunoff = 0.0;
    }
    else
    {
        if (siltingUpSource_ == 1 && s.silting > 0.0)
        {
            evaporateFrom(s.silting);
            s.input += s.silting;
            s.silting = 0.0;
        }
        if (s.surfaceWater > 0.0)
        {
            evaporateFrom(s.surfaceWater);
            s.input += s.surfaceWater;
        }
    }
    s.surfaceWater = 0.0;
    if (tracerCount > 0 && returned > 0.0)
    {
        MixReturnedTracers(s, returned, before);
    }
    if (tracerCount > 0 && surfaceWater > 0.0)
    {
        MixReturnedTracers(s, surfaceWater, before + returned, &SoilTracer::surfaceWater);
    }

    // Fluxes of the surface (m/s)
    s.directFlux = s.snowRunoff / s.stepMs;
    s.inputFlux = s.input / s.stepMs;
    w.inputFlux = s.inputFlux;
}

void unsatzonmodellklasse::WithdrawCellEvapotranspiration(CellStep& s, ColumnWork& w)
{
    const int r = s.r;
    const int c = s.c;
    const int m = landuseLayers_;
    s.evaporationDepth = 1;
    s.evaporationSum = 0.0;
    const int gwLayer = static_cast<int>(groundwaterLevel_[r][c]);
    for (int k = 1; k <= m; ++k)
    {
        const double position = Value(landuse_[k], r, c);
        if (position == nodata || landuseTable == nullptr || position < 1.0 ||
            position > landuseTable[0].Code)
        {
            continue;
        }
        // The soil evaporation goes with the cell's last land-use layer.
        const bool last = k == m || Value(landuse_[k + 1], r, c) == nodata;
        double rootDepth = Value(rootDepth_[k], r, c);
        w.rootLayers = DistributeEvapotranspiration(
            r, c, *s.soil, landuseTable[static_cast<int>(position)],
            last ? s.evaporationBudget / s.stepMs : 0.0, s.dtw, rootDepth,
            Value(vegetationCover_[k], r, c), w.budget[k] / s.stepMs, s.theta, s.geo, gwLayer, w);
        const soilcolumn::Withdrawn taken = soilcolumn::WithdrawEvapotranspiration(
            *s.soil, w.rootLayers, gwLayer, s.dtw, w.transpiration.data(), w.evaporation.data(),
            s.theta, w.takenTranspiration.data(), w.takenEvaporation.data(), s.evaporationDepth);
        w.booked[k] += taken.transpiration * 1000.0 * s.dtw;
        s.evaporationSum += taken.evaporation * 1000.0 * s.dtw;
        s.maxRoot = std::max(s.maxRoot, rootDepth);
    }
    w.booked[0] = s.evaporationSum;
    for (int k = 1; k <= m; ++k)
    {
        w.booked[0] += w.booked[k];
    }
}

void unsatzonmodellklasse::TakeBaseflow(CellStep& s, ColumnWork& w)
{
    const int r = s.r;
    const int c = s.c;
    const int n = layerCount_;
    const SubbasinParameters& parameters = section_.subbasins;
    s.oldLayer = std::max(1, static_cast<int>(groundwaterLevel_[r][c]));
    s.tableBefore = groundwaterDistance_[r][c] + s.geo[0];
    if (!s.externalBaseflow)
    {
        baseflow_[r][c] = s.sb > 0 ? soilcolumn::BaseflowFlux(parameters.maxBaseflow[s.sb],
                                                              parameters.kelsqlat[s.sb],
                                                              groundwaterDistance_[r][c],
                                                              std::max(1, subSteps), s.stepMs, s.nw)
                                   : 0.0;
    }
    s.thetaInLevel = thetaInGroundwaterLevel_[r][c];
    if (baseflow_[r][c] < 0.0)
    {
        soilcolumn::RiseTable(-baseflow_[r][c], s.dtw, s.dz, s.thetaSat, n, s.theta, w.fill.data(),
                              s.thetaInLevel);
    }
    s.g = std::max(1, soilcolumn::DeepestUnsaturated(s.theta, s.thetaSat, n));
    s.thetaInLevel = s.theta[s.g];
    // Groundwater irrigation leaves the saturated zone before the baseflow: irrigation capped it
    // at the water the zone holds above its retained water.
    const double pump = GroundwaterIrrigationFlux(s);
    if (pump > 0.0)
    {
        s.pumpFlux = pump - soilcolumn::FallTable(pump, s.dtw, s.dz, w.t3.data(), n, s.theta,
                                                  w.pumped.data(), s.g, s.thetaInLevel);
    }
    if (baseflow_[r][c] >= 0.0)
    {
        baseflow_[r][c] -= soilcolumn::FallTable(baseflow_[r][c], s.dtw, s.dz, w.t3.data(), n,
                                                 s.theta, w.withdrawal.data(), s.g, s.thetaInLevel);
    }
    groundwaterLevel_[r][c] = s.g;
    thetaInGroundwaterLevel_[r][c] = s.thetaInLevel;
    s.baseflowSum += baseflow_[r][c] * s.stepMs;
}

double unsatzonmodellklasse::GroundwaterIrrigationFlux(const CellStep& s) const
{
    if (irrigationAmounts_ == nullptr || irrigationCodes_ == nullptr || irrigationTable_ == nullptr)
    {
        return 0.0;
    }
    const double rule = irrigationCodes_[s.r][s.c];
    if (!(rule >= 1.0 && rule <= irrigationTable_[0].code) ||
        irrigationTable_[static_cast<int>(rule)].origin != 1)
    {
        return 0.0;
    }
    // The step's amount (mm) spread evenly over its sub-steps and water steps.
    const double amount = std::max(irrigationAmounts_[s.r][s.c], 0.0);
    return amount / (std::max(1, subSteps) * s.nw * s.stepMs);
}

void unsatzonmodellklasse::StartRichardsIteration(CellStep& s, ColumnWork& w)
{
    const int r = s.r;
    const int c = s.c;
    const int n = layerCount_;
    const int m = landuseLayers_;
    // The relaxation memory starts from the water step's start too.
    for (int k = 0; k <= n; ++k)
    {
        w.thetaStart[k] = s.theta[k];
        w.thetaRelaxed[k] = s.theta[k];
    }
    if (dumpMode_)
    {
        const double* arrays[kDumpArrays] = {w.riverIn.data(),
                                             w.riverOut.data(),
                                             w.suctionStart.data(),
                                             w.thetaStart.data(),
                                             w.thetaRelaxed.data(),
                                             s.heads,
                                             s.geo,
                                             s.q,
                                             w.interflow.data(),
                                             s.thetaSat,
                                             s.dz,
                                             w.thetaScratch.data(),
                                             s.soil->theta_res.data(),
                                             s.theta};
        for (int a = 0; a < kDumpArrays; ++a)
        {
            std::copy(arrays[a], arrays[a] + n + 1, w.dumpArrays.begin() + a * (n + 1));
        }
        w.dumpRootLayers = w.rootLayers;
        w.dumpSuction = w.meanSuction;
        w.dumpInput = s.inputFlux;
        w.dumpBaseflow = baseflow_[r][c];
        for (int k = 0; k <= m; ++k)
        {
            w.dumpTranspiration[k] = Value(realTranspiration_[k], r, c);
        }
    }
    s.settings.groundwaterLevel = groundwaterLevel_[r][c];
    s.settings.groundwaterDistance = groundwaterDistance_[r][c];
    s.settings.evaporationDepth = s.evaporationDepth;
    s.drainage = 0.0;
    s.lastChange = 0.0;
    s.river = richards::RiverSums{};
}

bool unsatzonmodellklasse::ExchangeWithRiver(const CellStep& s, ColumnFailure& failure)
{
    const int r = s.r;
    const int c = s.c;
    if (groundwaterSwitch == 0 || section_.surfaceInteraction <= 1 || riverLinkGrid_ == nullptr ||
        !(riverLinkGrid_[r][c] > 0.0))
    {
        return true;
    }
    const double link = riverLinkGrid_[r][c];
    const int linkCode = static_cast<int>(link);
    if (RiverLinkIndex(link) == 0)
    {
        const std::string text = std::to_string(linkCode);
        failure.code = kSoilColumnFatal;
        failure.message =
            "\n\n -------- error! ---------------------------------------------\n\nThere "
            "is a river link \"" +
            text +
            "\" from the river link grid\nwhich is not valid for the current routing "
            "structure -> there is no routing \ndescription for a river with code " +
            text + "\nPlease check your River link grid if there are cells defined as " +
            "routing link " + text + " and replace those values by nodata (-9999).\n" +
            "-------------------------------------------------------------\n\n";
        return false;
    }
    // The channel's sum is booked after the cells, in cell order (BookRiverInfiltration).
    return true;
}

bool unsatzonmodellklasse::LogIterations(const CellStep& s, long hour, long day, long month,
                                         ColumnFailure& failure)
{
    if (s.iterations <= kLoggedIterations || rank != 0)
    {
        return true;
    }
    bool opened = true;
#pragma omp critical(soil_iteration_log)
    {
        std::FILE* log = std::fopen("modell_0.log", "a");
        if (log == nullptr)
        {
            opened = false;
        }
        else
        {
            std::fprintf(log, "%2ld.%2ld., %2ld h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", day,
                         month, hour, s.r, s.c, s.iterations, s.lastChange);
            std::fclose(log);
        }
    }
    if (!opened)
    {
        failure.code = kLogFileOpen;
        failure.message = "error opening log-file modell_0.log";
        return false;
    }
    return true;
}

void unsatzonmodellklasse::UpdateGroundwaterTable(CellStep& s, ColumnWork& w)
{
    const int r = s.r;
    const int c = s.c;
    const int g = s.g;
    double level = s.thetaInLevel;
    double outflow = s.q[g - 1] + w.takenTranspiration[g] + w.takenEvaporation[g] + w.interflow[g];
    if (groundwaterSwitch != 0)
    {
        outflow += w.riverOut[g] - w.riverIn[g];
    }
    if (outflow > 0.0)
    {
        level = std::max(w.t3[g], level - outflow * s.dtw / s.dz[g]);
    }
    const double tableAfter =
        soilcolumn::TableHeight(g, level, s.theta, s.thetaSat, w.t3.data(), s.geo);
    groundwaterDistance_[r][c] = tableAfter - s.geo[0];
    // The pumped water left the saturated zone as its outflow does.
    s.deltaGw = GroundwaterStorageChange(r, c, s.oldLayer, g, s.tableBefore, tableAfter, s.dtw,
                                         s.stepMs, s.geo, s.column, w.fill.data(), s.river) +
                s.pumpFlux * s.stepMs;
}

void unsatzonmodellklasse::SettleSurfaceWater(CellStep& s, ColumnWork& w)
{
    const int r = s.r;
    const int c = s.c;
    const double stepMs = s.stepMs;
    const double f0 = s.q[0];
    double excess = (s.directFlux + s.inputFlux + std::min(f0, 0.0)) * stepMs;
    if (s.hasPond)
    {
        excess -= ponding_[r][c] - s.macropore;
    }
    else if (f0 > 0.0)
    {
        // Water pushed up through the surface runs off with the rest.
        excess += f0 * stepMs;
    }
    s.excess = std::max(excess, 0.0);
    s.infiltration = f0 < 0.0 ? -f0 * stepMs : 0.0;
    s.directFlux = s.excess / stepMs + w.fill[0];
    if (siltingUpSource_ == 0)
    {
        s.directFlux += s.silting / stepMs;
    }
    if (s.hasPond)
    {
        // What is left on the surface after infiltration, return flow and the table's overflow.
        const double left = (w.fill[0] + s.inputFlux + f0) * stepMs;
        if (left > s.pondCapacity)
        {
            s.directFlux = (left - s.pondCapacity) / stepMs;
            ponding_[r][c] = s.pondCapacity;
        }
        else
        {
            ponding_[r][c] = std::max(left, 0.0);
            s.directFlux = 0.0;
        }
    }
    // The water's fluxes are final: the split between pond and direct runoff tells which share of
    // the surface's tracer runs off.
    if (tracerCount > 0)
    {
        TracerTransportColumn(s, w);
    }
}

void unsatzonmodellklasse::BookWaterStep(const CellStep& s, const ColumnWork& w)
{
    const int r = s.r;
    const int c = s.c;
    const int n = layerCount_;
    const int m = landuseLayers_;
    const double stepMs = s.stepMs;
    double interflowSum = 0.0;  // m/s
    for (int k = 1; k <= n; ++k)
    {
        interflowSum += w.interflow[k];
    }
    Add(drainageFlow_, r, c, s.drainage * stepMs);
    Add(riverExfiltration_, r, c, s.river.out * stepMs);
    Add(riverInfiltration_, r, c, s.river.in * stepMs);
    Add(directRunoff_, r, c, s.directFlux * stepMs);
    Add(interflow_, r, c, interflowSum * stepMs);
    Add(macroporeInfiltration_, r, c, s.macropore);
    if (section_.method == 3)
    {
        Put(substeps_, r, c, s.nw);
    }
    for (int k = 0; k <= m; ++k)
    {
        Add(realTranspiration_[k], r, c, w.booked[k]);
    }
    Add(recharge_, r, c, s.deltaGw);
    Add(percolation_, r, c, std::max(s.deltaGw, 0.0));
    Add(capillaryUprise_, r, c, std::min(s.deltaGw, 0.0));
    Add(realEvaporation_, r, c, s.evaporationSum);
    Add(infiltrationExcess_, r, c, s.excess);
    Add(totalInfiltration_, r, c, s.infiltration);
}

void unsatzonmodellklasse::EndCellStep(const CellStep& s, const ColumnWork& w)
{
    const int r = s.r;
    const int c = s.c;
    const int m = landuseLayers_;
    // Of the column at the end of the sub-step, not of every water step: nothing in the cell step
    // reads them before.
    const SoilRecord& soil = *s.soil;
    const double maxRoot = s.maxRoot;
    if (maxRoot > 0.0)
    {
        Put(rootZoneMoisture_, r, c,
            MeanRelSoilMoisture(soil, s.dz, s.theta, 1, 0.0, maxRoot) / maxRoot);
        Put(meanThetaInRootZone_, r, c,
            soil.GetSuction(1, MeanRelSoilMoisture(soil, s.dz, s.theta, 0, 0.0, maxRoot)));
    }
    else
    {
        Put(rootZoneMoisture_, r, c, s.theta[1]);
        Put(meanThetaInRootZone_, r, c, soil.GetSuction(1, nodata));
    }
    Put(profileMoisture_, r, c, 1000.0 * MeanRelSoilMoisture(soil, s.dz, s.theta, 1, 0.0, 9999.0));
    Put(rootGrid_, r, c, 1000.0 * maxRoot);
    if (storageCoefficient_ != nullptr)
    {
        const int gl = static_cast<int>(groundwaterLevel_[r][c]);
        const double tableAfter = groundwaterDistance_[r][c] + s.geo[0];
        const double coefficient =
            s.tableBefore > tableAfter ? s.thetaSat[gl] - w.t3[gl] : s.thetaSat[gl] - s.theta[gl];
        storageCoefficient_[r][c] = std::max(coefficient, kMinStorageCoefficient);
    }
    if (heat_.On())
    {
        const int n = layerCount_;
        const double* threshold = frozenThresholds_[w.soilPosition].data();
        const double thaw =
            soilheat::ThawDepth(n, s.T, threshold, s.geo, lowerBoundaryTemperature_[r][c]);
        Put(thawDepth_, r, c, thaw);
        if (groundwaterSwitch != 0)
        {
            Put(frozenSoilInGroundwater_, r, c,
                soilheat::FrozenThickness(n, s.T, threshold, s.geo, s.dz, thaw,
                                          static_cast<int>(groundwaterLevel_[r][c])));
        }
    }
    // The actual baseflow of each water step: a step short of water gave less than its flux.
    baseflow_[r][c] = s.baseflowSum;
    if (tracerCount > 0)
    {
        EndTracerStep(s);
    }
    if (irrigationTable_ != nullptr && etrToEtp_ != nullptr)
    {
        double potential = 0.0;
        double real = 0.0;
        for (int k = 1; k <= m; ++k)
        {
            potential += std::max(Value(potentialTranspiration_[k], r, c), 0.0);
            real += Value(realTranspiration_[k], r, c);
        }
        // The real sums run over the sub-steps of the step (cleared once per step), the potential
        // is the step's: after its last sub-step the ratio is the step's, which irrigation reads.
        etrToEtp_[r][c] =
            Value(highThreshold_, r, c) > Value(rootZoneMoisture_, r, c) && potential > 0.0
                ? real / potential
                : 1.0;
    }
}

double unsatzonmodellklasse::ControlCellOtherValue(const CellStep& s, int i) const
{
    const int r = s.r;
    const int c = s.c;
    switch (i)
    {
        case 0:
            return Value(directRunoff_, r, c);
        case 1:
            return Value(interflow_, r, c);
        case 2:
            return baseflow_[r][c];
        case 3:
            return -s.q[0] * s.stepMs;
        case 4:
        case 5:
            return 0.0;
        case 6:
            return Value(recharge_, r, c);
        case 7:
            return Value(capillaryUprise_, r, c);
        case 8:
            return Value(percolation_, r, c);
        case 9:
            return Value(macroporeInfiltration_, r, c);
        case 10:
            return Value(drainageFlow_, r, c);
        case 11:
            return Value(ponding_, r, c);
        case 12:
            return Value(infiltrationExcess_, r, c);
        case 13:
            return groundwaterDistance_[r][c];
        case 14:
            return groundwaterLevel_[r][c];
        case 15:
            return Value(rootGrid_, r, c);
        case 16:
            return albedo_ != nullptr ? albedo_[r][c] : nodata;
        case 17:
            return evaporationResistance_ != nullptr ? evaporationResistance_[r][c] : nodata;
        default:
            break;
    }
    // Six values per land-use layer after the cell's own.
    constexpr int kCellValues = 18;
    const int k = (i - kCellValues) / 6 + 1;
    if (k > landuseLayers_)
    {
        return nodata;
    }
    const std::vector<Matrix>* layerGrids[6] = {&leafAreaIndex_,    &vegetationCover_,
                                                &canopyResistance_, &interceptResistance_,
                                                &rootDepth_,        &roughnessLength_};
    const Matrix g = (*layerGrids[(i - kCellValues) % 6])[k];
    return g != nullptr ? g[r][c] : nodata;
}

void unsatzonmodellklasse::RecordControlCellStep(const CellStep& s, const ColumnWork& w, long hour,
                                                 long day, long month, long year)
{
    const int n = layerCount_;
    const double stepMs = s.stepMs;
    auto append = [&](PointFile& file, auto&& value)
    {
        double* line = file.NewLine(year, month, day, hour);
        for (int i = 0; line != nullptr && i < file.valuesPerLine; ++i)
        {
            line[i] = value(i);
        }
    };
    append(pointFiles_[kEtrFile],
           [&](int i)
           {
               double value = w.takenTranspiration[i];
               for (int k = 1; i == 0 && k <= n; ++k)
               {
                   value += w.takenEvaporation[k];
               }
               return value * stepMs;
           });
    append(pointFiles_[kInterflowFile], [&](int i) { return w.interflow[i] * stepMs; });
    append(pointFiles_[kOtherDataFile], [&](int i) { return ControlCellOtherValue(s, i); });
}

int unsatzonmodellklasse::RichardsIteration(int row, int col, const SoilRecord& soil,
                                            richards::Column& column,
                                            const richards::StepSettings& settings,
                                            double inputFlux, double& drainage,
                                            richards::RiverSums& river, double& lastChange,
                                            double& meanSuction)
{
    const richards::Depths depths = richards::ComputeDepths(
        column, static_cast<int>(settings.groundwaterLevel), settings.evaporationDepth);
    double tolerance = tuning_.maxError;
    int i = 0;
    int runs = 0;
    while (true)
    {
        meanSuction = ComputeHydraulicHeads(row, col, soil, column, settings, i, depths.L);
        ++i;
        drainage = ComputeConductivities(row, col, soil, column, settings, depths.B, inputFlux);
        if (groundwaterSwitch != 0)
        {
            river = richards::RiverSums{};
            for (int k = 1; k <= column.n; ++k)
            {
                river.in += column.riverIn[k];
                river.out += column.riverOut[k];
            }
        }
        UpdateThetaAndExcess(row, col, column, settings, depths.U, kMaxExcessPasses, river);
        if (i == 21)
        {
            tolerance = 5.0 * tuning_.maxError;
        }
        lastChange = IterateTheta(row, col, column, i, depths.L, settings.dtw, runs);
        if (!(lastChange > tolerance) || i >= tuning_.maxIterations)
        {
            return i;
        }
    }
}

bool unsatzonmodellklasse::CheckWaterStep(int row, int col, int waterStep, long hour, long day,
                                          long month, long year, const ColumnWork& w,
                                          ColumnFailure& failure)
{
    const SoilRecord& soil = *SoilOf(row, col);
    const int n = layerCount_;
    double* theta = theta_[row][col];
    soilcolumn::DumpMarks marks;
    marks.groundwater =
        baseflow_[row][col] < -kDumpBaseflowLimit || baseflow_[row][col] > kDumpBaseflowLimit;
    for (int k = 1; k <= n; ++k)
    {
        if (theta[k] < 0.0 || theta[k] > soil.theta_sat[k] + kDumpThetaMargin)
        {
            marks.waterLayer = k;
            break;
        }
    }
    double* T = heat_.On() ? soilTemperature_[row][col] : nullptr;
    const double* before = w.heatArray[ColumnWork::kBeforeHeat];
    // A layer whose new temperature is out of range or a strict extremum against what it was and
    // what its neighbours were and are; bound receives the value a repair gives it.
    auto heatOutlier = [&](int k, double& bound)
    {
        if (T[k] < -kDumpTemperatureLimit || T[k] > kDumpTemperatureLimit)
        {
            bound = std::clamp(T[k], -kDumpTemperatureLimit, kDumpTemperatureLimit);
            return true;
        }
        const double compared[5] = {before[k], before[k + 1], T[k + 1],
                                    k == 1 ? w.surfaceTemperature : before[k - 1],
                                    k == 1 ? w.surfaceTemperature : T[k - 1]};
        return soilheat::OutsideNeighbours(T[k], compared, 5, kDumpTemperatureMargin, bound);
    };
    for (int k = 1; T != nullptr && k < n; ++k)
    {
        double bound = 0.0;
        if (heatOutlier(k, bound))
        {
            marks.heatLayer = k;
            break;
        }
    }
    if (!marks.Any())
    {
        return true;
    }
    bool write = false;
#pragma omp critical(soil_dump_counter)
    {
        write = soilcolumn::DumpAllowed(dumpCounter_, static_cast<std::uint64_t>(maxDumpFiles_));
        ++dumpCounter_;
    }
    if (write)
    {
        char name[256];
        soilcolumn::DumpFileName(name, sizeof name, marks, row, col, waterStep, year, month, day,
                                 hour);
        std::string path = DefaultOutputDirectory != nullptr ? DefaultOutputDirectory : "";
        path += name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file != nullptr)
        {
            const int m = landuseLayers_;
            auto putInt = [&](int v) { std::fwrite(&v, sizeof v, 1, file); };
            auto putReal = [&](double v) { std::fwrite(&v, sizeof v, 1, file); };
            putInt(w.dumpRootLayers);
            putReal(w.dumpSuction);
            putReal(w.dumpInput);
            putReal(w.dumpBaseflow);
            std::fwrite(w.dumpTranspiration.data(), sizeof(double), m + 1, file);
            std::fwrite(w.dumpArrays.data(), sizeof(double), w.dumpArrays.size(), file);
            if (heat_.On())
            {
                std::fwrite(w.liquid.data(), sizeof(double), n + 1, file);
                std::fwrite(T, sizeof(double), n + 1, file);
                for (int a : {ColumnWork::kConductivity, ColumnWork::kLatent, ColumnWork::kCapacity,
                              ColumnWork::kHeatFlux, ColumnWork::kWorking})
                {
                    std::fwrite(w.heatArray[a], sizeof(double), n + 1, file);
                }
                putReal(w.heatStepLength);
            }
            putInt(w.soilPosition);
            for (int k = 1; k <= m; ++k)
            {
                putReal(Value(landuse_[k], row, col));
            }
            putInt(static_cast<int>(hour));
            putInt(static_cast<int>(day));
            putInt(static_cast<int>(month));
            putInt(static_cast<int>(year));
            putReal(w.waterSteps);
            putReal(w.dtw);
            if (heat_.On())
            {
                putReal(w.heatSteps);
                putInt(w.heatPerWater);
                putReal(w.airTemperature);
            }
            std::fclose(file);
        }
    }
    if (closeAfterDump_)
    {
        failure.code = kSoilColumnFatal;
        failure.message = kCloseAfterDump;
        return false;
    }
    if (repairAfterDump_)
    {
        if (marks.groundwater)
        {
            baseflow_[row][col] =
                std::clamp(baseflow_[row][col], -kDumpBaseflowLimit, kDumpBaseflowLimit);
        }
        if (marks.waterLayer > 0)
        {
            for (int k = 1; k <= n; ++k)
            {
                if (theta[k] < 0.0)
                {
                    theta[k] = 0.0;
                }
                else if (theta[k] > soil.theta_sat[k] + kDumpThetaMargin)
                {
                    theta[k] = soil.theta_sat[k];
                }
            }
        }
        if (marks.heatLayer > 0)
        {
            for (int k = 1; k <= n; ++k)
            {
                T[k] = std::clamp(T[k], -kDumpTemperatureLimit, kDumpTemperatureLimit);
            }
            for (int k = 1; k < n; ++k)
            {
                double bound = 0.0;
                if (heatOutlier(k, bound))
                {
                    T[k] = bound;
                }
            }
        }
    }
    return true;
}

void unsatzonmodellklasse::ThermalConductivity(int /*row*/, int /*col*/, const SoilRecord& soil,
                                               double* lambda, const double* liquid,
                                               const double* theta,
                                               soilheat::ConductivityMemory& memory)
{
    soilheat::ThermalConductivity(lambda, soil, liquid, theta, heat_.dTModLamWat, heat_.dTModLamIce,
                                  memory);
}

void unsatzonmodellklasse::LatentHeatContent(int /*row*/, int /*col*/, const double* theta,
                                             const double* thetaRes, double* latent)
{
    soilheat::LatentHeatContent(layerCount_, theta, thetaRes, heat_.dTModLatHeat,
                                heat_.dTModRhoWater, latent);
}

void unsatzonmodellklasse::HeatFluxes(int /*row*/, int /*col*/, double* q, const double* lambda,
                                      const double* dz, const double* T, double lowTemperature,
                                      double surfaceTemperature)
{
    soilheat::HeatFluxes(layerCount_, q, lambda, dz, T, lowTemperature, surfaceTemperature);
}

void unsatzonmodellklasse::TemperatureChange(int /*row*/, int /*col*/, double* dT, const double* q,
                                             const double* dz, const double* C, long seconds)
{
    soilheat::TemperatureChange(layerCount_, dT, q, dz, C, static_cast<double>(seconds));
}

void unsatzonmodellklasse::ApplyTemperatureChange(int /*row*/, int /*col*/, double* Tnew,
                                                  const double* T, const double* dT,
                                                  const double* q, bool repair,
                                                  double lowTemperature, double airTemperature)
{
    soilheat::ApplyTemperatureChange(layerCount_, Tnew, T, dT, q, repair, lowTemperature,
                                     airTemperature);
}

void unsatzonmodellklasse::SolveHeatImplicit(int /*row*/, int /*col*/,
                                             const soilheat::ImplicitStep& step,
                                             const double* lambda, const double* C,
                                             const double* dz, const double* T, ColumnWork& w,
                                             double* solution)
{
    soilheat::SolveHeatImplicit(layerCount_, step, lambda, C, dz, T,
                                w.heatArray[ColumnWork::kLower], w.heatArray[ColumnWork::kDiagonal],
                                w.heatArray[ColumnWork::kUpper], w.heatArray[ColumnWork::kRhs],
                                solution);
}

double unsatzonmodellklasse::LayerFlux(double k, double hUpper, double hLower, double dzUpper,
                                       double dzLower)
{
    return richards::LayerFlux(k, hUpper, hLower, dzUpper, dzLower);
}

double unsatzonmodellklasse::BalanceLayerFlux(const SoilRecord& soil,
                                              const richards::Column& column, int k,
                                              double& interflowK, double qAbove, double qK,
                                              double qBelow, double dtw)
{
    return richards::BalanceLayerFlux(soil, column, k, interflowK, qAbove, qK, qBelow, dtw);
}

double unsatzonmodellklasse::MeanRelSoilMoisture(const SoilRecord& soil, const double* thickness,
                                                 const double* theta, int mode, double top,
                                                 double bottom)
{
    return soilcolumn::MeanRelSoilMoisture(soil, thickness, theta, layerCount_, mode, top, bottom,
                                           nodata);
}

int unsatzonmodellklasse::DistributeEvapotranspiration(
    int /*row*/, int /*col*/, const SoilRecord& soil, const LanduseRecord& landuse, double es,
    double dt, double& rootDepth, double v, double p, const double* theta, const double* geodetic,
    int gwLayer, ColumnWork& work)
{
    const soilcolumn::RootParameters parameters{landuse.GetRootDist(), landuse.GetHReduDry(),
                                                landuse.GetTReduWet(), landuse.GetLimitReduWet()};
    return soilcolumn::DistributeEvapotranspiration(
        soil, parameters, es, dt, rootDepth, v, p, theta, geodetic, layerCount_, gwLayer,
        work.rootShare.data(), work.weights.data(), work.transpiration.data(),
        work.evaporation.data());
}

double unsatzonmodellklasse::ComputeHydraulicHeads(int /*row*/, int /*col*/, const SoilRecord& soil,
                                                   const richards::Column& column,
                                                   const richards::StepSettings& settings,
                                                   int iteration, int L)
{
    return richards::ComputeHydraulicHeads(soil, column, settings, iteration, L);
}

double unsatzonmodellklasse::ComputeConductivities(int row, int col, const SoilRecord& soil,
                                                   richards::Column& column,
                                                   const richards::StepSettings& settings, int B,
                                                   double inputFlux)
{
    if (groundwaterSwitch != 0)
    {
        double in = 0.0;
        double out = 0.0;
        SurfaceWaterInteraction(row, col, static_cast<int>(settings.groundwaterLevel),
                                column.riverIn, column.riverOut, settings.dtw, nullptr,
                                column.thetaSat, column.thetaStart, column.thetaRelaxed, soil,
                                column.geodetic, column.heads, column.thickness, in, out);
    }
    // Through the slots of this object, which a derived model may override.
    struct Slots
    {
        unsatzonmodellklasse& model;
        double LayerFlux(double k, double hUpper, double hLower, double dzUpper,
                         double dzLower) const
        {
            return model.LayerFlux(k, hUpper, hLower, dzUpper, dzLower);
        }
        double BalanceLayerFlux(const SoilRecord& s, const richards::Column& c, int k,
                                double& interflowK, double qAbove, double qK, double qBelow,
                                double dtw) const
        {
            return model.BalanceLayerFlux(s, c, k, interflowK, qAbove, qK, qBelow, dtw);
        }
    };
    return richards::ComputeConductivities(soil, column, settings, B, inputFlux, Slots{*this});
}

bool unsatzonmodellklasse::UpdateThetaAndExcess(int /*row*/, int /*col*/, richards::Column& column,
                                                const richards::StepSettings& settings, int U,
                                                int maxPasses, richards::RiverSums& sums)
{
    return richards::UpdateThetaAndExcess(column, settings, U, maxPasses, sums);
}

double unsatzonmodellklasse::IterateTheta(int /*row*/, int /*col*/, richards::Column& column,
                                          int iteration, int L, double dtw, int& runs)
{
    return richards::IterateTheta(column, iteration, L, dtw, runs);
}

double unsatzonmodellklasse::GroundwaterStorageChange(int row, int col, int oldLayer, int newLayer,
                                                      double oldTable, double newTable, double dtw,
                                                      double stepMs, const double* geodetic,
                                                      const richards::Column& column,
                                                      const double* fill,
                                                      const richards::RiverSums& river)
{
    if (externalTableActive_)
    {
        return newLayer >= 2 ? -(stepMs * column.q[newLayer - 1]) : 0.0;
    }
    const double s = soilcolumn::SaturatedStorageChange(oldLayer, newLayer, oldTable, newTable, dtw,
                                                        geodetic, column.theta, column.thetaSat,
                                                        column.thetaStart, fill, column.thickness);
    double outflow = baseflow_[row][col] + fill[0];  // m/s
    if (groundwaterSwitch != 0)
    {
        outflow += river.out - river.in;
    }
    return outflow * stepMs + s;
}

void unsatzonmodellklasse::SurfaceWaterInteraction(
    int row, int col, int gl, double* infiltrationPerLayer, double* exfiltrationPerLayer, double x,
    double* tracerInput, const double* /*thetaSat*/, const double* thetaA, const double* thetaB,
    const SoilRecord& soil, const double* z, const double* h, const double* /*thickness*/,
    double& infiltration, double& exfiltration)
{
    infiltration = 0.0;
    exfiltration = 0.0;
    if (section_.surfaceInteraction <= 0)
    {
        return;
    }
    const int n = layerCount_;
    for (int k = 1; k <= n; ++k)
    {
        infiltrationPerLayer[k] = 0.0;
        exfiltrationPerLayer[k] = 0.0;
    }
    if (LakeStopsExchange(row, col) || riverDepth_ == nullptr)
    {
        return;
    }
    riverexchange::RiverCell river;
    river.depth = riverDepth_[row][col];
    river.width = riverWidth_[row][col];
    river.kolmation = kolmation_[row][col];
    river.cellsize = cellsize;
    river.distance = groundwaterDistance_[row][col];
    int index = riverShares_.empty() ? 0 : RiverLinkIndex(riverLinkGrid_[row][col]);
    index = index < static_cast<int>(riverShares_.size()) ? index : 0;
    if (section_.surfaceInteraction > 1 && index > 0)
    {
        const RiverLinkRecord& link = riverLinks_[index];
        river.infiltrate = true;
        river.water =
            link.speed > 0.0 && river.width > 0.0 ? link.flowm3s / link.speed / river.width : 0.0;
        // The cell's share of the channel's water less what it took in earlier water steps.
        const double share = riverShares_[index] * timeStep * 60.0 / (cellsize * cellsize);  // m
        river.maxInfiltration =
            std::max(0.0, share - Value(riverInfiltration_, row, col) / 1000.0) / x;
    }
    const riverexchange::Exchange exchange = riverexchange::Compute(
        river, soil, n, gl, x, thetaA, thetaB, z, h, infiltrationPerLayer, exfiltrationPerLayer);
    infiltration = exchange.infiltration;
    exfiltration = exchange.exfiltration;
    if (tracerInput != nullptr && infiltration > 0.0)
    {
        const RiverLinkRecord& link = riverLinks_[index];
        for (int t = 1; t <= tracerCount && t < 10; ++t)
        {
            tracerInput[t] = link.flow_mm[t];
        }
    }
}

double unsatzonmodellklasse::MacroporeInfiltration(int row, int col, const SoilRecord& soil,
                                                   double& inputFlux, double stepMs, double* theta,
                                                   double* macro)
{
    if (LakeStopsExchange(row, col))
    {
        std::fill(macro, macro + layerCount_ + 1, 0.0);
        return 0.0;
    }
    return soilcolumn::MacroporeInfiltration(soil, layerCount_, stepMs, inputFlux, theta, macro);
}

void unsatzonmodellklasse::MixSurfaceTracers(const CellStep& s, double water)
{
    const int r = s.r;
    const int c = s.c;
    const double pond = s.hasPond ? ponding_[r][c] : 0.0;
    for (int t = 1; t <= tracerCount; ++t)
    {
        SoilTracer& st = soilTracers_[t];
        double& surface = st.storage[r][c][0];
        if (st.passed != nullptr && subStepOfStep_ == 1)
        {
            st.passed[r][c] = st.surfaceWater[r][c];
        }
        const double input = st.passed != nullptr ? st.passed[r][c] : st.input[r][c];
        if (tracers[t].evaporating != 0)
        {
            surface = s.hasPond ? WeightedMean(surface, input, pond, water) : input;
        }
        else
        {
            surface += water * input;
        }
    }
}

void unsatzonmodellklasse::MixReturnedTracers(const CellStep& s, double returned, double before,
                                              Matrix SoilTracer::*grid)
{
    for (int t = 1; t <= tracerCount; ++t)
    {
        const SoilTracer& st = soilTracers_[t];
        if (st.*grid == nullptr)
        {
            continue;
        }
        double& surface = st.storage[s.r][s.c][0];
        const double concentration = (st.*grid)[s.r][s.c];
        // Evaporation from that water leaves a mass tracer behind and takes an evaporating one.
        surface = tracers[t].evaporating != 0
                      ? WeightedMean(surface, concentration, before, returned)
                      : surface + returned * concentration;
    }
}

void unsatzonmodellklasse::LinkReturnedTracers()
{
    returnedTracersLinked_ = true;
    // The surface water the surface routing left has the concentration of its storage, the
    // silting-up runoff the one the silting-up model gives it.
    const char* grid = siltingUpSource_ == 1 ? "concstor" : "concflux";
    for (int t = 1; t <= tracerCount && siltingUp_ != nullptr; ++t)
    {
        const std::string suffix = "_tracer_" + std::to_string(t) + "_SiltingUpModel";
        soilTracers_[t].returned = Optional((grid + suffix).c_str());
        if (surfaceWater_ != nullptr)
        {
            soilTracers_[t].surfaceWater = Optional(("concstor" + suffix).c_str());
            if (soilTracers_[t].surfaceWater != nullptr)
            {
                soilTracers_[t].passed = NewGrid(Rows::kOwn, 0.0);
            }
        }
    }
}

void unsatzonmodellklasse::TracerTransportColumn(CellStep& s, ColumnWork& w)
{
    const int r = s.r;
    const int c = s.c;
    const int n = layerCount_;
    const double stepMs = s.stepMs;
    // The surface water after the step: what runs off and what the pond keeps. The silting-up
    // runoff of a cell without a pond passes beside the surface with its own tracer.
    const double silted = siltingUpSource_ == 0 ? s.silting : 0.0;
    const double direct = std::max(s.directFlux * stepMs - silted, 0.0);  // mm
    const double pond = s.hasPond ? ponding_[r][c] : 0.0;                 // mm
    // What the rising table found no room for runs off the surface with the groundwater's tracer.
    const double overflow = groundwaterSwitch != 0 ? w.fill[0] * stepMs : 0.0;  // mm
    double* evapotranspiration = w.tracerEvapotranspiration.data();
    for (int k = 1; k <= n; ++k)
    {
        evapotranspiration[k] = w.takenTranspiration[k] + w.takenEvaporation[k];
    }

    soiltracer::Water water;
    water.n = n;
    water.g = std::max(static_cast<int>(groundwaterLevel_[r][c]), 1);
    water.dtw = s.dtw;
    water.stepMs = stepMs;
    water.q = s.q;
    water.interflow = w.interflow.data();
    water.withdrawal = w.withdrawal.data();
    water.riverOut = w.riverOut.data();
    water.riverIn = w.riverIn.data();
    water.fill = w.fill.data();
    water.evapotranspiration = evapotranspiration;
    water.pumped = w.pumped.data();
    water.macropore = w.macropore.data();
    water.thetaStart = w.tracerTheta.data();
    water.theta = s.theta;
    water.thetaSat = s.thetaSat;
    water.thickness = s.dz;
    water.geodetic = s.geo;
    water.surfaceWater = (direct + pond) / stepMs;
    for (int k = 1; k <= n; ++k)
    {
        water.interflowTotal += w.interflow[k];
        water.riverOutTotal += w.riverOut[k];
        water.baseflow += w.withdrawal[k];
    }
    water.groundwaterModel = groundwaterSwitch != 0;
    water.aquiferThickness = Value(aquiferThickness_, r, c);
    const int m = soiltracer::TransportDepth(water);
    soiltracer::ComputeShares(water, m, w.shares);

    // Concentration of infiltrating river water: the routed value of the cell's channel.
    const int index = riverLinkGrid_ != nullptr ? RiverLinkIndex(riverLinkGrid_[r][c]) : 0;
    const RiverLinkRecord* link = index > 0 && static_cast<std::size_t>(index) < riverLinks_.size()
                                      ? &riverLinks_[index]
                                      : nullptr;
    const double interflowMm = water.interflowTotal * stepMs;
    const double baseflowMm = water.baseflow * stepMs;
    const double riverMm = water.riverOutTotal * stepMs;
    s.tracerBaseflow += baseflowMm;
    s.tracerRiver += riverMm;
    // The baseflow load is what reaches the rivers with the water the baseflow statistic counts:
    // with the groundwater model the river exfiltration (the withdrawal goes to the aquifer).
    const bool groundwater = groundwaterSwitch != 0;
    for (int t = 1; t <= tracerCount; ++t)
    {
        const TracerDefinition& definition = tracers[t];
        SoilTracer& st = soilTracers_[t];
        soiltracer::Tracer tracer;
        tracer.evaporating = definition.evaporating != 0;
        tracer.maxConc = definition.maxConc;
        tracer.riverConc = link != nullptr ? link->flow_mm[t] : 0.0;
        tracer.decay = w.tracerDecay[t];
        tracer.groundwater = st.groundwater != nullptr ? &st.groundwater[r][c] : nullptr;
        tracer.pumped = st.pumped != nullptr ? st.pumped[r][c] : 0.0;
        double* value = st.storage[r][c];
        if (overflow > 0.0 && tracer.groundwater != nullptr)
        {
            value[0] = tracer.evaporating ? WeightedMean(value[0], *tracer.groundwater,
                                                         direct + pond - overflow, overflow)
                                          : value[0] + overflow * *tracer.groundwater;
        }
        const soiltracer::Loads loads =
            soiltracer::Move(water, m, w.shares, tracer, value, w.tracerOld.data());
        const double siltedLoad =
            silted > 0.0 && st.returned != nullptr ? silted * st.returned[r][c] : 0.0;
        if (tracer.evaporating)
        {
            // Weighted by the water; EndTracerStep divides by the sub-step's runoff.
            st.directLoad[r][c] += value[0] * direct + siltedLoad;
            st.interflowLoad[r][c] += loads.interflow * interflowMm;
            tracerRecords[t].flux[r][c] +=
                groundwater ? loads.riverOut * riverMm : loads.baseflow * baseflowMm;
        }
        else
        {
            const double leaving = direct > 0.0 ? value[0] * direct / (direct + pond) : 0.0;
            value[0] -= leaving;
            st.directLoad[r][c] += leaving + siltedLoad;
            st.interflowLoad[r][c] += loads.interflow;
            tracerRecords[t].flux[r][c] += groundwater ? loads.riverOut : loads.baseflow;
        }
    }
}

void unsatzonmodellklasse::EndTracerStep(const CellStep& s)
{
    const int r = s.r;
    const int c = s.c;
    const auto ratio = [](double load, double water) { return water > 0.0 ? load / water : 0.0; };
    for (int t = 1; t <= tracerCount; ++t)
    {
        if (tracers[t].evaporating == 0)
        {
            continue;
        }
        SoilTracer& st = soilTracers_[t];
        st.directLoad[r][c] = ratio(st.directLoad[r][c], directRunoff_[r][c]);
        st.interflowLoad[r][c] = ratio(st.interflowLoad[r][c], interflow_[r][c]);
        tracerRecords[t].flux[r][c] = ratio(
            tracerRecords[t].flux[r][c], groundwaterSwitch != 0 ? s.tracerRiver : s.tracerBaseflow);
    }
    TracersAtTable(r, c);
}

void unsatzonmodellklasse::LinkColumnGrids()
{
    const int soils = soilTable != nullptr ? soilTable[0].code : 0;
    for (int s = 1; s <= soils; ++s)
    {
        const SoilRecord& soil = soilTable[s];
        const std::string place = SectionPlace("soil_table") + ", soil type " +
                                  std::to_string(soil.code) + " (" + soil.name + ")";
        // The ratio that limits neighbouring conductivities: at or below 0 it divides by nothing.
        CheckRange(*diagnostics, place, "maxratio", soil.maxratio, kPositiveRange, kSoilTableError);
        CheckMacropores(soil, place);
        for (int k = 1; k <= soil.layerCount; ++k)
        {
            CheckRange(*diagnostics, place, "thickness of layer " + std::to_string(k),
                       soil.thickness[k], ValueRange{0.0, ValueRange::kNone, "m", true},
                       kSoilTableError);
        }
        CheckEvaporationDepth(soil, place);
    }
    if (heat_.On())
    {
        LinkHeat();
    }
    riverLinkGrid_ = Optional("river_links");
    storageCoefficient_ = Optional("gw_storage_coeff_1");
}

namespace
{

// A value converted from the unit it was given in, back to the digits it was given with
// (4 mm/h, not 3.9999999999999996): fifteen significant digits.
double AsGiven(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return std::strtod(text, nullptr);
}

}  // namespace

void unsatzonmodellklasse::CheckMacropores(const SoilRecord& soil, const std::string& place)
{
    constexpr double kMmPerHour = 3.6e6;  // mm/h in 1 m/s
    // Above the input no macropore takes water: any threshold has a meaning. Ten metres an hour
    // is more than the coarsest gravel conducts. A reduction above 1 per metre would let the
    // capacity grow with depth.
    CheckRanges(
        *diagnostics, place,
        {{"PMacroThresh", AsGiven(soil.PMacroThresh * kMmPerHour),
          ValueRange{0.0, ValueRange::kNone, "mm/h"}},
         {"MacroCapacity", AsGiven(soil.MacroCapacity * kMmPerHour), ValueRange{0.0, 1e4, "mm/h"}},
         {"CapacityRedu", soil.CapacityRedu, ValueRange{0.0, 1.0, "per m"}}},
        kSoilTableError);
    // The depth matters only where macropores take water.
    if (soil.MacroCapacity > 0.0)
    {
        CheckRange(*diagnostics, place, "MacroDepth", soil.MacroDepth,
                   ValueRange{0.0, 1000.0, "m", true}, kSoilTableError);
    }
    if (soil.MacroCapacity > 0.0 && !soil.macroDepthGiven)
    {
        *diagnostics << "WARNING: " << place << ": MacroCapacity is given without MacroDepth; "
                     << "the macropores reach the default depth of 1 m" << DiagStream::kEndEntry;
    }
    else if (soil.MacroCapacity > 0.0 && soil.MacroDepth > soil.totalSoilDepth)
    {
        WarnValue(*diagnostics, place, "MacroDepth", soil.MacroDepth,
                  "it reaches below the profile of " + ValueText(AsGiven(soil.totalSoilDepth)) +
                      " m; the macropores end at its bottom");
    }
}

void unsatzonmodellklasse::CheckEvaporationDepth(const SoilRecord& soil, const std::string& place)
{
    // The soil evaporates from the layers above EvapMaxDepth, the first one always: a depth
    // below 0 or beyond the profile has that meaning, but is most likely a typo.
    const double depth = soil.EvapMaxDepth;  // m
    CheckRange(*diagnostics, place, "EvapMaxDepth", depth, ValueRange{}, kSoilTableError);
    WarnOutsideRange(*diagnostics, place, "EvapMaxDepth", depth,
                     ValueRange{0.0, AsGiven(soil.totalSoilDepth), "m"},
                     depth < 0.0 ? "the soil evaporates from its first layer alone"
                                 : "the soil evaporates from every layer of its profile");
}

void unsatzonmodellklasse::LinkHeat()
{
    const int soils = soilTable != nullptr ? soilTable[0].code : 0;
    frozenThresholds_.assign(static_cast<std::size_t>(soils) + 1, {});
    for (int position = 1; position <= soils; ++position)
    {
        const SoilRecord& soil = soilTable[position];
        for (int k = 1; k <= soil.layerCount; ++k)
        {
            const struct
            {
                const char* key;
                double value;
            } dry[] = {{"DryDensity", soil.DryDensity[k]},
                       {"DryHeatCapacity", soil.DryHeatCapacity[k]},
                       {"DryThermalConduct", soil.DryThermalConduct[k]}};
            for (const auto& d : dry)
            {
                CheckRange(*diagnostics,
                           SectionPlace("soil_table") + ", soil type " + std::to_string(soil.code) +
                               " (" + soil.name + "), layer " + std::to_string(k),
                           d.key, d.value, kPositiveRange, "the heat model needs it above 0",
                           kSoilTableError);
            }
        }
        std::vector<double>& threshold = frozenThresholds_[position];
        threshold.assign(static_cast<std::size_t>(soil.layerCount) + 1, 0.0);
        for (int k = 1; k <= soil.layerCount; ++k)
        {
            threshold[k] = soilheat::FrozenThreshold(soil, k, heat_.dTModSEForStat);
        }
        threshold[0] = soil.layerCount >= 1 ? threshold[1] : 0.0;
    }
    const int landuses = landuseTable != nullptr ? landuseTable[0].Code : 0;
    nFactorCurve_.assign(static_cast<std::size_t>(landuses) + 1, 0);
    for (int p = 1; p <= landuses; ++p)
    {
        const std::vector<double>& curve = landuseTable[p].NFactor;
        // The table fills a curve without the key with the not-given value, which must not
        // count as a curve: evaluating it needs fix points the land use may not have.
        nFactorCurve_[p] = std::any_of(curve.begin(), curve.end(), soilheat::NFactorGiven);
    }
    // The temperature grid of the lower boundary wins over the heat flux; the model's own one, made
    // from the elevation, does not.
    const auto given = poolIndices_.find("T_Lower_Boundary_Condition");
    heatFluxBoundary_ =
        lowerBoundaryHeatFluxPresent_ && !(given != poolIndices_.end() && given->second < 0);
}
