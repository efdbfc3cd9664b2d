#include "soil/soilstart.h"

#include <algorithm>
#include <cmath>

#include "tables/soilrecord.h"

namespace soilkernel
{

namespace
{

// The rounding of the cold start's layer formula.
constexpr double kColdStartRounding = 1.4999;
// Share of the saturated water content above which a layer counts as saturated.
constexpr double kSaturatedShare = 0.9995;
// A drain counts for the layer whose bottom lies at most this far above it (m).
constexpr double kDrainAllowance = 0.01;
constexpr double kWholeProfile = 9999.0;  // m
constexpr double kDepthTolerance = 1e-8;  // m
// Relative rounding of a depth read back from a grid file of six significant digits, and more.
constexpr double kWrittenTableRounding = 1e-5;

double Middle(const double* geodetic, const double* thickness, int k)
{
    return geodetic[k] + 0.5 * thickness[k];
}

}  // namespace

void GeodeticHeads(double surface, const double* thickness, int layers, double* geodetic)
{
    geodetic[0] = surface;
    for (int k = 1; k <= layers; ++k)
    {
        geodetic[k] = geodetic[k - 1] - thickness[k];
    }
}

bool ColdStartTableInProfile(int layers, double iniGwLevel)
{
    return layers >= 2 && iniGwLevel > 1.0;
}

int ColdStartGroundwaterLayer(int layers, double iniGwLevel)
{
    return static_cast<int>(std::floor((layers - 1) / iniGwLevel) + kColdStartRounding);
}

int GroundwaterLayerAtDepth(const double* geodetic, int layers, double depth)
{
    const double surface = geodetic[0];
    if (depth <= surface - geodetic[1])
    {
        return 0;
    }
    // A table the model left at the bottom of the profile comes back from its grid file rounded
    // (six significant digits in an ASCII grid), and the bottom itself is a difference of
    // elevations: within that rounding it is still the bottom, as written.
    const double bottom = surface - geodetic[layers];
    if (depth > bottom && depth <= bottom * (1.0 + kWrittenTableRounding))
    {
        depth = bottom;
    }
    for (int k = 2; k <= layers; ++k)
    {
        if (surface - geodetic[k] >= depth)
        {
            return k - 1;
        }
    }
    return -1;
}

void HydrostaticWaterContents(const SoilRecord& soil, const double* geodetic, int layers, int g,
                              double* theta)
{
    const double* thickness = soil.thickness.data();
    const double reference = Middle(geodetic, thickness, g + 1);
    theta[0] = soil.theta_sat[1];
    for (int k = 1; k <= layers; ++k)
    {
        theta[k] = k <= g ? soil.GetWaterContent(k, Middle(geodetic, thickness, k) - reference)
                          : soil.theta_sat[k];
    }
}

void HydraulicHeads(const SoilRecord& soil, const double* geodetic, const double* theta, int layers,
                    double* heads)
{
    heads[0] = geodetic[0];
    for (int k = 1; k <= layers; ++k)
    {
        heads[k] = 0.5 * (geodetic[k - 1] + geodetic[k]) - soil.GetSuction(k, theta[k]);
    }
}

GroundwaterTable FindGroundwaterTable(const SoilRecord& soil, const double* geodetic,
                                      const double* theta, int layers, bool coldStart,
                                      double distance)
{
    enum class State
    {
        kSearching,
        kSaturated,
        kDone,
    };
    GroundwaterTable table;
    table.thetaAbove = theta[1];
    table.distance = coldStart ? geodetic[layers] - geodetic[0] : distance;
    State state = State::kSearching;
    // From the bottom layer up: the table is the top of the saturated block at the bottom.
    for (int k = layers; k >= 1; --k)
    {
        const double saturated = soil.theta_sat[k];
        if (theta[k] > kSaturatedShare * saturated && state != State::kDone)
        {
            if (coldStart)
            {
                table.distance = geodetic[k - 1] - geodetic[0];
            }
            table.level = k;
            table.thetaAbove = theta[k - 1];
            state = State::kSaturated;
        }
        else if (state == State::kSaturated)
        {
            state = State::kDone;
        }
        else if (state == State::kSearching && saturated != theta[layers])
        {
            state = State::kDone;
        }
    }
    return table;
}

int DrainLayer(const double* geodetic, int layers, double drainDepth)
{
    const double depth = drainDepth - kDrainAllowance;
    if (!(depth > 0.0))
    {
        return 0;
    }
    for (int k = 1; k <= layers; ++k)
    {
        if (geodetic[0] - geodetic[k] >= depth)
        {
            return k;
        }
    }
    return -1;
}

double LowerBoundaryTemperature(double elevation, double baseTemperature, double lapseRate)
{
    return elevation * lapseRate + baseTemperature;
}

double SoilMoistureToDepth(const SoilRecord& soil, const double* thickness, const double* theta,
                           int layers, int mode, double depth)
{
    if (layers < 1)
    {
        return 1.0;
    }
    double profile = 0.0;
    for (int k = 1; k <= layers; ++k)
    {
        profile += thickness[k];
    }
    double d = depth;
    if (depth == kWholeProfile || depth > profile - kDepthTolerance)
    {
        d = profile - kDepthTolerance;
    }
    if (d <= kDepthTolerance)
    {
        return 1.0;
    }
    double sum = 0.0;
    double top = 0.0;  // depth of the current layer's top
    int k = 1;
    while (k <= layers && top + thickness[k] < d)
    {
        sum +=
            mode == 1 ? thickness[k] * theta[k] : thickness[k] / d * theta[k] / soil.theta_sat[k];
        top += thickness[k];
        ++k;
    }
    if (k <= layers && d - top > kDepthTolerance)
    {
        sum += mode == 1 ? theta[k] * (d - top) : theta[k] / soil.theta_sat[k] * (1.0 - top / d);
    }
    return sum;
}

double PumpableWater(const SoilRecord& soil, int level, int layers)
{
    double sum = 0.0;  // mm
    for (int k = std::max(level, 1); k <= layers - 1; ++k)
    {
        sum += (soil.theta_sat[k] - soil.WiltingContent(k)) * 1000.0 * soil.thickness[k];
    }
    return sum;
}

ExternalTableMove MoveGroundwaterTable(const SoilRecord& soil, const double* geodetic,
                                       double* theta, int layers, int level, double table,
                                       double external)
{
    const double* g = geodetic;
    const int f = std::clamp(level, 1, layers);
    // Drainable water content of layer k: what a falling table leaves behind is held at 3.45 m.
    auto drainable = [&soil](int k) { return soil.theta_sat[k] - soil.WiltingContent(k); };
    ExternalTableMove move;
    double c = std::min(external, g[0]);
    if (c < table)
    {
        int n = f;
        while (n <= layers && g[n] > c)
        {
            ++n;
        }
        if (n > layers)
        {
            c = g[layers];
            n = layers;
        }
        double w = 0.0;  // m, removed
        if (n == f)
        {
            w = drainable(f) * (table - c);
            theta[f] -= w / soil.thickness[f];
        }
        else
        {
            w = drainable(f) * (table - g[f]);
            theta[f] -= w / soil.thickness[f];
            for (int k = f + 1; k < n; ++k)
            {
                theta[k] -= drainable(k);
                w += drainable(k) * soil.thickness[k];
            }
            const double part = drainable(n) * (g[n - 1] - c);  // m
            theta[n] -= part / soil.thickness[n];
            w += part;
        }
        move.level = n;
        move.water = -w;
    }
    else
    {
        double w = 0.0;  // m, added
        int u = f;
        if (f > 1 && c > g[f - 1])
        {
            while (u > 1 && c > g[u - 1])
            {
                --u;
            }
            // The layer of the old table and those the table passes are saturated, and each books
            // the water it takes, so that the balance closes.
            for (int k = u + 1; k <= f; ++k)
            {
                w += (soil.theta_sat[k] - theta[k]) * soil.thickness[k];
                theta[k] = soil.theta_sat[k];
            }
        }
        const double rise = u == f ? c - table : c - g[u];  // m within layer u
        const double old = theta[u];
        theta[u] = std::min(soil.theta_sat[u],
                            theta[u] + rise * (soil.theta_sat[u] - old) / soil.thickness[u]);
        w += (theta[u] - old) * soil.thickness[u];
        move.level = u;
        move.water = w;
    }
    move.table = c;
    return move;
}

double ProfileWater(const double* thickness, const double* theta, int layers)
{
    double sum = 0.0;
    for (int k = 1; k <= layers; ++k)
    {
        sum += theta[k] * thickness[k];
    }
    return sum;
}

}  // namespace soilkernel
