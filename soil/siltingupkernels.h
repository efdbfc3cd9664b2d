#pragma once

#include <span>

#include "soil/siltingupsection.h"

// The silting-up of a bare soil surface per cell: the kinetic energy of rain on uncovered soil
// accumulates since the last tillage, and the infiltration capacity decays with it from I_0 to
// I_inf; water beyond the capacity runs off before the soil sees it.
namespace siltingkernel
{

// Grain-size fractions of a soil (0..1), in the order of the class constants.
struct GrainFractions
{
    double clay = 0.0;
    double silt = 0.0;
    double sand = 0.0;
    double stones[4] = {};
};

// Geometric mean grain diameter Dg [um] = 10^(0.5 sum f_k s_k).
double GrainDiameter(const GrainFractions& f);

// Days since the last tillage on dayOfYear; days[1..count] the tillage days in ascending order,
// days[0] the last of them - 366. 0 without tillage days; a result at or below 0 (the day of a
// tillage) is 0.3.
double DaysSinceTillage(int dayOfYear, std::span<const int> days, int count);

// Rain intensity [mm/h] of an input of water mm over dtMinutes.
double Intensity(double water, double dtMinutes);
// Days since the last step of an intensity above 0.05 mm/h.
double RainPause(double intensity, double pause, double dtMinutes);
// Kinetic energy per mm of rain [J/(m2 mm)] after Wischmeier and Smith: 11.89 + 8.73 log10(P)
// between 0.05 and 76.2 mm/h, 28.33 from 76.2 mm/h, 0 otherwise.
double UnitKineticEnergy(double intensity);

// Methods 1 and 2: the final capacity I_inf [mm/h] = B Dg^C (100 sand)^D and the silting
// disposition Cv = E (100 sand)^F Dg^G TSBB^H (0 without time since tillage).
double FinalCapacity(const SiltingUpParameters& p, double grainDiameter, double sand);
double Disposition(const SiltingUpParameters& p, double grainDiameter, double sand,
                   double daysSinceTillage);

// Energy on uncovered soil [J/m2] after this step: added to ek while the rain pause stays below
// minimumPause days, restarted by a longer pause, 0 without time since tillage.
double Energy(double ek, double daysSinceTillage, double minimumPause, double pause, double cover,
              double intensity, double unitEnergy, double dtMinutes);

// Capacity of the step [mm] = (exp(-Cv EK) (I_0 - I_inf) + I_inf) dt / 60.
double Capacity(double disposition, double energy, double initial, double final, double dtMinutes);

// Water input plus surface storage, split into what passes on to the soil and the direct runoff
// beyond capacity; no runoff where the land is not tilled.
struct WaterSplit
{
    double total = 0.0;   // mm, input + storage
    double passed = 0.0;  // mm
    double runoff = 0.0;  // mm, QDSU
};
WaterSplit SplitWater(double input, double storage, double capacity, bool tilled);

}  // namespace siltingkernel
