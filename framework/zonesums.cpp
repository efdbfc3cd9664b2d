/*
 * Adds up zone sums over the instances and moves the cells of a mask between the first instance
 * and the owners. RowOrderedZoneSums keeps pieces, one per zone and row or one per cell in an
 * instance's first row; Combine gathers them on the first instance, sorts them by row and column,
 * and adds cells to row sums and row sums to totals, so that the order of the additions does not
 * depend on how the rows were divided. ZoneTotals wraps this with its own records and an optional
 * broadcast. The mask transfers send bare values, so both sides must walk the same cells in the
 * same order. Reducing, broadcasting and combining over instances are collective calls.
 */
#include "framework/zonesums.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/mpiwait.h"

static_assert(sizeof(ZoneRecord) == 5 * sizeof(double), "a zone record travels as five doubles");

namespace
{

// Owner of a cell, or -1 for a cell outside the basin.
int32_t OwnerOf(const MpiDecomposition& d, int32_t row, int32_t column)
{
    // Owner 0 is the first instance and differs from -1, though the transfers move neither: they
    // test for owners above 0.
    const double owner = d.regions[row][column];
    return owner == d.nodata_value || owner < 0.0 ? -1 : static_cast<int32_t>(owner);
}

// Visits row by row with ascending columns. This order stands in for coordinates in the transfers,
// so changing it on one side only would put values into the wrong cells. Mask cells without an
// owner are visited too, with owner -1.
template <typename Visit>
void ForEachMaskCell(const MpiDecomposition& d, const double* const* mask, Visit visit)
{
    for (int32_t row = 1; row <= d.nrows; ++row)
    {
        const ColumnRange range = d.columnRange[row];
        for (int32_t column = std::max(range.first, 1); column <= range.last; ++column)
        {
            if (mask[row][column] > d.nodata_value)
            {
                visit(row, column, OwnerOf(d, row, column));
            }
        }
    }
}

// Mask cells per owner that this instance can see: all of them on the first instance, its own
// elsewhere. A wrong count would make a buffer too short or leave values behind.
void CheckCounts(const MpiDecomposition& d, const double* const* mask, const int64_t* counts,
                 DiagStream& diag)
{
    // Entry 0 stays 0 and is not compared, because the first instance's own cells are never sent.
    std::vector<int64_t> found(d.instanceCount, 0);
    ForEachMaskCell(d, mask,
                    [&](int32_t, int32_t, int32_t owner)
                    {
                        if (owner > 0 && (d.instance == 0 || owner == d.instance))
                        {
                            ++found[owner];
                        }
                    });
    for (int32_t i = 1; i < d.instanceCount; ++i)
    {
        if ((d.instance == 0 || i == d.instance) && found[i] != counts[i])
        {
            std::ostringstream what;
            what << "MPI-Regions: instance " << i << " owns " << found[i]
                 << " mask cells, but the transfer expects " << counts[i];
            Fatal(diag, kMaskCellCount, what.str());
        }
    }
}

// The transfers ask this before anything else, since OwnerOf reads the regions grid without
// testing it for null.
bool MaskTransferActive(const MpiDecomposition& d)
{
    return d.instanceCount > 1 && d.regions != nullptr;
}

// Frees a type kept for the process when MPI_Finalize deletes the attributes of MPI_COMM_SELF,
// which it does first, while MPI still runs.
int FreeTypeAtFinalize(MPI_Comm /*comm*/, int /*key*/, void* type, void* /*extra*/)
{
    return MPI_Type_free(static_cast<MPI_Datatype*>(type));
}

// The wire type of RowZoneSums, committed once per process and kept to the end: the MPI library
// keeps some 64 bytes of every committed type of this shape after MPI_Type_free, and statistics
// combine their sums once per interval for years. Called outside parallel regions only.
MPI_Datatype RowZoneSumsType()
{
    // Null marks the type as not built yet. The variable must be static also because its address
    // becomes the attribute that FreeTypeAtFinalize receives at the end of the process.
    static MPI_Datatype type = MPI_DATATYPE_NULL;
    if (type == MPI_DATATYPE_NULL)
    {
        int blockLengths[2] = {3, 3};
        MPI_Aint displacements[2] = {0, offsetof(RowZoneSums, row)};
        MPI_Datatype types[2] = {MPI_DOUBLE, MPI_INT32_T};
        MPI_Datatype fields;
        MPI_Type_create_struct(2, blockLengths, displacements, types, &fields);
        // The fields end at 24 + 12 = 36 bytes, while an array element takes 40 where doubles are
        // aligned to 8. Setting the extent to sizeof makes MPI step from piece to piece as the C++
        // array does.
        MPI_Type_create_resized(fields, 0, sizeof(RowZoneSums), &type);
        // A type derived from another stays valid when that other one is freed.
        MPI_Type_free(&fields);
        MPI_Type_commit(&type);
        int key = MPI_KEYVAL_INVALID;
        MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, &FreeTypeAtFinalize, &key, nullptr);
        MPI_Comm_set_attr(MPI_COMM_SELF, key, &type);
        // This only gives up the handle: MPI keeps the key until the attribute is deleted, so the
        // callback still runs.
        MPI_Comm_free_keyval(&key);
    }
    return type;
}

}  // namespace

// The reduction operator of ReduceZoneSums. It leaves code and share of the output alone, so these
// two members of a reduced record carry no meaning.
void SumZoneTriples(void* input, void* inout, int* n, MPI_Datatype* /*type*/)
{
    const auto* in = static_cast<const ZoneRecord*>(input);
    auto* out = static_cast<ZoneRecord*>(inout);
    for (int i = 0; i < *n; ++i)
    {
        out[i].count += in[i].count;
        out[i].sum += in[i].sum;
        out[i].weight += in[i].weight;
    }
}

// The sums end up on the first instance; on the others result keeps its zeros, so their count and
// sum become 0. Without allThree each instance, the first included, keeps its own weight. MPI
// chooses the order of the additions, so the last bits may vary with the number of instances,
// unlike in RowOrderedZoneSums.
void ReduceZoneSums(ZoneRecord* records, int32_t n, bool allThree)
{
    MPI_Datatype recordType;
    MPI_Type_contiguous(5, MPI_DOUBLE, &recordType);
    MPI_Type_commit(&recordType);
    MPI_Op sum;
    MPI_Op_create(&SumZoneTriples, 1, &sum);
    std::vector<ZoneRecord> result(static_cast<std::size_t>(n) + 1, ZoneRecord{});
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Ireduce(records, result.data(), n + 1, recordType, sum, 0, MPI_COMM_WORLD, &request);
    WaitForRequest(request);
    // Only the sums are copied back, which preserves the code and share of the caller's records.
    for (int32_t i = 0; i <= n; ++i)
    {
        records[i].count = result[i].count;
        records[i].sum = result[i].sum;
        if (allThree)
        {
            records[i].weight = result[i].weight;
        }
    }
    MPI_Op_free(&sum);
    MPI_Type_free(&recordType);
}

// Goes through a work copy so that each receiver keeps its own code and share; these travel as
// zeros and are not copied back.
void BroadcastZoneSums(ZoneRecord* records, int32_t n)
{
    std::vector<ZoneRecord> work(static_cast<std::size_t>(n) + 1, ZoneRecord{});
    for (int32_t i = 0; i <= n; ++i)
    {
        work[i].count = records[i].count;
        work[i].sum = records[i].sum;
        work[i].weight = records[i].weight;
    }
    int blockLengths[5] = {1, 1, 1, 1, 1};
    // Five doubles of 8 bytes each, the layout that the size assertion at the top holds ZoneRecord
    // to.
    MPI_Aint displacements[5] = {0, 8, 16, 24, 32};
    MPI_Datatype types[5] = {MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE};
    MPI_Datatype recordType;
    MPI_Type_create_struct(5, blockLengths, displacements, types, &recordType);
    MPI_Type_commit(&recordType);
    MPI_Bcast(work.data(), n + 1, recordType, 0, MPI_COMM_WORLD);
    MPI_Type_free(&recordType);
    for (int32_t i = 0; i <= n; ++i)
    {
        records[i].count = work[i].count;
        records[i].sum = work[i].sum;
        records[i].weight = work[i].weight;
    }
}

// Sends each owner its mask cells from the first instance's values. Cells of the first instance
// and cells without an owner stay where they are. All instances must call this with the same
// counts for each owner.
void ScatterMaskedCells(const MpiDecomposition& d, double** values, const double* const* mask,
                        const int64_t* counts, DiagStream& diag)
{
    if (!MaskTransferActive(d))
    {
        return;
    }
    // Checked on both sides before anything is sent, as the counts fix the length of the message
    // and of the receiving buffer.
    CheckCounts(d, mask, counts, diag);
    if (d.instance == 0)
    {
        std::vector<std::vector<double>> buffers(d.instanceCount);
        for (int32_t i = 1; i < d.instanceCount; ++i)
        {
            buffers[i].reserve(counts[i]);
        }
        ForEachMaskCell(d, mask,
                        [&](int32_t row, int32_t column, int32_t owner)
                        {
                            if (owner > 0)
                            {
                                buffers[owner].push_back(values[row][column]);
                            }
                        });
        for (int32_t i = 1; i < d.instanceCount; ++i)
        {
            // The tag is the receiver's number, which the receive below expects.
            MPI_Send(buffers[i].data(), static_cast<int>(counts[i]), MPI_DOUBLE, i, i,
                     MPI_COMM_WORLD);
        }
        return;
    }
    std::vector<double> buffer(counts[d.instance]);
    MPI_Recv(buffer.data(), static_cast<int>(counts[d.instance]), MPI_DOUBLE, 0, d.instance,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::size_t next = 0;
    ForEachMaskCell(d, mask,
                    [&](int32_t row, int32_t column, int32_t owner)
                    {
                        if (owner == d.instance)
                        {
                            // The sender filled the buffer in the same scan order, so the next
                            // value always belongs to the next own cell.
                            values[row][column] = buffer[next++];
                        }
                    });
}

void GatherMaskedCells(const MpiDecomposition& d, double** values, const double* const* mask,
                       const int64_t* counts, double** target, DiagStream& diag)
{
    // A run without a transfer returns here with target untouched, even when one is given.
    if (!MaskTransferActive(d))
    {
        return;
    }
    CheckCounts(d, mask, counts, diag);
    if (d.instance != 0)
    {
        std::vector<double> buffer;
        buffer.reserve(counts[d.instance]);
        ForEachMaskCell(d, mask,
                        [&](int32_t row, int32_t column, int32_t owner)
                        {
                            if (owner == d.instance)
                            {
                                buffer.push_back(values[row][column]);
                            }
                        });
        MPI_Send(buffer.data(), static_cast<int>(counts[d.instance]), MPI_DOUBLE, 0, d.instance,
                 MPI_COMM_WORLD);
        return;
    }
    std::vector<std::vector<double>> buffers(d.instanceCount);
    for (int32_t i = 1; i < d.instanceCount; ++i)
    {
        buffers[i].resize(counts[i]);
        // Messages are taken in order of instance, whichever arrives first; the tag is the
        // sender's number.
        MPI_Recv(buffers[i].data(), static_cast<int>(counts[i]), MPI_DOUBLE, i, i, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
    }
    // One read position per owner, since owners alternate within the scan: cells of owners 1, 2, 1
    // take buffers[1][0], buffers[2][0] and buffers[1][1].
    std::vector<std::size_t> next(d.instanceCount, 0);
    double** destination = target != nullptr ? target : values;
    ForEachMaskCell(d, mask,
                    [&](int32_t row, int32_t column, int32_t owner)
                    {
                        if (owner > 0)
                        {
                            destination[row][column] = buffers[owner][next[owner]++];
                        }
                        else if (target != nullptr)
                        {
                            // With a separate target the mask cells that did not travel are copied
                            // over; when values is the destination they are already in place.
                            // Cells outside the mask keep what target held.
                            target[row][column] = values[row][column];
                        }
                    });
}

static_assert(offsetof(RowZoneSums, row) == 3 * sizeof(double),
              "row sums travel as three doubles and three integers");

// Meant for the time before an interval's first cell: it resets the slots, so sums not yet folded
// into their pieces would be lost. Reserving for pieces spares reallocations up to that number;
// beyond it the vectors simply grow.
void RowOrderedZoneSums::Resize(int zoneCount, std::size_t pieces)
{
    zoneCount_ = zoneCount;
    const std::size_t zones = static_cast<std::size_t>(zoneCount) + 1;
    slot_.assign(zones, 0);
    // Row 0 marks a zone without an open row, which works because rows count from 1.
    slotRow_.assign(zones, 0);
    current_.assign(zones, RowZoneSums{});
    rowSums_.assign(zones, ZoneRecord{});
    rowOf_.assign(zones, -1);
    totals_.assign(zones, ZoneRecord{});
    touched_.reserve(zones);
    pieces_.reserve(pieces);
    nextInRow_.reserve(pieces);
}

void RowOrderedZoneSums::Clear()
{
    for (const RowZoneSums& piece : pieces_)
    {
        // Only rows that hold pieces are reset, so the cost follows the pieces and not the grid.
        // The size test skips the pieces Combine files under the largest integer as their row.
        // rowTail_ needs no reset, as it is read only where rowHead_ is set.
        if (piece.row >= 0 && static_cast<std::size_t>(piece.row) < rowHead_.size())
        {
            rowHead_[piece.row] = -1;
        }
    }
    pieces_.clear();
    nextInRow_.clear();
    // Closes every slot, since the piece indices in slot_ no longer point at anything.
    std::fill(slotRow_.begin(), slotRow_.end(), 0);
    firstRowCursor_ = -1;
    firstRowColumn_ = 0;
    rowsSinceFirstRow_ = false;
    firstRowRepeats_ = false;
    lastRow_ = 0;
    rowsRepeat_ = false;
}

// Appends a piece and links it to the end of its row's chain. With pieces 4 and 9 in row 7,
// rowHead_[7] is 4, nextInRow_[4] is 9 and rowTail_[7] is 9. Links are indices, not pointers,
// because pieces_ may move when it grows.
int32_t RowOrderedZoneSums::NewPiece(int row, int column, int zone, double count, double sum,
                                     double weight)
{
    const auto index = static_cast<int32_t>(pieces_.size());
    pieces_.push_back({count, sum, weight, row, zone, column});
    nextInRow_.push_back(-1);
    if (static_cast<std::size_t>(row) >= rowHead_.size())
    {
        rowHead_.resize(static_cast<std::size_t>(row) + 1, -1);
        rowTail_.resize(static_cast<std::size_t>(row) + 1, -1);
    }
    if (rowHead_[row] < 0)
    {
        rowHead_[row] = index;
    }
    else
    {
        nextInRow_[rowTail_[row]] = index;
    }
    rowTail_[row] = index;
    return index;
}

void RowOrderedZoneSums::EnterRow(int row, int column, int zone)
{
    // The sums of a row are added after those of the same row in earlier passes, as they would
    // be in row order as separate sums of the row: the same bits.
    if (slotRow_[zone] != 0)
    {
        // The zone's previous row ends here; its sums must reach their piece before slot and
        // current sums are overwritten below.
        AddCurrentToPiece(zone);
    }
    rowsSinceFirstRow_ = true;
    // Set once a row lies below the highest one so far, as in rows 5, 6, 5, and kept until Clear.
    // Until then a new piece is made without searching the row's chain.
    rowsRepeat_ = rowsRepeat_ || row < lastRow_;
    lastRow_ = std::max<int32_t>(lastRow_, row);
    int32_t index = -1;
    if (rowsRepeat_ && static_cast<std::size_t>(row) < rowHead_.size())
    {
        // In a repeated pass the zone may already have a piece in this row, and its new sums must
        // join that one.
        for (int32_t i = rowHead_[row]; i >= 0 && index < 0; i = nextInRow_[i])
        {
            index = pieces_[i].zone == zone ? i : -1;
        }
    }
    if (index < 0)
    {
        index = NewPiece(row, column, zone, 0.0, 0.0, 0.0);
    }
    slot_[zone] = index;
    slotRow_[zone] = row;
    current_[zone] = RowZoneSums{0.0, 0.0, 0.0, row, zone, column};
}

// Keeps each cell of the first row as a piece of its own, so that Combine can place it between or
// after another instance's cells of the same row. Later passes add to the piece of the same column
// and zone.
void RowOrderedZoneSums::AddToFirstRow(int row, int column, int zone, double count, double sum,
                                       double weight)
{
    // A pass begins again where the first row's cells come after other rows or go back in column.
    if (!pieces_.empty() && (rowsSinceFirstRow_ || column < firstRowColumn_))
    {
        firstRowRepeats_ = true;
        firstRowCursor_ = rowHead_[row];
    }
    rowsSinceFirstRow_ = false;
    firstRowColumn_ = column;
    if (!firstRowRepeats_)
    {
        NewPiece(row, column, zone, count, sum, weight);
        return;
    }
    // The same cell's piece of the first pass, found where the last cell's piece left off.
    auto same = [&](int32_t i) { return pieces_[i].column == column && pieces_[i].zone == zone; };
    int32_t found = -1;
    // When a pass repeats the cells in the same order, the first piece tried is the right one;
    // otherwise the search runs to the end of the chain and then, in the loop below, from its head
    // up to the cursor.
    for (int32_t i = firstRowCursor_; i >= 0 && found < 0; i = nextInRow_[i])
    {
        found = same(i) ? i : -1;
    }
    for (int32_t i = rowHead_[row]; i >= 0 && i != firstRowCursor_ && found < 0; i = nextInRow_[i])
    {
        found = same(i) ? i : -1;
    }
    if (found < 0)
    {
        found = NewPiece(row, column, zone, count, sum, weight);
    }
    else
    {
        RowZoneSums& piece = pieces_[found];
        piece.count += count;
        piece.sum += sum;
        piece.weight += weight;
    }
    // After the last piece this is -1, and the next search starts at the head of the row.
    firstRowCursor_ = nextInRow_[found];
}

// Leaves current_ as it is, so the caller must close or reopen the slot afterwards, or the same
// sums would be added twice.
void RowOrderedZoneSums::AddCurrentToPiece(int32_t zone)
{
    RowZoneSums& piece = pieces_[slot_[zone]];
    const RowZoneSums& sums = current_[zone];
    piece.count += sums.count;
    piece.sum += sums.sum;
    piece.weight += sums.weight;
}

void RowOrderedZoneSums::FoldCurrentSums()
{
    for (int32_t zone = 0; zone <= zoneCount_; ++zone)
    {
        if (slotRow_[zone] != 0)
        {
            AddCurrentToPiece(zone);
            // With the slot closed, a second fold adds nothing.
            slotRow_[zone] = 0;
        }
    }
}

// Splits the pieces from first up to, not including, end into runs of equal row: rows 5, 5, 5, 6
// from index 0 give the runs 0 to 3 and 3 to 4, ends excluded. A run takes the column of its first
// piece. One call per instance keeps runs of different instances apart even where their rows meet.
void RowOrderedZoneSums::AddRuns(const RowZoneSums* pieces, int64_t first, int64_t end)
{
    for (int64_t i = first; i < end;)
    {
        int64_t next = i + 1;
        while (next < end && pieces[next].row == pieces[i].row)
        {
            ++next;
        }
        runs_.push_back({pieces[i].row, pieces[i].column, i, next});
        i = next;
    }
}

// Floating-point addition depends on grouping: (0.1 + 0.2) + 0.3 and 0.1 + (0.2 + 0.3) differ in
// the last bit. Hence the fixed scheme: pieces are added to a sum per row and zone, and these row
// sums to the totals in ascending order of row.
void RowOrderedZoneSums::SumRuns(const RowZoneSums* pieces)
{
    // The runs of a row in column order: one instance's cells of a row continue another's only
    // in that instance's first row, whose cells come one by one.
    std::sort(runs_.begin(), runs_.end(),
              [](const Run& a, const Run& b)
              {
                  if (a.row != b.row)
                  {
                      return a.row < b.row;
                  }
                  // Equal columns fall back on the position in the array, which is the order of
                  // the instances. Without it std::sort could leave such runs in any order, among
                  // them the sums added after all rows, which share column 0.
                  return a.column != b.column ? a.column < b.column : a.first < b.first;
              });
    std::fill(totals_.begin(), totals_.end(), ZoneRecord{});
    std::fill(rowOf_.begin(), rowOf_.end(), -1);
    for (std::size_t group = 0; group < runs_.size();)
    {
        std::size_t next = group;
        touched_.clear();
        for (; next < runs_.size() && runs_[next].row == runs_[group].row; ++next)
        {
            for (int64_t i = runs_[next].first; i < runs_[next].end; ++i)
            {
                const RowZoneSums& piece = pieces[i];
                ZoneRecord& row = rowSums_[piece.zone];
                // rowOf_ holds the index of the first run of the row that last used a zone. A
                // different index means the zone's row sum is left over from an earlier row and
                // must start at 0; this saves clearing all zones for every row.
                if (rowOf_[piece.zone] != static_cast<int64_t>(group))
                {
                    rowOf_[piece.zone] = static_cast<int64_t>(group);
                    touched_.push_back(piece.zone);
                    row.count = 0.0;
                    row.sum = 0.0;
                    row.weight = 0.0;
                }
                row.count += piece.count;
                row.sum += piece.sum;
                row.weight += piece.weight;
            }
        }
        // Each zone met in the row is added once; zones without a cell in it are not visited.
        for (int32_t zone : touched_)
        {
            totals_[zone].count += rowSums_[zone].count;
            totals_[zone].sum += rowSums_[zone].sum;
            totals_[zone].weight += rowSums_[zone].weight;
        }
        group = next;
    }
}

// The records are both input and output: sums already in them enter as extra pieces, then count,
// sum and weight are replaced by the totals while code and share stay. With overInstances every
// instance must call this together. Every path ends in Clear, ready for the next interval.
void RowOrderedZoneSums::Combine(ZoneRecord* records, bool overInstances)
{
    // Sums added to the records directly go after every row, instance after instance.
    constexpr int32_t kAfterRows = std::numeric_limits<int32_t>::max();
    FoldCurrentSums();
    for (int32_t zone = 0; zone <= zoneCount_; ++zone)
    {
        ZoneRecord& record = records[zone];
        if (record.count != 0.0 || record.sum != 0.0 || record.weight != 0.0)
        {
            // These pieces get no entry in nextInRow_ and join no chain, which is sound only
            // because Clear runs before the next cell is added.
            pieces_.push_back({record.count, record.sum, record.weight, kAfterRows, zone, 0});
        }
    }
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    runs_.clear();
    // Taken after the last push_back, which may have moved the array.
    const RowZoneSums* pieces = pieces_.data();
    if (overInstances && size > 1)
    {
        // Whatever the instances' pieces, they meet on the first instance in row order.
        int count = static_cast<int>(pieces_.size());
        counts_.assign(static_cast<std::size_t>(size), 0);
        MPI_Request request = MPI_REQUEST_NULL;
        MPI_Igather(&count, 1, MPI_INT, counts_.data(), 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
        WaitForRequest(request);
        // An instance holds fewer pieces than it adds cells: the counts fit MPI's int.
        displacements_.assign(static_cast<std::size_t>(size), 0);
        int total = 0;
        // Only the first instance has the counts; elsewhere total stays 0 and gathered_ is empty.
        // Displacements count pieces, not bytes: counts 3, 0, 2 give 0, 3, 3 and a total of 5.
        for (int i = 0; i < size && rank == 0; ++i)
        {
            displacements_[i] = total;
            total += counts_[i];
        }
        gathered_.resize(static_cast<std::size_t>(total));
        const MPI_Datatype pieceType = RowZoneSumsType();
        // pieces_ must stay unchanged until the wait below has returned.
        MPI_Igatherv(pieces_.data(), count, pieceType, gathered_.data(), counts_.data(),
                     displacements_.data(), pieceType, 0, MPI_COMM_WORLD, &request);
        WaitForRequest(request);
        if (rank != 0)
        {
            // The other instances are left with zeros, so a later sum over the instances does not
            // count their part twice.
            for (int32_t zone = 0; zone <= zoneCount_; ++zone)
            {
                records[zone].count = 0.0;
                records[zone].sum = 0.0;
                records[zone].weight = 0.0;
            }
            Clear();
            return;
        }
        for (int i = 0; i < size; ++i)
        {
            AddRuns(gathered_.data(), displacements_[i], displacements_[i] + counts_[i]);
        }
        pieces = gathered_.data();
    }
    else
    {
        // A single instance goes through the same runs and the same sorting, which is what makes
        // its bits agree with those of a divided run.
        AddRuns(pieces, 0, static_cast<int64_t>(pieces_.size()));
    }
    SumRuns(pieces);
    for (int32_t zone = 0; zone <= zoneCount_; ++zone)
    {
        records[zone].count = totals_[zone].count;
        records[zone].sum = totals_[zone].sum;
        records[zone].weight = totals_[zone].weight;
    }
    Clear();
}

void ZoneTotals::Resize(int zoneCount, std::size_t pieces)
{
    rows_.Resize(zoneCount, pieces);
    records_.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{});
}

void ZoneTotals::Clear()
{
    rows_.Clear();
    for (ZoneRecord& record : records_)
    {
        record = ZoneRecord{};
    }
}

void ZoneTotals::Combine(bool everywhere)
{
    const auto zoneCount = static_cast<int32_t>(records_.size()) - 1;
    // RowOrderedZoneSums::Combine counts whatever the records hold as further sums. Totals left
    // from an earlier call would be added again by each instance: 10 broadcast to four instances
    // would come back as 40 too much.
    for (ZoneRecord& record : records_)
    {
        record = ZoneRecord{};
    }
    rows_.Combine(records_.data(), true);
    // Without the broadcast only the first instance holds the totals and the others hold zeros.
    // The flag must be the same on all instances, as the broadcast is collective.
    if (everywhere)
    {
        BroadcastZoneSums(records_.data(), zoneCount);
    }
}
