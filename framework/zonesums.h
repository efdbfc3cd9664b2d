#pragma once

#include <mpi.h>

#include <cstdint>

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
