#pragma once

// A small basin for the land-use grids of the settings object: a grid pool with the zone grid and
// the elevation model, grids the test adds, the land-use tables read from row texts, and the
// settings object over all rows (one instance) or over the rows of a decomposition.

#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/defltuzr.h"
#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/mpidecomposition.h"
#include "tables/landusetable.h"
#include "tables/multilayertable.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace landusetest
{

inline constexpr int kNoFailure = -1;
inline constexpr double kNodata = -9999.0;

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

// The settings object with its land-use state opened up. Result grids are counted, not written.
class LanduseSettings : public defaultini
{
public:
    using defaultini::daysPerMonth;
    using defaultini::decomposition;
    using defaultini::defaultini;
    using defaultini::firstRow;
    using defaultini::hourShift;
    using defaultini::instanceCount;
    using defaultini::landuseGrids;
    using defaultini::landuseLayerGrids;
    using defaultini::landuseLayers;
    using defaultini::landuseRows;
    using defaultini::landuseTable;
    using defaultini::lastRow;
    using defaultini::multiLayerRows;
    using defaultini::multiLayerTable;
    using defaultini::ncols;
    using defaultini::nodata;
    using defaultini::nrows;
    using defaultini::output;
    using defaultini::rank;
    using defaultini::setupComplete;
    using defaultini::standardGridCount;
    using defaultini::startDay;
    using defaultini::startHour;
    using defaultini::startMonth;
    using defaultini::startYear;
    using defaultini::WriteAsciiGrids;
    using defaultini::WriteDoubleGrids;

    void WriteResultGrids(int index, bool /*gatherToFirst*/, bool /*intermediate*/) override
    {
        resultWrites.push_back(index);
    }
    std::vector<int> resultWrites;
};

// Reads table rows (count line first) from a file of this instance's own.
inline std::vector<LanduseRecord> LanduseRows(const std::string& text, DiagStream& diag)
{
    const std::string name = "landuse_" + std::to_string(tarnutest::Rank()) + ".txt";
    tarnutest::WriteTextFile(name, text);
    FILE* file = std::fopen(name.c_str(), "rt");
    EXPECT_NE(file, nullptr);
    std::vector<LanduseRecord> rows =
        ReadLanduseTableRows(file, diag, defaultini::kApplicationMode);
    std::fclose(file);
    return rows;
}

inline std::vector<MultiLayerLanduseRecord> MultiLayerRows(const std::string& text,
                                                           DiagStream& diag)
{
    const std::string name = "multilayer_" + std::to_string(tarnutest::Rank()) + ".txt";
    tarnutest::WriteTextFile(name, text);
    FILE* file = std::fopen(name.c_str(), "rt");
    EXPECT_NE(file, nullptr);
    std::vector<MultiLayerLanduseRecord> rows = ReadMultiLayerLanduseTableRows(file, diag);
    std::fclose(file);
    return rows;
}

// The values of a stack file as written (header values 0 .. 11, then row by row, column by
// column, level by level); empty when the file cannot be read.
inline std::vector<double> StackFileValues(const std::string& name, bool ascii, bool doubles)
{
    std::vector<double> values;
    FILE* file = std::fopen(name.c_str(), ascii ? "rt" : "rb");
    if (file == nullptr)
    {
        return values;
    }
    if (ascii)
    {
        char key[64];
        double value = 0.0;
        for (int i = 0; i < 12 && std::fscanf(file, "%63s%lf", key, &value) == 2; ++i)
        {
            values.push_back(value);
        }
        while (std::fscanf(file, "%lf", &value) == 1)
        {
            values.push_back(value);
        }
    }
    else if (doubles)
    {
        double value = 0.0;
        while (std::fread(&value, sizeof value, 1, file) == 1)
        {
            values.push_back(value);
        }
    }
    else
    {
        float value = 0.0F;
        while (std::fread(&value, sizeof value, 1, file) == 1)
        {
            values.push_back(value);
        }
    }
    std::fclose(file);
    return values;
}

using CellFunction = std::function<double(int row, int column)>;

// A basin drawn as in tests/framework/mpi/gridfixtures.h ('.' nodata, a digit the zone code).
class LanduseModel
{
public:
    // One instance computing every cell.
    LanduseModel(DiagStream& diag, const tarnutest::Basin& basin, const CellFunction& altitude)
        : diag_(diag),
          basin_(basin),
          settings_(status_, &diag, "run.ctl.$$$", nullptr, 200, defaultini::kApplicationMode,
                    &poolPointer_)
    {
        settings_.rank = 0;
        settings_.instanceCount = 1;
        settings_.decomposition = nullptr;
        firstHeld_ = 1;
        lastHeld_ = tarnutest::Rows(basin);
        Init(1, tarnutest::Rows(basin), altitude);
    }
    // This instance's part of a decomposed basin.
    LanduseModel(DiagStream& diag, const tarnutest::Basin& basin, const CellFunction& altitude,
                 MpiDecomposition& decomposition)
        : diag_(diag),
          basin_(basin),
          settings_(status_, &diag, "run.ctl.$$$", nullptr, 200, defaultini::kApplicationMode,
                    &poolPointer_)
    {
        settings_.decomposition = &decomposition;
        const bool whole = decomposition.instance == 0;
        firstHeld_ = whole ? 1 : ::FirstHeldRow(decomposition);
        lastHeld_ = whole ? tarnutest::Rows(basin) : ::LastHeldRow(decomposition);
        Init(decomposition.firstRow, decomposition.lastRow, altitude);
    }
    ~LanduseModel()
    {
        settings_.ReleaseModule();
        for (int i = 1; i < kGridPoolSize; ++i)
        {
            settings_.FreeGrid(i);
        }
    }
    LanduseModel(const LanduseModel&) = delete;
    LanduseModel& operator=(const LanduseModel&) = delete;

    LanduseSettings& Settings() { return settings_; }
    GridPoolEntry* Pool() { return pool_.data(); }
    int Rows() const { return tarnutest::Rows(basin_); }
    int Columns() const { return tarnutest::Columns(basin_); }
    int FirstHeldRow() const { return firstHeld_; }
    int LastHeldRow() const { return lastHeld_; }
    bool Basin(int row, int column) const { return tarnutest::Valid(basin_, row, column); }

    // A grid over the rows this instance holds, registered at the next free pool entry.
    double** AddGrid(const std::string& name, const CellFunction& value)
    {
        auto grid = std::make_unique<tarnutest::TestMatrix>(Rows(), Columns(), firstHeld_,
                                                            lastHeld_, kNodata);
        double** rows = grid->Rows();
        for (int r = firstHeld_; r <= lastHeld_; ++r)
        {
            for (int c = 1; c <= Columns(); ++c)
            {
                rows[r][c] = value(r, c);
            }
        }
        grids_.push_back(std::move(grid));
        settings_.RegisterGrid(next_, (name + ".asc").c_str(), rows, nullptr, 1, name.c_str(), 0,
                               firstHeld_, lastHeld_);
        ++next_;
        return rows;
    }
    // A grid that holds value inside the basin and nodata outside.
    double** AddBasinGrid(const std::string& name, double value)
    {
        return AddGrid(name, [this, value](int r, int c) { return Basin(r, c) ? value : kNodata; });
    }

    void SetTables(const std::string& landuse, const std::string& multiLayer = "")
    {
        settings_.landuseRows = LanduseRows(landuse, diag_);
        settings_.landuseTable = settings_.landuseRows.data();
        settings_.multiLayerRows.clear();
        if (!multiLayer.empty())
        {
            settings_.multiLayerRows = MultiLayerRows(multiLayer, diag_);
        }
        settings_.multiLayerTable =
            settings_.multiLayerRows.empty() ? nullptr : settings_.multiLayerRows.data();
    }
    void SetStartDate(int day, int month, int year)
    {
        settings_.startHour = 0;
        settings_.startDay = day;
        settings_.startMonth = month;
        settings_.startYear = year;
    }

    // Pool data by internal name; null when the pool has no such grid.
    double** Grid(const std::string& name)
    {
        const int index = settings_.FindGrid(name.c_str(), true);
        return index == 0 ? nullptr : pool_[index].data;
    }
    double*** Stack(const std::string& name)
    {
        const int index = settings_.FindGrid(name.c_str(), true);
        return index == 0 ? nullptr : pool_[index].stack;
    }

    // The land-use layers and their parameter grids for the start date.
    void SetUp()
    {
        settings_.SetUpLanduseLayers();
        if (settings_.GetLanduseLayerCount() > 0)
        {
            settings_.generateMultiLayerParameterGrids(settings_.GetLanduseLayerCount());
        }
    }
    // One day of daily steps at hour 24.
    void Day(int day, int month, int year)
    {
        settings_.UpdateLanduseParameters(24, day, month, year, 1440);
    }

private:
    void Init(int firstRow, int lastRow, const CellFunction& altitude)
    {
        EXPECT_EQ(status_, 0);
        settings_.SetGridPool(pool_.data());
        poolPointer_ = pool_.data();
        settings_.ncols = Columns();
        settings_.nrows = Rows();
        settings_.nodata = kNodata;
        settings_.firstRow = firstRow;
        settings_.lastRow = lastRow;
        settings_.daysPerMonth[2] = 28;
        settings_.output.messageInterval = 1;
        AddGrid("zone", [this](int r, int c)
                { return Basin(r, c) ? basin_[r - 1][c - 1] - '0' : kNodata; });
        AddGrid("dem",
                [this, altitude](int r, int c) { return Basin(r, c) ? altitude(r, c) : kNodata; });
        SetStartDate(1, 3, 2001);
    }

    DiagStream& diag_;
    tarnutest::Basin basin_;
    std::vector<GridPoolEntry> pool_ = std::vector<GridPoolEntry>(kGridPoolSize);
    GridPoolEntry* poolPointer_ = nullptr;
    int status_ = kNoFailure;
    LanduseSettings settings_;
    std::vector<std::unique_ptr<tarnutest::TestMatrix>> grids_;
    int next_ = 1;
    int firstHeld_ = 1;
    int lastHeld_ = 0;
};

}  // namespace landusetest
