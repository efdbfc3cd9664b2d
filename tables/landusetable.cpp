#include "tables/landusetable.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/valuerange.h"

namespace
{

constexpr const char* kSection = "[landuse_table]";
constexpr int kOneLineFixPoints = 4;
constexpr int kFullConstructionMode = 2;  // the application's settings object
constexpr double kOneLineTReduWet = 0.95;
constexpr std::array<double, kOneLineFixPoints> kOneLineAltDep = {0.025, 0.025, -0.025,
                                                                  -0.025};  // days per m
constexpr double kDefaultOffset1 = -3.4;
constexpr double kDefaultOffset2 = 12.0;

struct MethodWord
{
    const char* word;
    int method;
};
// In the order a row's first line is tested against them.
constexpr MethodWord kMethodWords[] = {
    {"VariableDayCount", 2},   {"DynamicPhenology_1", 3}, {"DynamicPhenology_2", 4},
    {"DynamicPhenology_3", 5}, {"DynamicPhenology_4", 6},
};

std::string GeneralMessage(int code, std::string_view text)
{
    return "landuse table code " + std::to_string(code) + ": some values could not be read\n" +
           std::string(text);
}

// Reads one-line values in order from the row's tokens.
class OneLineValues
{
public:
    OneLineValues(DiagStream& diag, const TableRowContext& row, std::vector<std::string> tokens)
        : diag_(diag), row_(row), tokens_(std::move(tokens))
    {
    }

    void Next(double& value, const char* what) { Read(value, what); }
    void Next(int& value, const char* what) { Read(value, what); }
    // Values after the last one read are read by no one.
    void WarnRest() const
    {
        WarnPassedOver(diag_, row_,
                       "a one-line row has " + std::to_string(next_) + " values, " +
                           std::to_string(tokens_.size()) + " are given",
                       tokens_, next_);
    }

private:
    template <typename T>
    void Read(T& value, const char* what)
    {
        const std::string where = "value " + std::to_string(next_ + 1) + " (" + what + ")";
        if (next_ >= tokens_.size())
        {
            RowFailure(diag_, row_, where + " is missing");
        }
        const std::string& token = tokens_[next_];
        bool read = false;
        if constexpr (std::is_same_v<T, int>)
        {
            read = ParseIntegerToken(token, value);
        }
        else
        {
            read = ParseNumberToken(token, value);
        }
        if (!read)
        {
            RowFailure(diag_, row_,
                       where + " is not " +
                           (std::is_same_v<T, int> ? "an integer: " : "a number: ") +
                           QuoteToken(token));
        }
        ++next_;
    }

    DiagStream& diag_;
    const TableRowContext& row_;
    std::vector<std::string> tokens_;
    std::size_t next_ = 2;  // after code and name
};

void ReadFourValues(OneLineValues& values, std::vector<double>& curve, const char* what)
{
    for (int k = 1; k <= kOneLineFixPoints; ++k)
    {
        values.Next(curve[k], what);
    }
    curve[0] = curve[kOneLineFixPoints];
}

constexpr double kUnbounded = ValueRange::kNone;  // no upper bound

// Fix points of a day curve, and tillage days: the days lie within the year and follow each other
// in order, so beyond a point or two for each of its 367 days (0 to 366) a list only repeats days.
// The dynamic phenology keeps a copy of the fix points in every cell, so the count is bounded
// before anything is allocated.
constexpr ValueRange kDayListCountRange{1.0, 1000.0};

// Every key a reader of the table takes from a block row.
constexpr std::string_view kBlockKeys[] = {
    "method",
    "RootDist",
    "TReduWet",
    "useInternalParameters",
    "LimitReduWet",
    "HReduDry",
    "StartVegetationPeriodForBalance",
    "StopVegetationPeriodForBalance",
    "JDVegetationResetForBalance",
    "JDVegetationWriteForBalance",
    "IntercepCap",
    "StressFactorDynPhen",
    "JulDays",
    "F*",
    "DP1_t1_dorm",
    "DP1_T_Bf",
    "JDReset_TStart",
    "maxStartJDforDP1",
    "DP2_t0_dorm",
    "DP2_t1_dorm",
    "DP2_T_Bf",
    "DP2_T_Bc",
    "DP2_Par_a",
    "DP2_Par_b",
    "DP2_Offset_1",
    "DP2_Offset_2",
    "DP4_t0_dorm",
    "DP4_t1_dorm",
    "DP4_T0",
    "DP4_T1",
    "DP4_Par_a",
    "DP4_Par_b",
    "DP4_T_xylstop",
    "DP4_t_xs1",
    "DP4_SPSLF",
    "ForcingThreshold",
    "Albedo",
    "rsc",
    "LAI",
    "Z0",
    "VCF",
    "RootDepth",
    "AltDep",
    "rs_interception",
    "rs_evaporation",
    "SoilTillage",
    "SR_cultivation",
    "SR_CropDistX",
    "SR_CropDistY",
    "SR_K_ST",
    "SR_C_WR",
    "SR_rough_coeff1",
    "SR_rough_coeff2",
    "SR_StemDiameter",
    "SR_ResidCovrg",
    "n-factor",
    "nf_freezing",
    "nf_thawing",
};

// A list of days of key: whole numbers, at least one, at most kDayListCountRange.high.
std::vector<int> ReadDayList(DiagStream& diag, const TableRowContext& row, std::string_view text,
                             const char* key)
{
    const DayListParse days = ParseDayList(RequireKeyValueText(diag, row, text, key));
    if (!days.ok)
    {
        RowFailure(diag, row,
                   std::string("a day of \"") + key +
                       "\" is not a whole number: " + QuoteToken(days.badField));
    }
    if (days.days.empty())
    {
        RowFailure(diag, row, std::string("key \"") + key + "\" has no value");
    }
    CheckRange(diag, RowPlace(row), std::string("number of days of ") + key,
               static_cast<double>(days.days.size()), kDayListCountRange, row.errorCode);
    return days.days;
}

// A day curve's values 1 to count must lie within [low, high] (above low when aboveLow): a negative
// root depth, leaf area or cover would take water out of thin air, a resistance of 0 or less
// evaporate without bound.
void CheckCurveRange(DiagStream& diag, const TableRowContext& row, const char* key,
                     const std::vector<double>& curve, int count, double low, double high,
                     bool aboveLow = false)
{
    const ValueRange range{low, high, "", aboveLow};
    for (int k = 1; k <= count && k < static_cast<int>(curve.size()); ++k)
    {
        if (!range.Holds(curve[k]))
        {
            RefuseValue(diag, RowPlace(row),
                        std::string(key) + " (value " + std::to_string(k) + ")", curve[k],
                        range.Text(), row.errorCode);
        }
    }
}

// The first value of a day curve above usual, with a WARNING naming what it most likely is.
void WarnCurveAbove(DiagStream& diag, const TableRowContext& row, const char* key,
                    const std::vector<double>& curve, int count, double usual,
                    const std::string& consequence)
{
    for (int k = 1; k <= count && k < static_cast<int>(curve.size()); ++k)
    {
        if (curve[k] > usual)
        {
            WarnValue(diag, RowPlace(row), std::string(key) + " (value " + std::to_string(k) + ")",
                      curve[k], consequence);
            return;
        }
    }
}

// The densest canopies measured reach a leaf area index near 18 and the deepest roots found about
// 70 m: a value well beyond either is no vegetation of any basin, a value between is most likely
// a table in other units (root depths in cm) and runs, said.
constexpr double kUsualLeafAreaIndex = 15.0;  // m²/m²
constexpr double kMaxLeafAreaIndex = 30.0;    // m²/m²
constexpr double kUsualRootDepth = 10.0;      // m
constexpr double kMaxRootDepth = 100.0;       // m

void CheckCurves(DiagStream& diag, const TableRowContext& row, const LanduseRecord& record,
                 int count)
{
    CheckCurveRange(diag, row, "Albedo", record.Albedo, count, 0.0, 1.0);
    CheckCurveRange(diag, row, "LAI", record.LAI, count, 0.0, kMaxLeafAreaIndex);
    CheckCurveRange(diag, row, "Z0", record.Z0, count, 0.0, kUnbounded);
    CheckCurveRange(diag, row, "VCF", record.VCF, count, 0.0, 1.0);
    CheckCurveRange(diag, row, "RootDepth", record.RootDepth, count, 0.0, kMaxRootDepth);
    WarnCurveAbove(diag, row, "LAI", record.LAI, count, kUsualLeafAreaIndex,
                   "above the leaf area index of the densest canopies measured (about 15 "
                   "m²/m²); taken as given");
    WarnCurveAbove(diag, row, "RootDepth", record.RootDepth, count, kUsualRootDepth,
                   "deeper than the roots of any crop or forest (up to about 10 m; RootDepth is "
                   "in m, a value in cm is 100 times too large); taken as given");
}

// The soil model's parameters of the row. The root weights (RootDist z/R + 1)(1 - z/R) turn
// negative below -1; TReduWet is a share of saturation, LimitReduWet the share of transpiration
// left at saturation; HReduDry, a suction, is only checked where the row gives it.
void CheckSoilParameters(DiagStream& diag, const TableRowContext& row, const LanduseRecord& record,
                         bool withRootParameters)
{
    const std::vector<double> rootDist{0.0, record.RootDist};
    const std::vector<double> tReduWet{0.0, record.TReduWet};
    const std::vector<double> limitReduWet{0.0, record.LimitReduWet};
    const std::vector<double> hReduDry{0.0, record.HReduDry};
    CheckCurveRange(diag, row, "TReduWet", tReduWet, 1, 0.0, 1.0);
    CheckCurveRange(diag, row, "LimitReduWet", limitReduWet, 1, 0.0, 1.0);
    if (withRootParameters)
    {
        CheckCurveRange(diag, row, "RootDist", rootDist, 1, -1.0, kUnbounded);
        CheckCurveRange(diag, row, "HReduDry", hReduDry, 1, 0.0, kUnbounded, true);
    }
}

// A day of year: 0 to 366 (a later day never comes).
constexpr ValueRange kDayOfYear{0.0, 366.0, "days"};

// A value below -9999 is not given (such as -9999.9, the value of an absent key: the soil model's
// section values apply); a given n-factor is a ratio of surface to air temperature, which a
// negative value would turn over and which no surface raises tenfold.
void CheckNFactor(DiagStream& diag, const TableRowContext& row, const std::string& key,
                  double value)
{
    if (!(value < -9999.0))
    {
        CheckRange(diag, RowPlace(row), key, value, ValueRange{0.0, 10.0}, row.errorCode);
    }
}

// The block row's single numbers of the dynamic phenology, balance and surface routing.
void CheckBlockValues(DiagStream& diag, const TableRowContext& row, const LanduseRecord& record)
{
    const std::string place = RowPlace(row);
    const int method = record.Method;
    const int n = record.FixPointCount;
    // The vegetation period starts at a fix point of the curve (0: no period) and stops at one (0,
    // or one beyond the curve: no stop). Balance days below 1 are not set.
    CheckRanges(
        diag, place,
        {{"StartVegetationPeriodForBalance",
          static_cast<double>(record.StartVegetationPeriodForBalance),
          ValueRange{0.0, static_cast<double>(n)}},
         {"StopVegetationPeriodForBalance",
          static_cast<double>(record.StopVegetationPeriodForBalance), kNonNegativeRange},
         {"JDVegetationResetForBalance", static_cast<double>(record.JDVegetationResetForBalance),
          ValueRange{-ValueRange::kNone, 366.0, "days"}},
         {"JDVegetationWriteForBalance", static_cast<double>(record.JDVegetationWriteForBalance),
          ValueRange{-ValueRange::kNone, 366.0, "days"}}},
        row.errorCode);
    if (method >= 3)
    {
        CheckRanges(
            diag, place,
            {{"DP1_t1_dorm", static_cast<double>(record.DP1_t1_dorm), kDayOfYear},
             {"DP1_T_Bf", record.DP1_T_Bf, kAirTemperatureRange},
             {"JDReset_TStart", static_cast<double>(record.JDReset_TStart), kDayOfYear},
             {"maxStartJDforDP1", static_cast<double>(record.maxStartJDforDP1), kDayOfYear}},
            row.errorCode);
    }
    if (method == 4)
    {
        CheckRanges(diag, place,
                    {{"DP2_t0_dorm", static_cast<double>(record.DP2_t0_dorm), kDayOfYear},
                     {"DP2_t1_dorm", static_cast<double>(record.DP2_t1_dorm), kDayOfYear},
                     {"DP2_T_Bf", record.DP2_T_Bf, kAirTemperatureRange},
                     {"DP2_T_Bc", record.DP2_T_Bc, kAirTemperatureRange}},
                    row.errorCode);
    }
    if (method == 6)
    {
        CheckRanges(diag, place,
                    {{"DP4_t0_dorm", static_cast<double>(record.DP4_t0_dorm), kDayOfYear},
                     {"DP4_t1_dorm", static_cast<double>(record.DP4_t1_dorm), kDayOfYear},
                     {"DP4_T0", record.DP4_T0, kAirTemperatureRange},
                     {"DP4_T1", record.DP4_T1, kAirTemperatureRange},
                     {"DP4_T_xylstop", record.DP4_T_xylstop, kAirTemperatureRange},
                     {"DP4_t_xs1", static_cast<double>(record.DP4_t_xs1), kDayOfYear}},
                    row.errorCode);
    }
    // Surface routing: plants stand some centimetres to metres apart, and the friction a
    // Strickler coefficient above 0 (0: no flow) gives ends with polished surfaces near 100;
    // the drag coefficient of stems lies near 1 to 2.
    CheckRanges(diag, place,
                {{"SR_CropDistX", record.SR_CropDistX, ValueRange{0.0, 100.0, "m", true}},
                 {"SR_CropDistY", record.SR_CropDistY, ValueRange{0.0, 100.0, "m", true}},
                 {"SR_K_ST", record.SR_K_ST, ValueRange{0.0, 1000.0, "m^(1/3)/s"}},
                 {"SR_C_WR", record.SR_C_WR, ValueRange{0.0, 100.0}}},
                row.errorCode);
    CheckCurveRange(diag, row, "SR_StemDiameter", record.SR_StemDiameter, n, 0.0, 10.0);
    CheckCurveRange(diag, row, "SR_ResidCovrg", record.SR_ResidCovrg, n, 0.0, 1.0);
    for (int k = 1; k <= n && k < static_cast<int>(record.NFactor.size()); ++k)
    {
        CheckNFactor(diag, row, "n-factor (value " + std::to_string(k) + ")", record.NFactor[k]);
    }
    CheckNFactor(diag, row, "nf_freezing", record.nf_freezing);
    CheckNFactor(diag, row, "nf_thawing", record.nf_thawing);
}

// The curves run from fix point to fix point in the order of the days: a day before the one in
// front of it (beyond the start fix point of methods 3, 4 and 6, a negative day, and the count of
// days after it) or beyond the year would give a segment that runs backwards in time. One check
// for the days of both row forms.
void CheckFixPointDays(DiagStream& diag, const TableRowContext& row, int method,
                       std::span<const int> days)
{
    const bool startDays = method == 3 || method == 4 || method == 6;
    int previous = -1;
    bool afterStart = false;
    for (std::size_t i = 0; i < days.size(); ++i)
    {
        const int day = days[i];
        const std::string key = "JulDays (value " + std::to_string(i + 1) + ")";
        if (startDays && day < 0)
        {
            afterStart = true;
            continue;
        }
        if (afterStart)
        {
            afterStart = false;
            CheckRange(diag, RowPlace(row), key, day, kDayOfYear, row.errorCode);
            continue;
        }
        CheckRange(diag, RowPlace(row), key, day,
                   ValueRange{static_cast<double>(std::max(previous, 0)), 366.0, "days"},
                   row.errorCode);
        previous = day;
    }
}

void ParseLineValues(LanduseRecord& record, DiagStream& diag, TableRowContext& row,
                     std::string_view line, int mode)
{
    record.Method = 1;
    ReadRowCodeAndName(diag, row, line);
    record.Code = row.code;
    record.Name = row.name;
    OneLineValues values(diag, row, LeadingTokens(line, line.size()));

    double albedo = 0.0;
    values.Next(albedo, "albedo");
    std::array<double, 12> canopy{};  // s/m, January to December
    for (double& resistance : canopy)
    {
        values.Next(resistance, "canopy resistance");
    }
    std::array<int, kOneLineFixPoints> days{};
    for (int& day : days)
    {
        values.Next(day, "fix-point day");
    }
    CheckFixPointDays(diag, row, record.Method, days);
    // Creates the fix-point curves; the monthly resistances are set after it.
    record.SetJulDays(days);
    record.SetMonthlyResistances(canopy);
    record.Albedo.assign(kOneLineFixPoints + 1, albedo);
    ReadFourValues(values, record.LAI, "leaf area index");
    ReadFourValues(values, record.Z0, "roughness length");
    ReadFourValues(values, record.VCF, "vegetation cover");
    ReadFourValues(values, record.RootDepth, "root depth");
    CheckCurves(diag, row, record, kOneLineFixPoints);
    // The twelve monthly canopy resistances; interception takes the same, evaporation 200 s/m.
    CheckCurveRange(diag, row, "canopy resistance", record.rsc, 12, 0.0, kUnbounded, true);
    if (mode == kFullConstructionMode)
    {
        values.Next(record.RootDist, "RootDist");
        values.Next(record.HReduDry, "HReduDry");
    }
    values.WarnRest();
    record.TReduWet = kOneLineTReduWet;
    record.LimitReduWet = 0.0;
    CheckSoilParameters(diag, row, record, mode == kFullConstructionMode);
    for (int k = 1; k <= kOneLineFixPoints; ++k)
    {
        record.AltDep[k] = kOneLineAltDep[k - 1];
    }
    record.AltDep[0] = record.AltDep[kOneLineFixPoints];
}

// A key its method needs: absent, it is reported under its own name.
template <typename T>
void ReadMethodKey(DiagStream& diag, const TableRowContext& row, std::string_view text,
                   const char* key, T& value)
{
    if (!ContainsKey(text, key))
    {
        Fatal(diag, row.errorCode,
              std::string("parameter \"") + key + "\" not found for land use " +
                  std::to_string(row.code));
    }
    ParseKeyValue(diag, row, text, key, value);
}

void ReadOffset(DiagStream& diag, const TableRowContext& row, std::string_view text,
                const char* key, double& value, double fallback)
{
    if (!ParseOptionalKeyValue(diag, row, text, key, value))
    {
        value = fallback;
        diag << (std::string("INFO: parameter \"") + key + "\" not found for land use ").c_str()
             << row.code << "; Using default of " << fallback << DiagStream::kEndEntry;
    }
}

void ReadOptionalList(DiagStream& diag, const TableRowContext& row, std::string_view text,
                      const char* key, std::vector<double>& curve, int n)
{
    if (ContainsKey(text, key))
    {
        ParseKeyValueList(diag, row, text, key, curve, n);
    }
}

// Up to eight "0"/"1" characters, one per parameter the record supplies to the parameter grids.
void ReadParameterMask(LanduseRecord& record, DiagStream& diag, const TableRowContext& row,
                       std::string_view text)
{
    constexpr const char* kKey = "useInternalParameters";
    if (!ContainsKey(text, kKey))
    {
        return;
    }
    const std::string_view valueText = RequireKeyValueText(diag, row, text, kKey);
    const std::vector<std::string> tokens = SplitListValue(valueText);
    const bool oneToken = tokens.size() == 1 && tokens[0].size() <= 8;
    if (!oneToken || tokens[0].find_first_not_of("01") != std::string::npos)
    {
        RowFailure(diag, row,
                   "value of \"useInternalParameters\" is not up to eight \"0\" or \"1\": " +
                       QuoteToken(valueText));
    }
    record.ParameterMaskText = tokens[0];
    record.ParameterMask = 0;
    for (std::size_t k = 0; k < tokens[0].size(); ++k)
    {
        if (tokens[0][k] == '1')
        {
            record.ParameterMask += 128 >> k;
        }
    }
}

void ReadCultivation(LanduseRecord& record, DiagStream& diag, const TableRowContext& row,
                     std::string_view text)
{
    constexpr const char* kKey = "SR_cultivation";
    record.SR_cultivation = 3;
    if (!ContainsKey(text, kKey))
    {
        return;
    }
    const std::string_view valueText = RequireKeyValueText(diag, row, text, kKey);
    const std::vector<std::string> tokens = SplitListValue(valueText);
    // Whole words only: "non-conserving" must not pass for "conserving".
    const std::string word = tokens.size() == 1 ? tokens[0] : std::string();
    if (word == "other")
    {
        record.SR_cultivation = 3;
    }
    else if (word == "nonconserving")
    {
        record.SR_cultivation = 2;
    }
    else if (word == "conserving")
    {
        record.SR_cultivation = 1;
    }
    else
    {
        LogRowFailure(diag, row,
                      "value of \"SR_cultivation\" is none of \"other\", \"nonconserving\", "
                      "\"conserving\": " +
                          QuoteToken(valueText));
        Fatal(diag, row.errorCode,
              "no valid value for parameter \"SR_cultivation\" for land use " +
                  std::to_string(row.code));
    }
}

// The keys only some methods read (the methods as bits 1 << Method).
struct MethodKeys
{
    std::string_view prefix;  // the keys that begin with it
    unsigned methods;
};
constexpr MethodKeys kMethodKeys[] = {
    {"F*", 1u << 3 | 1u << 4 | 1u << 6},
    {"DP1_", 1u << 3 | 1u << 4 | 1u << 5 | 1u << 6},
    {"JDReset_TStart", 1u << 3 | 1u << 4 | 1u << 5 | 1u << 6},
    {"maxStartJDforDP1", 1u << 3 | 1u << 4 | 1u << 5 | 1u << 6},
    {"DP2_", 1u << 4},
    {"DP4_", 1u << 6},
    {"ForcingThreshold", 1u << 5},
};

// A key of another method than the row's: its value is read by no one.
void WarnKeysOfOtherMethods(DiagStream& diag, const TableRowContext& row, std::string_view block,
                            int method, std::string_view methodWord)
{
    for (const std::string_view key : kBlockKeys)
    {
        for (const MethodKeys& m : kMethodKeys)
        {
            if (key.substr(0, m.prefix.size()) != m.prefix || (m.methods >> method & 1u) != 0)
            {
                continue;
            }
            for (const std::size_t at : KeyEntries(block, key))
            {
                diag << "WARNING: " << RowPlace(row) << ": key \"" << std::string(key)
                     << "\" in line " << LineOf(row, block, at) << " is not read by method "
                     << std::string(methodWord) << " and is passed over" << DiagStream::kEndEntry;
            }
        }
    }
}

void ParseBlockKeys(LanduseRecord& record, DiagStream& diag, TableRowContext& row,
                    std::string_view block)
{
    const int method = record.Method;
    WarnUnknownKeys(diag, row, block, kBlockKeys);
    WarnKeysOfOtherMethods(diag, row, block, method, kMethodWords[method - 2].word);
    ParseKeyValue(diag, row, block, "RootDist", record.RootDist);
    ParseKeyValue(diag, row, block, "TReduWet", record.TReduWet);
    ReadParameterMask(record, diag, row, block);
    record.LimitReduWet = 0.0;
    ParseOptionalKeyValue(diag, row, block, "LimitReduWet", record.LimitReduWet);
    ParseKeyValue(diag, row, block, "HReduDry", record.HReduDry);
    record.StartVegetationPeriodForBalance = 0;
    ParseOptionalKeyValue(diag, row, block, "StartVegetationPeriodForBalance",
                          record.StartVegetationPeriodForBalance);
    record.StopVegetationPeriodForBalance = 0;
    ParseOptionalKeyValue(diag, row, block, "StopVegetationPeriodForBalance",
                          record.StopVegetationPeriodForBalance);
    record.JDVegetationResetForBalance = -1;
    ParseOptionalKeyValue(diag, row, block, "JDVegetationResetForBalance",
                          record.JDVegetationResetForBalance);
    record.JDVegetationWriteForBalance = -1;
    ParseOptionalKeyValue(diag, row, block, "JDVegetationWriteForBalance",
                          record.JDVegetationWriteForBalance);
    record.IntercepCap = -1.0;
    ParseOptionalKeyValue(diag, row, block, "IntercepCap", record.IntercepCap);
    record.StressFactorDynPhen = 0.0;
    ParseOptionalKeyValue(diag, row, block, "StressFactorDynPhen", record.StressFactorDynPhen);

    ReadJulDays(record, diag, row, block);
    const int n = record.FixPointCount;

    if (method == 3 || method == 4 || method == 6)
    {
        ReadMethodKey(diag, row, block, "F*", record.FStar);
    }
    if (method >= 3)
    {
        ReadMethodKey(diag, row, block, "DP1_t1_dorm", record.DP1_t1_dorm);
        ReadMethodKey(diag, row, block, "DP1_T_Bf", record.DP1_T_Bf);
        ReadMethodKey(diag, row, block, "JDReset_TStart", record.JDReset_TStart);
        ReadMethodKey(diag, row, block, "maxStartJDforDP1", record.maxStartJDforDP1);
    }
    if (method == 3 || method == 4 || method == 6)
    {
        // The fix point that each cell's own start day replaces: the first negative day.
        record.StartFixPoint = -1;
        for (int i = 1; i < n; ++i)
        {
            if (record.JulDays[i] < 0)
            {
                record.StartFixPoint = i;
                break;
            }
        }
    }
    if (method == 4)
    {
        ReadMethodKey(diag, row, block, "DP2_t0_dorm", record.DP2_t0_dorm);
        ReadMethodKey(diag, row, block, "DP2_t1_dorm", record.DP2_t1_dorm);
        ReadMethodKey(diag, row, block, "DP2_T_Bf", record.DP2_T_Bf);
        ReadMethodKey(diag, row, block, "DP2_T_Bc", record.DP2_T_Bc);
        ReadMethodKey(diag, row, block, "DP2_Par_a", record.DP2_Par_a);
        ReadMethodKey(diag, row, block, "DP2_Par_b", record.DP2_Par_b);
        ReadOffset(diag, row, block, "DP2_Offset_1", record.DP2_Offset_1, kDefaultOffset1);
        ReadOffset(diag, row, block, "DP2_Offset_2", record.DP2_Offset_2, kDefaultOffset2);
    }
    if (method == 6)
    {
        ReadMethodKey(diag, row, block, "DP4_t0_dorm", record.DP4_t0_dorm);
        ReadMethodKey(diag, row, block, "DP4_t1_dorm", record.DP4_t1_dorm);
        ReadMethodKey(diag, row, block, "DP4_T0", record.DP4_T0);
        ReadMethodKey(diag, row, block, "DP4_T1", record.DP4_T1);
        ReadMethodKey(diag, row, block, "DP4_Par_a", record.DP4_Par_a);
        ReadMethodKey(diag, row, block, "DP4_Par_b", record.DP4_Par_b);
        ReadMethodKey(diag, row, block, "DP4_T_xylstop", record.DP4_T_xylstop);
        ReadMethodKey(diag, row, block, "DP4_t_xs1", record.DP4_t_xs1);
        ReadMethodKey(diag, row, block, "DP4_SPSLF", record.DP4_SPSLF);
    }

    if (method == 5)
    {
        ParseKeyValueList(diag, row, block, "ForcingThreshold", record.ForcingThreshold, n);
    }
    ParseKeyValueList(diag, row, block, "Albedo", record.Albedo, n);
    ParseKeyValueList(diag, row, block, "rsc", record.rsc, n);
    ParseKeyValueList(diag, row, block, "LAI", record.LAI, n);
    ParseKeyValueList(diag, row, block, "Z0", record.Z0, n);
    ParseKeyValueList(diag, row, block, "VCF", record.VCF, n);
    ParseKeyValueList(diag, row, block, "RootDepth", record.RootDepth, n);
    ParseKeyValueList(diag, row, block, "AltDep", record.AltDep, n);
    CheckCurves(diag, row, record, n);
    ReadOptionalList(diag, row, block, "rs_interception", record.rs_interception, n);
    ReadOptionalList(diag, row, block, "rs_evaporation", record.rs_evaporation, n);
    CheckCurveRange(diag, row, "rsc", record.rsc, n, 0.0, kUnbounded, true);
    CheckCurveRange(diag, row, "rs_interception", record.rs_interception, n, 0.0, kUnbounded, true);
    CheckCurveRange(diag, row, "rs_evaporation", record.rs_evaporation, n, 0.0, kUnbounded, true);
    // A fix point shifts by AltDep days per m above 400 m: a whole day per metre would already
    // move it through the year within some hundred metres.
    CheckCurveRange(diag, row, "AltDep", record.AltDep, n, -1.0, 1.0);
    CheckSoilParameters(diag, row, record, true);
    // -1 (the default) takes the interception section's capacity; any other negative is a slip.
    if (!(record.IntercepCap == -1.0 || kNonNegativeRange.Holds(record.IntercepCap)))
    {
        RefuseValue(diag, RowPlace(row), "IntercepCap", record.IntercepCap,
                    "-1 (the interception section's capacity) or 0 or more mm", row.errorCode);
    }

    ReadSoilTillage(record, diag, row, block);
    ReadCultivation(record, diag, row, block);
    record.SR_CropDistX = 0.3;
    ParseOptionalKeyValue(diag, row, block, "SR_CropDistX", record.SR_CropDistX);
    record.SR_CropDistY = 0.3;
    ParseOptionalKeyValue(diag, row, block, "SR_CropDistY", record.SR_CropDistY);
    record.SR_K_ST = 10.0;
    ParseOptionalKeyValue(diag, row, block, "SR_K_ST", record.SR_K_ST);
    record.SR_C_WR = 1.5;
    ParseOptionalKeyValue(diag, row, block, "SR_C_WR", record.SR_C_WR);
    ReadOptionalList(diag, row, block, "SR_rough_coeff1", record.SR_rough_coeff1, 3);
    ReadOptionalList(diag, row, block, "SR_rough_coeff2", record.SR_rough_coeff2, 3);
    ReadOptionalList(diag, row, block, "SR_StemDiameter", record.SR_StemDiameter, n);
    ReadOptionalList(diag, row, block, "SR_ResidCovrg", record.SR_ResidCovrg, n);
    ReadOptionalList(diag, row, block, "n-factor", record.NFactor, n);
    record.nf_freezing = LanduseRecord::kNotGiven;
    ParseOptionalKeyValue(diag, row, block, "nf_freezing", record.nf_freezing);
    record.nf_thawing = LanduseRecord::kNotGiven;
    ParseOptionalKeyValue(diag, row, block, "nf_thawing", record.nf_thawing);
    CheckBlockValues(diag, row, record);
}

// A block row ("{ method = word") whose word is none of the methods' was read as a
// one-line row and failed on its first brace; name the word instead.
void FailOnUnknownMethodWord(DiagStream& diag, std::string_view line, int rowNumber)
{
    const std::size_t brace = line.find('{');
    const std::size_t key = line.find("method");
    if (brace == std::string_view::npos || key == std::string_view::npos || key < brace)
    {
        return;
    }
    std::size_t at = line.find_first_not_of(" \t", key + 6);
    if (at == std::string_view::npos || line[at] != '=')
    {
        return;
    }
    at = line.find_first_not_of(" \t", at + 1);
    const std::size_t end = at == std::string_view::npos ? at : line.find_first_of(" \t;}", at);
    const std::string word(at == std::string_view::npos ? std::string_view()
                                                        : line.substr(at, end - at));
    std::string known;
    for (const MethodWord& m : kMethodWords)
    {
        known += (known.empty() ? "" : ", ") + std::string(m.word);
    }
    Fatal(diag, kTableRowError,
          std::string(kSection) + " row " + std::to_string(rowNumber) + ": method \"" + word +
              "\" is none of the methods of a block row (" + known +
              "; written as here, capitals included)");
}

// The method word that makes line the first line of a block row, or null.
const char* BlockMethodWord(std::string_view line)
{
    if (line.find("method") == std::string_view::npos || line.find('{') == std::string_view::npos)
    {
        return nullptr;
    }
    for (const MethodWord& m : kMethodWords)
    {
        if (line.find(m.word) != std::string_view::npos)
        {
            return m.word;
        }
    }
    return nullptr;
}

}  // namespace

void ReadJulDays(LanduseRecord& record, DiagStream& diag, const TableRowContext& row,
                 std::string_view text)
{
    const std::vector<int> days = ReadDayList(diag, row, text, "JulDays");
    CheckFixPointDays(diag, row, record.Method, days);
    record.SetJulDays(days);
    if (record.Method == 5)
    {
        const int first = days.front();
        const int last = days.back();
        const std::string head = "Error in Landuse Table (Code: " + std::to_string(row.code) +
                                 "): for Method DynamicPhenology_3 the ";
        if (first != 1)
        {
            Fatal(diag, row.errorCode,
                  head + "first sample day (JulDay) must be 1 and not " + std::to_string(first));
        }
        if (last != 366)
        {
            Fatal(diag, row.errorCode,
                  head + "last sample day (JulDay) must be 366 and not " + std::to_string(last));
        }
    }
}

void ReadSoilTillage(LanduseRecord& record, DiagStream& diag, const TableRowContext& row,
                     std::string_view text)
{
    if (!ContainsKey(text, "SoilTillage"))
    {
        record.SetSoilTillage({});
        return;
    }
    const std::vector<int> days = ReadDayList(diag, row, text, "SoilTillage");
    for (std::size_t i = 0; i < days.size(); ++i)
    {
        // -9999 marks a land use without tillage, as an absent key does.
        if (days[i] != -9999)
        {
            CheckRange(diag, RowPlace(row), "SoilTillage (value " + std::to_string(i + 1) + ")",
                       days[i], kDayOfYear, row.errorCode);
        }
    }
    record.SetSoilTillage(days);
}

void ParseLanduseLine(LanduseRecord& record, DiagStream& diag, std::string_view line, int mode,
                      int position)
{
    TableRowContext row{kSection, position, record.Code, "", kTableRowError};
    try
    {
        ParseLineValues(record, diag, row, line, mode);
    }
    catch (int)
    {
        Fatal(diag, kTableRowError, GeneralMessage(row.code, line));
    }
    catch (const std::bad_alloc&)
    {
        Fatal(diag, kTableRowError, GeneralMessage(row.code, line));
    }
}

void ParseLanduseBlock(LanduseRecord& record, DiagStream& diag, std::string_view text,
                       std::string_view methodWord, int position, long firstLine)
{
    int method = 0;
    for (const MethodWord& m : kMethodWords)
    {
        if (methodWord == m.word)
        {
            method = m.method;
        }
    }
    if (method == 0)
    {
        Fatal(diag, kTableRowError, "landuse table method unknown " + std::string(text));
    }
    record.Method = method;
    record.PhenologyActive = false;
    record.TStart = -1;

    TableRowContext row{kSection, position, record.Code, "", kTableRowError, firstLine, text};
    // The general message shows the entries, from the "{" on, once code and name are read.
    std::string_view shown = text;
    try
    {
        ReadRowCodeAndName(diag, row, text);
        record.Code = row.code;
        record.Name = row.name;
        const std::size_t brace = text.find('{');
        if (brace == std::string_view::npos)
        {
            RowFailure(diag, row, "no \"{\" before the entries");
        }
        shown = text.substr(brace);
        ParseBlockKeys(record, diag, row, shown);
    }
    catch (int)
    {
        Fatal(diag, kTableRowError, GeneralMessage(row.code, shown));
    }
    catch (const std::bad_alloc&)
    {
        Fatal(diag, kTableRowError, GeneralMessage(row.code, shown));
    }
}

std::vector<LanduseRecord> ReadLanduseTableRows(FILE* file, DiagStream& diag, int mode)
{
    TableLineReader reader(file, diag, kSection, kTableRowError);
    const int count = reader.ReadCount();
    std::vector<LanduseRecord> table;
    try
    {
        table.resize(static_cast<std::size_t>(count) + 1);
    }
    catch (const std::bad_alloc&)
    {
        Fatal(diag, kMemoryError,
              std::string("memory allocation error in ") + kSection + " (" + std::to_string(count) +
                  " land uses");
    }
    for (int j = 1; j <= count; ++j)
    {
        table[j].Code = j;
    }
    table[0].Code = count;

    for (int j = 1; j <= count; ++j)
    {
        std::string text = reader.ReadRowLine(j, count);
        const long firstLine = reader.LineNumber();
        const char* word = BlockMethodWord(text);
        if (word == nullptr)
        {
            FailOnUnknownMethodWord(diag, text, j);
            ParseLanduseLine(table[j], diag, text, mode, j);
            continue;
        }
        const TableRowContext row{kSection, j, j, "", kTableRowError};
        try
        {
            reader.CompleteBlock(text, row);
        }
        catch (int)
        {
            Fatal(diag, kTableRowError, GeneralMessage(NameRowFromText(row, text).code, text));
        }
        ParseLanduseBlock(table[j], diag, text, word, j, firstLine);
    }

    // The balance's reset and write days of the whole table: the first land use that sets one.
    int reset = 1;
    int write = 365;
    for (int j = count; j >= 1; --j)
    {
        if (table[j].JDVegetationResetForBalance >= 1)
        {
            reset = table[j].JDVegetationResetForBalance;
        }
        if (table[j].JDVegetationWriteForBalance >= 1)
        {
            write = table[j].JDVegetationWriteForBalance;
        }
    }
    table[0].JDVegetationResetForBalance = reset;
    table[0].JDVegetationWriteForBalance = write;
    return table;
}

std::vector<LanduseRecord> ReadLanduseTable(modelobject& settings, FILE* controlFile,
                                            DiagStream& diag, int mode)
{
    settings.FindSection(kSection, true);
    return ReadLanduseTableRows(controlFile, diag, mode);
}
