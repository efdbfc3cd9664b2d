#include "lateral/gwkernels.h"

#include <cmath>

#include "framework/tracerdefinition.h"

namespace gwkernel
{

namespace
{

constexpr double kMinutesPerDay = 1440.0;

}  // namespace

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
