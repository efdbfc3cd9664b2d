#pragma once

#include <array>
#include <span>
#include <vector>

// Channel water-level/discharge tables: for a logarithmic range of specific discharges the flow
// depth, velocity and travel time of a channel of rectangular main channel and flood plain, from
// Manning's formula. The routing step cuts each channel into sub-channels, delays each discharge
// by the table's delay and passes it through one linear storage for the main channel and one for
// the flood plain.

// Conversions between a discharge Q (m3/s) and a depth x (mm per time step) over an area A (km2)
// with the time step dt (minutes); every routing element converts through these.
inline double DischargeToDepth(double Q, double A, double dt)
{
    return Q * 0.06 * dt / A;
}
inline double DepthToDischarge(double x, double A, double dt)
{
    return x * A * 16.6666667 / dt;
}

// The ten channel values of a control-file entry, in file order.
inline constexpr int kChannelValueCount = 10;
using ChannelValues = std::array<double, kChannelValueCount>;
// Positions of the two storage constants among them.
inline constexpr int kStorageMainValue = 0;
inline constexpr int kStorageFloodValue = 1;

// A channel's parameters once the defaults of values <= 0 are applied.
struct ChannelParameters
{
    double storageMain = 0.0;   // time steps, k_m; exp(-1/k_m) once the table is built
    double storageFlood = 0.0;  // time steps, k_f; exp(-1/k_f) once the table is built
    double widthMain = 0.0;     // m, B_m
    double widthFlood = 0.0;    // m, B_f
    double depthMain = 0.0;     // m, bank-full depth H of the main channel
    double manningMain = 0.0;   // m^(1/3)/s, M_m
    double manningFlood = 0.0;  // m^(1/3)/s, M_f
    double sqrtSlope = 0.0;     // square root of the slope (1/1)
    double length = 0.0;        // m
    double area = 0.0;          // km2, catchment area of the channel
    double qmin = 0.0;          // l/s/km2
    double qmax = 0.0;          // l/s/km2
    double intervals = 0.0;     // N, a whole number
    double dln = 0.0;           // ln(qmax / qmin) / N
};

// Storage constants k_m, k_f (time steps), widths B_m, B_f (m), depth H (m), Manning coefficients
// M_m, M_f, slope I (1/1), length L (m) and area A (km2) as the entry gives them; every value <= 0
// takes its default (k 0.01 steps, widths and depth 0.1 m, Manning 1, sqrt(I) 0.0316, L 1 m, A
// 0.000001 km2).
ChannelParameters ChannelParametersFromEntry(const ChannelValues& values, double qmin, double qmax,
                                             double intervals);

// The table of one channel. Rows 1..N+1 of the row columns (row 0 unused) belong to the specific
// discharges qmin exp((i - 1) dln); row N+1 holds qmax.
struct wqtab
{
    int topRow = 0;                     // N + 1
    std::vector<double> q;              // l/s/km2
    std::vector<double> depthPerStep;   // mm per time step, the same discharge
    std::vector<double> discharge;      // m3/s, Q = q / 1000 A
    std::vector<double> velocity;       // m/s, mean of main channel and flood plain by discharge
    std::vector<double> velocityMain;   // m/s
    std::vector<double> velocityFlood;  // m/s, 0 without flooding
    std::vector<double> travelTime;     // h, L / v
    std::vector<double> radiusMain;     // m, hydraulic radius
    std::vector<double> radiusFlood;    // m
    std::vector<double> depthMain;      // m, flow depth in the main channel
    std::vector<double> depthFlood;     // m, flow depth on the flood plain
    std::vector<int> delay;             // sub-intervals of translation
    std::vector<double> floodShare;     // Qf / (Qm + Qf), 0 without flooding
    int subChannels = 0;                // P
    // Per sub-channel 1..P: the last occupied queue position, the flood-plain share of the
    // previous step and (Qaus[p][1..S]) its output per sub-interval in the previous step (mm per
    // time step).
    std::vector<int> lastOccupied;
    std::vector<double> qvzuq;
    std::vector<std::vector<double>> Qaus;
    int storageElements = 0;  // (largest delay + S) P
};

// Velocity (m/s) of discharge Q (m3/s) in a rectangular section of width B (m) by fixed-point
// iteration of v = M R^0.66667 sqrt(I), starting from velocity; stops when two iterates differ by
// at most tolerance or after maxIterations. Leaves the depth (m), hydraulic radius (m) and
// velocity of the last iterate in the out-parameters and returns the velocity.
double ManningVelocity(double Q, double B, double& depth, double& radius, double& velocity,
                       double M, double sqrtSlope, double tolerance, int maxIterations);

// Discharge split of one table row when the main channel overflows: the water level of main
// channel and flood plain is levelled in at most 50 passes.
struct FloodSplit
{
    double dischargeMain = 0.0;   // m3/s
    double dischargeFlood = 0.0;  // m3/s
    double velocityMain = 0.0;    // m/s
    double velocityFlood = 0.0;   // m/s
    double depthMain = 0.0;       // m
    double depthFlood = 0.0;      // m
    double radiusMain = 0.0;      // m
    double radiusFlood = 0.0;     // m
};
// Q (m3/s) in the channel p; startVelocity carries the main-channel velocity of the row above.
FloodSplit SplitDischarge(const ChannelParameters& p, double Q, double startVelocity);

// Fills rows 1..N+1 of a table whose row columns hold N + 2 entries; dt in minutes.
void ComputeTableRows(const ChannelParameters& p, double dt, wqtab& table);
// Sub-channels P for travel times t1 (row 1, the longest) and tTop (row N+1), in hours, so that no
// sub-channel spreads the table's travel times over more than one time step dt (minutes).
int SubChannelCount(double t1, double tTop, double dt);
// Delays of rows 1..N+1 in sub-intervals (S per time step) and the total storage elements.
void ComputeDelays(int S, double dt, wqtab& table);
// The row of a discharge x (mm per time step): the row of the next lower table discharge, row 1
// at or below qmin, row N+1 above qmax.
int FindTableRow(double dln, double qmin, double intervals, double x, double dt);
// exp(-1/k) of a storage constant k: the factor acts once per time step, so k counts in steps.
double StorageFactor(double k);

// How far the delays of tables, cut to whole sub-intervals (S per step of dt minutes), translate
// the tables' discharges short of their travel times: the largest shortfall over the rows (a
// fraction), and the smallest count of sub-intervals above S that brings every row of every table
// within `within` (0 while the worst row is within already). The shortfall does not fall steadily
// with the count (a delay cut at 797 may fall short at 799), so the count is searched for all the
// tables together: one that serves a channel alone can leave another short.
struct TranslationShortfall
{
    double worst = 0.0;
    long long subIntervals = 0;
};
TranslationShortfall CutTranslation(std::span<const wqtab* const> tables, int S, double dt,
                                    double within);
TranslationShortfall CutTranslation(const wqtab& table, int S, double dt, double within);

// Lays `from` consecutive queue values out over `to` positions that span the same time, as when
// a sub-channel's delay changes: the water in transit and the step's new water arrive over the
// new delay and the step instead of the old ones. Each target position takes the part of every
// source position that its span covers, so the water's sum is kept (to round-off) and no position
// is left empty. water[0..from-1] is the source's water; values[0..from-1] the flow written to
// target[0..to-1]: the water itself, or a tracer's concentrations (concentration true), whose
// mass is kept, a position taking the water-weighted mean of what it covers (the plain mean where
// it takes no water).
void RetimeValues(const double* water, const double* values, int from, double* target, int to,
                  bool concentration);

// Output of the two parallel linear storages of a sub-channel in one sub-interval: the main channel
// (factor cm) takes the share 1 - a of the inflow x, the flood plain (factor cf) the share a; o
// and aPrevious are the output and the flood-plain share of the same sub-interval in the previous
// step, so that the recursion runs from step to step. The factors act per time step, whatever its
// length: the storage constants of a daily model count in days, as parameter sets rely on.
//
// Together the two hold (c / (1 - c)) times their output, c = cm (1 - a) + cf a. When the share
// changes, the water they hold at the previous share is released at the rate of the new one, so
// that nothing is created or lost as the flood plain fills or drains.
inline double BlendedStorageOutput(double cm, double cf, double aPrevious, double a, double o,
                                   double x)
{
    const double previousRate = (1.0 - cm) * (1.0 - aPrevious) + (1.0 - cf) * aPrevious;
    if (a == aPrevious || !(previousRate > 0.0))
    {
        return cm * (1.0 - aPrevious) * o + (1.0 - cm) * (1.0 - a) * x + cf * aPrevious * o +
               (1.0 - cf) * a * x;
    }
    const double held = (cm * (1.0 - aPrevious) + cf * aPrevious) / previousRate * o;
    const double rate = (1.0 - cm) * (1.0 - a) + (1.0 - cf) * a;
    return rate * (x + held);
}
