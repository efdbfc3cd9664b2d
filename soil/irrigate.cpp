#include "soil/irrigate.h"

irrigationclass::irrigationclass(int& status, const SubModelArguments& args,
                                 const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    ConstructOwnPart(status, [this] { RefuseUntilBuilt(); });
}

ZoneRecord* irrigationclass::GetIrrigationDemand()
{
    // Not built yet.
    return nullptr;
}

void irrigationclass::SetRiverLinkRecords(RiverLinkRecord* records)
{
    riverLinks_ = records;
}

void irrigationclass::SetQgArray(SubbasinFlowArray arrays)
{
    runoff_ = arrays;
}

void irrigationclass::LinkTracerStorage() {}

void irrigationclass::SetMaxIrrigation(double** maxIrrig, double** maxIrrigFromReservoirs)
{
    maxIrrig_ = maxIrrig;
    maxIrrigFromReservoirs_ = maxIrrigFromReservoirs;
}

void irrigationclass::SetRoutingTargets(int** targets)
{
    routingTargets_ = targets;
}

void irrigationclass::SetAbfrel(double** abfrel)
{
    abfrel_ = abfrel;
}

void irrigationclass::FlushStatistics() {}
