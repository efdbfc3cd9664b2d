#pragma once

#include <cmath>

#include "meteo/interpolationsection.h"

// Cell kernels of the interpolation step: functions of plain values, safe to call from the
// parallel cell loop (no allocation, no diagnostics, no exceptions). N is the section's nodata
// value: a station value v is valid when v >= -N, and -N-1 marks a value that cannot be had.
namespace interpolationkernel
{

// The stations of one station file as a kernel sees them; arrays indexed 1..count.
struct Stations
{
    int count = 0;
    const double* values = nullptr;
    const double* x = nullptr;  // m, in the frame of the point asked for
    const double* y = nullptr;  // m
};

struct IdwSettings
{
    int weightCode = 0;        // floor(1000 p): 2000 weighs 1/d², 1000 weighs 1/d
    double exponent = 0.0;     // p: any other code weighs d^-p
    double maxDistance = 0.0;  // m, or m² when weightCode is 2000 (compared without a root)
    double nodata = 0.0;       // N
};

// The weight of a station at (stationX, stationY) for the point (x, y), whether the station
// reports or not. stretch multiplies differences along x (the anisotropy ratio b/a in the rotated
// frame; 1 for plain distances). A station on the point counts as one unit away.
inline double StationWeight(const IdwSettings& settings, double stretch, double stationX,
                            double stationY, double x, double y)
{
    const double dx = stretch * (stationX - x);
    const double dy = stationY - y;
    double squared = dx * dx + dy * dy;  // m²
    if (squared == 0.0)
    {
        // A station on the point would weigh infinitely.
        squared = 1.0;
    }
    if (settings.weightCode == 2000)
    {
        return squared <= settings.maxDistance ? 1.0 / squared : 0.0;
    }
    const double distance = std::sqrt(squared);  // m
    if (!(distance <= settings.maxDistance))
    {
        return 0.0;
    }
    return settings.weightCode == 1000 ? 1.0 / distance : std::pow(distance, -settings.exponent);
}

// Inverse distance weighting at (x, y) with the stations' weights (StationWeight).
// weights[1..count] receive them, 0 for stations without a valid value. -N-1 when no station
// weighs.
double InverseDistanceValue(const Stations& stations, const IdwSettings& settings, double stretch,
                            double x, double y, double* weights);

// Inverse distance weighting of kBlockCells points at once from their station weights, stored
// station after station: weights[(k - 1) * kBlockCells + lane] for station k (1..count). Only the
// stations reporting[0..reportingCount - 1] (ascending, each with a valid value) take part. The
// sums run in station order as in InverseDistanceValue, whose values out[lane] equals bit for bit:
// the stations it leaves out add exact zeros there. ahead: the weights of a later block, which
// are fetched into the cache meanwhile (may be weights itself).
inline constexpr int kBlockCells = 8;
void InverseDistanceBlock(const double* weights, const double* ahead, const int* reporting,
                          int reportingCount, const double* values, double nodata, double* out);

// The same from weights computed anew for every block, where they cost a few exactly rounded
// operations (RecomputesWeights): on one core about as fast as fetching stored ones, and they
// take neither the memory's bandwidth, which the cores share, nor memory to store them. x[lane],
// y[lane] are the block's points in the frame of the stations' coordinates; lanes that hold no cell
// hold any finite point, and their out[lane] means nothing. The operations run on vectors of the
// given width, with the order and the rounding of StationWeight, so that every width gives the same
// bits. Division decides the speed: 512-bit vectors divide no more doubles per cycle than 256-bit
// ones (and measured slower), so the widest used is AVX2.
enum class VectorWidth
{
    Sse2,
    Avx2,
};
// The widest that this processor runs.
VectorWidth WidestVectorWidth();
inline bool RecomputesWeights(const IdwSettings& settings)
{
    return settings.weightCode == 2000 || settings.weightCode == 1000;
}
void InverseDistanceBlockRecomputed(VectorWidth width, const Stations& stations,
                                    const IdwSettings& settings, double stretch, const double* x,
                                    const double* y, const int* reporting, int reportingCount,
                                    double* out);

// The value of the nearest station with a valid value; on equal distance the later station wins.
// squaredDistances[k] receives the squared distance of each valid station k. -N-1 when none.
double NearestStationValue(const Stations& stations, double nodata, double x, double y,
                           double* squaredDistances);

// The limits of the section in file order: a value below `lower` becomes `belowValue`, else a
// value above `upper` becomes `aboveValue`.
struct Limits
{
    double lower = 0.0;
    double belowValue = 0.0;
    double upper = 0.0;
    double aboveValue = 0.0;
};
inline double ApplyLimits(double value, const Limits& limits)
{
    if (value < limits.lower)
    {
        return limits.belowValue;
    }
    if (value > limits.upper)
    {
        return limits.aboveValue;
    }
    return value;
}

// The value of a scenario row on day `day` of `month`, interpolated linearly between the monthly
// values, which hold at mid-month. daysPerMonth[1..12].
double DayScenarioValue(const ScenarioRow& row, long day, long month, const int* daysPerMonth);

// The current value (column 15) of the scenario row nearest to (x, y); a later row wins a tie;
// 0 without rows. rows[1..count].
double NearestScenarioValue(const ScenarioRow* rows, int count, double x, double y);

// SzenMeth 1 and 6 add the scenario value, every other method multiplies by it.
double ApplyScenario(double value, int szenMeth, double scenario);

// The scenario value that changes nothing: 0 where ApplyScenario adds, 1 where it multiplies.
double NeutralScenario(int szenMeth);

}  // namespace interpolationkernel
