/*
 * Moves water between a soil column and the river in its cell, limited both by what the clogged
 * bed lets through and by what each layer can give or hold. Judge and the two text functions serve
 * the check of the input grids; Compute does the exchange of one water step. Compute picks one
 * direction from the table's position against the bed, sets a total flux and hands it out layer by
 * layer through Take, which lowers the shared remainder. A call therefore fills in or out, never
 * both.
 */
#include "soil/riverexchange.h"

#include <algorithm>
#include <cmath>

#include "framework/valuerange.h"
#include "tables/soilrecord.h"

namespace riverexchange
{

namespace
{

// The first layer whose bottom lies at or below depth (m), at most n + 1 when none does.
int LayerReaching(const SoilRecord& soil, int n, double depth)
{
    // A depth exactly on a boundary belongs to the layer above it: with layers of 0.5 m, depth 1.0
    // gives 2 and depth 1.1 gives 3.
    double bottom = 0.0;
    for (int k = 1; k <= n; ++k)
    {
        bottom += soil.thickness[k];
        if (bottom >= depth)
        {
            return k;
        }
    }
    return n + 1;
}

// Takes at most the remaining flux from one layer; returns what it took.
double Take(double offer, double& remaining)
{
    // A negative offer, as from a layer drier than its wilting content, takes nothing, so a flux
    // cannot turn round. The inner max keeps the upper bound of clamp from falling below the lower
    // one.
    const double share = std::clamp(offer, 0.0, std::max(remaining, 0.0));
    remaining -= share;
    return share;
}

// m: no river bed lies a kilometre below its banks.
constexpr double kDeepestBed = 1000.0;
// 1/s: no bed passes a full head difference within a second.
constexpr double kLargestKolmation = 1.0;
// m: no river bed on earth is a hundred kilometres wide.
constexpr double kWidestRiver = 1e5;

}  // namespace

RiverValue Judge(RiverKey key, double depth, double width, double kolmation, double link,
                 double cellsize, double nodata)
{
    const bool depthGiven = depth != nodata;
    const bool widthGiven = width != nodata;
    const bool channel = link > 0.0;
    switch (key)
    {
        case RiverKey::kDepth:
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too.
            if (depthGiven && !(depth >= 0.0 && depth <= kDeepestBed))
            {
                return RiverValue::kRefused;
            }
            return channel && !(depthGiven && depth > 0.0) ? RiverValue::kSurprising
                                                           : RiverValue::kFits;
        case RiverKey::kWidth:
            if (widthGiven && !(width >= 0.0 && width <= kWidestRiver))
            {
                return RiverValue::kRefused;
            }
            // Tested after the range, so a refused width is never reported as merely wide; a width
            // equal to the cell size still fits.
            if (widthGiven && width > cellsize)
            {
                return RiverValue::kWide;
            }
            return channel && !(widthGiven && width > 0.0) ? RiverValue::kSurprising
                                                           : RiverValue::kFits;
        case RiverKey::kKolmation:
        {
            // The upper limit and the sign matter only with a river: -9999 fits in a cell without
            // one but is surprising in a cell with one.
            const bool river = depthGiven && widthGiven && depth > 0.0 && width > 0.0;
            if (!std::isfinite(kolmation) || (river && kolmation > kLargestKolmation))
            {
                return RiverValue::kRefused;
            }
            return river && kolmation < 0.0 ? RiverValue::kSurprising : RiverValue::kFits;
        }
    }
    return RiverValue::kFits;
}

std::string RangeText(RiverKey key)
{
    switch (key)
    {
        case RiverKey::kDepth:
            return "nodata or 0 (no river) or above 0 to " + ValueText(kDeepestBed) + " m";
        case RiverKey::kWidth:
            return "nodata or 0 (no river) or above 0 to " + ValueText(kWidestRiver) + " m";
        case RiverKey::kKolmation:
            return "a finite number, at most " + ValueText(kLargestKolmation) +
                   " 1/s where the cell has a river (depth and width above 0)";
    }
    return "";
}

std::string WideText(double cellsize)
{
    return "the river is wider than the cell's " + ValueText(cellsize) +
           " m: taken as given, it exchanges water over a bed larger than the cell";
}

Exchange Compute(const RiverCell& river, const SoilRecord& soil, int n, int gl, double x,
                 const double* thetaA, const double* thetaB, const double* z, const double* h,
                 double* in, double* out)
{
    Exchange result;
    // Cleared before the first return, so a cell without exchange leaves no fluxes of an earlier
    // step behind.
    for (int k = 1; k <= n; ++k)
    {
        in[k] = 0.0;
        out[k] = 0.0;
    }
    const double D = river.depth;
    const double W = river.width;
    if (!(D > 0.0 && W > 0.0) || n < 1)
    {
        return result;
    }
    // Must follow the test of n, since clamp needs its lower bound not above its upper one.
    gl = std::clamp(gl, 1, n);
    // A bed below the whole column would give n + 1; it exchanges with the last layer instead.
    const int m = std::min(n, LayerReaching(soil, n, D));
    const double bed = z[0] - D;  // m
    const double K = river.kolmation;
    const double dgw = river.distance;

    if (z[0] + dgw > bed)
    {
        const double dh = dgw + D;
        // The river is as long as the cell, so its bed area over the cell area is W / cellsize: K
        // 1e-5, dh 2, W 5 and cellsize 100 give 1e-6 m/s. A sealed bed leaves 0, and each Take
        // below then returns 0.
        double remaining = K > 0.0 ? K * dh * W / river.cellsize : 0.0;
        const double exfiltration = remaining;
        const double c = 0.5 * (thetaA[gl] + thetaB[gl]) - soil.WiltingContent(gl);
        if (gl < m)
        {
            // The three offers split the height between table and bed. With layers of 0.8 m, the
            // table at 0.5 m and the bed at 2 m, they cover 0.3, 0.8 and 0.4 m, together the 1.5 m
            // of dh.
            out[gl] = Take((dgw + z[0] - z[gl]) * c / x, remaining);
            for (int k = gl + 1; k <= m - 1; ++k)
            {
                out[k] = Take(soil.thickness[k] * c / x, remaining);
            }
            out[m] = Take(c * (z[m - 1] - bed) / x, remaining);
        }
        else
        {
            out[m] = Take(dh * c / x, remaining);
        }
        // What the layers could not supply is dropped, so the result equals the sum of out.
        result.exfiltration = exfiltration - remaining;
        return result;
    }

    if (!river.infiltrate || !(K > 0.0))
    {
        return result;
    }
    const double below = gl < m ? dgw + z[0] : h[m];  // m, head under the bed
    const double cell = river.cellsize * river.cellsize;
    double remaining = std::max(0.0, (bed + river.water - below) * K * W * river.cellsize) / cell;
    // The channel's remaining supply caps the flux before any layer is filled.
    remaining = std::min(remaining, river.maxInfiltration);
    if (!(remaining > 0.0))
    {
        return result;
    }
    const double infiltration = remaining;
    auto fill = [&](int k)
    {
        // Free pore space as a flux that would fill it within the step; a layer at or above
        // saturation gets 0.
        const double free =
            (soil.theta_sat[k] - 0.5 * (thetaA[k] + thetaB[k])) * soil.thickness[k] / x;
        in[k] = Take(free, remaining);
    };
    if (gl >= m)
    {
        for (int k = m; k <= gl && remaining > 0.0; ++k)
        {
            fill(k);
        }
    }
    if (remaining > 0.0)
    {
        const double surface = D - river.water;  // m, river's water surface below the ground
        const int j = surface <= 0.0 ? 1 : 1 + LayerReaching(soil, n, surface);
        // Runs upward from the bed, so a higher layer gets water only once those below it are
        // full.
        for (int k = m - 1; k >= j + 1; --k)
        {
            fill(k);
        }
    }
    result.infiltration = infiltration - remaining;
    return result;
}

}  // namespace riverexchange
