#pragma once

// A basin in the grid pool of a settings object, divided among the instances as the set-up
// divides it, for the tests of the grids the set-up derives. A world is either divided among all
// instances of the communicator, or a reference that every instance holds whole as if it ran
// alone: the results of both must agree cell by cell.

#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/mpidecomposition.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace derivedtest
{

using tarnutest::Basin;
using tarnutest::kNodata;

constexpr int kNoFailure = -1;

inline int ThrownCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (int code)
    {
        return code;
    }
    return kNoFailure;
}

// The settings object with the fields of the derived grids opened up.
class DerivedSettings : public defaultini
{
public:
    using defaultini::availableSoilMoisture;
    using defaultini::cellSizeX;
    using defaultini::cellSizeXGiven;
    using defaultini::cellSizeY;
    using defaultini::cellSizeYGiven;
    using defaultini::controlFile;
    using defaultini::defaultini;
    using defaultini::fillablePorosity;
    using defaultini::hydraulicConductivity;
    using defaultini::irrigationSwitch;
    using defaultini::irrigationTable;
    using defaultini::landuseLayerGrids;
    using defaultini::landuseRows;
    using defaultini::landuseTable;
    using defaultini::multiLayerRows;
    using defaultini::multiLayerTable;
    using defaultini::radiationCorrection;
    using defaultini::regionCount;
    using defaultini::regionGrid;
    using defaultini::regionWeights1;
    using defaultini::relativeCellArea;
    using defaultini::relativeCellAreaGiven;
    using defaultini::soilRows;
    using defaultini::soilStorage;
    using defaultini::soilTable;
    using defaultini::standardGridCount;
    using defaultini::transitionDistance;

    // Takes the geometry and this instance's rows of the division, as the set-up does.
    void Adopt(MpiDecomposition& d, double xll, double yll, double size)
    {
        ncols = d.ncols;
        nrows = d.nrows;
        firstRow = d.firstRow;
        lastRow = d.lastRow;
        xllcorner = xll;
        yllcorner = yll;
        cellsize = size;
        nodata = d.nodata_value;
        columnRange = d.columnRange.data();
        SetDecomposition(&d);
    }
    // Acts as the only instance, whatever the communicator holds.
    void ActAlone()
    {
        rank = 0;
        instanceCount = 1;
    }
};

struct GridGeometryText
{
    double xll = 1000.0;     // m
    double yll = 5000.0;     // m
    double cellsize = 25.0;  // m
};

// A world with the zone grid in entry 1, the elevation model in entry 2 (when given) and further
// standard grids behind them.
class World
{
public:
    // prefix goes in front of every file name, so that a reference world writes its own files.
    World(const Basin& basin, DiagStream& diag, bool reference, const std::string& prefix = "",
          GridGeometryText geometry = {})
        : basin_(basin), prefix_(prefix), pool_(kGridPoolSize)
    {
        poolAddress_ = pool_.data();
        settings_ = std::make_unique<DerivedSettings>(status_, &diag, "run.ctl.$$$", nullptr, 200,
                                                      2, &poolAddress_);
        EXPECT_EQ(status_, 0);
        const int rows = tarnutest::Rows(basin);
        const int cols = tarnutest::Columns(basin);
        if (reference)
        {
            zone_ = std::make_unique<tarnutest::TestMatrix>(tarnutest::ZoneGrid(basin));
            d_.ncols = cols;
            d_.nrows = rows;
            d_.nodata_value = kNodata;
            d_.instance = 0;
            d_.instanceCount = 1;
            d_.firstRow = 0;
            d_.lastRow = 0;
            d_.columnRange.assign(static_cast<std::size_t>(rows) + 1, ColumnRange{0, -1});
            for (int r = 1; r <= rows; ++r)
            {
                for (int c = 1; c <= cols; ++c)
                {
                    if (tarnutest::Valid(basin, r, c))
                    {
                        ColumnRange& range = d_.columnRange[static_cast<std::size_t>(r)];
                        range.first = range.first == 0 ? c : range.first;
                        range.last = c;
                        d_.firstRow = d_.firstRow == 0 ? r : d_.firstRow;
                        d_.lastRow = r;
                    }
                }
            }
            decomposition_ = &d_;
        }
        else
        {
            divided_ =
                std::make_unique<tarnutest::Decomposed>(basin, tarnutest::EqualMeasures(), diag);
            decomposition_ = &divided_->decomposition;
        }
        settings_->Adopt(*decomposition_, geometry.xll, geometry.yll, geometry.cellsize);
        if (reference)
        {
            // Every instance holds a reference of its own and writes its files under its own
            // names.
            settings_->ActAlone();
            prefix_ += std::to_string(tarnutest::Rank()) + "_";
        }
        const Matrix zone = reference ? zone_->Rows() : divided_->zone.Rows();
        AddGrid("[zone_grid]", "zones.asc", [zone](int r, int c) { return zone[r][c]; });
    }

    // The grids of the division, registered behind the standard grids as the set-up does; the
    // result-grid writer gathers along them.
    void AddDecompositionGrids()
    {
        if (divided_ != nullptr)
        {
            Register("MPIRegions", "", divided_->grids.regions);
            Register("MPIHelper", "", divided_->grids.strips);
            Register("MPIHalo", "", divided_->grids.halo);
        }
    }

    ~World()
    {
        for (int i = kMaxGridIndex; i >= 1; --i)
        {
            GridPoolEntry& entry = pool_[static_cast<std::size_t>(i)];
            if (entry.fileName == nullptr)
            {
                continue;
            }
            // The data belong to the test or to the settings object, which frees its own.
            settings_->FreeGrid(i);
            std::free(entry.periodicityUnit);
            std::free(entry.periodicFileName);
            entry.periodicityUnit = nullptr;
            entry.periodicFileName = nullptr;
        }
    }

    World(const World&) = delete;
    World& operator=(const World&) = delete;

    DerivedSettings& Settings() { return *settings_; }
    const MpiDecomposition& Decomposition() const { return *decomposition_; }
    int Rows() const { return tarnutest::Rows(basin_); }
    int Columns() const { return tarnutest::Columns(basin_); }
    bool First() const { return decomposition_->instance == 0; }
    int FirstHeld() const { return First() ? 1 : FirstHeldRow(*decomposition_); }
    int LastHeld() const { return First() ? Rows() : LastHeldRow(*decomposition_); }
    bool IsBasin(int r, int c) const { return tarnutest::Valid(basin_, r, c); }
    // A basin cell this instance computes or receives as halo: the cells whose values must agree
    // with a single instance's.
    bool Used(int r, int c) const
    {
        if (divided_ == nullptr)
        {
            return IsBasin(r, c);
        }
        return divided_->Own(r, c) || divided_->Halo(r, c);
    }
    bool Own(int r, int c) const
    {
        return divided_ == nullptr ? IsBasin(r, c) : divided_->Own(r, c);
    }

    // A grid of the test with values f(r, c) over this instance's held rows, registered under
    // name in the next free entry; returns its index. Like a grid the set-up reads, it holds
    // values on every cell of the first instance, and elsewhere on the own and halo cells only.
    int AddGrid(const char* name, const std::string& file, const std::function<double(int, int)>& f)
    {
        auto grid = std::make_unique<tarnutest::TestMatrix>(Rows(), Columns(), FirstHeld(),
                                                            LastHeld(), kNodata);
        for (int r = FirstHeld(); r <= LastHeld(); ++r)
        {
            for (int c = 1; c <= Columns(); ++c)
            {
                grid->Rows()[r][c] = First() || Used(r, c) ? f(r, c) : kNodata;
            }
        }
        double** rows = grid->Rows();
        owned_.push_back(std::move(grid));
        return Register(name, file, rows);
    }

    // The elevation model as entry 2, nodata outside the given function's valid cells.
    int AddElevation(const std::function<double(int, int)>& f)
    {
        return AddGrid("[elevation_model]", "dem.asc", f);
    }

    // Data of pool grid name, null when there is none.
    Matrix Data(const char* name) const
    {
        const int index = settings_->FindGrid(name, true);
        return index == 0 ? nullptr : pool_[static_cast<std::size_t>(index)].data;
    }
    const GridPoolEntry* Entry(const char* name) const
    {
        const int index = settings_->FindGrid(name, true);
        return index == 0 ? nullptr : &pool_[static_cast<std::size_t>(index)];
    }
    GridPoolEntry* Pool() { return pool_.data(); }

    // Makes pool grid index periodic as "[standard_grids]" does: count N, unit, step M.
    void SetPeriodicity(int index, int count, const char* unit, int step, bool persistent = true,
                        int duration = 0)
    {
        GridPoolEntry& entry = pool_[static_cast<std::size_t>(index)];
        entry.periodicityCount = count;
        entry.periodicityStep = step;
        entry.periodicityUnit = static_cast<char*>(std::calloc(100, 1));
        std::strncpy(entry.periodicityUnit, unit, 99);
        entry.periodicFileName = static_cast<char*>(std::calloc(modelobject::kTextBufferSize, 1));
        entry.persistent = persistent;
        entry.persistenceDuration = duration;
        entry.periodCounter = 0;
        entry.stepCounter = 0;
        entry.lastWatchedValue = 9999;
    }

    // Writes an ASCII grid of the world's geometry with values f(r, c) (first instance only).
    void WriteAsciiGrid(const std::string& name, const std::function<double(int, int)>& f,
                        const GridGeometryText& geometry = {}) const
    {
        if (tarnutest::Rank() == 0)
        {
            std::ostringstream text;
            text.precision(17);
            text << "ncols " << Columns() << "\nnrows " << Rows() << "\nxllcorner " << geometry.xll
                 << "\nyllcorner " << geometry.yll << "\ncellsize " << geometry.cellsize
                 << "\nnodata_value -9999\n";
            for (int r = 1; r <= Rows(); ++r)
            {
                for (int c = 1; c <= Columns(); ++c)
                {
                    text << f(r, c) << (c < Columns() ? "\t" : "\n");
                }
            }
            tarnutest::WriteTextFile(name, text.str());
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }

    // Writes the control-file copy that the operations open themselves.
    static void WriteControlCopy(const std::string& text)
    {
        if (tarnutest::Rank() == 0)
        {
            tarnutest::WriteTextFile("run.ctl.$$$", text);
        }
        MPI_Barrier(MPI_COMM_WORLD);
    }

private:
    int Register(const char* name, const std::string& file, double** rows)
    {
        int index = 1;
        while (pool_[static_cast<std::size_t>(index)].fileName != nullptr)
        {
            ++index;
        }
        settings_->RegisterGrid(index, (prefix_ + file).c_str(), rows, nullptr, 1, name, 0,
                                FirstHeld(), LastHeld());
        return index;
    }

    tarnutest::Basin basin_;
    std::string prefix_;
    std::vector<GridPoolEntry> pool_;
    GridPoolEntry* poolAddress_ = nullptr;
    int status_ = kNoFailure;
    std::unique_ptr<DerivedSettings> settings_;
    std::unique_ptr<tarnutest::TestMatrix> zone_;
    std::unique_ptr<tarnutest::Decomposed> divided_;
    MpiDecomposition d_;
    MpiDecomposition* decomposition_ = nullptr;
    std::vector<std::unique_ptr<tarnutest::TestMatrix>> owned_;
};

}  // namespace derivedtest
