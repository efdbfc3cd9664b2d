/*
 * Solves a dense linear system on its own by-value copies of matrix and right-hand side, first
 * reducing to upper triangular form, then substituting backwards.
 */
#pragma once

#include <cmath>
#include <utility>
#include <vector>

namespace gwtest
{

// Gaussian elimination with partial pivoting of the full matrix: an independent solution.
inline std::vector<double> DenseSolve(std::vector<std::vector<double>> m, std::vector<double> rhs)
{
    const int n = static_cast<int>(rhs.size());
    for (int i = 0; i < n; ++i)
    {
        int pivot = i;
        for (int j = i + 1; j < n; ++j)
        {
            if (std::fabs(m[j][i]) > std::fabs(m[pivot][i]))
            {
                pivot = j;
            }
        }
        std::swap(m[i], m[pivot]);
        // The right-hand side moves with its row; columns stay put, so x needs no reordering.
        std::swap(rhs[i], rhs[pivot]);
        for (int j = i + 1; j < n; ++j)
        {
            // Kept in f because the pass k = i clears m[j][i].
            const double f = m[j][i] / m[i][i];
            for (int k = i; k < n; ++k)
            {
                m[j][k] -= f * m[i][k];
            }
            rhs[j] -= f * rhs[i];
        }
    }
    std::vector<double> x(n);
    // Runs upwards from the last row, since x[i] needs every x[k] with k > i.
    for (int i = n - 1; i >= 0; --i)
    {
        double s = rhs[i];
        for (int k = i + 1; k < n; ++k)
        {
            s -= m[i][k] * x[k];
        }
        x[i] = s / m[i][i];
    }
    return x;
}

}  // namespace gwtest
