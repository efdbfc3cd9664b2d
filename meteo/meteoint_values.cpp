// The methods' values at a cell or a point: inverse distance weighting, nearest station,
// elevation profile and scenario rows, and the interpolated value at any point of the grid.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/gridpool.h"
#include "meteo/meteoint.h"

namespace interpolationsetup
{

PointCell CellOfPoint(double x, double y, double xllcorner, double yllcorner, double cellsize,
                      int nrows, int ncols)
{
    // Clamped as doubles, so that a point far off the grid (the nodata point) cannot overflow.
    double row = nrows - std::trunc((y - yllcorner) / cellsize);
    double column = std::trunc((x - xllcorner) / cellsize) + 1.0;
    row = !(row >= 1.0) ? 1.0 : std::min(row, static_cast<double>(nrows));
    column = !(column >= 1.0) ? 1.0 : std::min(column, static_cast<double>(ncols));
    return PointCell{static_cast<int>(row), static_cast<int>(column)};
}

double CellOnAnyInstance(const double* const* grid, int heldFirst, int heldLast, int row,
                         int column, double nodata, const double* const* owner, double instance)
{
    constexpr double kNone = -std::numeric_limits<double>::max();
    double local = kNone;
    if (grid != nullptr && row >= heldFirst && row <= heldLast && grid[row] != nullptr &&
        (owner == nullptr || owner[row][column] == instance))
    {
        local = grid[row][column];
    }
    int instances = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &instances);
    double value = local;
    if (instances > 1)
    {
        // Every instance that holds the row has read the same cell from the same file.
        MPI_Allreduce(&local, &value, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    }
    return value == kNone ? nodata : value;
}

}  // namespace interpolationsetup

double meteointerpol::IdwValue(int file, double* work, double x, double y)
{
    return interpolationkernel::InverseDistanceValue(StationView(file, false), IdwView(), 1.0, x, y,
                                                     work);
}

double meteointerpol::IdwAnisoValue(int file, double* work, double xRotated, double yRotated)
{
    return interpolationkernel::InverseDistanceValue(StationView(file, true), IdwView(),
                                                     anisotropyRatio_, xRotated, yRotated, work);
}

double meteointerpol::NearestStationValue(int file, double* work, double x, double y)
{
    return interpolationkernel::NearestStationValue(StationView(file, false), section_.nodata, x, y,
                                                    work);
}

double meteointerpol::ScenarioValue(int row, int column, double x, double y)
{
    if (section_.szenMeth == 5 || section_.szenMeth == 6)
    {
        // A grid's own nodata is at most the model's (the reader refuses others).
        const double value = scenarioGrid_[row][column];
        return value > nodata ? value : interpolationkernel::NeutralScenario(section_.szenMeth);
    }
    const int rows = static_cast<int>(section_.scenarioRows.size()) - 1;
    return interpolationkernel::NearestScenarioValue(section_.scenarioRows.data(), rows, x, y);
}

double meteointerpol::NearestWithLapseRate(double x, double y, double z, double lapseRate,
                                           double inversionHeight, double upperLapseRate)
{
    const StationFile& file = *stationFiles_[0];
    regressionkernel::LapseRateSettings settings;
    settings.lapseRate = lapseRate;
    settings.inversionHeight = inversionHeight;
    settings.upperLapseRate = upperLapseRate;
    settings.pType = section_.pTypeFlag != 0;
    settings.nodata = section_.nodata;
    return regressionkernel::NearestWithLapseRate(settings, file.StationCount(), file.Values(),
                                                  file.Altitudes(), file.X(), file.Y(), x, y, z);
}

regressionkernel::LapseRateSettings meteointerpol::LapseRateView() const
{
    regressionkernel::LapseRateSettings settings;
    settings.lapseRate = section_.lapseRate;
    // The inversion takes part only with a fixed upper lapse rate.
    if (section_.fixedUpperLapseRate > -9998.0)
    {
        settings.inversionHeight = section_.inversionHeight;
        settings.upperLapseRate = section_.fixedUpperLapseRate;
    }
    settings.pType = section_.pTypeFlag != 0;
    settings.nodata = section_.nodata;
    return settings;
}

double meteointerpol::RegressionValue(int, int, double x, double y, double z)
{
    return regressionkernel::ProfileValue(profile_, section_.nodata, nodata, x, y, z);
}

void meteointerpol::FitStationRegression(int file)
{
    const StationFile& stations = *stationFiles_[file];
    regressionkernel::FitSettings settings;
    settings.lowerInversion = section_.lowerInversion;
    settings.upperInversion = section_.upperInversion;
    settings.tolerance = section_.tolerance;
    settings.overlap = section_.overlap;
    settings.clusterRange = section_.clusterRange;
    settings.upperLapseRate = section_.upperLapseRate;
    settings.nodata = section_.nodata;
    profile_ = regressionkernel::FitProfile(settings, stations.StationCount(), stations.Values(),
                                            stations.Altitudes(), stations.X(), stations.Y());
}

double meteointerpol::Det3(const double* a, const double* b, const double* c)
{
    return a[1] * b[2] * c[3] + b[1] * c[2] * a[3] + c[1] * a[2] * b[3] - c[1] * a[3] * b[2] -
           a[1] * b[3] * c[2] - b[1] * a[2] * c[3];
}

void meteointerpol::GetRegressionCoefficients(int /*fileIndex*/, double& h1, double& h2, double* a,
                                              double* g)
{
    const int method = section_.method;
    if (method == 2 || method == 3 || method == 10 || method == 11)
    {
        h1 = profile_.h1;
        h2 = profile_.h2;
        for (int k = 0; k < 4; ++k)
        {
            a[k] = profile_.a[static_cast<std::size_t>(k)];
            g[k] = profile_.g[static_cast<std::size_t>(k)];
        }
        return;
    }
    const double missing = -section_.nodata - 1.0;
    h1 = missing;
    h2 = missing;
    for (int k = 0; k < 4; ++k)
    {
        a[k] = missing;
        g[k] = missing;
    }
}

void meteointerpol::SetRegressionCoefficients(int /*fileIndex*/, const double* a, const double* g,
                                              double h2)
{
    const double lowest = -section_.nodata;
    if (profile_.c0 >= lowest && profile_.a[1] >= lowest && a[1] >= lowest)
    {
        profile_.c0 += a[1] - profile_.a[1];
    }
    for (int k = 0; k < 4; ++k)
    {
        profile_.a[static_cast<std::size_t>(k)] = a[k];
        profile_.g[static_cast<std::size_t>(k)] = g[k];
    }
    profile_.h2 = h2;
}

double meteointerpol::ValueAtPoint(double* work, double x, double y, double z)
{
    const int method = section_.method;
    const double lowest = -section_.nodata;
    if (section_.szenUse == 1)
    {
        if (section_.szenMeth == 5 || section_.szenMeth == 6)
        {
            LoadScenarioMonth();
        }
        else
        {
            PrepareScenarioRows();
        }
    }
    double xRotated = x;  // m
    double yRotated = y;  // m
    if (anisotropyRatio_ < 1.0 && x != nodata && y != nodata)
    {
        double rho = 0.0;
        interpolationsetup::RotatePoint(x, y, xllcorner, yllcorner, anisotropySlope_, xRotated,
                                        yRotated, rho);
    }
    const interpolationsetup::PointCell cell =
        interpolationsetup::CellOfPoint(x, y, xllcorner, yllcorner, cellsize, nrows, ncols);
    const auto pointIdw = [&]()
    {
        return anisotropyRatio_ < 1.0 ? IdwAnisoValue(0, work, xRotated, yRotated)
                                      : IdwValue(0, work, xRotated, yRotated);
    };

    // The point's cell may lie in rows this instance does not hold, and its value must be the
    // same on every instance: nothing below reads a per-cell grid of the instance. Methods 5 and
    // 6 choose the corner stations for the point itself, method 6 takes the point's own
    // elevation, and methods 7 and 8 the station nearest to the point itself (method 8 with the
    // second file's nearest value times the elevation), which is also where the point lies in the
    // frame of the plain station coordinates.
    double value = lowest - 1.0;
    switch (method)
    {
        case 1:
            value = pointIdw();
            break;
        case 2:
        case 10:
            value = RegressionValue(0, 0, x, y, z);
            break;
        case 3:
        case 11:
        {
            const double idw = pointIdw();
            const double regression = RegressionValue(0, 0, x, y, z);
            if (idw >= lowest && regression >= lowest)
            {
                value = section_.idwFraction * idw + (1.0 - section_.idwFraction) * regression;
            }
            else if (idw >= lowest)
            {
                value = idw;
            }
            else if (regression >= lowest)
            {
                value = regression;
            }
            break;
        }
        case 4:
        case 7:
            value = NearestStationValue(0, work, x, y);
            break;
        case 8:
            value = WithElevationTerm(NearestStationValue(0, work, x, y),
                                      NearestStationValue(1, work, x, y), z);
            break;
        case 5:
            value = BilinearMeshValue(0, 0, 0, work, xRotated, yRotated);
            break;
        case 6:
            value = WithElevationTerm(BilinearMeshValue(0, 0, 0, work, xRotated, yRotated),
                                      BilinearMeshValue(1, 0, 0, work, xRotated, yRotated), z);
            break;
        case 9:
        {
            // The cell as the instance that computes it has it. The others hold it as nodata or,
            // outside their column ranges, as read and unprocessed, so that any of them would
            // make the value depend on the decomposition. A cell outside the basin, or one the
            // grid gives no value, has none (nodata itself would pass for a value where N is at
            // least its size, and the limits would turn it into one).
            if (regionsGrid_ == nullptr)
            {
                regionsGrid_ = gridPool[GetGridIndex("MPIRegions")].data;
            }
            value = interpolationsetup::CellOnAnyInstance(
                result_, std::max(resultFirstRow_, firstRow), std::min(resultLastRow_, lastRow),
                cell.row, cell.column, nodata, regionsGrid_, static_cast<double>(rank));
            if (value == nodata)
            {
                value = lowest - 1.0;
            }
            break;
        }
        case 12:
            value =
                section_.fixedUpperLapseRate > -9998.0
                    ? NearestWithLapseRate(x, y, z, section_.lapseRate, section_.inversionHeight,
                                           section_.fixedUpperLapseRate)
                    : NearestWithLapseRate(x, y, z, section_.lapseRate, -9999.0, -9999.0);
            break;
        default:
            break;
    }
    if (value < lowest)
    {
        return value;
    }
    value *= section_.scalingFactor;
    value = interpolationkernel::ApplyLimits(
        value, interpolationkernel::Limits{section_.limit[1], section_.limit[2], section_.limit[3],
                                           section_.limit[4]});
    if (section_.szenUse == 1)
    {
        double scenario = 0.0;
        if (section_.szenMeth == 5 || section_.szenMeth == 6)
        {
            // Outside the basin and where the grid has no value the scenario changes nothing.
            scenario = interpolationsetup::CellOnAnyInstance(scenarioGrid_, firstRow, lastRow,
                                                             cell.row, cell.column, nodata);
            if (!(scenario > nodata))
            {
                scenario = interpolationkernel::NeutralScenario(section_.szenMeth);
            }
        }
        else
        {
            scenario = interpolationkernel::NearestScenarioValue(
                section_.scenarioRows.data(), static_cast<int>(section_.scenarioRows.size()) - 1, x,
                y);
        }
        value = interpolationkernel::ApplyScenario(value, section_.szenMeth, scenario);
    }
    return value;
}
