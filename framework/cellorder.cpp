#include "framework/cellorder.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "framework/mpiwait.h"

namespace cellorder
{

namespace
{

constexpr std::chrono::microseconds kGatherPause{100};
constexpr int kStretchTag = 3907;

// What every instance tells the others before the sums travel, followed by the length and shape
// of every kind.
struct Stretch
{
    double first;    // least key of the records of every kind
    double last;     // greatest key
    double records;  // of every kind
    double ordered;  // 1 where each kind's list starts no later than it ends
};
constexpr std::size_t kStretchDoubles = sizeof(Stretch) / sizeof(double);
static_assert(sizeof(Stretch) == kStretchDoubles * sizeof(double), "a stretch travels as doubles");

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
    // the slowest. Where instances outnumber the cores (the sleep form of the waits), yielding
    // only moves the polling into the kernel: sleeping between looks frees the core (0.1 ms
    // against steps of a tenth of a second and more).
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Igather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
    WaitForRequest(request, kGatherPause);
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
    WaitForRequest(request, kGatherPause);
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

bool AddAlongStretches(const StretchKind* kinds, std::size_t count)
{
    int instances = 1;
    int rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &instances);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    const std::size_t width = kStretchDoubles + 2 * count;
    // Kept from call to call, as everything below: no allocation once grown.
    static std::vector<double> mine;
    static std::vector<double> told;
    mine.assign(width, 0.0);
    told.resize(width * static_cast<std::size_t>(instances));
    Stretch own{0.0, 0.0, 0.0, 1.0};
    std::size_t length = 0;
    for (std::size_t k = 0; k < count; ++k)
    {
        const StretchKind& kind = kinds[k];
        if (kind.records > 0)
        {
            const double first = kind.own[0];
            const double last = kind.own[(kind.records - 1) * kind.doublesPerRecord];
            if (!(first <= last))
            {
                own.ordered = 0.0;
            }
            own.first = own.records == 0.0 ? first : std::min(own.first, first);
            own.last = own.records == 0.0 ? last : std::max(own.last, last);
            own.records += static_cast<double>(kind.records);
        }
        mine[kStretchDoubles + 2 * k] = static_cast<double>(kind.length);
        mine[kStretchDoubles + 2 * k + 1] = kind.shape;
        length += kind.length;
    }
    std::memcpy(mine.data(), &own, sizeof own);
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Iallgather(mine.data(), static_cast<int>(width), MPI_DOUBLE, told.data(),
                   static_cast<int>(width), MPI_DOUBLE, MPI_COMM_WORLD, &request);
    WaitForRequest(request, kGatherPause);
    const auto stretch = [&](int i)
    {
        Stretch s{};
        std::memcpy(&s, told.data() + width * static_cast<std::size_t>(i), sizeof s);
        return s;
    };
    // Every instance decides on the same numbers, so all take the same way: where one kind could
    // not travel, none does.
    static std::vector<int> holders;
    holders.clear();
    for (int i = 0; i < instances; ++i)
    {
        const double* layout = told.data() + width * static_cast<std::size_t>(i) + kStretchDoubles;
        for (std::size_t k = 0; k < count; ++k)
        {
            const double kindLength = layout[2 * k];
            const double kindShape = layout[2 * k + 1];
            if (kindLength != mine[kStretchDoubles + 2 * k] ||
                kindShape != mine[kStretchDoubles + 2 * k + 1] || kindShape < 0.0)
            {
                return false;
            }
        }
        const Stretch s = stretch(i);
        if (s.records > 0.0)
        {
            if (s.ordered != 1.0 || !(s.first <= s.last))
            {
                return false;
            }
            holders.push_back(i);
        }
    }
    std::sort(holders.begin(), holders.end(),
              [&](int a, int b) { return stretch(a).first < stretch(b).first; });
    for (std::size_t j = 1; j < holders.size(); ++j)
    {
        // Strictly apart: a cell whose records lie on two instances is ordered by the merge. Each
        // kind's stretch lies inside its instance's, so each kind meets the instances in this
        // order.
        if (!(stretch(holders[j - 1]).last < stretch(holders[j]).first))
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
    // The kinds' accumulators one after the other.
    static std::vector<double> buffer;
    buffer.resize(length);
    const auto eachKind = [&](auto act)
    {
        double* at = buffer.data();
        for (std::size_t k = 0; k < count; ++k)
        {
            act(kinds[k], at);
            at += kinds[k].length;
        }
    };
    const int doubles = static_cast<int>(length);
    for (std::size_t t = 0; t < turns.size(); ++t)
    {
        if (turns[t].rank != rank)
        {
            continue;
        }
        if (t == 0)
        {
            eachKind([](const StretchKind& kind, double* at) { kind.sums->Pack(at); });
        }
        else
        {
            MPI_Irecv(buffer.data(), doubles, MPI_DOUBLE, turns[t - 1].rank, kStretchTag,
                      MPI_COMM_WORLD, &request);
            WaitForRequest(request, kGatherPause);
        }
        if (turns[t].adds)
        {
            eachKind(
                [](const StretchKind& kind, double* at)
                {
                    if (kind.records > 0)
                    {
                        kind.sums->AddOwn(at);
                    }
                });
        }
        if (t + 1 < turns.size())
        {
            MPI_Isend(buffer.data(), doubles, MPI_DOUBLE, turns[t + 1].rank, kStretchTag,
                      MPI_COMM_WORLD, &request);
            WaitForRequest(request, kGatherPause);
        }
        else
        {
            eachKind([](const StretchKind& kind, double* at) { kind.sums->Unpack(at); });
        }
    }
    return true;
}

StretchKind ZoneRecordSums::Kind()
{
    constexpr int kDoubles = sizeof(CellZoneRecord) / sizeof(double);
    return {reinterpret_cast<const double*>(own_->data()),
            own_->size(),
            kDoubles,
            3 * length_,
            0.0,
            this};
}

void ZoneRecordSums::Pack(double* sums)
{
    for (std::size_t i = 0; i < length_; ++i, sums += 3)
    {
        sums[0] = records_[i].count;
        sums[1] = records_[i].sum;
        sums[2] = records_[i].weight;
    }
}

void ZoneRecordSums::AddOwn(double* sums)
{
    for (const CellZoneRecord& r : *own_)
    {
        double* z = sums + 3 * static_cast<std::size_t>(r.zone);
        z[0] += r.count;
        z[1] += r.sum;
        z[2] += r.weight;
    }
}

void ZoneRecordSums::Unpack(const double* sums)
{
    for (std::size_t i = 0; i < length_; ++i, sums += 3)
    {
        records_[i].count = sums[0];
        records_[i].sum = sums[1];
        records_[i].weight = sums[2];
    }
}

void ZoneRecordSums::Gather()
{
    ZoneRecord* records = records_;
    AddInCellOrder(*own_,
                   [records](const CellZoneRecord& r)
                   {
                       ZoneRecord& z = records[static_cast<std::size_t>(r.zone)];
                       z.count += r.count;
                       z.sum += r.sum;
                       z.weight += r.weight;
                   });
}

void AddZoneRecordsInCellOrder(const std::vector<CellZoneRecord>& own, ZoneRecord* records,
                               std::size_t length)
{
    ZoneRecordSums sums(own, records, length);
    if (!SingleInstance())
    {
        const StretchKind kind = sums.Kind();
        if (AddAlongStretches(&kind, 1))
        {
            return;
        }
    }
    sums.Gather();
}

}  // namespace cellorder
