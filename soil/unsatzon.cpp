#include "soil/unsatzon.h"

#include <string>

#include "framework/errorcodes.h"

namespace
{

std::string NotInitialized(const char* name)
{
    return std::string(name) +
           " not initialized (may be, tracer module not linked? -> programmers error!)";
}

}  // namespace

unsatzonmodellklasse::unsatzonmodellklasse(int& status, const SubModelArguments& args,
                                           const char* sectionName)
    : teilmodellklasse(args, sectionName, true, &status)
{
    ConstructOwnPart(status, [this] { RefuseUntilBuilt(); });
}

void unsatzonmodellklasse::ComputeMaxPumping() {}

void unsatzonmodellklasse::SelectWaterInputGrid(bool /*interceptionFirst*/) {}

void unsatzonmodellklasse::SetDumpMode(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                       std::int64_t maxDumpFiles)
{
    dumpMode_ = dumpMode;
    closeAfterDump_ = closeAfterDump;
    repairAfterDump_ = repairAfterDump;
    maxDumpFiles_ = maxDumpFiles;
}

int unsatzonmodellklasse::GetReadGridsFlag()
{
    return readGridsFlag;
}

SubbasinFlowArray unsatzonmodellklasse::GetQgArray()
{
    if (controlFlag == 0)
    {
        return nullptr;
    }
    // The arrays exist only after the tracer set-up: asking earlier is a wiring error.
    if (totalRunoff_ == nullptr)
    {
        Fail(kRunoffArraysMissing, NotInitialized("Qg"));
    }
    if (totalRunoff_[0] == nullptr)
    {
        Fail(kRunoffArraysMissing, NotInitialized("Qg[0]"));
    }
    return totalRunoff_;
}

SubbasinFlowArray unsatzonmodellklasse::GetQBArray()
{
    if (controlFlag == 0)
    {
        return nullptr;
    }
    if (baseflow_ == nullptr)
    {
        Fail(kRunoffArraysMissing, NotInitialized("QBb"));
    }
    if (baseflow_[0] == nullptr)
    {
        Fail(kRunoffArraysMissing, NotInitialized("QBb[0]"));
    }
    return baseflow_;
}

double* unsatzonmodellklasse::GetKelsqd()
{
    return controlFlag != 0 ? kelsqd_ : nullptr;
}

double* unsatzonmodellklasse::GetKelsqi()
{
    return controlFlag != 0 ? kelsqi_ : nullptr;
}

RiverLinkRecord* unsatzonmodellklasse::GetRiverLinkRecords()
{
    return controlFlag != 0 ? riverLinks_ : nullptr;
}

const char* unsatzonmodellklasse::GetStorageFileName()
{
    return controlFlag != 0 ? storageFileName_ : nullptr;
}

void unsatzonmodellklasse::SetNoRetention(int flag)
{
    noRetention_ = flag;
}

void unsatzonmodellklasse::BeginTimeStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/)
{
}

void unsatzonmodellklasse::RouteSubbasinRunoff(long /*hour*/, long /*day*/, long /*month*/,
                                               long /*year*/)
{
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int /*timeStep*/) {}

void unsatzonmodellklasse::BeginPreSpinUp(long /*hour*/, long /*day*/, long /*month*/,
                                          long /*year*/)
{
}

void unsatzonmodellklasse::EndPreSpinUp() {}

void unsatzonmodellklasse::FlushStatistics() {}

void unsatzonmodellklasse::EndOfRunBalance(int /*append*/)
{
    ReleaseModule();
}
