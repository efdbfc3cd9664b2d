/*
 * Computes linear storages and travel-time zones without state of its own: the factor from
 * StorageConstant weights both the outflow and its concentration, and the zone functions change
 * the caller's array in place.
 */
#include "framework/runoffconcentration.h"

#include <cmath>

namespace runoffkernel
{

double TravelTimeZone(double seconds, double stepMinutes)
{
    return std::ceil(seconds / 60.0 / stepMinutes);
}

double StorageConstant(double stepMinutes, double recessionMinutes, bool noRetention)
{
    return noRetention ? 0.0 : std::exp(-stepMinutes / recessionMinutes);
}

double StorageOutflow(double a, double oldOutflow, double inflow)
{
    return a * oldOutflow + (1.0 - a) * inflow;
}

double StorageConcentration(double a, double oldOutflow, double oldConcentration, double inflow,
                            double inflowConcentration, double newOutflow)
{
    // Written as a negation so that a NaN outflow also gives 0.
    if (!(newOutflow > 0.0))
    {
        return 0.0;
    }
    // The shares add up to 1 only if newOutflow is StorageOutflow of the same a, oldOutflow and
    // inflow.
    return (inflow * inflowConcentration * (1.0 - a) + oldOutflow * oldConcentration * a) /
           newOutflow;
}

void ShiftZones(FlowTimeZone* zones, int last)
{
    // Going upwards reads each zone before it is overwritten; the old content of zone 1 is lost
    // when last is 2 or more.
    for (int k = 2; k <= last; ++k)
    {
        zones[k - 1].n = zones[k].n;
        zones[k - 1].sx = zones[k].sx;
        zones[k - 1].RelCellSum = zones[k].RelCellSum;
    }
    if (last >= 1)
    {
        zones[last].n = 0.0;
        zones[last].sx = 0.0;
        zones[last].RelCellSum = 0.0;
    }
}

void PreloadZones(FlowTimeZone* zones, int last, double factor)
{
    for (int k = 1; k <= last; ++k)
    {
        zones[k].n *= factor;
        zones[k].RelCellSum *= factor;
    }
    // Going downwards adds sums already complete: weights 1, 2, 3 become 6, 5, 3.
    for (int k = last; k >= 2; --k)
    {
        zones[k - 1].n += zones[k].n;
        zones[k - 1].RelCellSum += zones[k].RelCellSum;
    }
}

double ZoneDepth(const FlowTimeZone& zone)
{
    return zone.RelCellSum > 0.0 ? zone.sx / zone.RelCellSum : 0.0;
}

}  // namespace runoffkernel
