#pragma once

// Sums of the header statistics of binary grids. Each row is summed on its own, in column order
// from zero, and the rows are then added in row order: instances and threads sum their rows side
// by side, and the header does not depend on how the grid is divided.
namespace rowstatistics
{

// The sums of a row, passed between instances as kRowValues doubles.
struct RowStatistics
{
    double count = 0.0;  // sum of the weights
    double sum = 0.0;
    double sumSquares = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    double started = 0.0;  // 1 once a value is in
};
inline constexpr int kRowValues = 6;

// Rows summed side by side: their chains of additions overlap instead of waiting on each other.
inline constexpr int kLanes = 4;

// Adds row[first..last] to partial with weights[c] (1 without weights), skipping values at or
// below threshold + 1.
void AddCells(RowStatistics& partial, const double* row, const double* weights, int first, int last,
              double threshold);

// One row of a group: values[first..last] (none when first > last) go to partial, weighed by
// weights (null: 1).
struct RowSpan
{
    RowStatistics* partial = nullptr;
    const double* values = nullptr;
    const double* weights = nullptr;
    int first = 1;
    int last = 0;
};

// Adds kLanes rows to their partials, each to the last bit as AddCells adds it, and meanwhile
// fetches the same columns of the rows next into the cache.
void AddRowsSideBySide(const RowSpan (&rows)[kLanes], double threshold,
                       const double* const (&next)[kLanes]);

}  // namespace rowstatistics
