#include "routing/abfluss.h"

namespace
{

// The routing's end of run stays unset until Ctrl-C sets it: its time runs from the start.
SubModelArguments WithoutEndOfRun(SubModelArguments args)
{
    args.endHour = 0;
    args.endDay = 0;
    args.endMonth = 0;
    args.endYear = 0;
    return args;
}

}  // namespace

abflussmodellklasse::abflussmodellklasse(int& status, const SubModelArguments& args,
                                         const char* sectionName, int /*tracerTableCount*/,
                                         TracerDefinition* /*tracerTable*/,
                                         int /*soilReadGridsFlag*/)
    : teilmodellklasse(WithoutEndOfRun(args), sectionName, true, &status)
{
    startHour = args.startHour;
    startDay = args.startDay;
    startMonth = args.startMonth;
    startYear = args.startYear;
    ConstructOwnPart(status, [this] { RefuseUntilBuilt(); });
}

void abflussmodellklasse::SetQgArray(SubbasinFlowArray arrays)
{
    runoff_ = arrays;
}

void abflussmodellklasse::InitLakeCells(bool /*interceptionFirst*/) {}

void abflussmodellklasse::InitRouting() {}

void abflussmodellklasse::SetIrrigationDemand(ZoneRecord* demand)
{
    irrigationDemand_ = demand;
}

void abflussmodellklasse::SetRiverLinkRecords(RiverLinkRecord* records)
{
    riverLinks_ = records;
}

void abflussmodellklasse::ReadStorageFile(const char* /*fileName*/, int /*readControl*/) {}

double** abflussmodellklasse::GetMaxIrrig()
{
    // Not built yet.
    return nullptr;
}

double** abflussmodellklasse::GetMaxIrrigFromReservoirs()
{
    return nullptr;
}

int** abflussmodellklasse::GetRoutingTargets()
{
    return nullptr;
}

double** abflussmodellklasse::GetAbfrel()
{
    return nullptr;
}

void abflussmodellklasse::FlushStatistics() {}
