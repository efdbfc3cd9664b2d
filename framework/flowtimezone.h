#pragma once

#include <mpi.h>

// One travel-time zone of a subbasin's queue of direct runoff or interflow, shared by the soil
// model and the surface routing. Five doubles, also on the wire and in the model-state file.
struct FlowTimeZone
{
    double n;           // weight of the contributing cells (shares of cells)
    double sx;          // mm times cell weight: the zone's content
    double zonenwert;   // the zone number k, 1 the outlet zone
    double rel;         // the zone's share of the subbasin's cell weight at set-up
    double RelCellSum;  // relative cell areas of the contributions
};

// User function of the commutative MPI operation over zone records: sums n and RelCellSum, clears
// sx and leaves zonenwert and rel alone.
void SumFlowTimeZones(void* input, void* inout, int* length, MPI_Datatype* type);
