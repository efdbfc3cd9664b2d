/*
 * Computes heat conduction in a layered soil column, along with the thermal properties, frost and
 * thaw measures and start temperatures around it. FillConductionTerms has to run before
 * ThermalConductivity, which reads the powers it stores in the soil record. A time step then goes
 * one of two ways: HeatFluxes, TemperatureChange and ApplyTemperatureChange in that order for an
 * explicit step, or SolveHeatImplicit alone. Both count fluxes as positive upward and use the
 * upper layer's conductivity at an interface between layers. Layers run from 1 to n, and q[k]
 * belongs to the lower boundary of layer k.
 */
#include "soil/soilheat.h"

#include <algorithm>
#include <cmath>

#include "soil/samebits.h"
#include "tables/soilrecord.h"

namespace soilheat
{

namespace
{

constexpr double kSaturatedGap = 0.01;   // m3/m3 below theta_s at which the pores count as full
constexpr double kLiquidOnly = 0.99;     // liquid share above which the ice phase is left out
constexpr double kReferenceDepth = 1.0;  // m, depth of the TTOP
constexpr double kDaysPerYear = 365.0;

}  // namespace

void FillConductionTerms(SoilRecord& soil, double lamWat)
{
    const int n = soil.layerCount;
    // These powers depend only on soil constants and lamWat, so they are computed once here; a
    // change of any of these inputs requires another call.
    soil.dryConductionTerm.assign(n + 1, 0.0);
    soil.saturatedConductionTerm.assign(n + 1, 0.0);
    for (int k = 1; k <= n; ++k)
    {
        soil.dryConductionTerm[k] = std::pow(soil.DryThermalConduct[k], 1.0 - soil.theta_sat[k]);
        soil.saturatedConductionTerm[k] = std::pow(lamWat, soil.theta_sat[k]);
    }
}

double LayerConductivity(double thetaSat, double theta, double liquid, double lamSoil,
                         double lamWat, double lamIce, double matrixTerm, double waterTerm)
{
    // Nearly full pores are treated as having no air, which leaves a product of powers weighted by
    // volume share. Without ice the stored water term replaces the power of the actual theta, so
    // the result no longer varies with theta in this range.
    if (thetaSat - theta < kSaturatedGap)
    {
        if (liquid < kLiquidOnly)
        {
            return matrixTerm * std::pow(lamWat, liquid * theta) *
                   std::pow(lamIce, (1.0 - liquid) * theta);
        }
        return matrixTerm * waterTerm;
    }
    // Solid and water share the volume d; the air of the open pores conducts beside them.
    const double d = theta + (1.0 - thetaSat);
    // The exponents are shares of d, so they add up to 1 when the ice is included. With theta_sat
    // 0.4 and theta 0.2, all liquid, d is 0.8 and the exponents are 0.75 for the solid and 0.25
    // for the water.
    double solidAndWater =
        std::pow(lamSoil, (1.0 - thetaSat) / d) * std::pow(lamWat, liquid * theta / d);
    if (liquid < kLiquidOnly)
    {
        solidAndWater *= std::pow(lamIce, (1.0 - liquid) * theta / d);
    }
    return kAirConductivity * (thetaSat - theta) + d * solidAndWater;
}

void ThermalConductivity(double* lambda, const SoilRecord& soil, const double* liquid,
                         const double* theta, double lamWat, double lamIce)
{
    for (int k = 1; k <= soil.layerCount; ++k)
    {
        lambda[k] = LayerConductivity(soil.theta_sat[k], theta[k], liquid[k],
                                      soil.DryThermalConduct[k], lamWat, lamIce,
                                      soil.dryConductionTerm[k], soil.saturatedConductionTerm[k]);
    }
}

ConductivityMemory::ConductivityMemory(int n) : theta(n + 2), liquid(n + 2), lambda(n + 2, 0.0)
{
    Forget();
}

void ConductivityMemory::Forget()
{
    // Overwriting theta alone is enough, because a mismatch in either remembered input causes a
    // layer to be recomputed.
    std::fill(theta.begin(), theta.end(), samebits::kNothing);
}

void ThermalConductivity(double* lambda, const SoilRecord& soil, const double* liquid,
                         const double* theta, double lamWat, double lamIce,
                         ConductivityMemory& memory)
{
    for (int k = 1; k <= soil.layerCount; ++k)
    {
        // Only theta and liquid are compared. After a change of lamWat, lamIce or the soil record,
        // the caller has to call Forget, or the old conductivities are returned.
        if (!samebits::Same(theta[k], memory.theta[k]) ||
            !samebits::Same(liquid[k], memory.liquid[k]))
        {
            memory.theta[k] = theta[k];
            memory.liquid[k] = liquid[k];
            memory.lambda[k] = LayerConductivity(
                soil.theta_sat[k], theta[k], liquid[k], soil.DryThermalConduct[k], lamWat, lamIce,
                soil.dryConductionTerm[k], soil.saturatedConductionTerm[k]);
        }
        lambda[k] = memory.lambda[k];
    }
}

void LatentHeatContent(int n, const double* theta, const double* thetaRes, double latHeat,
                       double rhoWater, double* lat)
{
    for (int k = 1; k <= n; ++k)
    {
        // lat is input and output: it arrives holding a factor per layer and is scaled in place,
        // so a second call without refilling it would scale twice. Water at or below thetaRes
        // contributes nothing.
        lat[k] =
            theta[k] > thetaRes[k] ? (theta[k] - thetaRes[k]) * latHeat * rhoWater * lat[k] : 0.0;
    }
}

double NFactor(double curve, double landuseFreezing, double landuseThawing, double sectionFreezing,
               double sectionThawing, double airTemperature)
{
    // The first value given wins, in the order curve, land use, section. The curve value holds for
    // both seasons, while the others are picked by the sign of the air temperature, 0 counting as
    // thawing.
    if (NFactorGiven(curve))
    {
        return curve;
    }
    const bool freezing = airTemperature < 0.0;
    const double landuse = freezing ? landuseFreezing : landuseThawing;
    if (NFactorGiven(landuse))
    {
        return landuse;
    }
    return freezing ? sectionFreezing : sectionThawing;
}

void HeatFluxes(int n, double* q, const double* lambda, const double* dz, const double* T,
                double lowTemperature, double surfaceTemperature)
{
    // The boundary temperatures act half a layer away from the layer centre, hence the factor 2
    // over a single thickness. A surface colder than layer 1 gives a positive flux, which is heat
    // leaving upward.
    q[0] = -2.0 * lambda[1] * (surfaceTemperature - T[1]) / dz[1];
    for (int k = 1; k < n; ++k)
    {
        q[k] = -2.0 * lambda[k] * (T[k] - T[k + 1]) / (dz[k] + dz[k + 1]);
    }
    q[n] = -2.0 * lambda[n] * (T[n] - lowTemperature) / dz[n];
}

void TemperatureChange(int n, double* dT, const double* q, const double* dz, const double* C,
                       double seconds)
{
    for (int k = 1; k <= n; ++k)
    {
        // Heat entering through the lower boundary minus heat leaving through the upper one,
        // divided by the layer's heat capacity per area.
        dT[k] = (q[k] - q[k - 1]) * seconds / (dz[k] * C[k]);
    }
}

void ApplyTemperatureChange(int n, double* Tnew, const double* T, const double* dT, const double* q,
                            bool repair, double lowTemperature, double airTemperature)
{
    for (int i = n; i >= 1; --i)
    {
        // Tnew has to hold the temperatures the change is added to before the call.
        double t = Tnew[i] + dT[i];
        if (repair)
        {
            // The repair keeps a layer from overshooting the neighbours that drive it, judged by
            // the signs of its two fluxes. The bounds are read from T, so T and Tnew must be
            // separate arrays: the loop runs upward and would otherwise see a neighbour below that
            // has already changed.
            const double below = i == n ? lowTemperature : T[i + 1];
            const double above = i == 1 ? airTemperature : T[i - 1];
            const double g = q[i - 1];  // upper interface
            const double h = q[i];      // lower interface
            if (g >= 0.0 && h >= 0.0)
            {
                t = std::min(t, below);  // heated from below
            }
            else if (g >= 0.0)
            {
                t = std::max(t, std::min(above, below));  // loses heat both ways
            }
            else if (h < 0.0)
            {
                t = std::min(t, above);  // heated from above
            }
            else
            {
                t = std::min(t, std::max(above, below));  // heated from both sides
            }
        }
        Tnew[i] = t;
    }
}

void SolveHeatImplicit(int n, const ImplicitStep& step, const double* lambda, const double* C,
                       const double* dz, const double* T, double* lower, double* diagonal,
                       double* upper, double* rhs, double* x)
{
    const double dt = step.dt;
    // The heat carried by water counts only from method 12 on and when the caller supplies the
    // flux array.
    const bool water = step.method >= 12 && step.water != nullptr;
    const bool macropores = step.method >= 12 && step.macropore != nullptr;
    for (int i = 1; i <= n; ++i)
    {
        x[i] = 0.0;
        const double A = dt / (dz[i] * C[i]);
        const double KA = kWaterHeatCapacity * A;
        // Coupling to the neighbours (negative) and to the boundaries (positive). Water entering
        // from a neighbour or a boundary strengthens the coupling to where it comes from.
        double l = 0.0;
        double u = 0.0;
        double top = 0.0;
        double bottom = 0.0;
        if (i == 1)
        {
            top = 2.0 * dt * lambda[1] / (dz[1] * dz[1] * C[1]);
            // Water fluxes are positive upward as well, so a negative one at the upper boundary
            // brings water in from above. Outflow adds no term, because it leaves at the layer's
            // own temperature.
            if (water && step.water[0] < 0.0)
            {
                top -= step.water[0] * KA;
            }
        }
        else
        {
            l = -2.0 * dt * lambda[i - 1] / (dz[i] * (dz[i - 1] + dz[i]) * C[i]);
            if (water && step.water[i - 1] < 0.0)
            {
                l += step.water[i - 1] * KA;
            }
        }
        if (i == n)
        {
            bottom = 2.0 * dt * lambda[n] / (dz[n] * dz[n] * C[n]);
            if (water && step.water[n] > 0.0)
            {
                bottom += step.water[n] * KA;
            }
        }
        else
        {
            u = -2.0 * dt * lambda[i] / (dz[i] * (dz[i] + dz[i + 1]) * C[i]);
            if (water && step.water[i] > 0.0)
            {
                u -= step.water[i] * KA;
            }
        }
        const double macro = macropores ? step.macropore[i] * KA : 0.0;
        lower[i] = l;
        upper[i] = u;
        // l and u are at most 0 and top and bottom at least 0, so with macropore inflow not
        // negative the diagonal outweighs the off-diagonal terms by at least 1. This is why the
        // elimination below needs no pivoting.
        diagonal[i] = 1.0 - l - u + top + bottom + macro;
        rhs[i] = T[i] + top * step.surfaceTemperature + bottom * step.bottomTemperature +
                 macro * step.macroporeTemperature;
    }
    for (int i = 1; i < n; ++i)
    {
        // Forward elimination overwrites diagonal and rhs, so neither holds the original system
        // afterwards; back substitution then fills x from layer n upward.
        const double f = lower[i + 1] / diagonal[i];
        diagonal[i + 1] -= f * upper[i];
        rhs[i + 1] -= f * rhs[i];
    }
    x[n] = rhs[n] / diagonal[n];
    for (int i = n - 1; i >= 1; --i)
    {
        x[i] = (rhs[i] - upper[i] * x[i + 1]) / diagonal[i];
    }
}

double FrozenThreshold(const SoilRecord& soil, int layer, double saturation)
{
    const int steps = soil.freezingStepCount;
    const std::vector<double>& table = soil.liquidSaturation[layer];
    // The last step stays in force when no table entry is at or below the saturation, which yields
    // the full freezingLimit. With 10 steps and the first match at entry 3, the result is 0.3 of
    // freezingLimit.
    int l = steps;
    if (steps <= 1 || table[1] <= saturation)
    {
        l = 1;
    }
    else
    {
        for (int i = 2; i <= steps; ++i)
        {
            if (table[i] <= saturation)
            {
                l = i;
                break;
            }
        }
    }
    return l * soil.freezingLimit / steps;
}

double ThawDepth(int n, const double* T, const double* threshold, const double* geodetic,
                 double lowTemperature)
{
    double depth = 0.0;
    for (int k = 1; k < n; ++k)
    {
        // A later crossing overwrites an earlier one, so the deepest change from thawed to frozen
        // counts.
        if (T[k] > threshold[k] && T[k + 1] <= threshold[k])
        {
            const double zk = 0.5 * (geodetic[k - 1] + geodetic[k]);
            const double zk1 = 0.5 * (geodetic[k] + geodetic[k + 1]);
            const double gradient = (T[k + 1] - T[k]) / (zk1 - zk);
            // Interpolates between the layer centres; the depth is negative below ground. With
            // centres at -0.5 and -1.5 m, temperatures 2 and -2, threshold 0 and the surface at 0
            // m, the gradient is 4 and the depth is -1.0 m.
            depth = zk + (threshold[k] - T[k]) / gradient - geodetic[0];
        }
    }
    // A thawed last layer over a boundary temperature at or below its threshold means the change
    // lies at the bottom of the profile, so the whole profile counts as thawed.
    if (T[n] > threshold[n] && threshold[n] >= lowTemperature)
    {
        depth = geodetic[n] - geodetic[0];
    }
    return depth;
}

double FrozenThickness(int n, const double* T, const double* threshold, const double* geodetic,
                       const double* dz, double thawDepth, int groundwaterLayer)
{
    double frozen = 0.0;
    for (int k = std::max(1, groundwaterLayer); k <= n; ++k)
    {
        // Layers count whole or not at all, judged by their upper boundary and temperature;
        // thawDepth comes in negative, as ThawDepth returns it.
        if (geodetic[0] - geodetic[k - 1] > -thawDepth && T[k] <= threshold[k])
        {
            frozen += dz[k];
        }
    }
    return frozen;
}

bool OutsideNeighbours(double t, const double* values, int count, double margin, double& bound)
{
    // values needs at least one entry. bound is written only when the function returns true.
    double low = values[0];
    double high = values[0];
    for (int i = 1; i < count; ++i)
    {
        low = std::min(low, values[i]);
        high = std::max(high, values[i]);
    }
    if (t > high + margin)
    {
        bound = high;
        return true;
    }
    if (t < low - margin)
    {
        bound = low;
        return true;
    }
    return false;
}

double PhaseConductivity(double thetaSat, double theta, double lamSoil, double lamPhase)
{
    // The same mixture as in LayerConductivity for a single water phase, without its shortcut for
    // nearly full pores. d must be above 0.
    const double d = theta + 1.0 - thetaSat;
    return kAirConductivity * (thetaSat - theta) +
           d * std::pow(lamSoil, (1.0 - thetaSat) / d) * std::pow(lamPhase, theta / d);
}

double Ttop(double thawingDegreeDays, double freezingDegreeDays, double nThawing, double nFreezing,
            double lamThawed, double lamFrozen, double years)
{
    // Freezing degree days enter as a positive amount, since they are subtracted. lamFrozen and
    // years must not be 0.
    return (nThawing * lamThawed * thawingDegreeDays - nFreezing * lamFrozen * freezingDegreeDays) /
           (lamFrozen * years * kDaysPerYear);
}

int ReferenceLayer(int n, const double* dz)
{
    double depth = 0.0;
    for (int k = 1; k <= n; ++k)
    {
        depth += dz[k];
        // Picks the first layer whose lower boundary reaches the reference depth: layers of 0.3,
        // 0.4 and 0.5 m give layer 3. A shallower profile gives its last layer.
        if (depth >= kReferenceDepth)
        {
            return k;
        }
    }
    return n;
}

void StartProfile(int n, double ttop, double meanAnnual, double heatFlux, const double* dz,
                  const double* geodetic, const double* lamThawed, const double* lamFrozen,
                  double* T)
{
    // Without permafrost the profile starts from the mean annual temperature in layer 1 and warms
    // downward with the heat flux over the thawed conductivity. Each layer builds on the one above
    // it, so the loop must run downward.
    if (ttop >= 0.0)
    {
        T[1] = meanAnnual;
        for (int l = 2; l <= n; ++l)
        {
            T[l] = T[l - 1] + heatFlux * dz[l] / lamThawed[l];
        }
        return;
    }
    const int k = ReferenceLayer(n, dz);
    T[k] = ttop;
    for (int l = k + 1; l <= n; ++l)
    {
        T[l] = T[l - 1] + heatFlux * dz[l] / lamFrozen[l];
    }
    const double span = geodetic[0] - geodetic[k];
    for (int l = k - 1; l >= 1; --l)
    {
        // Linear between ttop at the lower boundary of layer k and meanAnnual at the surface,
        // taken at each layer's lower boundary. With boundaries at 0, -0.5 and -1.0 m, k = 2, ttop
        // -2 and meanAnnual 4, layer 1 gets 1.
        T[l] = span != 0.0 ? ttop + (meanAnnual - ttop) * (geodetic[l] - geodetic[k]) / span : ttop;
    }
}

}  // namespace soilheat
