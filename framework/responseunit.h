#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Per response unit (from 1) the row and column of its master cell, from the unit numbers of
// "MasterHydrologicResponseUnits" in rows firstRow..lastRow; {0, 0} for a unit without one.
inline std::vector<std::pair<int, int>> FindMasterCells(const double* const* masterUnit,
                                                        int firstRow, int lastRow, int ncols,
                                                        int nrows, double nodata)
{
    std::vector<std::pair<int, int>> cells(1, {0, 0});
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const double unit = masterUnit[r][c];
            // Units number the cells of one instance, so there are no more units than cells.
            if (unit == nodata || !(unit >= 1.0) || unit > static_cast<double>(nrows) * ncols)
            {
                continue;
            }
            const std::size_t id = static_cast<std::size_t>(unit);
            if (id >= cells.size())
            {
                cells.resize(id + 1, {0, 0});
            }
            cells[id] = {r, c};
        }
    }
    return cells;
}
