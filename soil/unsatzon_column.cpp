// The soil column step: one soil sub-step of every cell, its water steps, the Richards iteration,
// evapotranspiration withdrawal, the groundwater table and dump mode.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/riverlink.h"
#include "framework/zoneranking.h"
#include "soil/soilcolumn.h"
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
    ColumnWork(int n, int m)
        : layers(n),
          thetaStart(n + 2, 0.0),
          thetaRelaxed(n + 2, 0.0),
          thetaScratch(n + 2, 0.0),
          suction(n + 2, 0.0),
          suctionStart(n + 2, 0.0),
          transpiration(n + 2, 0.0),
          evaporation(n + 2, 0.0),
          takenTranspiration(n + 2, 0.0),
          takenEvaporation(n + 2, 0.0),
          interflow(n + 2, 0.0),
          riverIn(n + 2, 0.0),
          riverOut(n + 2, 0.0),
          fill(n + 2, 0.0),
          withdrawal(n + 2, 0.0),
          t3(n + 2, 0.0),
          ksatLayer(n + 2, 0.0),
          liquid(n + 2, 1.0),
          weights(n + 2, 0.0),
          rootShare(n + 2, 0.0),
          budget(m + 1, 0.0),
          booked(m + 1, 0.0),
          dumpArrays(static_cast<std::size_t>(kDumpArrays) * (n + 1), 0.0),
          dumpTranspiration(m + 1, 0.0)
    {
    }
    int layers;
    std::vector<double> thetaStart, thetaRelaxed, thetaScratch, suction, suctionStart;
    std::vector<double> transpiration, evaporation;            // m/s, of one land-use layer
    std::vector<double> takenTranspiration, takenEvaporation;  // m/s, of the water step
    std::vector<double> interflow, riverIn, riverOut, fill, withdrawal, t3, ksatLayer, liquid;
    std::vector<double> weights, rootShare;
    std::vector<double> budget;  // mm, remaining potential transpiration per land-use layer
    std::vector<double> booked;  // mm, evapotranspiration per land-use layer, [0] the cell total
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

    richards::Column Bind(const SoilRecord& soil, double* theta, double* heads, double* q,
                          const double* geodetic)
    {
        richards::Column c;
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
        return c;
    }
};

void unsatzonmodellklasse::SoilColumnStepBody(long hour, long day, long month, long year)
{
    ColumnFailure failure;
    const std::uint64_t dumpsBefore = dumpCounter_;
    bool failed = false;
#pragma omp parallel
    {
        ColumnWork work(layerCount_, landuseLayers_);
        ColumnFailure mine;
#pragma omp for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            bool stop = false;
#pragma omp atomic read
            stop = failed;
            const ColumnRange range =
                columnRange != nullptr ? columnRange[r] : ColumnRange{1, ncols};
            for (int c = range.first; !stop && c <= range.last; ++c)
            {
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
    }
    // Element 0 of "q_down" for the cells of the instance's rows, inside the basin or not.
    const int qIndex = poolIndices_.count("q_down") != 0 ? poolIndices_["q_down"] : 0;
    const Matrix top = qIndex > 0 ? gridPool[qIndex].data : nullptr;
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
        Fail(failure.code, failure.message);
    }
}

void unsatzonmodellklasse::ZeroUnsteppedCell(int r, int c)
{
    for (Matrix g : {drainageFlow_, realEvaporation_, infiltrationExcess_, totalInfiltration_,
                     directRunoff_, interflow_, ponding_, percolation_, capillaryUprise_, recharge_,
                     macroporeInfiltration_, substeps_, baseflow_})
    {
        Put(g, r, c, 0.0);
    }
    for (Matrix g : realTranspiration_)
    {
        Put(g, r, c, 0.0);
    }
}

bool unsatzonmodellklasse::StepCell(int r, int c, long hour, long day, long month, long year,
                                    ColumnWork& w, ColumnFailure& failure)
{
    const SoilRecord& soil = *SoilOf(r, c);
    const int n = layerCount_;
    const int m = landuseLayers_;
    const int substeps = std::max(1, subSteps);
    int code = 0;
    int sb = 0;
    if (CodeOfValue(subbasins_[r][c], 0, code) && code <= maxZoneCode)
    {
        sb = zoneIndex[code];
    }
    const SubbasinParameters& parameters = section_.subbasins;
    double* theta = theta_[r][c];
    double* heads = hydraulicHeads_[r][c];
    double* q = qDown_[r][c];
    const double* geo = geodeticHeads_[r][c];
    const double* dz = soil.thickness.data();
    const double* thetaSat = soil.theta_sat.data();
    w.soilPosition = static_cast<int>(soilTypes_[r][c]);

    // The real evapotranspiration gathers over the sub-steps: the evapotranspiration model starts
    // it from 0 each time step and reads the step's total.
    for (Matrix g :
         {drainageFlow_, directRunoff_, interflow_, macroporeInfiltration_, recharge_, percolation_,
          capillaryUprise_, irrigationAmounts_, infiltrationExcess_, totalInfiltration_})
    {
        Put(g, r, c, 0.0);
    }

    // Water and heat steps
    const double waterInput = std::max(Value(waterInput_, r, c), 0.0);  // mm per step
    const double subStepSeconds = timeStep * 60.0 / substeps;
    const int nWater = soilcolumn::WaterStepCount(
        section_.method, subStepSeconds, section_.minStepSeconds, soil, theta, w.liquid.data(),
        groundwaterLevel_[r][c], waterInput != 0.0);
    int nHeat = 1;
    if (heat_.On())
    {
        // The heat steps of this build leave the temperatures as they are: no change to resolve.
        nHeat = soilcolumn::HeatStepCount(timeStep * 60.0, heat_.dTModShortestStep,
                                          heat_.dTModLongestStep, 0.0, 0.0, 0.0);
    }
    const soilcolumn::StepCounts counts = soilcolumn::CoupleSteps(nWater, nHeat);
    const int nw = counts.n;
    const double dtw = subStepSeconds / nw;
    const double stepMs = 60000.0 * timeStep / substeps / nw;  // mm per water step of 1 m/s
    w.waterSteps = nw;
    w.dtw = dtw;

    richards::Column column = w.Bind(soil, theta, heads, q, geo);
    for (int k = 1; k <= n; ++k)
    {
        w.t3[k] = soil.GetWaterContent(k, kWiltingSuction);
    }
    const double pondCapacity =
        section_.PondingOn() && maxPonding_ != nullptr ? maxPonding_[r][c] : 0.0;
    const bool hasPond = pondCapacity > 0.0 && ponding_ != nullptr;
    const bool externalBaseflow = groundwaterSwitch != 0 || externalTableActive_;
    richards::StepSettings settings;
    settings.dtw = dtw;
    settings.clayKsat = section_.clayKsat;
    settings.cellsize = cellsize;
    settings.interflowFactor =
        (sb > 0 ? parameters.density[sb] : 0.0) * std::min(1.0, Value(tangensBeta_, r, c));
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

    double baseflowSum = 0.0;  // mm of the sub-step
    double maxRoot = 0.0;      // m
    double tableBefore = groundwaterDistance_[r][c] + geo[0];
    for (int ws = 1; ws <= nw; ++ws)
    {
        // 1. Budgets (mm per water step)
        for (int k = 0; k <= m; ++k)
        {
            w.budget[k] = std::max(Value(potentialTranspiration_[k], r, c), 0.0) / substeps / nw;
            w.booked[k] = 0.0;
        }
        const double evaporationBudget =
            std::max(Value(potentialEvaporation_, r, c), 0.0) / substeps / nw;
        double input = waterInput / substeps / nw;
        // Silting-up took its amount once per time step out of the water input.
        double silting = std::max(Value(siltingUp_, r, c), 0.0) / substeps / nw;

        // 2. Work arrays
        for (int k = 0; k <= n; ++k)
        {
            w.takenTranspiration[k] = 0.0;
            w.takenEvaporation[k] = 0.0;
            w.interflow[k] = 0.0;
            w.riverIn[k] = 0.0;
            w.riverOut[k] = 0.0;
            w.fill[k] = 0.0;
            w.withdrawal[k] = 0.0;
        }

        // 3. Clay layer
        settings.clayLayer = 0;
        const double clayDepth = section_.ClayOn() ? Value(clayDepth_, r, c) : 0.0;
        if (clayDepth > 0.0)
        {
            double bottom = 0.0;
            for (int k = 1; k <= n; ++k)
            {
                bottom += dz[k];
                if (bottom >= clayDepth)
                {
                    settings.clayLayer = k;
                    break;
                }
            }
        }

        // 4. Snow runoff
        double snowRunoff = 0.0;  // mm
        if (Value(snowStorage_, r, c) > kSnowRunoffThreshold && input > 0.0 && sb > 0)
        {
            snowRunoff = parameters.snowRunoffFraction[sb] * input;
            input -= snowRunoff;
        }

        // 5. Pond or surface storage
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
        if (hasPond)
        {
            double pond = ponding_[r][c] + silting + snowRunoff;
            evaporateFrom(pond);
            input += pond;
            ponding_[r][c] = input;
            silting = 0.0;
            snowRunoff = 0.0;
        }
        else if (siltingUpSource_ == 1 && silting > 0.0)
        {
            evaporateFrom(silting);
            input += silting;
            silting = 0.0;
        }

        // 6. Fluxes of the surface (m/s)
        double directFlux = snowRunoff / stepMs;
        const double inputFlux = input / stepMs;
        w.inputFlux = inputFlux;

        // 7. Macropores
        const double macropore =
            MacroporeInfiltration(r, c, soil, inputFlux, stepMs, hasPond ? ponding_[r][c] : 0.0);

        // 8. Evapotranspiration
        int evaporationDepth = 1;
        double evaporationSum = 0.0;  // mm
        const int gwLayer = static_cast<int>(groundwaterLevel_[r][c]);
        for (int k = 1; k <= m; ++k)
        {
            const double position = Value(landuse_[k], r, c);
            if (position == nodata || landuseTable == nullptr || position < 1.0 ||
                position > landuseTable[0].Code)
            {
                continue;
            }
            const bool last = k == m || Value(landuse_[k + 1], r, c) == nodata;
            double rootDepth = Value(rootDepth_[k], r, c);
            w.rootLayers = DistributeEvapotranspiration(
                r, c, soil, landuseTable[static_cast<int>(position)],
                last ? evaporationBudget / stepMs : 0.0, dtw, rootDepth,
                Value(vegetationCover_[k], r, c), w.budget[k] / stepMs, theta, geo, gwLayer, w);
            const soilcolumn::Withdrawn taken = soilcolumn::WithdrawEvapotranspiration(
                soil, w.rootLayers, gwLayer, dtw, w.transpiration.data(), w.evaporation.data(),
                theta, w.takenTranspiration.data(), w.takenEvaporation.data(), evaporationDepth);
            w.booked[k] += taken.transpiration * 1000.0 * dtw;
            evaporationSum += taken.evaporation * 1000.0 * dtw;
            maxRoot = std::max(maxRoot, rootDepth);
        }
        w.booked[0] = evaporationSum;
        for (int k = 1; k <= m; ++k)
        {
            w.booked[0] += w.booked[k];
        }

        // 9. Baseflow and groundwater layer
        const int oldLayer = std::max(1, static_cast<int>(groundwaterLevel_[r][c]));
        tableBefore = groundwaterDistance_[r][c] + geo[0];
        if (!externalBaseflow)
        {
            baseflow_[r][c] = sb > 0 ? soilcolumn::BaseflowFlux(
                                           parameters.maxBaseflow[sb], parameters.kelsqlat[sb],
                                           groundwaterDistance_[r][c], substeps, stepMs, nw)
                                     : 0.0;
        }
        double thetaInLevel = thetaInGroundwaterLevel_[r][c];
        if (baseflow_[r][c] < 0.0)
        {
            soilcolumn::RiseTable(-baseflow_[r][c], dtw, dz, thetaSat, n, theta, w.fill.data(),
                                  thetaInLevel);
        }
        int g = std::max(1, soilcolumn::DeepestUnsaturated(theta, thetaSat, n));
        thetaInLevel = theta[g];
        if (baseflow_[r][c] >= 0.0)
        {
            baseflow_[r][c] -= soilcolumn::FallTable(baseflow_[r][c], dtw, dz, w.t3.data(), n,
                                                     theta, w.withdrawal.data(), g, thetaInLevel);
        }
        groundwaterLevel_[r][c] = g;
        thetaInGroundwaterLevel_[r][c] = thetaInLevel;
        baseflowSum += baseflow_[r][c] * stepMs;

        // 10. Start of the iteration; the relaxation memory starts from it too.
        for (int k = 0; k <= n; ++k)
        {
            w.thetaStart[k] = theta[k];
            w.thetaRelaxed[k] = theta[k];
        }
        if (dumpMode_)
        {
            const double* arrays[kDumpArrays] = {w.riverIn.data(),
                                                 w.riverOut.data(),
                                                 w.suctionStart.data(),
                                                 w.thetaStart.data(),
                                                 w.thetaRelaxed.data(),
                                                 heads,
                                                 geo,
                                                 q,
                                                 w.interflow.data(),
                                                 thetaSat,
                                                 dz,
                                                 w.thetaScratch.data(),
                                                 soil.theta_res.data(),
                                                 theta};
            for (int a = 0; a < kDumpArrays; ++a)
            {
                std::copy(arrays[a], arrays[a] + n + 1, w.dumpArrays.begin() + a * (n + 1));
            }
            w.dumpRootLayers = w.rootLayers;
            w.dumpSuction = w.meanSuction;
            w.dumpInput = inputFlux;
            w.dumpBaseflow = baseflow_[r][c];
            for (int k = 0; k <= m; ++k)
            {
                w.dumpTranspiration[k] = Value(realTranspiration_[k], r, c);
            }
        }

        // 11. Richards iteration
        settings.groundwaterLevel = groundwaterLevel_[r][c];
        settings.groundwaterDistance = groundwaterDistance_[r][c];
        settings.evaporationDepth = evaporationDepth;
        double drainage = 0.0;
        double lastChange = 0.0;
        richards::RiverSums river;
        const int iterations = RichardsIteration(r, c, soil, column, settings, inputFlux, drainage,
                                                 river, lastChange, w.meanSuction);

        // 12. Heat steps: not in this build.
        // 13. Dump mode
        if (dumpMode_ && !CheckWaterStep(r, c, ws, hour, day, month, year, w, failure))
        {
            return false;
        }

        // 14. River exchange
        if (groundwaterSwitch != 0 && section_.surfaceInteraction > 1 &&
            riverLinkGrid_ != nullptr && riverLinkGrid_[r][c] > 0.0)
        {
            const double link = riverLinkGrid_[r][c];
            const int linkCode = static_cast<int>(link);
            const int index = link >= 1.0 && link <= maxZoneCode ? zoneIndex[linkCode] : 0;
            if (index < 1 || index > maxZoneCode)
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
            if (!riverLinks_.empty())
            {
#pragma omp critical(soil_river_links)
                riverLinks_[index].exchange_sum += cellsize * (river.in * cellsize);
            }
        }

        // 15. Iteration log
        if (iterations > kLoggedIterations && rank == 0)
        {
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
                    std::fprintf(log,
                                 "%2ld.%2ld., %2ld h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                                 day, month, hour, r, c, iterations, lastChange);
                    std::fclose(log);
                }
            }
            if (!opened)
            {
                failure.code = kLogFileOpen;
                failure.message = "error opening log-file modell_0.log";
                return false;
            }
        }

        // 16. Groundwater table
        double interflowSum = 0.0;  // m/s
        for (int k = 1; k <= n; ++k)
        {
            interflowSum += w.interflow[k];
        }
        double level = thetaInLevel;
        {
            double outflow =
                q[g - 1] + w.takenTranspiration[g] + w.takenEvaporation[g] + w.interflow[g];
            if (groundwaterSwitch != 0)
            {
                outflow += w.riverOut[g] - w.riverIn[g];
            }
            if (outflow > 0.0)
            {
                level = std::max(w.t3[g], level - outflow * dtw / dz[g]);
            }
        }
        const double tableAfter =
            soilcolumn::TableHeight(g, level, theta, thetaSat, w.t3.data(), geo);
        groundwaterDistance_[r][c] = tableAfter - geo[0];
        const double deltaGw =
            GroundwaterStorageChange(r, c, oldLayer, g, tableBefore, tableAfter, dtw, stepMs, geo,
                                     column, w.fill.data(), river);

        // 17. Surface runoff and outputs
        const double f0 = q[0];
        double excess = (directFlux + inputFlux + std::min(f0, 0.0)) * stepMs;
        if (hasPond)
        {
            excess -= ponding_[r][c] - macropore;
        }
        else if (f0 > 0.0)
        {
            // Water pushed up through the surface runs off with the rest.
            excess += f0 * stepMs;
        }
        excess = std::max(excess, 0.0);
        const double infiltration = f0 < 0.0 ? -f0 * stepMs : 0.0;
        directFlux = excess / stepMs + w.fill[0];
        TracerTransportColumn(r, c);
        if (siltingUpSource_ == 0)
        {
            directFlux += silting / stepMs;
        }
        if (hasPond)
        {
            // What is left on the surface after infiltration, return flow and the table's
            // overflow.
            const double left = (w.fill[0] + inputFlux + f0) * stepMs;
            if (left > pondCapacity)
            {
                directFlux = (left - pondCapacity) / stepMs;
                ponding_[r][c] = pondCapacity;
            }
            else
            {
                ponding_[r][c] = std::max(left, 0.0);
                directFlux = 0.0;
            }
        }
        if (maxRoot > 0.0)
        {
            Put(rootZoneMoisture_, r, c,
                MeanRelSoilMoisture(soil, dz, theta, 1, 0.0, maxRoot) / maxRoot);
            Put(meanThetaInRootZone_, r, c,
                soil.GetSuction(1, MeanRelSoilMoisture(soil, dz, theta, 0, 0.0, maxRoot)));
        }
        else
        {
            Put(rootZoneMoisture_, r, c, theta[1]);
            Put(meanThetaInRootZone_, r, c, soil.GetSuction(1, nodata));
        }
        Put(profileMoisture_, r, c, 1000.0 * MeanRelSoilMoisture(soil, dz, theta, 1, 0.0, 9999.0));
        Put(rootGrid_, r, c, 1000.0 * maxRoot);

        Add(drainageFlow_, r, c, drainage * stepMs);
        Add(directRunoff_, r, c, directFlux * stepMs);
        Add(interflow_, r, c, interflowSum * stepMs);
        Add(macroporeInfiltration_, r, c, macropore);
        if (section_.method == 3)
        {
            Put(substeps_, r, c, nw);
        }
        for (int k = 0; k <= m; ++k)
        {
            Add(realTranspiration_[k], r, c, w.booked[k]);
        }
        Add(recharge_, r, c, deltaGw);
        Add(percolation_, r, c, std::max(deltaGw, 0.0));
        Add(capillaryUprise_, r, c, std::min(deltaGw, 0.0));
        Add(realEvaporation_, r, c, evaporationSum);
        Add(infiltrationExcess_, r, c, excess);
        Add(totalInfiltration_, r, c, infiltration);
        if (irrigationAmounts_ != nullptr && irrigationTable_ != nullptr &&
            irrigationCodes_ != nullptr)
        {
            const double rule = irrigationCodes_[r][c];
            const bool fromGroundwater = rule >= 1.0 && rule <= irrigationTable_[0].code &&
                                         irrigationTable_[static_cast<int>(rule)].origin == 1;
            const double amount = baseflow_[r][c] * stepMs;
            Add(irrigationAmounts_, r, c, fromGroundwater && amount <= 0.0 ? -amount : 0.0);
        }
    }

    // End of the sub-step
    if (storageCoefficient_ != nullptr)
    {
        const int gl = static_cast<int>(groundwaterLevel_[r][c]);
        const double tableAfter = groundwaterDistance_[r][c] + geo[0];
        const double coefficient =
            tableBefore > tableAfter ? thetaSat[gl] - w.t3[gl] : thetaSat[gl] - theta[gl];
        storageCoefficient_[r][c] = std::max(coefficient, kMinStorageCoefficient);
    }
    // The actual baseflow of each water step: a step short of water gave less than its flux.
    baseflow_[r][c] = baseflowSum;
    if (irrigationTable_ != nullptr && etrToEtp_ != nullptr)
    {
        double potential = 0.0;
        double real = 0.0;
        for (int k = 1; k <= m; ++k)
        {
            potential += std::max(Value(potentialTranspiration_[k], r, c), 0.0);
            real += Value(realTranspiration_[k], r, c);
        }
        etrToEtp_[r][c] =
            Value(highThreshold_, r, c) > Value(rootZoneMoisture_, r, c) && potential > 0.0
                ? real * substeps / potential
                : 1.0;
    }

    if (r == section_.controlRow && c == section_.controlColumn)
    {
        auto append = [&](PointFile& file, auto&& value)
        {
            if (file.values == nullptr || file.count >= file.capacity)
            {
                return;
            }
            std::int64_t* date = file.dates + 4 * file.count;
            date[0] = year;
            date[1] = month;
            date[2] = day;
            date[3] = hour;
            double* line = file.values + file.valuesPerLine * file.count;
            for (int i = 0; i < file.valuesPerLine; ++i)
            {
                line[i] = value(i);
            }
            ++file.count;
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
        std::vector<double> other = {
            Value(directRunoff_, r, c),
            Value(interflow_, r, c),
            baseflow_[r][c],
            -q[0] * stepMs,
            0.0,
            0.0,
            Value(recharge_, r, c),
            Value(capillaryUprise_, r, c),
            Value(percolation_, r, c),
            Value(macroporeInfiltration_, r, c),
            Value(drainageFlow_, r, c),
            Value(ponding_, r, c),
            Value(infiltrationExcess_, r, c),
            groundwaterDistance_[r][c],
            groundwaterLevel_[r][c],
            Value(rootGrid_, r, c),
            albedo_ != nullptr ? albedo_[r][c] : nodata,
            evaporationResistance_ != nullptr ? evaporationResistance_[r][c] : nodata};
        for (int k = 1; k <= m; ++k)
        {
            for (const std::vector<Matrix>* grids :
                 {&leafAreaIndex_, &vegetationCover_, &canopyResistance_, &interceptResistance_,
                  &rootDepth_, &roughnessLength_})
            {
                const Matrix g = (*grids)[k];
                other.push_back(g != nullptr ? g[r][c] : nodata);
            }
        }
        append(pointFiles_[kOtherDataFile],
               [&](int i) { return i < static_cast<int>(other.size()) ? other[i] : nodata; });
    }
    return true;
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
                // No heat steps in this build: liquid fractions, then the six heat arrays and the
                // heat step length as zeros.
                std::fwrite(w.liquid.data(), sizeof(double), n + 1, file);
                for (int i = 0; i < 6 * (n + 1) + 1; ++i)
                {
                    putReal(0.0);
                }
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
                putReal(w.waterSteps);
                putInt(1);
                putReal(Value(airTemperature_, row, col));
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
    }
    return true;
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

double unsatzonmodellklasse::ComputeConductivities(int /*row*/, int /*col*/, const SoilRecord& soil,
                                                   richards::Column& column,
                                                   const richards::StepSettings& settings, int B,
                                                   double inputFlux)
{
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

double unsatzonmodellklasse::MacroporeInfiltration(int /*row*/, int /*col*/,
                                                   const SoilRecord& /*soil*/, double /*inputFlux*/,
                                                   double /*stepMs*/, double /*pond*/)
{
    return 0.0;
}

void unsatzonmodellklasse::TracerTransportColumn(int /*row*/, int /*col*/) {}

void unsatzonmodellklasse::LinkColumnGrids()
{
    const int soils = soilTable != nullptr ? soilTable[0].code : 0;
    for (int s = 1; s <= soils; ++s)
    {
        const SoilRecord& soil = soilTable[s];
        const std::string which = "soil type " + std::to_string(soil.code) + " (" + soil.name + ")";
        if (!(soil.maxratio > 0.0))
        {
            Fail(kSoilTableError, which + ": maxratio " + std::to_string(soil.maxratio) +
                                      " must be above 0 for the soil model " + moduleName);
        }
        for (int k = 1; k <= soil.layerCount; ++k)
        {
            if (!(soil.thickness[k] > 0.0))
            {
                Fail(kSoilTableError, which + ": layer " + std::to_string(k) + " is " +
                                          std::to_string(soil.thickness[k]) +
                                          " m thick; every layer must be thicker than 0 m");
            }
        }
    }
    if (heat_.On() && !(heat_.dTModShortestStep > 0.0 && heat_.dTModLongestStep > 0.0))
    {
        Fail(kControlFileError,
             "section [heat_transfer]: dTModShortestStep (" +
                 std::to_string(heat_.dTModShortestStep) + " s) and dTModLongestStep (" +
                 std::to_string(heat_.dTModLongestStep) + " s) must both be above 0");
    }
    riverLinkGrid_ = Optional("river_links");
    storageCoefficient_ = Optional("gw_storage_coeff_1");
}
