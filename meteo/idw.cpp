#include "meteo/idw.h"

#include <cmath>

namespace interpolationkernel
{

double InverseDistanceValue(const Stations& stations, const IdwSettings& settings, double stretch,
                            double x, double y, double* weights)
{
    const double lowest = -settings.nodata;
    double weightSum = 0.0;
    for (int k = 1; k <= stations.count; ++k)
    {
        double weight = 0.0;
        if (stations.values[k] >= lowest)
        {
            const double dx = stretch * (stations.x[k] - x);
            const double dy = stations.y[k] - y;
            double squared = dx * dx + dy * dy;  // m²
            if (squared == 0.0)
            {
                // A station on the point would weigh infinitely; it counts as one unit away.
                squared = 1.0;
            }
            if (settings.weightCode == 2000)
            {
                weight = squared <= settings.maxDistance ? 1.0 / squared : 0.0;
            }
            else
            {
                const double distance = std::sqrt(squared);  // m
                if (distance <= settings.maxDistance)
                {
                    weight = settings.weightCode == 1000 ? 1.0 / distance
                                                         : std::pow(distance, -settings.exponent);
                }
            }
        }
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

double ApplyLimits(double value, const Limits& limits)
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
