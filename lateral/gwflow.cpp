#include "lateral/gwflow.h"

gwflowclass::gwflowclass(int& status, const SubModelArguments& args, const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    ConstructOwnPart(status, [this] { RefuseUntilBuilt(); });
}

void gwflowclass::SetRiverLinkRecords(RiverLinkRecord* records)
{
    riverLinks_ = records;
}

void gwflowclass::SetQgArray(SubbasinFlowArray arrays)
{
    runoff_ = arrays;
}

void gwflowclass::BeginTimeStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void gwflowclass::WriteOutputs(long /*hour*/, long /*day*/, long /*month*/, long /*year*/) {}

void gwflowclass::FlushStatistics() {}
