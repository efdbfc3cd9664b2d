#pragma once

#include <cstdint>

// First and last column of a grid row whose zone value is not nodata; (0, -1) for a row without
// such a cell.
struct ColumnRange
{
    std::int32_t first;
    std::int32_t last;
};
