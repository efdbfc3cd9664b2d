#pragma once

#include "framework/submodelarguments.h"

namespace tarnutest
{

// The arguments of a model object built on a test's grid of ncols x nrows cells, all computed by
// one instance: 1000 m cells from (0, 0), nodata -9999, one zone, progress every 24 hours, the run
// ending on 31.12.2000 at 24 h, no tables, no output directories. A test sets what it needs
// beyond that by name.
inline SubModelArguments TestArguments(DiagStream* diag, GridPoolEntry* pool, int* zoneIndex,
                                       int ncols, int nrows, const char* controlFile)
{
    SubModelArguments a;
    a.diagStream = diag;
    a.statisticCapacity = 200;
    a.latitude = 47.5;
    a.longitude = 10.0;
    a.referenceMeridian = 15.0;
    a.cellsize = 1000.0;
    a.nodata_value = -9999.0;
    a.controlFileCopy = controlFile;
    a.messageInterval = 24;
    a.gridPool = pool;
    a.zoneIndex = zoneIndex;
    a.zoneCount = 1;
    a.maxZoneCode = 1;
    a.ncols = ncols;
    a.nrows = nrows;
    a.firstRow = 1;
    a.lastRow = nrows;
    a.startHour = 1;
    a.startDay = 1;
    a.startMonth = 1;
    a.startYear = 2000;
    a.endHour = 24;
    a.endDay = 31;
    a.endMonth = 12;
    a.endYear = 2000;
    return a;
}

}  // namespace tarnutest
