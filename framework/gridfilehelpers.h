#pragma once
// Helpers of the grid and stack file readers and writers of the model object.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/stringhelpers.h"

namespace gridfiles
{

struct BufferFree
{
    void operator()(void* buffer) const { std::free(buffer); }
};

// The name in a fixed buffer with the directory in front; false when it does not fit.
inline bool MakePath(const char* name, const char* directory, char (&path)[kMaxNameLength + 1])
{
    const std::size_t length = std::strlen(name);
    if (length > static_cast<std::size_t>(kMaxNameLength))
    {
        return false;
    }
    std::memcpy(path, name, length + 1);
    return PrependDirectory(directory, path);
}

// Whether a grid file's cell size is the model's: GIS exports carry noise in the last digits
// (250.0000001 for 250), so sizes within a relative 1e-6 are the same; a cell size that differs
// further would put the file's cells off the model's.
inline bool CellSizesAgree(double model, double file)
{
    constexpr double kRelativeCellSizeTolerance = 1e-6;
    return std::fabs(file - model) <= kRelativeCellSizeTolerance * std::fabs(model);
}

}  // namespace gridfiles
