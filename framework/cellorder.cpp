#include "framework/cellorder.h"

#include <mpi.h>

#include <chrono>

#include "framework/mpiwait.h"

namespace cellorder
{

namespace
{

constexpr std::chrono::microseconds kGatherPause{100};

}  // namespace

bool SingleInstance()
{
    int instances = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &instances);
    return instances == 1;
}

void GatherInCellOrder(const double* own, std::size_t records, int doublesPerRecord,
                       std::vector<double>& all, std::vector<std::size_t>& order)
{
    order.clear();
    int instances = 1;
    int rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &instances);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank != 0 || instances == 1)
    {
        all.clear();
    }
    const std::size_t width = static_cast<std::size_t>(doublesPerRecord);
    if (instances == 1)
    {
        all.assign(own, own + records * width);
        for (std::size_t i = 0; i < records; ++i)
        {
            order.push_back(i);
        }
        return;
    }
    const int count = static_cast<int>(records * width);
    std::vector<int> counts(rank == 0 ? instances : 0);
    // The instances arrive here from their share of the cell step, the fastest first, and wait for
    // the slowest. MPICH's blocking gathers poll, and yielding only moves the polling into the
    // kernel: sleeping between looks frees the core (0.1 ms against steps of a tenth of a second
    // and more).
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Igather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
    WaitWithoutSpinning(request, kGatherPause);
    std::vector<int> offsets(counts.size(), 0);
    if (rank == 0)
    {
        std::size_t total = 0;
        for (int i = 0; i < instances; ++i)
        {
            offsets[i] = static_cast<int>(total);
            total += static_cast<std::size_t>(counts[i]);
        }
        // Without clearing first: resizing to the size of the last call zeroes nothing.
        all.resize(total);
    }
    MPI_Igatherv(own, count, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE, 0,
                 MPI_COMM_WORLD, &request);
    WaitWithoutSpinning(request, kGatherPause);
    if (rank != 0)
    {
        return;
    }
    // No cell belongs to two instances: merging the ascending lists gives the grid's order.
    std::vector<std::size_t> next(instances);
    std::vector<std::size_t> end(instances);
    for (int i = 0; i < instances; ++i)
    {
        next[i] = static_cast<std::size_t>(offsets[i]) / width;
        end[i] = next[i] + static_cast<std::size_t>(counts[i]) / width;
    }
    const std::size_t total = all.size() / width;
    order.reserve(total);
    const auto key = [&](std::size_t at) { return all[at * width]; };
    // Each instance's cells lie mostly in one stretch of rows: after choosing the list with the
    // least head, take its records up to the least head of the others in one go. The choice of
    // every record is the one a merge record by record makes (the lower instance on equal keys).
    while (order.size() < total)
    {
        int from = -1;
        int second = -1;
        for (int i = 0; i < instances; ++i)
        {
            if (next[i] >= end[i])
            {
                continue;
            }
            if (from < 0 || key(next[i]) < key(next[from]))
            {
                second = from;
                from = i;
            }
            else if (second < 0 || key(next[i]) < key(next[second]))
            {
                second = i;
            }
        }
        if (second < 0)
        {
            while (next[from] < end[from])
            {
                order.push_back(next[from]++);
            }
            continue;
        }
        const double limit = key(next[second]);
        do
        {
            order.push_back(next[from]++);
        } while (next[from] < end[from] &&
                 (key(next[from]) < limit || (key(next[from]) == limit && from < second)));
    }
}

void AddZoneRecordsInCellOrder(const std::vector<CellZoneRecord>& own, ZoneRecord* records)
{
    AddInCellOrder(own,
                   [records](const CellZoneRecord& r)
                   {
                       ZoneRecord& z = records[static_cast<std::size_t>(r.zone)];
                       z.count += r.count;
                       z.sum += r.sum;
                       z.weight += r.weight;
                   });
}

}  // namespace cellorder
