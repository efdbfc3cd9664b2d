#pragma once

#include <mpi.h>

namespace tarnutest
{

// This instance's number and the instance count in the world communicator.
inline int Rank()
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

inline int Size()
{
    int size = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return size;
}

}  // namespace tarnutest
