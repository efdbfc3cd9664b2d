#pragma once
// Helpers of the grid and stack file readers and writers of the model object.

#include <strings.h>

#include <cmath>
#include <cstdio>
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

// Whether a file starting with these bytes is an ASCII grid: its first key word is "ncols" in any
// case (ESRI writes NCOLS).
inline bool StartsAsAsciiGrid(const void* start, std::size_t length)
{
    return length >= 4 && strncasecmp(static_cast<const char*>(start), "ncol", 4) == 0;
}

// Reads the six header lines of an ASCII grid into header: columns, rows, x and y of the lower
// left corner, cell size, nodata. The values count by their position, whatever the key words
// say, except that a header giving the centre of the lower left cell (xllcenter, yllcenter, in
// any case) has its corner half a cell further left and down: read as the corner, every grid
// would lie half a cell off. Returns 0, or the number (1 to 6) of the value that cannot be read.
inline int ReadAsciiGridHeader(std::FILE* file, double (&header)[6])
{
    constexpr const char* kCentreKeys[2] = {"xllcenter", "yllcenter"};
    bool centre[2] = {false, false};
    for (int i = 0; i < 6; ++i)
    {
        // The width keeps an overlong key inside its buffer.
        char key[1024] = {};
        if (std::fscanf(file, "%1023s%lf", key, &header[i]) != 2)
        {
            return i + 1;
        }
        if (i == 2 || i == 3)
        {
            centre[i - 2] = strcasecmp(key, kCentreKeys[i - 2]) == 0;
        }
    }
    for (int k = 0; k < 2; ++k)
    {
        if (centre[k])
        {
            header[2 + k] -= header[4] / 2.0;
        }
    }
    return 0;
}

}  // namespace gridfiles
