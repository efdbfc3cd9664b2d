// The header sums must come out to the last bit whatever path adds them: this file is compiled
// without contraction of multiplications and additions (framework/CMakeLists.txt).
#include "framework/rowstatistics.h"

#include <algorithm>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rowstatistics
{

namespace
{

#if defined(__x86_64__)
// The sums of the rows side by side, once every row has taken a value: from then on the minimum
// and maximum need no start.
struct LaneSums
{
    double count[kLanes];
    double sum[kLanes];
    double sumSquares[kLanes];
    double minimum[kLanes];
    double maximum[kLanes];
};

struct Vectors
{
    __m256d count;
    __m256d sum;
    __m256d sumSquares;
    __m256d minimum;
    __m256d maximum;
};

// Four values of each of the rows a..d into the rows' values of each of four columns.
[[gnu::target("avx2"), gnu::always_inline]] inline void Transpose(__m256d& a, __m256d& b,
                                                                  __m256d& c, __m256d& d)
{
    const __m256d ab0 = _mm256_unpacklo_pd(a, b);
    const __m256d ab1 = _mm256_unpackhi_pd(a, b);
    const __m256d cd0 = _mm256_unpacklo_pd(c, d);
    const __m256d cd1 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(ab0, cd0, 0x20);
    b = _mm256_permute2f128_pd(ab1, cd1, 0x20);
    c = _mm256_permute2f128_pd(ab0, cd0, 0x31);
    d = _mm256_permute2f128_pd(ab1, cd1, 0x31);
}

// Adds one column of every row as AddCells does. A skipped value adds +0, which leaves every sum
// as it is (sums that start at +0 never become -0), and offers +infinity to the minimum. A
// skipped value is at or below the threshold, so below the maximum, which is a taken value.
// min and max take their second operand unless the first is below or above it, as AddCells.
template <bool kWeighted>
[[gnu::target("avx2"), gnu::always_inline]] inline void AddColumn(Vectors& s, __m256d value,
                                                                  __m256d weight, __m256d cut,
                                                                  __m256d infinity)
{
    // Not "value > cut": a NaN is taken, as AddCells takes it.
    const __m256d take = _mm256_cmp_pd(value, cut, _CMP_NLE_UQ);
    const __m256d product = kWeighted ? _mm256_mul_pd(value, weight) : value;
    s.sum = _mm256_add_pd(s.sum, _mm256_and_pd(take, product));
    s.count = _mm256_add_pd(s.count, _mm256_and_pd(take, weight));
    s.sumSquares = _mm256_add_pd(s.sumSquares, _mm256_and_pd(take, _mm256_mul_pd(product, value)));
    s.minimum = _mm256_min_pd(_mm256_blendv_pd(infinity, value, take), s.minimum);
    s.maximum = _mm256_max_pd(value, s.maximum);
}

// Columns first..last of the rows, four at a time from each row, turned into columns; next are
// rows whose same columns are fetched into the cache meanwhile (the hardware fetches them late).
template <bool kWeighted>
[[gnu::target("avx2")]] void AddColumnsAvx2(LaneSums& sums, const double* const (&rows)[kLanes],
                                            const double* const (&weights)[kLanes],
                                            const double* const (&next)[kLanes], int first,
                                            int last, double threshold)
{
    constexpr int kDoublesPerLine = 8;
    const __m256d cut = _mm256_set1_pd(threshold + 1.0);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    Vectors s{_mm256_loadu_pd(sums.count), _mm256_loadu_pd(sums.sum),
              _mm256_loadu_pd(sums.sumSquares), _mm256_loadu_pd(sums.minimum),
              _mm256_loadu_pd(sums.maximum)};
    int c = first;
    for (; c + kLanes - 1 <= last; c += kLanes)
    {
        if ((c - first) % kDoublesPerLine == 0)
        {
            for (const double* row : next)
            {
                __builtin_prefetch(row + c + kDoublesPerLine);
            }
        }
        __m256d v[kLanes] = {_mm256_loadu_pd(rows[0] + c), _mm256_loadu_pd(rows[1] + c),
                             _mm256_loadu_pd(rows[2] + c), _mm256_loadu_pd(rows[3] + c)};
        Transpose(v[0], v[1], v[2], v[3]);
        __m256d w[kLanes] = {one, one, one, one};
        if constexpr (kWeighted)
        {
            w[0] = _mm256_loadu_pd(weights[0] + c);
            w[1] = _mm256_loadu_pd(weights[1] + c);
            w[2] = _mm256_loadu_pd(weights[2] + c);
            w[3] = _mm256_loadu_pd(weights[3] + c);
            Transpose(w[0], w[1], w[2], w[3]);
        }
        for (int k = 0; k < kLanes; ++k)
        {
            AddColumn<kWeighted>(s, v[k], w[k], cut, infinity);
        }
    }
    for (; c <= last; ++c)
    {
        const __m256d value = _mm256_setr_pd(rows[0][c], rows[1][c], rows[2][c], rows[3][c]);
        __m256d weight = one;
        if constexpr (kWeighted)
        {
            weight = _mm256_setr_pd(weights[0][c], weights[1][c], weights[2][c], weights[3][c]);
        }
        AddColumn<kWeighted>(s, value, weight, cut, infinity);
    }
    _mm256_storeu_pd(sums.count, s.count);
    _mm256_storeu_pd(sums.sum, s.sum);
    _mm256_storeu_pd(sums.sumSquares, s.sumSquares);
    _mm256_storeu_pd(sums.minimum, s.minimum);
    _mm256_storeu_pd(sums.maximum, s.maximum);
}

#endif

// The first column from first on whose value AddCells takes, or last + 1.
int FirstTaken(const double* row, int first, int last, double threshold)
{
    int c = first;
    while (c <= last && row[c] <= threshold + 1.0)
    {
        ++c;
    }
    return c;
}

}  // namespace

void AddCells(RowStatistics& partial, const double* row, const double* weights, int first, int last,
              double threshold)
{
    // In locals, which the values cannot alias: the sums stay in registers.
    RowStatistics sums = partial;
    for (int c = first; c <= last; ++c)
    {
        const double value = row[c];
        if (value <= threshold + 1.0)
        {
            continue;
        }
        const double weight = weights != nullptr ? weights[c] : 1.0;
        sums.sum += value * weight;
        sums.count += weight;
        sums.sumSquares += weight * value * value;
        if (sums.started == 0.0)
        {
            sums.minimum = value;
            sums.maximum = value;
            sums.started = 1.0;
        }
        // Without branches, which values going up and down would mispredict; the earlier of
        // equal values stays, and no value is below the minimum and above the maximum at once.
        sums.minimum = value < sums.minimum ? value : sums.minimum;
        sums.maximum = value > sums.maximum ? value : sums.maximum;
    }
    partial = sums;
}

void AddRowsSideBySide(const RowSpan (&rows)[kLanes], double threshold,
                       const double* const (&next)[kLanes])
{
    // The columns that all rows share go side by side once every row has taken a value; each
    // row's columns before and after them are added alone, before and after, so that every row
    // keeps its column order.
    int from = rows[0].first;
    int to = rows[0].last;
    const bool weighted = rows[0].weights != nullptr;
    bool alike = true;  // all rows weighed, or none
    for (const RowSpan& row : rows)
    {
        from = std::max(from, row.first);
        to = std::min(to, row.last);
        alike = alike && (row.weights != nullptr) == weighted;
    }
    int added[kLanes];  // columns of each row added up to there
    for (int k = 0; k < kLanes; ++k)
    {
        added[k] = rows[k].first - 1;
    }
    bool started = false;
    while (alike && from <= to && !started)
    {
        started = true;
        int start = from;
        for (int k = 0; k < kLanes; ++k)
        {
            const RowSpan& row = rows[k];
            AddCells(*row.partial, row.values, row.weights, added[k] + 1, from - 1, threshold);
            added[k] = std::max(added[k], from - 1);
            if (row.partial->started == 0.0)
            {
                started = false;
                start = std::max(start, FirstTaken(row.values, from, row.last, threshold) + 1);
            }
        }
        from = start;
    }
#if defined(__x86_64__)
    static const bool vectors = __builtin_cpu_supports("avx2") != 0;
#else
    constexpr bool vectors = false;
    static_cast<void>(next);
#endif
    if (!alike || from > to || !vectors)
    {
        for (int k = 0; k < kLanes; ++k)
        {
            const RowSpan& row = rows[k];
            AddCells(*row.partial, row.values, row.weights, added[k] + 1, row.last, threshold);
        }
        return;
    }
#if defined(__x86_64__)
    LaneSums sums{};
    const double* values[kLanes] = {};
    const double* weights[kLanes] = {};
    for (int k = 0; k < kLanes; ++k)
    {
        const RowStatistics& p = *rows[k].partial;
        sums.count[k] = p.count;
        sums.sum[k] = p.sum;
        sums.sumSquares[k] = p.sumSquares;
        sums.minimum[k] = p.minimum;
        sums.maximum[k] = p.maximum;
        values[k] = rows[k].values;
        weights[k] = rows[k].weights;
    }
    if (weighted)
    {
        AddColumnsAvx2<true>(sums, values, weights, next, from, to, threshold);
    }
    else
    {
        AddColumnsAvx2<false>(sums, values, weights, next, from, to, threshold);
    }
    for (int k = 0; k < kLanes; ++k)
    {
        const RowSpan& row = rows[k];
        RowStatistics& p = *row.partial;
        p.count = sums.count[k];
        p.sum = sums.sum[k];
        p.sumSquares = sums.sumSquares[k];
        p.minimum = sums.minimum[k];
        p.maximum = sums.maximum[k];
        AddCells(p, row.values, row.weights, to + 1, row.last, threshold);
    }
#endif
}

}  // namespace rowstatistics
