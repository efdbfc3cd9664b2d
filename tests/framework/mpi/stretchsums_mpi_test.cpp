#include <gtest/gtest.h>
#include <mpi.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "framework/cellorder.h"
#include "framework/flowtimezone.h"
#include "tests/support/mpiworld.h"

namespace
{

using tarnutest::Rank;
using tarnutest::Size;

bool SameBits(double a, double b)
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

constexpr int kRows = 9;
constexpr int kColumns = 7;

// How the valid cells, counted in row-major order (ordinal of count), go to the instances.
struct Dealing
{
    const char* name;
    int (*owner)(int ordinal, int count, int size);
    bool apart;  // the instances' records lie in stretches that do not interleave
};

const Dealing kDealings[] = {
    // As the decomposition deals them: one stretch each, the highest instance first.
    {"stretches, highest instance first",
     [](int v, int count, int size) { return size - 1 - v * size / count; }, true},
    // Instance 1 holds nothing and is passed over.
    {"stretches, highest first, instance 1 without cells",
     [](int v, int count, int size)
     {
         const int holders = size > 2 ? size - 1 : size;
         const int at = holders - 1 - v * holders / count;
         return size > 2 && at >= 1 ? at + 1 : at;
     },
     true},
    // The first instance adds first, from its own accumulators, without a message to itself.
    {"stretches, lowest instance first",
     [](int v, int count, int size) { return v * size / count; }, true},
    {"runs of three cells in turn", [](int v, int, int size) { return v / 3 % size; }, false},
};

// A basin of kRows x kColumns with some cells outside it: every valid cell has one to three
// records (key, zone and three addends of magnitudes from 1e-6 to 1e6, so that another order of
// the additions changes the last bits). Every instance draws the same.
struct Basin
{
    std::vector<cellorder::CellZoneRecord> records;  // all, in cell order
    std::vector<int> ordinal;                        // of each record's cell among valid cells
    int validCells = 0;
};

Basin DrawBasin(unsigned seed, int zones)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Basin b;
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= kColumns; ++c)
        {
            if (unit(random) < 0.2)
            {
                continue;  // outside the basin
            }
            const int n = 1 + static_cast<int>(unit(random) * 3.0);
            for (int i = 0; i < n; ++i)
            {
                const auto addend = [&]
                { return unit(random) * std::pow(10.0, unit(random) * 12 - 6); };
                const double zone = std::floor(unit(random) * zones);
                b.records.push_back(
                    {cellorder::CellKey(r, c, kColumns), zone, addend(), addend(), addend()});
                b.ordinal.push_back(b.validCells);
            }
            ++b.validCells;
        }
    }
    return b;
}

std::vector<cellorder::CellZoneRecord> Own(const Basin& b, const Dealing& d)
{
    std::vector<cellorder::CellZoneRecord> own;
    for (std::size_t i = 0; i < b.records.size(); ++i)
    {
        if (d.owner(b.ordinal[i], b.validCells, Size()) == Rank())
        {
            own.push_back(b.records[i]);
        }
    }
    return own;
}

// Accumulators that already hold something, different on every instance.
std::vector<ZoneRecord> Started(int zones, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<ZoneRecord> z(static_cast<std::size_t>(zones));
    for (ZoneRecord& record : z)
    {
        record = {unit(random), unit(random) * 1e3, 7.0, 0.5, unit(random) * 1e-3};
    }
    return z;
}

void Add(ZoneRecord* z, const cellorder::CellZoneRecord& r)
{
    ZoneRecord& to = z[static_cast<std::size_t>(r.zone)];
    to.count += r.count;
    to.sum += r.sum;
    to.weight += r.weight;
}

// Writes the holders' ranks in the order the sums reach them, after the count in sums[0].
class Route final : public cellorder::StretchSums
{
public:
    explicit Route(bool holds) : holds_(holds) {}
    void Pack(double* sums) override
    {
        sums[0] = 0.0;
        ++packed;
    }
    void AddOwn(double* sums) override
    {
        EXPECT_TRUE(holds_);
        sums[1 + static_cast<int>(sums[0])] = Rank();
        sums[0] += 1.0;
    }
    void Unpack(const double* sums) override
    {
        order.assign(sums + 1, sums + 1 + static_cast<int>(sums[0]));
        ++unpacked;
    }
    std::vector<double> order;
    int packed = 0;
    int unpacked = 0;

private:
    bool holds_;
};

TEST(AddAlongStretches, PassesTheSumsThroughTheHoldersInCellOrderOrRefusesEverywhere)
{
    const Basin basin = DrawBasin(11, 5);
    const std::size_t length = static_cast<std::size_t>(Size()) + 1;
    for (const Dealing& d : kDealings)
    {
        SCOPED_TRACE(d.name);
        const auto own = Own(basin, d);
        const auto* data = reinterpret_cast<const double*>(own.data());
        Route route(!own.empty());
        const bool along = cellorder::AddAlongStretches(data, own.size(), 5, length, 0.0, route);
        // A single instance holds one stretch however the cells are dealt.
        EXPECT_EQ(along, d.apart || Size() == 1);
        if (!along)
        {
            EXPECT_EQ(route.packed + route.unpacked, 0);
            continue;
        }
        EXPECT_EQ(route.packed, Rank() == 0 ? 1 : 0);
        EXPECT_EQ(route.unpacked, Rank() == 0 ? 1 : 0);
        if (Rank() == 0)
        {
            // The holders of the grid's first cells first, each once.
            std::vector<double> expected;
            for (int v = 0; v < basin.validCells; ++v)
            {
                const double owner = d.owner(v, basin.validCells, Size());
                if (expected.empty() || expected.back() != owner)
                {
                    expected.push_back(owner);
                }
            }
            EXPECT_EQ(route.order, expected);
        }
    }
    // Accumulators of another length or shape on one instance: nobody sends, everybody gathers.
    if (Size() > 1)
    {
        const auto own = Own(basin, kDealings[0]);
        const auto* data = reinterpret_cast<const double*>(own.data());
        for (const bool shape : {false, true})
        {
            Route route(!own.empty());
            const bool last = Rank() == Size() - 1;
            EXPECT_FALSE(cellorder::AddAlongStretches(data, own.size(), 5,
                                                      length + (!shape && last ? 1 : 0),
                                                      shape && last ? 1.0 : 0.0, route));
            EXPECT_EQ(route.packed + route.unpacked, 0);
        }
    }
}

TEST(AddAlongStretches, ZoneRecordsTakeTheBitsOfOneInstanceAddingInCellOrder)
{
    constexpr int kZones = 5;
    const Basin basin = DrawBasin(23, kZones);
    // One instance adding every record in cell order.
    std::vector<ZoneRecord> alone = Started(kZones, 100);
    for (const auto& r : basin.records)
    {
        Add(alone.data(), r);
    }
    // The fixture shows a wrong order: the stretches taken from the last cells back differ.
    std::vector<ZoneRecord> backwards = Started(kZones, 100);
    const int half = basin.validCells / 2;
    for (const int part : {1, 0})
    {
        for (std::size_t i = 0; i < basin.records.size(); ++i)
        {
            if ((basin.ordinal[i] >= half) == (part == 1))
            {
                Add(backwards.data(), basin.records[i]);
            }
        }
    }
    bool differs = false;
    for (int z = 0; z < kZones; ++z)
    {
        differs = differs || !SameBits(alone[z].sum, backwards[z].sum) ||
                  !SameBits(alone[z].weight, backwards[z].weight);
    }
    ASSERT_TRUE(differs);

    for (const Dealing& d : kDealings)
    {
        SCOPED_TRACE(d.name);
        const auto own = Own(basin, d);
        const unsigned start = 100 + static_cast<unsigned>(Rank());
        std::vector<ZoneRecord> added = Started(kZones, start);
        cellorder::AddZoneRecordsInCellOrder(own, added.data(), added.size());
        std::vector<ZoneRecord> gathered = Started(kZones, start);
        cellorder::AddInCellOrder(own, [&](const auto& r) { Add(gathered.data(), r); });
        const std::vector<ZoneRecord> untouched = Started(kZones, start);
        for (int z = 0; z < kZones; ++z)
        {
            const ZoneRecord& expected = Rank() == 0 ? alone[z] : untouched[z];
            for (const ZoneRecord* got : {&added[z], &gathered[z]})
            {
                EXPECT_TRUE(SameBits(got->count, expected.count)) << "zone " << z;
                EXPECT_TRUE(SameBits(got->sum, expected.sum)) << "zone " << z;
                EXPECT_TRUE(SameBits(got->weight, expected.weight)) << "zone " << z;
                EXPECT_EQ(got->code, 7.0);
            }
        }
    }
}

TEST(AddAlongStretches, QueuesTakeTheBitsOfOneInstanceAddingInCellOrder)
{
    // Two flow indexes, three subbasins (from 1) of 2, 4 and 3 zones.
    const int kZonesOf[] = {0, 2, 4, 3};
    const auto build = [&](unsigned seed)
    {
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        FlowTimeQueues q(2);
        for (auto& perSubbasin : q)
        {
            perSubbasin.resize(4);
            for (int s = 1; s <= 3; ++s)
            {
                for (int k = 0; k < kZonesOf[s]; ++k)
                {
                    perSubbasin[s].push_back(
                        {unit(random), unit(random) * 1e2, double(k), 0.25, unit(random)});
                }
            }
        }
        return q;
    };
    // Each drawn record becomes a fill of one flow index, subbasin and zone.
    const Basin basin = DrawBasin(37, 1000);
    const auto fill = [&](const cellorder::CellZoneRecord& r)
    {
        const int code = static_cast<int>(r.zone);
        const int f = code % 2;
        const int s = 1 + code / 2 % 3;
        const int k = code / 6 % kZonesOf[s];
        return ZoneFill{r.cell,  double(f), double(s),        double(k),   r.sum,
                        r.count, r.weight,  r.weight * r.sum, r.count * 3, r.sum / 7};
    };
    const auto add = [](FlowTimeQueues& direct, FlowTimeQueues& inter, const ZoneFill& f)
    {
        const auto i = static_cast<std::size_t>(f.flowIndex);
        const auto s = static_cast<std::size_t>(f.subbasin);
        const auto k = static_cast<std::size_t>(f.zone);
        FlowTimeZone& d = direct[i][s][k];
        d.sx += f.directSx;
        d.n += f.directN;
        d.RelCellSum += f.directRelCellSum;
        FlowTimeZone& e = inter[i][s][k];
        e.sx += f.interSx;
        e.n += f.interN;
        e.RelCellSum += f.interRelCellSum;
    };
    FlowTimeQueues aloneDirect = build(200);
    FlowTimeQueues aloneInter = build(300);
    for (const auto& r : basin.records)
    {
        add(aloneDirect, aloneInter, fill(r));
    }
    for (const Dealing& d : kDealings)
    {
        SCOPED_TRACE(d.name);
        std::vector<ZoneFill> fills;
        for (const auto& r : Own(basin, d))
        {
            fills.push_back(fill(r));
        }
        const unsigned start = 10 * static_cast<unsigned>(Rank());
        FlowTimeQueues direct = build(200 + start);
        FlowTimeQueues inter = build(300 + start);
        AddFillsInCellOrder(fills, direct, inter);
        FlowTimeQueues gatheredDirect = build(200 + start);
        FlowTimeQueues gatheredInter = build(300 + start);
        cellorder::AddInCellOrder(
            fills, [&](const ZoneFill& f) { add(gatheredDirect, gatheredInter, f); });
        const FlowTimeQueues& expectedDirect = Rank() == 0 ? aloneDirect : build(200 + start);
        const FlowTimeQueues& expectedInter = Rank() == 0 ? aloneInter : build(300 + start);
        for (int f = 0; f < 2; ++f)
        {
            for (int s = 1; s <= 3; ++s)
            {
                for (int k = 0; k < kZonesOf[s]; ++k)
                {
                    const std::pair<const FlowTimeZone*, const FlowTimeZone*> pairs[] = {
                        {&direct[f][s][k], &expectedDirect[f][s][k]},
                        {&inter[f][s][k], &expectedInter[f][s][k]},
                        {&gatheredDirect[f][s][k], &expectedDirect[f][s][k]},
                        {&gatheredInter[f][s][k], &expectedInter[f][s][k]}};
                    for (const auto& [got, expected] : pairs)
                    {
                        EXPECT_TRUE(SameBits(got->sx, expected->sx)) << f << s << k;
                        EXPECT_TRUE(SameBits(got->n, expected->n)) << f << s << k;
                        EXPECT_TRUE(SameBits(got->RelCellSum, expected->RelCellSum)) << f << s << k;
                        EXPECT_EQ(got->zonenwert, expected->zonenwert);
                        EXPECT_EQ(got->rel, 0.25);
                    }
                }
            }
        }
    }
}

}  // namespace
