#pragma once

#include <cstdint>
#include <vector>

#include "framework/teilmod.h"

// Interception sub-model. Its section is optional: without it, or with control flag 0, every
// operation returns at once. The computations are not in this build: a switched-on section is
// refused after its method, which decides whether interception runs before snow, is read.
class interzeptionsmodellklasse : public teilmodellklasse
{
public:
    // status: 0, the fatal code, or 103 for any other exception; the constructor never throws
    // it.
    interzeptionsmodellklasse(int& status, const SubModelArguments& args, const char* sectionName);

    // The method when the sub-model is on, else 0; above 10 interception runs before snow.
    virtual int GetMethod();
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

private:
    int method_ = 0;
};
