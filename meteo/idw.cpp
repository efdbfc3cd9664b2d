/*
 * Turns station values into a value at a point, by inverse distance weighting for a single point
 * or a block of eight, or by the nearest station, and picks, interpolates and applies scenario
 * values. The single-point weighting tests each station for validity itself, while the two block
 * versions rely on the caller's list of reporting stations; one reads stored weights, the other
 * computes them in vectors. Where no station has a weight they all answer -nodata - 1. No results
 * are kept between calls, and the caller supplies the arrays that receive weights and distances.
 */
#include "meteo/idw.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace interpolationkernel
{

double InverseDistanceValue(const Stations& stations, const IdwSettings& settings, double stretch,
                            double x, double y, double* weights)
{
    const double lowest = -settings.nodata;
    double weightSum = 0.0;
    for (int k = 1; k <= stations.count; ++k)
    {
        // A NaN value fails this comparison too, so its station gets weight 0 like one below the
        // limit.
        const double weight =
            stations.values[k] >= lowest
                ? StationWeight(settings, stretch, stations.x[k], stations.y[k], x, y)
                : 0.0;
        weights[k] = weight;
        weightSum += weight;
    }
    // Weights are not negative and cannot cancel, so a zero sum means that no station weighs;
    // returning here also avoids 0 / 0.
    if (weightSum == 0.0)
    {
        return lowest - 1.0;
    }
    double weightedSum = 0.0;
    for (int k = 1; k <= stations.count; ++k)
    {
        // Skipping zero weights keeps an infinite or NaN value of an excluded station out of the
        // sum, where its product with 0 would be NaN. With code 2000, stations 10 m and 20 m away
        // weigh 0.01 and 0.0025; their values 4 and 9 give 0.0625 / 0.0125 = 5.
        if (weights[k] > 0.0)
        {
            weightedSum += weights[k] * stations.values[k];
        }
    }
    return weightedSum / weightSum;
}

void InverseDistanceBlock(const double* weights, const double* ahead, const int* reporting,
                          int reportingCount, const double* values, double nodata, double* out)
{
    double weightSum[kBlockCells] = {};
    double weightedSum[kBlockCells] = {};
    bool finite = true;
    // One pass over the values decides for the whole block whether the loop without a branch per
    // lane may be used.
    for (int i = 0; i < reportingCount; ++i)
    {
        finite = finite && std::isfinite(values[reporting[i]]);
    }
    if (finite)
    {
        for (int i = 0; i < reportingCount; ++i)
        {
            // Station numbers start at 1 but the weights at 0: station 3 has its eight weights at
            // offsets 16 to 23.
            const std::size_t offset = static_cast<std::size_t>(reporting[i] - 1) * kBlockCells;
            const double value = values[reporting[i]];
            const double* w = weights + offset;
            // The hardware fetches this stream too late: the weights are read once per step.
            __builtin_prefetch(ahead + offset);
            // A station out of reach weighs +0 and adds a zero, which leaves both sums as they
            // are: they start at +0 and so never become -0.
            for (int lane = 0; lane < kBlockCells; ++lane)
            {
                weightSum[lane] += w[lane];
                weightedSum[lane] += w[lane] * value;
            }
        }
    }
    else
    {
        // An infinite value times a weight of 0 would not add a zero.
        for (int i = 0; i < reportingCount; ++i)
        {
            const double value = values[reporting[i]];
            const double* w = weights + static_cast<std::size_t>(reporting[i] - 1) * kBlockCells;
            for (int lane = 0; lane < kBlockCells; ++lane)
            {
                weightSum[lane] += w[lane];
                if (w[lane] > 0.0)
                {
                    weightedSum[lane] += w[lane] * value;
                }
            }
        }
    }
    const double missing = -nodata - 1.0;
    for (int lane = 0; lane < kBlockCells; ++lane)
    {
        out[lane] = weightSum[lane] == 0.0 ? missing : weightedSum[lane] / weightSum[lane];
    }
}

namespace
{

// Lanes of a block as a vector of kBytes bytes, the width of the target's vectors: the lanes
// are kBlockCells / (kBytes / 8) such vectors side by side. Each operation rounds exactly as on
// one double.
using Lanes2 = double __attribute__((vector_size(16)));
using Lanes4 = double __attribute__((vector_size(32)));
// 16 bytes select two doubles per vector; any other size selects four.
template <int kBytes>
using Lanes = std::conditional_t<kBytes == 16, Lanes2, Lanes4>;

// The body of InverseDistanceBlockRecomputed for one weight code and vector width, inlined into
// a function per width. No product and sum contract into one rounding (the build of this file
// forbids it).
template <bool kSquared, int kBytes>
[[gnu::always_inline]] inline void RecomputedBlock(const Stations& stations,
                                                   const IdwSettings& settings, double stretch,
                                                   const double* x, const double* y,
                                                   const int* reporting, int reportingCount,
                                                   double* out)
{
    using V = Lanes<kBytes>;
    // The block is cut into equal groups: 16 bytes give 4 groups of 2 lanes, 32 bytes give 2
    // groups of 4.
    constexpr int kWidth = kBytes / static_cast<int>(sizeof(double));
    constexpr int kGroups = kBlockCells / kWidth;
    V px[kGroups];
    V py[kGroups];
    // Copying instead of casting the pointers puts no alignment demand on x and y.
    std::memcpy(px, x, sizeof px);
    std::memcpy(py, y, sizeof py);
    const V zero = {};
    const V one = zero + 1.0;
    V weightSum[kGroups];
    V weightedSum[kGroups];
    for (int g = 0; g < kGroups; ++g)
    {
        weightSum[g] = zero;
        weightedSum[g] = zero;
    }
    for (int i = 0; i < reportingCount; ++i)
    {
        const int k = reporting[i];
        const double stationX = stations.x[k];
        const double stationY = stations.y[k];
        const double value = stations.values[k];
        for (int g = 0; g < kGroups; ++g)
        {
            const V dx = stretch * (stationX - px[g]);
            const V dy = stationY - py[g];
            V squared = dx * dx + dy * dy;
            // A vector comparison gives a mask, and the choice is made lane by lane. Only the
            // lanes whose point lies on the station get 1, as in StationWeight, and this must
            // happen before the division.
            squared = squared == 0.0 ? one : squared;
            // Divided in every lane and then chosen, as vectors divide.
            V weight;
            if constexpr (kSquared)
            {
                // No root is taken here, so maxDistance has to be in m² for this weight code,
                // while the other branch compares metres.
                weight = squared <= settings.maxDistance ? one / squared : zero;
            }
            else
            {
                // The roots are taken one lane at a time with the same std::sqrt that
                // StationWeight uses, which keeps the results equal to it bit for bit.
                double root[kWidth];
                std::memcpy(root, &squared, sizeof root);
                for (double& lane : root)
                {
                    lane = std::sqrt(lane);
                }
                V distance;
                std::memcpy(&distance, root, sizeof distance);
                weight = distance <= settings.maxDistance ? one / distance : zero;
            }
            weightSum[g] += weight;
            // A station out of reach adds nothing, also where its value is infinite.
            const V term = weight * value;
            weightedSum[g] += weight > 0.0 ? term : zero;
        }
    }
    const V missing = zero + (-settings.nodata - 1.0);
    for (int g = 0; g < kGroups; ++g)
    {
        // Lanes without any weight divide 0 by 0 here; the choice discards that NaN and puts the
        // missing value in its place.
        const V result = weightSum[g] == 0.0 ? missing : weightedSum[g] / weightSum[g];
        std::memcpy(out + g * kWidth, &result, sizeof result);
    }
}

using RecomputedFunction = void (*)(const Stations&, const IdwSettings&, double, const double*,
                                    const double*, const int*, int, double*);

template <bool kSquared>
void RecomputedSse2(const Stations& stations, const IdwSettings& settings, double stretch,
                    const double* x, const double* y, const int* reporting, int reportingCount,
                    double* out)
{
    RecomputedBlock<kSquared, 16>(stations, settings, stretch, x, y, reporting, reportingCount,
                                  out);
}

// The attribute permits AVX2 instructions in this function alone, and the inlined body is compiled
// for them. The rest of the file still runs on processors without AVX2, so this function may be
// reached only where WidestVectorWidth reports Avx2.
template <bool kSquared>
[[gnu::target("avx2")]] void RecomputedAvx2(const Stations& stations, const IdwSettings& settings,
                                            double stretch, const double* x, const double* y,
                                            const int* reporting, int reportingCount, double* out)
{
    RecomputedBlock<kSquared, 32>(stations, settings, stretch, x, y, reporting, reportingCount,
                                  out);
}

// The width is a run-time choice but the vector type a compile-time one, so both instantiations
// exist and a pointer to one of them is handed out.
template <bool kSquared>
RecomputedFunction RecomputedFor(VectorWidth width)
{
    return width == VectorWidth::Avx2 ? RecomputedAvx2<kSquared> : RecomputedSse2<kSquared>;
}

}  // namespace

VectorWidth WidestVectorWidth()
{
    return __builtin_cpu_supports("avx2") ? VectorWidth::Avx2 : VectorWidth::Sse2;
}

void InverseDistanceBlockRecomputed(VectorWidth width, const Stations& stations,
                                    const IdwSettings& settings, double stretch, const double* x,
                                    const double* y, const int* reporting, int reportingCount,
                                    double* out)
{
    // Every code other than 2000 is computed here as 1/d and settings.exponent is not read.
    // Callers must therefore ask RecomputesWeights first and send other exponents through stored
    // weights.
    const RecomputedFunction function =
        settings.weightCode == 2000 ? RecomputedFor<true>(width) : RecomputedFor<false>(width);
    function(stations, settings, stretch, x, y, reporting, reportingCount, out);
}

double NearestStationValue(const Stations& stations, double nodata, double x, double y,
                           double* squaredDistances)
{
    double result = -nodata - 1.0;
    // The start value is also a limit: a station more than 1e10 m away is not chosen.
    double nearest = 1e20;  // m²
    for (int k = 1; k <= stations.count; ++k)
    {
        if (stations.values[k] < -nodata)
        {
            // The squaredDistances entry of a skipped station keeps its earlier content, so it has
            // no meaning for this point.
            continue;
        }
        const double dx = stations.x[k] - x;
        const double dy = stations.y[k] - y;
        const double squared = dx * dx + dy * dy;
        squaredDistances[k] = squared;
        if (squared <= nearest)
        {
            nearest = squared;
            result = stations.values[k];
        }
    }
    return result;
}

// The two weights add up to 1 in both halves of the month, and the span between two mid-months is
// the length of the earlier month. Since days is a double, no division truncates.
double DayScenarioValue(const ScenarioRow& row, long day, long month, const int* daysPerMonth)
{
    // Column 2 + m holds month m.
    const auto monthly = [&row](long m) { return row.column[static_cast<std::size_t>(m + 2)]; };
    if (day <= 15)
    {
        // January looks back to December. On 10 March after a February of 28 days, February weighs
        // 6/28 and March 22/28.
        const long previous = month == 1 ? 12 : month - 1;
        const double days = daysPerMonth[previous];
        return monthly(previous) * (16.0 - day) / days +
               monthly(month) * (day + days - 16.0) / days;
    }
    // December looks ahead to January. On 20 March, March weighs 26/31 and April 5/31.
    const long next = month == 12 ? 1 : month + 1;
    const double days = daysPerMonth[month];
    return monthly(month) * (days - day + 15.0) / days + monthly(next) * (day - 15.0) / days;
}

double NearestScenarioValue(const ScenarioRow* rows, int count, double x, double y)
{
    double value = 0.0;
    // Rows farther away than the root of this, about 31,600 km, do not count; if no row is nearer,
    // the result stays 0.
    double nearest = 1e15;  // m²
    for (int i = 1; i <= count; ++i)
    {
        const double dx = rows[i].column[1] - x;
        const double dy = rows[i].column[2] - y;
        const double squared = dx * dx + dy * dy;
        if (squared <= nearest)
        {
            nearest = squared;
            value = rows[i].column[15];
        }
    }
    return value;
}

double ApplyScenario(double value, int szenMeth, double scenario)
{
    return szenMeth == 1 || szenMeth == 6 ? value + scenario : value * scenario;
}

double NeutralScenario(int szenMeth)
{
    // The list of adding methods must match the one in ApplyScenario, or the neutral value would
    // change the result: adding 1 shifts it and multiplying by 0 erases it.
    return szenMeth == 1 || szenMeth == 6 ? 0.0 : 1.0;
}

}  // namespace interpolationkernel
