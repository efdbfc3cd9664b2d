#include "lateral/surfrout.h"

#include "framework/errorcodes.h"

surfaceroutingclass::surfaceroutingclass(int& status, const SubModelArguments& args,
                                         const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    ConstructOwnPart(status, [this] { RefuseUntilBuilt(); });
}

void surfaceroutingclass::SetQBArray(SubbasinFlowArray arrays)
{
    baseflow_ = arrays;
}

void surfaceroutingclass::SetKelsqd(double* values)
{
    kelsqd_ = values;
}

void surfaceroutingclass::SetKelsqi(double* values)
{
    kelsqi_ = values;
}

void surfaceroutingclass::ReadStorageFile(const char* /*fileName*/, int /*readControl*/) {}

SubbasinFlowArray surfaceroutingclass::GetQgArray()
{
    if (controlFlag == 0)
    {
        return nullptr;
    }
    // The arrays exist only after the tracer set-up: asking earlier is a wiring error.
    if (totalRunoff_ == nullptr)
    {
        Fail(kRunoffArraysMissing,
             "Qg (surface routing) not initialized (may be, tracer module not linked? -> "
             "programmers error!)");
    }
    if (totalRunoff_[0] == nullptr)
    {
        Fail(kRunoffArraysMissing,
             "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> "
             "programmers error!)");
    }
    return totalRunoff_;
}

void surfaceroutingclass::BeginTimeStep(long /*hour*/, long /*day*/, long /*month*/, long /*year*/)
{
}

void surfaceroutingclass::RouteSubbasinRunoff(long /*hour*/, long /*day*/, long /*month*/,
                                              long /*year*/)
{
}

void surfaceroutingclass::FlushStatistics() {}

void surfaceroutingclass::ReleaseModuleAndSave(int /*append*/)
{
    CloseTracers();
    ReleaseModule();
}
