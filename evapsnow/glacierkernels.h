#pragma once

#include "evapsnow/snowkernels.h"

// The physics of glaciers: snow, firn and ice melt of the glacierized part of a cell, the firn
// layers, the linear reservoirs of glacier runoff and the yearly move of snow into the glacier.
// Water amounts are mm over the part of the cell they belong to, temperatures deg C.
namespace glacierkernel
{

// Melt per degree above the melt threshold and per step (mm/(deg C step)).
struct MeltFactors
{
    double snow = 0.0;  // snow on the glacier (methods 1, 2, 11, 12)
    double firn = 0.0;
    double ice = 0.0;  // debris included
};

// Methods 1 and 11 by degree days, 2, 12 and 13 with radiation times the seasonal factors:
// snow DDFsnow / spd or MF / spd + radiation Asnow, firn DDFfirn / spd or MF / spd + radiation
// Asnow, ice debris (DDFice / spd or MF / spd + radiation Aice).
MeltFactors Factors(bool withRadiation, double DDFsnow, double DDFfirn, double DDFice, double MF,
                    double stepsPerDay, double radiation, double Asnow, double Aice, double debris);

struct SnowMelt
{
    double melt = 0.0;      // mm taken from the solid storage
    double outflow = 0.0;   // mm leaving the pack
    double meltOnly = 0.0;  // outflow of a step with melt
};
// The snow of one part of a glacier cell by a melt index: snowfall and rainfall enter, and above
// t0 a pack that held water before the step melts by factor (t - t0), at most its solid storage;
// what exceeds the holding capacity CWH solid flows out.
SnowMelt IndexSnowStep(snowkernel::Pack& pack, double snowfall, double rainfall, double factor,
                       double t, double t0, double CWH);

struct IceFirnMelt
{
    double firn = 0.0;  // mm
    double ice = 0.0;   // mm
};
// Melt of a snow-free glacier part of the static methods: iceFirn is the "ice_firn" value (1 ice,
// 2 firn); excess = t - t0 > 0; snowMelt, the snow melt of the step, is taken off first.
IceFirnMelt StaticMelt(double iceFirn, double excess, const MeltFactors& factors, double snowMelt);
// The same for the dynamic methods: a part with firn melts firn, else ice.
IceFirnMelt DynamicMelt(bool hasFirn, double excess, const MeltFactors& factors, double snowMelt);

// Takes melt from the firn layers levels[1..layers], the youngest (1) first; a nodata layer counts
// as 0. levels[0] becomes the sum of the layers. Returns what no layer could cover: that much of
// the melt came from the ice below the firn.
double TakeFromFirn(double* levels, int layers, double melt, double nodata);

// The firn layers after a year: each moves one place down (the deepest becomes ice), the youngest
// is the snow left on the glacier; levels[0] becomes the sum of the layers.
void ShiftFirn(double* levels, int layers, double youngest, double nodata);

// Moves the snow of the unglacierized part above maxPack (solid and liquid in proportion) onto the
// glacierized part of share f (0 < f < 1) of the cell, where it covers f of the cell instead of
// 1 - f. Returns the excess taken (mm over the unglacierized part), 0 when there is none.
double MoveExcessSnow(snowkernel::Pack& open, snowkernel::Pack& glacier, double f, double maxPack);

// Outflow (mm per step over the glacierized area) of a linear reservoir with recession constant k
// (steps) after a step with input: outflow e^(-1/k) + (1 - e^(-1/k)) input. Its storage is
// outflow / (e^(1/k) - 1), so that the outflow of a step is input minus the storage's change.
double ReservoirStep(double outflow, double input, double k);

}  // namespace glacierkernel
