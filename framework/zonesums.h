#pragma once

#include <mpi.h>

#include <cstdint>
#include <vector>

#include "framework/mpidecomposition.h"

class DiagStream;

// One zone of a zone table (count = sum of cell weights, sum = number of cells) or of a zone
// statistic (count = sum of weights, sum = weighted sum of values). Five doubles, also on the
// wire. Only count, sum and weight are ever combined over instances.
struct ZoneRecord
{
    double count;
    double sum;
    double code;
    double share;  // in record 0 of a zone table: total area, km2
    double weight;
};

// User function of the commutative MPI operation on records: adds count, sum and weight of each
// input record to the in-out record and leaves code and share alone.
void SumZoneTriples(void* input, void* inout, int* n, MPI_Datatype* type);

// Sums records 0 .. n of all instances onto the first instance. Every instance calls it. The
// copied fields (count and sum, and weight when allThree) become 0 on every other instance.
void ReduceZoneSums(ZoneRecord* records, int32_t n, bool allThree);
// Gives every instance the first instance's count, sum and weight of records 0 .. n.
void BroadcastZoneSums(ZoneRecord* records, int32_t n);

// The sums of one zone over cells of one row, added in column order from 0, or the addends of
// one cell. Also the wire form (three doubles, three 32-bit integers).
struct RowZoneSums
{
    double count;
    double sum;
    double weight;
    int32_t row;
    int32_t zone;
    int32_t column;  // of the first cell added
};

// Zone sums whose bits do not depend on how the rows are divided among instances and threads:
// every row is summed on its own, each zone in column order from 0, and the rows' sums are added
// in row order. Each instance holds whole rows, and the cells of its first row one by one: that row
// may go on from another instance's cells before them, and the first instance takes it up there.
// The cells must be added row after row, each row in column order, from one thread at a time.
//
// An owner may add its cells several times within one interval (a pass per sub-step): a row's
// sums of a later pass are added to those of the earlier ones as separate sums of the row would
// be, and the cells of the first row to the same cells of the first pass; a pass over the same
// cells allocates nothing. (An instance that adds a single cell cannot show where a pass ends: its
// additions are kept one by one, as within a pass.)
class RowOrderedZoneSums
{
public:
    // Zones 0 .. zoneCount; room for pieces sums without allocating.
    void Resize(int zoneCount, std::size_t pieces);
    // A new interval: no cell added.
    void Clear();
    // Adds one cell's addends to the sums of its zone (0 .. zoneCount) in its row.
    void Add(int row, int column, int zone, double count, double sum, double weight)
    {
        if (RowZoneSums* sums = Sums(row, column, zone))
        {
            sums->count += count;
            sums->sum += sum;
            sums->weight += weight;
            return;
        }
        AddToFirstRow(row, column, zone, count, sum, weight);
    }
    // The sums of zone in row, to which cells from column on may be added in column order until
    // the next call; null in the row whose cells go one by one (Add).
    RowZoneSums* Sums(int row, int column, int zone)
    {
        if (pieces_.empty() || row == pieces_.front().row)
        {
            return nullptr;
        }
        if (slotRow_[zone] != row)
        {
            EnterRow(row, column, zone);
        }
        return &current_[zone];
    }
    // Writes count, sum and weight of records 0 .. zoneCount: the sums of the cells added, and
    // after them whatever the records held (added to the records directly, by instance). Over
    // the instances (collective) the first instance gets the sums of all, every other one 0;
    // else each instance its own. The cells' sums are consumed: a second Combine without a Clear
    // adds the cells added since to the records, not the earlier cells once more.
    void Combine(ZoneRecord* records, bool overInstances);

private:
    // A row's pieces from one instance, in the order of the cells.
    struct Run
    {
        int32_t row;
        int32_t column;
        int64_t first;
        int64_t end;
    };
    // Adds the sums of the zone's row so far to the row's piece, and makes zone's current sums
    // those of row (from 0), on the piece of row and zone that an earlier pass left or a new one.
    void EnterRow(int row, int column, int zone);
    // The first row: a piece per cell, in later passes the piece of the same cell.
    void AddToFirstRow(int row, int column, int zone, double count, double sum, double weight);
    int32_t NewPiece(int row, int column, int zone, double count, double sum, double weight);
    // The zone's sums of its current row, added to the row's piece.
    void AddCurrentToPiece(int32_t zone);
    void FoldCurrentSums();
    void AddRuns(const RowZoneSums* pieces, int64_t first, int64_t end);
    void SumRuns(const RowZoneSums* pieces);

    int zoneCount_ = 0;
    std::vector<RowZoneSums> pieces_;
    std::vector<int32_t> nextInRow_;    // per piece: the next piece of its row, -1 for none
    std::vector<int32_t> rowHead_;      // per row: its first piece, -1 for none
    std::vector<int32_t> rowTail_;      // per row: its last piece
    std::vector<RowZoneSums> current_;  // per zone: its sums in the current row of this pass
    std::vector<int32_t> slot_;         // per zone: the piece of its current row
    std::vector<int32_t> slotRow_;      // per zone: its current row, 0 for none
    int32_t firstRowCursor_ = -1;       // the first row's piece the next cell should meet
    int32_t firstRowColumn_ = 0;        // column of the first row's last cell
    bool rowsSinceFirstRow_ = false;    // other rows were entered after the first row's last cell
    bool firstRowRepeats_ = false;      // a later pass goes over the first row
    int32_t lastRow_ = 0;               // the highest row entered
    bool rowsRepeat_ = false;           // a later pass goes over the rows after the first
    std::vector<RowZoneSums> gathered_;
    std::vector<int> counts_;
    std::vector<int> displacements_;
    std::vector<Run> runs_;
    std::vector<ZoneRecord> rowSums_;  // per zone: its sums in the row being added
    std::vector<int64_t> rowOf_;       // per zone: the run group rowSums_ holds
    std::vector<int32_t> touched_;
    std::vector<ZoneRecord> totals_;
};

// Sums per zone over every instance's cells whose bits do not depend on the division: the cells go
// into per-row partials (RowOrderedZoneSums), which are added in row order into records
// 0 .. zoneCount. For the sums that a state or an output carries, in place of ReduceZoneSums of
// each instance's own sums.
class ZoneTotals
{
public:
    // Zones 0 .. zoneCount, room for pieces partials (RowOrderedZoneSums::Resize); every record 0.
    void Resize(int zoneCount, std::size_t pieces);
    // A new interval: no cell added, every record 0.
    void Clear();
    // Adds one cell's addends to its zone; the cells go row after row, each row in column order.
    void Add(int row, int column, int zone, double count, double sum, double weight)
    {
        rows_.Add(row, column, zone, count, sum, weight);
    }
    // Combines the cells added since the last Clear or Combine into the records: on the first
    // instance, and with everywhere on every instance, the sums of all; elsewhere 0. Collective.
    void Combine(bool everywhere);
    const ZoneRecord& operator[](std::size_t zone) const { return records_[zone]; }
    ZoneRecord* Records() { return records_.data(); }

private:
    RowOrderedZoneSums rows_;
    std::vector<ZoneRecord> records_;
};

// Mask cells: cells inside their row's columnRange whose mask value is above nodata; the owner of
// one is its "MPIRegions" value. counts holds per instance the mask cells it owns. Both sides
// visit the cells in row order, so the i-th value of an owner's message is its i-th mask cell.
// Nothing happens with one instance or without "MPIRegions". A count that differs from the cells
// found is fatal (122) before any value moves, on each instance that finds it.
//
// The first instance's values (whole grid) of the other instances' mask cells to their owners.
void ScatterMaskedCells(const MpiDecomposition& decomposition, double** values,
                        const double* const* mask, const int64_t* counts, DiagStream& diag);
// The owners' values of their mask cells onto the first instance: into target (a whole grid)
// when given, where the first instance's own and ownerless mask cells are copied from values;
// else into values itself.
void GatherMaskedCells(const MpiDecomposition& decomposition, double** values,
                       const double* const* mask, const int64_t* counts, double** target,
                       DiagStream& diag);
