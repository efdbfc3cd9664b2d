// The potential evapotranspiration of a step: radiation, sunshine and cloudiness of every cell,
// then Penman-Monteith per vegetation layer or one of the daily empirical methods.
#include <algorithm>
#include <cmath>
#include <string>

#include "evapsnow/etpetr.h"
#include "evapsnow/etpinputs.h"
#include "evapsnow/etpkernels.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/stringhelpers.h"
#include "framework/zonalstatistic.h"
#include "tables/landuserecord.h"

namespace
{

// Strict limit: only a step longer than 720 minutes gets separate day and night temperatures, so a
// step of exactly 720 minutes still uses one temperature for both parts.
constexpr double kHalfDayStep = 720.0;        // minutes
constexpr double kDayShareOfDaylight = 0.05;  // a step with more daylight opens a daylight episode
constexpr double kMinPartShare = 0.01;        // shorter night or day parts are left out
// ComputeRow scales this by the daylight hours of the step: a 60-minute step in full daylight
// allows 1260 Wh/m2, a 1440-minute step with a daylight share of 0.5 allows 1260 * 24 * 0.5 =
// 15120 Wh/m2.
constexpr double kMaxRadiationRate = 1260.0;  // Wh/m2 per hour of daylight
constexpr double kTwoPi = 2.0 * 3.14159265359;

}  // namespace

// Prepares the terms that are the same for all cells, computes the rows in parallel, then copies
// master cells, gathers statistics and writes grids. The preparation must be finished before the
// parallel loop, because the threads only read the sun table, the daily terms and the daylight
// flags.
void verdunstungsmodellklasse::RunPotentialEvapotranspiration(long hour, long day, long month,
                                                              long year)
{
    if (controlFlag == 0)
    {
        return;
    }
    // Solar time of the data: the hour shifted to local time.
    StoreDate(static_cast<long>(hour + timeShift), day, month, year);
    LogProgress("pot. evaptranspir.", hour, day, month, year);

    for (Layer& layer : layers_)
    {
        layer.potentialStatistic.statistic->NewInterval();
        layer.interceptionStatistic.statistic->NewInterval();
    }
    potentialEvaporationStatistic_.statistic->NewInterval();
    radiationStatistic_.statistic->NewInterval();
    cloudinessStatistic_.statistic->NewInterval();

    // The order matters: the sun table and the daylight episode both read dayShare, and the
    // episode has to reset or divide the sunshine sum before ComputeRow reads it or adds this
    // step's sunshine.
    ComputeDaylightShare();
    PrepareSunTable();
    UpdateDaylightEpisode();
    PrepareDailyTerms();
    // The search for master cells is repeated only until it has found them; later steps reuse the
    // result.
    if (spinUp != 0 && !masters_.Found())
    {
        FindMasterCells();
    }

    // Fail does not return, and an exception may not leave an OpenMP region. Each thread therefore
    // notes its fault in a local record, the records are merged under the critical section, and
    // the error is raised once the region has ended.
    CellFault fault;
#pragma omp parallel
    {
        CellFault local;
#pragma omp for schedule(runtime)
        // Rows can go to the threads in any order: a cell writes only its own entries in the
        // grids, including the running sunshine sum and the in-place changes, so no lock is needed
        // here.
        for (int r = firstRow; r <= lastRow; ++r)
        {
            ComputeRow(r, local);
        }
#pragma omp critical(TarnuEtpFault)
        {
            fault.Merge(local);
        }
    }
    if (fault.found)
    {
        FailRoughness(fault);
    }

    // ComputeRow leaves nodata in the layer grids of cells it does not compute. The copy has to
    // come before the statistics, whose loop also visits response-unit cells that are no master.
    // The layer loop starts at layer 0, so the cell totals are copied too.
    if (spinUp != 0)
    {
        std::vector<Matrix> copied = {potentialEvaporation_.data, correctedRadiation_.data,
                                      cloudiness_.data};
        for (const Layer& layer : layers_)
        {
            copied.push_back(layer.potential.data);
            copied.push_back(layer.interception.data);
        }
        CopyFromMasters(copied);
    }

    // Only Penman-Monteith yields separate values per layer. The empirical methods put one and the
    // same value into layers 0 and 1, so for them only the cell totals are added.
    const bool penmanMonteith = section_.method == static_cast<int>(EtpMethod::kPenmanMonteith);
    bool layerStatistics = false;
    for (int k = 1; penmanMonteith && k <= layerCount_; ++k)
    {
        layerStatistics = layerStatistics || Adds(layers_[k].potentialStatistic) ||
                          Adds(layers_[k].interceptionStatistic);
    }
    // The pass over all cells is skipped when no statistic takes values in this step.
    if (layerStatistics || Adds(layers_[0].potentialStatistic) ||
        Adds(layers_[0].interceptionStatistic) || Adds(potentialEvaporationStatistic_) ||
        Adds(radiationStatistic_) || Adds(cloudinessStatistic_))
    {
        ForEachOwnCell(
            [&](int r, int c)
            {
                for (int k = 1; layerStatistics && k <= layerCount_; ++k)
                {
                    const Layer& layer = layers_[k];
                    // The cell's own land use decides, not the grid value: after the copy from a
                    // master a cell may hold the master's amount in a layer it does not have
                    // itself. Such a layer is entered as 0.
                    const bool used = layer.landuse[r][c] != nodata;
                    AddToStatistic(layers_[k].potentialStatistic, r, c,
                                   used ? layer.potential.data[r][c] : 0.0, 1.0);
                    AddToStatistic(layers_[k].interceptionStatistic, r, c,
                                   used ? layer.interception.data[r][c] : 0.0, 1.0);
                }
                AddToStatistic(layers_[0].potentialStatistic, r, c, layers_[0].potential.data[r][c],
                               1.0);
                AddToStatistic(layers_[0].interceptionStatistic, r, c,
                               layers_[0].interception.data[r][c], 1.0);
                AddToStatistic(potentialEvaporationStatistic_, r, c,
                               potentialEvaporation_.data[r][c], 1.0);
                AddToStatistic(radiationStatistic_, r, c, correctedRadiation_.data[r][c], 1.0);
                AddToStatistic(cloudinessStatistic_, r, c, cloudiness_.data[r][c], 1.0);
            });
    }

    // The calculation above ran on the hour shifted by timeShift; the statistics are completed
    // with the current date and must carry the hour the caller passed.
    currentHour = hour;
    // Completing a statistic combines the instances, so these calls stand outside the condition
    // above: every instance has to reach them in the same order, even one that added no cell.
    for (Layer& layer : layers_)
    {
        CompleteStatistic(layer.potentialStatistic);
        WriteResultGrids(layer.potential.index, true, false);
        CompleteStatistic(layer.interceptionStatistic);
        WriteResultGrids(layer.interception.index, true, false);
    }
    CompleteStatistic(potentialEvaporationStatistic_);
    WriteResultGrids(potentialEvaporation_.index, true, false);
    CompleteStatistic(radiationStatistic_);
    CompleteStatistic(cloudinessStatistic_);
}

// Fills entries 1 to sunCount_ with the sun's position at the middle of equal parts of the step's
// daylight. A count of 0 makes ComputeRow skip the clear-sky radiation, as happens at night and
// when both radiation and sunshine are measured.
void verdunstungsmodellklasse::PrepareSunTable()
{
    const int method = section_.method;
    sunCount_ = 0;
    sunHours_ = 0.0;
    allNight_ = nightFlag != 0;
    // The daily empirical methods need no radiation; their cells take the night branch.
    if (method == static_cast<int>(EtpMethod::kHamon) ||
        method == static_cast<int>(EtpMethod::kHaude))
    {
        allNight_ = true;
        return;
    }
    const bool measured = (inputMask_ & kEtpRadiation) != 0 && (inputMask_ & kEtpSunshine) != 0;
    if (!allNight_ && !measured)
    {
        // At most 24 sub-intervals: steps longer than a day are refused at construction.
        const double daylightHours = timeStep / 60.0 * dayShare;  // h
        // Aims at parts of at most about one hour. With 1440 minutes and a daylight share of 0.4
        // there are 9.6 h, hence 10 parts of 0.96 h. Subtracting 0.001 keeps rounding noise just
        // above a whole number from adding a part. The clamp keeps the index within the table,
        // whose entry 0 is unused.
        sunCount_ = std::clamp(static_cast<int>(std::ceil(daylightHours - 0.001)), 0,
                               static_cast<int>(sunTable_.size()) - 1);
        sunHours_ = sunCount_ > 0 ? daylightHours / sunCount_ : 0.0;
        // The step's hour marks its end, so its length is taken off, and the night hours before
        // sunrise are added to reach the start of daylight. For hour 24, a 24 h step, 7 h of night
        // before sunrise and no hour shift this is 7; with parts of 0.96 h the first midpoint is
        // 7.48.
        const double stepStart = currentHour + hourShift - timeStep / 60.0 + nightBeforeSunrise;
        for (int i = 1; i <= sunCount_; ++i)
        {
            double azimuth = 0.0;
            double elevation = 0.0;
            GetSunPosition(static_cast<int>(currentDay), static_cast<int>(currentMonth), azimuth,
                           elevation, latitude, longitude, stepStart + (i - 0.5) * sunHours_,
                           sunHours_);
            // The cosine of the zenith angle equals the sine of the elevation: a sun 30 degrees
            // above the horizon gives 0.5. The elevation is in radians.
            sunTable_[i] = std::cos(pi / 2.0 - elevation);
        }
    }
    tau_ = etpkernel::Transmissivity(section_.tauA, section_.tauB, static_cast<int>(currentDay),
                                     static_cast<int>(currentMonth));
}

// Runs ahead of ComputeRow, so the step is counted before its sunshine is added. Three daylight
// steps with 0.2, 0.6 and 0.7 leave a sum of 1.5 and a count of 3; the first step without daylight
// turns this into 0.5. Closing the episode keeps later dark steps from dividing again.
void verdunstungsmodellklasse::UpdateDaylightEpisode()
{
    // The day mean of the sunshine duration stands in for the sunshine of steps without daylight.
    // Kept for every step length: a 720-minute night step would otherwise take the sum of all the
    // days before it as its sunshine duration.
    if (section_.method != static_cast<int>(EtpMethod::kPenmanMonteith) &&
        section_.method != static_cast<int>(EtpMethod::kWendling))
    {
        return;
    }
    Matrix mean = sunshineMean_.data;
    if (dayShare > kDayShareOfDaylight)
    {
        if (episodeOpen_)
        {
            ++episodeSteps_;
            return;
        }
        // A new episode starts from zero because the grid still holds the mean of the one before,
        // which must not enter the new sum.
        ForEachOwnCell([&](int r, int c) { mean[r][c] = 0.0; });
        episodeOpen_ = true;
        episodeSteps_ = 1;
        return;
    }
    if (episodeOpen_)
    {
        const int steps = episodeSteps_;
        // A count below 1 gives half sunshine instead of a division by zero.
        ForEachOwnCell([&](int r, int c) { mean[r][c] = steps < 1 ? 0.5 : mean[r][c] / steps; });
        episodeOpen_ = false;
    }
}

void verdunstungsmodellklasse::PrepareDailyTerms()
{
    const int day = static_cast<int>(currentDay);
    const int month = static_cast<int>(currentMonth);
    // Adds the full months before the current one: with 28 days in February, 10 March is 31 + 28 +
    // 10 = 69. The months count from 1.
    int dayOfYear = day;
    for (int m = 1; m < month; ++m)
    {
        dayOfYear += daysPerMonth[m];
    }
    const int method = section_.method;
    if (method == static_cast<int>(EtpMethod::kPenmanMonteith) && timeStep > kHalfDayStep)
    {
        // The monthly values are anchored at mid-month, so days 15 and 16 both take the month's
        // own value, and day 31 of a 31-day month lies halfway between the anchors 16 and 46.
        // January reads entry 0 and December entry 13, so the table must hold those neighbours as
        // well.
        const MonthlyTable& a = section_.amplitude;
        amplitude_ =
            day <= 15 ? Interpolate(-15.5, a[month - 1], 15.0, a[month], day)
                      : Interpolate(16.0, a[month], daysPerMonth[month] + 15.0, a[month + 1], day);
        // Close to +annualVariability at the turn of the year and close to -annualVariability at
        // the start of July. ComputePenmanMonteith adds it to the day fraction and subtracts it
        // from the night's share.
        annualTerm_ = std::cos(dayOfYear / 365.0 * kTwoPi) * section_.annualVariability;
    }
    if (method == static_cast<int>(EtpMethod::kHamon))
    {
        // Needs the same neighbour entries 0 and 13 as the amplitude table, but the outer anchors
        // lie at day -15 and at 16 of the following month.
        const MonthlyTable& p = section_.pec;
        pec_ = day <= 15
                   ? Interpolate(-15.0, p[month - 1], 15.0, p[month], day)
                   : Interpolate(16.0, p[month], daysPerMonth[month] + 16.0, p[month + 1], day);
    }
}

// lakesOn_ is tested first so that the lake grids are read only when lakes are in use. A lake cell
// without ponded water counts as land until water stands on it again.
bool verdunstungsmodellklasse::IsOpenWater(int row, int column) const
{
    return lakesOn_ && lakeCodes_[row][column] > 0.0 && ponding_[row][column] > 0.0;
}

// Works through one row: takes back last step's in-place changes, derives the radiation, stores
// it, and hands the cell to the chosen method. The columns are cut to 1..ncols, or to the range of
// the row if there is one.
void verdunstungsmodellklasse::ComputeRow(int row, CellFault& fault)
{
    const int first = columnRange != nullptr ? std::max(columnRange[row].first, 1) : 1;
    const int last = columnRange != nullptr ? std::min(columnRange[row].last, ncols) : ncols;
    const double maxRadiation = kMaxRadiationRate * timeStep / 60.0 * dayShare;
    for (int c = first; c <= last; ++c)
    {
        if (!Computed(row, c))
        {
            // Only the layer grids get nodata here; in response-unit mode CopyFromMasters
            // overwrites it afterwards in the cells that have a master.
            for (Layer& layer : layers_)
            {
                layer.potential.data[row][c] = nodata;
                layer.interception.data[row][c] = nodata;
            }
            continue;
        }

        double temperature = temperature_[row][c];
        if (temperatureChange_.Active())
        {
            // The pool grid may still hold the day temperature written here a step ago. If 10 was
            // raised to 13 and the cell still reads 13, this returns 10; if the producer has since
            // written 11, then 11 becomes the new base. Without this the day's rise would pile up
            // step after step.
            temperature = temperatureChange_.Base(row, c, temperature);
        }
        etpkernel::RadiationInput in;
        in.allNight = allNight_;
        in.meanSunshine = sunshineMean_.data[row][c];
        const bool openWater = IsOpenWater(row, c);
        double barometricPressure = 0.0;
        const double* knownPressure = nullptr;
        // At night the input keeps its defaults for radiation, correction and clear sky; the mean
        // sunshine set above takes the place of the step's own.
        if (!allNight_)
        {
            in.hasSunshine = sunshine_ != nullptr;
            in.sunshine = in.hasSunshine ? sunshine_[row][c] : 0.0;
            in.hasRadiation = radiation_ != nullptr;
            if (in.hasRadiation)
            {
                in.radiation = radiation_[row][c];
                if (radiationChange_.Active())
                {
                    in.radiation = radiationChange_.Base(row, c, in.radiation);
                }
            }
            in.hasCorrection = radiationCorrection_ != nullptr;
            in.correction = in.hasCorrection ? radiationCorrection_[row][c] : 1.0;
            // Clear-sky radiation is needed only where sunshine or radiation is missing. The entry
            // tested is the middle one, about the highest sun of the step: number 6 of 10, or 1 of
            // 1. It always lies within the filled entries as long as the count is at least 1.
            if (!(in.hasSunshine && in.hasRadiation) && sunCount_ >= 1 &&
                sunTable_[sunCount_ / 2 + 1] > etpkernel::kMinSunCosine)
            {
                double pressure = 0.0;
                if (pressure_ != nullptr)
                {
                    pressure = pressure_[row][c];
                }
                else
                {
                    // Kept and handed on so that ComputePenmanMonteith need not compute it again.
                    // It belongs to the step's unchanged temperature, which is why it can be
                    // reused only while both parts of the step share that temperature.
                    barometricPressure =
                        etpkernel::BarometricPressure(elevation_[row][c], temperature);
                    knownPressure = &barometricPressure;
                    pressure = barometricPressure;
                }
                in.clearSky = etpkernel::ClearSkyRadiation(sunTable_.data(), sunCount_, sunHours_,
                                                           tau_, pressure);
            }
            // Water replaces the albedo of the land use only while the cell is ponded. Without an
            // albedo grid the cell counts as fully absorbing.
            in.albedo = openWater ? openWaterAlbedo_ : (albedo_ != nullptr ? albedo_[row][c] : 0.0);
            in.maxRadiation = maxRadiation;
        }
        const etpkernel::CellRadiation radiation =
            etpkernel::ComputeCellRadiation(in, section_.c, section_.cs, section_.x0);
        if (!allNight_)
        {
            if (in.hasRadiation && in.hasCorrection)
            {
                // The corrected radiation goes back into the pool grid, so whoever reads that grid
                // afterwards gets the value for the slope. Writing it through radiationChange_
                // lets the next step recover the uncorrected input.
                radiationChange_.Write(radiation_, row, c, radiation.correctedInput);
            }
            // Builds the sum that UpdateDaylightEpisode later divides by the number of steps.
            sunshineMean_.data[row][c] += radiation.sunshine;
        }
        correctedRadiation_.data[row][c] = radiation.global;
        cloudiness_.data[row][c] = radiation.cloudiness;

        // Cleared in every step so that no amount of the step before remains where the later
        // operations write nothing, such as cells without snow.
        potentialEvaporation_.data[row][c] = 0.0;
        realEvaporation_.data[row][c] = 0.0;
        snowEvaporation_.data[row][c] = 0.0;

        if (section_.method == static_cast<int>(EtpMethod::kPenmanMonteith))
        {
            ComputePenmanMonteith(row, c, temperature, radiation, knownPressure, fault);
        }
        else
        {
            ComputeEmpirical(row, c, temperature, radiation.global, in.albedo);
        }
    }
}

// Splits the step into a night and a day part, runs the layers from the top down for both, and
// adds the parts to millimetres per layer, for the soil and for the cell. It also changes the two
// temperature grids in place when the step is longer than half a day.
void verdunstungsmodellklasse::ComputePenmanMonteith(int row, int c, double temperature,
                                                     const etpkernel::CellRadiation& radiation,
                                                     const double* pressure, CellFault& fault)
{
    double dayTemperature = temperature;
    double nightTemperature = temperature;
    if (timeStep > kHalfDayStep)
    {
        // The day part is warmer than the step's mean, the night part colder; less so on cloudy
        // days and high up.
        const double amplitude =
            radiation.ratio * amplitude_ * std::exp(-elevation_[row][c] / section_.elevationScale);
        // The shares of day and night add up to 1, so the two parts move apart by the whole
        // amplitude. With an amplitude of 10 K, a day fraction of 0.4 and an annual term of 0, a
        // mean of 12 in both grids gives 16 by day and 6 by night.
        dayTemperature = temperature + (section_.dayFraction + annualTerm_) * amplitude;
        temperatureChange_.Write(temperature_, row, c, dayTemperature);
        // The night grid has a base of its own because it is changed separately from the
        // temperature grid and may be rewritten by its producer at other times.
        const double night = nightTemperatureChange_.Base(row, c, nightTemperature_[row][c]);
        nightTemperature = night - (1.0 - section_.dayFraction - annualTerm_) * amplitude;
        nightTemperatureChange_.Write(nightTemperature_, row, c, nightTemperature);
    }

    // The air of each part.
    const bool withNight = nightShare >= kMinPartShare;
    const bool withDay = dayShare >= kMinPartShare;
    // Up to half a day both parts have the step's temperature: their air is the same.
    const bool oneAir = !(timeStep > kHalfDayStep);
    // Measured pressure comes first, then the value from ComputeRow if it fits this temperature,
    // and only then a new calculation from the elevation.
    const auto air = [&](double t)
    {
        double p = 0.0;
        if (pressure_ != nullptr)
        {
            p = pressure_[row][c];
        }
        else if (oneAir && pressure != nullptr)
        {
            p = *pressure;
        }
        else
        {
            p = etpkernel::BarometricPressure(elevation_[row][c], t);
        }
        return etpkernel::MakePartAir(t, p, vapourPressure_ != nullptr,
                                      vapourPressure_ != nullptr ? vapourPressure_[row][c] : 0.0,
                                      humidity_ != nullptr ? humidity_[row][c] : 0.0);
    };
    const etpkernel::PartAir nightAir = withNight ? air(nightTemperature) : etpkernel::PartAir{};
    // The night's air is reused only if it was computed. With a night share below 1 % it is an
    // empty record, and the day needs its own.
    const etpkernel::PartAir dayAir = !withDay              ? etpkernel::PartAir{}
                                      : oneAir && withNight ? nightAir
                                                            : air(dayTemperature);
    etpkernel::TopRadiationInput top;
    top.stepMinutes = timeStep;
    top.netRadiationGiven = netRadiationInput_;
    top.netRadiation = netRadiationInput_ ? radiation_[row][c] : 0.0;
    top.netShortwave = radiation.netShortwave;
    top.sunshine = radiation.sunshine;
    top.diffuseFraction = section_.c[0];

    // The totals are summed up in the layer loop and must start at zero; here they also replace
    // what the step before left.
    Layer& total = layers_[0];
    total.potential.data[row][c] = 0.0;
    total.interception.data[row][c] = 0.0;
    total.real.data[row][c] = 0.0;
    const double wind = windSpeed_[row][c];
    const double multiLayer = layerCount_ > 1 ? layers_[0].landuse[row][c] : 0.0;
    // Layer 0's land-use grid holds the row in the multilayer table, so each computed cell needs a
    // valid row there. With a single layer there is no record, and extinction and LAI scale keep
    // their defaults.
    const MultiLayerLanduseRecord* record =
        layerCount_ > 1 ? &multiLayerTable[static_cast<int>(multiLayer)] : nullptr;
    // These values live outside the loop because each layer's call receives them after the layer
    // above. The layers must therefore run in order from the top, and night and day each keep
    // their own radiation.
    double ra1 = 0.0;
    double nightRemaining = 0.0;  // mm
    double dayRemaining = 0.0;    // mm
    double laiAbove = 0.0;
    double soil = 0.0;  // mm
    for (int k = 1; k <= layerCount_; ++k)
    {
        Layer& layer = layers_[k];
        if (layer.landuse[row][c] == nodata)
        {
            layer.potential.data[row][c] = 0.0;
            layer.interception.data[row][c] = 0.0;
            continue;
        }
        if (k > 1)
        {
            // The leaf area above grows by one layer at a time: with 4, 2 and 1 from the top down,
            // layer 2 gets 4 and layer 3 gets 6.
            laiAbove += layers_[k - 1].lai[row][c];
        }
        etpkernel::LayerInput in;
        in.layer = k;
        in.lai = layer.lai[row][c];
        in.cover = layer.cover[row][c];
        in.rsc = layer.canopyResistance[row][c];
        in.rsi = layer.interceptionResistance[row][c];
        in.rse = evaporationResistance_[row][c];
        in.z0 = layer.roughness[row][c];
        // The test for the last layer comes first, so layer k + 1 is looked up only if it exists.
        // A layer is also the lowest when the one beneath it has no leaf area value.
        in.lowest = k == layerCount_ || layers_[k + 1].lai[row][c] == nodata;
        in.openWater = in.lowest && IsOpenWater(row, c);
        // Ponded water replaces the vegetation of the lowest layer only; layers above it keep
        // their leaves and resistances. The roughness must be swapped before the check below,
        // which then judges the water's value.
        if (in.openWater)
        {
            in.lai = 0.0;
            in.cover = 0.0;
            in.rsc = 0.0;
            in.z0 = openWaterZ0_;
        }
        if (record != nullptr)
        {
            in.extinction = record->k_extinct;
            in.laiScale = record->LAI_scale;
        }
        in.laiAbove = laiAbove;
        // Written as a negation so that a NaN is caught too. The layer is skipped, the other cells
        // go on, and the run ends after the parallel loop.
        if (!(in.z0 > 0.0))
        {
            fault.Record(row, c, k, in.z0);
            continue;
        }

        etpkernel::PenmanMonteithResult night;
        etpkernel::PenmanMonteithResult light;
        if (withNight)
        {
            // The radiation at the top of the canopy is determined once, at layer 1; the layers
            // beneath continue with the same variable.
            if (k == 1)
            {
                top.day = false;
                top.share = nightShare;
                nightRemaining = etpkernel::TopNetRadiation(top, nightAir);
            }
            night = etpkernel::CalcPenmanMonteith(in, false, timeStep, nightShare, nightAir, wind,
                                                  ra1, nightRemaining);
        }
        if (withDay)
        {
            if (k == 1)
            {
                top.day = true;
                top.share = dayShare;
                dayRemaining = etpkernel::TopNetRadiation(top, dayAir);
            }
            light = etpkernel::CalcPenmanMonteith(in, true, timeStep, dayShare, dayAir, wind, ra1,
                                                  dayRemaining);
        }
        // The limit of 0 applies to the sum of both parts, not to each: -0.1 by night and 0.5 by
        // day give 0.4, while -0.3 and 0.2 give 0. The soil amount is added without such a limit.
        layer.potential.data[row][c] = std::max(0.0, night.transpiration + light.transpiration);
        layer.interception.data[row][c] = std::max(0.0, night.interception + light.interception);
        layer.real.data[row][c] = 0.0;
        soil += night.soil + light.soil;
        total.potential.data[row][c] += layer.potential.data[row][c];
        total.interception.data[row][c] += layer.interception.data[row][c];
    }
    potentialEvaporation_.data[row][c] = soil;
    // The soil joins the cell's potential total only, not the interception total: layers of 2.0
    // and 0.5 mm with 0.3 mm of soil evaporation give 2.8 mm.
    total.potential.data[row][c] += soil;
}

// Yields one amount for the whole cell without telling layers or soil apart, so the soil potential
// stays at the 0 set by ComputeRow.
void verdunstungsmodellklasse::ComputeEmpirical(int row, int c, double temperature, double global,
                                                double albedo)
{
    double potential = 0.0;  // mm
    switch (static_cast<EtpMethod>(section_.method))
    {
        case EtpMethod::kHamon:
            potential = etpkernel::Hamon(pec_, dayShare, temperature);
            break;
        case EtpMethod::kWendling:
            potential = etpkernel::Wendling(section_.fk, global, albedo, temperature);
            break;
        case EtpMethod::kHaude:
        {
            // Relative humidity is preferred: 0.7 gives a deficit of 0.3. Vapour pressure is read
            // only without a humidity grid, so one of the two has to be present for this method.
            const double deficit = humidity_ != nullptr ? 1.0 - humidity_[row][c]
                                                        : etpkernel::HaudeDeficitFromVapourPressure(
                                                              vapourPressure_[row][c], temperature);
            potential = etpkernel::Haude(temperature, section_.fh[currentMonth], deficit);
            break;
        }
        // ComputeRow sends this method elsewhere; the case only completes the switch.
        case EtpMethod::kPenmanMonteith:
            break;
    }
    // Total and layer 1 receive the same amount, for transpiration and for interception alike;
    // further layers are not written.
    Layer& total = layers_[0];
    Layer& first = layers_[1];
    total.potential.data[row][c] = potential;
    total.interception.data[row][c] = potential;
    total.real.data[row][c] = 0.0;
    first.real.data[row][c] = 0.0;
    first.potential.data[row][c] = potential;
    first.interception.data[row][c] = potential;
}

// A fault at row 12, column 7 replaces one at row 12, column 40. For the same cell the earlier
// record stays, which is the topmost faulty layer because the layers run downwards. The message is
// thus the same for any distribution of rows.
void verdunstungsmodellklasse::CellFault::Record(int r, int c, int k, double v)
{
    if (!found || r < row || (r == row && c < column))
    {
        found = true;
        row = r;
        column = c;
        layer = k;
        value = v;
    }
}

void verdunstungsmodellklasse::CellFault::Merge(const CellFault& other)
{
    if (other.found)
    {
        Record(other.row, other.column, other.layer, other.value);
    }
}

// Names the land use by code and name where the table allows it; without a table, or with a
// position below 1, the bare position has to do.
void verdunstungsmodellklasse::FailRoughness(const CellFault& fault)
{
    const Layer& layer = layers_[fault.layer];
    const int position = static_cast<int>(layer.landuse[fault.row][fault.column]);
    std::string landuse = "position " + std::to_string(position) + " of the land-use table";
    if (landuseTable != nullptr && position >= 1)
    {
        const LanduseRecord& record = landuseTable[position];
        landuse = std::to_string(record.GetLanduseCode()) + " (" + record.GetLanduseName() + ")";
    }
    Fail(kTableRowError, "roughness length " + NumberText(fault.value) + " m of land use " +
                             landuse + " in RoughnessLength" + std::to_string(fault.layer) +
                             " at row " + std::to_string(fault.row) + ", column " +
                             std::to_string(fault.column) +
                             " is not above 0: the aerodynamic resistance of " + moduleName +
                             " needs a positive roughness length");
}
