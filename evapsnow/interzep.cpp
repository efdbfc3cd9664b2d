#include "evapsnow/interzep.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(int& status, const SubModelArguments& args,
                                                     const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    // The application orders snow and interception by the method right after construction; a
    // bad method line is reported before the refusal, as it stands first in the section.
    ConstructOwnPart(status,
                     [this]
                     {
                         ReadValue(controlFile, "%d", &method_, " method for ", workBuffer);
                         RefuseUntilBuilt();
                     });
}

int interzeptionsmodellklasse::GetMethod()
{
    return controlFlag != 0 ? method_ : 0;
}

void interzeptionsmodellklasse::FlushStatistics() {}
