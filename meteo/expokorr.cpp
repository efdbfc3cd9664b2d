/*
 * Computes how much clear-sky beam each counted cell's slope receives compared with level ground
 * and, for methods 2 and 4, a temperature corrected by it. The constructor reads the control
 * section, borrows the input grids, registers the result grids and marks the cells this instance
 * computes; the step depends on those marks. On a computing step the time step is split into
 * sub-intervals: the sun's position gives the shadows, then the beam is added up per cell and for
 * level ground, and finally the two sums are divided. Steps in between reuse the last temperature
 * correction. With several instances the first one casts the shadows for the whole grid and
 * scatters them to the others.
 */
#include "meteo/expokorr.h"

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/solargeometry.h"
#include "framework/valuerange.h"

namespace
{

constexpr double kNightStepMinutes = 720.0;  // longer steps keep a night temperature
constexpr double kOvercastSunshine = 0.1;    // relative sunshine below it: no direct beam
constexpr double kUnknownSunshine = 0.5;     // relative sunshine where no grid gives it
constexpr int kZoneGridIndex = 1;
// Loops over fewer cells than this run on one thread; 128 rows of 128 columns just reach it.
constexpr long kCellsPerThreadedLoop = 16384;

// Rows count from 1 and both bounds are inclusive, so holding every row means covering 1 to nrows.
// An entry without data holds none.
bool HoldsEveryRow(const GridPoolEntry& entry, int nrows)
{
    return entry.data != nullptr && entry.firstRow <= 1 && entry.lastRow >= nrows;
}

}  // namespace

// The order of the reads is the order of the values in the control file, so a value added or moved
// here changes the file format.
RadiationCorrectionSection ReadRadiationCorrectionSection(modelobject& reader,
                                                          std::FILE* controlFile)
{
    RadiationCorrectionSection s;
    reader.ReadValue(controlFile, "%d", &s.methodAsGiven, "methode of correction for ", nullptr);
    // The number as typed stays in methodAsGiven, so that ConstructCorrection can still warn about
    // the replacement by method 2.
    s.method = s.methodAsGiven >= 1 && s.methodAsGiven <= 4 ? s.methodAsGiven : 2;
    reader.ReadValue(controlFile, "%s", &s.temperatureGridName, "name of the TKORR-Grid for",
                     nullptr);
    reader.ReadValue(controlFile, "%d", &s.temperatureWriteCode, "Writegrid EXKORR for ", nullptr);
    reader.ReadValue(controlFile, "%lf", &s.temperatureFactor, "scaling factor for Tkorr for ",
                     nullptr);
    reader.ReadValue(controlFile, "%s", &s.correctionGridName, "name of the EXKORR-Grids for",
                     nullptr);
    reader.ReadValue(controlFile, "%d", &s.correctionWriteCode, "Writegrid EXKORR for ", nullptr);
    reader.ReadValue(controlFile, "%s", &s.shadowGridName, "name of the SHAPE-Grid for", nullptr);
    reader.ReadValue(controlFile, "%d", &s.shadowWriteCode, "Writegrid SHAPE for ", nullptr);
    reader.ReadValue(controlFile, "%d", &s.interval, "number if timesteps for ", nullptr);
    reader.ReadValue(controlFile, "%d", &s.splittings, "number of splittings for ", nullptr);
    return s;
}

// Errors leave here as a status, not as an exception. The configured part runs through
// ConstructOwnPart; the night temperature and the cell marks follow it because they are needed
// with control flag 0 as well.
expokorrklasse::expokorrklasse(int& status, const SubModelArguments& args, const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    ConstructOwnPart(status, [this] { ConstructCorrection(); });
    // Not configured, or failed: nothing to keep.
    if (status != 0 || gridPool == nullptr)
    {
        return;
    }
    try
    {
        RegisterNightTemperature();
        // With control flag 0 and no night grid no loop over the cells ever runs, so the marks are
        // not built.
        if (controlFlag != 0 || nightTemperature_.data != nullptr)
        {
            MarkCountedCells();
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
    if (status != 0)
    {
        // After a failure the grids leave the pool too, and with control flag 0 and no night grid
        // Run returns without touching a cell.
        FreeOwnGrids(true);
        controlFlag = 0;
    }
}

expokorrklasse::~expokorrklasse()
{
    // The pool may be gone by now: ReleaseModule frees the entries.
    if (!released_)
    {
        FreeOwnGrids(false);
    }
}

// Reads and checks the section, closes the control file, then looks up the inputs and registers
// the results. The shadow terrain must be ready before the rays and the shadow grid, which are
// both built from it.
void expokorrklasse::ConstructCorrection()
{
    *diagnostics << "file "
                 << "expokorr"
                 << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
    section_ = ReadRadiationCorrectionSection(*this, controlFile);
    // No sub-interval would leave every ratio 0, and a negative count would never end the step.
    // Sub-intervals shorter than a second follow the sun no closer and only multiply the loops
    // over the grid: a mistyped count would run for ever.
    const double perSecond = std::max(std::floor(timeStep * 60.0), 1.0);
    const std::string place = SectionPlace(moduleName);
    section_.temperatureWriteCode =
        TakeWriteCode(*diagnostics, place, "Writegrid TKORR", section_.temperatureWriteCode);
    section_.correctionWriteCode =
        TakeWriteCode(*diagnostics, place, "Writegrid EXKORR", section_.correctionWriteCode);
    section_.shadowWriteCode =
        TakeWriteCode(*diagnostics, place, "Writegrid SHAPE", section_.shadowWriteCode);
    // The upper limit is one sub-interval per second: a step of 60 minutes allows 1 to 3600. A
    // step shorter than a second still allows 1.
    CheckRange(*diagnostics, place, "number of splittings",
               static_cast<double>(section_.splittings),
               ValueRange{1.0, perSecond, "sub-intervals per step"});
    // The correction is computed whenever the call counter has reached the interval: an
    // interval below 1 acts as 1.
    WarnOutsideRange(*diagnostics, place, "number of timesteps", section_.interval,
                     ValueRange{1.0, ValueRange::kNone, "steps"},
                     "the correction is computed at every step, as with 1");
    // The temperature correction is the factor times the radiation ratio's excess, in K; only
    // methods 2 and 4 correct the temperature.
    constexpr ValueRange kTemperatureFactor{-100.0, 100.0, "K"};
    if (section_.method == 2 || section_.method == 4)
    {
        CheckRange(*diagnostics, place, "scaling factor for Tkorr", section_.temperatureFactor,
                   kTemperatureFactor);
    }
    else
    {
        WarnOutsideRange(*diagnostics, place, "scaling factor for Tkorr",
                         section_.temperatureFactor, kTemperatureFactor,
                         "method " + std::to_string(section_.method) + " does not read it");
    }
    std::FILE* file = controlFile;
    // The member is cleared before the close because a stream may not be used or closed again
    // after fclose, even when that reports an error.
    controlFile = nullptr;
    if (std::fclose(file) != 0)
    {
        Fail(kFileClose, std::string("error closing control file ") + controlFileName);
    }
    if (section_.method != section_.methodAsGiven)
    {
        WarnOutsideRange(*diagnostics, SectionPlace(moduleName), "methode of correction",
                         section_.methodAsGiven, ValueRange{1.0, 4.0},
                         "method 2 is used (shadows and temperature correction)");
    }
    if (controlFlag != 1)
    {
        *diagnostics << "INFO: " << moduleName << " with control flag " << controlFlag
                     << ": the correction is computed, but evapotranspiration and snow do not take "
                        "its grid (they do with control flag 1)"
                     << DiagStream::kEndEntry;
    }

    try
    {
        // Methods 1 and 2 work with shadows. A spin-up casts none, yet the first instance still
        // holds the whole shadow grid then, so wholeShadow_ does not depend on spinUp.
        const bool shadowMethod = section_.method == 1 || section_.method == 2;
        castsShadows_ = shadowMethod && spinUp == 0;
        wholeShadow_ = shadowMethod && rank == 0;
        const int elevationIndex = GetGridIndex("[elevation_model]");
        aspect_ = gridPool[GetGridIndex("slope_aspect")].data;
        slope_ = gridPool[GetGridIndex("slope_angle")].data;
        FindInputGrids();
        if (shadowMethod)
        {
            // Called on every instance, not just the first: it contains a broadcast and possibly a
            // gather, in which all of them take part.
            PrepareShadowTerrain(elevationIndex);
        }
        if (castsShadows_ && rank == 0)
        {
            PrepareRays();
        }

        RegisterOwnGrid(correction_, section_.correctionGridName, "radiation_correction",
                        section_.correctionWriteCode, firstRow, lastRow, zoneGrid);
        if (wholeShadow_)
        {
            // The first instance registers rows 1 to nrows, since it casts the shadows for the
            // whole grid; the others register their own rows and receive them through the scatter.
            RegisterOwnGrid(shadow_, section_.shadowGridName, "Shadow", section_.shadowWriteCode, 1,
                            nrows, shadowZones_);
        }
        else
        {
            RegisterOwnGrid(shadow_, section_.shadowGridName, "Shadow", section_.shadowWriteCode,
                            firstRow, lastRow, zoneGrid);
        }
        RegisterOwnGrid(slopeBeam_, "Ieff_max", "Ieff_max", 0, firstRow, lastRow, zoneGrid);
        if ((section_.method == 2 || section_.method == 4) && temperature_ != nullptr)
        {
            RegisterOwnGrid(correctedTemperature_, section_.temperatureGridName, "corr_temperature",
                            section_.temperatureWriteCode, firstRow, lastRow, zoneGrid);
            // Kept outside the pool: the last correction in K, which CarryTemperatureCorrection
            // adds to the current temperature in steps that compute nothing new.
            temperatureCorrection_ = matrix(firstRow, lastRow, 1, ncols, nrows);
        }
        // Starting at the interval makes the first call compute. With an interval of 3 the calls
        // 1, 4, 7 and so on compute, and the ones between carry the last result on.
        callCounter_ = section_.interval;
    }
    catch (...)
    {
        FreeOwnGrids(true);
        throw;
    }
}

// All three grids are optional, and an index of 0 gives a null pointer. The later loops test for
// null: without sunshine no cell counts as overcast, and without a temperature there is no
// corrected or night temperature. The grid "temperature" takes precedence over "temperature_14".
void expokorrklasse::FindInputGrids()
{
    const auto optional = [this](const char* name) -> Matrix
    {
        const int index = FindGrid(name, true);
        return index != 0 ? gridPool[index].data : nullptr;
    };
    sunshine_ = optional("sunshine_duration");
    temperature_ = optional("temperature");
    if (temperature_ == nullptr)
    {
        temperature_ = optional("temperature_14");
    }
}

// Gives the first instance an elevation and a zone grid with every row. It borrows the pool's
// grids when they are complete and otherwise builds copies, which this module then owns.
void expokorrklasse::PrepareShadowTerrain(int elevationIndex)
{
    shadowElevation_ = gridPool[elevationIndex].data;
    shadowZones_ = zoneGrid;
    const bool shared = instanceCount > 1 && decomposition != nullptr;
    int holdsEveryRow = 1;
    if (rank == 0)
    {
        holdsEveryRow = HoldsEveryRow(gridPool[elevationIndex], nrows) &&
                                HoldsEveryRow(gridPool[kZoneGridIndex], nrows)
                            ? 1
                            : 0;
    }
    if (shared)
    {
        // The first instance decides for all: each must take the same branch below, or some would
        // enter the gather while others had already returned.
        MPI_Bcast(&holdsEveryRow, 1, MPI_INT, 0, MPI_COMM_WORLD);
    }
    if (holdsEveryRow != 0)
    {
        // The pointers still refer to the pool's grids here, and ownsShadowTerrain_ stays false so
        // that FreeOwnGrids does not delete them.
        return;
    }
    Matrix elevation = nullptr;
    Matrix zones = nullptr;
    if (shared)
    {
        // Cells outside the basin come as nodata: only the basin's terrain casts shadows then.
        elevation = GatherGridCopy(elevationIndex);
        zones = GatherGridCopy(kZoneGridIndex);
        if (rank != 0)
        {
            // The other instances have done their part in the gather and keep the pool's grids;
            // the copies serve the first instance.
            return;
        }
    }
    else
    {
        // A single instance computes every basin cell: the rows it does not hold have none.
        const auto heldRows = [this](const GridPoolEntry& entry)
        {
            Matrix copy = matrix(1, nrows, 1, ncols, 0);
            for (int r = 1; r <= nrows; ++r)
            {
                const bool held = entry.data != nullptr && r >= entry.firstRow &&
                                  r <= entry.lastRow && entry.data[r] != nullptr;
                for (int c = 1; c <= ncols; ++c)
                {
                    // Rows the entry does not hold become nodata, so every row from 1 to nrows can
                    // be read afterwards.
                    copy[r][c] = held ? entry.data[r][c] : nodata;
                }
            }
            return copy;
        };
        elevation = heldRows(gridPool[elevationIndex]);
        zones = heldRows(gridPool[kZoneGridIndex]);
    }
    if (elevation == nullptr || zones == nullptr)
    {
        // One of the two copies may exist although the other is missing, so both are released
        // before the failure is raised.
        DeleteMatrix(elevation, 1, nrows, 1, ncols);
        DeleteMatrix(zones, 1, nrows, 1, ncols);
        Fail(kGridNotFound,
             "the first instance holds neither every row of [elevation_model] and of the zone "
             "grid nor the decomposition to gather them (needed within " +
                 std::string(moduleName) + " for the shadows)");
    }
    shadowElevation_ = elevation;
    shadowZones_ = zones;
    // From here on FreeOwnGrids deletes both terrain grids; without this flag the copies would
    // leak.
    ownsShadowTerrain_ = true;
}

// Stores the ground twice, by rows and by columns, so that a ray in either main direction walks
// through neighbouring memory. The marks use the same layout: 0 where the ground is NaN, 1
// elsewhere.
void expokorrklasse::PrepareRays()
{
    // The cast comes before the product, so that a large grid does not overflow int.
    const std::size_t cells = static_cast<std::size_t>(nrows) * ncols;
    for (int byColumns = 0; byColumns <= 1; ++byColumns)
    {
        std::vector<double>& ground = rayGround_[byColumns];
        ground.resize(cells);
        expositionkernel::FillGround(shadowElevation_, shadowZones_, nrows, ncols, nodata,
                                     byColumns == 1, ground.data());
        rayMarks_[byColumns].resize(cells);
        for (std::size_t i = 0; i < cells; ++i)
        {
            rayMarks_[byColumns][i] = std::isnan(ground[i]) ? 0 : 1;
        }
    }
}

// Registers a night temperature for steps longer than 720 minutes: a daily step of 1440 gets one,
// a step of exactly 720 does not.
void expokorrklasse::RegisterNightTemperature()
{
    if (temperature_ == nullptr)
    {
        // If ConstructCorrection has not looked up the inputs, the temperature is still unknown
        // here.
        FindInputGrids();
    }
    if (temperature_ == nullptr || !(timeStep > kNightStepMinutes))
    {
        return;
    }
    RegisterOwnGrid(nightTemperature_, "$$temperature_night$$", "temperature_night", 0, firstRow,
                    lastRow, zoneGrid);
}

// Takes a free pool index, allocates the rows first to last and fills them with 0 inside the basin
// and nodata outside before the pool sees the grid. The zones must cover the same rows; without
// them every cell is nodata.
void expokorrklasse::RegisterOwnGrid(OwnGrid& grid, const std::string& fileName,
                                     const char* internalName, int writeCode, int first, int last,
                                     const double* const* zones)
{
    const int index = FreeGridIndex();
    if (index >= kNoFreeGridIndex)
    {
        Fail(kNoFreeGrid, "no free grid left" + std::to_string(kNoFreeGridIndex));
    }
    grid.data = matrix(first, last, 1, ncols, nrows);
    grid.firstRow = first;
    grid.lastRow = last;
    for (int r = first; r <= last; ++r)
    {
        const double* zoneRow = zones != nullptr ? zones[r] : nullptr;
        for (int c = 1; c <= ncols; ++c)
        {
            grid.data[r][c] = zoneRow == nullptr || zoneRow[c] == nodata ? nodata : 0.0;
        }
    }
    // Set before registering, so that a failed registration is undone with the grid.
    grid.index = index;
    RegisterGrid(index, fileName.c_str(), grid.data, nullptr, 1, internalName, writeCode, first,
                 last);
}

// Decides once which cells this instance computes, so that the loops of each step test a single
// flag. It must follow the registration of the corrected temperature, whose remaining cells it
// sets to nodata.
void expokorrklasse::MarkCountedCells()
{
    if (spinUp != 0)
    {
        // In a spin-up only the cells with a value in this grid are computed; otherwise masters_
        // is not set here and does not restrict the cells.
        masters_ = gridPool[GetGridIndex("MasterHydrologicResponseUnits")].data;
    }
    const int regionsIndex = FindGrid("MPIRegions", false);
    regions_ = regionsIndex != 0 ? gridPool[regionsIndex].data : nullptr;
    // The regions grid holds its numbers as doubles, so the rank is compared as one.
    const double self = rank;
    threaded_ = static_cast<long>(lastRow - firstRow + 1) * ncols >= kCellsPerThreadedLoop;
    // Columns count from 1, so each row has ncols + 1 entries and the one for column 0 stays
    // unused. AccumulateBeam relies on this when it takes CellIndex(r, 0) as the base of a row.
    counted_.assign(static_cast<std::size_t>(lastRow - firstRow + 1) * (ncols + 1), 0);
    // The slope terms serve the correction alone; with control flag 0 both vectors stay empty.
    slopeTerms_.assign(controlFlag != 0 ? counted_.size() : 0, expositionkernel::SlopeTerms{});
    slopeInputs_.assign(slopeTerms_.size(), SlopeInput{});
    // The vectors hold no real terms yet, so BeginCorrection must fill every counted cell on its
    // first pass.
    slopeTermsFilled_ = false;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        int first = 0;
        int last = -1;
        RowColumns(r, first, last);
        for (int c = first; c <= last; ++c)
        {
            // Without "MPIRegions" every basin cell is this instance's.
            const bool counted = zoneGrid[r][c] != nodata &&
                                 (regions_ == nullptr || regions_[r][c] == self) &&
                                 (masters_ == nullptr || masters_[r][c] != nodata);
            counted_[CellIndex(r, c)] = counted ? 1 : 0;
        }
    }
    // The corrected temperature is nodata wherever this instance computes nothing.
    if (correctedTemperature_.data != nullptr)
    {
        for (int r = firstRow; r <= lastRow; ++r)
        {
            // This covers all columns, not just those of RowColumns: a cell outside the column
            // range kept the flag 0 from the assignment above.
            for (int c = 1; c <= ncols; ++c)
            {
                if (counted_[CellIndex(r, c)] == 0)
                {
                    correctedTemperature_.data[r][c] = nodata;
                }
            }
        }
    }
}

// Cuts the row's column range to 1 to ncols. A result with first above last means an empty row,
// which the callers' loops skip.
void expokorrklasse::RowColumns(int row, int& first, int& last) const
{
    first = 1;
    last = ncols;
    if (columnRange != nullptr)
    {
        first = columnRange[row].first > 1 ? columnRange[row].first : 1;
        last = columnRange[row].last < ncols ? columnRange[row].last : ncols;
    }
}

// ---------------------------------------------------------------------------------------------
// The step

void expokorrklasse::Run(long hour, long day, long month, long year)
{
    // Comes before both early returns, so the night temperature follows the current temperature in
    // every call, even with control flag 0 or between two computations.
    RefreshNightTemperature();
    if (controlFlag == 0)
    {
        return;
    }
    // The radiation correction keeps its last values here, while the corrected temperature is
    // renewed from the current temperature.
    if (callCounter_ < section_.interval)
    {
        ++callCounter_;
        CarryTemperatureCorrection();
        return;
    }
    callCounter_ = 1;
    teilmodellklasse::Run(hour, day, month, year);
    ComputeCorrection(hour, day, month);
}

// Callers must expect null, as any control flag other than 1 withholds the grid. The memory stays
// with this module and is gone after FreeOwnGrids.
Matrix expokorrklasse::GetCorrectionGrid()
{
    return controlFlag == 1 ? correction_.data : nullptr;
}

void expokorrklasse::RefreshNightTemperature()
{
    const Matrix night = nightTemperature_.data;
    if (night == nullptr)
    {
        return;
    }
    const Matrix temperature = temperature_;
    ForCountedCells([=](int r, int c, std::size_t) { night[r][c] = temperature[r][c]; });
}

// Adds the last computed correction to the current temperature: 10.0 degrees with a correction of
// 1.5 K gives 11.5. The first call always computes, so the correction has been filled before this
// runs.
void expokorrklasse::CarryTemperatureCorrection()
{
    const Matrix corrected = correctedTemperature_.data;
    if (corrected == nullptr)
    {
        return;
    }
    const Matrix temperature = temperature_;
    const Matrix correction = temperatureCorrection_;
    ForCountedCells([=](int r, int c, std::size_t)
                    { corrected[r][c] = temperature[r][c] + correction[r][c]; });
}

// Runs the sub-intervals of one step between BeginCorrection, which clears the sums, and
// FinishCorrection, which turns them into the ratio. Within a sub-interval the shadows must be in
// place before the beam is added.
void expokorrklasse::ComputeCorrection(long hour, long day, long month)
{
    const int d = static_cast<int>(day);
    const int m = static_cast<int>(month);
    // The free function, not the virtual one: the darkness needs to tell polar day from night.
    const solargeometry::SunriseSunset sun = solargeometry::GetSunriseSunset(
        {GetDeclination(d, m), GetTimeEquation(d, m)}, {latitude, longitude, referenceMeridian});
    horizontalSum_ = 0.0;
    BeginCorrection();

    const int n = section_.splittings;
    const double stepHours = timeStep / 60.0;
    const double hours = stepHours / n;  // of a sub-interval
    const double stepEnd = static_cast<double>(hour) + hourShift + timeShift;
    // The hour marks the end of the step. Without shifts, hour 12 with a one-hour step and 4
    // sub-intervals gives 12 - 0.875 = 11.125 for the first midpoint, then 11.375, 11.625 and
    // 11.875.
    double midpoint = stepEnd - (1.0 - 0.5 / n) * stepHours;
    for (int k = 1; k <= n; ++k, midpoint += hours)
    {
        const expositionkernel::Darkness darkness =
            expositionkernel::SubIntervalDarkness(sun, midpoint, hours);
        const bool night = expositionkernel::IsNight(darkness);
        double azimuth = 0.0;    // rad
        double elevation = 0.0;  // rad
        double beam = 0.0;       // W m-2 h normal to the beam
        expositionkernel::SunDirection direction{};
        if (!night)
        {
            // The position is taken at the middle of the sunlit part, so a sub-interval with
            // sunrise or sunset in it does not use a moment when the sun is down.
            GetSunPosition(d, m, azimuth, elevation, latitude, longitude,
                           expositionkernel::SunlitMiddle(darkness, midpoint, hours), 0.05);
            direction = expositionkernel::DirectionOfSun(azimuth, 0.5 * pi - elevation);
            beam = expositionkernel::ClearSkyBeam(elevation, direction.cosZenith, hours,
                                                  darkness.share);
            // This sum is what level ground without shadow receives, the denominator of every
            // cell's ratio.
            horizontalSum_ += beam * direction.cosZenith;
        }
        // Cast shadows replace every cell's value: every basin cell of the first instance's whole
        // grid, every own cell of the others through the scatter. Otherwise the last ones go.
        if (!night && castsShadows_)
        {
            CastShadowsOnFirstInstance(azimuth, elevation);
            shadowCleared_ = false;
        }
        else if (!shadowCleared_)
        {
            // Once cleared, the grid holds 0 until shadows are cast again, so a long night resets
            // it a single time.
            ResetShadow();
            shadowCleared_ = true;
        }
        if (beam > 0.0)
        {
            AccumulateBeam(beam, direction);
        }
        // The shadow grid is written in every sub-interval because the next one may replace it;
        // the other results are complete only after FinishCorrection.
        WriteResultGrids(shadow_.index, true, k < n);
    }
    FinishCorrection();

    currentHour = hour;
    WriteResultGrids(correction_.index, true, false);
    // Index 0 means that the grid was never registered: the method does not correct the
    // temperature, or there is none.
    if (correctedTemperature_.index != 0)
    {
        WriteResultGrids(correctedTemperature_.index, true, false);
    }
}

// Clears the sums of the counted cells, sets the corrected temperature to the uncorrected one and
// renews slope terms whose aspect or slope has changed.
void expokorrklasse::BeginCorrection()
{
    const Matrix correction = correction_.data;
    const Matrix slopeBeam = slopeBeam_.data;
    const Matrix corrected = correctedTemperature_.data;
    const Matrix temperature = temperature_;
    const Matrix aspect = aspect_;
    const Matrix slope = slope_;
    const double toRadians = pi / 180.0;
    expositionkernel::SlopeTerms* terms = slopeTerms_.data();
    SlopeInput* inputs = slopeInputs_.data();
    const bool filled = slopeTermsFilled_;
    ForCountedCells(
        [=](int r, int c, std::size_t cell)
        {
            correction[r][c] = 0.0;
            slopeBeam[r][c] = 0.0;
            if (corrected != nullptr)
            {
                corrected[r][c] = temperature[r][c];
            }
            // The slope grids may be re-read: the terms follow any change of their bits.
            const SlopeInput input{std::bit_cast<std::uint64_t>(aspect[r][c]),
                                   std::bit_cast<std::uint64_t>(slope[r][c])};
            // Comparing bits instead of doubles also lets a NaN equal itself, so such a cell is
            // not recalculated at every computation.
            if (!filled || input.aspect != inputs[cell].aspect || input.slope != inputs[cell].slope)
            {
                inputs[cell] = input;
                terms[cell] = expositionkernel::TermsOfSlope(aspect[r][c] * toRadians,
                                                             slope[r][c] * toRadians);
            }
        });
    slopeTermsFilled_ = true;
}

void expokorrklasse::ResetShadow()
{
    const Matrix shadow = shadow_.data;
    // The first instance holds the shadows of every row when it casts them: it resets every
    // basin cell.
    if (wholeShadow_)
    {
        // The zones come from the shadow terrain because zoneGrid may lack rows that belong to
        // other instances.
        const Matrix zones = shadowZones_;
#pragma omp parallel for schedule(runtime) if (threaded_)
        for (int r = 1; r <= nrows; ++r)
        {
            int first = 0;
            int last = -1;
            RowColumns(r, first, last);
            for (int c = first; c <= last; ++c)
            {
                if (zones[r][c] != nodata)
                {
                    shadow[r][c] = 0.0;
                }
            }
        }
        return;
    }
    ForCountedCells([=](int r, int c, std::size_t) { shadow[r][c] = 0.0; });
}

// Only the first instance has rays and the whole terrain, but the scatter stands outside the rank
// test because the others receive their rows through it.
void expokorrklasse::CastShadowsOnFirstInstance(double azimuth, double elevation)
{
    if (rank == 0)
    {
        const bool byColumns = expositionkernel::RaysAlongRows(azimuth);
        const expositionkernel::Terrain terrain{rayGround_[byColumns ? 1 : 0].data(),
                                                byColumns ? 1L : static_cast<long>(ncols),
                                                byColumns ? static_cast<long>(nrows) : 1L,
                                                shadowElevation_,
                                                nrows,
                                                ncols,
                                                cellsize,
                                                nodata};
        expositionkernel::CastShadows(terrain, azimuth, elevation,
                                      rayMarks_[byColumns ? 1 : 0].data());
        TakeRayShadows(byColumns);
    }
    ScatterGrid(shadow_.index);
}

// Turns the marks of the last cast into shadows of 1.0 or 0.0. Each cell belongs to one tile and
// each band of tiles to one thread, so no two threads write the same cell.
void expokorrklasse::TakeRayShadows(bool byColumns)
{
    // Tiles, so that marks stored by columns are read along their columns.
    constexpr int kTile = 64;
    const Matrix shadow = shadow_.data;
    unsigned char* marks = rayMarks_[byColumns ? 1 : 0].data();
    // Strides of the layout in PrepareRays. With 3 rows and 5 columns, row 2, column 4 lies at 1 *
    // 5 + 3 = 8 when stored by rows and at 1 + 3 * 3 = 10 when stored by columns.
    const long rowStride = byColumns ? 1L : static_cast<long>(ncols);
    const long columnStride = byColumns ? static_cast<long>(nrows) : 1L;
#pragma omp parallel for schedule(runtime) if (threaded_)
    for (int top = 1; top <= nrows; top += kTile)
    {
        const int bottom = std::min(top + kTile - 1, nrows);
        for (int left = 1; left <= ncols; left += kTile)
        {
            const int right = std::min(left + kTile - 1, ncols);
            for (int r = top; r <= bottom; ++r)
            {
                double* shadowRow = shadow[r];
                for (int c = left; c <= right; ++c)
                {
                    unsigned char& mark = marks[(r - 1) * rowStride + (c - 1) * columnStride];
                    // A mark of 0 is a cell without ground: its shadow value and its mark stay as
                    // they are.
                    if (mark != 0)
                    {
                        shadowRow[c] = mark == expositionkernel::kInShadow ? 1.0 : 0.0;
                        // The mark goes back to 1, or this shadow would still stand when the same
                        // layout is used for the next sun position.
                        mark = 1;
                    }
                }
            }
        }
    }
}

// Adds one sub-interval's beam to every counted cell out of shadow. A cell shaded throughout the
// step keeps the sum 0. Until FinishCorrection the correction grid holds this sum, not a ratio.
void expokorrklasse::AccumulateBeam(double beam, const expositionkernel::SunDirection& sun)
{
    const Matrix correction = correction_.data;
    const Matrix shadow = shadow_.data;
    const Matrix sunshine = sunshine_;
#pragma omp parallel for schedule(runtime) if (threaded_)
    for (int r = firstRow; r <= lastRow; ++r)
    {
        int first = 0;
        int last = -1;
        RowColumns(r, first, last);
        const std::size_t base = CellIndex(r, 0);
        const double* shadowRow = shadow[r];
        double* correctionRow = correction[r];
        for (int c = first; c <= last; ++c)
        {
            if (counted_[base + c] == 0 || shadowRow[c] >= 0.5)
            {
                continue;
            }
            const double incidence = expositionkernel::IncidenceCos(slopeTerms_[base + c], sun);
            // Without a sunshine grid no cell counts as overcast, so the slope then takes the beam
            // as under a clear sky.
            const bool overcast = sunshine != nullptr && sunshine[r][c] < kOvercastSunshine;
            correctionRow[c] +=
                beam * expositionkernel::SlopeBeamFactor(incidence, sun.cosZenith, overcast);
        }
    }
}

// Divides each cell's sum by that of level ground: 500 against 400 gives a correction of 1.25. For
// methods 2 and 4 it also derives the temperature correction and stores it for the steps until the
// next computation.
void expokorrklasse::FinishCorrection()
{
    const Matrix correction = correction_.data;
    const Matrix slopeBeam = slopeBeam_.data;
    const Matrix corrected = correctedTemperature_.data;
    const Matrix temperatureCorrection = temperatureCorrection_;
    const Matrix temperature = temperature_;
    const Matrix sunshine = sunshine_;
    const double horizontalSum = horizontalSum_;
    const double factor = section_.temperatureFactor;
    ForCountedCells(
        [=](int r, int c, std::size_t)
        {
            const double accumulated = correction[r][c];
            // The sum is saved before the next line overwrites it with the ratio.
            slopeBeam[r][c] = accumulated;
            // When the sun stays down for the whole step the level sum is 0; the correction is
            // then set to 0 instead of dividing by it.
            correction[r][c] = horizontalSum > 0.0 ? accumulated / horizontalSum : 0.0;
            if (corrected != nullptr)
            {
                const double relativeSunshine =
                    sunshine != nullptr ? sunshine[r][c] : kUnknownSunshine;
                temperatureCorrection[r][c] = expositionkernel::TemperatureCorrection(
                    relativeSunshine, accumulated, horizontalSum, factor);
                corrected[r][c] = temperature[r][c] + temperatureCorrection[r][c];
            }
        });
}

// ---------------------------------------------------------------------------------------------
// Release

void expokorrklasse::FreeOwnGrids(bool withPool)
{
    for (OwnGrid* grid :
         {&nightTemperature_, &correctedTemperature_, &shadow_, &correction_, &slopeBeam_})
    {
        // The entry is released before its memory, so that the pool does not keep a pointer to a
        // deleted grid. An index of 0 marks a grid that never got an entry.
        if (withPool && grid->index != 0)
        {
            FreeGrid(grid->index);
        }
        DeleteMatrix(grid->data, grid->firstRow, grid->lastRow, 1, ncols);
        *grid = OwnGrid{};
    }
    DeleteMatrix(temperatureCorrection_, firstRow, lastRow, 1, ncols);
    temperatureCorrection_ = nullptr;
    // Only the copies made by PrepareShadowTerrain are deleted; grids borrowed from the pool are
    // merely forgotten below.
    if (ownsShadowTerrain_)
    {
        DeleteMatrix(shadowElevation_, 1, nrows, 1, ncols);
        DeleteMatrix(shadowZones_, 1, nrows, 1, ncols);
        ownsShadowTerrain_ = false;
    }
    shadowElevation_ = nullptr;
    shadowZones_ = nullptr;
    for (int byColumns = 0; byColumns <= 1; ++byColumns)
    {
        // Swapping with an empty vector gives the memory back, whereas clear() would keep the
        // capacity.
        std::vector<double>().swap(rayGround_[byColumns]);
        std::vector<unsigned char>().swap(rayMarks_[byColumns]);
    }
}

// Must run while the pool is still there. Setting released_ keeps the destructor from freeing the
// grids again, and the base class releases its part last.
void expokorrklasse::ReleaseModule()
{
    FreeOwnGrids(true);
    released_ = true;
    teilmodellklasse::ReleaseModule();
}
