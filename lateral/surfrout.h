#pragma once

#include <cstdint>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"

// Surface routing: overland flow across the grid and its runoff concentration per subbasin. Its
// section is optional: without it, or with control flag 0, it stays inert. The computations are
// not in place yet: every operation below does nothing but keep what it is handed, and the
// runoff arrays of an active model do not exist.
class surfaceroutingclass : public teilmodellklasse
{
public:
    // The common sub-model arguments of the application with the number of sub-steps last.
    // status: 0, the fatal code, or 103 for any other exception; the constructor never throws it.
    surfaceroutingclass(int& status, DiagStream* diagStream, StatisticEntry* statisticTable,
                        int statisticCapacity, const char* sectionName, double latitudeDeg,
                        double longitudeDeg, double referenceMeridianDeg, double minutesToStepEnd,
                        double gridXll, double gridYll, double gridCellsize, double nodataValue,
                        const char* controlFileCopy, int messageHours, int outputCount,
                        int* outputCodes, GridPoolEntry* pool, int* zoneIndexByCode,
                        ZoneRecord* zoneTable, ColumnRange* columnRanges, int zones, int maxZone,
                        int gridColumns, int gridRows, int ownFirstRow, int ownLastRow,
                        long runEndHour, long runEndDay, long runEndMonth, long runEndYear,
                        double dataTimeShift, LanduseRecord* landuse, SoilRecord* soils,
                        MultiLayerLanduseRecord* multiLayer, bool asciiGrids, bool doubleGrids,
                        const char* initialStates, const char* outputDirectory, std::int64_t* cells,
                        std::vector<HaloRun>* sends, std::vector<HaloRun>* receives, int spinUpMode,
                        HydrologicResponseUnit* units, int subStepCount);

    // The soil model's baseflow arrays and recession constants (minutes).
    virtual void SetQBArray(SubbasinFlowArray arrays);
    virtual void SetKelsqd(double* values);
    virtual void SetKelsqi(double* values);
    // Reads the "[SurfaceRoutingModel]" section of the model-state file; without it the start
    // is cold.
    virtual void ReadStorageFile(const char* fileName, int readControl);
    // Per flow index the total runoff per subbasin, handed to the routing in place of the soil
    // model's: none when the control flag is 0; asked for before it exists, fatal (code 57).
    virtual SubbasinFlowArray GetQgArray();

    // The per-step operations, in the order the time loop calls them (Run is one sub-step).
    virtual void BeginTimeStep(long hour, long day, long month, long year);
    virtual void RouteSubbasinRunoff(long hour, long day, long month, long year);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();
    // Writes the "[SurfaceRoutingModel]" section of the model-state file when its writing is
    // armed (appended when append is 1), closes tracers and statistics, releases.
    virtual void ReleaseModuleAndSave(int append);

private:
    SubbasinFlowArray totalRunoff_ = nullptr;  // Qg
    SubbasinFlowArray baseflow_ = nullptr;     // the soil model's QBb
    double* kelsqd_ = nullptr;                 // minutes
    double* kelsqi_ = nullptr;                 // minutes
};
