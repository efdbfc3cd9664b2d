#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A hydrologic response unit: the cells of the basin that fall into the same classes of the
// classifying grids (or hold the same value of the standard grid "HydrologicResponseUnits"). Its
// master cell, the unit's first cell in row order over the whole grid, is computed in
// response-unit mode and stands for every cell of the unit. Units are numbered in the order of
// their master cells, so that numbers and master cells are the same for any number of instances.
struct HydrologicResponseUnit
{
    std::uint64_t identifier = 0;  // from 1; element 0 of a unit list is the empty unit
    std::string key;               // the classes ("%04.0lf'" each) or the standard grid's value
    std::int32_t row = 0;          // master cell
    std::int32_t column = 0;
};

// The values of the units' master cells for the other cells of the units. A master cell lies on
// one instance, the other cells of its unit on any: the values of the units whose cells other
// instances hold travel to every instance, so that a cell takes its master's values whatever the
// decomposition.
class MasterCellValues
{
public:
    // Collective over the instances, at the same point on each. unit: the unit number of each cell
    // ("HydrologicResponseUnits"); master: the number at master cells only
    // ("MasterHydrologicResponseUnits"); owners: "MPIRegions" (null: every cell is this
    // instance's). Cells of rows firstRow .. lastRow that the instance owns take part.
    void Find(const double* const* unit, const double* const* master, const double* const* owners,
              int firstRow, int lastRow, int ncols, int nrows, double nodata, int instance,
              int instanceCount);
    bool Found() const { return found_; }

    // Collective: the master cells' values of the grids, then of levels 0 .. levels of each
    // stack, for every unit with a cell that is not its master.
    void Share(const std::vector<double**>& grids, const std::vector<double***>& stacks,
               int levels);

    // The shared values of the unit numbered unit, in the order given to Share; null for a number
    // that names no unit with a master cell.
    const double* ValuesOf(double unit) const
    {
        if (!(unit >= 1.0 && unit < static_cast<double>(slotOf_.size())))
        {
            return nullptr;
        }
        const int slot = slotOf_[static_cast<std::size_t>(unit)];
        return slot < 0 ? nullptr : values_.data() + static_cast<std::size_t>(slot) * perUnit_;
    }

private:
    bool found_ = false;
    int instanceCount_ = 1;
    std::vector<int> slotOf_;                        // per unit number its slot; -1: none
    std::vector<std::pair<int, int>> masterOfSlot_;  // row, column here; {0, 0}: elsewhere
    std::vector<int> sharedPerInstance_;             // leading slots, by the master's instance
    std::vector<int> counts_;                        // Allgatherv counts and displacements
    std::vector<int> displacements_;
    std::vector<double> values_;  // slot after slot, perUnit_ values each
    std::size_t perUnit_ = 0;
};
