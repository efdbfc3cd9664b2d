#pragma once

// The world of a sub-model in tests: a basin drawn as text and divided among the instances of the
// communicator (one in the unit tests), with the grid pool that the settings object, the
// interpolation and the other sub-models would provide.

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/statistictable.h"
#include "framework/submodelarguments.h"
#include "framework/zonesums.h"
#include "tests/framework/mpi/gridfixtures.h"

namespace tarnutest
{

using CellFunction = std::function<double(int row, int column)>;

inline CellFunction Constant(double value)
{
    return [value](int, int) { return value; };
}

// A basin with its grid pool, divided among the instances of the communicator or, as a whole,
// computed by this instance alone (then a model needs no other instance as long as no statistic or
// grid is written). Grids added by a test cover the rows this instance holds (all rows on the
// first instance and for a whole basin) and hold nodata outside the basin. A digit of the drawn
// basin is the zone code of its cell, so that '0' is a valid cell of code 0.
class BasinWorld
{
public:
    BasinWorld(DiagStream& diag, const Basin& basin, bool whole = false)
        : nrows_(tarnutest::Rows(basin)),
          ncols_(tarnutest::Columns(basin)),
          zone_(ZoneGrid(basin)),
          regions_(nrows_, ncols_, 1, nrows_)
    {
        if (whole)
        {
            whole_.ncols = ncols_;
            whole_.nrows = nrows_;
            whole_.firstRow = 1;
            whole_.lastRow = nrows_;
            FillColumnRanges(whole_, zone_.Rows());
            for (int r = 1; r <= nrows_; ++r)
            {
                for (int c = 1; c <= ncols_; ++c)
                {
                    regions_.Rows()[r][c] = InBasin(r, c) ? Rank() : kNodata;
                }
            }
        }
        else
        {
            decomposed_ = std::make_unique<Decomposed>(basin, EqualMeasures(), diag);
        }
        const MpiDecomposition& d = Decomposition();
        firstHeld_ = whole || d.instance == 0 ? 1 : FirstHeldRow(d);
        lastHeld_ = whole || d.instance == 0 ? nrows_ : LastHeldRow(d);
        Register("zones", zone_.Rows());
        Add("[elevation_model]", [](int row, int column) { return 400.0 + 50.0 * row + column; });
        Register("MPIRegions", whole ? regions_.Rows() : decomposed_->grids.regions);

        int maxZone = 0;
        for (int r = 1; r <= nrows_; ++r)
        {
            for (int c = 1; c <= ncols_; ++c)
            {
                if (Valid(basin, r, c))
                {
                    maxZone = std::max(maxZone, basin[r - 1][c - 1] - '0');
                }
            }
        }
        zones_.assign(maxZone + 1, ZoneRecord{0, 0, 0, 0, 0});
        zoneIndex_.assign(maxZone + 1, 0);
        zones_[0] = ZoneRecord{0, 0, 1, 1.0, 0};
        for (int zone = 1; zone <= maxZone; ++zone)
        {
            zones_[zone] = ZoneRecord{0, 0, static_cast<double>(zone), 1.0 / maxZone, 0};
            zoneIndex_[zone] = zone;
        }
        table_.assign(kStatisticTableCapacity + 1, StatisticEntry{});
        args_ = OneInstanceArguments(&diag, pool_.data(), zoneIndex_.data(), ncols_, nrows_,
                                     "control.txt");
        args_.statisticTable = table_.data();
        args_.statisticCapacity = kStatisticTableCapacity;
        args_.zoneRecords = zones_.data();
        args_.zoneCount = maxZone;
        args_.maxZoneCode = maxZone;
        args_.columnRange =
            whole ? whole_.columnRange.data() : decomposed_->decomposition.columnRange.data();
        args_.firstRow = d.firstRow;
        args_.lastRow = d.lastRow;
        args_.decomposition = whole ? nullptr : &decomposed_->decomposition;
        args_.messageInterval = 1;
    }
    virtual ~BasinWorld() = default;
    BasinWorld(const BasinWorld&) = delete;
    BasinWorld& operator=(const BasinWorld&) = delete;

    // Puts data into the first free pool entry under name.
    Matrix Register(const std::string& name, Matrix data)
    {
        names_.push_back(name);
        GridPoolEntry& entry = pool_[NextEntry()];
        entry.fileName = names_.back().data();
        entry.internalName = names_.back().data();
        entry.data = data;
        return data;
    }
    // A new grid over the held rows: value inside the basin, nodata outside.
    Matrix Add(const std::string& name, const CellFunction& value)
    {
        grids_.push_back(std::make_unique<TestMatrix>(nrows_, ncols_, firstHeld_, lastHeld_));
        Matrix data = grids_.back()->Rows();
        Fill(data, value);
        return Register(name, data);
    }
    void Fill(Matrix data, const CellFunction& value)
    {
        for (int r = firstHeld_; r <= lastHeld_; ++r)
        {
            for (int c = 1; c <= ncols_; ++c)
            {
                data[r][c] = InBasin(r, c) ? value(r, c) : kNodata;
            }
        }
    }
    // The data of the first pool entry named name, null when there is none.
    Matrix Grid(const std::string& name) const
    {
        for (int i = 1; i < kGridPoolSize; ++i)
        {
            if (pool_[i].internalName != nullptr && name == pool_[i].internalName)
            {
                return pool_[i].data;
            }
        }
        return nullptr;
    }
    int Index(const std::string& name) const
    {
        for (int i = 1; i < kGridPoolSize; ++i)
        {
            if (pool_[i].internalName != nullptr && name == pool_[i].internalName)
            {
                return i;
            }
        }
        return 0;
    }

    // The control file of the models, written by the first instance as "control.txt".
    void WriteControlFile(const std::string& text) const
    {
        if (Rank() == 0)
        {
            WriteTextFile("control.txt", text);
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }

    SubModelArguments& Args() { return args_; }
    GridPoolEntry* Pool() { return pool_.data(); }
    int NextEntry() const
    {
        int index = 1;
        while (index < kNoFreeGridIndex && pool_[index].fileName != nullptr)
        {
            ++index;
        }
        return index;
    }
    bool InBasin(int row, int column) { return zone_.Rows()[row][column] > kNodata; }
    bool Own(int row, int column)
    {
        return decomposed_ ? decomposed_->Own(row, column) : InBasin(row, column);
    }
    // A cell of another instance next to an own cell (never in a whole basin).
    bool Halo(int row, int column) { return decomposed_ && decomposed_->Halo(row, column); }
    int Rows() const { return nrows_; }
    int Columns() const { return ncols_; }
    int FirstRow() const { return Decomposition().firstRow; }
    int LastRow() const { return Decomposition().lastRow; }
    const MpiDecomposition& Decomposition() const
    {
        return decomposed_ ? decomposed_->decomposition : whole_;
    }

private:
    int nrows_;
    int ncols_;
    TestMatrix zone_;
    TestMatrix regions_;  // "MPIRegions" of a whole basin
    MpiDecomposition whole_;
    std::unique_ptr<Decomposed> decomposed_;
    int firstHeld_ = 1;
    int lastHeld_ = 1;
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    std::deque<std::string> names_;
    std::vector<std::unique_ptr<TestMatrix>> grids_;
    std::vector<ZoneRecord> zones_;
    std::vector<int> zoneIndex_;
    std::vector<StatisticEntry> table_;
    SubModelArguments args_;
};

// Expects the values of the own cells (all but those marked notOwn) equal to the reference and
// reports the first five that are not. Returns how many were compared on this instance; every
// instance calls it together, and compared everywhere receives the sum over the instances.
inline int ExpectOwnValuesEqual(const std::vector<double>& values,
                                const std::vector<double>& reference, double notOwn,
                                int& comparedEverywhere)
{
    EXPECT_EQ(values.size(), reference.size());
    int differences = 0;
    int compared = 0;
    for (std::size_t i = 0; i < reference.size() && i < values.size(); ++i)
    {
        if (values[i] == notOwn)
        {
            continue;
        }
        ++compared;
        if (values[i] != reference[i] && ++differences <= 5)
        {
            ADD_FAILURE() << "value " << i << ": " << values[i] << " instead of " << reference[i];
        }
    }
    EXPECT_EQ(differences, 0);
    MPI_Allreduce(&compared, &comparedEverywhere, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    return compared;
}

// As ExpectOwnValuesEqual, and every value of the reference that some instance owns is compared
// on one of them: decomposed values of a whole-basin reference. Every instance calls it together.
inline void ExpectEveryOwnValueEqual(const std::vector<double>& values,
                                     const std::vector<double>& reference, double notOwn)
{
    int comparedEverywhere = 0;
    ExpectOwnValuesEqual(values, reference, notOwn, comparedEverywhere);
    int referenceValues = 0;
    for (double value : reference)
    {
        referenceValues += value != notOwn ? 1 : 0;
    }
    EXPECT_EQ(comparedEverywhere, referenceValues);
}

}  // namespace tarnutest
