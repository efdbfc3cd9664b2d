#pragma once

// A settings object with its own grid pool on a basin drawn as text, taken through the
// decomposition steps of its set-up: geometry, division among the instances, zone ranking.

#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace zonestest
{

using tarnutest::Basin;
using tarnutest::kNodata;
using tarnutest::Rank;
using tarnutest::Size;

constexpr int kNoFailure = -1;
constexpr const char* kCopy = "run.ctl.$$$";
constexpr double kCellsize = 100.0;  // m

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

// Every instance shares the working directory: the first writes, all read after the barrier.
inline void WriteSharedFile(const std::string& name, const std::string& text)
{
    if (Rank() == 0)
    {
        tarnutest::WriteTextFile(name, text);
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

// The header of an ASCII grid.
inline std::string GridHeader(int ncols, int nrows, double cellsize = kCellsize)
{
    std::ostringstream text;
    text << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner 3500\nyllcorner 5200\n"
         << "cellsize " << cellsize << "\nnodata_value -9999\n";
    return text.str();
}

// An ASCII grid of ones, where the geometry is all that is read of it: the file must still hold
// the values its header claims.
inline std::string GridOfOnes(int ncols, int nrows, double cellsize = kCellsize)
{
    std::string text = GridHeader(ncols, nrows, cellsize);
    for (int row = 0; row < nrows; ++row)
    {
        for (int column = 0; column < ncols; ++column)
        {
            text += column + 1 < ncols ? "1\t" : "1\n";
        }
    }
    return text;
}

// The values of an ASCII grid file by row and column from 1 (row 0 and column 0 hold nodata);
// empty when the file cannot be read.
inline std::vector<std::vector<double>> ReadAsciiGrid(const std::string& path)
{
    std::istringstream text(tarnutest::ReadTextFile(path));
    std::string key;
    double header[6] = {};
    for (double& value : header)
    {
        if (!(text >> key >> value))
        {
            return {};
        }
    }
    const int columns = static_cast<int>(header[0]);
    const int rows = static_cast<int>(header[1]);
    std::vector<std::vector<double>> grid(rows + 1, std::vector<double>(columns + 1, kNodata));
    for (int row = 1; row <= rows; ++row)
    {
        for (int column = 1; column <= columns; ++column)
        {
            text >> grid[row][column];
        }
    }
    return grid;
}

// The settings object with the fields of the decomposition steps opened up; the grids it would
// write are recorded instead.
class ZoneSettings : public defaultini
{
public:
    using defaultini::cellsize;
    using defaultini::cellsPerInstance;
    using defaultini::columnRange;
    using defaultini::defaultini;
    using defaultini::firstRow;
    using defaultini::InitialStateDirectory;
    using defaultini::lastRow;
    using defaultini::maxRegionCode;
    using defaultini::maxZoneCode;
    using defaultini::ncols;
    using defaultini::nodata;
    using defaultini::nrows;
    using defaultini::receiveRuns;
    using defaultini::regionCount;
    using defaultini::regionIndex;
    using defaultini::regionLimit;
    using defaultini::regionRecords;
    using defaultini::sendRuns;
    using defaultini::standardGridCount;
    using defaultini::WriteAsciiGrids;
    using defaultini::xllcorner;
    using defaultini::yllcorner;
    using defaultini::zoneCount;
    using defaultini::zoneIndex;
    using defaultini::zoneRecords;

    struct Written
    {
        std::string name;
        Matrix grid;
    };
    std::vector<Written> written;

    // Set to make the next close of the control file fail: the descriptor goes behind the
    // stream's back once the section search is done.
    bool breakControlFile = false;
    bool FindSection(const char* header, bool required) override
    {
        const bool found = defaultini::FindSection(header, required);
        if (breakControlFile)
        {
            ::close(fileno(controlFile));
        }
        return found;
    }

    // Unset to let the grids go to their files as well.
    bool recordOnly = true;

protected:
    void WriteSetUpGrid(const char* name, Matrix grid) override
    {
        written.push_back({name, grid});
        if (!recordOnly)
        {
            defaultini::WriteSetUpGrid(name, grid);
        }
    }
};

class ZonesTest : public tarnutest::TempDirTest
{
protected:
    ZonesTest()
    {
        WriteSharedFile(kCopy, "[model_time]\n");
        Create();
    }
    ~ZonesTest() override { Release(); }

    // A new settings object with an empty pool.
    void TearDownPool()
    {
        Release();
        zone_.reset();
        extraGrids_.clear();
        Create();
    }

    void Create()
    {
        pool_ = new GridPoolEntry[kGridPoolSize];
        settings_ = std::make_unique<ZoneSettings>(status_, &diag_, kCopy, nullptr, 200, 2, &pool_);
    }

    void Release()
    {
        // The decomposition grids belong to the pool's release; the test stands in for it.
        for (int i = 1; i <= kMaxGridIndex; ++i)
        {
            const GridPoolEntry& entry = pool_[i];
            if (entry.internalName != nullptr && std::strncmp(entry.internalName, "MPI", 3) == 0)
            {
                settings_->DeleteMatrix(entry.data, static_cast<int>(entry.firstRow),
                                        static_cast<int>(entry.lastRow), 1, settings_->ncols);
            }
        }
        settings_->ReleaseModule();
        for (int i = 0; i < kGridPoolSize; ++i)
        {
            settings_->FreeGrid(i);
        }
        settings_.reset();
        delete[] pool_;
        pool_ = nullptr;
    }

    // The zone grid of basin at pool entry 1, its file holding the geometry; the whole grid on
    // every instance (only the first reads it for the division and the ranking).
    void UseBasin(const Basin& basin)
    {
        basin_ = basin;
        zone_ = std::make_unique<tarnutest::TestMatrix>(tarnutest::ZoneGrid(basin));
        const int rows = tarnutest::Rows(basin);
        const int columns = tarnutest::Columns(basin);
        std::ostringstream values;
        for (int row = 1; row <= rows; ++row)
        {
            for (int column = 1; column <= columns; ++column)
            {
                values << zone_->Rows()[row][column] << (column < columns ? "\t" : "\n");
            }
        }
        WriteSharedFile("zones.asc", GridHeader(columns, rows) + values.str());
        settings_->RegisterGrid(1, "zones.asc", zone_->Rows(), nullptr, 1, "[zone_grid]", 0, 1,
                                tarnutest::Rows(basin));
    }

    // Geometry, division with equal speeds, zone ranking: set-up steps 6 and 7.
    void Decompose()
    {
        WriteSharedFile("MpiSpeedFactor.dat", "1\n");
        settings_->ReadAndBroadcastGridGeometry();
        std::int64_t* cells = nullptr;
        std::vector<HaloRun>* sends = nullptr;
        std::vector<HaloRun>* receives = nullptr;
        int first = 0;
        int last = 0;
        settings_->CreateMpiRegions(cells, sends, receives, first, last);
        settings_->RankZones(pool_, nullptr, settings_->ncols, settings_->nrows, settings_->nodata);
    }

    // Registers a whole grid of values by cell (nodata where value gives kNodata) under name, with
    // fileName (name when null) at the first entry without a file name.
    double** AddGrid(const char* name, const std::function<double(int, int)>& value,
                     const char* fileName = nullptr)
    {
        const int rows = tarnutest::Rows(basin_);
        const int columns = tarnutest::Columns(basin_);
        auto& grid = extraGrids_.emplace_back(
            std::make_unique<tarnutest::TestMatrix>(rows, columns, 1, rows, kNodata));
        for (int row = 1; row <= rows; ++row)
        {
            for (int column = 1; column <= columns; ++column)
            {
                grid->Rows()[row][column] = value(row, column);
            }
        }
        int index = 1;
        while (pool_[index].fileName != nullptr)
        {
            ++index;
        }
        settings_->RegisterGrid(index, fileName != nullptr ? fileName : name, grid->Rows(), nullptr,
                                1, name, 0, 1, rows);
        return grid->Rows();
    }

    // InitSpinUp on the control-file copy text, into the fields below.
    void SpinUp(const std::string& text)
    {
        WriteSharedFile(kCopy, text);
        console_.str("");
        settings_->InitSpinUp(spinUp_, preSpinUp_, repeatCount_, units_);
    }
    int SpinUpFailure(const std::string& text)
    {
        return ThrownCode([&] { SpinUp(text); });
    }

    // The console shows every message without its level prefix, on the first instance only.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, "diag.xml", 4};
    GridPoolEntry* pool_ = nullptr;
    int status_ = kNoFailure;
    std::unique_ptr<ZoneSettings> settings_;
    Basin basin_;
    std::unique_ptr<tarnutest::TestMatrix> zone_;
    std::vector<std::unique_ptr<tarnutest::TestMatrix>> extraGrids_;
    int spinUp_ = 7;
    int preSpinUp_ = 7;
    int repeatCount_ = 7;
    std::vector<HydrologicResponseUnit> units_;
};

}  // namespace zonestest
