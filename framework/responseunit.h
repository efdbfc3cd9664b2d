#pragma once

#include <cstdint>
#include <string>

// A hydrologic response unit: the cells of one instance that fall into the same classes of the
// classifying grids (or hold the same value of the standard grid "HydrologicResponseUnits"). Its
// master cell, the unit's first cell in row order, is computed in response-unit mode and stands
// for every cell of the unit. Each instance numbers the units of its own cells by itself.
struct HydrologicResponseUnit
{
    std::uint64_t identifier = 0;  // from 1; element 0 of a unit list is the empty unit
    std::string key;               // the classes ("%04.0lf'" each) or the standard grid's value
    std::int32_t row = 0;          // master cell
    std::int32_t column = 0;
};
