#pragma once

#include <array>

// First and last column of a grid row whose zone value is not nodata; (0, -1) for a row without
// such a cell.
using ColumnRange = std::array<int, 2>;
