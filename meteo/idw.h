#pragma once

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

// Inverse distance weighting at (x, y). stretch multiplies differences along x (the anisotropy
// ratio b/a in the rotated frame; 1 for plain distances). A station on the point counts as one
// unit away. weights[1..count] receive the stations' weights. -N-1 when no station weighs.
double InverseDistanceValue(const Stations& stations, const IdwSettings& settings, double stretch,
                            double x, double y, double* weights);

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
double ApplyLimits(double value, const Limits& limits);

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
