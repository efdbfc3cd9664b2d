/*
 * Works out the parts of a soil column's time step that lie beside the Richards solution, as free
 * functions that keep no state and change only the caller's data. Water and heat step counts are
 * found separately and then fitted to each other by CoupleSteps. Evapotranspiration runs in two
 * stages: DistributeEvapotranspiration splits the demand into per-layer fluxes without touching
 * theta, and WithdrawEvapotranspiration takes them out, cut to what the layers can give. RiseTable
 * and FallTable move water into or out of the saturated zone, and TableHeight and
 * SaturatedStorageChange work from the resulting contents and fills.
 */
#include "soil/soilcolumn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tables/soilrecord.h"

namespace soilcolumn
{

namespace
{

constexpr double kSaturatedShare = 0.9995;  // of theta_sat: a layer counts as saturated above it
constexpr double kRootZoneOffset = 1e-5;    // m
constexpr double kDepthTolerance = 1e-8;    // m
constexpr double kWholeProfile = 9999.0;    // m
constexpr double kUnsaturatedGap = 1e-4;    // m3/m3

}  // namespace

int WaterStepCount(int method, double subStepSeconds, double minStepSeconds, const SoilRecord& soil,
                   const double* theta, const double* liquid, double groundwaterLevel,
                   bool waterInput)
{
    if (method != 3)
    {
        return 1;
    }
    double critical = subStepSeconds;
    for (int k = 1; k <= soil.layerCount; ++k)
    {
        // groundwaterLevel is compared with layer numbers, so a level of 3 counts layers 1 and 2.
        // Layer 1 is exempt from the test and limits the step even with the table at the surface.
        if (k > 1 && !(groundwaterLevel > k))
        {
            break;
        }
        const double kr =
            waterInput ? 1.0 : soil.GetRelativeConductivity(k, theta[k], std::max(0.5, liquid[k]));
        // A layer that conducts nothing sets no limit, and the division below needs a Kr above 0.
        if (kr > 0.0)
        {
            critical = std::min(critical, soil.thickness[k] / (kr * soil.ksat[k]));
        }
    }
    // minStepSeconds bounds the divisor, not the final length: 3600 s with a critical time of 200
    // s and a minimum of 600 s gives 6 steps instead of 18, but a minimum of 1000 s gives 4 steps
    // of 900 s because of the rounding up.
    return std::max(
        1, static_cast<int>(std::ceil(subStepSeconds / std::max(minStepSeconds, critical))));
}

int HeatStepCount(double stepSeconds, double shortest, double longest, double topChange,
                  double airTemperature, double topTemperature)
{
    // Once the step is at most the shortest one the search ends, so the count is bounded.
    const int last = static_cast<int>(std::ceil(stepSeconds / std::min(shortest, longest))) + 1;
    int N = 1;
    for (; N < last; ++N)
    {
        const double length = stepSeconds / N;
        // The last test asks that the top layer's change per step, topChange / N, be at most a
        // quarter of the gap to the air. With 3600 s, longest 1800 s, shortest 60 s, a change of 4
        // K and a gap of 5 K, N = 3 allows 3.75 K and fails, N = 4 allows 5 K and is taken. A gap
        // of 0 drives the search to the shortest step.
        if (length <= longest &&
            (length <= shortest ||
             std::fabs(topChange) <= 0.25 * N * std::fabs(airTemperature - topTemperature)))
        {
            break;
        }
    }
    return N;
}

// The result keeps N = h * n, so each water step holds a whole number of heat steps and heat is
// never stepped more coarsely than water. n must be at least 1, as it divides.
StepCounts CoupleSteps(int n, int N)
{
    StepCounts s;
    if (N > 2 * n)
    {
        s.n = n;
        // The integer quotient plus one keeps N from being lowered: n = 2, N = 5 becomes N = 6
        // with h = 3. An exact multiple also goes up by one round, so n = 2, N = 6 becomes N = 8.
        s.N = (N / n + 1) * n;
        s.h = s.N / n;
    }
    else if (N > n)
    {
        // With at most twice as many heat steps as water steps, the water steps are raised to
        // match: n = 3, N = 5 gives 5 of both.
        s.n = N;
        s.N = N;
        s.h = 1;
    }
    else
    {
        s.n = n;
        s.N = n;
        s.h = 1;
    }
    return s;
}

int DistributeEvapotranspiration(const SoilRecord& soil, const RootParameters& parameters,
                                 double es, double dt, double& rootDepth, double v, double p,
                                 const double* theta, const double* geodetic, int n, int gwLayer,
                                 double* rootShare, double* weights, double* transpiration,
                                 double* evaporation)
{
    const double* dz = soil.thickness.data();
    rootDepth = std::max(rootDepth, dz[1]);
    const double R = rootDepth;
    const double bottom = geodetic[0] - R - kRootZoneOffset;
    int r = 0;
    double sum = 0.0;
    for (int k = 1; k <= n; ++k)
    {
        // The layer that holds the root end counts only with its rooted part d and closes the
        // loop. With layers of 0.1 m and R = 0.25 m, layer 3 gets d = 0.05 and its middle depth z
        // = 0.225. Roots deeper than the profile run out at layer n.
        const bool whole = geodetic[k] > bottom;
        const double d = whole ? dz[k] : geodetic[k - 1] - bottom - kRootZoneOffset;
        const double z = geodetic[0] - geodetic[k - 1] + d / 2.0;
        weights[k] = (parameters.rootDist * z / R + 1.0) * (1.0 - z / R) * (d / R);
        rootShare[k] = d / R;
        sum += weights[k];
        r = k;
        if (!whole)
        {
            break;
        }
    }
    for (int k = 1; k <= r; ++k)
    {
        // Normalising makes the weights sum to 1 whatever rootDist is. In the example above with
        // rootDist 0, the raw weights 0.32, 0.16 and 0.02 become 0.64, 0.32 and 0.04.
        weights[k] = sum != 0.0 ? weights[k] / sum : 0.0;
    }

    double unmet = 0.0;  // share of the weight no layer takes
    const SuctionPoint dryPoint = SuctionPoint::Locate(parameters.hReduDry);
    for (int k = 1; k <= r; ++k)
    {
        const double ts = soil.theta_sat[k];
        const double tr = soil.theta_res[k];
        double dry = soil.GetWaterContent(k, dryPoint);
        if (dry <= tr)
        {
            // The dry limit has to lie above theta_res, since the reduction below divides by their
            // difference. The substitute lies a third of the way up to theta_sat: 0.05 and 0.5
            // give 0.2.
            dry = (ts + 2.0 * tr) / 3.0;
        }
        const double wet = parameters.tReduWet * ts;
        double f = 1.0;
        if (theta[k] > wet)
        {
            // Falls linearly from 1 at the wet limit to limitReduWet at theta_sat; content above
            // theta_sat is treated as theta_sat. The test on ts avoids a zero span when tReduWet
            // is 1.
            f = ts > wet ? 1.0 + (parameters.limitReduWet - 1.0) * (std::min(theta[k], ts) - wet) /
                                     (ts - wet)
                         : parameters.limitReduWet;
        }
        else if (theta[k] < dry)
        {
            f = theta[k] > tr ? (theta[k] - tr) / (dry - tr) : 0.0;
        }
        if (f < 1.0)
        {
            const double lost = (1.0 - f) * weights[k];
            // Stress in one layer is compensated by the next one down, but only above the table
            // and inside the root zone. The next layer takes at most twice its own weight: with
            // 0.1 there and 0.3 lost, it rises to 0.3 and 0.1 becomes unmet. What it took is
            // reduced again by its own stress in the next pass, so the loop has to run downward.
            if (k < r && k < gwLayer)
            {
                if (lost <= 2.0 * weights[k + 1])
                {
                    weights[k + 1] += lost;
                }
                else
                {
                    unmet += lost - 2.0 * weights[k + 1];
                    weights[k + 1] *= 3.0;
                }
            }
            else
            {
                unmet += lost;
            }
            weights[k] -= lost;
        }
    }

    for (int k = 1; k <= n; ++k)
    {
        transpiration[k] = k <= r ? p * v * weights[k] : 0.0;
        evaporation[k] = 0.0;
    }
    double demand = unmet * p * v + es;
    double depth = 0.0;
    // Layer 1 takes part whatever EvapMaxDepth is; a deeper layer does so if its upper boundary
    // lies above that depth.
    for (int k = 1; k <= n && (k == 1 || depth < soil.EvapMaxDepth); ++k)
    {
        const double ts = soil.theta_sat[k];
        const double s = (ts - theta[k]) / ts;
        // The share taken falls with the square of the relative deficit, and the remainder passes
        // down: at half saturation a layer takes 0.75 of the demand and leaves 0.25 for the next.
        double e = (1.0 - s * s) * demand;
        if (theta[k] <= (transpiration[k] * v + e) * dt / dz[k])
        {
            e = theta[k] * (1.0 - v) * dz[k] / dt;
        }
        evaporation[k] = std::min(demand, e);
        demand -= evaporation[k];
        depth += dz[k];
    }
    return r;
}

Withdrawn WithdrawEvapotranspiration(const SoilRecord& soil, int rootLayers, int gwLayer, double dt,
                                     double* transpiration, const double* evaporation,
                                     double* theta, double* taken, double* takenEvaporation,
                                     int& evaporationDepth)
{
    const double* dz = soil.thickness.data();
    Withdrawn out;
    for (int k = 1; k <= rootLayers; ++k)
    {
        // Only layers below gwLayer come here; gwLayer itself is treated like an unsaturated
        // layer. gwLayer must be at least 1, because the search starts at that index.
        if (gwLayer < k)
        {
            // Roots in the saturated zone draw on the table from its top down.
            const double t3 = soil.WiltingContent(gwLayer);
            double wanted = transpiration[k] * dt;  // m of water
            double moved = 0.0;                     // m/s
            for (int j = gwLayer; j <= rootLayers && wanted > 0.0; ++j)
            {
                const double a = wanted / dz[j];
                // One limit, the wilting content of gwLayer, holds for the layers searched. What a
                // layer gives is booked in taken under j, the layer that lost the water, and not
                // under the root layer k that asked for it.
                if (theta[j] - a >= t3)
                {
                    theta[j] -= a;
                    taken[j] += wanted / dt;
                    moved += wanted / dt;
                    break;
                }
                // A layer already at the limit ends the search, so the rest of the demand is
                // dropped and not looked for further down.
                if (theta[j] <= t3)
                {
                    break;
                }
                const double given = (theta[j] - t3) * dz[j];
                theta[j] = t3;
                taken[j] += given / dt;
                moved += given / dt;
                wanted -= given;
            }
            // The flux is overwritten by what was really moved, so the caller sees the actual and
            // not the wanted transpiration.
            transpiration[k] = moved;
            out.transpiration += moved;
            continue;
        }
        // No layer gives water below theta_r, the top one included: roots and evaporation cannot
        // take the water the soil holds at any suction.
        const double floor = soil.theta_res[k];
        const double left = theta[k] - transpiration[k] * dt / dz[k];
        if (left < floor)
        {
            // The layer gives what it holds above theta_r and keeps theta_r; one already below
            // it gives nothing and keeps its content.
            transpiration[k] = std::max(theta[k] - floor, 0.0) * dz[k] / dt;
            theta[k] = std::min(theta[k], floor);
        }
        else
        {
            theta[k] = left;
        }
        taken[k] += transpiration[k];
        out.transpiration += transpiration[k];
    }
    // Evaporation comes after the roots and gets only what they left above theta_r. The first
    // layer without evaporation ends the loop.
    for (int k = 1; k <= rootLayers && evaporation[k] > 0.0; ++k)
    {
        const double floor = soil.theta_res[k];
        double e = evaporation[k];  // m/s
        const double left = theta[k] - e * dt / dz[k];
        if (left < floor)
        {
            e = std::max(theta[k] - floor, 0.0) * dz[k] / dt;
            theta[k] = std::min(theta[k], floor);
        }
        else
        {
            theta[k] = left;
        }
        takenEvaporation[k] += e;
        out.evaporation += e;
        evaporationDepth = std::max(evaporationDepth, k);
    }
    return out;
}

double MeanRelSoilMoisture(const SoilRecord& soil, const double* thickness, const double* theta,
                           int n, int mode, double top, double bottom, double nodata)
{
    if (bottom <= 0.0 || top < -1e-4)
    {
        return nodata;
    }
    double total = 0.0;
    for (int k = 1; k <= n; ++k)
    {
        total += thickness[k];
    }
    // Ending slightly inside the profile keeps rounding in the summed thicknesses from reaching
    // past the last layer.
    const double end = bottom == kWholeProfile ? total - kDepthTolerance
                                               : std::min(bottom, total - kDepthTolerance);
    if (end - top <= kDepthTolerance)
    {
        return 1.0;
    }
    double sum = 0.0;
    double layerTop = 0.0;
    for (int k = 1; k <= n && layerTop < end; ++k)
    {
        // Overlap of the layer with the interval; it is negative for layers wholly above top. For
        // a layer from 0.1 to 0.3 m and an interval from 0.05 to 0.2 m it is 0.1 m.
        const double length = std::min(layerTop + thickness[k], end) - std::max(layerTop, top);
        if (length > 0.0)
        {
            sum +=
                mode == 1 ? theta[k] * length : theta[k] / soil.theta_sat[k] * length / (end - top);
        }
        layerTop += thickness[k];
    }
    return sum;
}

double BaseflowFlux(double reductionFactor, double inverseDepth, double distance, int substeps,
                    double stepMs, int n)
{
    return reductionFactor * std::exp(inverseDepth * distance) / (substeps * stepMs * n);
}

int DeepestUnsaturated(const double* theta, const double* thetaSat, int n)
{
    // Layers just short of full count as saturated: with theta_sat 0.4 the limit is 0.3998. The
    // result 0 makes an upward loop from it run no pass, as in RiseTable, where the whole gain
    // then ends in fill[0].
    for (int k = n; k >= 1; --k)
    {
        if (theta[k] <= kSaturatedShare * thetaSat[k])
        {
            return k;
        }
    }
    return 0;
}

void RiseTable(double gain, double dtw, const double* thickness, const double* thetaSat, int n,
               double* theta, double* fill, double& thetaInLevel)
{
    const int b = DeepestUnsaturated(theta, thetaSat, n);
    if (b > 0)
    {
        thetaInLevel = theta[b];
    }
    double rest = gain;
    for (int k = b; k >= 1 && rest > 0.0; --k)
    {
        // Free pore space as a flux over the step. With 0.1 free, 0.2 m and 100 s it is 2e-4 m/s;
        // a gain of 3e-4 fills the layer and sends 1e-4 to the one above. Only visited layers get
        // a fill value, so the caller has to clear the others.
        const double capacity = (thetaSat[k] - theta[k]) * thickness[k] / dtw;
        if (rest >= capacity)
        {
            theta[k] = thetaSat[k];
            fill[k] = capacity;
            rest -= capacity;
            // A filled layer moves the table into the one above, whose content becomes the level
            // content. For layer 1 this reads theta[0], which must exist.
            thetaInLevel = theta[k - 1];
        }
        else
        {
            theta[k] += rest * dtw / thickness[k];
            fill[k] = rest;
            thetaInLevel = theta[k];
            rest = 0.0;
        }
    }
    fill[0] = rest;
}

double FallTable(double loss, double dtw, const double* thickness, const double* t3, int n,
                 double* theta, double* withdrawal, int& g, double& thetaInLevel)
{
    double rest = loss;
    for (int k = g; k <= n && rest > 0.0; ++k)
    {
        if (theta[k] > t3[k])
        {
            const double left = theta[k] - rest * dtw / thickness[k];
            if (left >= t3[k])
            {
                withdrawal[k] = rest;
                theta[k] = left;
                thetaInLevel = left;
                rest = 0.0;
                break;
            }
            withdrawal[k] = (theta[k] - t3[k]) * thickness[k] / dtw;
            theta[k] = t3[k];
            rest -= withdrawal[k];
        }
        // The table drops past a layer that is drained or already at t3. The loop took its start
        // from g once, so raising g here does not disturb k; if layer n is passed as well, g is
        // set back to n below.
        ++g;
        thetaInLevel = theta[std::min(k + 1, n)];
    }
    g = std::min(g, n);
    return rest;
}

double TableHeight(int r, double t, const double* theta, const double* thetaSat, const double* t3,
                   const double* geodetic)
{
    if (r == 1 && theta[1] > kSaturatedShare * thetaSat[1])
    {
        return geodetic[0];
    }
    if (thetaSat[r] - t > kUnsaturatedGap)
    {
        double height = geodetic[r];
        if (t > t3[r])
        {
            // The level content is read as a linear fill between t3 and theta_sat: with 0.1 and
            // 0.4, a content of 0.25 puts the table halfway up the layer. The two tests before it
            // keep the divisor above 0.
            height += (t - t3[r]) / (thetaSat[r] - t3[r]) * (geodetic[r - 1] - geodetic[r]);
        }
        return r > 1 ? std::min(height, geodetic[r - 1]) : height;
    }
    return geodetic[r - 1];
}

double SaturatedStorageChange(int oldLayer, int newLayer, double oldTable, double newTable,
                              double dtw, const double* geodetic, const double* theta,
                              const double* thetaSat, const double* thetaStart, const double* fill,
                              const double* thickness)
{
    const int a = oldLayer;
    const int b = newLayer;
    double s = 0.0;
    if (a == b)
    {
        const double h = std::min(oldTable, newTable);
        // Takes the content belonging to the lower of the two tables: the end state after a fall,
        // the start state after a rise.
        const double content = newTable <= oldTable ? theta[b] : thetaStart[b];
        const double open = geodetic[b - 1] - h;
        if (open != 0.0)
        {
            // The water left after filling the part below h gives the content of the open part.
            // With 0.2 m, content 0.3, theta_sat 0.4 and h 0.1 m above the layer's bottom, the
            // open part holds 0.2, so a rise of 0.05 m stores 10 mm.
            s = (thetaSat[b] - (thickness[b] * content - (h - geodetic[b]) * thetaSat[b]) / open) *
                (newTable - oldTable) * 1000.0;
        }
    }
    else if (a > b)
    {
        // Subtracting this step's fill gives the content the layer had before the table entered
        // it. The layers passed below count with their whole change.
        s = (thetaSat[b] - (theta[b] - dtw * fill[b] / thickness[b])) * (newTable - geodetic[b]) *
            1000.0;
        for (int k = b + 1; k <= a; ++k)
        {
            s += (theta[k] - thetaStart[k]) * thickness[k] * 1000.0;
        }
    }
    else
    {
        s = (geodetic[a] - oldTable) * (thetaSat[a] - theta[a]) * 1000.0;
        for (int k = a + 1; k <= b; ++k)
        {
            s -= (thetaStart[k] - theta[k]) * thickness[k] * 1000.0;
        }
    }
    return s;
}

void DumpFileName(char* buffer, int size, const DumpMarks& marks, int row, int column,
                  int waterStep, long year, long month, long day, long hour)
{
    int at = 0;
    auto append = [&](int written)
    {
        if (written > 0)
        {
            // snprintf returns the length the full text would need, even when it was cut. The
            // clamp keeps the position on the terminator, so the next write still has a valid
            // place and a size of at least 1.
            at = std::min(at + written, size - 1);
        }
    };
    buffer[0] = '\0';
    if (marks.heatLayer > 0)
    {
        append(std::snprintf(buffer + at, size - at, "heat(%d)_", marks.heatLayer));
    }
    if (marks.waterLayer > 0)
    {
        append(std::snprintf(buffer + at, size - at, "theta(%d)_", marks.waterLayer));
    }
    if (marks.groundwater)
    {
        append(std::snprintf(buffer + at, size - at, "dgw_"));
    }
    std::snprintf(buffer + at, size - at, "dump_row_%d_col_%d_substep_%d_%ld%02ld%02ld%02ld.dmp",
                  row, column, waterStep, year, month, day, hour);
}

bool DumpAllowed(std::uint64_t count, std::uint64_t maximum)
{
    // Counting starts at 0, so a maximum of 3 passes the counts 0, 1 and 2.
    return maximum == 0 || count < maximum;
}

double MacroporeInfiltration(const SoilRecord& soil, int n, double stepMs, double& inputFlux,
                             double* theta, double* macro)
{
    std::fill(macro, macro + n + 1, 0.0);
    const double excess = inputFlux - soil.PMacroThresh;  // m/s
    if (!(excess > 0.0) || n < 1)
    {
        return 0.0;
    }
    const double* dz = soil.thickness.data();
    const double depth = soil.MacroDepth;  // m
    if (depth - dz[1] / 2.0 <= 0.0)
    {
        return 0.0;
    }
    // The deepest layer whose centre lies above the macropore depth.
    int m = 1;
    double top = dz[1];  // m, depth of the lower boundary of layer m
    // With layers of 0.1, 0.2 and 0.3 m and a depth of 0.25 m, the centres lie at 0.05, 0.2 and
    // 0.45 m, so m = 2 and top = 0.3.
    while (m < n && top + dz[m + 1] / 2.0 < depth)
    {
        top += dz[m + 1];
        ++m;
    }
    double f = std::min(soil.MacroCapacity, excess);  // m/s
    double delivered = 0.0;                           // mm
    for (int k = m; k >= 1 && f > 0.0; --k)
    {
        const double centre = top - dz[k] / 2.0;
        top -= dz[k];
        const double capacity = soil.MacroCapacity * std::pow(soil.CapacityRedu, centre);  // m/s
        const double room = (soil.theta_sat[k] - theta[k]) * dz[k] * 1000.0;               // mm
        if (room <= 0.0)
        {
            continue;
        }
        const double wanted = stepMs * f;  // mm
        // Three outcomes: the pore room limits and the layer fills up, the remaining flux fits and
        // the loop ends, or the layer's capacity limits. When the capacity limits, the room is at
        // least that large, so theta does not pass theta_sat.
        if (wanted > room && room < stepMs * capacity)
        {
            theta[k] = soil.theta_sat[k];
            macro[k] = room / stepMs;
            f -= room / stepMs;
            delivered += room;
        }
        else if (f <= capacity)
        {
            theta[k] += wanted / (1000.0 * dz[k]);
            macro[k] = f;
            delivered += wanted;
            break;
        }
        else
        {
            theta[k] += capacity * stepMs / (1000.0 * dz[k]);
            macro[k] = capacity;
            f -= capacity;
            delivered += capacity * stepMs;
        }
    }
    // At most the excess is delivered, so apart from rounding the flux left for the matrix stays
    // at or above the threshold.
    inputFlux -= delivered / stepMs;
    return delivered;
}

}  // namespace soilcolumn
