#include "soil/siltingup.h"

siltingupclass::siltingupclass(int& status, const SubModelArguments& args, const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    ConstructOwnPart(status, [this] { RefuseUntilBuilt(); });
}

void siltingupclass::SelectWaterInputGrid(bool /*interceptionFirst*/) {}

void siltingupclass::FlushStatistics() {}
