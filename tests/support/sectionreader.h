#pragma once

#include "framework/modelobject.h"

namespace tarnutest
{

// A model object that reads the control file "control.txt" under the name of a sub-model, for the
// tests of section readers.
class SectionReader : public modelobject
{
public:
    SectionReader(DiagStream* diag, const char* name)
        : modelobject(diag, "control.txt", false, false, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetModuleName(name);
    }
};

}  // namespace tarnutest
