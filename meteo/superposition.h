#pragma once

#include <cstdint>
#include <vector>

#include "framework/teilmod.h"

// Regional superposition: grids formed as region-weighted sums of other grids. Its section is
// required. The computations are not in this build: a switched-on section is refused.
class RegionalSuperposition : public teilmodellklasse
{
public:
    // It takes the regions of args. Unlike the other sub-models it throws its fatal code and
    // leaves status as it is.
    RegionalSuperposition(int& status, const SubModelArguments& args, const char* sectionName);

    // Writes the superposed grids of the step.
    virtual void WriteEntities();
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();
};
