/*
 * Evaluates the yearly curves of a land-use class, such as resistances, albedo and leaf area, for
 * one grid cell and day. The setters fill arrays whose real entries start at index 1, with element
 * 0 standing for the end of the previous year. EvaluateAtDay and EvaluateAtDate then pick by
 * Method between monthly values, fix-point days shifted by altitude or start day, and day lists
 * kept per cell, and interpolate linearly. SetJulDays resets the curves, so it must run before
 * they are filled. The evaluators are const and noexcept: they record the first error in a
 * CurveFault and return NaN, and ThrowIfFault turns that record into a fatal message later.
 */
#include "tables/landuserecord.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"

namespace
{

// Handed back by the evaluators together with a recorded fault, so a result used without checking
// the fault still shows up as NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fix-point shift is measured from this altitude.
constexpr double kShiftBaseAltitude = 400.0;  // m

int DaysInFebruary(int year)
{
    // Century years are leap years only when divisible by 400: 1900 gives 28 days, 2000 gives 29.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
}

bool IsDayListSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';';
}

// Days are whole numbers; print them so, unless they are not representable (NaN, huge).
void PutDay(std::ostringstream& out, double day)
{
    // Converting a NaN or an out-of-range double to long long is undefined, so the limit of 1e15
    // is tested before the cast and other values are printed as doubles.
    if (std::isfinite(day) && std::fabs(day) < 1e15)
    {
        out << static_cast<long long>(day);
    }
    else
    {
        out << day;
    }
}

}  // namespace

// Turns a fault recorded by a noexcept evaluator into text and passes it to Fatal. Code 0 means
// that nothing went wrong, so callers can run this after every evaluation without testing first.
void ThrowIfFault(DiagStream& diag, const CurveFault& fault)
{
    if (fault.code == 0)
    {
        return;
    }
    std::ostringstream what;
    switch (fault.kind)
    {
        case CurveFaultKind::DayOfYear:
            what << "day of year ";
            PutDay(what, fault.value);
            what << " of the date " << fault.day << "." << fault.month << "." << fault.year
                 << " is outside 0 to 366";
            break;
        case CurveFaultKind::NoFixPoints:
            what << "land use " << fault.landuseCode
                 << " has no fix-point days (JulDays) to interpolate between";
            break;
        case CurveFaultKind::CurveLength:
            // For this kind, value holds the length found and fixPoint the length needed, as
            // CheckLength stores them.
            what << "land use " << fault.landuseCode << ": a day curve holds ";
            PutDay(what, fault.value);
            what << " values where " << fault.fixPoint << " are needed";
            break;
        case CurveFaultKind::ShiftedDay:
            what << "\n---ERROR--\naltitude correction resulted in a Julian day of ";
            PutDay(what, fault.value);
            what << " for fix point " << fault.fixPoint << " (JD should be between 1 and 366)";
            break;
        case CurveFaultKind::NegativeDay:
            what << "negative day of year ";
            PutDay(what, fault.value);
            what << " for the monthly resistances of land use " << fault.landuseCode;
            break;
        case CurveFaultKind::Month:
            what << "month ";
            PutDay(what, fault.value);
            what << " outside 1 to 12 for the monthly resistances of land use "
                 << fault.landuseCode;
            break;
        case CurveFaultKind::None:
            what << "land use " << fault.landuseCode << ": day curve failed";
            break;
    }
    // The code relies on Fatal not returning here; otherwise the cell text below would be written
    // for a fault that has no cell data.
    if (!fault.hasCell)
    {
        Fatal(diag, fault.code, what.str());
    }
    // With cell data the message is split: the cause goes out as a diagnostic entry first, and the
    // coordinates become the text of the fatal error. RootDepthAtDay is the evaluator that fills
    // these cell fields.
    diag << ("FATAL: " + what.str()).c_str() << DiagStream::kEndEntry;
    std::ostringstream cell;
    cell << "Coordinates: i=" << fault.row << ", j=" << fault.column << "\nLayer=" << fault.layer
         << "\nAltitude=" << fault.altitude << "m\nJulday=" << fault.dayOfYear
         << "\nLanduse Code=" << fault.landuseCode << "\nTStart=" << fault.tStart;
    Fatal(diag, fault.code, cell.str());
}

// Splits the text at blanks, commas and semicolons and reads each field as a whole number, so "1,
// 90;+120" gives 1, 90 and 120. Runs of separators count as one, and text with nothing else leaves
// the list empty. The first bad field ends the parse; the days read before it stay in the result.
DayListParse ParseDayList(std::string_view valueText)
{
    DayListParse result;
    std::size_t p = 0;
    while (p < valueText.size())
    {
        while (p < valueText.size() && IsDayListSeparator(valueText[p]))
        {
            ++p;
        }
        if (p >= valueText.size())
        {
            break;
        }
        std::size_t end = p;
        while (end < valueText.size() && !IsDayListSeparator(valueText[end]))
        {
            ++end;
        }
        std::string_view field = valueText.substr(p, end - p);
        std::string_view digits = field;
        // The plus sign stays on "+-5" and on a lone "+", so from_chars rejects both. Dropping it
        // from "+-5" would let the field pass as -5.
        if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-')
        {
            digits.remove_prefix(1);  // from_chars takes no plus sign
        }
        int day = 0;
        auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), day);
        // from_chars stops at the first character it cannot use and still reports success, so
        // "12.5" would read as 12 without the test on the end pointer. A number too large for int
        // comes back as an error code.
        if (error != std::errc() || last != digits.data() + digits.size())
        {
            result.ok = false;
            // Copied into a string because the view points into the caller's text, which may be
            // gone when the message is written. The field is kept as given, plus sign included.
            result.badField = std::string(field);
            return result;
        }
        result.days.push_back(day);
        p = end;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Construction and filling

LanduseRecord::LanduseRecord() = default;

LanduseRecord::LanduseRecord(int code) : Code(code) {}

// Stores the fix-point days from index 1 and resizes each curve to match, discarding earlier
// values. Method must be set before the call, because it decides whether the resistances are reset
// too.
void LanduseRecord::SetJulDays(std::span<const int> days)
{
    const int n = static_cast<int>(days.size());
    FixPointCount = n;
    JulDays.assign(n + 1, 0);
    for (int k = 1; k <= n; ++k)
    {
        JulDays[k] = days[k - 1];
    }
    if (n > 0)
    {
        // Element 0 is the last fix point moved back one year, which gives the first segment a
        // start. Days 60 and 300 store -66, 60 and 300.
        JulDays[0] = JulDays[n] - 366;
    }
    auto create = [n](std::vector<double>& curve, double value) { curve.assign(n + 1, value); };
    // Method 1 keeps its resistances, which are monthly and do not follow the fix points. For any
    // other method, 0 included, they are overwritten here, so SetMonthlyResistances has to come
    // after this call to have an effect.
    if (Method != 1)
    {
        create(rsc, 0.0);
        create(rs_interception, kDefaultInterceptionResistance);
        create(rs_evaporation, kDefaultEvaporationResistance);
    }
    create(Albedo, 0.0);
    create(LAI, 0.0);
    create(Z0, 0.0);
    create(VCF, 0.0);
    create(RootDepth, 0.0);
    create(AltDep, 0.0);
    create(ForcingThreshold, 0.0);
    create(SR_StemDiameter, kDefaultStemDiameter);
    create(SR_ResidCovrg, kDefaultResidueCoverage);
    create(NFactor, kNotGiven);
}

// Uses the layout of JulDays: days 100 and 280 become -86, 100 and 280. An empty list leaves the
// single entry -9999 and a count of 0.
void LanduseRecord::SetSoilTillage(std::span<const int> days)
{
    const int count = static_cast<int>(days.size());
    SoilTillageCount = count;
    if (count == 0)
    {
        SoilTillage.assign(1, -9999);
        return;
    }
    SoilTillage.assign(count + 1, 0);
    for (int k = 1; k <= count; ++k)
    {
        SoilTillage[k] = days[k - 1];
    }
    SoilTillage[0] = SoilTillage[count] - 366;
}

// Stores the twelve values at 1 to 12, with December repeated at 0 and January at 13. Monthly can
// then read the neighbour of any month without wrapping around the year.
void LanduseRecord::SetMonthlyResistances(std::span<const double, 12> canopy)
{
    rsc.assign(14, 0.0);
    for (int m = 1; m <= 12; ++m)
    {
        rsc[m] = canopy[m - 1];
    }
    rsc[0] = rsc[12];
    rsc[13] = rsc[1];
    // Interception takes the canopy values, while evaporation gets one constant for the whole
    // year.
    rs_interception = rsc;
    rs_evaporation.assign(14, kDefaultEvaporationResistance);
}

// ---------------------------------------------------------------------------------------------
// Accessors

void LanduseRecord::GetSoilTillage(int& count, std::span<const int>& dates) const
{
    // The count leaves out element 0, but the span includes it, so dates[1] is the first real day.
    // The span looks into the member vector and becomes invalid at the next SetSoilTillage.
    count = SoilTillageCount;
    dates = SoilTillage;
}

void LanduseRecord::GetRoughCoeff1(double& a, double& b, double& c) const
{
    // The coefficients sit at 1 to 3; element 0 is skipped.
    a = SR_rough_coeff1[1];
    b = SR_rough_coeff1[2];
    c = SR_rough_coeff1[3];
}

void LanduseRecord::GetRoughCoeff2(double& a, double& b, double& c) const
{
    a = SR_rough_coeff2[1];
    b = SR_rough_coeff2[2];
    c = SR_rough_coeff2[3];
}

// Index 0 is allowed and gives the last fix point of the previous year. The value -1 for a bad
// index is not unique: a last fix point on day 365 also puts -1 into element 0.
int LanduseRecord::GetJulDay(int i) const
{
    if (i < 0 || i > FixPointCount || i >= static_cast<int>(JulDays.size()))
    {
        return -1;
    }
    return JulDays[i];
}

// An index out of range gives 0, which means no altitude shift.
double LanduseRecord::GetAltDep(int i) const
{
    if (i < 0 || i > FixPointCount || i >= static_cast<int>(AltDep.size()))
    {
        return 0.0;
    }
    return AltDep[i];
}

// Thresholds count for Method 5 alone; any other method gets -1 even where the vector holds
// values.
double LanduseRecord::GetForcingThreshold(int i) const
{
    if (Method != 5 || i < 0 || i > FixPointCount || i >= static_cast<int>(ForcingThreshold.size()))
    {
        return -1.0;
    }
    return ForcingThreshold[i];
}

// Once these lists are set, UsesCellList sends Methods 5 and 6 to them instead of the fix-point
// days of the record.
void LanduseRecord::SetCellDayLists(CellStacksView lists, int count)
{
    CellDayLists = lists;
    CellListCount = count;
}

// ---------------------------------------------------------------------------------------------
// Day curves. Nothing here writes the record: the shifted fix-point days are recomputed where
// they are needed, which costs a multiplication per fix point and lets every thread evaluate.

void LanduseRecord::RecordFault(CurveFault& fault, int code, CurveFaultKind kind, double value,
                                int fixPoint) const noexcept
{
    // The first fault wins, so later errors that follow from it cannot hide the cause. Callers
    // must pass in a cleared fault to see a new one.
    if (fault.code != 0)
    {
        return;
    }
    fault = CurveFault{};
    fault.code = code;
    fault.kind = kind;
    fault.landuseCode = Code;
    fault.value = value;
    fault.fixPoint = fixPoint;
}

// Guards the indexing that follows it. Both the length found and the length needed go into the
// fault, for the message in ThrowIfFault.
bool LanduseRecord::CheckLength(std::size_t length, int needed, CurveFault& fault) const noexcept
{
    if (length >= static_cast<std::size_t>(needed))
    {
        return true;
    }
    RecordFault(fault, kFixPointInterval, CurveFaultKind::CurveLength, static_cast<double>(length),
                needed);
    return false;
}

// Adds the lengths of the months before the given one: 1 March is 31 + 28 + 1 = 60 in a common
// year and 61 in a leap year. Only the sum is tested, against 0 to 366, so a date like 31 April
// passes as 1 May. The returned value may lie outside the range, and callers have to test it.
int LanduseRecord::DayOfYear(int day, int month, int year, CurveFault& fault) noexcept
{
    const int february = DaysInFebruary(year);
    long long sum = 0;
    // The limit of 11 keeps the table index inside the year for any month; month 13 counts like
    // December, and month 0 like January.
    for (int m = 1; m < month && m <= 11; ++m)
    {
        sum += m == 2 ? february : MonthDays[m];
    }
    // Summed as long long so that a huge day cannot overflow before the range test.
    const long long dayOfYear = sum + day;
    if ((dayOfYear < 0 || dayOfYear > 366) && fault.code == 0)
    {
        fault = CurveFault{};
        fault.code = kDayOfYearRange;
        fault.kind = CurveFaultKind::DayOfYear;
        fault.value = static_cast<double>(dayOfYear);
        fault.day = day;
        fault.month = month;
        fault.year = year;
    }
    return static_cast<int>(dayOfYear);
}

// These methods take the day of StartFixPoint from the cell instead of from JulDays.
bool LanduseRecord::UsesStartDay() const noexcept
{
    return Method == 3 || Method == 4 || Method == 6;
}

// Without lists, Methods 5 and 6 fall back to the fix-point days of the record.
bool LanduseRecord::UsesCellList() const noexcept
{
    return (Method == 5 || Method == 6) && CellDayLists != nullptr;
}

double LanduseRecord::CellStartDay(int layer, int i, int j) const noexcept
{
    // The value -1 stands for no start day. CheckShiftedDays accepts it, and SearchInterval stops
    // at it.
    if (!UsesStartDay() || CellStartDays == nullptr)
    {
        return -1.0;
    }
    // Kept as a double so that a broken value fails the range check instead of the conversion.
    return std::trunc(CellStartDays[layer][i][j]);
}

double LanduseRecord::CellListDay(int k, int layer, int i, int j) const noexcept
{
    // The fix point is the second index, between layer and cell. Callers must have checked
    // UsesCellList, since the lists may be null.
    return CellDayLists[layer][k][i][j];
}

// Computes the day of fix point k for one cell without storing it. CheckShiftedDays must have
// passed first, because the vectors are indexed here unchecked.
double LanduseRecord::ShiftedDay(int k, double startDay, double altitude) const noexcept
{
    // Calls itself once for the last fix point. This needs FixPointCount to be at least 1; with 0
    // the call would repeat without end.
    if (k == 0)
    {
        return ShiftedDay(FixPointCount, startDay, altitude) - 366.0;
    }
    if (UsesStartDay() && StartFixPoint >= 1)
    {
        if (k == StartFixPoint)
        {
            return startDay;
        }
        if (k == StartFixPoint + 1)
        {
            // The day after the start fix point counts days from the start.
            return startDay + JulDays[k];
        }
    }
    // AltDep is a shift in days per metre, cut toward zero. With 0.025 at 900 m, 0.025 * 500 =
    // 12.5 moves day 100 to 112; with -0.025 it moves to 88. The start fix point and the one after
    // it return above and get no altitude shift.
    return JulDays[k] + std::trunc(AltDep[k] * (altitude - kShiftBaseAltitude));
}

bool LanduseRecord::CheckShiftedDays(double startDay, double altitude,
                                     CurveFault& fault) const noexcept
{
    const int n = FixPointCount;
    if (n < 1)
    {
        RecordFault(fault, kFixPointInterval, CurveFaultKind::NoFixPoints, 0.0, 0);
        return false;
    }
    // The lengths are tested before the loop because ShiftedDay reads both vectors up to index n.
    if (!CheckLength(JulDays.size(), n + 1, fault) || !CheckLength(AltDep.size(), n + 1, fault))
    {
        return false;
    }
    for (int k = 1; k <= n; ++k)
    {
        // The range test below is written as a negation so that a NaN start day or altitude fails
        // it as well.
        const double day = ShiftedDay(k, startDay, altitude);
        // -1 passes: it is the start day of a cell whose phenology has not started.
        if (!(day >= -1.0 && day <= 366.0))
        {
            RecordFault(fault, kAltitudeShiftRange, CurveFaultKind::ShiftedDay, day, k);
            return false;
        }
    }
    return true;
}

// Returns the fix point that ends the segment holding the day, with the end day included. For fix
// points 60, 120 and 300, day 60 gives 1, day 61 gives 2 and day 301 gives 4, which is n + 1 and
// means after the last one.
int LanduseRecord::SearchInterval(int day, double startDay, double altitude) const noexcept
{
    const int n = FixPointCount;
    const double first = ShiftedDay(1, startDay, altitude);
    if (first < 0.0 || day <= first)
    {
        return 1;
    }
    for (int k = 2; k <= n; ++k)
    {
        const double shifted = ShiftedDay(k, startDay, altitude);
        // A negative day marks a start that has not happened, so the search ends there and the
        // cell stays in the segment before its start.
        if (shifted < 0.0 || shifted >= day)
        {
            return k;
        }
    }
    return n + 1;
}

// Writes the shifted days for 0 to FixPointCount, so the span needs one entry more than there are
// fix points. On a fault it stays untouched.
bool LanduseRecord::CorrectFixPointsForAltitude(int startDay, double altitude,
                                                std::span<int> shiftedDays,
                                                CurveFault& fault) const noexcept
{
    const double start = UsesStartDay() ? static_cast<double>(startDay) : -1.0;
    if (!CheckShiftedDays(start, altitude, fault) ||
        !CheckLength(shiftedDays.size(), FixPointCount + 1, fault))
    {
        return false;
    }
    for (int k = 0; k <= FixPointCount; ++k)
    {
        // The conversion to int cannot overflow: the check above limits days 1 to n to -1 to 366,
        // and element 0 lies 366 below the last of them.
        shiftedDays[k] = static_cast<int>(ShiftedDay(k, start, altitude));
    }
    return true;
}

// Returns 0 on a fault, which cannot be mistaken for a segment because those run from 1 to n + 1.
int LanduseRecord::FindFixPointInterval(int day, int startDay, double altitude,
                                        CurveFault& fault) const noexcept
{
    const double start = UsesStartDay() ? static_cast<double>(startDay) : -1.0;
    if (!CheckShiftedDays(start, altitude, fault))
    {
        return 0;
    }
    return SearchInterval(day, start, altitude);
}

// Weights the two neighbouring values by distance in days: with 1.0 on day 100 and 3.0 on day 200,
// day 150 gives 2.0.
double LanduseRecord::OnFixPoints(const std::vector<double>& curve, bool holds, int day, int layer,
                                  int i, int j, double altitude, CurveFault& fault) const noexcept
{
    const int n = FixPointCount;
    const double startDay = CellStartDay(layer, i, j);
    if (!CheckShiftedDays(startDay, altitude, fault) || !CheckLength(curve.size(), n + 1, fault))
    {
        return kNaN;
    }
    int k = SearchInterval(day, startDay, altitude);
    // With fix points 60 and 300, day 350 becomes -16 and falls between -66 and 60. The weights
    // are then 76/126 for curve[0] and 50/126 for curve[1], so curve[0] has to carry the value of
    // the last fix point for the curve to join up.
    if (k == n + 1)
    {
        // After the last fix point: the segment toward the first fix point of the next year.
        day -= 366;
        k = 1;
    }
    // A cell with start day -1 also ends up here once the day has passed the earlier fix points,
    // since SearchInterval stops at the negative day.
    if (holds && k == StartFixPoint)
    {
        // Up to the cell's start day the curve keeps the value before the start.
        return curve[k - 1];
    }
    const double d0 = ShiftedDay(k - 1, startDay, altitude);
    const double d1 = ShiftedDay(k, startDay, altitude);
    // Two fix points on the same day would divide by zero; the earlier value is used.
    if (d1 == d0)
    {
        return curve[k - 1];
    }
    return curve[k - 1] * (d1 - day) / (d1 - d0) + curve[k] * (day - d0) / (d1 - d0);
}

// Interpolates between the days listed for the cell. The caller must have checked that there is at
// least one fix point and that the vectors are long enough.
double LanduseRecord::OnCellList(const std::vector<double>& curve, int day, int layer, int i,
                                 int j) const noexcept
{
    const int n = FixPointCount;
    int k = 1;
    if (!(n <= 1 || day < CellListDay(1, layer, i, j) || CellListDay(1, layer, i, j) <= 0.0))
    {
        k = 2;
        // A listed day of 0 or less ends the search, as does the last fix point. With days 60, 120
        // and 280, day 120 gives segment 3: unlike in SearchInterval, a listed day belongs to the
        // segment it starts.
        while (!(day < CellListDay(k, layer, i, j) || k == n || CellListDay(k, layer, i, j) <= 0.0))
        {
            ++k;
        }
    }
    if (Method == 5 && ForcingThreshold[k] > 0.0 && CellForcingSums != nullptr)
    {
        // A forcing-driven segment runs from the forcing at its start (level 0 of the list) to
        // the fix point's threshold.
        const double f = CellForcingSums[layer][i][j];
        // With a forcing of 100 at the start, a threshold of 500 and a current sum of 200, a
        // quarter of the way is done: 0.75 of the earlier value plus 0.25 of the later one. The
        // day plays no part in this branch.
        const double f0 = CellListDay(0, layer, i, j);
        const double f1 = ForcingThreshold[k];
        if (f1 == f0)
        {
            return curve[k - 1];
        }
        return curve[k - 1] * (f1 - f) / (f1 - f0) + curve[k] * (f - f0) / (f1 - f0);
    }
    const double d0 = CellListDay(k - 1, layer, i, j);
    const double d1 = CellListDay(k, layer, i, j);
    if (d1 == d0)
    {
        return curve[k - 1];
    }
    // Beyond the last listed day the last segment goes on.
    return curve[k - 1] * (d1 - day) / (d1 - d0) + curve[k] * (day - d0) / (d1 - d0);
}

// Interpolates between mid-month values, and needs the 14 entries laid out by
// SetMonthlyResistances. The distance between two 15ths equals the length of the earlier month.
double LanduseRecord::Monthly(const std::vector<double>& curve, int dayOfMonth, int month,
                              int februaryDays, CurveFault& fault) const noexcept
{
    if (month < 1 || month > 12)
    {
        RecordFault(fault, kMonthRange, CurveFaultKind::Month, month, 0);
        return kNaN;
    }
    if (!CheckLength(curve.size(), 14, fault))
    {
        return kNaN;
    }
    auto length = [februaryDays](int m) { return m == 2 ? februaryDays : MonthDays[m]; };
    // Each monthly value holds on the 15th; between two 15ths the value is linear in the day.
    if (dayOfMonth >= 15)
    {
        // On day 30 of a 30-day month both weights are 15/30, halfway to the next month. December
        // reads entry 13, the copy of January.
        const int days = length(month);
        if (days == 0)
        {
            return curve[month];
        }
        return curve[month] * (days + 15 - dayOfMonth) / days +
               curve[month + 1] * (dayOfMonth - 15) / days;
    }
    // January reads MonthDays[0], so that entry has to stand for December. The test for 0 below
    // avoids a division by zero.
    const int days = length(month - 1);
    if (days == 0)
    {
        return curve[month - 1];
    }
    // The day is counted from the start of the previous month. For 5 May, 5 + 30 = 35, which gives
    // April a weight of 10/30 and May 20/30.
    const int p = dayOfMonth + days;
    return curve[month - 1] * (days + 15 - p) / days + curve[month] * (p - 15) / days;
}

double LanduseRecord::MonthlyAtDayOfYear(const std::vector<double>& curve, int dayOfYear,
                                         CurveFault& fault) const noexcept
{
    if (dayOfYear < 0)
    {
        RecordFault(fault, kNegativeDayOfYear, CurveFaultKind::NegativeDay, dayOfYear, 0);
        return kNaN;
    }
    if (dayOfYear > 365)
    {
        // Day 366 becomes 1. A multiple of 365, such as 730, becomes 0 and is raised to 1 below.
        dayOfYear %= 365;
    }
    if (dayOfYear == 0)
    {
        dayOfYear = 1;
    }
    // A day of year carries no year: the months are those of a common year.
    int month = 1;
    // Day 60 loses the 31 days of January and the 28 of February and ends as 1 March. The limit of
    // 12 keeps the loop inside the table.
    while (month < 12 && dayOfYear > MonthDays[month])
    {
        dayOfYear -= MonthDays[month];
        ++month;
    }
    return Monthly(curve, dayOfYear, month, MonthDays[2], fault);
}

// Chooses the way a curve is read. Resistances under Methods 0 and 1 are monthly; everything else
// follows the cell lists where they apply, and otherwise the fix points.
double LanduseRecord::EvaluateAtDay(const std::vector<double>& curve, Curve kind, int dayOfYear,
                                    int layer, int i, int j, double altitude,
                                    CurveFault& fault) const noexcept
{
    if (kind != Curve::Other && (Method == 0 || Method == 1))
    {
        return MonthlyAtDayOfYear(curve, dayOfYear, fault);
    }
    const int n = FixPointCount;
    if (UsesCellList())
    {
        if (n < 1)
        {
            RecordFault(fault, kFixPointInterval, CurveFaultKind::NoFixPoints, 0.0, 0);
            return kNaN;
        }
        // The thresholds are read for Method 5 alone, so their length matters only there. Altitude
        // has no effect once cell lists are used.
        if (!CheckLength(curve.size(), n + 1, fault) ||
            (Method == 5 && !CheckLength(ForcingThreshold.size(), n + 1, fault)))
        {
            return kNaN;
        }
        return OnCellList(curve, dayOfYear, layer, i, j);
    }
    // Method 6 keeps its canopy resistance moving before the start; every other curve of the
    // dynamic methods holds.
    const bool holds = Method == 3 || Method == 4 || (Method == 6 && kind != Curve::Canopy);
    return OnFixPoints(curve, holds, dayOfYear, layer, i, j, altitude, fault);
}

double LanduseRecord::EvaluateAtDate(const std::vector<double>& curve, Curve kind, int day,
                                     int month, int year, int layer, int i, int j, double altitude,
                                     CurveFault& fault) const noexcept
{
    if (kind != Curve::Other && (Method == 0 || Method == 1))
    {
        // The real date is used here, with the February of its year. Going through the day of year
        // would assume a common year and give slightly different values in leap years.
        return Monthly(curve, day, month, DaysInFebruary(year), fault);
    }
    const int dayOfYear = DayOfYear(day, month, year, fault);
    // The value is tested rather than the fault, because the fault may already hold an earlier
    // error from the caller.
    if (dayOfYear < 0 || dayOfYear > 366)
    {
        return kNaN;
    }
    return EvaluateAtDay(curve, kind, dayOfYear, layer, i, j, altitude, fault);
}

// The Canopy kind matters beyond Methods 0 and 1: under Method 6 this curve alone does not hold
// its value before the start day.
double LanduseRecord::CanopyResistanceAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                            CurveFault& fault) const noexcept
{
    return EvaluateAtDay(rsc, Curve::Canopy, dayOfYear, layer, i, j, altitude, fault);
}

double LanduseRecord::InterceptionResistanceAtDay(int dayOfYear, int layer, int i, int j,
                                                  double altitude, CurveFault& fault) const noexcept
{
    return EvaluateAtDay(rs_interception, Curve::Interception, dayOfYear, layer, i, j, altitude,
                         fault);
}

double LanduseRecord::EvaporationResistanceAtDay(int dayOfYear, int layer, int i, int j,
                                                 double altitude, CurveFault& fault) const noexcept
{
    return EvaluateAtDay(rs_evaporation, Curve::Evaporation, dayOfYear, layer, i, j, altitude,
                         fault);
}

// Passed as Other, so this curve follows fix points even under Methods 0 and 1, where the
// resistances are monthly.
double LanduseRecord::AlbedoAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                  CurveFault& fault) const noexcept
{
    return EvaluateAtDay(Albedo, Curve::Other, dayOfYear, layer, i, j, altitude, fault);
}

double LanduseRecord::LeafAreaIndexAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                         CurveFault& fault) const noexcept
{
    return EvaluateAtDay(LAI, Curve::Other, dayOfYear, layer, i, j, altitude, fault);
}

double LanduseRecord::RoughnessLengthAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                           CurveFault& fault) const noexcept
{
    return EvaluateAtDay(Z0, Curve::Other, dayOfYear, layer, i, j, altitude, fault);
}

double LanduseRecord::VegetationCoverAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                           CurveFault& fault) const noexcept
{
    return EvaluateAtDay(VCF, Curve::Other, dayOfYear, layer, i, j, altitude, fault);
}

double LanduseRecord::RootDepthAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                     CurveFault& fault) const noexcept
{
    // A separate fault shows whether this call failed, even when the caller's fault is already
    // set. Cell data is added only to an error raised here, and an earlier fault stays as it was.
    CurveFault own;
    const double value =
        EvaluateAtDay(RootDepth, Curve::Other, dayOfYear, layer, i, j, altitude, own);
    if (own.code != 0 && fault.code == 0)
    {
        fault = own;
        fault.hasCell = true;
        fault.layer = layer;
        fault.row = i;
        fault.column = j;
        fault.altitude = altitude;
        fault.dayOfYear = dayOfYear;
        // This is the start value of the record, not the start day of the cell used in the
        // evaluation.
        fault.tStart = TStart;
    }
    return value;
}

// Until the curve is filled, SetJulDays leaves one default in all its entries, so any day gives
// that constant.
double LanduseRecord::StemDiameterAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                        CurveFault& fault) const noexcept
{
    return EvaluateAtDay(SR_StemDiameter, Curve::Other, dayOfYear, layer, i, j, altitude, fault);
}

double LanduseRecord::ResidueCoverageAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                           CurveFault& fault) const noexcept
{
    return EvaluateAtDay(SR_ResidCovrg, Curve::Other, dayOfYear, layer, i, j, altitude, fault);
}

// Returns the day itself when it qualifies, -1 when it does not, 0 when no start fix point is set
// and NaN on a fault. Callers have to tell these apart.
double LanduseRecord::VegetationPeriodDay(int dayOfYear, int layer, int i, int j, double altitude,
                                          CurveFault& fault) const noexcept
{
    const int s = StartVegetationPeriodForBalance;
    const int t = StopVegetationPeriodForBalance;
    if (s == 0)
    {
        return 0.0;
    }
    const int n = FixPointCount;
    int day = dayOfYear;
    if (UsesCellList())
    {
        // h is the last fix point the cell has reached, 0 if none, and at most n - 1. With days
        // 60, 120 and 280, day 130 gives 2.
        int h = 0;
        if (!(n <= 1 || day < CellListDay(1, layer, i, j) || CellListDay(1, layer, i, j) <= 0.0))
        {
            h = 1;
            while (h + 1 < n && CellListDay(h + 1, layer, i, j) <= day &&
                   CellListDay(h + 1, layer, i, j) > 0.0)
            {
                ++h;
            }
        }
        // A stop before the start in fix-point order means the period has no upper limit within
        // the list, so only the start is tested.
        const bool inside = h >= s && (h < t || t < s) && day >= CellListDay(h, layer, i, j);
        return inside ? day : -1.0;
    }
    const double startDay = CellStartDay(layer, i, j);
    if (!CheckShiftedDays(startDay, altitude, fault))
    {
        return kNaN;
    }
    int k = SearchInterval(day, startDay, altitude);
    if (k == n + 1)
    {
        day -= 366;
        k = 1;
    }
    if (k < s || (k >= t && t >= s))
    {
        return -1.0;
    }
    const double shifted = ShiftedDay(k, startDay, altitude);
    return shifted > 0.0 && day >= shifted ? day : -1.0;
}

// Returns the day only when it is exactly the stop day, otherwise -1; 0 means that no stop fix
// point is set, and NaN reports a fault.
double LanduseRecord::VegetationStopDay(int dayOfYear, int layer, int i, int j, double altitude,
                                        CurveFault& fault) const noexcept
{
    const int t = StopVegetationPeriodForBalance;
    if (t == 0)
    {
        return 0.0;
    }
    const int n = FixPointCount;
    int day = dayOfYear;
    if (UsesCellList())
    {
        if (n <= 1 || day < CellListDay(1, layer, i, j) || CellListDay(1, layer, i, j) <= 0.0)
        {
            return -1.0;
        }
        int k = 2;
        // Ends on the fix point after the day. With days 60, 120 and 280 and t = 2, day 120 moves
        // k to 3, which is t + 1, and the day matches.
        while (day >= CellListDay(k, layer, i, j) && k != n && CellListDay(k, layer, i, j) > 0.0)
        {
            ++k;
        }
        // k == t + 1 keeps t inside 1 to n - 1 before its day is read.
        return k == t + 1 && day == CellListDay(t, layer, i, j) ? day : -1.0;
    }
    const double startDay = CellStartDay(layer, i, j);
    if (!CheckShiftedDays(startDay, altitude, fault))
    {
        return kNaN;
    }
    int k = SearchInterval(day, startDay, altitude);
    if (k == n + 1)
    {
        day -= 366;
        k = 1;
    }
    // Exact comparison of doubles works because shifted days are sums of whole numbers.
    // SearchInterval includes the end day, so on the stop day k equals t.
    return k == t && day == ShiftedDay(k, startDay, altitude) ? day : -1.0;
}

// Works on the stored JulDays directly, without altitude, start day or cell, so each cell of this
// land use gets the same value, whatever the Method.
double LanduseRecord::NFactorAtDay(int dayOfYear, CurveFault& fault) const noexcept
{
    const int n = FixPointCount;
    if (n < 1)
    {
        RecordFault(fault, kFixPointInterval, CurveFaultKind::NoFixPoints, 0.0, 0);
        return kNaN;
    }
    if (!CheckLength(JulDays.size(), n + 1, fault) || !CheckLength(NFactor.size(), n + 1, fault))
    {
        return kNaN;
    }
    int day = dayOfYear;
    int k = 1;
    // Same search as SearchInterval, but on the unshifted days. With days 100 and 200 and values 1
    // and 2, day 125 gives k = 2 and 1.25.
    if (!(JulDays[1] < 0 || day <= JulDays[1]))
    {
        k = n + 1;
        for (int m = 2; m <= n; ++m)
        {
            if (JulDays[m] < 0 || JulDays[m] >= day)
            {
                k = m;
                break;
            }
        }
        if (k == n + 1)
        {
            // As in OnFixPoints, a day after the last fix point moves into the segment that starts
            // at element 0, so NFactor[0] has to match the last value.
            day -= 366;
            k = 1;
        }
    }
    const double d0 = JulDays[k - 1];
    const double d1 = JulDays[k];
    if (d1 == d0)
    {
        return NFactor[k - 1];
    }
    return NFactor[k - 1] * (d1 - day) / (d1 - d0) + NFactor[k] * (day - d0) / (d1 - d0);
}

double LanduseRecord::GetCanopyResistance(int day, int month, int year, int layer, int i, int j,
                                          double altitude, CurveFault& fault) const noexcept
{
    return EvaluateAtDate(rsc, Curve::Canopy, day, month, year, layer, i, j, altitude, fault);
}

double LanduseRecord::GetInterceptionResistance(int day, int month, int year, int layer, int i,
                                                int j, double altitude,
                                                CurveFault& fault) const noexcept
{
    return EvaluateAtDate(rs_interception, Curve::Interception, day, month, year, layer, i, j,
                          altitude, fault);
}

double LanduseRecord::GetEvaporationResistance(int day, int month, int year, int layer, int i,
                                               int j, double altitude,
                                               CurveFault& fault) const noexcept
{
    return EvaluateAtDate(rs_evaporation, Curve::Evaporation, day, month, year, layer, i, j,
                          altitude, fault);
}

// The date becomes a day of year first, so in a leap year 1 March is read at day 61 instead of 60.
double LanduseRecord::GetAlbedo(int day, int month, int year, int layer, int i, int j,
                                double altitude, CurveFault& fault) const noexcept
{
    return EvaluateAtDate(Albedo, Curve::Other, day, month, year, layer, i, j, altitude, fault);
}

double LanduseRecord::GetLeafAreaIndex(int day, int month, int year, int layer, int i, int j,
                                       double altitude, CurveFault& fault) const noexcept
{
    return EvaluateAtDate(LAI, Curve::Other, day, month, year, layer, i, j, altitude, fault);
}

double LanduseRecord::GetRoughnessLength(int day, int month, int year, int layer, int i, int j,
                                         double altitude, CurveFault& fault) const noexcept
{
    return EvaluateAtDate(Z0, Curve::Other, day, month, year, layer, i, j, altitude, fault);
}

double LanduseRecord::GetVegetationCover(int day, int month, int year, int layer, int i, int j,
                                         double altitude, CurveFault& fault) const noexcept
{
    return EvaluateAtDate(VCF, Curve::Other, day, month, year, layer, i, j, altitude, fault);
}

// Goes through RootDepthAtDay instead of EvaluateAtDate so that a fault carries the cell data. A
// bad date is reported without it.
double LanduseRecord::GetRootDepth(int day, int month, int year, int layer, int i, int j,
                                   double altitude, CurveFault& fault) const noexcept
{
    const int dayOfYear = DayOfYear(day, month, year, fault);
    if (dayOfYear < 0 || dayOfYear > 366)
    {
        return kNaN;
    }
    return RootDepthAtDay(dayOfYear, layer, i, j, altitude, fault);
}

double LanduseRecord::GetStemDiameter(int day, int month, int year, int layer, int i, int j,
                                      double altitude, CurveFault& fault) const noexcept
{
    return EvaluateAtDate(SR_StemDiameter, Curve::Other, day, month, year, layer, i, j, altitude,
                          fault);
}

double LanduseRecord::GetResidueCoverage(int day, int month, int year, int layer, int i, int j,
                                         double altitude, CurveFault& fault) const noexcept
{
    return EvaluateAtDate(SR_ResidCovrg, Curve::Other, day, month, year, layer, i, j, altitude,
                          fault);
}

// A positive result is the day of year, not the day of the month passed in.
double LanduseRecord::GetVegetationPeriodDay(int day, int month, int year, int layer, int i, int j,
                                             double altitude, CurveFault& fault) const noexcept
{
    const int dayOfYear = DayOfYear(day, month, year, fault);
    if (dayOfYear < 0 || dayOfYear > 366)
    {
        return kNaN;
    }
    return VegetationPeriodDay(dayOfYear, layer, i, j, altitude, fault);
}

double LanduseRecord::GetVegetationStopDay(int day, int month, int year, int layer, int i, int j,
                                           double altitude, CurveFault& fault) const noexcept
{
    const int dayOfYear = DayOfYear(day, month, year, fault);
    if (dayOfYear < 0 || dayOfYear > 366)
    {
        return kNaN;
    }
    return VegetationStopDay(dayOfYear, layer, i, j, altitude, fault);
}

// Takes no cell or altitude because NFactorAtDay uses neither.
double LanduseRecord::GetNFactor(int day, int month, int year, CurveFault& fault) const noexcept
{
    const int dayOfYear = DayOfYear(day, month, year, fault);
    if (dayOfYear < 0 || dayOfYear > 366)
    {
        return kNaN;
    }
    return NFactorAtDay(dayOfYear, fault);
}

// Reads the canopy values as monthly whatever the Method is, so a curve sized for fix points with
// fewer than 14 entries ends in a CurveLength fault.
double LanduseRecord::InterpolateMonthly(int dayOfMonth, int month, int year,
                                         CurveFault& fault) const noexcept
{
    return Monthly(rsc, dayOfMonth, month, DaysInFebruary(year), fault);
}

double LanduseRecord::InterpolateMonthlyInterception(int dayOfMonth, int month, int year,
                                                     CurveFault& fault) const noexcept
{
    return Monthly(rs_interception, dayOfMonth, month, DaysInFebruary(year), fault);
}

// Unlike the evaluators, this changes the record, so it must not run while other threads evaluate.
// A bad date is raised at once through ThrowIfFault.
void LanduseRecord::LimitPhenologyStart(DiagStream& diag, int day, int month, int year)
{
    if (!UsesStartDay())
    {
        return;
    }
    PhenologyActive = true;
    CurveFault fault;
    const int dayOfYear = DayOfYear(day, month, year, fault);
    ThrowIfFault(diag, fault);
    const int next = StartFixPoint + 1;
    if (dayOfYear > maxStartJDforDP1 && next >= 0 && next < static_cast<int>(JulDays.size()))
    {
        // ShiftedDay adds JulDays[next] to the start day, so this start puts the next fix point
        // exactly on the limit: with a limit of 180 and an offset of 40, the start is 140 and 140
        // + 40 = 180.
        TStart = maxStartJDforDP1 - JulDays[next];
    }
}

// Value at e on the line through (a, b) and (c, d): from (0, 10) to (10, 20), e = 5 gives 15.
// Nothing is clamped, so e outside a to c extends the line; equal a and c give b.
double LanduseRecord::InterpolateLinear(double a, double b, double c, double d, double e) noexcept
{
    if (c == a)
    {
        return b;
    }
    return b + (d - b) * (e - a) / (c - a);
}

// ---------------------------------------------------------------------------------------------

void MultiLayerLanduseRecord::SetLayerCodes(std::span<const int> codes)
{
    // Element 0 holds the number of layers and the codes follow from 1: codes 7 and 12 are stored
    // as 2, 7, 12. LayerPositions starts as a copy, count included.
    const int count = static_cast<int>(codes.size());
    LayerCodes.assign(count + 1, 0);
    LayerCodes[0] = count;
    for (int k = 1; k <= count; ++k)
    {
        LayerCodes[k] = codes[k - 1];
    }
    LayerCount = count;
    LayerPositions = LayerCodes;
}
