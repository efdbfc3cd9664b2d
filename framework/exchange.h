#pragma once

#include <cstdint>

#include "framework/mpidecomposition.h"

class DiagStream;

// Moving grid and stack values between the instances along the decomposition. Grids are matrices
// as in MpiDecomposition; stacks are indexed [row][column][level], levels 0 .. levelCount, with the
// levels of consecutive cells of a row consecutive in memory. Every instance calls each operation
// at the same point with the same grid, outside parallel regions.
//
// Strip lists ("MPIHelper" rows): on the first instance pairs (owner, length) follow each other
// from the column after element 0 without gaps, own and nodata runs included; elsewhere pairs
// (first column, length) of the instance's own strips. The strip limit counts every pair that a
// list walks: after pair k, 2 (k + 1) > ncols is fatal (120). The first instance's list of a row
// is never shorter than any other instance's list of that row, and CreateMpiRegions refuses every
// grid in which a first-instance list would reach the limit, so both sides of an exchange always
// agree; the checks here guard records that were not built by it.

// Copies the halo cells this instance needs from their owners (one message per run, tag = row).
// Runs with any instance count; does nothing with empty run lists.
void ExchangeHalo(const MpiDecomposition& decomposition, double** grid);
// The same for a stack: all levels of a run in one message, tag 0.
void ExchangeStackHalo(const MpiDecomposition& decomposition, double*** stack, int32_t levelCount);

// True when the strip operations below move anything: several instances and both strip grids.
bool StripExchangeActive(const MpiDecomposition& decomposition);

// The first instance's whole grid (rows 1 .. nrows) to the owners of its cells (tag = row).
void ScatterGrid(const MpiDecomposition& decomposition, double** grid, DiagStream& diag);
void ScatterStack(const MpiDecomposition& decomposition, double*** stack, int32_t levelCount,
                  DiagStream& diag);
// The owners' cells onto the first instance's whole grid (tag = row).
void GatherGrid(const MpiDecomposition& decomposition, double** grid, DiagStream& diag);
void GatherStack(const MpiDecomposition& decomposition, double*** stack, int32_t levelCount,
                 DiagStream& diag);
// As the gathers, into a separate whole grid or stack that the first instance supplies (rows
// 1 .. nrows; null elsewhere): its own cells are copied, every other cell becomes nodata, then
// the other instances' strips arrive. Does nothing unless StripExchangeActive.
void GatherGridCopy(const MpiDecomposition& decomposition, double** grid, double** copy,
                    DiagStream& diag);
void GatherStackCopy(const MpiDecomposition& decomposition, double*** stack, int32_t levelCount,
                     double*** copy, DiagStream& diag);

// The strip limit: true when a list that has walked stripNumber pairs has no room for another.
inline bool BeyondStripLimit(int32_t stripNumber, int32_t ncols)
{
    return 2 * (static_cast<int64_t>(stripNumber) + 1) > ncols;
}
