#pragma once

#include <vector>

// Glacier cover of one subbasin, the same on every instance. Sent between instances as one bool
// and two doubles at bytes 0, 8 and 16.
struct SubbasinGlacierShare
{
    bool hasGlacier = false;        // a cell of the subbasin has a glacierized fraction above 0
    double glacierizedCells = 0.0;  // sum of the cells' glacierized fractions, each within 0..1
    double iceFreeCells = 0.0;      // sum of 1 minus those fractions
};

// On the first instance, which holds rows 1..nrows of both grids: the shares of subbasins
// 1..count (record 0 unused) over every cell whose subbasin value is a zone code up to maxCode
// with an index in indexOfCode. A fraction above 1 counts as 1, one below 0 (nodata included) as
// 0; a row the fraction grid does not hold counts as free of glacier. The cells are visited in
// row order, so the sums do not depend on the division among the instances.
std::vector<SubbasinGlacierShare> SumGlacierShares(const double* const* subbasins,
                                                   const double* const* fractions,
                                                   const int* indexOfCode, int maxCode, int count,
                                                   int nrows, int ncols);

// Gives every instance the first instance's records 0..count (the others' vectors are resized).
// Collective.
void BroadcastGlacierShares(std::vector<SubbasinGlacierShare>& shares, int count);
