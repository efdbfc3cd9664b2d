/*
 * Turns a drawn basin into a model object whose grids, dates and corner a test can set, and reads
 * back the files written from it. The constructor derives the grid size, the valid rows and the
 * column range of each row from the drawing and registers the two basic grids. Grids from NewGrid
 * belong to the model and live as long as it does. The free functions at the end list files, load
 * their bytes and parse ASCII grids for comparison.
 */
#pragma once

// A single-instance model object on a small basin with its own grid pool, for the tests of result
// grids and stack files: the zone grid in entry 1 and "MPIRegions" in entry 2, further grids from
// entry 3 on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/columnrange.h"
#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/modelobject.h"
#include "tests/support/thrown.h"

namespace tarnutest
{

inline constexpr double kResultNodata = -9999.0;

// '.' outside the basin, a digit a zone code.
using DrawnBasin = std::vector<std::string>;

class ResultModel : public modelobject
{
public:
    // The drawing needs at least one row, and every row the length of the first, which sets the
    // number of columns.
    ResultModel(DiagStream* diag, const DrawnBasin& basin, const char* outputDirectory,
                bool asciiGrids, bool doubleGrids)
        : modelobject(diag, "control.txt", asciiGrids, doubleGrids, "", outputDirectory, nullptr,
                      nullptr, nullptr, 0, nullptr),
          pool_(kGridPoolSize)
    {
        SetModuleName("result_test");
        // The base object works on the memory of pool_, so the vector must keep its size from here
        // on. The same holds for ranges_ below.
        SetGridPool(pool_.data());
        nrows = static_cast<int>(basin.size());
        ncols = static_cast<int>(basin.front().size());
        xllcorner = 3512345.25;
        yllcorner = 5200000.0;
        cellsize = 100.0;
        nodata = kResultNodata;
        zone_ = matrix(1, nrows, 1, ncols, nrows);
        regions_ = matrix(1, nrows, 1, ncols, nrows);
        // Rows count from 1, so entry 0 is unused. A row without valid cells keeps 0 to -1, over
        // which a loop from first to last does not run.
        ranges_.assign(static_cast<std::size_t>(nrows) + 1, ColumnRange{0, -1});
        firstRow = 0;
        for (int r = 1; r <= nrows; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                const char cell = basin[r - 1][c - 1];
                const bool valid = cell != '.';
                zone_[r][c] = valid ? cell - '0' : nodata;
                regions_[r][c] = valid ? 0.0 : nodata;
                if (valid)
                {
                    ColumnRange& range = ranges_[r];
                    // The first valid column is kept, while last moves on with each valid cell.
                    // The row ".1.2" gives 2 to 4, which includes the empty column 3, so a range
                    // alone does not prove a cell valid.
                    range.first = range.first == 0 ? c : range.first;
                    range.last = c;
                    // 0 stands for no valid row found yet, which works because rows start at 1.
                    firstRow = firstRow == 0 ? r : firstRow;
                    lastRow = r;
                }
            }
        }
        columnRange = ranges_.data();
        RegisterGrid(1, "zones.asc", zone_, nullptr, 0, "zone", 0, 1, nrows);
        RegisterGrid(2, "", regions_, nullptr, 0, "MPIRegions", 0, 1, nrows);
    }
    ~ResultModel() override
    {
        // The pool entries are released while the matrices registered in them still exist. The
        // matrices follow, with the bounds they were created with.
        for (int i = kNoFreeGridIndex; i >= 1; --i)
        {
            FreeGrid(i);
        }
        for (Matrix grid : owned_)
        {
            DeleteMatrix(grid, 1, nrows, 1, ncols);
        }
        DeleteMatrix(zone_, 1, nrows, 1, ncols);
        DeleteMatrix(regions_, 1, nrows, 1, ncols);
    }

    // A grid of rows 1..nrows filled with value, freed with the model.
    Matrix NewGrid(double value)
    {
        Matrix grid = matrix(1, nrows, 1, ncols, nrows);
        for (int r = 1; r <= nrows; ++r)
        {
            for (int c = 0; c <= ncols; ++c)
            {
                grid[r][c] = value;
            }
        }
        // Recorded here for the destructor, so the caller must not delete the grid.
        owned_.push_back(grid);
        return grid;
    }

    void SetDate(long year, long month, long day, long hour)
    {
        currentYear = year;
        currentMonth = month;
        currentDay = day;
        currentHour = hour;
    }
    void SetHourShift(double hours) { hourShift = hours; }
    void SetCorner(double x, double y)
    {
        xllcorner = x;
        yllcorner = y;
    }
    // Pretends to be one of count instances without a division of the grid among them.
    void SetInstanceCount(int count) { instanceCount = count; }
    // An exact comparison is enough, as the constructor assigns nodata itself to the cells
    // outside.
    bool Valid(int r, int c) const { return zone_[r][c] != nodata; }
    int Rows() const { return nrows; }
    int Columns() const { return ncols; }
    int FirstRow() const { return firstRow; }
    int LastRow() const { return lastRow; }
    GridPoolEntry& Entry(int index) { return pool_[index]; }
    const double* Header() const { return gridHeader; }

private:
    std::vector<GridPoolEntry> pool_;
    Matrix zone_ = nullptr;
    Matrix regions_ = nullptr;
    std::vector<ColumnRange> ranges_;
    std::vector<Matrix> owned_;
};

// Names of the regular files below directory, relative to it.
inline std::set<std::string> FilesIn(const std::string& directory)
{
    std::set<std::string> names;
    // A directory that was never created counts as one without files; the iterator would throw on
    // it.
    if (!std::filesystem::exists(directory))
    {
        return names;
    }
    for (const auto& item : std::filesystem::recursive_directory_iterator(directory))
    {
        if (item.is_regular_file())
        {
            names.insert(std::filesystem::relative(item.path(), directory).string());
        }
    }
    return names;
}

inline std::string FileBytes(const std::string& path)
{
    // Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The values of an ASCII grid, rows from 1 and columns from 1 (index 0 unused).
inline std::vector<std::vector<double>> AsciiGridValues(const std::string& path)
{
    std::ifstream in(path);
    std::string key;
    double value = 0.0;
    int columns = 0;
    int rows = 0;
    in >> key >> columns >> key >> rows;
    // Skips the four remaining header pairs. Key words are not compared, so the file must have
    // columns, rows and then exactly four more pairs.
    for (int i = 0; i < 4; ++i)
    {
        in >> key >> value;
    }
    // Filled with 0.0, which is what remains for values that a short file lacks.
    std::vector<std::vector<double>> grid(rows + 1, std::vector<double>(columns + 1, 0.0));
    for (int r = 1; r <= rows; ++r)
    {
        for (int c = 1; c <= columns; ++c)
        {
            in >> grid[r][c];
        }
    }
    return grid;
}

}  // namespace tarnutest
