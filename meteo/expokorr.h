#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/teilmod.h"
#include "meteo/expositionkernel.h"

// The section "[radiation_correction]" after the control flag and the time step, in file order.
struct RadiationCorrectionSection
{
    int methodAsGiven = 0;
    // 1 to 4; any other value given counts as 2. Methods 1 and 2 cast shadows, 2 and 4 correct
    // the temperature.
    int method = 0;
    std::string temperatureGridName;  // file of "corr_temperature"
    int temperatureWriteCode = 0;
    double temperatureFactor = 0.0;  // k: K per unit of relative sunshine and of ln(ratio)
    std::string correctionGridName;  // file of "radiation_correction"
    int correctionWriteCode = 0;
    std::string shadowGridName;  // file of "Shadow"
    int shadowWriteCode = 0;
    int interval = 0;    // N: the correction is computed on every N-th call
    int splittings = 0;  // n: sub-intervals per time step
};

// Reads the section from controlFile, positioned after the time step, through the checked readers
// of reader: a value that cannot be read is fatal (code 17) naming its prompt and the module.
RadiationCorrectionSection ReadRadiationCorrectionSection(modelobject& reader,
                                                          std::FILE* controlFile);

// Radiation and temperature correction by slope, aspect and terrain shadow. Every N-th step it
// follows the sun through the step in n sub-intervals and keeps, per cell, the ratio of the
// clear-sky direct beam that reaches the slope (nothing in the shadow of higher terrain) to that on
// a horizontal plane ("radiation_correction"), the beam on the slope ("Ieff_max"), the shadow of
// the last sub-interval ("Shadow") and, for methods 2 and 4, a temperature raised or lowered with
// the logarithm of the ratio ("corr_temperature"). Whether on or off, for steps above 720 minutes
// it keeps "temperature_night", a copy of "temperature" taken at every step, which the night halves
// of daily evapotranspiration and snow lower in place.
//
// Its section is optional: without it, or with control flag 0, nothing is corrected.
class expokorrklasse : public teilmodellklasse
{
public:
    // status: 0, the fatal code, or 103 for any other exception; the constructor never throws it.
    // Every instance constructs it together: the shadow rays may need the terrain gathered.
    expokorrklasse(int& status, const SubModelArguments& args, const char* sectionName);
    ~expokorrklasse() override;

    // Refreshes "temperature_night", then, every N-th call, computes the correction. Every
    // instance calls it together.
    void Run(long hour, long day, long month, long year) override;
    // The grid "radiation_correction" when the control flag is 1, else none: with another flag
    // the correction is computed and written, but evapotranspiration and snow do not take it.
    virtual Matrix GetCorrectionGrid();
    // Frees the grids and their pool entries, then the base part.
    void ReleaseModule() override;

private:
    // A grid of this module in the grid pool, over rows firstRow..lastRow.
    struct OwnGrid
    {
        Matrix data = nullptr;
        int index = 0;  // pool entry; 0 while not registered
        int firstRow = 0;
        int lastRow = 0;
    };

    void ConstructCorrection();
    void FindInputGrids();
    // Sets the terrain the first instance casts shadows over: the pool's grids when it holds every
    // row of them, else whole copies gathered once. Collective.
    void PrepareShadowTerrain(int elevationIndex);
    void RegisterNightTemperature();
    // Takes the lowest free pool entry for a new grid over rows first..last that holds nodata
    // where the zone grid does and 0 elsewhere.
    void RegisterOwnGrid(OwnGrid& grid, const std::string& fileName, const char* internalName,
                         int writeCode, int first, int last, const double* const* zones);
    // Which cells of the own rows this instance computes.
    void MarkCountedCells();
    bool Counted(int row, int column) const { return counted_[CellIndex(row, column)] != 0; }
    std::size_t CellIndex(int row, int column) const
    {
        return static_cast<std::size_t>(row - firstRow) * (ncols + 1) + column;
    }
    void RowColumns(int row, int& first, int& last) const;
    // Runs cell(row, column, cell index) for every cell this instance computes, its rows shared
    // among the threads.
    template <typename CellAction>
    void ForCountedCells(const CellAction& cell) const
    {
#pragma omp parallel for schedule(runtime) if (threaded_)
        for (int r = firstRow; r <= lastRow; ++r)
        {
            const std::size_t base = CellIndex(r, 0);
            for (int c = 1; c <= ncols; ++c)
            {
                if (counted_[base + c] != 0)
                {
                    cell(r, c, base + c);
                }
            }
        }
    }

    void RefreshNightTemperature();
    // The correction of the last computation applied to the current temperature.
    void CarryTemperatureCorrection();
    void ComputeCorrection(long hour, long day, long month);
    void BeginCorrection();
    void ResetShadow();
    // The ground of the shadow rays on the first instance, stored both ways.
    void PrepareRays();
    void CastShadowsOnFirstInstance(double azimuth, double elevation);
    // The rays' shadows into "Shadow" at every cell whose zone differs from nodata (0 where no ray
    // came); the marks are left as they were before the rays.
    void TakeRayShadows(bool byColumns);
    void AccumulateBeam(double beam, const expositionkernel::SunDirection& sun);
    void FinishCorrection();

    void FreeOwnGrids(bool withPool);

    RadiationCorrectionSection section_;
    bool castsShadows_ = false;  // methods 1 and 2, outside response-unit mode
    bool wholeShadow_ = false;   // "Shadow" holds every row: the first instance with method 1 or 2
    // Threads pay off only on grids of some size: a step runs several loops per sub-interval.
    bool threaded_ = false;

    OwnGrid correction_;                      // "radiation_correction": ratio
    OwnGrid shadow_;                          // "Shadow": 1 in shadow, 0 in sun
    OwnGrid slopeBeam_;                       // "Ieff_max": W m-2 h on the slope
    OwnGrid correctedTemperature_;            // "corr_temperature": degrees C
    OwnGrid nightTemperature_;                // "temperature_night": degrees C
    Matrix temperatureCorrection_ = nullptr;  // K of the last computation, own rows

    // Grids of the pool
    Matrix temperature_ = nullptr;  // "temperature", else "temperature_14"; degrees C
    Matrix sunshine_ = nullptr;     // relative sunshine duration, 0..1
    Matrix aspect_ = nullptr;       // degrees clockwise from north
    Matrix slope_ = nullptr;        // degrees
    Matrix regions_ = nullptr;      // "MPIRegions"
    Matrix masters_ = nullptr;      // "MasterHydrologicResponseUnits" in response-unit mode

    // The first instance's terrain for the shadow rays, rows 1..nrows; gathered copies are owned.
    Matrix shadowElevation_ = nullptr;  // m
    Matrix shadowZones_ = nullptr;
    bool ownsShadowTerrain_ = false;
    // The ground of the rays stored by rows [0] and by columns [1] (rays along rows run fastest
    // over the latter), and the marks they leave, stored the same two ways: 0 outside the basin,
    // 1 in it until a ray reaches the cell.
    std::vector<double> rayGround_[2];
    std::vector<unsigned char> rayMarks_[2];

    // Own rows x columns 0..ncols.
    std::vector<unsigned char> counted_;
    std::vector<expositionkernel::SlopeTerms> slopeTerms_;
    // The bits of aspect and slope each cell's terms were computed from: the grids may be re-read,
    // but mostly the terms of the last computation hold.
    struct SlopeInput
    {
        std::uint64_t aspect;
        std::uint64_t slope;
    };
    std::vector<SlopeInput> slopeInputs_;
    bool slopeTermsFilled_ = false;

    bool shadowCleared_ = true;   // "Shadow" holds 0 at every cell it gives a value
    int callCounter_ = 0;         // starts at N, so that the first call computes
    double horizontalSum_ = 0.0;  // W m-2 h of the beam on a horizontal plane
    bool released_ = false;
};
