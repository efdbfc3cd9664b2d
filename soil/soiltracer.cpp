#include "soil/soiltracer.h"

#include <algorithm>
#include <cmath>

namespace soiltracer
{

namespace
{

constexpr double kPassThrough = 0.99999;  // shares up to this pass water from above
constexpr double kDryLayer = 0.001;       // m3/m3 below which a layer's mass does not move
constexpr double kSecondsPerDay = 86400.0;

// A mass tracer's share of the surface's mass (concentration x mm, over the surface's water of
// surface m/s) that the macropore water of water m/s carries, at most at the concentration cap.
double MacroporeMass(double water, double surface, double mass, double cap, double S)
{
    return water > 0.0 ? std::min(surface > 0.0 ? water / surface * mass : 0.0, water * cap * S)
                       : 0.0;
}

}  // namespace

int TransportDepth(const Water& w)
{
    const int n = w.n;
    if (w.g >= n - 1)
    {
        return n;
    }
    int m = std::max(w.g + 1, 1);
    while (m < n && w.fill[m + 1] > 0.0)
    {
        ++m;
    }
    while (m < n && (w.riverIn[m + 1] > 0.0 || w.riverOut[m + 1] > 0.0))
    {
        ++m;
    }
    return m;
}

void ComputeShares(const Water& w, int m, Shares& s)
{
    for (int k = 1; k <= m; ++k)
    {
        const double held = w.thetaStart[k] > 0.0 ? w.thetaStart[k] * w.thickness[k] / w.dtw : 0.0;
        const double out = w.interflow[k] + w.withdrawal[k] - w.q[k] + w.riverOut[k];
        const double share = held > 0.0 && held < out ? held / out : 1.0;
        s.share[k] = share;
        s.interflow[k] = share * w.interflow[k];
        s.withdrawal[k] = share * w.withdrawal[k];
        s.riverOut[k] = share * w.riverOut[k];
        s.q[k] = share * w.q[k];
    }
}

Loads Move(const Water& w, int m, const Shares& s, const Tracer& t, double* C, double* Co)
{
    const int n = w.n;
    const double S = w.stepMs;
    const double dtw = w.dtw;
    const double* q = w.q;
    const double* dz = w.thickness;
    const double* th = w.theta;
    const double* tho = w.thetaStart;
    const double f = t.maxConc;
    const double cg = t.groundwater != nullptr ? *t.groundwater : 0.0;
    std::copy(C, C + n + 1, Co);
    Loads loads;
    double above = 0.0;       // the bottom flux of the layer above
    double macropores = 0.0;  // m/s
    for (int k = 1; k <= n && w.macropore != nullptr; ++k)
    {
        macropores += w.macropore[k];
    }
    // m/s of the surface's water: what stays on it, infiltrates and enters the macropores.
    const double surface = w.surfaceWater - q[0] + macropores;
    double intoMacropores = 0.0;  // mass the macropores took from the surface
    for (int k = 1; k <= m; ++k)
    {
        const bool pass = s.share[k] <= kPassThrough;
        double top = 0.0;
        double bottom = 0.0;
        double inter = 0.0;
        double withdrawn = 0.0;
        double river = 0.0;
        double evaporated = 0.0;
        if (t.evaporating)
        {
            // Concentrations times water (mm per step): the limited part of an outflow carries
            // the layer's own old value, the rest the new value of the level above.
            const auto carried = [&](double rate, double limited) {
                return pass ? (rate - limited) * C[k - 1] * S + limited * Co[k] * S
                            : rate * Co[k] * S;
            };
            top = k > 1 ? above : -q[0] * (q[0] < 0.0 ? Co[0] : Co[1]) * S;
            if (q[k] > 0.0)
            {
                bottom = k < n ? -q[k] * Co[k + 1] * S : 0.0;
            }
            else
            {
                bottom =
                    pass ? -s.q[k] * Co[k] * S - (q[k] - s.q[k]) * C[k - 1] * S : -q[k] * Co[k] * S;
            }
            inter = carried(w.interflow[k], s.interflow[k]);
            withdrawn = carried(w.withdrawal[k], s.withdrawal[k]);
            river = carried(w.riverOut[k], s.riverOut[k]);
            // The tracer leaves with the water that roots and the soil evaporate: the
            // concentration of what stays is the layer's.
            if (w.evapotranspiration != nullptr)
            {
                evaporated = w.evapotranspiration[k] * Co[k] * S;
            }
        }
        else
        {
            const auto own = [&](double rate)
            { return tho[k] > kDryLayer ? dtw * rate / dz[k] * Co[k] / tho[k] : 0.0; };
            // Mass carried by water passing through from the level above.
            const auto up = [&](double excess, bool anySurface)
            {
                if (k == 1)
                {
                    return (anySurface ? surface != 0.0 : surface > 0.0) ? excess / surface * C[0]
                                                                         : 0.0;
                }
                return th[k - 1] > 0.0 ? excess * S * C[k - 1] / (th[k - 1] * dz[k - 1] * 1000.0)
                                       : 0.0;
            };
            const auto carried = [&](double rate, double limited, bool anySurface)
            {
                double mass = own(pass ? limited : rate);
                if (pass && (k == 1 || tho[k - 1] > kDryLayer))
                {
                    mass += up(rate - limited, anySurface);
                }
                return std::min(mass, rate * f * S);
            };
            if (k > 1)
            {
                top = above;
            }
            else if (q[0] >= 0.0)
            {
                top = -std::min(own(q[0]), q[0] * f * S);
            }
            else
            {
                top = std::min(surface > 0.0 ? -q[0] / surface * Co[0] : 0.0, -q[0] * f * S);
            }
            if (q[k] > 0.0)
            {
                bottom = k < n ? std::max(tho[k + 1] > kDryLayer
                                              ? -dtw * q[k] / dz[k + 1] * Co[k + 1] / tho[k + 1]
                                              : 0.0,
                                          -q[k] * f * S)
                               : 0.0;
            }
            else
            {
                bottom = carried(-q[k], -s.q[k], false);
            }
            inter = carried(w.interflow[k], s.interflow[k], false);
            withdrawn = carried(w.withdrawal[k], s.withdrawal[k], false);
            river = carried(w.riverOut[k], s.riverOut[k], true);
        }
        if (w.groundwaterModel)
        {
            withdrawn -= cg * w.fill[k] * S;
        }
        const double in = w.riverIn[k] > 0.0 ? w.riverIn[k] * t.riverConc * S : 0.0;
        // Macropores take the surface's water straight into the layer, with its tracer;
        // groundwater irrigation takes its water from the saturated zone with the concentration
        // the irrigation gave it on the surface, so that the tracer moves and is not doubled.
        const double macro = w.macropore != nullptr ? w.macropore[k] : 0.0;  // m/s
        const double pumped =
            w.pumped != nullptr ? w.pumped[k] * t.pumped * S : 0.0;  // concentration x mm
        if (k == n && q[n] <= 0.0)
        {
            // What leaves through the bottom of the profile feeds the groundwater below; with a
            // closed bottom (no water) nothing leaves.
            withdrawn += bottom;
            bottom = 0.0;
        }
        if (t.evaporating)
        {
            C[k] = th[k] > 0.0
                       ? (Co[k] * dz[k] * tho[k] * 1000.0 + top - bottom - inter - withdrawn -
                          river - evaporated + in + macro * Co[0] * S - pumped) /
                             (th[k] * dz[k] * 1000.0)
                       : 0.0;
            loads.interflow += inter / S;
            loads.baseflow += withdrawn / S;
            loads.riverOut += river / S;
        }
        else
        {
            const double intoMacropore = MacroporeMass(macro, surface, Co[0], f, S);
            intoMacropores += intoMacropore;
            C[k] = Co[k] + top - bottom - inter - withdrawn - river + in + intoMacropore - pumped;
            if (k == 1)
            {
                C[0] -= top;
            }
            loads.interflow += inter;
            loads.baseflow += withdrawn;
            loads.riverOut += river;
        }
        above = bottom;
    }
    // What leaves the last moved layer downward enters the layer below it.
    if (m < n && above != 0.0)
    {
        const double water = th[m + 1] * dz[m + 1] * 1000.0;  // mm, the inflow included
        C[m + 1] = t.evaporating
                       ? (water > 0.0 ? (Co[m + 1] * (water + q[m] * S) + above) / water : 0.0)
                       : C[m + 1] + above;
    }

    // Layers below the moved ones hold their concentration over the water after the step: the
    // macropores' and the pumped water came in and left at the layer's own. Theirs is the
    // surface's and the one the irrigation gave the pumped water.
    for (int k = m + 1; k <= n; ++k)
    {
        const double macro = w.macropore != nullptr ? w.macropore[k] : 0.0;  // m/s
        const double pumped = w.pumped != nullptr ? w.pumped[k] : 0.0;       // m/s
        if (!(macro > 0.0 || pumped > 0.0))
        {
            continue;
        }
        if (t.evaporating)
        {
            C[k] += th[k] > 0.0 ? (macro * (Co[0] - Co[k]) - pumped * (t.pumped - Co[k])) * S /
                                      (th[k] * dz[k] * 1000.0)
                                : 0.0;
        }
        else
        {
            const double mass = MacroporeMass(macro, surface, Co[0], f, S);
            C[k] += mass - pumped * t.pumped * S;
            intoMacropores += mass;
        }
    }
    if (!t.evaporating)
    {
        C[0] -= intoMacropores;
    }

    // Loads and the saturated zone
    const int g = w.g;
    // m of aquifer below the profile. A first aquifer no thicker than the profile (the groundwater
    // model makes its first layer the profile's depth whatever the grid says) adds none: taken as
    // negative water it emptied the saturated zone of its tracer, and the aquifer with it.
    const double below = std::max(w.aquiferThickness - (w.geodetic[0] - w.geodetic[n]), 0.0);
    if (t.evaporating)
    {
        loads.interflow = w.interflowTotal > 0.0 ? loads.interflow / w.interflowTotal : 0.0;
        loads.baseflow = w.baseflow > 0.0 ? loads.baseflow / w.baseflow : 0.0;
        loads.riverOut =
            w.groundwaterModel && w.riverOutTotal > 0.0 ? loads.riverOut / w.riverOutTotal : 0.0;
        if (g <= n)
        {
            double mass = 0.0;
            double water = 0.0;
            for (int k = g; k <= n; ++k)
            {
                mass += C[k] * th[k] * dz[k];
                water += th[k] * dz[k];
            }
            if (w.groundwaterModel)
            {
                mass += cg * w.thetaSat[n] * below;
                water += w.thetaSat[n] * below;
            }
            const double mixed = water > 0.0 ? mass / water : 0.0;
            std::fill(C + g, C + n + 1, mixed);
            if (w.groundwaterModel && t.groundwater != nullptr)
            {
                *t.groundwater = mixed;
            }
        }
    }
    else if (g <= n)
    {
        double mass = 0.0;
        double water = 0.0;  // m
        for (int k = g; k <= n; ++k)
        {
            mass += C[k];
            water += th[k] * dz[k];
        }
        if (w.groundwaterModel)
        {
            mass += cg * w.thetaSat[g] * 1000.0 * below;
            water += w.thetaSat[g] * below;
        }
        for (int k = g; k <= n; ++k)
        {
            C[k] = water > 0.0 ? dz[k] * th[k] * mass / water : 0.0;
        }
        if (w.groundwaterModel && t.groundwater != nullptr)
        {
            *t.groundwater = water > 0.0 ? mass / water / 1000.0 : 0.0;
        }
    }

    if (t.decay != 1.0)
    {
        for (int k = 0; k <= n; ++k)
        {
            C[k] *= t.decay;
        }
    }
    return loads;
}

double DecayPerWaterStep(double halfTimeDays, double dtw)
{
    return halfTimeDays > 0.0 ? std::exp2(-dtw / (halfTimeDays * kSecondsPerDay)) : 1.0;
}

}  // namespace soiltracer
