// Leaks one buffer per thread inside a parallel region, as a fault of our own code would. Built
// with the sanitizers only: the leak checker must report it through the project's suppressions.
#include <omp.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    double sum = 0.0;
#pragma omp parallel reduction(+ : sum)
    {
        auto* lost = static_cast<double*>(std::malloc(1000 * sizeof(double)));
        lost[0] = omp_get_thread_num();
        sum += lost[0];
    }
    std::printf("%g\n", sum);
    return 0;
}
