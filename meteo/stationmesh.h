#pragma once

#include <vector>

// The station mesh of interpolation methods 5 to 8: stations that lie roughly on a regular mesh
// (grid points of an atmospheric model delivered as station series, for example). Its direction
// is estimated from each station's nearest neighbour; in the frame turned by that direction
// every station has its neighbours in boxes above, below, right and left of it, one mesh spacing
// away. Stations are numbered 1..n as in their file; 0 means none. Set-up work, except
// BilinearValue, which runs per cell and step.
namespace stationmesh
{

// Each station's chosen neighbour (1..n, 0 where none is left, as for the second of exactly two
// stations): the nearest station that has not already chosen it, unless the nearest that has is
// more than 1 % nearer in squared distance. Entry 0 unused.
std::vector<int> NearestNeighbours(int n, const double* x, const double* y);

// The mesh direction from the directions to the neighbours, taken from 0 to 180 degrees: the mean
// of the fullest 10-degree class, less 90 above 45, as the slope in degrees of one of the mesh's
// axes, and the ratio b/a that turns the anisotropy frame on (0.995); or slope 0 and ratio 1
// where the mesh runs north-south (or no station has a neighbour). Stations without a neighbour
// take no part.
struct MeshDirection
{
    double slope = 0.0;  // degrees
    double ratio = 1.0;
};
MeshDirection EstimateMeshDirection(int n, const double* x, const double* y);

// The stations and spacings of the mesh in the turned frame.
struct MeshFrame
{
    int n = 0;
    const double* x = nullptr;    // m, stations 1..n
    const double* y = nullptr;    // m
    double horizontal = -9999.0;  // m, mean spacing to the right; -9999: none
    double vertical = -9999.0;    // m, mean spacing above
    double tolerance = 0.25;      // share of a spacing the boxes reach around the next position
};

// The first station k (file order) with xc + dx1 < x_k < xc + dx2 and yc + dy1 < y_k < yc + dy2;
// 0 when none.
int FindStationInBox(const MeshFrame& mesh, double xc, double yc, double dx1, double dx2,
                     double dy1, double dy2);

// The first station in the box one spacing above, below, right or left of station s; 0 when
// there is none or s is 0.
int Above(const MeshFrame& mesh, int s);
int Below(const MeshFrame& mesh, int s);
int Right(const MeshFrame& mesh, int s);
int Left(const MeshFrame& mesh, int s);

// The four stations around a point of the turned frame: the nearest station (the first on a tie)
// is the corner of the quadrant it lies in, the other corners follow from it through the boxes.
struct Corners
{
    int upperRight = 0;
    int upperLeft = 0;
    int lowerLeft = 0;
    int lowerRight = 0;
};
Corners ChooseCorners(const MeshFrame& mesh, double x, double y);

// A point's bilinear form as far as the geometry fixes it: its corners and its place (u, t) in
// their box, u from the upper left corner towards the upper right, t towards the lower left. The
// corners are all none (0) where the form can never have a value (a corner none, or a box
// without width or height); u and t are unused where all four are one station.
struct BilinearCell
{
    Corners corners;
    double u = 0.0;
    double t = 0.0;
};

// The form at the point (x, y) of the turned frame, stations' coordinates sx, sy.
inline BilinearCell PrepareBilinearCell(const Corners& c, const double* sx, const double* sy,
                                        double x, double y)
{
    BilinearCell cell;
    const int ul = c.upperLeft;
    const int ur = c.upperRight;
    const int ll = c.lowerLeft;
    if (ul == 0 || ur == 0 || ll == 0 || c.lowerRight == 0)
    {
        return cell;
    }
    if (ul == ur && ul == ll && ul == c.lowerRight)
    {
        cell.corners = c;
        return cell;
    }
    const double dx = sx[ur] - sx[ul];  // m
    const double dy = sy[ll] - sy[ul];  // m, negative: the lower corners lie below
    if (dx == 0.0 || dy == 0.0)
    {
        return cell;
    }
    cell.corners = c;
    cell.u = (x - sx[ul]) / dx;
    cell.t = (y - sy[ul]) / dy;
    return cell;
}

// The form over the corners' values v; false where it has no value (corners none, or a corner's
// value below lowest), so that the caller falls back to inverse distance weighting. Four times
// the same station give its value. The form is not clamped to the box.
inline bool BilinearCellValue(const BilinearCell& cell, const double* v, double lowest,
                              double& value)
{
    const Corners& c = cell.corners;
    if (c.upperLeft == 0 || v[c.upperLeft] < lowest || v[c.upperRight] < lowest ||
        v[c.lowerLeft] < lowest || v[c.lowerRight] < lowest)
    {
        return false;
    }
    if (c.upperLeft == c.upperRight && c.upperLeft == c.lowerLeft && c.upperLeft == c.lowerRight)
    {
        value = v[c.upperLeft];
        return true;
    }
    const double u = cell.u;
    const double t = cell.t;
    value = (1.0 - u) * (1.0 - t) * v[c.upperLeft] + u * (1.0 - t) * v[c.upperRight] +
            (1.0 - u) * t * v[c.lowerLeft] + u * t * v[c.lowerRight];
    return true;
}

// The bilinear form over the corners' values v at the point (x, y) of the turned frame, stations'
// coordinates sx, sy; false where the form has no value (see BilinearCellValue).
inline bool BilinearValue(const Corners& c, const double* v, const double* sx, const double* sy,
                          double lowest, double x, double y, double& value)
{
    return BilinearCellValue(PrepareBilinearCell(c, sx, sy, x, y), v, lowest, value);
}

}  // namespace stationmesh
