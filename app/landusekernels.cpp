/*
 * Works out one cell's land-use parameters from its record's curves, limits them to usable ranges,
 * and advances the cell's phenology by one day. The phenology rules keep their state in the
 * caller's grids through pointers, so each call continues from the sums and days the previous one
 * left. Resets and some thresholds are tied to a single day of year by equality, so the calls must
 * step through the days one by one. ApplyPhenology picks one rule per call, and the rules share
 * the helpers for stress, forcing rates and day lists.
 */
#include "app/landusekernels.h"

#include <cmath>

namespace landusekernel
{

namespace
{

// Smallest root depth and roughness length the sub-models are given (m): both end up in
// logarithms and divisions.
constexpr double kMinimumRootDepth = 0.01;        // m
constexpr double kMinimumRoughnessLength = 0.01;  // m

// Cool days in a row after which leaf fall starts regardless of the fix-point day.
constexpr double kLeafFallDays = 5.0;

bool HasBit(const LanduseRecord& record, int bit)
{
    return (record.ParameterMask & bit) != 0;
}

// Without a root-zone moisture the term is 0, which makes StressedIncrement return the plain rate.
double Stress(const LanduseRecord& record, const PhenologyDay& day)
{
    return day.hasRootZoneMoisture ? WaterStressTerm(day.rootZoneMoisture, record.HReduDry) : 0.0;
}

// A record's curves reach fix point n; the lists a rule reads must have n + 1 elements.
bool ListsFit(const LanduseRecord& record, bool withThresholds)
{
    // Element 0 is not a fix point, so 4 fix points need 5 elements. A negative count would wrap
    // in this cast, but the test for at least 1 below rejects it before any size is compared.
    const auto needed = static_cast<std::size_t>(record.FixPointCount) + 1;
    return record.FixPointCount >= 1 && record.JulDays.size() >= needed &&
           (!withThresholds || record.ForcingThreshold.size() >= needed);
}

void ResetListToJulDays(const LanduseRecord& record, const DayList& list)
{
    if (!list.Present() || !ListsFit(record, false))
    {
        return;
    }
    // Level 0 holds no fix-point day and keeps its value.
    for (int i = 1; i <= record.FixPointCount; ++i)
    {
        list[i] = record.JulDays[i];
    }
}

}  // namespace

// Values whose bit is clear are left untouched, so the caller must have filled them beforehand. A
// failing curve does not end the function: the remaining curves are still evaluated, all with the
// same fault object.
void EvaluateLayerValues(const LanduseRecord& record, const CurveDate& date, const CellPlace& cell,
                         LayerValues& values, CurveFault& fault) noexcept
{
    const int d = date.dayOfYear;
    const int k = cell.layer;
    const int i = cell.row;
    const int j = cell.column;
    const double z = cell.altitude;
    if (HasBit(record, kRootDepthBit))
    {
        values.rootDepth = record.RootDepthAtDay(d, k, i, j, z, fault);
    }
    if (HasBit(record, kLeafAreaIndexBit))
    {
        values.leafAreaIndex = record.LeafAreaIndexAtDay(d, k, i, j, z, fault);
    }
    if (HasBit(record, kVegetationCoverBit))
    {
        values.vegetationCover = record.VegetationCoverAtDay(d, k, i, j, z, fault);
    }
    // The date forms follow the monthly values of methods 0 and 1 and the curves otherwise.
    if (HasBit(record, kCanopyResistanceBit))
    {
        values.canopyResistance =
            record.GetCanopyResistance(date.day, date.month, date.year, k, i, j, z, fault);
    }
    if (HasBit(record, kInterceptionResistanceBit))
    {
        values.interceptionResistance =
            record.GetInterceptionResistance(date.day, date.month, date.year, k, i, j, z, fault);
    }
    if (HasBit(record, kRoughnessLengthBit))
    {
        values.roughnessLength = record.RoughnessLengthAtDay(d, k, i, j, z, fault);
    }
}

void EvaluateSurfaceValues(const LanduseRecord& record, const CurveDate& date,
                           const CellPlace& cell, double& albedo, double& evaporationResistance,
                           CurveFault& fault) noexcept
{
    if (HasBit(record, kEvaporationResistanceBit))
    {
        // The layer is fixed at 1 whatever cell.layer says, because these two parameters exist
        // once per cell.
        evaporationResistance = record.GetEvaporationResistance(
            date.day, date.month, date.year, 1, cell.row, cell.column, cell.altitude, fault);
    }
    if (HasBit(record, kAlbedoBit))
    {
        albedo = record.AlbedoAtDay(date.dayOfYear, 1, cell.row, cell.column, cell.altitude, fault);
    }
}

namespace
{

// The limits the start values and the daily values share. A NaN passes unchanged: no comparison
// with it holds.
void LimitCommonValues(LayerValues& values) noexcept
{
    if (values.rootDepth < kMinimumRootDepth)
    {
        values.rootDepth = kMinimumRootDepth;
    }
    if (values.vegetationCover < 0.0)
    {
        values.vegetationCover = 0.0;
    }
    if (values.vegetationCover > 1.0)
    {
        values.vegetationCover = 1.0;
    }
    if (values.leafAreaIndex < 0.0)
    {
        values.leafAreaIndex = 0.0;
    }
    if (values.interceptionResistance < 0.0)
    {
        values.interceptionResistance = 0.0;
    }
}

}  // namespace

void LimitStartValues(LayerValues& values) noexcept
{
    LimitCommonValues(values);
    if (values.canopyResistance < 0.0)
    {
        values.canopyResistance = 0.0;
    }
    // Stricter than the daily limit: a roughness length of 0.005 m becomes 0.01 here but passes
    // LimitDailyValues unchanged, which replaces only values of 0 or below.
    if (values.roughnessLength < kMinimumRoughnessLength)
    {
        values.roughnessLength = kMinimumRoughnessLength;
    }
}

void LimitDailyValues(LayerValues& values) noexcept
{
    LimitCommonValues(values);
    if (values.roughnessLength <= 0.0)
    {
        values.roughnessLength = kMinimumRoughnessLength;
    }
}

double WaterStressTerm(double rootZoneMoisture, double hReduDry) noexcept
{
    if (rootZoneMoisture < hReduDry)
    {
        return 0.0;
    }
    // With hReduDry 50, a moisture of 100 gives 50 / 100 = 0.5. The term reaches 1 at 150 and is
    // not capped above it. hReduDry must differ from 150.
    return (rootZoneMoisture - hReduDry) / (150.0 - hReduDry);
}

double StressedIncrement(double rate, double waterStress, double stressFactor) noexcept
{
    // A rate of 10 with stress 0.5 and factor 0.2 becomes 10 * 1.1 = 11. A factor of 0 or below
    // switches the stress off.
    return stressFactor > 0.0 ? rate * (1.0 + waterStress * stressFactor) : rate;
}

double SigmoidForcingRate(double t, double baseTemperature) noexcept
{
    if (t <= baseTemperature)
    {
        return 0.0;
    }
    // Reaches half its ceiling, 14.2, at 18.4 degrees above the base temperature and approaches
    // 28.4 beyond. Just above the base it is already about 0.9, so the rate steps up from 0 there.
    return 28.4 / (1.0 + std::exp(-0.185 * (t - baseTemperature - 18.4)));
}

double ChillingUnits(double t, double offset1, double baseTemperature, double offset2) noexcept
{
    // Together with the next test this keeps both divisors from being 0: the rising branch is
    // reached only with offset1 below the optimum, the falling one only with offset2 above it. For
    // offsets -5 and 15 and an optimum of 5, both 0 and 10 degrees give 0.5.
    if (t <= offset1 || t >= offset2)
    {
        return 0.0;
    }
    if (t <= baseTemperature)
    {
        return (t - offset1) / (baseTemperature - offset1);
    }
    return (t - offset2) / (baseTemperature - offset2);
}

int FirstOpenFixPoint(const DayList& list, int n, int dayOfYear) noexcept
{
    for (int i = 1; i <= n; ++i)
    {
        const double listed = list[i];
        // Negative and zero entries count as open, and so does a fix point listed for today. With
        // days 90, 130 and -1, day 130 still yields 2 and day 131 yields 3.
        if (!(listed > 0.0 && listed < dayOfYear))
        {
            return i;
        }
    }
    return n;
}

void StartOnList(const LanduseRecord& record, const DayList& list, int dayOfYear) noexcept
{
    const int n = record.FixPointCount;
    if (!list.Present() || !ListsFit(record, false))
    {
        return;
    }
    const int q = FirstOpenFixPoint(list, n, dayOfYear);
    // When all fix points have passed, q is n and the last one is overwritten.
    list[q] = dayOfYear;
    if (q < n)
    {
        // The fix point after the start counts its days from the start.
        list[q + 1] = dayOfYear + record.JulDays[q + 1];
    }
}

void ShiftListTo(const DayList& list, int n, int j, int dayOfYear) noexcept
{
    if (!list.Present() || j < 1 || j > n)
    {
        return;
    }
    const double d = dayOfYear;
    if (j < n)
    {
        // Must come before list[j] is overwritten, since the shift is measured from its old day.
        // Moving fix point 3 from 280 to 270 takes fix point 4 from 300 to 290; later ones stay.
        list[j + 1] += d - list[j];
    }
    list[j] = d;
    for (int i = 1; i < j; ++i)
    {
        const double value = list[i];
        if (value > d || value < 0.0 || value < list[i - 1])
        {
            list[i] = d - 1.0;
        }
    }
}

void PhenologyForcing(const LanduseRecord& record, const PhenologyDay& day,
                      const PhenologyState& state) noexcept
{
    const int d = day.dayOfYear;
    double& f = *state.forcingSum;
    double& s = *state.startDay;
    // Forcing adds up only until the start is found; afterwards the negative marker is gone and
    // the sum rests until the reset.
    if (s < 0.0 && d >= record.DP1_t1_dorm)
    {
        f += StressedIncrement(SigmoidForcingRate(day.meanTemperature, record.DP1_T_Bf),
                               Stress(record, day), record.StressFactorDynPhen);
        if (f > record.FStar)
        {
            s = d;
            // Methods 5 and 6 get here when PhenologyActive sends them to this rule; their curves
            // read the day list, so the start has to be entered there too.
            if (record.Method == 5 || record.Method == 6)
            {
                StartOnList(record, state.dayList, d);
            }
        }
    }
    // Runs after the forcing step, so a start found on the reset day itself is discarded.
    if (d == record.JDReset_TStart)
    {
        f = 0.0;
        s = kNotStarted;
        if (state.leafFallStart != nullptr)
        {
            *state.leafFallStart = 0.0;
        }
        ResetListToJulDays(record, state.dayList);
    }
}

void PhenologyForcingAndChilling(const LanduseRecord& record, const PhenologyDay& day,
                                 const PhenologyState& state) noexcept
{
    const int d = day.dayOfYear;
    double& f = *state.forcingSum;
    double& s = *state.startDay;
    double& c = *state.chillingSum;
    if (s < 0.0 && d >= record.DP2_t1_dorm)
    {
        f += StressedIncrement(SigmoidForcingRate(day.meanTemperature, record.DP2_T_Bf),
                               Stress(record, day), record.StressFactorDynPhen);
        // Compares with the cell's own threshold, which the last step of this function sets from
        // the chilling of the past dormancy, instead of the record's fixed FStar.
        if (f > *state.forcingThreshold)
        {
            s = d;
        }
    }
    // The dormancy period runs over the turn of the year.
    if (d >= record.DP2_t0_dorm || d < record.DP2_t1_dorm)
    {
        c += ChillingUnits(day.meanTemperature, record.DP2_Offset_1, record.DP2_T_Bc,
                           record.DP2_Offset_2);
    }
    if (d == record.JDReset_TStart)
    {
        f = 0.0;
        s = kNotStarted;
    }
    // Cleared on the eve of dormancy, after that day's units were added, so that the new period
    // starts from 0.
    if (d == record.DP2_t0_dorm - 1)
    {
        c = 0.0;
    }
    // The last chilling day has just been added, so the threshold covers the whole dormancy and is
    // ready when forcing starts the next day.
    if (d == record.DP2_t1_dorm - 1)
    {
        *state.forcingThreshold = record.DP2_Par_a * std::exp(record.DP2_Par_b * c);
    }
}

void PhenologyDayList(const LanduseRecord& record, const PhenologyDay& day,
                      const PhenologyState& state) noexcept
{
    const DayList& list = state.dayList;
    if (!list.Present() || !ListsFit(record, true))
    {
        return;
    }
    const int d = day.dayOfYear;
    const int n = record.FixPointCount;
    double& f = *state.forcingSum;
    // Only this one fix point can be reached today; the next one becomes open once this one's day
    // lies in the past.
    const int q = FirstOpenFixPoint(list, n, d);
    const double threshold = record.ForcingThreshold[q];
    if (d >= record.JulDays[q] && threshold > 0.0)
    {
        // The fix point is reached by its date before its forcing.
        list[q] = record.JulDays[q];
        list[0] = threshold;
    }
    const double excess = day.meanTemperature - record.DP1_T_Bf;
    // The sum is not cleared when a fix point is reached, so the thresholds count from the yearly
    // reset, not from the previous fix point.
    f += StressedIncrement(excess > 0.0 ? excess : 0.0, Stress(record, day),
                           record.StressFactorDynPhen);
    if (list[q] < 0.0 && f >= threshold)
    {
        list[q] = d;
        list[0] = threshold;
    }
    // Comes last, so day 1's own forcing is dropped and the new sum begins with day 2.
    if (d == 1)
    {
        f = 0.0;
        list[0] = 0.0;
        for (int i = 1; i <= n; ++i)
        {
            const bool byDate = record.ForcingThreshold[i] < 0.0 || record.JulDays[i] <= 1;
            // A negative threshold marks a fix point that goes by date alone and is listed at
            // once; the others wait at -1 for their forcing or date.
            list[i] = byDate ? record.JulDays[i] : kNotStarted;
        }
    }
}

void PhenologyChillingDaysAndLeafFall(const LanduseRecord& record, const PhenologyDay& day,
                                      const PhenologyState& state) noexcept
{
    const int d = day.dayOfYear;
    const int n = record.FixPointCount;
    double& f = *state.forcingSum;
    double& s = *state.startDay;
    double& c = *state.chillingSum;
    double& threshold = *state.forcingThreshold;
    const double t = day.meanTemperature;
    if (s < 0.0 && d >= record.DP4_t1_dorm)
    {
        const double excess = t - record.DP4_T1;
        f += StressedIncrement(t >= record.DP4_T1 ? excess : 0.0, Stress(record, day),
                               record.StressFactorDynPhen);
        // Uses the threshold as the previous day left it, because today's is worked out further
        // down.
        if (f > threshold)
        {
            s = d;
            StartOnList(record, state.dayList, d);
        }
    }
    // Cool days count from DP4_t0_dorm on and also whenever no start has been found, which carries
    // the count over the turn of the year. Each adds one whole day, however cold.
    if ((d >= record.DP4_t0_dorm || s < 0.0) && t <= record.DP4_T0)
    {
        c += 1.0;
    }
    if (d == record.JDReset_TStart)
    {
        f = 0.0;
        s = kNotStarted;
        if (state.leafFallStart != nullptr)
        {
            *state.leafFallStart = 0.0;
        }
        ResetListToJulDays(record, state.dayList);
    }
    if (d == record.DP4_t0_dorm - 1)
    {
        c = 0.0;
    }
    // Renewed daily until the start, since cool days can still be added. With DP4_Par_a 100,
    // DP4_Par_b -20 and 10 cool days it is 100 - 20 * ln 10, about 54. Without cool days the
    // logarithm is undefined, so DP4_Par_a stands alone.
    if (d >= record.DP4_t1_dorm - 1 && s < 0.0)
    {
        threshold = c > 0.0 ? record.DP4_Par_a + record.DP4_Par_b * std::log(c) : record.DP4_Par_a;
    }
    if (state.leafFallStart == nullptr || state.leafFallCounter == nullptr)
    {
        return;
    }
    double& leafFall = *state.leafFallStart;
    double& counter = *state.leafFallCounter;
    // Leaf fall needs a start in this season and happens once: a positive leafFall closes this
    // block until the reset sets it back to 0.
    if (d >= record.DP4_t_xs1 && leafFall <= 0.0 && s > 0.0)
    {
        // One day at or above the limit breaks the row and the count begins again at 0.
        counter = day.weeklyMeanTemperature < record.DP4_T_xylstop ? counter + 1.0 : 0.0;
        const int j = record.DP4_SPSLF;
        const bool onList = j >= 1 && j <= n && ListsFit(record, false);
        if (counter >= kLeafFallDays)
        {
            if (onList)
            {
                ShiftListTo(state.dayList, n, j, d);
            }
            leafFall = d;
        }
        else if (j > n)
        {
            leafFall = d;
        }
        else if (onList && d >= record.JulDays[j])
        {
            ShiftListTo(state.dayList, n, j, d);
            leafFall = d;
        }
    }
}

void ApplyPhenology(const LanduseRecord& record, const PhenologyDay& day,
                    const PhenologyState& state) noexcept
{
    // Tested first because the flag overrides the method: a record of method 4 with it set is
    // compared with FStar and its chilling sum stands still. Methods without a branch leave the
    // state unchanged.
    if (record.Method == 3 || record.PhenologyActive)
    {
        PhenologyForcing(record, day, state);
    }
    else if (record.Method == 4)
    {
        PhenologyForcingAndChilling(record, day, state);
    }
    else if (record.Method == 5)
    {
        PhenologyDayList(record, day, state);
    }
    else if (record.Method == 6)
    {
        PhenologyChillingDaysAndLeafFall(record, day, state);
    }
}

}  // namespace landusekernel
