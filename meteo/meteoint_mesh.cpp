// The station mesh of methods 5 to 8: its direction, the corner stations of the cells (methods 5
// and 6), the mesh of columns and its splines (methods 7 and 8).
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "meteo/meteoint.h"
#include "meteo/tsplines.h"

void meteointerpol::PrepareMesh()
{
    const int method = section_.method;
    if (method < 5 || method > 8)
    {
        return;
    }
    const StationFile& file = *stationFiles_[0];
    const stationmesh::MeshDirection direction =
        stationmesh::EstimateMeshDirection(file.StationCount(), file.X(), file.Y());
    anisotropySlope_ = direction.slope;  // degrees until the set-up converts it
    anisotropyRatio_ = direction.ratio;
}

void meteointerpol::WarnStationPlaces() const
{
    // Beyond this distance from the grid's edge a station is no neighbour of any cell.
    constexpr double kFarOutside = 100000.0;  // m
    const StationFile& file = *stationFiles_[0];
    const int n = file.StationCount();
    const double* x = file.X();
    const double* y = file.Y();
    const double east = xllcorner + ncols * cellsize;   // m
    const double north = yllcorner + nrows * cellsize;  // m
    int far = 0;
    int farthest = 0;
    double farthestDistance = 0.0;  // m
    bool onePlace = n > 1;
    for (int k = 1; k <= n; ++k)
    {
        const double dx = std::max({xllcorner - x[k], 0.0, x[k] - east});
        const double dy = std::max({yllcorner - y[k], 0.0, y[k] - north});
        const double distance = std::hypot(dx, dy);
        if (distance > kFarOutside)
        {
            ++far;
            if (distance > farthestDistance)
            {
                farthest = k;
                farthestDistance = distance;
            }
        }
        onePlace = onePlace && x[k] == x[1] && y[k] == y[1];
    }
    if (far > 0)
    {
        *diagnostics << "WARNING: " << far << " station(s) of " << variableName_ << " in "
                     << file.Path() << " lie more than 100 km outside the grid (x "
                     << ValueText(xllcorner) << " to " << ValueText(east) << ", y "
                     << ValueText(yllcorner) << " to " << ValueText(north)
                     << "), the farthest, station " << farthest << ", at x "
                     << ValueText(x[farthest]) << ", y " << ValueText(y[farthest]) << ", "
                     << ValueText(std::round(farthestDistance / 1000.0))
                     << " km beyond its edge: are the coordinates in the grids' map units? They "
                        "are taken as given"
                     << DiagStream::kEndEntry;
    }
    if (onePlace)
    {
        *diagnostics << "WARNING: all " << n << " stations of " << variableName_ << " in "
                     << file.Path() << " stand at one place (x " << ValueText(x[1]) << ", y "
                     << ValueText(y[1])
                     << "): every cell lies equally far from each of them, so that no value "
                        "depends on where a cell lies (inverse distance weighting gives their "
                        "mean, the nearest station is always the first that reports)"
                     << DiagStream::kEndEntry;
    }
}

void meteointerpol::WarnStationElevations() const
{
    const int method = section_.method;
    if (method != 10 && method != 11 && method != 12)
    {
        return;
    }
    const StationFile& file = *stationFiles_[0];
    const int n = file.StationCount();
    const double* z = file.Altitudes();
    double low = 0.0;
    double high = 0.0;
    for (int k = 1; k <= n; ++k)
    {
        low = k == 1 ? z[k] : std::min(low, z[k]);
        high = k == 1 ? z[k] : std::max(high, z[k]);
    }
    if (n >= 1 && (method == 10 || method == 11) && high == low)
    {
        *diagnostics << "WARNING: "
                     << (n == 1 ? std::string("the only station")
                                : "all " + std::to_string(n) + " stations")
                     << " of " << variableName_ << " in " << file.Path()
                     << (n == 1 ? " stands" : " stand") << " at " << ValueText(low)
                     << " m: the elevation profile of method " << method
                     << " fitted to them has no gradient, and every elevation takes the stations' "
                        "mean value at each step"
                     << (method == 11 ? " (and the inverse distance weighting of the residuals)"
                                      : "")
                     << DiagStream::kEndEntry;
    }
    WarnStationsOffTheirCells();
}

void meteointerpol::WarnStationsOffTheirCells() const
{
    // A station lies within half a cell's diagonal of its cell's centre: on a 250 m grid 177 m,
    // over which even the steepest cells of the Alps (45 degrees on average) rise by less than
    // 200 m. Beyond 500 m the altitude or the elevation model is in another unit (feet, km) or
    // the station stands in the wrong place; each profile method takes the cells' values at their
    // elevations from the stations' as given.
    constexpr double kOffCell = 500.0;  // m
    const StationFile& file = *stationFiles_[0];
    const int n = file.StationCount();
    const double* z = file.Altitudes();
    const double* x = file.X();
    const double* y = file.Y();
    // The elevation model at each station's cell, from the instance that holds its row; stations
    // outside the grid or on a cell without elevation are not compared.
    const double none = -std::numeric_limits<double>::infinity();
    std::vector<double> cellElevation(static_cast<std::size_t>(n) + 1, none);  // m
    std::vector<int> cellRow(static_cast<std::size_t>(n) + 1, 0);
    std::vector<int> cellColumn(static_cast<std::size_t>(n) + 1, 0);
    for (int k = 1; k <= n; ++k)
    {
        const double column = std::floor((x[k] - xllcorner) / cellsize) + 1.0;
        const double row = std::floor((yllcorner + nrows * cellsize - y[k]) / cellsize) + 1.0;
        if (!(column >= 1.0 && column <= ncols && row >= 1.0 && row <= nrows))
        {
            continue;
        }
        cellRow[static_cast<std::size_t>(k)] = static_cast<int>(row);
        cellColumn[static_cast<std::size_t>(k)] = static_cast<int>(column);
        const int r = static_cast<int>(row);
        const int c = static_cast<int>(column);
        if (r >= firstRow && r <= lastRow && elevation_[r][c] != nodata)
        {
            cellElevation[static_cast<std::size_t>(k)] = elevation_[r][c];
        }
    }
    std::vector<double> allElevations(cellElevation.size(), none);
    MPI_Allreduce(cellElevation.data(), allElevations.data(), n + 1, MPI_DOUBLE, MPI_MAX,
                  MPI_COMM_WORLD);
    int off = 0;
    int farthest = 0;
    double farthestDifference = 0.0;  // m
    for (int k = 1; k <= n; ++k)
    {
        const double dem = allElevations[static_cast<std::size_t>(k)];
        const double difference = std::abs(z[k] - dem);
        if (dem == none || !(difference > kOffCell))
        {
            continue;
        }
        ++off;
        if (difference > farthestDifference)
        {
            farthest = k;
            farthestDifference = difference;
        }
    }
    if (off == 0)
    {
        return;
    }
    const std::size_t f = static_cast<std::size_t>(farthest);
    const char* demFile = gridPool[2].fileName != nullptr ? gridPool[2].fileName : "";
    *diagnostics << "WARNING: " << off << " of the " << n << " station(s) of " << variableName_
                 << " in " << file.Path() << " stand more than " << ValueText(kOffCell)
                 << " m above or below the elevation model " << demFile
                 << " at their cells, the farthest, " << file.StationText(farthest) << ", at "
                 << ValueText(z[farthest]) << " m on a cell of "
                 << ValueText(std::round(allElevations[f] * 100.0) / 100.0) << " m (row "
                 << cellRow[f] << ", column " << cellColumn[f]
                 << "): are the station altitudes and the elevation model both in metres, and "
                    "the stations where their coordinates say? Method "
                 << section_.method
                 << " takes each cell's value at its elevation from them as given"
                 << DiagStream::kEndEntry;
}

void meteointerpol::WarnMeshOnOneLine() const
{
    const StationFile& file = *stationFiles_[0];
    const int n = file.StationCount();
    bool onePlace = true;
    for (int k = 2; k <= n; ++k)
    {
        onePlace = onePlace && file.X()[k] == file.X()[1] && file.Y()[k] == file.Y()[1];
    }
    // In the frame turned by the mesh direction a mesh of one line has no station above or
    // beside another; stations all at one place have their own WARNING.
    if (n < 2 || onePlace || (spacing_.horizontal >= 0.0 && spacing_.vertical >= 0.0))
    {
        return;
    }
    *diagnostics << "WARNING: the " << n << " stations of " << variableName_ << " in "
                 << file.Path() << " lie on one line, a mesh of a single "
                 << (spacing_.vertical < 0.0 ? "row" : "column") << ": "
                 << (section_.method <= 6
                         ? "no cell lies in a box of four stations, and every cell takes inverse "
                           "distance weighting"
                         : "the splines have no station across the line to pass through, and "
                           "the values of every cell rest on that line alone")
                 << DiagStream::kEndEntry;
}

void meteointerpol::CheckMeshStations()
{
    constexpr double kFarthest = 1e9;  // m
    const StationFile& file = *stationFiles_[0];
    const int n = file.StationCount();
    const double* x = file.X();
    const double* y = file.Y();
    // Within a million kilometres: beyond, the mesh's spacings and splines lose their digits.
    const ValueRange coordinate{-kFarthest, kFarthest, "m"};
    const std::string place = FilePlace(file.Path());
    for (int k = 1; k <= n; ++k)
    {
        const std::string station = "station " + std::to_string(k) + " of " + variableName_;
        CheckRange(*diagnostics, place, "x of " + station, x[k], coordinate, kStationMesh);
        CheckRange(*diagnostics, place, "y of " + station, y[k], coordinate, kStationMesh);
    }
    // Sorted by place (file order within a place), stations at one place are neighbours. Such
    // stations divide by no distance anywhere: the spacing passes over them (neither above nor to
    // the right), the direction to a neighbour at no distance is 0 degrees, and the box rule and
    // the nearest-station search find the first of them alone.
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k)
    {
        order[static_cast<std::size_t>(k - 1)] = k;
    }
    std::sort(order.begin(), order.end(),
              [&](int a, int b)
              { return x[a] != x[b] ? x[a] < x[b] : (y[a] != y[b] ? y[a] < y[b] : a < b); });
    meshTwins_.clear();
    int first = order.empty() ? 0 : order.front();
    for (std::size_t i = 1; i < order.size(); ++i)
    {
        const int k = order[i];
        if (x[k] == x[first] && y[k] == y[first])
        {
            meshTwins_.push_back({first, k});
            continue;
        }
        first = k;
    }
    std::sort(meshTwins_.begin(), meshTwins_.end(),
              [](const StationTwin& a, const StationTwin& b) { return a.later < b.later; });
    if (!meshTwins_.empty() && (section_.method == 5 || section_.method == 6))
    {
        WarnMeshTwins();
    }
}

void meteointerpol::WarnMeshTwins() const
{
    const StationFile& file = *stationFiles_[0];
    const StationTwin& twin = meshTwins_.front();
    const int n = file.StationCount();
    const double* x = file.X();
    const double* y = file.Y();
    std::string text = "stations " + std::to_string(twin.first) + " and " +
                       std::to_string(twin.later) + " of " + variableName_ + " in " + file.Path() +
                       " stand at one place (x " + NumberText(x[twin.first]) + ", y " +
                       NumberText(y[twin.first]) + "): interpolation method " +
                       std::to_string(section_.method) + " takes station " +
                       std::to_string(twin.first) + " as the mesh point there; station " +
                       std::to_string(twin.later) +
                       " counts only where a cell falls back to inverse distance weighting (a "
                       "corner missing or without a value)";
    if (meshTwins_.size() > 1)
    {
        text += "; " + std::to_string(meshTwins_.size() - 1) +
                " more station(s) stand at the place of an earlier one";
    }
    // A station's neighbour at its own place lies at 0 degrees: enough of them can outvote the
    // mesh's own direction, and the boxes then miss the mesh.
    std::vector<double> keptX(1, 0.0);
    std::vector<double> keptY(1, 0.0);
    std::size_t next = 0;
    for (int k = 1; k <= n; ++k)
    {
        if (next < meshTwins_.size() && meshTwins_[next].later == k)
        {
            ++next;
            continue;
        }
        keptX.push_back(x[k]);
        keptY.push_back(y[k]);
    }
    const stationmesh::MeshDirection with = stationmesh::EstimateMeshDirection(n, x, y);
    const stationmesh::MeshDirection without = stationmesh::EstimateMeshDirection(
        static_cast<int>(keptX.size()) - 1, keptX.data(), keptY.data());
    // Below a degree a neighbour one spacing away moves by under 2 % of the spacing, well within
    // the boxes' quarter: not worth a word.
    constexpr double kNotableTurn = 1.0;  // degrees
    if (std::fabs(with.slope - without.slope) > kNotableTurn)
    {
        text += "; as neighbours at 0 degrees they turn the mesh direction to " +
                NumberText(with.slope) + " degrees instead of " + NumberText(without.slope);
    }
    *diagnostics << "WARNING: " << text << DiagStream::kEndEntry;
}

void meteointerpol::FailMeshTwins(const std::vector<std::deque<int>>& columns)
{
    const StationTwin& twin = meshTwins_.front();
    const StationFile& file = *stationFiles_[0];
    std::size_t firstLength = 0;
    std::size_t laterLength = 0;
    for (const std::deque<int>& column : columns)
    {
        for (int station : column)
        {
            if (station == twin.first)
            {
                firstLength = column.size();
            }
            if (station == twin.later)
            {
                laterLength = column.size();
            }
        }
    }
    const std::string place =
        "stations " + std::to_string(twin.first) + " and " + std::to_string(twin.later) + " of " +
        variableName_ + " in " + file.Path() + " stand at one place (x " +
        NumberText(file.X()[twin.first]) + ", y " + NumberText(file.Y()[twin.first]) +
        "): station " + std::to_string(twin.later) + " is left out of the column of station " +
        std::to_string(twin.first) + " and begins a column of its own (" +
        std::to_string(laterLength) + " against " + std::to_string(firstLength) + " stations)";
    bool equal = true;
    for (const std::deque<int>& column : columns)
    {
        equal = equal && column.size() == columns.front().size();
    }
    if (!equal)
    {
        Fail(kStationMesh,
             "Error converting the station coordinates into a grid:\nThe actual version of "
             "Tarnu-Qov accepts only station meshs\nwith an equal number of more or less equally "
             "spaced stations\nin each column, whereas the total number of both, rows \nand "
             "columns, are each virtually unlimited\n(" +
                 place + ")\n");
    }
    // Columns of equal length (a mesh of one row, where every station is a column): the two
    // columns meet at that place, where a spline along the mesh rows would divide by their
    // distance 0.
    Fail(kSplineCoordinates,
         place +
             ": the two mesh columns meet there, and no spline along the mesh rows passes "
             "two columns at one place");
}

stationmesh::MeshFrame meteointerpol::MeshView() const
{
    stationmesh::MeshFrame mesh;
    mesh.n = stationFiles_[0]->StationCount();
    mesh.x = rotatedX_[0];
    mesh.y = rotatedY_[0];
    mesh.horizontal = spacing_.horizontal;
    mesh.vertical = spacing_.vertical;
    mesh.tolerance = boxTolerance_;
    return mesh;
}

int meteointerpol::FindStationInBox(double xc, double yc, double dx1, double dx2, double dy1,
                                    double dy2)
{
    return stationmesh::FindStationInBox(MeshView(), xc, yc, dx1, dx2, dy1, dy2);
}

void meteointerpol::ChooseLookupStations(int /*fileCount*/)
{
    // Both files hold the same stations at the same places (checked when the second was read),
    // and the corners are always the first file's: one form per cell serves both. Its place in
    // the box is the geometry's, so that a step only weighs the corners' values.
    const Matrix regions = gridPool[GetGridIndex("MPIRegions")].data;
    const double instance = rank;
    const stationmesh::MeshFrame mesh = MeshView();
    const std::size_t rowLength = static_cast<std::size_t>(ncols) + 1;
    lookupStations_.assign(
        static_cast<std::size_t>(std::max(lastRow - firstRow + 1, 0)) * rowLength,
        stationmesh::BilinearCell{});
    *diagnostics << "choosing look-up-stations...";
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            if (zoneGrid_[row][column] == nodata || regions[row][column] != instance)
            {
                continue;
            }
            lookupStations_[static_cast<std::size_t>(row - firstRow) * rowLength +
                            static_cast<std::size_t>(column)] =
                stationmesh::PrepareBilinearCell(
                    stationmesh::ChooseCorners(mesh, coordX_[row][column], coordY_[row][column]),
                    mesh.x, mesh.y, coordX_[row][column], coordY_[row][column]);
        }
        *diagnostics << ".";
    }
    *diagnostics << DiagStream::kEndEntry;
}

double meteointerpol::BilinearMeshValue(int file, int row, int column, double* work,
                                        double xRotated, double yRotated)
{
    const double* values = stationFiles_[file]->Values();
    const double lowest = -section_.nodata;
    double value = 0.0;
    const bool has = row == 0
                         ? stationmesh::BilinearValue(
                               stationmesh::ChooseCorners(MeshView(), xRotated, yRotated), values,
                               rotatedX_[file], rotatedY_[file], lowest, xRotated, yRotated, value)
                         : stationmesh::BilinearCellValue(
                               lookupStations_[static_cast<std::size_t>(row - firstRow) *
                                                   (static_cast<std::size_t>(ncols) + 1) +
                                               static_cast<std::size_t>(column)],
                               values, lowest, value);
    if (has)
    {
        return value;
    }
    return IdwAnisoValue(file, work, xRotated, yRotated);
}

void meteointerpol::BuildStationMesh()
{
    const stationmesh::MeshFrame mesh = MeshView();
    const int n = mesh.n;
    std::vector<char> taken(static_cast<std::size_t>(n) + 1, 0);
    std::vector<std::deque<int>> columns;
    int left = n;  // stations not yet in a column
    while (left > 0)
    {
        // The westernmost free station begins the next column, which runs down from it and then
        // up from it, top first.
        int start = 0;
        for (int k = 1; k <= n; ++k)
        {
            if (taken[k] == 0 && (start == 0 || mesh.x[k] < mesh.x[start]))
            {
                start = k;
            }
        }
        std::deque<int> column;
        for (int s = start; s != 0 && taken[s] == 0; s = stationmesh::Below(mesh, s))
        {
            taken[s] = 1;
            --left;
            column.push_back(s);
        }
        for (int s = stationmesh::Above(mesh, start); s != 0 && taken[s] == 0;
             s = stationmesh::Above(mesh, s))
        {
            taken[s] = 1;
            --left;
            column.push_front(s);
        }
        columns.push_back(std::move(column));
    }
    if (columns.empty())
    {
        return;
    }
    // The box rule finds the first of two stations at one place alone, so the later one begins a
    // column of its own: the columns differ in length, or two of them meet at that place.
    if (!meshTwins_.empty())
    {
        FailMeshTwins(columns);
    }
    for (const std::deque<int>& column : columns)
    {
        if (column.size() == columns.front().size())
        {
            continue;
        }
        Fail(kStationMesh,
             "Error converting the station coordinates into a grid:\nThe actual version of "
             "Tarnu-Qov accepts only station meshs\nwith an equal number of more or less equally "
             "spaced stations\nin each column, whereas the total number of both, rows \nand "
             "columns, are each virtually unlimited\n(stations of " +
                 variableName_ + " in " + stationFiles_[0]->Path() + ": " +
                 std::to_string(columns.front().size()) + " in the column topped by station " +
                 std::to_string(columns.front().front()) + ", " + std::to_string(column.size()) +
                 " in the column topped by station " + std::to_string(column.front()) + ")\n");
    }

    meshRows_ = static_cast<int>(columns.front().size());
    meshColumns_ = static_cast<int>(columns.size());
    meshStation_.assign(static_cast<std::size_t>(meshRows_) * meshColumns_, 0);
    meshX_ = matrix(1, meshRows_, 1, meshColumns_, meshRows_);
    meshY_ = matrix(1, meshRows_, 1, meshColumns_, meshRows_);
    meshValues_ = matrix(1, meshRows_, 1, meshColumns_, meshRows_);
    meshSecond_ = matrix(1, meshRows_, 1, meshColumns_, meshRows_);
    for (int c = 1; c <= meshColumns_; ++c)
    {
        for (int r = 1; r <= meshRows_; ++r)
        {
            const int station =
                columns[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(r - 1)];
            meshStation_[static_cast<std::size_t>(r - 1) * meshColumns_ +
                         static_cast<std::size_t>(c - 1)] = station;
            meshX_[r][c] = mesh.x[station];
            meshY_[r][c] = mesh.y[station];
        }
    }
    TSplines::Mesh splineMesh;
    splineMesh.x = meshX_;
    splineMesh.y = meshY_;
    splineMesh.rows = meshRows_;
    splineMesh.columns = meshColumns_;
    TSplines::ModelGrid grid;
    grid.x = coordX_;
    grid.y = coordY_;
    grid.zone = zoneGrid_;
    grid.firstRow = firstRow;
    grid.lastRow = lastRow;
    grid.ncols = ncols;
    grid.cellsize = cellsize;
    grid.nodata = nodata;
    splines_ = std::make_unique<TSplines>(diagnostics, splineMesh, grid);
    for (int file = 0; file < (section_.method == 8 ? 2 : 1); ++file)
    {
        splineNodes_[static_cast<std::size_t>(file)].assign(splines_->NodeCount(), nodata);
    }
}

void meteointerpol::FillMeshValues(int file)
{
    const double* values = stationFiles_[file]->Values();
    const double lowest = -section_.nodata;
    for (int r = 1; r <= meshRows_; ++r)
    {
        for (int c = 1; c <= meshColumns_; ++c)
        {
            const double value =
                values[meshStation_[static_cast<std::size_t>(r - 1) * meshColumns_ +
                                    static_cast<std::size_t>(c - 1)]];
            meshValues_[r][c] = value >= lowest ? value : TSplines::kMeshNodata;
        }
    }
}

void meteointerpol::EvaluateSplineGrids()
{
    if (!splines_)
    {
        return;
    }
    for (int file = 0; file < (section_.method == 8 ? 2 : 1); ++file)
    {
        FillMeshValues(file);
        splines_->SplineRows2D(meshValues_, meshSecond_);
        splines_->SplineNodes(meshValues_, meshSecond_,
                              splineNodes_[static_cast<std::size_t>(file)].data());
    }
}

bool meteointerpol::AnyValidStation() const
{
    const StationFile& file = *stationFiles_[0];
    const double* values = file.Values();
    for (int k = 1; k <= file.StationCount(); ++k)
    {
        if (values[k] >= -section_.nodata)
        {
            return true;
        }
    }
    return false;
}
