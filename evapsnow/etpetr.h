#pragma once

#include <cstdint>
#include <vector>

#include "framework/teilmod.h"

// Evapotranspiration sub-model: potential and real evapotranspiration of the vegetation layers,
// soil and snow evaporation. Its section is optional: without it, or with control flag 0, every
// operation returns at once. The computations are not in this build: a switched-on section is
// refused, and every operation below does nothing but keep what it is handed.
class verdunstungsmodellklasse : public teilmodellklasse
{
public:
    // status: 0, the fatal code, or 103 for any other exception; the constructor never throws
    // it.
    verdunstungsmodellklasse(int& status, const SubModelArguments& args, const char* sectionName);

    // The grid of the radiation correction (may be none); kept when the sub-model is on.
    virtual void SetRadiationCorrection(Matrix grid);
    // The snow model's solid snow storage grid (mm); kept when the sub-model is on.
    virtual void SetSnowStorage(Matrix grid);
    // The snow method number, 0 when snow is off; kept also when the sub-model is off.
    virtual void SetSnowMethod(int method);
    // Reads the lake section of the given header ("[lake_model]") when the pool holds
    // "lake_codes".
    virtual void ReadLakeSettings(const char* sectionHeader);

    // The per-step operations, in the order the time loop calls them.
    virtual void RunPotentialEvapotranspiration(long hour, long day, long month, long year);
    virtual void RunSnowEvaporation(long hour, long day, long month, long year);
    virtual void BeginRealEvapotranspiration(long hour, long day, long month, long year);
    // Once per soil sub-step.
    virtual void RunSubStep(long hour, long day, long month, long year);
    virtual void SumEvapotranspiration(long hour, long day, long month, long year);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

private:
    Matrix radiationCorrection_ = nullptr;  // slope / horizontal clear-sky radiation
    Matrix snowStorage_ = nullptr;          // mm
    int snowMethod_ = 0;
};
