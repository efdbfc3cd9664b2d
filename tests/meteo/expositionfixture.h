#pragma once

// The world of the radiation correction: a basin drawn as text and divided among the instances,
// the grids it reads registered in the pool as the settings object and the interpolation do, its
// section written from plain values, and a correction whose sun a test may pin.

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/mpidecomposition.h"
#include "framework/submodelarguments.h"
#include "meteo/expokorr.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/meteo/interpolationfixture.h"

namespace expositiontest
{

inline constexpr double kG = -9999.0;
inline constexpr double kCellSize = 100.0;  // m, as tarnutest::Decomposed divides its basins
inline constexpr double kPi = 3.141592653;  // the model's

// The section "[radiation_correction]", each value from a field.
struct Section
{
    int controlFlag = 1;
    double timeStep = 60.0;  // minutes
    int method = 3;
    int temperatureWriteCode = 0;
    double factor = 2.0;  // k
    int correctionWriteCode = 0;
    int shadowWriteCode = 0;
    int interval = 1;    // N
    int splittings = 1;  // n

    std::string Text() const
    {
        std::ostringstream text;
        text << "[radiation_correction]\n"
             << controlFlag << " control flag\n"
             << timeStep << " time step\n"
             << method << " method\n"
             << "tkorr.asc TKORR grid\n"
             << temperatureWriteCode << " write code\n"
             << factor << " k\n"
             << "exkorr.asc EXKORR grid\n"
             << correctionWriteCode << " write code\n"
             << "shape.asc SHAPE grid\n"
             << shadowWriteCode << " write code\n"
             << interval << " N\n"
             << splittings << " n\n";
        return text.str();
    }
};

// A value per grid row and column.
using CellFunction = std::function<double(int row, int column)>;

// What the grids of the world hold; an empty function leaves its grid out of the pool.
struct Terrain
{
    CellFunction elevation = [](int, int) { return 0.0; };  // m
    CellFunction slope = [](int, int) { return 0.0; };      // degrees
    CellFunction aspect = [](int, int) { return 180.0; };   // degrees clockwise from north
    CellFunction temperature = [](int, int) { return 10.0; };
    CellFunction sunshine;  // relative sunshine duration
};

// The correction with a sun that a test may pin; it records the clock hours it is asked for.
class PinnedSun : public expokorrklasse
{
public:
    using expokorrklasse::expokorrklasse;

    void GetSunPosition(int day, int month, double& azimuth, double& elevation, double latitudeDeg,
                        double longitudeDeg, double hour, double intervalHours) override
    {
        hours.push_back(hour);
        if (pinned)
        {
            azimuth = pinnedAzimuth;
            elevation = pinnedElevation;
            return;
        }
        expokorrklasse::GetSunPosition(day, month, azimuth, elevation, latitudeDeg, longitudeDeg,
                                       hour, intervalHours);
    }
    void Pin(double azimuth, double elevation)
    {
        pinned = true;
        pinnedAzimuth = azimuth;
        pinnedElevation = elevation;
    }

    bool pinned = false;
    double pinnedAzimuth = 0.0;    // rad
    double pinnedElevation = 0.0;  // rad
    std::vector<double> hours;     // asked for, in call order
};

// A basin divided among all instances by speed measures, with "[elevation_model]",
// "slope_aspect", "slope_angle", "MPIRegions", "temperature" and "sunshine_duration" in pool
// entries 1 to 7 (those left out close up). Each grid covers the rows this instance holds, every
// row on the first instance unless firstHoldsOwnRows.
class World
{
public:
    World(const tarnutest::Basin& basin, const std::vector<double>& measures, DiagStream& diag,
          const Terrain& terrain, bool firstHoldsOwnRows = false)
        : diag_(diag),
          decomposed_(basin, measures, diag),
          nrows_(tarnutest::Rows(basin)),
          ncols_(tarnutest::Columns(basin)),
          filler_(&diag, pool_.data(), nrows_, ncols_)
    {
        const MpiDecomposition& d = decomposed_.decomposition;
        const bool whole = d.instance == 0 && !firstHoldsOwnRows;
        first_ = whole ? 1 : FirstHeldRow(d);
        last_ = whole ? nrows_ : LastHeldRow(d);
        zone_ = Fill([&](int r, int c) { return decomposed_.zone.Rows()[r][c]; });
        filler_.Add(next_++, "zones.asc", zone_->Rows(), first_, last_);
        // Outside the basin the terrain is nodata, as in an elevation model clipped to it.
        const auto inBasin = [this](const CellFunction& f) -> CellFunction {
            return [this, f](int r, int c)
            { return decomposed_.zone.Rows()[r][c] == kG ? kG : f(r, c); };
        };
        Add("[elevation_model]", terrain.elevation ? inBasin(terrain.elevation) : nullptr);
        Add("slope_aspect", terrain.aspect ? inBasin(terrain.aspect) : nullptr);
        Add("slope_angle", terrain.slope ? inBasin(terrain.slope) : nullptr);
        filler_.Add(next_++, "MPIRegions", decomposed_.grids.regions,
                    d.instance == 0 ? 1 : FirstHeldRow(d),
                    d.instance == 0 ? nrows_ : LastHeldRow(d));
        Add("temperature", terrain.temperature);
        Add("sunshine_duration", terrain.sunshine);
    }
    ~World() { filler_.FreeAll(); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The application's arguments for this instance's part of the world.
    SubModelArguments Arguments(const char* controlFile = "control.txt")
    {
        SubModelArguments args =
            OneInstanceArguments(&diag_, pool_.data(), zoneIndex_, ncols_, nrows_, controlFile);
        const MpiDecomposition& d = decomposed_.decomposition;
        args.cellsize = kCellSize;
        args.firstRow = d.firstRow;
        args.lastRow = d.lastRow;
        args.columnRange = decomposed_.decomposition.columnRange.data();
        args.decomposition = &decomposed_.decomposition;
        args.messageInterval = 1;
        args.latitude = latitude;
        args.timeShift = timeShift;
        args.spinUp = spinUp;
        return args;
    }

    // A further grid of the settings object over the rows this instance holds.
    void AddGrid(const char* name, const CellFunction& f) { Add(name, f); }

    // The correction of the section in control.txt (written by the first instance).
    std::unique_ptr<PinnedSun> Build(const Section& section, int& status)
    {
        return Build(section.Text(), status);
    }
    std::unique_ptr<PinnedSun> Build(const std::string& controlText, int& status)
    {
        if (tarnutest::Rank() == 0)
        {
            tarnutest::WriteTextFile("control.txt", controlText);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        status = -1;
        return std::make_unique<PinnedSun>(status, Arguments(), "radiation_correction");
    }

    GridPoolEntry* Pool() { return pool_.data(); }
    // The pool entry of an internal name, or null.
    GridPoolEntry* Entry(const char* name)
    {
        for (int i = 1; i < kGridPoolSize; ++i)
        {
            if (pool_[i].internalName != nullptr && std::strcmp(pool_[i].internalName, name) == 0)
            {
                return &pool_[i];
            }
        }
        return nullptr;
    }
    double** Data(const char* name)
    {
        GridPoolEntry* entry = Entry(name);
        return entry != nullptr ? entry->data : nullptr;
    }
    // The first pool entry after the world's own grids.
    int FirstFreeEntry() const { return next_; }
    bool Own(int row, int column) const { return decomposed_.Own(row, column); }
    const MpiDecomposition& Decomposition() const { return decomposed_.decomposition; }
    int Rows() const { return nrows_; }
    int Columns() const { return ncols_; }
    DiagStream& Diag() { return diag_; }

    // Settings of the run that tests vary.
    double latitude = 47.5;  // degrees north; longitude 10, reference meridian 15
    double timeShift = 0.0;  // hours from data time to local time
    int spinUp = 0;          // response-unit mode

private:
    std::unique_ptr<tarnutest::TestMatrix> Fill(const CellFunction& f)
    {
        auto grid = std::make_unique<tarnutest::TestMatrix>(nrows_, ncols_, first_, last_, kG);
        for (int r = first_; r <= last_; ++r)
        {
            for (int c = 1; c <= ncols_; ++c)
            {
                grid->Rows()[r][c] = f(r, c);
            }
        }
        return grid;
    }
    void Add(const char* name, const CellFunction& f)
    {
        if (!f)
        {
            return;
        }
        grids_.push_back(Fill(f));
        filler_.Add(next_++, name, grids_.back()->Rows(), first_, last_);
    }

    DiagStream& diag_;
    tarnutest::Decomposed decomposed_;
    int nrows_;
    int ncols_;
    int first_ = 1;
    int last_ = 0;
    int next_ = 1;
    int zoneIndex_[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    meteotest::PoolFiller filler_;
    std::unique_ptr<tarnutest::TestMatrix> zone_;
    std::vector<std::unique_ptr<tarnutest::TestMatrix>> grids_;
};

// A basin of rows x columns cells, all of zone 1.
inline tarnutest::Basin FullBasin(int rows, int columns)
{
    return tarnutest::Basin(rows, std::string(columns, '1'));
}

inline double Radians(double degrees)
{
    return degrees * kPi / 180.0;
}

}  // namespace expositiontest
