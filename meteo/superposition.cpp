#include "meteo/superposition.h"

RegionalSuperposition::RegionalSuperposition(int& /*status*/, const SubModelArguments& args,
                                             const char* sectionName)
    : teilmodellklasse(args, sectionName, true)
{
    if (controlFlag != 0)
    {
        CloseControlFile();
        RefuseUntilBuilt();
    }
}

void RegionalSuperposition::WriteEntities() {}

void RegionalSuperposition::FlushStatistics() {}
