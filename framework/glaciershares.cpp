/*
 * Accumulates glacierized and ice-free cell fractions per subbasin and then hands the records to
 * all MPI processes. The grid pass turns a cell's subbasin value into a code, the code into a
 * record index, and adds the cell to that record. The sums are formed on one process, so the
 * broadcast has to follow the summing and be entered by every process with the same count.
 */
#include "framework/glaciershares.h"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "framework/zoneranking.h"

std::vector<SubbasinGlacierShare> SumGlacierShares(const double* const* subbasins,
                                                   const double* const* fractions,
                                                   const int* indexOfCode, int maxCode, int count,
                                                   int nrows, int ncols)
{
    std::vector<SubbasinGlacierShare> shares(static_cast<std::size_t>(std::max(count, 0)) + 1);
    // Without subbasins or an index table the zero-filled records are still returned at full
    // length.
    if (subbasins == nullptr || indexOfCode == nullptr)
    {
        return shares;
    }
    for (int r = 1; r <= nrows; ++r)
    {
        if (subbasins[r] == nullptr)
        {
            continue;
        }
        for (int c = 1; c <= ncols; ++c)
        {
            int32_t code = 0;
            if (!CodeOfValue(subbasins[r][c], 0, code) || code > maxCode)
            {
                continue;
            }
            const int s = indexOfCode[code];
            // Cells whose code has no index within 1..count are skipped, which also leaves record
            // 0 untouched.
            if (s < 1 || s > count)
            {
                continue;
            }
            SubbasinGlacierShare& share = shares[s];
            const double f =
                fractions != nullptr && fractions[r] != nullptr ? fractions[r][c] : 0.0;
            if (f > 0.0)
            {
                share.hasGlacier = true;
            }
            // A fraction of 0.25 adds 0.25 and 0.75, while -9999 adds 0 and 1, so the two sums
            // together equal the subbasin's cell count.
            const double counted = std::clamp(f, 0.0, 1.0);
            share.glacierizedCells += counted;
            share.iceFreeCells += 1.0 - counted;
        }
    }
    return shares;
}

void BroadcastGlacierShares(std::vector<SubbasinGlacierShare>& shares, int count)
{
    // Resizing comes first because the broadcast writes straight into the vector's storage.
    shares.resize(static_cast<std::size_t>(std::max(count, 0)) + 1);
    MPI_Barrier(MPI_COMM_WORLD);
    int lengths[3] = {1, 1, 1};
    MPI_Aint offsets[3] = {offsetof(SubbasinGlacierShare, hasGlacier),
                           offsetof(SubbasinGlacierShare, glacierizedCells),
                           offsetof(SubbasinGlacierShare, iceFreeCells)};
    MPI_Datatype types[3] = {MPI_CXX_BOOL, MPI_DOUBLE, MPI_DOUBLE};
    MPI_Datatype fields = MPI_DATATYPE_NULL;
    MPI_Datatype record = MPI_DATATYPE_NULL;
    MPI_Type_create_struct(3, lengths, offsets, types, &fields);
    // Sets the stride between array elements to the struct's size, padding included.
    MPI_Type_create_resized(fields, 0, sizeof(SubbasinGlacierShare), &record);
    MPI_Type_commit(&record);
    MPI_Bcast(shares.data(), static_cast<int>(shares.size()), record, 0, MPI_COMM_WORLD);
    MPI_Type_free(&record);
    MPI_Type_free(&fields);
}
