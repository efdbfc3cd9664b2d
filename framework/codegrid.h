#pragma once

#include <string_view>

class DiagStream;

// Grids of codes: zones and subbasins, the classes of the land-use, soil and irrigation tables,
// lakes, glaciers, regions and response units. A GIS export that stores them as floats writes
// 1.0000001 for 1; a value within kCodeNoise of a whole number stands for that number, in every
// code grid alike. What lies farther off stays as read, for each grid's own check.
inline constexpr double kCodeNoise = 1e-6;

// Whether the pool grid of this internal name holds codes.
bool IsCodeGrid(std::string_view internalName);

// The cells that TakeWholeCodes set to their whole number, and the first of them (row by row).
struct CodeNoiseCount
{
    long cells = 0;
    int row = 0;
    int column = 0;
    double value = 0.0;  // as read
};

// Sets every value of rows first..last, columns 1..ncols, that lies within kCodeNoise of a whole
// number without being one to that number; nodata stays.
CodeNoiseCount TakeWholeCodes(double* const* grid, int first, int last, int ncols, double nodata);

// The WARNING that counted cells of grid (file) were taken as whole numbers; nothing without one.
void WarnCodeNoise(DiagStream& diag, std::string_view grid, std::string_view file,
                   const CodeNoiseCount& count);
