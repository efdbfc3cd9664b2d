#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class DiagStream;

// Per-cell phenology state owned by the settings object and shared by every land use of the
// dynamic methods; a record only reads it. Indices are grid numbers (element 0 of each dimension
// unused): grids [layer][row][column], day-list stacks [layer][level][row][column].
using CellGridsView = const double* const* const*;
using CellStacksView = const double* const* const* const*;

// Which message a failed evaluation calls for.
enum class CurveFaultKind
{
    None,
    DayOfYear,    // 150: a date outside day 0 to 366 of its year
    NoFixPoints,  // 151: a land use without fix-point days
    CurveLength,  // 151: an array shorter than its fix points (or than 14 monthly values)
    ShiftedDay,   // 152: a fix point shifted outside -1 to 366
    NegativeDay,  // 153: a negative day of year for the monthly resistances
    Month,        // 154: a month outside 1 to 12 for the monthly resistances
};

// The first failure of one or more evaluations. The evaluators run inside parallel cell loops,
// where nothing may be logged or thrown: they record the failure here and the caller hands it to
// ThrowIfFault once the loop is done. Later failures never overwrite the first one.
struct CurveFault
{
    int code = 0;  // fatal code; 0 while every evaluation succeeded
    CurveFaultKind kind = CurveFaultKind::None;
    int landuseCode = 0;
    double value = 0.0;  // the offending day of year, shifted day, month or curve length
    int fixPoint = 0;    // fix point of a shifted day; needed length of a short curve
    int day = 0;         // date of a day-of-year failure
    int month = 0;
    int year = 0;
    // Cell of a failed root-depth evaluation, logged after the failure itself.
    bool hasCell = false;
    int layer = 0;
    int row = 0;
    int column = 0;
    double altitude = 0.0;  // m
    int dayOfYear = 0;
    int tStart = 0;
};

// Logs the FATAL message(s) of a recorded failure and throws its code; returns when there is none.
// Call it outside parallel regions.
void ThrowIfFault(DiagStream& diag, const CurveFault& fault);

// A list of days of year as the value text of "JulDays" or "SoilTillage" holds it, for example
// "1 90 180 270 366" or "1, 100, 200, 366". Blanks, tabs, line breaks, commas and ";" separate the
// days; every field must be a whole number. Counting and reading both use this one parse, so the
// count can never exceed the days read.
struct DayListParse
{
    std::vector<int> days;  // in the order given
    bool ok = true;         // false: badField is not a whole number and days stops before it
    std::string badField;
};
DayListParse ParseDayList(std::string_view valueText);

// One row of the land-use table: code, name, curve method, yearly curves over fix-point days and
// the parameters of the soil, interception, phenology, silting-up and surface-routing models.
// The table reader fills the public fields; the evaluators below are const and write nothing, so
// that any number of threads may evaluate one record at once.
//
// Curves are indexed 0 to n (n = FixPointCount): element k is the value on fix point k, element 0
// repeats element n and lies one year (366 days) before it, closing the curve over the turn of the
// year. Method 1 resistances are monthly instead: 14 values, 1 to 12 for January to December
// (each on the 15th), 0 a copy of December and 13 a copy of January.
class LanduseRecord
{
public:
    // Days per month; element 0 is the December before January. February is that of a common year:
    // every computation that knows the year uses its own February.
    static constexpr std::array<int, 13> MonthDays = {31, 31, 28, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};

    LanduseRecord();
    explicit LanduseRecord(int code);

    // --- Fields. The fields that a one-line row never sets start at the defaults of an absent
    // block-row key, so that the soil, silting-up and surface-routing models read the same
    // meaning from both row forms.
    std::string Name;
    int Code = 0;  // element 0 of the table: the number of land uses
    int Method = 0;
    int FixPointCount = 0;
    int CellListCount = 0;
    int StartVegetationPeriodForBalance = 0;
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1;
    int JDVegetationWriteForBalance = 0;
    int ParameterMask = 255;
    std::string ParameterMaskText = "11111111";
    CellStacksView CellDayLists = nullptr;  // methods 5 and 6: each cell's fix-point days
    CellGridsView CellStartDays = nullptr;  // day of year the cell's phenology started, -1 before
    CellGridsView CellForcingThresholds = nullptr;
    CellGridsView CellForcingSums = nullptr;
    int TStart = 0;
    int StartFixPoint = 0;  // methods 3, 4, 6: fix point replaced by the cell's start day; -1 none
    // Fix-point days of year as read; element 0 = element n - 366. Their altitude-shifted form is
    // computed by each evaluation and never stored, so evaluating threads share nothing writable.
    std::vector<int> JulDays;
    std::vector<double> rsc;              // canopy resistance, s/m
    std::vector<double> rs_interception;  // s/m
    std::vector<double> rs_evaporation;   // s/m
    std::vector<double> Albedo;
    std::vector<double> LAI;
    std::vector<double> Z0;  // roughness length, m
    std::vector<double> VCF;
    std::vector<double> RootDepth;         // m
    std::vector<double> AltDep;            // days of shift per m of altitude above 400 m
    std::vector<double> ForcingThreshold;  // method 5; above 0: the segment ending there is forced
    double RootDist = 0.0;
    double HReduDry = 0.0;  // suction, m
    double TReduWet = 0.0;
    double LimitReduWet = 0.0;
    double FStar = 0.0;  // key "F*"
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0.0;
    int DP2_t0_dorm = 0;
    int DP2_t1_dorm = 0;
    double DP2_T_Bc = 0.0;
    double DP2_T_Bf = 0.0;
    double DP2_Par_a = 0.0;
    double DP2_Par_b = 0.0;
    double DP2_Offset_1 = 0.0;
    double DP2_Offset_2 = 0.0;
    int DP4_t0_dorm = 0;
    int DP4_t1_dorm = 0;
    double DP4_T0 = 0.0;
    double DP4_T1 = 0.0;
    double DP4_Par_a = 0.0;
    double DP4_Par_b = 0.0;
    double DP4_T_xylstop = 0.0;
    int DP4_t_xs1 = 0;
    int DP4_SPSLF = 0;
    int maxStartJDforDP1 = 0;
    bool PhenologyActive = false;
    double StressFactorDynPhen = 0.0;
    double IntercepCap = -1.0;               // mm per unit of leaf area index; -1 = not given
    std::vector<int> SoilTillage = {-9999};  // element 0 = element count - 366; -9999 = none
    int SoilTillageCount = 0;
    int SR_cultivation = 3;  // 1 conserving, 2 nonconserving, 3 other
    std::vector<double> SR_StemDiameter = {kDefaultStemDiameter};  // m
    std::vector<double> SR_ResidCovrg = {kDefaultResidueCoverage};
    double SR_CropDistX = 0.3;  // m
    double SR_CropDistY = 0.3;  // m
    double SR_K_ST = 10.0;      // Strickler coefficient, m^(1/3)/s
    double SR_C_WR = 1.5;
    std::vector<double> SR_rough_coeff1 = {0.0, 0.0198, 0.712, 0.142};
    std::vector<double> SR_rough_coeff2 = {0.0, 0.0198, 0.712, 0.142};
    std::vector<double> NFactor = {kNotGiven};  // key "n-factor"; fix points are JulDays unshifted
    double nf_freezing = kNotGiven;
    double nf_thawing = kNotGiven;

    static constexpr double kNotGiven = -9999.9;
    static constexpr double kDefaultInterceptionResistance = 20.0;  // s/m
    static constexpr double kDefaultEvaporationResistance = 200.0;  // s/m
    static constexpr double kDefaultStemDiameter = 0.01;            // m
    static constexpr double kDefaultResidueCoverage = 0.01;

    // --- Filling (table reader).
    // Sets JulDays (days of fix points 1 to n) and FixPointCount, and creates every fix-point
    // curve with n + 1 elements holding the value of an absent key, ready for the lists to be read.
    // Set Method first: with method 1 the three resistances are monthly and left alone.
    // ForcingThreshold is created for every method (0: no forcing); only method 5 reads it.
    void SetJulDays(std::span<const int> days);
    // Tillage days 1 to count; an empty list means no tillage (count 0, element 0 -9999).
    void SetSoilTillage(std::span<const int> days);
    // One-line rows: rsc and rs_interception from the twelve monthly canopy resistances
    // (January first), rs_evaporation 200 in every month, wrap elements 0 and 13.
    void SetMonthlyResistances(std::span<const double, 12> canopy);

    // --- Read accessors.
    const std::string& GetLanduseName() const { return Name; }
    int GetLanduseCode() const { return Code; }
    int GetMethod() const { return Method; }
    int GetFixPointCount() const { return FixPointCount; }
    double GetRootDist() const { return RootDist; }
    double GetHReduDry() const { return HReduDry; }
    double GetTReduWet() const { return TReduWet; }
    double GetLimitReduWet() const { return LimitReduWet; }
    double GetIntercepCap() const { return IntercepCap; }
    void GetSoilTillage(int& count, std::span<const int>& dates) const;
    int GetCultivationType() const { return SR_cultivation; }
    double GetCropDistX() const { return SR_CropDistX; }
    double GetCropDistY() const { return SR_CropDistY; }
    double GetKST() const { return SR_K_ST; }
    double GetCWR() const { return SR_C_WR; }
    void GetRoughCoeff1(double& a, double& b, double& c) const;
    void GetRoughCoeff2(double& a, double& b, double& c) const;
    double GetNFactorFreezing() const { return nf_freezing; }
    double GetNFactorThawing() const { return nf_thawing; }
    std::span<const int> GetJulDays() const { return JulDays; }
    std::span<const double> GetAltDeps() const { return AltDep; }
    std::span<const double> GetForcingThresholds() const { return ForcingThreshold; }
    int GetJulDay(int i) const;               // -1 outside 0 to n
    double GetAltDep(int i) const;            // 0 outside 0 to n
    double GetForcingThreshold(int i) const;  // -1 outside 0 to n or when Method is not 5
    int GetStartVegetationPeriod() const { return StartVegetationPeriodForBalance; }
    int GetStopVegetationPeriod() const { return StopVegetationPeriodForBalance; }
    int GetJDVegetationReset() const { return JDVegetationResetForBalance; }
    int GetJDVegetationWrite() const { return JDVegetationWriteForBalance; }
    int GetParameterMask() const { return ParameterMask; }
    std::string GetParameterMaskText() const { return ParameterMaskText; }
    int TestParameterMask(int bits) const { return ParameterMask & bits; }
    int GetTStart() const { return TStart; }
    int GetStartFixPoint() const { return StartFixPoint; }
    bool GetPhenologyFlag() const { return PhenologyActive; }
    double GetFStar() const { return FStar; }
    int GetJDReset_TStart() const { return JDReset_TStart; }
    int GetMaxStartJDforDP1() const { return maxStartJDforDP1; }
    double GetStressFactorDynPhen() const { return StressFactorDynPhen; }
    int GetDP1_t1_dorm() const { return DP1_t1_dorm; }
    double GetDP1_T_Bf() const { return DP1_T_Bf; }
    int GetDP2_t0_dorm() const { return DP2_t0_dorm; }
    int GetDP2_t1_dorm() const { return DP2_t1_dorm; }
    double GetDP2_T_Bc() const { return DP2_T_Bc; }
    double GetDP2_T_Bf() const { return DP2_T_Bf; }
    double GetDP2_Par_a() const { return DP2_Par_a; }
    double GetDP2_Par_b() const { return DP2_Par_b; }
    double GetDP2_Offset_1() const { return DP2_Offset_1; }
    double GetDP2_Offset_2() const { return DP2_Offset_2; }
    int GetDP4_t0_dorm() const { return DP4_t0_dorm; }
    int GetDP4_t1_dorm() const { return DP4_t1_dorm; }
    double GetDP4_T0() const { return DP4_T0; }
    double GetDP4_T1() const { return DP4_T1; }
    double GetDP4_Par_a() const { return DP4_Par_a; }
    double GetDP4_Par_b() const { return DP4_Par_b; }
    double GetDP4_T_xylstop() const { return DP4_T_xylstop; }
    int GetDP4_t_xs1() const { return DP4_t_xs1; }
    int GetDP4_SPSLF() const { return DP4_SPSLF; }

    // --- Write accessors.
    void SetParameterMask(int bits) { ParameterMask = bits; }
    void SetJDVegetationReset(int day) { JDVegetationResetForBalance = day; }
    void SetJDVegetationWrite(int day) { JDVegetationWriteForBalance = day; }
    void SetTStart(int day) { TStart = day; }
    void SetPhenologyFlag(bool flag) { PhenologyActive = flag; }
    void SetCellDayLists(CellStacksView lists, int count);
    void SetCellStartDays(CellGridsView days) { CellStartDays = days; }
    void SetCellForcingThresholds(CellGridsView thresholds) { CellForcingThresholds = thresholds; }
    void SetCellForcingSums(CellGridsView sums) { CellForcingSums = sums; }

    // --- Day curves. Every evaluator is const, allocates nothing, logs nothing and never throws:
    // a failure is recorded in fault (first failure kept) and the result is then NaN. A cell is
    // (layer, i, j): land-use layer (1 for single-layer land use), grid row, grid column;
    // altitude in m.

    // Day of the year (1 = January 1) with the Gregorian leap-year rule; months above 12 count as
    // 12. A result outside 0 to 366 is a failure (code 150) and is returned as computed.
    static int DayOfYear(int day, int month, int year, CurveFault& fault) noexcept;

    // Fix-point days after the altitude shift and, for methods 3, 4 and 6, the start-day
    // replacement: shiftedDays receives elements 0 to n. Fails (152) on a day below -1 or above
    // 366; false then.
    bool CorrectFixPointsForAltitude(int startDay, double altitude, std::span<int> shiftedDays,
                                     CurveFault& fault) const noexcept;
    // Index k of the fix point that ends the segment holding the day on the shifted days, n + 1
    // after the last fix point; 0 after a failure.
    int FindFixPointInterval(int day, int startDay, double altitude,
                             CurveFault& fault) const noexcept;

    double CanopyResistanceAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                 CurveFault& fault) const noexcept;
    double InterceptionResistanceAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                       CurveFault& fault) const noexcept;
    double EvaporationResistanceAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                      CurveFault& fault) const noexcept;
    double AlbedoAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                       CurveFault& fault) const noexcept;
    double LeafAreaIndexAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                              CurveFault& fault) const noexcept;
    double RoughnessLengthAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                CurveFault& fault) const noexcept;
    double VegetationCoverAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                CurveFault& fault) const noexcept;
    // A failure of the interval search also records the cell for the report.
    double RootDepthAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                          CurveFault& fault) const noexcept;
    double StemDiameterAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                             CurveFault& fault) const noexcept;
    double ResidueCoverageAtDay(int dayOfYear, int layer, int i, int j, double altitude,
                                CurveFault& fault) const noexcept;
    // 0 without a start fix point for the balance; else the day inside the balance's vegetation
    // period (on fix points: only on a shifted fix-point day), -1 outside.
    double VegetationPeriodDay(int dayOfYear, int layer, int i, int j, double altitude,
                               CurveFault& fault) const noexcept;
    // 0 without a stop fix point; else the day when it is the stop fix point's day, -1 otherwise.
    double VegetationStopDay(int dayOfYear, int layer, int i, int j, double altitude,
                             CurveFault& fault) const noexcept;
    // The n-factor curve on the unshifted JulDays (no altitude, no start day, no hold).
    double NFactorAtDay(int dayOfYear, CurveFault& fault) const noexcept;

    // Date forms: the day of year of the date, then the evaluator above. For methods 0 and 1 the
    // three resistances follow the monthly values of the date directly.
    double GetCanopyResistance(int day, int month, int year, int layer, int i, int j,
                               double altitude, CurveFault& fault) const noexcept;
    double GetInterceptionResistance(int day, int month, int year, int layer, int i, int j,
                                     double altitude, CurveFault& fault) const noexcept;
    double GetEvaporationResistance(int day, int month, int year, int layer, int i, int j,
                                    double altitude, CurveFault& fault) const noexcept;
    double GetAlbedo(int day, int month, int year, int layer, int i, int j, double altitude,
                     CurveFault& fault) const noexcept;
    double GetLeafAreaIndex(int day, int month, int year, int layer, int i, int j, double altitude,
                            CurveFault& fault) const noexcept;
    double GetRoughnessLength(int day, int month, int year, int layer, int i, int j,
                              double altitude, CurveFault& fault) const noexcept;
    double GetVegetationCover(int day, int month, int year, int layer, int i, int j,
                              double altitude, CurveFault& fault) const noexcept;
    double GetRootDepth(int day, int month, int year, int layer, int i, int j, double altitude,
                        CurveFault& fault) const noexcept;
    double GetStemDiameter(int day, int month, int year, int layer, int i, int j, double altitude,
                           CurveFault& fault) const noexcept;
    double GetResidueCoverage(int day, int month, int year, int layer, int i, int j,
                              double altitude, CurveFault& fault) const noexcept;
    double GetVegetationPeriodDay(int day, int month, int year, int layer, int i, int j,
                                  double altitude, CurveFault& fault) const noexcept;
    double GetVegetationStopDay(int day, int month, int year, int layer, int i, int j,
                                double altitude, CurveFault& fault) const noexcept;
    double GetNFactor(int day, int month, int year, CurveFault& fault) const noexcept;

    // Monthly values of rsc (rs_interception) on a day of a month; the year gives February.
    double InterpolateMonthly(int dayOfMonth, int month, int year,
                              CurveFault& fault) const noexcept;
    double InterpolateMonthlyInterception(int dayOfMonth, int month, int year,
                                          CurveFault& fault) const noexcept;

    // Set-up, one thread: for methods 3, 4 and 6 marks the phenology active and, when the run
    // starts after maxStartJDforDP1, moves TStart back accordingly. Fails with code 150.
    void LimitPhenologyStart(DiagStream& diag, int day, int month, int year);

    // Value at e of the line through (a, b) and (c, d); b when c equals a.
    static double InterpolateLinear(double a, double b, double c, double d, double e) noexcept;

private:
    enum class Curve
    {
        Canopy,
        Interception,
        Evaporation,
        Other,
    };

    double EvaluateAtDay(const std::vector<double>& curve, Curve kind, int dayOfYear, int layer,
                         int i, int j, double altitude, CurveFault& fault) const noexcept;
    double EvaluateAtDate(const std::vector<double>& curve, Curve kind, int day, int month,
                          int year, int layer, int i, int j, double altitude,
                          CurveFault& fault) const noexcept;
    double OnFixPoints(const std::vector<double>& curve, bool holds, int day, int layer, int i,
                       int j, double altitude, CurveFault& fault) const noexcept;
    double OnCellList(const std::vector<double>& curve, int day, int layer, int i,
                      int j) const noexcept;
    double MonthlyAtDayOfYear(const std::vector<double>& curve, int dayOfYear,
                              CurveFault& fault) const noexcept;
    double Monthly(const std::vector<double>& curve, int dayOfMonth, int month, int februaryDays,
                   CurveFault& fault) const noexcept;
    bool UsesCellList() const noexcept;
    bool UsesStartDay() const noexcept;
    double CellStartDay(int layer, int i, int j) const noexcept;
    double CellListDay(int k, int layer, int i, int j) const noexcept;
    double ShiftedDay(int k, double startDay, double altitude) const noexcept;
    bool CheckShiftedDays(double startDay, double altitude, CurveFault& fault) const noexcept;
    int SearchInterval(int day, double startDay, double altitude) const noexcept;
    bool CheckLength(std::size_t length, int needed, CurveFault& fault) const noexcept;
    void RecordFault(CurveFault& fault, int code, CurveFaultKind kind, double value,
                     int fixPoint) const noexcept;
};

// The record at position (1 to table[0].Code) of a land-use grid cell; nullptr without a table,
// for nodata or a position outside the table. Inline: the steps ask it for every cell.
inline const LanduseRecord* LanduseRecordAt(const LanduseRecord* table, double position,
                                            double nodata)
{
    if (table == nullptr || position == nodata || !(position >= 1.0) || position > table[0].Code)
    {
        return nullptr;
    }
    return &table[static_cast<int>(position)];
}

// One row of the multilayer land-use table: the land uses a cell carries in its layers.
struct MultiLayerLanduseRecord
{
    std::string Name;
    int Code = 0;                 // element 0 of the table: the number of types
    std::vector<int> LayerCodes;  // element 0 the layer count, then the land-use codes, top first
    int LayerCount = 1;
    std::vector<int> LayerPositions;  // the codes as read; LayerCodes later holds table positions
    int OwnPosition = 0;
    double k_extinct = 0.3;  // light extinction coefficient
    double LAI_scale = 10.0;

    // Layer codes in the order given; LayerPositions keeps a copy.
    void SetLayerCodes(std::span<const int> codes);
};

// The vegetation layers of every cell: those of the multilayer table's rows (all rows have the
// same number), 1 without a table or with an empty one.
inline int VegetationLayerCount(const MultiLayerLanduseRecord* table)
{
    return table != nullptr && table[0].Code >= 1 ? table[1].LayerCount : 1;
}
