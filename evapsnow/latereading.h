#pragma once

#include <cstdio>
#include <utility>
#include <vector>

// Puts the control file of a late reading (a section read after construction) into the model
// object's slot and closes it on every way out.
class LateControlFile
{
public:
    explicit LateControlFile(std::FILE*& slot) : slot_(slot) {}
    ~LateControlFile()
    {
        if (slot_ != nullptr)
        {
            std::fclose(slot_);
            slot_ = nullptr;
        }
    }
    LateControlFile(const LateControlFile&) = delete;
    LateControlFile& operator=(const LateControlFile&) = delete;
    // false when closing failed.
    bool Close()
    {
        const int result = std::fclose(slot_);
        slot_ = nullptr;
        return result == 0;
    }

private:
    std::FILE*& slot_;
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
