/*
 * Turns grids of zone or region codes into tables whose positions 1 to n follow ascending code,
 * and passes those tables from the first instance to the others. A ranking scans the grid twice:
 * the first pass collects the distinct codes and stops at the first refused one, the second adds
 * every counted cell to the record its code leads to. The result grows in a local table and is
 * moved to the caller's only on success, so a fault leaves that one empty. The sharing functions
 * are collective: fault and sizes go first, then the code index, then the records, and each step
 * relies on the sizes sent before it.
 */
#include "framework/zoneranking.h"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <utility>

static_assert(sizeof(ZoneRecord) == 5 * sizeof(double), "a zone record travels as five doubles");
// Two 4-byte integers fill one 8-byte slot before the three doubles: 2 * 4 + 3 * 8 = 32, so there
// is no padding and consecutive records lie where the MPI struct type in ShareRegionTable expects
// them.
static_assert(sizeof(RegionRecord) == 32, "a region record is two integers and three doubles");

namespace
{

// Distinct codes in the order the scan meets them: marks each new code and keeps the value that
// named it. Refuses a code out of range or one code too many.
class CodeCollector
{
public:
    // Both arrays have one entry for every code from 0 to kMaxZoneCode, so a code that CodeOfValue
    // accepted indexes them directly.
    CodeCollector(int32_t lowest, int32_t limit)
        : lowest_(lowest), limit_(limit), seen_(kMaxZoneCode + 1, 0), firstValue_(kMaxZoneCode + 1)
    {
    }

    // A code met again neither counts against the limit nor changes the kept value: with 3.7
    // before 3.2, both are code 3 and the kept value is 3.7.
    RankingFault Add(double value)
    {
        int32_t code = 0;
        if (!CodeOfValue(value, lowest_, code))
        {
            return RankingFault::kCodeRange;
        }
        if (seen_[code] != 0)
        {
            return RankingFault::kNone;
        }
        // Exactly limit_ codes are accepted and the next one is refused. The count then stands one
        // too high, which is harmless as long as the caller gives up the collector on a fault, as
        // both rankings do.
        if (++count_ > limit_)
        {
            return RankingFault::kTooManyCodes;
        }
        seen_[code] = 1;
        firstValue_[code] = value;
        maxCode_ = std::max(maxCode_, code);
        return RankingFault::kNone;
    }

    int32_t Count() const { return count_; }
    int32_t MaxCode() const { return maxCode_; }

    // Positions 1 .. count in ascending order of code; records[k] takes the value that named the
    // code at position k through setCode.
    template <typename SetCode>
    std::vector<int32_t> Index(SetCode setCode) const
    {
        // Codes 2, 5 and 9 give ten entries with index[2] = 1, index[5] = 2, index[9] = 3 and 0
        // elsewhere. Without a single code the index is one entry of 0.
        std::vector<int32_t> index(static_cast<std::size_t>(maxCode_) + 1, 0);
        int32_t position = 0;
        for (int32_t code = 0; code <= maxCode_; ++code)
        {
            if (seen_[code] != 0)
            {
                index[code] = ++position;
                setCode(position, firstValue_[code]);
            }
        }
        return index;
    }

private:
    int32_t lowest_;
    int32_t limit_;
    int32_t count_ = 0;
    int32_t maxCode_ = 0;
    std::vector<char> seen_;
    // Meaningful only where seen_ is set.
    std::vector<double> firstValue_;
};

}  // namespace

bool CodeOfValue(double value, int32_t lowest, int32_t& code)
{
    // The negated test also refuses NaN.
    if (!(value >= lowest && value < kMaxZoneCode + 1.0))
    {
        return false;
    }
    // The cast cuts off the fraction, and the range test must come before it because converting a
    // double that does not fit the integer is undefined. 32767.9 passes and becomes 32767, 32768.0
    // is refused, and with lowest 1 a value of 0.9 is refused as well.
    code = static_cast<int32_t>(value);
    return true;
}

RankingFault RankZoneCells(const ZoneCells& cells, double cellsize, double totalsCode,
                           ZoneTable& table, RankingFaultCell* faultCell)
{
    // Emptied before anything can fail, so each early return leaves an empty table.
    table = ZoneTable{};
    CodeCollector collector(0, kMaxRankedZones);
    for (int32_t row = 1; row <= cells.nrows; ++row)
    {
        const ColumnRange range = cells.columnRange[row];
        // Grid columns count from 1, so a range that starts lower is cut; a range whose last
        // column lies before its first visits nothing.
        for (int32_t column = std::max(range.first, 1); column <= range.last; ++column)
        {
            const double value = cells.values[row][column];
            if (value == cells.nodata)
            {
                continue;
            }
            if (const RankingFault fault = collector.Add(value); fault != RankingFault::kNone)
            {
                if (faultCell != nullptr)
                {
                    *faultCell = RankingFaultCell{row, column, value};
                }
                return fault;
            }
        }
    }

    ZoneTable ranked;
    ranked.zoneCount = collector.Count();
    ranked.maxCode = collector.MaxCode();
    // The records must exist before Index runs, since its callback writes each zone's code into
    // them.
    ranked.records.assign(static_cast<std::size_t>(ranked.zoneCount) + 1, ZoneRecord{});
    ranked.codeIndex = collector.Index([&](int32_t position, double code)
                                       { ranked.records[position].code = code; });

    for (int32_t row = 1; row <= cells.nrows; ++row)
    {
        const ColumnRange range = cells.columnRange[row];
        for (int32_t column = std::max(range.first, 1); column <= range.last; ++column)
        {
            const double value = cells.values[row][column];
            if (value == cells.nodata)
            {
                continue;
            }
            // The same truncation as in CodeOfValue. The first pass accepted every cell that gets
            // here, so the code lies within codeIndex and its position is at least 1, never the
            // totals record.
            ZoneRecord& zone = ranked.records[ranked.codeIndex[static_cast<int32_t>(value)]];
            const double weight = cells.weights != nullptr ? cells.weights[row][column] : 1.0;
            // Here sum counts cells while count and weight add up the weights: two cells of
            // weights 0.5 and 1.0 give sum 2, count 1.5 and weight 1.5.
            zone.sum += 1.0;
            zone.count += weight;
            zone.weight += weight;
        }
    }

    double total = 0.0;
    for (int32_t zone = 1; zone <= ranked.zoneCount; ++zone)
    {
        total += ranked.records[zone].count;
    }
    // Weights that add up to 0 are refused like an empty grid, because the shares below divide by
    // the total.
    if (ranked.zoneCount == 0 || total == 0.0)
    {
        return RankingFault::kNoValidCell;
    }
    for (int32_t zone = 1; zone <= ranked.zoneCount; ++zone)
    {
        ranked.records[zone].share = ranked.records[zone].count / total;
    }
    // The share of record 0 is an area, not a fraction: 400 cells of weight 1 and size 500 give
    // 400 * 500 * 500 / 10^6 = 100.
    ranked.records[0] = ZoneRecord{0.0, 0.0, totalsCode, total * cellsize * cellsize / 1.0e6, 0.0};
    table = std::move(ranked);
    return RankingFault::kNone;
}

RankingFault RankRegionCells(const double* const* zoneGrid, const double* const* regionGrid,
                             int32_t nrows, int32_t ncols, double nodata, int32_t limit,
                             RegionTable& table, RankingFaultCell* faultCell)
{
    table = RegionTable{};
    // Region codes start at 1, so a region value of 0 in a cell with a zone is a range fault.
    CodeCollector collector(1, limit);
    for (int32_t row = 1; row <= nrows; ++row)
    {
        for (int32_t column = 1; column <= ncols; ++column)
        {
            if (zoneGrid[row][column] == nodata)
            {
                continue;
            }
            // A region value of nodata in the basin is no code either.
            if (const RankingFault fault = collector.Add(regionGrid[row][column]);
                fault != RankingFault::kNone)
            {
                if (faultCell != nullptr)
                {
                    *faultCell = RankingFaultCell{row, column, regionGrid[row][column]};
                }
                return fault;
            }
        }
    }

    RegionTable ranked;
    ranked.regionCount = collector.Count();
    ranked.maxCode = collector.MaxCode();
    ranked.records.assign(static_cast<std::size_t>(ranked.regionCount) + 1, RegionRecord{});
    // Region records have no member for the code, so nothing is stored per position; codeIndex
    // alone links a code to its record.
    ranked.codeIndex = collector.Index([](int32_t, double) {});

    // 64-bit sums: rows times cells of a large basin exceed 32 bits.
    std::vector<int64_t> rowSums(ranked.records.size(), 0);
    std::vector<int64_t> columnSums(ranked.records.size(), 0);
    for (int32_t row = 1; row <= nrows; ++row)
    {
        for (int32_t column = 1; column <= ncols; ++column)
        {
            const double region = regionGrid[row][column];
            if (zoneGrid[row][column] == nodata || region == nodata)
            {
                continue;
            }
            const int32_t position = ranked.codeIndex[static_cast<int32_t>(region)];
            RegionRecord& record = ranked.records[position];
            rowSums[position] += row;
            columnSums[position] += column;
            record.meanRowExact += row;
            record.meanColumnExact += column;
            record.cellCount += 1.0;
        }
    }
    for (int32_t position = 1; position <= ranked.regionCount; ++position)
    {
        RegionRecord& record = ranked.records[position];
        // A nodata value that is itself a permitted code gets a position in the first pass but no
        // cells in the second; its record stays zero instead of being divided by 0.
        if (record.cellCount > 0.0)
        {
            const auto cells = static_cast<int64_t>(record.cellCount);
            // Integer division truncates: rows 3, 4 and 4 add up to 11, which gives meanRow 3,
            // while meanRowExact becomes 3.667.
            record.meanRow = static_cast<int32_t>(rowSums[position] / cells);
            record.meanColumn = static_cast<int32_t>(columnSums[position] / cells);
            // Up to this point the two exact members hold sums, not means.
            record.meanRowExact /= record.cellCount;
            record.meanColumnExact /= record.cellCount;
        }
    }
    table = std::move(ranked);
    return RankingFault::kNone;
}

void ShareZoneTable(RankingFault& fault, ZoneTable& table)
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    int32_t header[3] = {static_cast<int32_t>(fault), table.zoneCount, table.maxCode};
    MPI_Bcast(header, 3, MPI_INT32_T, 0, MPI_COMM_WORLD);
    fault = static_cast<RankingFault>(header[0]);
    // Every instance tests the same broadcast fault, so all of them leave here or none does;
    // otherwise some would wait in the next broadcast for partners that never come.
    if (fault != RankingFault::kNone)
    {
        table = ZoneTable{};
        return;
    }
    // The receivers size their arrays from the header before the data arrive; the first instance
    // keeps the arrays it filled while ranking.
    if (rank != 0)
    {
        table.zoneCount = header[1];
        table.maxCode = header[2];
        table.records.assign(static_cast<std::size_t>(table.zoneCount) + 1, ZoneRecord{});
        table.codeIndex.assign(static_cast<std::size_t>(table.maxCode) + 1, 0);
    }
    MPI_Bcast(table.codeIndex.data(), table.maxCode + 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    MPI_Datatype recordType = MPI_DATATYPE_NULL;
    MPI_Type_contiguous(5, MPI_DOUBLE, &recordType);
    MPI_Type_commit(&recordType);
    MPI_Bcast(table.records.data(), table.zoneCount + 1, recordType, 0, MPI_COMM_WORLD);
    MPI_Type_free(&recordType);
}

void ShareRegionTable(RankingFault& fault, RegionTable& table)
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    // No instance goes on to the header before all of them have arrived here.
    MPI_Barrier(MPI_COMM_WORLD);
    int32_t header[3] = {static_cast<int32_t>(fault), table.regionCount, table.maxCode};
    MPI_Bcast(header, 3, MPI_INT32_T, 0, MPI_COMM_WORLD);
    fault = static_cast<RankingFault>(header[0]);
    if (fault != RankingFault::kNone)
    {
        table = RegionTable{};
        return;
    }
    if (rank != 0)
    {
        table.regionCount = header[1];
        table.maxCode = header[2];
        table.records.assign(static_cast<std::size_t>(table.regionCount) + 1, RegionRecord{});
        table.codeIndex.assign(static_cast<std::size_t>(table.maxCode) + 1, 0);
    }
    MPI_Bcast(table.codeIndex.data(), table.maxCode + 1, MPI_INT32_T, 0, MPI_COMM_WORLD);

    const int blockLengths[5] = {1, 1, 1, 1, 1};
    // Offsets taken from the struct itself keep the type in step with the order of the members.
    const MPI_Aint displacements[5] = {
        offsetof(RegionRecord, meanRow), offsetof(RegionRecord, meanColumn),
        offsetof(RegionRecord, meanRowExact), offsetof(RegionRecord, meanColumnExact),
        offsetof(RegionRecord, cellCount)};
    const MPI_Datatype types[5] = {MPI_INT32_T, MPI_INT32_T, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE};
    MPI_Datatype recordType = MPI_DATATYPE_NULL;
    MPI_Type_create_struct(5, blockLengths, displacements, types, &recordType);
    MPI_Type_commit(&recordType);
    MPI_Bcast(table.records.data(), table.regionCount + 1, recordType, 0, MPI_COMM_WORLD);
    MPI_Type_free(&recordType);
}
