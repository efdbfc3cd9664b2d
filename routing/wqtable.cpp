#include "routing/wqtable.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr double kDefaultStorage = 0.01;      // time steps
constexpr double kDefaultWidth = 0.1;         // m
constexpr double kDefaultDepth = 0.1;         // m
constexpr double kDefaultManning = 1.0;       // m^(1/3)/s
constexpr double kDefaultSqrtSlope = 0.0316;  // sqrt(0.001)
constexpr double kDefaultLength = 1.0;        // m
constexpr double kDefaultArea = 0.000001;     // km2

constexpr double kVelocityTolerance = 0.005;  // m/s
constexpr int kMaxIterations = 50;
constexpr int kMaxSplitPasses = 50;
constexpr double kLevelTolerance = 0.01;  // m
// The exponent of the hydraulic radius as the model has always used it, not 2/3.
constexpr double kRadiusExponent = 0.66667;
// Specific discharge (l/s/km2) per depth (mm) and minute of the time step.
constexpr double kSpecificPerDepth = 16666.668;
constexpr double kSmallestSpecific = 1e-7;  // l/s/km2, keeps the logarithm finite

// Above this many counts tried beyond S the search names a count that is sure to do.
constexpr long long kMaxSubIntervalsTried = 1000000;
constexpr double kLargestCount = 1e15;  // a count named, far beyond any table's need

// Sub-intervals of translation of travel time t (h) in one of P sub-channels, cut as the table's
// delays are.
double CutDelay(double S, double t, int P, double dt)
{
    return std::floor(S * (t / P / dt * 60.0));
}

// The largest shortfall of the cut translation against the travel time over the table's rows.
double WorstShortfall(const wqtab& table, double S, double dt)
{
    double worst = 0.0;
    for (int i = 1; i <= table.topRow; ++i)
    {
        const double t = table.travelTime[i];  // h
        if (t > 0.0)
        {
            const double translation =
                table.subChannels * CutDelay(S, t, table.subChannels, dt) / S * dt / 60.0;
            worst = std::max(worst, 1.0 - translation / t);
        }
    }
    return worst;
}

double OrDefault(double value, double fallback)
{
    return value <= 0.0 ? fallback : value;
}

}  // namespace

ChannelParameters ChannelParametersFromEntry(const ChannelValues& values, double qmin, double qmax,
                                             double intervals)
{
    ChannelParameters p;
    p.storageMain = OrDefault(values[0], kDefaultStorage);
    p.storageFlood = OrDefault(values[1], kDefaultStorage);
    p.widthMain = OrDefault(values[2], kDefaultWidth);
    p.widthFlood = OrDefault(values[3], kDefaultWidth);
    p.depthMain = OrDefault(values[4], kDefaultDepth);
    p.manningMain = OrDefault(values[5], kDefaultManning);
    p.manningFlood = OrDefault(values[6], kDefaultManning);
    p.sqrtSlope = values[7] <= 0.0 ? kDefaultSqrtSlope : std::sqrt(values[7]);
    p.length = OrDefault(values[8], kDefaultLength);
    p.area = OrDefault(values[9], kDefaultArea);
    p.qmin = qmin;
    p.qmax = qmax;
    p.intervals = intervals;
    p.dln = std::log(qmax / qmin) / intervals;
    return p;
}

double ManningVelocity(double Q, double B, double& depth, double& radius, double& velocity,
                       double M, double sqrtSlope, double tolerance, int maxIterations)
{
    for (int iteration = 1; iteration <= maxIterations; ++iteration)
    {
        const double v = velocity;
        const double wettedArea = v > 0.0 ? Q / v : 0.0;
        const double h = wettedArea / B;
        double next = 0.0;
        double r = 0.0;
        if (2.0 * h + B > 0.0)
        {
            r = wettedArea / (2.0 * h + B);
            next = r > 0.0 ? M * std::pow(r, kRadiusExponent) * sqrtSlope : 0.0;
        }
        depth = h;
        radius = r;
        velocity = next;
        if (std::fabs(v - next) <= tolerance)
        {
            break;
        }
    }
    return velocity;
}

FloodSplit SplitDischarge(const ChannelParameters& p, double Q, double startVelocity)
{
    FloodSplit s;
    s.dischargeMain = Q;
    s.velocityMain = startVelocity;
    ManningVelocity(s.dischargeMain, p.widthMain, s.depthMain, s.radiusMain, s.velocityMain,
                    p.manningMain, p.sqrtSlope, kVelocityTolerance, kMaxIterations);
    if (s.depthMain <= p.depthMain)
    {
        return s;
    }
    s.velocityFlood = s.velocityMain;
    s.depthFlood = 0.0;
    for (int pass = 1; pass <= kMaxSplitPasses; ++pass)
    {
        const double previous = s.depthMain;
        const double level = (s.depthFlood + s.depthMain + p.depthMain) * 0.5;
        s.depthMain = level;
        s.depthFlood = level - p.depthMain;
        const double drop = std::fabs(previous - level);
        const double exchanged =
            std::min(p.widthMain * drop * s.velocityMain, p.widthFlood * drop * s.velocityFlood);
        if (previous > level)
        {
            s.dischargeMain -= exchanged;
            s.dischargeFlood += exchanged;
        }
        else
        {
            s.dischargeMain += exchanged;
            s.dischargeFlood -= exchanged;
        }
        ManningVelocity(s.dischargeMain, p.widthMain, s.depthMain, s.radiusMain, s.velocityMain,
                        p.manningMain, p.sqrtSlope, kVelocityTolerance, kMaxIterations);
        ManningVelocity(s.dischargeFlood, p.widthFlood, s.depthFlood, s.radiusFlood,
                        s.velocityFlood, p.manningFlood, p.sqrtSlope, kVelocityTolerance,
                        kMaxIterations);
        if (std::fabs(s.depthMain - s.depthFlood - p.depthMain) <= kLevelTolerance)
        {
            break;
        }
    }
    return s;
}

void ComputeTableRows(const ChannelParameters& p, double dt, wqtab& table)
{
    // Rows are computed from the top down, each starting from the velocity of the row above.
    double exponent = std::log(p.qmax) + p.dln;
    double carriedVelocity = 1.0;  // m/s
    for (int i = table.topRow; i >= 1; --i)
    {
        exponent -= p.dln;
        const double q = std::exp(exponent);
        const double Q = q / 1000.0 * p.area;
        const FloodSplit s = SplitDischarge(p, Q, carriedVelocity);
        table.q[i] = q;
        table.depthPerStep[i] = 0.0036 * q * dt / 60.0;
        table.discharge[i] = Q;
        table.velocity[i] =
            s.dischargeFlood / Q * s.velocityFlood + s.dischargeMain / Q * s.velocityMain;
        table.velocityMain[i] = s.velocityMain;
        table.velocityFlood[i] = s.velocityFlood;
        table.travelTime[i] = p.length / table.velocity[i] / 3600.0;
        table.radiusMain[i] = s.radiusMain;
        table.radiusFlood[i] = s.radiusFlood;
        table.depthMain[i] = s.depthMain;
        table.depthFlood[i] = s.depthFlood;
        const double total = s.dischargeMain + s.dischargeFlood;
        table.floodShare[i] = total != 0.0 ? s.dischargeFlood / total : 0.0;
        carriedVelocity = s.velocityMain;
    }
}

int SubChannelCount(double t1, double tTop, double dt)
{
    const double stepHours = dt / 60.0;
    if (!(t1 > tTop + stepHours) || !std::isfinite(t1))
    {
        return 1;
    }
    int P = 2;
    while (t1 / P > tTop / P + stepHours)
    {
        ++P;
    }
    return P;
}

void ComputeDelays(int S, double dt, wqtab& table)
{
    int largest = 0;
    for (int i = 1; i <= table.topRow; ++i)
    {
        table.delay[i] =
            static_cast<int>(S * (table.travelTime[i] / table.subChannels / dt * 60.0));
        largest = std::max(largest, table.delay[i]);
    }
    table.storageElements = (largest + S) * table.subChannels;
}

int FindTableRow(double dln, double qmin, double intervals, double x, double dt)
{
    double row = 1.0;
    if (dln > 0.0)
    {
        const double q = x * kSpecificPerDepth / dt;
        row = std::ceil(std::log(std::max(q, kSmallestSpecific) / qmin) / dln);
        // Written so that a NaN discharge also falls in row 1.
        if (!(row >= 1.0))
        {
            row = 1.0;
        }
    }
    return static_cast<int>(std::min(row, std::floor(intervals + 1.0)));
}

double StorageFactor(double k)
{
    return std::exp(-1.0 / k);
}

TranslationShortfall CutTranslation(std::span<const wqtab* const> tables, int S, double dt,
                                    double within)
{
    TranslationShortfall result;
    const auto worstOf = [&](double count)
    {
        double worst = 0.0;
        for (const wqtab* table : tables)
        {
            worst = std::max(worst, WorstShortfall(*table, count, dt));
        }
        return worst;
    };
    result.worst = worstOf(S);
    if (result.worst <= within)
    {
        return result;
    }
    // A row whose delay is x sub-intervals before the cut is within once x >= 1 / within: the
    // cut takes less than one. So every count from the shortest travel time's bound on serves,
    // and the search ends there.
    long long bound = S + 1;
    for (const wqtab* table : tables)
    {
        double shortest = 0.0;  // h, of the rows with a travel time
        for (int i = 1; i <= table->topRow; ++i)
        {
            const double t = table->travelTime[i];
            if (t > 0.0 && (shortest == 0.0 || t < shortest))
            {
                shortest = t;
            }
        }
        if (shortest == 0.0)
        {
            continue;
        }
        const double perSubInterval = shortest / table->subChannels / dt * 60.0;  // per S
        bound =
            std::max(bound, static_cast<long long>(std::min(
                                std::ceil(1.0 / within / perSubInterval) + 1.0, kLargestCount)));
    }
    const long long tried = std::min(bound, S + kMaxSubIntervalsTried);
    for (long long candidate = S + 1; candidate <= tried; ++candidate)
    {
        if (worstOf(static_cast<double>(candidate)) <= within)
        {
            result.subIntervals = candidate;
            return result;
        }
    }
    result.subIntervals = bound;
    return result;
}

TranslationShortfall CutTranslation(const wqtab& table, int S, double dt, double within)
{
    const wqtab* tables[] = {&table};
    return CutTranslation(tables, S, dt, within);
}

void RetimeValues(const double* water, const double* values, int from, double* target, int to,
                  bool concentration)
{
    // In whole units: a source position is `to` long, a target position `from` long, so that the
    // overlaps of the two are exact.
    const long long sourceLength = to;
    const long long targetLength = from;
    long long at = 0;
    int i = 0;
    for (int j = 0; j < to; ++j)
    {
        const long long end = (j + 1) * targetLength;
        double taken = 0.0;  // water
        double mass = 0.0;   // water times concentration
        double mean = 0.0;   // concentration by span
        while (at < end)
        {
            const long long sourceEnd = (i + 1) * sourceLength;
            const long long stop = std::min(sourceEnd, end);
            const double part = static_cast<double>(stop - at) / static_cast<double>(sourceLength);
            taken += water[i] * part;
            if (concentration)
            {
                mass += water[i] * part * values[i];
                mean +=
                    values[i] * static_cast<double>(stop - at) / static_cast<double>(targetLength);
            }
            at = stop;
            if (at == sourceEnd)
            {
                ++i;
            }
        }
        if (!concentration)
        {
            target[j] = taken;
        }
        else
        {
            target[j] = taken != 0.0 ? mass / taken : mean;
        }
    }
}
