#include "framework/cellorder.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>

#include "framework/mpiwait.h"

namespace cellorder
{

namespace
{

constexpr std::chrono::microseconds kGatherPause{100};
constexpr int kStretchTag = 3907;

// What every instance tells the others before the sums travel.
struct Stretch
{
    double first;  // key of the first record
    double last;   // key of the last record
    double records;
    double length;  // of the accumulators
    double shape;
};

// An instance's turn in the sums' journey: it takes them (or, first, packs them), adds its own
// records when it holds any, and passes them on (or, last, unpacks them).
struct Turn
{
    int rank;
    bool adds;
};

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

bool AddAlongStretches(const double* own, std::size_t records, int doublesPerRecord,
                       std::size_t length, double shape, StretchSums& sums)
{
    int instances = 1;
    int rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &instances);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    const std::size_t width = static_cast<std::size_t>(doublesPerRecord);
    const Stretch mine{records > 0 ? own[0] : 0.0, records > 0 ? own[(records - 1) * width] : 0.0,
                       static_cast<double>(records), static_cast<double>(length), shape};
    // Kept from call to call, as everything below: no allocation once grown.
    static std::vector<Stretch> stretches;
    stretches.resize(static_cast<std::size_t>(instances));
    static_assert(sizeof(Stretch) == 5 * sizeof(double), "a stretch travels as five doubles");
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Iallgather(&mine, 5, MPI_DOUBLE, stretches.data(), 5, MPI_DOUBLE, MPI_COMM_WORLD, &request);
    WaitWithoutSpinning(request, kGatherPause);
    // Every instance decides on the same numbers, so all take the same way.
    static std::vector<int> holders;
    holders.clear();
    for (int i = 0; i < instances; ++i)
    {
        const Stretch& s = stretches[static_cast<std::size_t>(i)];
        if (s.length != mine.length || s.shape != mine.shape || s.shape < 0.0)
        {
            return false;
        }
        if (s.records > 0.0)
        {
            if (!(s.first <= s.last))
            {
                return false;
            }
            holders.push_back(i);
        }
    }
    std::sort(holders.begin(), holders.end(),
              [&](int a, int b)
              {
                  return stretches[static_cast<std::size_t>(a)].first <
                         stretches[static_cast<std::size_t>(b)].first;
              });
    for (std::size_t j = 1; j < holders.size(); ++j)
    {
        // Strictly apart: a cell whose records lie on two instances is ordered by the merge.
        if (!(stretches[static_cast<std::size_t>(holders[j - 1])].last <
              stretches[static_cast<std::size_t>(holders[j])].first))
        {
            return false;
        }
    }
    // From the first instance through the holders and back, never a message to oneself.
    static std::vector<Turn> turns;
    turns.assign(1, Turn{0, false});
    for (const int holder : holders)
    {
        if (turns.back().rank == holder)
        {
            turns.back().adds = true;
        }
        else
        {
            turns.push_back({holder, true});
        }
    }
    if (turns.back().rank != 0)
    {
        turns.push_back({0, false});
    }
    static std::vector<double> buffer;
    buffer.resize(length);
    const int count = static_cast<int>(length);
    for (std::size_t t = 0; t < turns.size(); ++t)
    {
        if (turns[t].rank != rank)
        {
            continue;
        }
        if (t == 0)
        {
            sums.Pack(buffer.data());
        }
        else
        {
            MPI_Irecv(buffer.data(), count, MPI_DOUBLE, turns[t - 1].rank, kStretchTag,
                      MPI_COMM_WORLD, &request);
            WaitWithoutSpinning(request, kGatherPause);
        }
        if (turns[t].adds)
        {
            sums.AddOwn(buffer.data());
        }
        if (t + 1 < turns.size())
        {
            MPI_Isend(buffer.data(), count, MPI_DOUBLE, turns[t + 1].rank, kStretchTag,
                      MPI_COMM_WORLD, &request);
            WaitWithoutSpinning(request, kGatherPause);
        }
        else
        {
            sums.Unpack(buffer.data());
        }
    }
    return true;
}

void AddZoneRecordsInCellOrder(const std::vector<CellZoneRecord>& own, ZoneRecord* records,
                               std::size_t length)
{
    if (!SingleInstance())
    {
        // Count, sum and weight of every record: the additions below, on copies.
        class Sums final : public StretchSums
        {
        public:
            Sums(const std::vector<CellZoneRecord>& own, ZoneRecord* records, std::size_t length)
                : own_(own), records_(records), length_(length)
            {
            }
            void Pack(double* sums) override
            {
                for (std::size_t i = 0; i < length_; ++i, sums += 3)
                {
                    sums[0] = records_[i].count;
                    sums[1] = records_[i].sum;
                    sums[2] = records_[i].weight;
                }
            }
            void AddOwn(double* sums) override
            {
                for (const CellZoneRecord& r : own_)
                {
                    double* z = sums + 3 * static_cast<std::size_t>(r.zone);
                    z[0] += r.count;
                    z[1] += r.sum;
                    z[2] += r.weight;
                }
            }
            void Unpack(const double* sums) override
            {
                for (std::size_t i = 0; i < length_; ++i, sums += 3)
                {
                    records_[i].count = sums[0];
                    records_[i].sum = sums[1];
                    records_[i].weight = sums[2];
                }
            }

        private:
            const std::vector<CellZoneRecord>& own_;
            ZoneRecord* records_;
            std::size_t length_;
        };
        Sums sums(own, records, length);
        constexpr int kDoubles = sizeof(CellZoneRecord) / sizeof(double);
        if (AddAlongStretches(reinterpret_cast<const double*>(own.data()), own.size(), kDoubles,
                              3 * length, 0.0, sums))
        {
            return;
        }
    }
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
