/*
 * Adds an observed line and goodness-of-fit blocks to the zonal statistic it derives from. The
 * constructor allocates the observed buffers, WriteHeader starts the file and enters both lines in
 * the statistic table, and StoreRoutedLine then adds a line whenever an aggregation interval is
 * complete. SetObservedValue fills the observed line column by column, and WriteGoodnessOfFit
 * appends the measures behind the data. The table entries hold plain addresses of the buffers, so
 * CloseStatistic deals with the observed entry before it releases them.
 */
#include "framework/routstatistic.h"

#include <cstdio>
#include <limits>
#include <new>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"

namespace
{

constexpr const char* kSeparator = "----------------------\n";

// One block of the fit output, with a line for each time shift; the two flags select the sums and
// the formula.
struct FitBlock
{
    const char* label;      // shifts other than 0
    const char* shiftZero;  // shift 0
    bool logarithmic;       // the logarithmic sums, else the linear ones
    bool coefficientOfVariation;
};

constexpr FitBlock kFitBlocks[] = {
    {"lin. R-square", "LIN. R-SQUARE", false, false},
    {"log. R-square", "LOG. R-SQUARE", true, false},
    {"coeff.var.lin", "COEFF.VAR.LIN", false, true},
    {"coeff.var.log", "COEFF.VAR.LOG", true, true},
};

}  // namespace

routstatistic::routstatistic(int& status, DiagStream* diagnostics, StatisticEntry* table,
                             int tableCount, Matrix weightingGrid, int gridRows, int gridColumns,
                             ZoneRecord** zoneTable, const double* headerValues, int zoneCount,
                             int statisticsCode, int precision, const char* fileName,
                             const char* directory, int listLength, const int* listCodes)
    : zonalstatistic(status, diagnostics, table, tableCount, weightingGrid, gridRows, gridColumns,
                     zoneTable, zoneCount, statisticsCode, precision, fileName, directory,
                     listLength, listCodes),
      headerValues_(headerValues)
{
    // When the base constructor failed or left the statistic inactive, no observed buffers exist;
    // the other methods therefore test Active() before they touch them.
    if (status != 0 || !Active())
    {
        return;
    }
    // A routed line has no total column.
    --valuesPerLine_;
    long observedCount = 1;
    if (AllZoneColumns())
    {
        observedCount = zoneCount_;
    }
    else if (ListedZoneColumns())
    {
        observedCount = listCount_;
    }
    try
    {
        // Columns are numbered from 1, so the last one sits at index observedCount and element 0
        // is not a column.
        observedCurrent_.assign(observedCount + 2, 0.0);
        observedSpare_.assign(observedCount + 2, 0.0);
        observedShares_.assign(observedCount + 2, 0.0);
        observedCodes_.assign(observedCount + 2, 0);
    }
    catch (const std::bad_alloc&)
    {
        *diagnostics_ << "FATAL: no free memory in zonalstatistik::zonalstatistik "
                      << DiagStream::kEndEntry;
        status = 1;
        valid_ = false;
        mode_ = -1;
        ReleaseObserved();
        ReleaseBuffers();
        return;
    }
    std::snprintf(observedName_, kObservedNameSize, "%s%s", "observed", " Runoff");
    // The record stores the addresses of the vectors' data, so these vectors must not be resized
    // while it or its copy in the table is in use.
    observed_ = StatisticEntry{0,
                               0,
                               0,
                               0,
                               observedCount,
                               observedCurrent_.data(),
                               observedSpare_.data(),
                               observedShares_.data(),
                               observedName_,
                               observedCodes_.data()};
}

// Returns the table index of the observed line, or 0 when it has none. The value is unambiguous
// because the observed line directly follows the routed one and so can never be at index 0.
int routstatistic::WriteHeader(const char* name, const char* module, StatisticEntry* table,
                               int tableCount)
{
    if (!Active())
    {
        return 0;
    }
    CtrlCIgnored ctrlC(ResetCtrlC);
    // Opening for writing discards an existing file, so the header has to come before the stored
    // lines and the fit blocks, which are appended.
    OpenFile("wt");
    const int columns = ZoneColumns();
    Print("YY\tMM\tDD\tHH");
    for (int c = 1; c <= columns; ++c)
    {
        const ZoneRecord& zone = zones_[ZoneOfColumn(c)];
        Print("\t\"%.0lf\"", zone.code);
        currentValues_[c] = 0.0;
        observedCurrent_[c] = 0.0;
        // The step through the signed type keeps negative codes defined: -1 becomes the largest
        // 64-bit value, whereas converting a negative double straight to an unsigned type is
        // undefined.
        codes_[c] = observedCodes_[c] =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(zone.code));
    }
    Print("\n");
    const char* statisticName = name != nullptr ? name : "";
    const char* moduleName = module != nullptr ? module : "";
    Print("%s_submodel:%s\n", statisticName, moduleName);
    std::snprintf(name_, kNameSize, "%s_submodel:%s", statisticName, moduleName);
    Print("--\t--\t--\t--");
    for (int c = 1; c <= columns; ++c)
    {
        const int j = ZoneOfColumn(c);
        const double value = headerValues_ != nullptr ? headerValues_[j] : 0.0;
        shares_[c] = observedShares_[c] = value;
        Print("\t%.7lf", value);
    }
    Print("\n");
    CloseFile();

    const int entry = FindFreeStatisticEntry(table, tableCount);
    if (entry < 0)
    {
        return 0;
    }
    table[entry] = StatisticEntry{
        lastDate_[0],          lastDate_[1],        lastDate_[2],   lastDate_[3], valuesPerLine_,
        currentValues_.data(), spareValues_.data(), shares_.data(), name_,        codes_.data()};
    tableEntry_ = &table[entry];
    // Only the very next entry will do. If it is taken or past the end of the table, the routed
    // line stays registered alone.
    const int observedEntry = entry + 1;
    if (observedEntry < tableCount && table[observedEntry].IsFree())
    {
        table[observedEntry] = observed_;
        observedTableEntry_ = &table[observedEntry];
        return observedEntry;
    }
    return 0;
}

// Call once per step. Below an aggregation of 2 a step short of the interval leaves at once; from
// 2 on it first hands its sums to the carried ones, so that the line finally written covers the
// whole interval.
void routstatistic::StoreRoutedLine(long year, long month, long day, long hour)
{
    if (!Active())
    {
        return;
    }
    if (aggregation_ < 2)
    {
        if (intervalCounter_ != aggregation_)
        {
            return;
        }
    }
    else
    {
        AddCarriedSums(1);
        if (intervalCounter_ != aggregation_)
        {
            CopyToCarriedSums();
            return;
        }
    }
    StartLine(year, month, day, hour);
    observed_.year = year;
    observed_.month = month;
    observed_.day = day;
    observed_.hour = hour;
    for (int j = 1; j <= zoneCount_; ++j)
    {
        // Apart from rounding this is sum / weight: count 4, weight 2 and sum 10 give 2 * 2.5 = 5.
        const ZoneRecord& zone = zones_[j];
        // A zone whose additions all weigh 0 has no value, like a zone without additions.
        const double value = zone.count > 0.0 && zone.weight != 0.0
                                 ? (zone.count / zone.weight) * (zone.sum / zone.count)
                                 : 0.0;
        // For listed zones, the line's length points to the next zone wanted. The zones are passed
        // once in ascending order, so the list must ascend too: with zones 2 and 5, zone 5 is
        // matched only after 2 has been appended. The length test comes first to keep the index
        // within the list.
        if (AllZoneColumns())
        {
            AppendToLine(value);
        }
        else if (ListedZoneColumns() && lineLength_ < listCount_ &&
                 j == listIndices_[lineLength_ + 1])
        {
            AppendToLine(value);
        }
    }
    if (aggregation_ >= 2)
    {
        ClearCarriedSums();
    }
    intervalCounter_ = 0;
    // Flushing as soon as the buffer is full leaves room for the next line.
    if (storedLines_ >= capacity_)
    {
        FlushBuffer();
    }
}

// A zone without a column is ignored. The value stays in its column until another call or
// WriteHeader replaces it.
void routstatistic::SetObservedValue(int zone, double value)
{
    if (!Active())
    {
        return;
    }
    for (int c = 1; c <= ZoneColumns(); ++c)
    {
        if (ZoneOfColumn(c) == zone)
        {
            observedCurrent_[c] = value;
        }
    }
}

namespace
{

// n times the variance of values from their count, sum and sum of squares. Equal values leave not
// 0 but the rounding of the sums: each of the two terms carries up to about n units in the last
// place of the sum of squares (-2e-16 per step for a gauge at 0.697 m3/s), and such a rest would
// divide a measure into one of 1e15. Within four times that bound it is 0.
double SpreadOf(double count, double sum, double squares)
{
    // The values 1, 2 and 3 have sum 6 and squares 14, hence 14 - 36 / 3 = 2. The count must not
    // be 0; FallbackOf ensures this by testing the counts first.
    const double spread = squares - sum * sum / count;
    const double rounding = 4.0 * count * std::numeric_limits<double>::epsilon() * squares;
    // The comparison also catches a slightly negative rest, so the result is never below 0 for a
    // positive count.
    return spread <= rounding ? 0.0 : spread;
}

}  // namespace

// Reads six sums: count, sum and sum of squares of the residuals, then the same three of the
// observed values. The order of the tests matters, as the spread divides by the observed count.
routstatistic::FitFallback routstatistic::FallbackOf(const double* sums)
{
    const double residualCount = sums[0];
    const double observedCount = sums[3];
    if (observedCount <= 0.0 || residualCount <= 0.0)
    {
        return FitFallback::kNothingCompared;
    }
    if (observedCount <= 2.0 || residualCount <= 2.0)
    {
        return FitFallback::kFewerThanThree;
    }
    if (SpreadOf(observedCount, sums[4], sums[5]) == 0.0)
    {
        return FitFallback::kObservedConstant;
    }
    return FitFallback::kNone;
}

// Any fallback yields 1.0, so a caller who must tell it from a perfect fit has to ask FallbackOf.
// Otherwise, with 5 values, residual squares of 4 and an observed spread of 40, the error is 4 / 4
// = 1, the variance 40 / 4 = 10 and the R-square 0.9.
double routstatistic::FitMeasure(const double* sums, bool coefficientOfVariation)
{
    if (FallbackOf(sums) != FitFallback::kNone)
    {
        return 1.0;
    }
    const double residualCount = sums[0];
    const double residualSum = sums[1];
    const double residualSquares = sums[2];
    const double observedCount = sums[3];
    const double observedVariance =
        SpreadOf(observedCount, sums[4], sums[5]) / (observedCount - 1.0);
    // Residuals of one value (a constant bias) leave a variance of rounding alone as well.
    const double error =
        coefficientOfVariation
            ? SpreadOf(residualCount, residualSum, residualSquares) / (residualCount - 1.0)
            : residualSquares / (residualCount - 1.0);
    if (error == 0.0)
    {
        return 1.0;
    }
    // The coefficient of variation ignores a constant bias: five residuals of 1 have spread 0 and
    // return 1.0 above, while their R-square at variance 10 is 1 - 1.25 / 10 = 0.875. The result
    // turns negative once the error exceeds the observed variance.
    return 1.0 - error / observedVariance;
}

void routstatistic::WriteGoodnessOfFit(const double* const* linearSums,
                                       const double* const* logSums, const bool* observedZones)
{
    // An observed zone without a single residual is written as nodata, since FitMeasure would give
    // it 1.0, the value of a perfect fit. Zones not marked as observed keep that 1.0, as do all
    // zones when observedZones is null.
    const auto measure = [&](const double* sums, int zone, bool coefficientOfVariation)
    {
        const bool comparedNothing =
            observedZones != nullptr && observedZones[zone] && sums[0] == 0.0;
        return comparedNothing ? kGridNodata : FitMeasure(sums, coefficientOfVariation);
    };
    if (!Active())
    {
        return;
    }
    FlushBuffer();  // the data lines precede the blocks
    CtrlCIgnored ctrlC(ResetCtrlC);
    WriteOrKeep(
        [&]
        {
            OpenFile("a+");
            Print("%s", kSeparator);
            const int columns = ZoneColumns();
            // A precision of 5 gives four decimals. At 0 the format receives -1, which printf
            // treats as no precision given and prints six.
            const int decimals = precision_ - 1;
            for (const FitBlock& block : kFitBlocks)
            {
                const double* const* sums = block.logarithmic ? logSums : linearSums;
                for (int k = 0; k < kShifts; ++k)
                {
                    // Index 0 is the most negative shift and index kMaxShift is shift 0, which
                    // gets the upper-case label.
                    const int shift = k - kMaxShift;
                    Print("%s\t%d", shift == 0 ? block.shiftZero : block.label, shift);
                    for (int c = 1; c <= columns; ++c)
                    {
                        const int j = ZoneOfColumn(c);
                        // Each zone has six consecutive sums, indexed by zone number and not by
                        // column: those of zone 2 start at element 12.
                        Print("\t%.*lf", decimals,
                              measure(sums[k] + 6 * j, j, block.coefficientOfVariation));
                    }
                    Print("\n");
                    // Leaves the linear coefficient at shift 0 in the zone records, with a count
                    // of 1 so that sum / count reads as the measure. This covers zones without a
                    // column too and overwrites their sums, so the data lines must have been
                    // stored by then.
                    if (shift == 0 && block.coefficientOfVariation && !block.logarithmic)
                    {
                        for (int j = 1; j <= zoneCount_; ++j)
                        {
                            zones_[j].count = 1.0;
                            zones_[j].sum = measure(sums[k] + 6 * j, j, true);
                        }
                    }
                }
                Print("%s", kSeparator);
            }
            CloseFile();
        });
}

void routstatistic::CloseStatistic()
{
    if (!Active())
    {
        return;
    }
    // The entry is handled while the buffer still exists, because it is passed along with the
    // buffer's address; the base class closes last.
    LeaveTable(observedTableEntry_, observedCurrent_.data());
    ReleaseObserved();
    zonalstatistic::CloseStatistic();
}

void routstatistic::ReleaseObserved()
{
    // Swapping with an empty temporary gives the memory back, which clear() would not do.
    // Repeating it on empty vectors does no harm.
    std::vector<double>().swap(observedCurrent_);
    std::vector<double>().swap(observedSpare_);
    std::vector<double>().swap(observedShares_);
    std::vector<std::uint64_t>().swap(observedCodes_);
    observedName_[0] = '\0';
}
