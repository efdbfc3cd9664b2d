// The exchange of the response units' master cell values between the instances.
#include "framework/responseunit.h"

#include <mpi.h>

#include <algorithm>
#include <cstddef>

namespace
{

// The unit a cell's number names: 0 for nodata or a number that no unit can have (there are no
// more units than cells).
std::size_t UnitNumber(double value, double nodata, double cells)
{
    if (value == nodata || !(value >= 1.0) || value > cells)
    {
        return 0;
    }
    return static_cast<std::size_t>(value);
}

}  // namespace

void MasterCellValues::Find(const double* const* unit, const double* const* master,
                            const double* const* owners, int firstRow, int lastRow, int ncols,
                            int nrows, double nodata, int instance, int instanceCount)
{
    instanceCount_ = instanceCount;
    const double cells = static_cast<double>(nrows) * ncols;
    const double self = instance;
    const auto own = [&](int r, int c) { return owners == nullptr || owners[r][c] == self; };

    int largest = 0;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (own(r, c))
            {
                largest =
                    std::max({largest, static_cast<int>(UnitNumber(unit[r][c], nodata, cells)),
                              static_cast<int>(UnitNumber(master[r][c], nodata, cells))});
            }
        }
    }
    if (instanceCount > 1)
    {
        MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    }
    const std::size_t units = static_cast<std::size_t>(largest) + 1;

    // The instance of each unit's master cell, and the cell where it is this instance's.
    std::vector<int> masterInstance(units, -1);
    std::vector<std::pair<int, int>> masterCell(units, {0, 0});
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const std::size_t id = UnitNumber(master[r][c], nodata, cells);
            if (id != 0 && own(r, c))
            {
                masterInstance[id] = instance;
                masterCell[id] = {r, c};
            }
        }
    }
    // Units whose cells copy from a master: here, and among them those whose master lies on
    // another instance, which every instance learns.
    std::vector<char> copiedHere(units, 0);
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const std::size_t id = UnitNumber(unit[r][c], nodata, cells);
            if (id != 0 && master[r][c] == nodata && own(r, c))
            {
                copiedHere[id] = 1;
            }
        }
    }
    if (instanceCount > 1)
    {
        MPI_Allreduce(MPI_IN_PLACE, masterInstance.data(), static_cast<int>(units), MPI_INT,
                      MPI_MAX, MPI_COMM_WORLD);
    }
    std::vector<int> shared(units, 0);
    for (std::size_t id = 1; id < units; ++id)
    {
        shared[id] =
            copiedHere[id] != 0 && masterInstance[id] >= 0 && masterInstance[id] != instance;
    }
    if (instanceCount > 1)
    {
        MPI_Allreduce(MPI_IN_PLACE, shared.data(), static_cast<int>(units), MPI_INT, MPI_MAX,
                      MPI_COMM_WORLD);
    }

    // The shared units first, grouped by their master's instance so that each instance's part
    // of the gather is one block; then the units this instance alone copies.
    slotOf_.assign(units, -1);
    masterOfSlot_.clear();
    sharedPerInstance_.assign(static_cast<std::size_t>(instanceCount), 0);
    for (int from = 0; from < instanceCount; ++from)
    {
        for (std::size_t id = 1; id < units; ++id)
        {
            if (shared[id] != 0 && masterInstance[id] == from)
            {
                slotOf_[id] = static_cast<int>(masterOfSlot_.size());
                masterOfSlot_.push_back(from == instance ? masterCell[id] : std::pair{0, 0});
                ++sharedPerInstance_[static_cast<std::size_t>(from)];
            }
        }
    }
    for (std::size_t id = 1; id < units; ++id)
    {
        if (shared[id] == 0 && copiedHere[id] != 0 && masterInstance[id] == instance)
        {
            slotOf_[id] = static_cast<int>(masterOfSlot_.size());
            masterOfSlot_.push_back(masterCell[id]);
        }
    }
    counts_.assign(static_cast<std::size_t>(instanceCount), 0);
    displacements_.assign(static_cast<std::size_t>(instanceCount), 0);
    found_ = true;
}

void MasterCellValues::Share(const std::vector<double**>& grids,
                             const std::vector<double***>& stacks, int levels)
{
    const std::size_t stackValues = static_cast<std::size_t>(std::max(levels, 0)) + 1;
    perUnit_ = grids.size() + stacks.size() * stackValues;
    values_.resize(masterOfSlot_.size() * perUnit_);
    for (std::size_t slot = 0; slot < masterOfSlot_.size(); ++slot)
    {
        const auto [r, c] = masterOfSlot_[slot];
        if (r == 0)
        {
            continue;
        }
        double* to = values_.data() + slot * perUnit_;
        for (double** grid : grids)
        {
            *to++ = grid[r][c];
        }
        for (double*** stack : stacks)
        {
            to = std::copy(stack[r][c], stack[r][c] + stackValues, to);
        }
    }
    if (instanceCount_ <= 1)
    {
        return;
    }
    // Each instance's block holds the values of the units whose master it owns; the gather
    // copies them unchanged, so the copies are the same bytes as at one instance. A unit's values
    // travel as one element, so that counts stay within the units, which fit an int.
    int offset = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i)
    {
        counts_[i] = sharedPerInstance_[i];
        displacements_[i] = offset;
        offset += counts_[i];
    }
    if (offset == 0 || perUnit_ == 0)
    {
        return;
    }
    MPI_Datatype unitValues = MPI_DATATYPE_NULL;
    MPI_Type_contiguous(static_cast<int>(perUnit_), MPI_DOUBLE, &unitValues);
    MPI_Type_commit(&unitValues);
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, values_.data(), counts_.data(),
                   displacements_.data(), unitValues, MPI_COMM_WORLD);
    MPI_Type_free(&unitValues);
}
