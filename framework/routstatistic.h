#pragma once

#include <cstdint>
#include <vector>

#include "framework/zonalstatistic.h"

// The zone statistic of the routed discharge per subbasin, kept by the discharge routing on the
// instance where it routes. Its lines have one value per zone column and no total; behind them the
// file ends with four goodness-of-fit blocks comparing routed with observed discharge for the time
// shifts -10 to +10 steps. Besides its own StatisticEntry it enters one for the observed
// discharge, whose current values the owner fills.
class routstatistic : public zonalstatistic
{
public:
    static constexpr int kMaxShift = 10;               // shifts -10..+10 steps
    static constexpr int kShifts = 2 * kMaxShift + 1;  // 21
    static constexpr std::size_t kObservedNameSize = 500;

    // The arguments of zonalstatistic with headerValues, one value per zone (indexed from 1)
    // written in header line 3, between the zone table and the number of zones.
    routstatistic(int& status, DiagStream* diagnostics, StatisticEntry* table, int tableCount,
                  Matrix weightingGrid, int gridRows, int gridColumns, ZoneRecord** zoneTable,
                  const double* headerValues, int zoneCount, int statisticsCode, int precision,
                  const char* fileName, const char* directory, int listLength,
                  const int* listCodes);

    // Writes the three header lines (on whichever instance calls it) and enters the routed and
    // the observed statistic into two neighbouring free entries of the table. Returns the index
    // of the observed entry, 0 when it was not entered.
    int WriteHeader(const char* name, const char* module, StatisticEntry* table,
                    int tableCount) override;
    void CloseStatistic() override;
    // Appends the four blocks behind the stored lines. linearSums and logSums: kShifts pointers
    // each, element k for the shift k - 10, each to six doubles per zone (zone j at 6j..6j + 5):
    // residual count, sum and sum of squares, observation count, sum and sum of squares.
    // Leaves each zone's record with count 1 and sum = its linear coefficient of variation at
    // shift 0. observedZones (per zone from 1, nullptr: none) marks the zones given an observed
    // column: for them a shift without any residual compared nothing and is written as the nodata
    // value kGridNodata, where a 1 would report a perfect fit.
    virtual void WriteGoodnessOfFit(const double* const* linearSums, const double* const* logSums,
                                    const bool* observedZones = nullptr);
    // Ends the interval and stores its line, without combining over the instances.
    virtual void StoreRoutedLine(long year, long month, long day, long hour);

    // Puts the observed value of zone (1..zones) into that zone's column of the observed
    // statistic; a zone without a column is left out.
    virtual void SetObservedValue(int zone, double value);
    // Observed discharge per zone column, positions 1..ObservedValuesPerLine().
    double* ObservedValues() { return observedCurrent_.data(); }
    long ObservedValuesPerLine() const { return observed_.valuesPerLine; }

    // Goodness of fit from one zone's six sums: 1 - e / s_o^2 with s_o^2 the variance of the
    // observations and e the mean squared residual (coefficientOfVariation false: the
    // Nash-Sutcliffe efficiency when residual and observation counts agree) or the variance of
    // the residuals (true). 1 with fewer than three residuals or observations, observations that
    // never vary or residuals that are all 0. A variance within the rounding of its sums counts
    // as 0, so that no value lies above 1.
    static double FitMeasure(const double* sums, bool coefficientOfVariation);
    // Why FitMeasure gives 1 without measuring anything (or the owner the nodata value).
    enum class FitFallback
    {
        kNone,
        kNothingCompared,   // no residual or observation
        kFewerThanThree,    // one or two
        kObservedConstant,  // observations that never vary, within rounding
    };
    static FitFallback FallbackOf(const double* sums);

private:
    void ReleaseObserved();

    const double* headerValues_ = nullptr;  // per zone, indexed from 1; owned by the owner
    // The observed statistic's ten words, entered into the table as they stand.
    StatisticEntry observed_ = {};
    std::vector<double> observedCurrent_;       // S + 2
    std::vector<double> observedSpare_;         // S + 2
    std::vector<double> observedShares_;        // S + 2
    std::vector<std::uint64_t> observedCodes_;  // S + 2
    char observedName_[kObservedNameSize] = {};
    StatisticEntry* observedTableEntry_ = nullptr;  // where WriteHeader entered observed_
};
