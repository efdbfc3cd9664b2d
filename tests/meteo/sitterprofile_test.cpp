#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "meteo/meteoint.h"
#include "tests/meteo/interpolationfixture.h"

namespace
{

using meteotest::kG;
using tarnutest::TestMatrix;

// An ASCII grid as the example stores it: the six header lines, then the rows from the north.
struct AsciiGrid
{
    int ncols = 0;
    int nrows = 0;
    double xllcorner = 0.0;  // m
    double yllcorner = 0.0;  // m
    double cellsize = 0.0;   // m
    double nodata = 0.0;
    std::vector<double> cells;  // row after row
    double At(int row, int column) const
    {
        return cells[static_cast<std::size_t>(row - 1) * ncols + (column - 1)];
    }
};

AsciiGrid ReadAsciiGrid(const std::string& path)
{
    std::ifstream in(path);
    AsciiGrid grid;
    std::string key;
    in >> key >> grid.ncols >> key >> grid.nrows >> key >> grid.xllcorner >> key >>
        grid.yllcorner >> key >> grid.cellsize >> key >> grid.nodata;
    double value = 0.0;
    while (in >> value)
    {
        grid.cells.push_back(value);
    }
    return grid;
}

// The example's eight stations are elevation bands whose values are a straight line in height,
// written with three decimals. Method 10, as the example runs it, must put every cell of a day on
// the line through them: at the cell's own elevation, with no trend across the basin.
class SitterProfileTest : public tarnutest::TempDirTest
{
};

TEST_F(SitterProfileTest, EveryCellOfADayLiesOnTheLineThroughTheBandStations)
{
    const char* source = std::getenv("TARNU_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run through ctest, which sets TARNU_SOURCE_DIR";
    const std::string input = std::string(source) + "/examples/sitter/input/";
    const AsciiGrid dem = ReadAsciiGrid(input + "dem.asc");
    ASSERT_EQ(dem.cells.size(), static_cast<std::size_t>(dem.ncols) * dem.nrows);
    const int nrows = dem.nrows;
    const int ncols = dem.ncols;

    std::ostringstream console;
    DiagStream diag(&console, dir_.File("diag.xml"), 1);
    auto grid = [&](double fill) { return TestMatrix(nrows, ncols, 1, nrows, fill); };
    TestMatrix zone = grid(kG), elevation = grid(kG), area = grid(1.0), x = grid(kG), y = grid(kG),
               regions = grid(kG);
    for (int row = 1; row <= nrows; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            const double z = dem.At(row, column);
            const bool basin = z != dem.nodata;
            zone.Rows()[row][column] = basin ? 1.0 : kG;
            regions.Rows()[row][column] = basin ? 0.0 : kG;
            elevation.Rows()[row][column] = z;
            x.Rows()[row][column] = dem.xllcorner + (column - 1) * dem.cellsize;
            y.Rows()[row][column] = dem.yllcorner + (nrows - row) * dem.cellsize;
        }
    }
    std::vector<GridPoolEntry> pool(kGridPoolSize);
    meteotest::PoolFiller filler(&diag, pool.data(), nrows, ncols);
    filler.Add(1, "zones.asc", zone.Rows(), 1, nrows);
    filler.Add(2, "elevation", elevation.Rows(), 1, nrows);
    filler.Add(3, "RelCellArea", area.Rows(), 1, nrows);
    filler.Add(4, "CoordX", x.Rows(), 1, nrows);
    filler.Add(5, "CoordY", y.Rows(), 1, nrows);
    filler.Add(6, "MPIRegions", regions.Rows(), 1, nrows);

    ZoneRecord zones[2] = {ZoneRecord{0, 0, 0, 1.0, 0}, ZoneRecord{0, 0, 1.0, 1.0, 0}};
    int zoneIndex[2] = {0, 1};
    struct Case
    {
        const char* variable;
        const char* file;
        double offStations;  // how far the stations may lie off their line
        double offCells;     // how far the cells may
    };
    // Temperatures are written exactly on their line (steps of 1.5 K per band). Precipitation is
    // rounded to three decimals: the line moves with the rounding, and the trend plane, fitted to
    // the residuals of stations that stand nearly in a row, carries it across the basin.
    const Case cases[] = {{"temperature", "temperature.dat", 1e-12, 1e-9},
                          {"precipitation", "precipitation.dat", 5e-4 + 1e-12, 2e-3}};
    for (const Case& c : cases)
    {
        // Four weeks of winter, with days of rain and of snow, and four of summer.
        for (const long month : {1L, 7L})
        {
            SCOPED_TRACE(std::string(c.variable) + ", month " + std::to_string(month));
            meteotest::Section section;
            section.method = 10;
            // The example's method line: one line through the stations above 0 m.
            section.fileLines = input + c.file + "\n0 3000 100 0 10\n";
            tarnutest::WriteTextFile("control.txt", section.Text(c.variable));
            meteotest::Setting setting;
            setting.nrows = nrows;
            setting.ncols = ncols;
            setting.cellsize = dem.cellsize;
            setting.lastRow = nrows;
            setting.zones = zones;
            setting.zoneCount = 1;
            setting.zoneIndex = zoneIndex;
            setting.maxZone = 1;
            setting.name = c.variable;
            setting.xllcorner = dem.xllcorner;
            setting.yllcorner = dem.yllcorner;
            setting.startYear = 1990;
            setting.startMonth = month;
            setting.startDay = 1;
            setting.startHour = 24;
            int status = -1;
            std::unique_ptr<meteointerpol> object =
                meteotest::MakeInterpolation(status, diag, pool.data(), setting);
            ASSERT_EQ(status, 0) << console.str();
            for (int day = 1; day <= 28; ++day)
            {
                SCOPED_TRACE("day " + std::to_string(day));
                const StationFile& file = object->FirstStationFile();
                ASSERT_EQ(file.StationCount(), 8);
                // The least-squares line through the stations, and how far they lie off it: no
                // more than the rounding of their values.
                double sz = 0.0, sv = 0.0, szz = 0.0, szv = 0.0;
                for (int k = 1; k <= 8; ++k)
                {
                    sz += file.Altitudes()[k];
                    sv += file.Values()[k];
                    szz += file.Altitudes()[k] * file.Altitudes()[k];
                    szv += file.Altitudes()[k] * file.Values()[k];
                }
                const double slope = (8 * szv - sz * sv) / (8 * szz - sz * sz);
                const double intercept = (sv - slope * sz) / 8;
                for (int k = 1; k <= 8; ++k)
                {
                    ASSERT_LE(std::fabs(file.Values()[k] - intercept - slope * file.Altitudes()[k]),
                              c.offStations)
                        << "station " << k;
                }

                object->FitStationRegression(0);
                long hour = 0, d = 0, m = 0, year = 0;
                object->GetDataDate(hour, d, m, year);
                object->InterpolateStep(hour, d, m, year);
                double farthest = 0.0;  // from the line, over the cells
                for (int row = 1; row <= nrows; ++row)
                {
                    for (int column = 1; column <= ncols; ++column)
                    {
                        const double z = dem.At(row, column);
                        if (z == dem.nodata)
                        {
                            continue;
                        }
                        const double cell = pool[meteotest::kResultIndex].data[row][column];
                        farthest = std::max(farthest, std::fabs(cell - intercept - slope * z));
                    }
                }
                // The cells span 775 to 2414 m, beyond the stations at both ends.
                EXPECT_LE(farthest, c.offCells) << "largest distance from the line";
                object->AdvanceInput();
            }
            object->ReleaseModule();
        }
    }
    filler.FreeAll();
}

}  // namespace
