#pragma once

#include <cstdint>
#include <vector>

#include "framework/teilmod.h"

// Radiation and temperature correction by slope, aspect and terrain shadow. Its section is
// optional: without it, or with control flag 0, it stays inert. The computations are not in
// this build: a switched-on section is refused.
class expokorrklasse : public teilmodellklasse
{
public:
    // status: 0, the fatal code, or 103 for any other exception; the constructor never throws
    // it.
    expokorrklasse(int& status, const SubModelArguments& args, const char* sectionName);

    // The grid "radiation_correction" when the control flag is 1, else none.
    virtual Matrix GetCorrectionGrid();
};
