#pragma once

#include <string>

struct SoilRecord;

// The exchange of a soil column with the river channel of its cell through the clogged river bed.
// Per-layer arrays are indexed 1..n; fluxes are m/s over the cell, positive in the direction named.
namespace riverexchange
{

// The river of one cell and what the column step knows of it.
struct RiverCell
{
    double depth = 0.0;            // m, river bed below the surface
    double width = 0.0;            // m
    double kolmation = 0.0;        // 1/s, leakage coefficient of the bed
    double cellsize = 0.0;         // m
    double distance = 0.0;         // m, groundwater table minus surface (<= 0 below it)
    double water = 0.0;            // m, water depth in the channel
    bool infiltrate = false;       // water may enter the soil from the river
    double maxInfiltration = 0.0;  // m/s over the cell: what the channel can still give
};

struct Exchange
{
    double infiltration = 0.0;  // m/s, river to soil
    double exfiltration = 0.0;  // m/s, soil to river
};

// The grids that describe a cell's river, checked at set-up.
enum class RiverKey
{
    kDepth,
    kWidth,
    kKolmation,
};

// What a cell's value of key means.
enum class RiverValue
{
    kFits,
    kRefused,     // no meaning: the set-up ends
    kSurprising,  // a meaning, most likely not the one intended: a WARNING
    kWide,        // a width beyond the cell's size: taken as given, with a WARNING of its own
};

// A river exchanges water where its depth and width are both above 0; nodata or 0 in either is no
// river there, which a channel cell (link above 0) rarely means: surprising. A negative depth or
// width, a bed deeper than 1000 m and a width beyond 100 km have no meaning. A river wider than
// its cell exchanges over the width given (coarse grids over wide rivers): wide. A kolmation at
// or below 0 exchanges nothing (a sealed bed; below 0 surprising); a river's kolmation above
// 1 1/s has no meaning. NaN and infinities never.
RiverValue Judge(RiverKey key, double depth, double width, double kolmation, double link,
                 double cellsize, double nodata);
// The values that key has a meaning for, in the message that refuses a value.
std::string RangeText(RiverKey key);
// What the run does with a width judged wide, in the WARNING that names it.
std::string WideText(double cellsize);

// Exfiltration when the table stands above the bed, taken from the layers between the table and
// the bed down to their content at 3.45 m suction; infiltration when it stands at or below it,
// into the free pore space of the layers from the bed down to the table and then of those above
// the bed up to the river's water surface. gl: the layer of the table (a value below 1 counts as
// layer 1); x: the water step (s); thetaA, thetaB: two contents whose mean counts; z: the layer
// boundaries (z[0] the surface); h: the heads. in and out are overwritten for layers 1..n.
Exchange Compute(const RiverCell& river, const SoilRecord& soil, int n, int gl, double x,
                 const double* thetaA, const double* thetaB, const double* z, const double* h,
                 double* in, double* out);

}  // namespace riverexchange
