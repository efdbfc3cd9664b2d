/*
 * Moves cell values between the instances in two ways. Halo runs travel directly between partner
 * instances with non-blocking messages, while strips go out from or come back to the first
 * instance with blocking ones. The exported functions wrap a grid or a stack in a small accessor,
 * so one template serves each way for both shapes, and a stack cell simply counts as levelCount +
 * 1 doubles. The strip operations return at once unless StripExchangeActive holds, and both sides
 * must reach the same operation together, because a blocking call otherwise waits for its
 * counterpart.
 */
#include "framework/exchange.h"

#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/mpiwait.h"

namespace
{

// The grid operations and the stack gathers word the strip-limit message differently.
enum class LimitWording
{
    kGrid,
    kStack,
};

enum class Direction
{
    kScatter,
    kGather,
};

// Ends through Fatal with code 120 and never returns. For row 12 the message closes with "in row
// 12" or "(in row 12)", depending on the wording.
[[noreturn]] void TooManyStrips(int32_t row, LimitWording wording, DiagStream& diag)
{
    std::string what = "MPI-Regions: to much strips to be stored in a grid row ";
    what += wording == LimitWording::kGrid ? "in row " + std::to_string(row)
                                           : "(in row " + std::to_string(row) + ")";
    Fatal(diag, kTooManyStrips, what);
}

// First value of a cell: a run of n cells is n * valuesPerCell doubles from there.
struct GridCells
{
    double** grid;
    double* At(int32_t row, int32_t column) const { return &grid[row][column]; }
};

struct StackCells
{
    double*** stack;
    // Points at level 0 of the cell. A longer run reads on into the next cells, which works only
    // because their levels are consecutive in memory.
    double* At(int32_t row, int32_t column) const { return stack[row][column]; }
};

// Both sides walk the rows in ascending order and each row's strips from left to right, so the
// blocking messages of one pair of instances (tag = row) always meet in order.
template <typename Cells>
void MoveStrips(const MpiDecomposition& d, Cells cells, int32_t valuesPerCell, Direction direction,
                LimitWording wording, DiagStream& diag)
{
    if (d.instance == 0)
    {
        for (int32_t row = 1; row <= d.nrows; ++row)
        {
            // With pairs[0] = 2 and the pairs (1, 3), (0, 2), columns 3 to 5 are exchanged with
            // instance 1, and columns 6 and 7 stay on this instance.
            const double* pairs = d.strips[row];
            // Element 0 counts the cells before the first pair, so the list itself says where
            // it starts.
            int32_t column = static_cast<int32_t>(pairs[0]) + 1;
            for (int32_t k = 1; 2 * k <= d.ncols; ++k)
            {
                const double length = pairs[2 * k];
                // A length below one marks the end of the row's list.
                if (length < 1.0)
                {
                    break;
                }
                const double owner = pairs[2 * k - 1];
                const auto cellCount = static_cast<int32_t>(length);
                // Own runs (owner 0) and nodata runs stay where they are.
                if (owner > 0.0 && owner != d.nodata_value)
                {
                    const int values = cellCount * valuesPerCell;
                    if (direction == Direction::kScatter)
                    {
                        MPI_Send(cells.At(row, column), values, MPI_DOUBLE, static_cast<int>(owner),
                                 row, MPI_COMM_WORLD);
                    }
                    else
                    {
                        MPI_Recv(cells.At(row, column), values, MPI_DOUBLE, static_cast<int>(owner),
                                 row, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                    }
                }
                // Skipped runs advance the column too; without that, every later run of the row
                // would start too far left.
                column += cellCount;
                // With ncols = 6 the second pair passes (6 > 6 is false) and the third fails (8 >
                // 6). The test follows the transfer, so the message of the current pair has been
                // handled before the throw.
                if (BeyondStripLimit(k, d.ncols))
                {
                    TooManyStrips(row, wording, diag);
                }
            }
        }
        return;
    }
    // Row 0 is never walked by the first instance, so a firstRow of 0 is raised to 1; a message
    // for row 0 would have no counterpart.
    for (int32_t row = std::max(d.firstRow, 1); row <= d.lastRow; ++row)
    {
        const double* pairs = d.strips[row];
        for (int32_t k = 1; 2 * k <= d.ncols; ++k)
        {
            const double firstColumn = pairs[2 * k - 1];
            // Columns count from 1, so a smaller first column ends the list.
            if (firstColumn < 1.0)
            {
                break;
            }
            // A strip of 5 cells with levelCount 3 gives 5 * 4 = 20 doubles; the first instance
            // must compute the same count for the same strip.
            const int values = static_cast<int32_t>(pairs[2 * k]) * valuesPerCell;
            double* start = cells.At(row, static_cast<int32_t>(firstColumn));
            if (direction == Direction::kScatter)
            {
                MPI_Recv(start, values, MPI_DOUBLE, 0, row, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            }
            else
            {
                MPI_Send(start, values, MPI_DOUBLE, 0, row, MPI_COMM_WORLD);
            }
            if (BeyondStripLimit(k, d.ncols))
            {
                TooManyStrips(row, wording, diag);
            }
        }
    }
}

// Sends before receives, one wait for all: no run waits for another.
template <typename Cells>
void ExchangeRuns(const MpiDecomposition& d, Cells cells, int32_t valuesPerCell, bool rowTags)
{
    // Sized in full beforehand, because MPI keeps working with the request handles whose addresses
    // are passed below. The sends fill the front and the receives continue at the same index.
    std::vector<MPI_Request> requests(d.sendRuns.size() + d.receiveRuns.size());
    std::size_t next = 0;
    for (const HaloRun& run : d.sendRuns)
    {
        MPI_Isend(cells.At(run.row, run.firstColumn), run.cellCount * valuesPerCell, MPI_DOUBLE,
                  run.partner, rowTags ? run.row : 0, MPI_COMM_WORLD, &requests[next++]);
    }
    // With tag 0, several messages between the same two instances are matched by posting order
    // alone, so the sender's and the receiver's run lists must name those runs in the same order.
    // Row tags leave that demand only for runs within one row.
    for (const HaloRun& run : d.receiveRuns)
    {
        MPI_Irecv(cells.At(run.row, run.firstColumn), run.cellCount * valuesPerCell, MPI_DOUBLE,
                  run.partner, rowTags ? run.row : 0, MPI_COMM_WORLD, &requests[next++]);
    }
    // Until this returns, the sent cells must not be changed and the received ones must not be
    // read.
    WaitForRequests(static_cast<int>(requests.size()), requests.data());
}

}  // namespace

void ExchangeHalo(const MpiDecomposition& decomposition, double** grid)
{
    ExchangeRuns(decomposition, GridCells{grid}, 1, true);
}

void ExchangeStackHalo(const MpiDecomposition& decomposition, double*** stack, int32_t levelCount)
{
    ExchangeRuns(decomposition, StackCells{stack}, levelCount + 1, false);
}

// The answer must be the same on every instance, or one side would wait for messages that the
// other never sends. It also guards the reads of regions and strips in the functions below.
bool StripExchangeActive(const MpiDecomposition& decomposition)
{
    return decomposition.instanceCount > 1 && decomposition.regions != nullptr &&
           decomposition.strips != nullptr;
}

void ScatterGrid(const MpiDecomposition& decomposition, double** grid, DiagStream& diag)
{
    if (StripExchangeActive(decomposition))
    {
        MoveStrips(decomposition, GridCells{grid}, 1, Direction::kScatter, LimitWording::kGrid,
                   diag);
    }
}

void ScatterStack(const MpiDecomposition& decomposition, double*** stack, int32_t levelCount,
                  DiagStream& diag)
{
    if (StripExchangeActive(decomposition))
    {
        MoveStrips(decomposition, StackCells{stack}, levelCount + 1, Direction::kScatter,
                   LimitWording::kGrid, diag);
    }
}

// Works in place: received strips overwrite the first instance's values, while its own and nodata
// cells keep what they held.
void GatherGrid(const MpiDecomposition& decomposition, double** grid, DiagStream& diag)
{
    if (StripExchangeActive(decomposition))
    {
        MoveStrips(decomposition, GridCells{grid}, 1, Direction::kGather, LimitWording::kGrid,
                   diag);
    }
}

void GatherStack(const MpiDecomposition& decomposition, double*** stack, int32_t levelCount,
                 DiagStream& diag)
{
    if (StripExchangeActive(decomposition))
    {
        MoveStrips(decomposition, StackCells{stack}, levelCount + 1, Direction::kGather,
                   LimitWording::kStack, diag);
    }
}

// Leaves the first instance's grid untouched, unlike GatherGrid. The other instances send from
// grid and never touch copy, which is why it may be null there.
void GatherGridCopy(const MpiDecomposition& d, double** grid, double** copy, DiagStream& diag)
{
    if (!StripExchangeActive(d))
    {
        return;
    }
    if (d.instance != 0)
    {
        MoveStrips(d, GridCells{grid}, 1, Direction::kGather, LimitWording::kGrid, diag);
        return;
    }
    for (int32_t row = 1; row <= d.nrows; ++row)
    {
        for (int32_t column = 1; column <= d.ncols; ++column)
        {
            // Region 0 marks the first instance's own cells. Cells owned elsewhere get nodata only
            // until their strip arrives, so what remains nodata afterwards is what no strip
            // covered.
            copy[row][column] = d.regions[row][column] == 0.0 ? grid[row][column] : d.nodata_value;
        }
    }
    // Must follow the fill, which would otherwise wipe out the received strips.
    MoveStrips(d, GridCells{copy}, 1, Direction::kGather, LimitWording::kGrid, diag);
}

void GatherStackCopy(const MpiDecomposition& d, double*** stack, int32_t levelCount, double*** copy,
                     DiagStream& diag)
{
    if (!StripExchangeActive(d))
    {
        return;
    }
    if (d.instance != 0)
    {
        MoveStrips(d, StackCells{stack}, levelCount + 1, Direction::kGather, LimitWording::kStack,
                   diag);
        return;
    }
    for (int32_t row = 1; row <= d.nrows; ++row)
    {
        for (int32_t column = 1; column <= d.ncols; ++column)
        {
            const bool own = d.regions[row][column] == 0.0;
            // Level levelCount is included, matching the levelCount + 1 values per cell that the
            // gather moves.
            for (int32_t level = 0; level <= levelCount; ++level)
            {
                copy[row][column][level] = own ? stack[row][column][level] : d.nodata_value;
            }
        }
    }
    MoveStrips(d, StackCells{copy}, levelCount + 1, Direction::kGather, LimitWording::kStack, diag);
}
