/*
 * Replaces grid values that miss a whole number by no more than kCodeNoise with that number, for
 * grids whose cells hold codes. IsCodeGrid tells such grids by name, TakeWholeCodes changes the
 * cells in place and returns a count with the first cell found, and WarnCodeNoise turns that count
 * into a single message.
 */
#include "framework/codegrid.h"

#include <cmath>
#include <string>

#include "framework/diagstream.h"
#include "framework/valuerange.h"

bool IsCodeGrid(std::string_view internalName)
{
    constexpr std::string_view kCodeGrids[] = {"[zone_grid]",
                                               "zonegrid_soilmodel",
                                               "landuse",
                                               "landuse1",
                                               "soil_types",
                                               "irrigation_codes",
                                               "lake_codes",
                                               "river_links",
                                               "GlacierCodes",
                                               "regression_regions",
                                               "regression_regions2",
                                               "regression_regions3",
                                               "HydrologicResponseUnits"};
    for (const std::string_view name : kCodeGrids)
    {
        // The whole name must match, case included.
        if (name == internalName)
        {
            return true;
        }
    }
    return false;
}

CodeNoiseCount TakeWholeCodes(double* const* grid, int first, int last, int ncols, double nodata)
{
    CodeNoiseCount count;
    // Both row bounds are included, and columns count from 1.
    for (int r = first; r <= last; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            const double value = grid[r][c];
            const double whole = std::round(value);
            // Nodata stays untouched even when it is not whole itself. The negated comparison also
            // skips NaN, for which every ordered comparison is false; values further off keep
            // their fraction.
            if (value == nodata || value == whole || !(std::fabs(value - whole) <= kCodeNoise))
            {
                continue;
            }
            // Only the first cell in row order is remembered, with its value from before the
            // rounding.
            if (count.cells++ == 0)
            {
                count.row = r;
                count.column = c;
                count.value = value;
            }
            grid[r][c] = whole;
        }
    }
    return count;
}

void WarnCodeNoise(DiagStream& diag, std::string_view grid, std::string_view file,
                   const CodeNoiseCount& count)
{
    if (count.cells == 0)
    {
        return;
    }
    // Rounding the remembered value again gives the very number TakeWholeCodes stored.
    diag << ("WARNING: " + CellPlace(grid, file, count.row, count.column) + ": code " +
             ValueText(count.value) + " lies within " + ValueText(kCodeNoise) +
             " of the whole number " + ValueText(std::round(count.value)) +
             ", float noise of an export: taken as " + ValueText(std::round(count.value)) + " (" +
             std::to_string(count.cells) + " cell(s) of the grid alike)")
                .c_str()
         << DiagStream::kEndEntry;
}
