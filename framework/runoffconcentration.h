#pragma once

#include "framework/flowtimezone.h"

// Per-subbasin arithmetic of the runoff concentration: travel-time zones and linear storages.
namespace runoffkernel
{

// The zone of a travel time given in seconds: whole time steps of stepMinutes, rounded up, so that
// exactly one step gives zone 1 and a second more zone 2.
double TravelTimeZone(double seconds, double stepMinutes);

// exp(-dt / k) of a linear storage with recession constant k (both in minutes); 0 without
// retention, so that the outflow equals the inflow.
double StorageConstant(double stepMinutes, double recessionMinutes, bool noRetention);

// Outflow of a linear storage after one step: a * old outflow + (1 - a) * inflow.
double StorageOutflow(double a, double oldOutflow, double inflow);

// Concentration of the outflow, the old outflow and the inflow mixed by their shares; 0 when the
// new outflow is not above 0.
double StorageConcentration(double a, double oldOutflow, double oldConcentration, double inflow,
                            double inflowConcentration, double newOutflow);

// Moves zones 2..last one place towards the outlet (n, sx and RelCellSum; zonenwert and rel stay)
// and empties the last zone. zones holds records 0..last; zone 0 is left alone.
void ShiftZones(FlowTimeZone* zones, int last);

// Sets zones 1..last as they stand at the end of a step in a steady state: n and RelCellSum of
// each zone scaled by factor (the contributions a step adds: one per sub-step on the instance that
// holds the pre-load, none elsewhere), then zone k takes the weight of every zone from k to last.
void PreloadZones(FlowTimeZone* zones, int last, double factor);

// sx / RelCellSum of a zone, 0 when it holds no weight.
double ZoneDepth(const FlowTimeZone& zone);

}  // namespace runoffkernel
