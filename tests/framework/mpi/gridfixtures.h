#pragma once

// Small grids for the tests of the decomposition and the exchange: matrices and stacks laid out
// like the pool's, basins drawn as text, and the expected division computed from first
// principles.

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/mpidecomposition.h"
#include "tests/support/mpiworld.h"
#include "tests/support/tempdir.h"

namespace tarnutest
{

inline constexpr double kNodata = -9999.0;
inline constexpr double kUntouched = -1.0;  // marks cells that no transfer may write

// Rows firstRow .. lastRow (columns 0 .. ncols) of a grid with row slots 0 .. nrows.
class TestMatrix
{
public:
    TestMatrix(int nrows, int ncols, int firstRow, int lastRow, double fill = 0.0)
        : cells_(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)) * (ncols + 1), fill),
          rows_(nrows + 1, nullptr)
    {
        for (int row = firstRow; row <= lastRow; ++row)
        {
            rows_[row] = &cells_[static_cast<std::size_t>(row - firstRow) * (ncols + 1)];
        }
    }
    double** Rows() { return rows_.data(); }

private:
    std::vector<double> cells_;
    std::vector<double*> rows_;
};

// A stack [row][column][level], levels 0 .. levelCount, the cells of a row one after the other.
class TestStack
{
public:
    TestStack(int nrows, int ncols, int firstRow, int lastRow, int levelCount, double fill)
        : values_(static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)) * (ncols + 1) *
                      (levelCount + 1),
                  fill),
          cells_(static_cast<std::size_t>(nrows + 1) * (ncols + 1), nullptr),
          rows_(nrows + 1, nullptr)
    {
        for (int row = firstRow; row <= lastRow; ++row)
        {
            rows_[row] = &cells_[static_cast<std::size_t>(row) * (ncols + 1)];
            for (int column = 0; column <= ncols; ++column)
            {
                rows_[row][column] =
                    &values_[(static_cast<std::size_t>(row - firstRow) * (ncols + 1) + column) *
                             (levelCount + 1)];
            }
        }
    }
    double*** Cells() { return rows_.data(); }

private:
    std::vector<double> values_;
    std::vector<double*> cells_;
    std::vector<double**> rows_;
};

// A basin drawn row by row: '.' is nodata, a digit is the zone code of the cell, and '-' a value
// below nodata: no valid cell, although it differs from nodata.
using Basin = std::vector<std::string>;
inline constexpr double kBelowNodata = -10000.0;

inline int Rows(const Basin& basin)
{
    return static_cast<int>(basin.size());
}
inline int Columns(const Basin& basin)
{
    return static_cast<int>(basin.front().size());
}
inline bool Valid(const Basin& basin, int row, int column)
{
    const char cell = basin[row - 1][column - 1];
    return cell != '.' && cell != '-';
}

inline TestMatrix ZoneGrid(const Basin& basin, double nodata = kNodata)
{
    TestMatrix grid(Rows(basin), Columns(basin), 1, Rows(basin));
    for (int row = 1; row <= Rows(basin); ++row)
    {
        for (int column = 1; column <= Columns(basin); ++column)
        {
            const char cell = basin[row - 1][column - 1];
            grid.Rows()[row][column] = cell == '.'   ? nodata
                                       : cell == '-' ? kBelowNodata
                                                     : cell - '0';
        }
    }
    return grid;
}

// Distinct, exactly representable values per cell and level.
inline double CellValue(int row, int column, int level = 0)
{
    return 1000.0 * row + column + 0.25 * level;
}

// The division by its definition: speed weights from the measures, shares rounded with 0.4999
// except the highest instance's, cells in row order from the highest instance down. Owner -1
// marks nodata; an empty result means some instance would get no cell.
inline std::vector<std::vector<int>> ExpectedOwners(const Basin& basin,
                                                    const std::vector<double>& measures)
{
    const int count = static_cast<int>(measures.size());
    std::vector<double> weights(count);
    double total = 0.0;
    for (int i = 0; i < count; ++i)
    {
        weights[i] = measures[i] > 0.0 ? 1.0 / measures[i] : 1.0;
        total += weights[i];
    }
    long cells = 0;
    for (int row = 1; row <= Rows(basin); ++row)
    {
        for (int column = 1; column <= Columns(basin); ++column)
        {
            cells += Valid(basin, row, column) ? 1 : 0;
        }
    }
    std::vector<long> shares(count);
    long given = 0;
    for (int i = 0; i + 1 < count; ++i)
    {
        shares[i] = static_cast<long>(std::floor(cells * (weights[i] / total) + 0.4999));
        given += shares[i];
    }
    shares[count - 1] = cells - given;
    for (long share : shares)
    {
        if (share < 1)
        {
            return {};
        }
    }
    std::vector<std::vector<int>> owners(Rows(basin) + 1, std::vector<int>(Columns(basin) + 1, -1));
    int current = count - 1;
    for (int row = 1; row <= Rows(basin); ++row)
    {
        for (int column = 1; column <= Columns(basin); ++column)
        {
            if (Valid(basin, row, column))
            {
                owners[row][column] = current;
                if (--shares[current] == 0 && current > 0)
                {
                    --current;
                }
            }
        }
    }
    return owners;
}

// Pairs of the first instance's strip list of a row: runs of equal owners from the first cell
// inside the basin, nodata runs included.
inline int FirstInstancePairs(const std::vector<int>& ownerRow)
{
    int pairs = 0;
    int previous = -1;
    for (std::size_t column = 1; column < ownerRow.size(); ++column)
    {
        pairs += ownerRow[column] != previous ? 1 : 0;
        previous = ownerRow[column];
    }
    return pairs;
}

// First row whose strip list the exchange could not walk with several instances, else 0.
inline int FirstRowBeyondStripLimit(const std::vector<std::vector<int>>& owners, int ncols)
{
    for (std::size_t row = 1; row < owners.size(); ++row)
    {
        const int pairs = FirstInstancePairs(owners[row]);
        if (pairs > 0 && 2 * (pairs + 1) > ncols)
        {
            return static_cast<int>(row);
        }
    }
    return 0;
}

// The grids that CreateMpiRegions registers, kept for the life of the test.
class TestPool
{
public:
    TestPool(int nrows, int ncols) : nrows_(nrows), ncols_(ncols) {}
    GridRegistrar Registrar()
    {
        return [this](const char* name, int32_t firstRow, int32_t lastRow)
        {
            auto matrix = std::make_unique<TestMatrix>(nrows_, ncols_, firstRow, lastRow);
            double** rows = matrix->Rows();
            grids_[name] = std::move(matrix);
            return rows;
        };
    }
    double** Grid(const std::string& name) { return grids_.at(name)->Rows(); }
    bool Has(const std::string& name) const { return grids_.count(name) == 1; }

private:
    int nrows_;
    int ncols_;
    std::map<std::string, std::unique_ptr<TestMatrix>> grids_;
};

// Each instance reads its own speed file; the name carries the instance number.
inline std::string WriteSpeedFile(const std::string& content)
{
    const std::string name = "speed_" + std::to_string(Rank()) + ".dat";
    WriteTextFile(name, content);
    return name;
}

inline std::string SpeedText(double measure)
{
    std::ostringstream text;
    text << measure << "\n";
    return text.str();
}

// A basin divided among all instances with the given speed measures (one per instance).
struct Decomposed
{
    Decomposed(const Basin& drawn, const std::vector<double>& measures, DiagStream& diag)
        : basin(drawn),
          zone(ZoneGrid(drawn)),
          pool(Rows(drawn), Columns(drawn)),
          owners(ExpectedOwners(drawn, measures))
    {
        GridGeometry geometry;
        geometry.ncols = Columns(drawn);
        geometry.nrows = Rows(drawn);
        geometry.cellsize = 100.0;
        geometry.nodata_value = kNodata;
        decomposition = MakeDecomposition(geometry);
        const std::string speedFile = WriteSpeedFile(SpeedText(measures[Rank()]));
        grids = CreateMpiRegions(decomposition, zone.Rows(), pool.Registrar(), diag, speedFile);
        FillColumnRanges(decomposition, zone.Rows());
    }
    bool Own(int row, int column) const { return owners[row][column] == decomposition.instance; }
    // A cell of another instance that touches an own cell.
    bool Halo(int row, int column) const
    {
        const int owner = owners[row][column];
        if (owner < 0 || owner == decomposition.instance)
        {
            return false;
        }
        for (int r = std::max(row - 1, 1); r <= std::min(row + 1, Rows(basin)); ++r)
        {
            for (int c = std::max(column - 1, 1); c <= std::min(column + 1, Columns(basin)); ++c)
            {
                if (Own(r, c))
                {
                    return true;
                }
            }
        }
        return false;
    }
    // A matrix over this instance's rows: all rows on the first instance, held rows elsewhere.
    TestMatrix NewGrid(double fill) const
    {
        const bool whole = decomposition.instance == 0;
        return TestMatrix(Rows(basin), Columns(basin), whole ? 1 : FirstHeldRow(decomposition),
                          whole ? Rows(basin) : LastHeldRow(decomposition), fill);
    }
    TestStack NewStack(int levelCount, double fill) const
    {
        const bool whole = decomposition.instance == 0;
        return TestStack(Rows(basin), Columns(basin), whole ? 1 : FirstHeldRow(decomposition),
                         whole ? Rows(basin) : LastHeldRow(decomposition), levelCount, fill);
    }

    Basin basin;
    TestMatrix zone;
    TestPool pool;
    std::vector<std::vector<int>> owners;
    MpiDecomposition decomposition;
    MpiRegionGrids grids;
};

inline std::vector<double> EqualMeasures()
{
    return std::vector<double>(Size(), 1.0);
}

// Irregular basins: holes, a basin clear of the grid's edge, one that fills the edges, one whose
// rows hold so few cells that several instances share a row, and one with zone values below
// nodata in front of the first valid cell of a row.
struct NamedBasin
{
    const char* name;
    Basin basin;
};

inline const std::vector<NamedBasin>& Basins()
{
    // clang-format off
    static const std::vector<NamedBasin> basins = {
        {"holes inside, clear of the edge",
         {"................",
          "....1111........",
          "...111111.......",
          "..11..111122....",
          "..1122222222....",
          "...22.2222.22...",
          "....333333333...",
          ".....33..333....",
          "......3333......",
          "................"}},
        {"fills the grid's edges",
         {"1111111111",
          "1111111222",
          "1122222222",
          "3332222223",
          "3333333333"}},
        {"few cells per row",
         {"..1.......",
          "..11......",
          "...1......",
          "...22.....",
          "....2.....",
          "....22....",
          ".....3....",
          ".....33..."}},
        {"zone values below nodata",
         {"-..11111111.",
          "-11111111111",
          "..-111111111",
          "1111-1111111"}},
    };
    // clang-format on
    return basins;
}

}  // namespace tarnutest
