// The temperature pre-SpinUp: degree days and the mean annual air temperature over the input
// period, then a start profile of soil temperatures from the TTOP that the run keeps.
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "soil/soilheat.h"
#include "soil/unsatzon.h"
#include "tables/landuserecord.h"
#include "tables/soilrecord.h"

namespace
{

// A year of 365 days with 1440 minutes each. EndPreSpinUp divides steps times timeStep by it, so
// timeStep counts in minutes here.
constexpr double kMinutesPerYear = 525600.0;
constexpr double kDefaultGeothermalFlux = 0.06;  // W/m2
constexpr double kEndOfDay = 24.0;               // h
// The order is fixed: index 0 takes freezing degree days, 1 thawing degree days, 2 the running sum
// of the current day and 3 the sum for the annual mean. Both methods address preSpinUpGrids_ by
// these numbers, so a change of order has to be made in all of them.
const char* const kPreSpinUpGrids[unsatzonmodellklasse::kPreSpinUpGridCount] = {
    "FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"};

}  // namespace

// Called once for every time step of the pass. The first call allocates and registers the four
// grids, and each call then adds the air temperature of its step to the daily and annual sums.
// When a day closes, its mean goes to one of the two degree-day grids. EndPreSpinUp turns the sums
// into the start profile.
void unsatzonmodellklasse::BeginPreSpinUp(long hour, long /*day*/, long /*month*/, long /*year*/)
{
    if (controlFlag == 0)
    {
        // Nothing to set without a soil model; said once rather than refused, so that a run
        // without soil water can still use the pass.
        if (preSpinUpSteps_ == 0)
        {
            *diagnostics << "WARNING: pre-SpinUp without an active " << moduleName
                         << ": no soil temperatures are set by it" << DiagStream::kEndEntry;
        }
        // Counting here keeps the warning to the first step, since the test above looks for 0.
        ++preSpinUpSteps_;
        return;
    }
    if (!heat_.On() || airTemperature_ == nullptr)
    {
        Fail(kPreSpinUpHeat,
             "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
    }
    // A null first grid marks that no pass is under way. EndPreSpinUp sets the pointers back to
    // null, so a further pass allocates its grids anew.
    if (preSpinUpGrids_[0] == nullptr)
    {
        // The free entries are counted before anything is allocated or registered, because the
        // pass needs all four grids or none. Entry 0 of the pool is left out of the count.
        int free = 0;
        for (int i = 1; i < kNoFreeGridIndex; ++i)
        {
            free += gridPool[i].fileName == nullptr ? 1 : 0;
        }
        if (free < kPreSpinUpGridCount)
        {
            Fail(kNoFreeGrid,
                 "no more free grids in memory, (max. " + std::to_string(kNoFreeGridIndex) + ")!");
        }
        for (int g = 0; g < kPreSpinUpGridCount; ++g)
        {
            preSpinUpGrids_[g] = matrix(firstRow, lastRow, 1, ncols, nrows);
            for (int r = firstRow; r <= lastRow; ++r)
            {
                for (int c = 1; c <= ncols; ++c)
                {
                    // Only the instance's own cells start at 0. The others hold nodata, and the
                    // summing loop below skips them, so they keep it.
                    preSpinUpGrids_[g][r][c] = Own(r, c) ? 0.0 : nodata;
                }
            }
            preSpinUpIndices_[g] = FreeGridIndex();
            RegisterGrid(preSpinUpIndices_[g], kPreSpinUpGrids[g], preSpinUpGrids_[g], nullptr, 1,
                         kPreSpinUpGrids[g], 0, firstRow, lastRow);
        }
        preSpinUpSteps_ = 0;
        preSpinUpStepsOfDay_ = 0;
    }
    ++preSpinUpSteps_;
    ++preSpinUpStepsOfDay_;
    // Only an exact 24 closes the day, for example hour 23 with an hourShift of 1. Any other sum
    // leaves the day open and the daily grid goes on adding.
    const bool dayEnds = static_cast<double>(hour) + hourShift == kEndOfDay;
    const double stepsOfDay = preSpinUpStepsOfDay_;
    Matrix freezing = preSpinUpGrids_[0];
    Matrix thawing = preSpinUpGrids_[1];
    Matrix daily = preSpinUpGrids_[2];
    Matrix annual = preSpinUpGrids_[3];
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!Own(r, c))
            {
                continue;
            }
            const double t = airTemperature_[r][c];
            daily[r][c] += t;
            annual[r][c] += t;
            if (dayEnds)
            {
                // The divisor is the number of steps counted since the last day end, so a first
                // day that starts late still gets a true mean. With 24 hourly steps and a sum of
                // -48 the mean is -2, which adds 2 to the freezing degree days.
                const double mean = daily[r][c] / stepsOfDay;
                if (mean >= 0.0)
                {
                    thawing[r][c] += mean;
                }
                else
                {
                    // Freezing degree days are kept as a positive amount, hence the subtraction of
                    // a negative mean.
                    freezing[r][c] -= mean;
                }
                daily[r][c] = 0.0;
            }
        }
    }
    if (dayEnds)
    {
        // Reset after the loop, not inside it, because all cells and threads share the one
        // counter.
        preSpinUpStepsOfDay_ = 0;
    }
}

// Closes the pass: derives the temperature at the top of permafrost for each own cell with a soil,
// lays the start profile through it, writes the grids and the temperature stack, and releases the
// grids.
void unsatzonmodellklasse::EndPreSpinUp()
{
    if (controlFlag == 0 || preSpinUpGrids_[0] == nullptr)
    {
        return;
    }
    const int n = layerCount_;
    const double steps = preSpinUpSteps_;
    // The degree days are sums over the whole period, so Ttop also needs its length. For example,
    // 17520 steps of 60 minutes give 2.0 years.
    const double years = steps * timeStep / kMinutesPerYear;
    Matrix freezing = preSpinUpGrids_[0];
    Matrix thawing = preSpinUpGrids_[1];
    Matrix annual = preSpinUpGrids_[3];
#pragma omp parallel
    {
        // Declared inside the parallel region so that each thread has its own work arrays. Layers
        // count from 1, and a soil may not have more layers than layerCount_.
        std::vector<double> thawed(n + 1, 0.0);
        std::vector<double> frozen(n + 1, 0.0);
#pragma omp for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                const SoilRecord* soil = Own(r, c) ? SoilOf(r, c) : nullptr;
                if (soil == nullptr)
                {
                    continue;
                }
                annual[r][c] /= steps;
                const double* theta = theta_[r][c];
                for (int l = 1; l <= soil->layerCount; ++l)
                {
                    thawed[l] =
                        soilheat::PhaseConductivity(soil->theta_sat[l], theta[l],
                                                    soil->DryThermalConduct[l], heat_.dTModLamWat);
                    frozen[l] =
                        soilheat::PhaseConductivity(soil->theta_sat[l], theta[l],
                                                    soil->DryThermalConduct[l], heat_.dTModLamIce);
                }
                // The properties of a third of the reference depth stand for the whole.
                const int k = soilheat::ReferenceLayer(n, soil->thickness.data());
                // Integer division, with layer 1 as the lower bound because index 0 holds no
                // layer: k = 10 gives m = 3, while k = 2 gives 0 and so m = 1.
                const int m = std::max(1, k / 3);
                double nFreezing = LanduseRecord::kNotGiven;
                double nThawing = LanduseRecord::kNotGiven;
                const double position = landuse_[1] != nullptr ? landuse_[1][r][c] : nodata;
                // The land use grid holds positions in the table, and the Code of entry 0 is the
                // highest valid one. Outside that range both factors stay at kNotGiven.
                if (landuseTable != nullptr && position >= 1.0 && position <= landuseTable[0].Code)
                {
                    nFreezing = landuseTable[static_cast<int>(position)].GetNFactorFreezing();
                    nThawing = landuseTable[static_cast<int>(position)].GetNFactorThawing();
                }
                // Each factor falls back to the model's default separately, so a land use may give
                // just one of them. For this to work kNotGiven has to lie below -9999.
                if (nFreezing < -9999.0)
                {
                    nFreezing = heat_.dTModNFactorFreezing;
                }
                if (nThawing < -9999.0)
                {
                    nThawing = heat_.dTModNFactorThawing;
                }
                const double ttop = soilheat::Ttop(thawing[r][c], freezing[r][c], nThawing,
                                                   nFreezing, thawed[m], frozen[m], years);
                const double flux = lowerBoundaryHeatFlux_ != nullptr ? lowerBoundaryHeatFlux_[r][c]
                                                                      : kDefaultGeothermalFlux;
                soilheat::StartProfile(n, ttop, annual[r][c], flux, soil->thickness.data(),
                                       geodeticHeads_[r][c], thawed.data(), frozen.data(),
                                       soilTemperature_[r][c]);
            }
        }
    }
    // Index 2 is left out: the daily grid is only a working sum.
    for (int g : {0, 1, 3})
    {
        const int index = preSpinUpIndices_[g];
        // Every instance takes part in the gathering, though only the first one writes. Where no
        // copy comes back, the instance's own grid is written instead.
        Matrix gathered = GatherGridCopy(index);
        StopTogether(
            [&]
            {
                if (rank == 0)
                {
                    WriteGrid(kPreSpinUpGrids[g],
                              gathered != nullptr ? gathered : preSpinUpGrids_[g], WriteAsciiGrids,
                              WriteDoubleGrids);
                }
            },
            std::string("the grid ") + kPreSpinUpGrids[g] +
                " could not be written by the first instance");
        if (gathered != nullptr)
        {
            // The gathered copy spans all rows from 1 to nrows, unlike the grids of the pass,
            // which start at firstRow.
            DeleteMatrix(gathered, 1, nrows, 1, ncols);
        }
    }
    WriteTemperatureStack();
    // Releasing comes after the writing, which still reads the grids. The null pointers also make
    // a second call of EndPreSpinUp return at once.
    for (int g = 0; g < kPreSpinUpGridCount; ++g)
    {
        FreeGrid(preSpinUpIndices_[g]);
        DeleteMatrix(preSpinUpGrids_[g], firstRow, lastRow, 1, ncols);
        preSpinUpGrids_[g] = nullptr;
        preSpinUpIndices_[g] = 0;
    }
    // The run keeps the profile of the pre-SpinUp.
    initialTemperaturesPending_ = false;
}

// Without ASCII output every instance calls WriteStack with its own part of the temperatures. With
// it, the cells are first gathered.
void unsatzonmodellklasse::WriteTemperatureStack()
{
    const int n = layerCount_;
    const char* name = heat_.temperatureStack.fileName.c_str();
    if (!WriteAsciiGrids)
    {
        WriteStack(name, soilTemperature_, n, false, WriteDoubleGrids);
        return;
    }
    // An ASCII stack is written by the first instance alone, from the cells of all instances.
    Matrix3D gathered = GatherStackCopy(poolIndices_["Soil_Temperature_Stack"]);
    StopTogether(
        [&]
        {
            if (rank == 0)
            {
                WriteStack(name, gathered != nullptr ? gathered : soilTemperature_, n, true,
                           WriteDoubleGrids);
            }
        },
        std::string("the stack ") + name + " could not be written by the first instance");
    if (gathered != nullptr)
    {
        Delete3DMatrix(gathered, 1, nrows);
    }
}
