#include "meteo/idw.h"

#include <cmath>
#include <cstddef>

namespace interpolationkernel
{

double InverseDistanceValue(const Stations& stations, const IdwSettings& settings, double stretch,
                            double x, double y, double* weights)
{
    const double lowest = -settings.nodata;
    double weightSum = 0.0;
    for (int k = 1; k <= stations.count; ++k)
    {
        const double weight =
            stations.values[k] >= lowest
                ? StationWeight(settings, stretch, stations.x[k], stations.y[k], x, y)
                : 0.0;
        weights[k] = weight;
        weightSum += weight;
    }
    if (weightSum == 0.0)
    {
        return lowest - 1.0;
    }
    double weightedSum = 0.0;
    for (int k = 1; k <= stations.count; ++k)
    {
        if (weights[k] > 0.0)
        {
            weightedSum += weights[k] * stations.values[k];
        }
    }
    return weightedSum / weightSum;
}

void InverseDistanceBlock(const double* weights, const double* ahead, const int* reporting,
                          int reportingCount, const double* values, double nodata, double* out)
{
    double weightSum[kBlockCells] = {};
    double weightedSum[kBlockCells] = {};
    bool finite = true;
    for (int i = 0; i < reportingCount; ++i)
    {
        finite = finite && std::isfinite(values[reporting[i]]);
    }
    if (finite)
    {
        for (int i = 0; i < reportingCount; ++i)
        {
            const std::size_t offset = static_cast<std::size_t>(reporting[i] - 1) * kBlockCells;
            const double value = values[reporting[i]];
            const double* w = weights + offset;
            // The hardware fetches this stream too late: the weights are read once per step.
            __builtin_prefetch(ahead + offset);
            // A station out of reach weighs +0 and adds a zero, which leaves both sums as they
            // are: they start at +0 and so never become -0.
            for (int lane = 0; lane < kBlockCells; ++lane)
            {
                weightSum[lane] += w[lane];
                weightedSum[lane] += w[lane] * value;
            }
        }
    }
    else
    {
        // An infinite value times a weight of 0 would not add a zero.
        for (int i = 0; i < reportingCount; ++i)
        {
            const double value = values[reporting[i]];
            const double* w = weights + static_cast<std::size_t>(reporting[i] - 1) * kBlockCells;
            for (int lane = 0; lane < kBlockCells; ++lane)
            {
                weightSum[lane] += w[lane];
                if (w[lane] > 0.0)
                {
                    weightedSum[lane] += w[lane] * value;
                }
            }
        }
    }
    const double missing = -nodata - 1.0;
    for (int lane = 0; lane < kBlockCells; ++lane)
    {
        out[lane] = weightSum[lane] == 0.0 ? missing : weightedSum[lane] / weightSum[lane];
    }
}

double NearestStationValue(const Stations& stations, double nodata, double x, double y,
                           double* squaredDistances)
{
    double result = -nodata - 1.0;
    double nearest = 1e20;  // m²
    for (int k = 1; k <= stations.count; ++k)
    {
        if (stations.values[k] < -nodata)
        {
            continue;
        }
        const double dx = stations.x[k] - x;
        const double dy = stations.y[k] - y;
        const double squared = dx * dx + dy * dy;
        squaredDistances[k] = squared;
        if (squared <= nearest)
        {
            nearest = squared;
            result = stations.values[k];
        }
    }
    return result;
}

double DayScenarioValue(const ScenarioRow& row, long day, long month, const int* daysPerMonth)
{
    // Column 2 + m holds month m.
    const auto monthly = [&row](long m) { return row.column[static_cast<std::size_t>(m + 2)]; };
    if (day <= 15)
    {
        const long previous = month == 1 ? 12 : month - 1;
        const double days = daysPerMonth[previous];
        return monthly(previous) * (16.0 - day) / days +
               monthly(month) * (day + days - 16.0) / days;
    }
    const long next = month == 12 ? 1 : month + 1;
    const double days = daysPerMonth[month];
    return monthly(month) * (days - day + 15.0) / days + monthly(next) * (day - 15.0) / days;
}

double NearestScenarioValue(const ScenarioRow* rows, int count, double x, double y)
{
    double value = 0.0;
    double nearest = 1e15;  // m²
    for (int i = 1; i <= count; ++i)
    {
        const double dx = rows[i].column[1] - x;
        const double dy = rows[i].column[2] - y;
        const double squared = dx * dx + dy * dy;
        if (squared <= nearest)
        {
            nearest = squared;
            value = rows[i].column[15];
        }
    }
    return value;
}

double ApplyScenario(double value, int szenMeth, double scenario)
{
    return szenMeth == 1 || szenMeth == 6 ? value + scenario : value * scenario;
}

double NeutralScenario(int szenMeth)
{
    return szenMeth == 1 || szenMeth == 6 ? 0.0 : 1.0;
}

}  // namespace interpolationkernel
