#include "evapsnow/etpetr.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(int& status, const SubModelArguments& args,
                                                   const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status)
{
    ConstructOwnPart(status, [this] { RefuseUntilBuilt(); });
}

void verdunstungsmodellklasse::SetRadiationCorrection(Matrix grid)
{
    if (controlFlag != 0)
    {
        radiationCorrection_ = grid;
    }
}

void verdunstungsmodellklasse::SetSnowStorage(Matrix grid)
{
    if (controlFlag != 0)
    {
        snowStorage_ = grid;
    }
}

void verdunstungsmodellklasse::SetSnowMethod(int method)
{
    snowMethod_ = method;
}

void verdunstungsmodellklasse::ReadLakeSettings(const char* /*sectionHeader*/) {}

void verdunstungsmodellklasse::RunPotentialEvapotranspiration(long /*hour*/, long /*day*/,
                                                              long /*month*/, long /*year*/)
{
}

void verdunstungsmodellklasse::RunSnowEvaporation(long /*hour*/, long /*day*/, long /*month*/,
                                                  long /*year*/)
{
}

void verdunstungsmodellklasse::BeginRealEvapotranspiration(long /*hour*/, long /*day*/,
                                                           long /*month*/, long /*year*/)
{
}

void verdunstungsmodellklasse::RunSubStep(long /*hour*/, long /*day*/, long /*month*/,
                                          long /*year*/)
{
}

void verdunstungsmodellklasse::SumEvapotranspiration(long /*hour*/, long /*day*/, long /*month*/,
                                                     long /*year*/)
{
}

void verdunstungsmodellklasse::FlushStatistics() {}
