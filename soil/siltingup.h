#pragma once

#include <cstdint>
#include <vector>

#include "framework/teilmod.h"

// Silting-up sub-model. Its section is optional: without it, or with control flag 0, every
// operation returns at once. The computations are not in this build: a switched-on section is
// refused.
class siltingupclass : public teilmodellklasse
{
public:
    // status: 0, the fatal code, or 103 for any other exception; the constructor never throws
    // it.
    siltingupclass(int& status, const SubModelArguments& args, const char* sectionName);

    // Water input: the snow cover's outflow or the interception model's throughfall, as
    // interception runs first or not.
    virtual void SelectWaterInputGrid(bool interceptionFirst);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();
};
