#pragma once

#include "framework/memory_handling.h"

struct ZoneRecord;
class zonalstatistic;

// What a sub-model keeps per tracer (teilmodellklasse::InitTracers): the zone statistic of the
// tracer's concentration and two pool grids, the tracer storage of each cell and the tracer flux of
// the step. Records are allocated zeroed; a null or 0 field means "not set up".
struct TracerRecord
{
    ZoneRecord* zoneSums;           // records 0..zone count: the statistic's sums
    zonalstatistic* zoneStatistic;  // the concentration statistic
    char* statisticsFileName;       // modelobject::kTextBufferSize characters
    char* storageFileName;          // modelobject::kTextBufferSize characters
    int storageIndex;               // pool entry of the storage grid
    int fluxIndex;                  // pool entry of the flux grid
    Matrix storage;                 // rows 1..nrows: tracer storage per cell
    Matrix flux;                    // rows 1..nrows: tracer flux per cell in the step
    double decayFactor;             // per time step of the sub-model; 1 for a stable tracer
};
