#pragma once

#include "framework/memory_handling.h"
#include "tables/landuserecord.h"

// Per-cell work of the land-use parameter grids and of the dynamic phenology. Every function works
// on the values of one cell and land-use layer: it allocates nothing, logs nothing and never
// throws, so that the settings object can call it from its parallel row loops. A failing curve
// evaluation is recorded in the CurveFault the caller hands in (see tables/landuserecord.h).
namespace landusekernel
{

inline constexpr double kNodata = -9999.0;
// Days of year are compared with levels of a day list and with the start-day grids, which hold
// them as doubles.
inline constexpr double kNotStarted = -1.0;

// Bits of LanduseRecord::ParameterMask: a parameter whose bit is clear keeps its grid's value.
inline constexpr int kAlbedoBit = 0x01;
inline constexpr int kEvaporationResistanceBit = 0x02;
inline constexpr int kCanopyResistanceBit = 0x04;
inline constexpr int kInterceptionResistanceBit = 0x08;
inline constexpr int kLeafAreaIndexBit = 0x10;
inline constexpr int kVegetationCoverBit = 0x20;
inline constexpr int kRootDepthBit = 0x40;
inline constexpr int kRoughnessLengthBit = 0x80;

// The date the curves are evaluated for; dayOfYear follows the date's own year.
struct CurveDate
{
    int dayOfYear = 0;
    int day = 0;
    int month = 0;
    int year = 0;
};

// Where a cell's curves are evaluated: land-use layer, grid row and column, altitude (m).
struct CellPlace
{
    int layer = 1;
    int row = 0;
    int column = 0;
    double altitude = 0.0;  // m
};

// The per-layer land-use parameters of one cell.
struct LayerValues
{
    double rootDepth = 0.0;               // m
    double leafAreaIndex = 0.0;           // m2/m2
    double vegetationCover = 0.0;         // 0 to 1
    double canopyResistance = 0.0;        // s/m
    double interceptionResistance = 0.0;  // s/m
    double roughnessLength = 0.0;         // m
};

// Sets each value whose mask bit the record has from its curve at the date, in the order root
// depth, leaf area index, vegetation cover, canopy and interception resistance, roughness length.
// Methods 0 and 1 take both resistances from their monthly values of the date.
void EvaluateLayerValues(const LanduseRecord& record, const CurveDate& date, const CellPlace& cell,
                         LayerValues& values, CurveFault& fault) noexcept;
// Layer 1 only: albedo and evaporation resistance (s/m), each when its mask bit is set.
void EvaluateSurfaceValues(const LanduseRecord& record, const CurveDate& date,
                           const CellPlace& cell, double& albedo, double& evaporationResistance,
                           CurveFault& fault) noexcept;

// Bounds of the values filled for the first date of the run.
void LimitStartValues(LayerValues& values) noexcept;
// Bounds of the daily update; the canopy resistance is left as the curve gives it.
void LimitDailyValues(LayerValues& values) noexcept;

// Levels 0 to n of one cell's day list (a MultipleStartTimes stack, [level][row][column]):
// level 0 the forcing threshold of the segment in progress, levels 1 to n the fix-point days.
class DayList
{
public:
    DayList() = default;
    DayList(Matrix3D stack, int row, int column) : stack_(stack), row_(row), column_(column) {}
    bool Present() const { return stack_ != nullptr; }
    double& operator[](int level) const { return stack_[level][row_][column_]; }

private:
    Matrix3D stack_ = nullptr;
    int row_ = 0;
    int column_ = 0;
};

// The phenology state of one cell and layer: pointers into the cell's grids. The leaf-fall start
// and counter belong to the cell and are shared by all its layers.
struct PhenologyState
{
    double* forcingSum = nullptr;        // F: forcing units since the reset
    double* startDay = nullptr;          // S: day of year of the start, -1 before it
    double* chillingSum = nullptr;       // C: chilling units since the reset
    double* forcingThreshold = nullptr;  // Fc: the cell's forcing threshold
    DayList dayList;                     // L: absent while no land use keeps day lists
    double* leafFallStart = nullptr;     // D: day of year leaf fall started, 0 before it
    double* leafFallCounter = nullptr;   // cool days in a row (days)
};

// The day's weather of one cell.
struct PhenologyDay
{
    int dayOfYear = 0;
    double meanTemperature = 0.0;        // degC, mean of the day
    double weeklyMeanTemperature = 0.0;  // degC, mean of the last seven days
    bool hasRootZoneMoisture = false;
    double rootZoneMoisture =
        0.0;  // mean water content of the root zone as the soil model gives it
};

// Water-stress term g of the forcing: (m - HReduDry) / (150 - HReduDry) for m >= HReduDry, else 0.
double WaterStressTerm(double rootZoneMoisture, double hReduDry) noexcept;
// A forcing rate raised by water stress when the land use has a stress factor above 0.
double StressedIncrement(double rate, double waterStress, double stressFactor) noexcept;
// Forcing units of a day at mean temperature t (degC) above the base temperature (degC).
double SigmoidForcingRate(double t, double baseTemperature) noexcept;
// Chilling units of a day at mean temperature t (degC): 0 outside the two offsets, rising
// linearly to 1 at the optimum baseTemperature.
double ChillingUnits(double t, double offset1, double baseTemperature, double offset2) noexcept;
// The first fix point 1 .. n whose listed day is not yet passed (not 0 < L[i] < d); n when all are.
int FirstOpenFixPoint(const DayList& list, int n, int dayOfYear) noexcept;
// The first open fix point starts on day d; the fix point after it, when there is one, lies its
// JulDays value of days later.
void StartOnList(const LanduseRecord& record, const DayList& list, int dayOfYear) noexcept;
// Moves fix point j to day d (the one after it by as much) and pulls earlier fix points that no
// longer fit before d to d - 1. j must lie in 1 .. n.
void ShiftListTo(const DayList& list, int n, int j, int dayOfYear) noexcept;

// The daily phenology of one cell and layer by the record's method (3 to 6; 1 and 2 do nothing).
// Methods 4 and 6 follow the simple forcing of method 3 while the record's PhenologyActive is set.
void ApplyPhenology(const LanduseRecord& record, const PhenologyDay& day,
                    const PhenologyState& state) noexcept;
// The rules themselves, for the tests of each.
void PhenologyForcing(const LanduseRecord& record, const PhenologyDay& day,
                      const PhenologyState& state) noexcept;
void PhenologyForcingAndChilling(const LanduseRecord& record, const PhenologyDay& day,
                                 const PhenologyState& state) noexcept;
void PhenologyDayList(const LanduseRecord& record, const PhenologyDay& day,
                      const PhenologyState& state) noexcept;
void PhenologyChillingDaysAndLeafFall(const LanduseRecord& record, const PhenologyDay& day,
                                      const PhenologyState& state) noexcept;

}  // namespace landusekernel
