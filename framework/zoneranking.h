#pragma once

#include <cstdint>
#include <vector>

#include "framework/columnrange.h"
#include "framework/zonesums.h"

// Zone and region tables: the distinct codes of a grid in ascending order with their cells, built
// on the first instance from the whole grid and then given to every instance, so that all number
// the zones alike.
//
// Codes are whole numbers; a cell's code is the integer part of its value, used alike for the
// index, the order and the counting, so that a fractional value (a resampled GIF grid) always
// lands in the zone of its integer part. A negative value is never a code.

inline constexpr int32_t kMaxZoneCode = 32767;       // also the largest region code
inline constexpr int32_t kMaxRankedZones = 16000;    // distinct codes while ranking
inline constexpr int32_t kMaxSubModelZones = 10000;  // zones a sub-model's table may hold
inline constexpr int32_t kMaxRegions = 30;

// n + 1 records: record 0 the totals, records 1 .. n the zones in ascending order of code.
struct ZoneTable
{
    std::vector<ZoneRecord> records;
    std::vector<int32_t> codeIndex;  // position 1 .. n by code, 0 for an absent code; maxCode + 1
    int32_t zoneCount = 0;
    int32_t maxCode = 0;
};

// One region of the region table; record 0 is not used.
struct RegionRecord
{
    int32_t meanRow;     // truncated mean of the rows of the region's cells
    int32_t meanColumn;  // truncated mean of their columns
    double meanRowExact;
    double meanColumnExact;
    double cellCount;
};

// m + 1 records (record 0 unused) in ascending order of code.
struct RegionTable
{
    std::vector<RegionRecord> records;
    std::vector<int32_t> codeIndex;  // position 1 .. m by code; maxCode + 1 entries
    int32_t regionCount = 0;
    int32_t maxCode = 0;
};

// Why a ranking was refused; the caller words the message.
enum class RankingFault : int32_t
{
    kNone = 0,
    kCodeRange = 1,     // a code outside lowest .. kMaxZoneCode
    kTooManyCodes = 2,  // more distinct codes than the table may hold
    kNoValidCell = 3,   // no valid cell, or a total weight of 0
};

// Where a ranking met the code it refused (rows and columns from 1), for its message.
struct RankingFaultCell
{
    int32_t row = 0;
    int32_t column = 0;
    double value = 0.0;
};

// The cells a zone ranking visits: in every row the columns of its range whose value is not
// nodata.
struct ZoneCells
{
    const double* const* values;     // rows 1 .. nrows
    const double* const* weights;    // the same rows, or null: every cell weighs 1
    const ColumnRange* columnRange;  // rows 0 .. nrows
    int32_t nrows;
    double nodata;
};

// The code of a cell value, when it lies in lowest .. kMaxZoneCode.
bool CodeOfValue(double value, int32_t lowest, int32_t& code);

// Ranks the zones of the cells (first instance): record 0 gets code totalsCode, zero sums and as
// share the total weight times cellsize^2 / 10^6 (km2 for cells in m); each zone gets the cell
// value that first named it as code, the number of cells as sum, the sum of the weights as count
// and weight, and count / total weight as share. Codes from 0 to kMaxZoneCode, at most
// kMaxRankedZones of them. On a fault the table is left empty.
RankingFault RankZoneCells(const ZoneCells& cells, double cellsize, double totalsCode,
                           ZoneTable& table, RankingFaultCell* faultCell = nullptr);

// Ranks the regions of the region grid at every cell (columns 1 .. ncols) whose zone value is not
// nodata (first instance): codes from 1 to kMaxZoneCode, at most limit of them; each region's
// mean row and column over its cells whose region value is not nodata.
RankingFault RankRegionCells(const double* const* zoneGrid, const double* const* regionGrid,
                             int32_t nrows, int32_t ncols, double nodata, int32_t limit,
                             RegionTable& table, RankingFaultCell* faultCell = nullptr);

// Every instance calls these together: the first instance's fault, and without a fault its table,
// reach every instance.
void ShareZoneTable(RankingFault& fault, ZoneTable& table);
void ShareRegionTable(RankingFault& fault, RegionTable& table);
