#include "meteo/expokorr.h"

expokorrklasse::expokorrklasse(int& status, const SubModelArguments& args, const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    ConstructOwnPart(status, [this] { RefuseUntilBuilt(); });
}

Matrix expokorrklasse::GetCorrectionGrid()
{
    // Not built yet.
    return nullptr;
}
