#include "evapsnow/snowmod.h"

schneemodellklasse::schneemodellklasse(int& status, const SubModelArguments& args,
                                       const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    // The evapotranspiration model takes the snow method right after construction; a bad method
    // line is reported before the refusal, as it stands first in the section.
    ConstructOwnPart(status,
                     [this]
                     {
                         ReadValue(controlFile, "%d", &method_, "method for ", workBuffer);
                         RefuseUntilBuilt();
                     });
}

void schneemodellklasse::SetRadiationCorrection(Matrix grid)
{
    if (controlFlag != 0)
    {
        radiationCorrection_ = grid;
    }
}

Matrix schneemodellklasse::GetSnowStorage()
{
    // Not built yet.
    return nullptr;
}

int schneemodellklasse::GetMethod()
{
    return controlFlag > 0 ? method_ : 0;
}

void schneemodellklasse::SelectWaterInputGrid(bool /*interceptionFirst*/) {}

void schneemodellklasse::InitLakesAndPonds(const char* /*sectionHeader*/) {}

void schneemodellklasse::SetQgArray(SubbasinFlowArray arrays)
{
    if (controlFlag != 0)
    {
        runoff_ = arrays;
    }
}

void schneemodellklasse::ReadStorageFile(const char* /*fileName*/, int /*readControl*/) {}

void schneemodellklasse::FlushStatistics() {}
