#include "lateral/gwkernels.h"

#include <algorithm>
#include <cmath>

#include "framework/tracerdefinition.h"

namespace gwkernel
{

namespace
{

constexpr double kMinutesPerDay = 1440.0;

// How far x falls towards 0 under dx/dt = -rate clamp(x, -1, 1) over a time in which rate t = y
// (y may be infinite): x(0) - x(t). Beyond 1 m the fall is linear, within 1 m exponential.
double CappedDecline(double x0, double y)
{
    const double size = std::fabs(x0);
    if (size <= kMaxHeadDifference)
    {
        return -x0 * std::expm1(-y);
    }
    const double excess = size - kMaxHeadDifference;
    const double decline = y <= excess ? y : excess - std::expm1(-(y - excess));
    return std::copysign(decline, x0);
}

// rate t that takes x from x0 down to x1 under the same law, 0 < x1 < x0.
double DeclineTime(double x0, double x1)
{
    const double linear = std::max(x0 - std::max(x1, kMaxHeadDifference), 0.0);
    return x1 < kMaxHeadDifference ? linear + std::log(std::min(x0, kMaxHeadDifference) / x1)
                                   : linear;
}

}  // namespace

double SubStepLeakage(double upperHead, double lowerHead, double lowerTop, double kolmation,
                      double upperStorage, double lowerStorage, double dt)
{
    if (kolmation <= 0.0)
    {
        return 0.0;
    }
    // The head difference relaxes at kolmation * both (1/s); water of a depth w that passes between
    // the layers closes it by w * both.
    const double both = 1.0 / upperStorage + 1.0 / lowerStorage;
    const double shared = 1.0 / both;
    if (lowerHead <= upperHead && lowerHead < lowerTop)
    {
        // The lower layer lies below its top: the upper head alone falls towards that top.
        const double above = upperHead - lowerTop;  // m
        if (above <= 0.0)
        {
            return 0.0;
        }
        const double y = kolmation * dt / upperStorage;
        const double room = lowerStorage * (lowerTop - lowerHead);  // m of water below the top
        if (y <= above - kMaxHeadDifference && kolmation * kMaxHeadDifference * dt <= room)
        {
            return -kolmation * kMaxHeadDifference;
        }
        const double drained = upperStorage * CappedDecline(above, y);
        if (drained <= room)
        {
            return -drained / dt;
        }
        // The lower layer is full before the sub-step ends; from then on its head drives.
        const double left = above - room / upperStorage;
        if (!(left > 0.0))
        {
            return -room / dt;
        }
        const double rest = dt - DeclineTime(above, left) * upperStorage / kolmation;  // s
        const double exchanged =
            shared * CappedDecline(-left, kolmation * both * std::max(rest, 0.0));
        return (exchanged - room) / dt;
    }
    const double difference = lowerHead - upperHead;  // m
    const double y = kolmation * dt * both;
    if (y <= std::fabs(difference) - kMaxHeadDifference)
    {
        return std::copysign(kolmation * kMaxHeadDifference, difference);
    }
    return shared * CappedDecline(difference, y) / dt;
}

void SolveTridiagonal(const double* a, double* b, const double* c, double* d, double* x, int n)
{
    for (int m = 1; m < n; ++m)
    {
        const double f = a[m] / b[m - 1];
        b[m] -= f * c[m - 1];
        d[m] -= f * d[m - 1];
    }
    x[n - 1] = d[n - 1] / b[n - 1];
    for (int m = n - 2; m >= 0; --m)
    {
        x[m] = (d[m] - c[m] * x[m + 1]) / b[m];
    }
}

double DecayFactor(double stepMinutes, int subSteps, double halfTimeDays)
{
    const double days = stepMinutes / subSteps / kMinutesPerDay;
    return std::exp(-days / (kHalfTimeToEFolding * halfTimeDays));
}

}  // namespace gwkernel
