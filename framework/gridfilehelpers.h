#pragma once
// Helpers of the grid and stack file readers and writers of the model object.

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

}  // namespace gridfiles
