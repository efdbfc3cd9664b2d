#pragma once

#include <cstdint>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"

struct IrrigationRule;
struct RiverLinkRecord;

// Soil model: soil water by the Richards equation, soil heat and frozen soil, runoff
// concentration per subbasin. Its section is required (a missing one is status 17); with control
// flag 0 it stays inert. The computations are not in this build: a switched-on section is refused,
// and every operation below does nothing but keep what it is handed.
class unsatzonmodellklasse : public teilmodellklasse
{
public:
    // It takes the irrigation rules (positions from 1, or none) and the sub-steps. status: 0, the
    // fatal code, or 103 for any other exception; the constructor never throws it.
    unsatzonmodellklasse(int& status, const SubModelArguments& args, const char* sectionName);

    // The subbasins as the soil model ranks them; the application hands them to irrigation,
    // groundwater and routing in place of the settings' zone data.
    using modelobject::maxZoneCode;
    using modelobject::zoneCount;
    using modelobject::zoneIndex;
    using modelobject::zoneRecords;

    // 1 when the groundwater model runs, else 0; set by the application.
    int groundwaterSwitch = 0;

    // Fills the grid "Max_Pumping"; after construction and after the sub-steps of every step.
    virtual void ComputeMaxPumping();
    // Water input: "snowcover_outflow" first when interception runs first, else the interception
    // model's throughfall first.
    virtual void SelectWaterInputGrid(bool interceptionFirst);
    virtual void SetDumpMode(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                             std::int64_t maxDumpFiles);
    // The section's read-grids value, handed with the model-state file name to every
    // ReadStorageFile and to the routing.
    virtual int GetReadGridsFlag();
    // Per flow index the total runoff and the baseflow per subbasin: none when the control flag
    // is 0; asked for before they exist, fatal (code 57).
    virtual SubbasinFlowArray GetQgArray();
    virtual SubbasinFlowArray GetQBArray();
    // Recession constants of direct runoff and interflow per subbasin (minutes); none when off.
    virtual double* GetKelsqd();
    virtual double* GetKelsqi();
    // One record per subbasin for the exchange with the rivers; none when off.
    virtual RiverLinkRecord* GetRiverLinkRecords();
    // The model-state file of this instance; none when off.
    virtual const char* GetStorageFileName();
    // 1: the runoff passes on without travel-time zones and linear storages.
    virtual void SetNoRetention(int flag);

    // The per-step operations, in the order the time loop calls them (Run is one sub-step).
    virtual void BeginTimeStep(long hour, long day, long month, long year);
    virtual void RouteSubbasinRunoff(long hour, long day, long month, long year);
    // Places the externally coupled groundwater table of "GWTableExtern" in each soil profile;
    // timeStep is the partner's step (minutes).
    virtual void ApplyExternalGroundwaterTable(int timeStep);
    // The temperature pre-SpinUp.
    virtual void BeginPreSpinUp(long hour, long day, long month, long year);
    virtual void EndPreSpinUp();
    // Writes the buffered statistics lines and the control-cell files.
    virtual void FlushStatistics();
    // Writes the "[unsatzon_model]" section of the model-state file (appended when append is 1)
    // and the soil-water balance, then releases: the soil model gets no other release call.
    virtual void EndOfRunBalance(int append);

private:
    SubbasinFlowArray totalRunoff_ = nullptr;  // Qg
    SubbasinFlowArray baseflow_ = nullptr;     // QBb
    double* kelsqd_ = nullptr;                 // minutes
    double* kelsqi_ = nullptr;                 // minutes
    RiverLinkRecord* riverLinks_ = nullptr;
    const char* storageFileName_ = nullptr;
    int noRetention_ = 0;
    bool dumpMode_ = false;
    bool closeAfterDump_ = false;
    bool repairAfterDump_ = false;
    std::int64_t maxDumpFiles_ = 0;
};
