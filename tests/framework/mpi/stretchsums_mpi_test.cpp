/*
 * Checks that sums spread over MPI instances end up on instance 0 with the very bits that one
 * instance gets by adding every record in cell order. Each test draws the same random basin
 * everywhere, deals its cells to instances by the rules in kDealings, and lets the cellorder and
 * queue functions add each instance's share into accumulators that already hold values. Instance 0
 * is compared with a plain loop over all records, the other instances with their own untouched
 * starting values. Two ways are covered: a trip of the sums from holder to holder, and the gather
 * used when the stretches interleave or the instances disagree. The calls under test involve all
 * instances, so each must reach them in the same sequence.
 */
#include <gtest/gtest.h>
#include <mpi.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "framework/cellorder.h"
#include "framework/flowtimezone.h"
#include "tests/support/mpiworld.h"

namespace
{

using tarnutest::Rank;
using tarnutest::Size;

// Stricter than ==: 0.0 and -0.0 count as different, and a NaN matches a NaN of the same bits. A
// tolerance would hide the last-bit changes that these tests look for.
bool SameBits(double a, double b)
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

constexpr int kRows = 9;
constexpr int kColumns = 7;

// How the valid cells, counted in row-major order (ordinal of count), go to the instances.
struct Dealing
{
    // Shown by SCOPED_TRACE, so that a failure tells which dealing it belongs to.
    const char* name;
    // Must depend on its arguments alone and return a rank from 0 to size - 1 for ordinals from 0
    // to count - 1. Each instance asks it about every cell, so the shares are disjoint and
    // complete only if all get the same answer.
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
         // With 4 instances there are 3 holders: at runs 2, 1, 0 and becomes rank 3, 2, 0, which
         // leaves out rank 1. With one or two instances nobody is left out and the dealing equals
         // the first one.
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
    // The order of this vector is the reference order of addition; code that picks a subset keeps
    // it.
    std::vector<cellorder::CellZoneRecord> records;  // all, in cell order
    std::vector<int> ordinal;                        // of each record's cell among valid cells
    // Also the next free ordinal while drawing, since ordinals start at 0.
    int validCells = 0;
};

// The basin is a function of seed and zones only, so no instance has to send it to another. Any
// change to the number or order of draws changes all cells after it.
Basin DrawBasin(unsigned seed, int zones)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Basin b;
    for (int r = 1; r <= kRows; ++r)
    {
        for (int c = 1; c <= kColumns; ++c)
        {
            // The draw is spent for skipped cells too. About a fifth of the 63 cells drop out, and
            // they get no ordinal.
            if (unit(random) < 0.2)
            {
                continue;  // outside the basin
            }
            // The cast truncates, so a draw of 0.5 gives 1 + 1 = 2 records; the range is 1 to 3.
            const int n = 1 + static_cast<int>(unit(random) * 3.0);
            for (int i = 0; i < n; ++i)
            {
                const auto addend = [&]
                { return unit(random) * std::pow(10.0, unit(random) * 12 - 6); };
                // A whole number from 0 to zones - 1, kept as a double like the rest of the
                // record: with 5 zones a draw of 0.79 gives 3.95 and so zone 3. The same zone may
                // come up twice in one cell.
                const double zone = std::floor(unit(random) * zones);
                // The elements of a braced list are evaluated from left to right, so the three
                // draws reach the addends in a fixed order.
                b.records.push_back(
                    {cellorder::CellKey(r, c, kColumns), zone, addend(), addend(), addend()});
                // Every record of a cell gets the same ordinal, so a dealing can't split a cell
                // between two instances.
                b.ordinal.push_back(b.validCells);
            }
            ++b.validCells;
        }
    }
    return b;
}

// Picks this instance's share and keeps the cell order. The result is empty for an instance that
// the dealing passes over.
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
        // Random values go only into the three fields that get added to. The 7.0 lands in code,
        // which no addition may touch, and the tests look for it afterwards.
        record = {unit(random), unit(random) * 1e3, 7.0, 0.5, unit(random) * 1e-3};
    }
    return z;
}

// The zone is used as a zero-based index without a range check, so the array needs more entries
// than the highest zone drawn.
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
        // Slot 0 is the number of ranks written so far; AddOwn relies on it starting at zero.
        sums[0] = 0.0;
        ++packed;
    }
    void AddOwn(double* sums) override
    {
        // An instance without cells must be passed over, not visited with nothing to add.
        EXPECT_TRUE(holds_);
        // The rank goes behind those already there, and only then does the count grow. With 3
        // instances, highest first, the sums read 1,2 then 2,2,1 and finally 3,2,1,0.
        sums[1 + static_cast<int>(sums[0])] = Rank();
        sums[0] += 1.0;
    }
    void Unpack(const double* sums) override
    {
        // Copies only the slots that were filled, so the length of order is the number of visits
        // and a second visit to a holder would show.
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
    // One slot for the count and one for each instance, enough for every rank to sign in once.
    const std::size_t length = static_cast<std::size_t>(Size()) + 1;
    for (const Dealing& d : kDealings)
    {
        SCOPED_TRACE(d.name);
        const auto own = Own(basin, d);
        // The function takes plain doubles; the 5 passed below is the number of doubles per
        // record: key, zone and three addends.
        const auto* data = reinterpret_cast<const double*>(own.data());
        Route route(!own.empty());
        const bool along = cellorder::AddAlongStretches(data, own.size(), 5, length, 0.0, route);
        // A single instance holds one stretch however the cells are dealt.
        EXPECT_EQ(along, d.apart || Size() == 1);
        if (!along)
        {
            // A refusal has to come before the accumulators are touched, because the caller then
            // adds the same records by another way.
            EXPECT_EQ(route.packed + route.unpacked, 0);
            continue;
        }
        // The sums start from the accumulators of instance 0 and come back to it, whether or not
        // it holds cells itself.
        EXPECT_EQ(route.packed, Rank() == 0 ? 1 : 0);
        EXPECT_EQ(route.unpacked, Rank() == 0 ? 1 : 0);
        if (Rank() == 0)
        {
            // The holders of the grid's first cells first, each once.
            std::vector<double> expected;
            for (int v = 0; v < basin.validCells; ++v)
            {
                const double owner = d.owner(v, basin.validCells, Size());
                // Neighbouring cells of one owner collapse into one entry: owners 2,2,1,1,0 give
                // 2,1,0. That lists each holder once only because refused dealings have already
                // left the loop.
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
            // Only the last instance deviates, so the others can learn of it only through
            // communication. The first pass changes its length, the second the shape value, 1.0
            // against 0.0.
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
    // With 50 valid cells the ordinals 25 to 49 are added first and then 0 to 24, each half in
    // cell order. This is what a trip through two stretches in the wrong direction would give.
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
    // If the order made no difference here, the bit comparisons below would pass for any order.
    // All instances compute the same values, so a failure ends the test on all of them together.
    ASSERT_TRUE(differs);

    for (const Dealing& d : kDealings)
    {
        SCOPED_TRACE(d.name);
        const auto own = Own(basin, d);
        // Instance 0 gets seed 100, the one alone started from, so its result can be compared with
        // alone. The others start from different values, which would show if they leaked into the
        // sums.
        const unsigned start = 100 + static_cast<unsigned>(Rank());
        std::vector<ZoneRecord> added = Started(kZones, start);
        cellorder::AddZoneRecordsInCellOrder(own, added.data(), added.size());
        std::vector<ZoneRecord> gathered = Started(kZones, start);
        // The same records through the general function with a callback. The callback must run on
        // instance 0 only, or gathered would no longer match untouched elsewhere.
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

// Two flow indexes, three subbasins (from 1) of 2, 4 and 3 zones, already holding something.
constexpr int kZonesOf[] = {0, 2, 4, 3};

// Subbasins count from 1, so slot 0 of the four stays empty. Two calls with the same seed give
// equal queues, which lets a test rebuild its starting values instead of saving them.
FlowTimeQueues BuildQueues(unsigned seed)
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
}

// A drawn record (of a basin drawn with 1000 zones) as a fill of one flow index, subbasin and
// zone.
ZoneFill FillOf(const cellorder::CellZoneRecord& r)
{
    // Each division drops the part already used, so the three indexes vary independently. Code 47
    // gives f = 1, then 47 / 2 = 23 and 23 % 3 = 2, so s = 3, then 47 / 6 = 7 and 7 % 3 = 1, so k
    // = 1. The last modulus depends on s, which keeps k within that subbasin's zones.
    const int code = static_cast<int>(r.zone);
    const int f = code % 2;
    const int s = 1 + code / 2 % 3;
    const int k = code / 6 % kZonesOf[s];
    // Six addends are made from three, by different formulas, so that mixing up direct and inter
    // or two of their fields changes the result.
    return ZoneFill{r.cell,  double(f), double(s),        double(k),   r.sum,
                    r.count, r.weight,  r.weight * r.sum, r.count * 3, r.sum / 7};
}

// The tests' own addition, used for the reference and as the gather callback. Both queues are
// indexed by the same flow index, subbasin and zone, without range checks.
void AddFill(FlowTimeQueues& direct, FlowTimeQueues& inter, const ZoneFill& f)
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
}

void ExpectSameQueues(const FlowTimeQueues& got, const FlowTimeQueues& expected)
{
    for (int f = 0; f < 2; ++f)
    {
        for (int s = 1; s <= 3; ++s)
        {
            // The bounds come from kZonesOf and not from the queues, so a zone appended behind
            // them isn't compared.
            for (int k = 0; k < kZonesOf[s]; ++k)
            {
                const FlowTimeZone& g = got[f][s][k];
                const FlowTimeZone& e = expected[f][s][k];
                EXPECT_TRUE(SameBits(g.sx, e.sx)) << f << s << k;
                EXPECT_TRUE(SameBits(g.n, e.n)) << f << s << k;
                EXPECT_TRUE(SameBits(g.RelCellSum, e.RelCellSum)) << f << s << k;
                EXPECT_EQ(g.zonenwert, e.zonenwert);
                EXPECT_EQ(g.rel, 0.25);
            }
        }
    }
}

void ExpectSameRecords(const std::vector<ZoneRecord>& got, const std::vector<ZoneRecord>& expected)
{
    // ASSERT leaves only this function, which is enough to keep the loop from reading past the
    // shorter vector.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t z = 0; z < got.size(); ++z)
    {
        EXPECT_TRUE(SameBits(got[z].count, expected[z].count)) << "zone " << z;
        EXPECT_TRUE(SameBits(got[z].sum, expected[z].sum)) << "zone " << z;
        EXPECT_TRUE(SameBits(got[z].weight, expected[z].weight)) << "zone " << z;
        EXPECT_EQ(got[z].code, 7.0);
    }
}

TEST(AddAlongStretches, QueuesTakeTheBitsOfOneInstanceAddingInCellOrder)
{
    const Basin basin = DrawBasin(37, 1000);
    FlowTimeQueues aloneDirect = BuildQueues(200);
    FlowTimeQueues aloneInter = BuildQueues(300);
    for (const auto& r : basin.records)
    {
        AddFill(aloneDirect, aloneInter, FillOf(r));
    }
    for (const Dealing& d : kDealings)
    {
        SCOPED_TRACE(d.name);
        std::vector<ZoneFill> fills;
        for (const auto& r : Own(basin, d))
        {
            fills.push_back(FillOf(r));
        }
        // Instance 0 keeps the seeds 200 and 300 of the reference; instance 2 would use 220 and
        // 320.
        const unsigned start = 10 * static_cast<unsigned>(Rank());
        FlowTimeQueues direct = BuildQueues(200 + start);
        FlowTimeQueues inter = BuildQueues(300 + start);
        AddFillsInCellOrder(fills, direct, inter);
        FlowTimeQueues gatheredDirect = BuildQueues(200 + start);
        FlowTimeQueues gatheredInter = BuildQueues(300 + start);
        cellorder::AddInCellOrder(
            fills, [&](const ZoneFill& f) { AddFill(gatheredDirect, gatheredInter, f); });
        // Instance 0 must end with the reference, while the others must still hold their starting
        // values, rebuilt here from the same seeds.
        const FlowTimeQueues expectedDirect = Rank() == 0 ? aloneDirect : BuildQueues(200 + start);
        const FlowTimeQueues expectedInter = Rank() == 0 ? aloneInter : BuildQueues(300 + start);
        ExpectSameQueues(direct, expectedDirect);
        ExpectSameQueues(inter, expectedInter);
        ExpectSameQueues(gatheredDirect, expectedDirect);
        ExpectSameQueues(gatheredInter, expectedInter);
    }
}

// A step's three kinds of sums, drawn from one basin so that they share the instances' stretches:
// queue fills, records of five zones and, from every other cell only, records of seven zones
// (empty on some instances).
constexpr int kBaseZones = 5;
constexpr int kTracerZones = 7;

struct StepRecords
{
    std::vector<ZoneFill> fills;
    std::vector<cellorder::CellZoneRecord> base;
    std::vector<cellorder::CellZoneRecord> tracer;
};

// Takes the records in the order of which and doesn't sort them, so the same function serves one
// instance's share, the full basin and the deliberately wrong order.
StepRecords Records(const Basin& b, const std::vector<std::size_t>& which)
{
    StepRecords step;
    for (const std::size_t i : which)
    {
        const cellorder::CellZoneRecord& r = b.records[i];
        const int code = static_cast<int>(r.zone);
        step.fills.push_back(FillOf(r));
        // The addends are rotated against the drawn record, and again for tracer, so that the
        // kinds have different sums and a mix-up between them shows.
        step.base.push_back({r.cell, double(code % kBaseZones), r.weight, r.count, r.sum});
        // Decided by the cell's ordinal, so a cell gives either all its records or none. Cell 4
        // contributes and cell 5 doesn't; an instance holding only cell 5 has fills and base
        // records but an empty tracer list.
        if (b.ordinal[i] % 2 == 0)
        {
            step.tracer.push_back({r.cell, double(code % kTracerZones), r.sum, r.weight, r.count});
        }
    }
    return step;
}

// The same choice as Own, but as indexes, because Records also needs each record's ordinal.
std::vector<std::size_t> OwnIndexes(const Basin& b, const Dealing& d)
{
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < b.records.size(); ++i)
    {
        if (d.owner(b.ordinal[i], b.validCells, Size()) == Rank())
        {
            which.push_back(i);
        }
    }
    return which;
}

// The indexes of all of the basin's records, in cell order.
std::vector<std::size_t> EveryRecord(const Basin& basin)
{
    std::vector<std::size_t> which(basin.records.size());
    std::iota(which.begin(), which.end(), std::size_t{0});
    return which;
}

// The accumulators of a step, already holding something, different on every instance.
struct StepSums
{
    // Instance 0 gets the starting values that the reference StepSums(0) has; comparing the two
    // relies on this. Instance 2 starts from the seeds 220, 320, 102 and 402.
    explicit StepSums(unsigned instance)
        : direct(BuildQueues(200 + 10 * instance)),
          inter(BuildQueues(300 + 10 * instance)),
          base(Started(kBaseZones, 100 + instance)),
          tracer(Started(kTracerZones, 400 + instance))
    {
    }
    FlowTimeQueues direct;
    FlowTimeQueues inter;
    std::vector<ZoneRecord> base;
    std::vector<ZoneRecord> tracer;

    // The kinds have separate accumulators, so adding them one after another gives the same bits
    // as mixing them cell by cell; only the order within a kind counts. The calls below need the
    // leading :: because this member hides the free function.
    void Add(const StepRecords& step)
    {
        for (const ZoneFill& f : step.fills)
        {
            AddFill(direct, inter, f);
        }
        for (const auto& r : step.base)
        {
            ::Add(base.data(), r);
        }
        for (const auto& r : step.tracer)
        {
            ::Add(tracer.data(), r);
        }
    }
    void ExpectSame(const StepSums& expected) const
    {
        ExpectSameQueues(direct, expected.direct);
        ExpectSameQueues(inter, expected.inter);
        ExpectSameRecords(base, expected.base);
        ExpectSameRecords(tracer, expected.tracer);
    }
};

TEST(AddAlongStretches, OneTripCarriesEveryKindWithTheBitsOfOneInstanceAddingInCellOrder)
{
    const Basin basin = DrawBasin(53, 1000);
    const std::vector<std::size_t> inOrder = EveryRecord(basin);
    StepSums alone(0);
    alone.Add(Records(basin, inOrder));
    // The fixture shows a wrong order in every kind: the second half of the cells added first
    // changes some bit of each.
    std::vector<std::size_t> backwardsOrder;
    // The first pass takes the cells from the middle on, the second those before it, as in the
    // zone record test above.
    for (const bool second : {true, false})
    {
        for (const std::size_t i : inOrder)
        {
            if ((basin.ordinal[i] >= basin.validCells / 2) == second)
            {
                backwardsOrder.push_back(i);
            }
        }
    }
    StepSums backwards(0);
    backwards.Add(Records(basin, backwardsOrder));
    // True at the first bit that differs. Both vectors must have the same size, since only the
    // size of a bounds the loop.
    const auto differs = [](const std::vector<ZoneRecord>& a, const std::vector<ZoneRecord>& b)
    {
        for (std::size_t z = 0; z < a.size(); ++z)
        {
            if (!SameBits(a[z].sum, b[z].sum) || !SameBits(a[z].count, b[z].count) ||
                !SameBits(a[z].weight, b[z].weight))
            {
                return true;
            }
        }
        return false;
    };
    // Asserted for each kind on its own: a kind whose sums didn't depend on the order would prove
    // nothing, even if the others did.
    ASSERT_TRUE(differs(alone.base, backwards.base));
    ASSERT_TRUE(differs(alone.tracer, backwards.tracer));
    bool queuesDiffer = false;
    for (int f = 0; f < 2; ++f)
    {
        for (int s = 1; s <= 3; ++s)
        {
            for (int k = 0; k < kZonesOf[s]; ++k)
            {
                queuesDiffer = queuesDiffer ||
                               !SameBits(alone.direct[f][s][k].sx, backwards.direct[f][s][k].sx);
            }
        }
    }
    ASSERT_TRUE(queuesDiffer);

    const auto instance = static_cast<unsigned>(Rank());
    const StepSums untouched(instance);
    const StepSums& expected = Rank() == 0 ? alone : untouched;
    for (const Dealing& d : kDealings)
    {
        SCOPED_TRACE(d.name);
        StepRecords own = Records(basin, OwnIndexes(basin, d));
        // All three kinds, as the soil model's step adds them.
        StepSums step(instance);
        // The lists point into the vectors of step, so these must not grow between here and the
        // call.
        cellorder::ZoneRecordSums lists[] = {{own.base, step.base.data(), step.base.size()},
                                             {own.tracer, step.tracer.data(), step.tracer.size()}};
        AddFillsAndZoneRecordsInCellOrder(own.fills, step.direct, step.inter, lists);
        step.ExpectSame(expected);

        // The trip itself: taken exactly where the stretches do not interleave, and then adding
        // every kind; refused, it adds nothing.
        StepSums trip(instance);
        // Only the two lists of zone records travel here, so the queues of trip stay as they were
        // and aren't compared.
        cellorder::ZoneRecordSums kinds[] = {{own.base, trip.base.data(), trip.base.size()},
                                             {own.tracer, trip.tracer.data(), trip.tracer.size()}};
        const cellorder::StretchKind stretch[] = {kinds[0].Kind(), kinds[1].Kind()};
        const bool along = cellorder::AddAlongStretches(stretch, 2);
        EXPECT_EQ(along, d.apart || Size() == 1);
        // After a refusal instance 0 must hold its starting values too, so the expected side
        // depends on along and not only on the rank.
        ExpectSameRecords(trip.base, along ? expected.base : untouched.base);
        ExpectSameRecords(trip.tracer, along ? expected.tracer : untouched.tracer);
    }
}

TEST(AddAlongStretches, OneKindThatCannotTravelSendsEveryKindToTheGather)
{
    if (Size() == 1)
    {
        GTEST_SKIP() << "a single instance has nobody to disagree with";
    }
    const Basin basin = DrawBasin(59, 1000);
    const std::vector<std::size_t> inOrder = EveryRecord(basin);
    StepSums alone(0);
    alone.Add(Records(basin, inOrder));
    // Stretches that could travel, but one kind of another length on the last instance.
    const StepRecords own = Records(basin, OwnIndexes(basin, kDealings[0]));
    const bool last = Rank() == Size() - 1;
    const auto instance = static_cast<unsigned>(Rank());
    struct Case
    {
        const char* name;
        // Chooses which accumulator lengthen extends on the last instance.
        bool longerTracer;  // else a queue with one more zone
    };
    for (const Case& c :
         {Case{"records of one more zone", true}, Case{"a queue of one more zone", false}})
    {
        SCOPED_TRACE(c.name);
        // Does nothing except on the last instance. No record reaches the added zone: tracer zones
        // stop at 6 and FillOf stays below kZonesOf.
        const auto lengthen = [&](StepSums& sums)
        {
            if (!last)
            {
                return;
            }
            if (c.longerTracer)
            {
                // The third value is the 7.0 that ExpectSameRecords looks for in every record.
                sums.tracer.push_back({1.0, 2.0, 7.0, 0.5, 3.0});
            }
            else
            {
                for (FlowTimeQueues* q : {&sums.direct, &sums.inter})
                {
                    (*q)[1][3].push_back({1.0, 2.0, 3.0, 0.25, 4.0});
                }
            }
        };
        StepSums untouched(instance);
        // Lengthened as well, since ExpectSameRecords compares sizes. The reference alone needs no
        // such change: it is used on instance 0, which is never the last one here.
        lengthen(untouched);
        const StepSums& expected = Rank() == 0 ? alone : untouched;

        StepSums step(instance);
        // Has to come before the lists are built: push_back may move the vector, and the pointer
        // from data() would then be left dangling.
        lengthen(step);
        cellorder::ZoneRecordSums lists[] = {{own.base, step.base.data(), step.base.size()},
                                             {own.tracer, step.tracer.data(), step.tracer.size()}};
        AddFillsAndZoneRecordsInCellOrder(own.fills, step.direct, step.inter, lists);
        // The disagreement may cost the trip but not the result: the sums must still have the bits
        // of the reference.
        step.ExpectSame(expected);

        // Left out for the longer queue, because the bare trip below carries only zone records,
        // and on those the instances would agree.
        if (c.longerTracer)
        {
            // Every instance refuses, the kind that could travel alone included.
            StepSums trip(instance);
            lengthen(trip);
            cellorder::ZoneRecordSums kinds[] = {
                {own.base, trip.base.data(), trip.base.size()},
                {own.tracer, trip.tracer.data(), trip.tracer.size()}};
            const cellorder::StretchKind stretch[] = {kinds[0].Kind(), kinds[1].Kind()};
            EXPECT_FALSE(cellorder::AddAlongStretches(stretch, 2));
            // The base records have the same length everywhere and could have gone alone; they
            // must stay unchanged on instance 0 too, or a later gather would add them twice.
            ExpectSameRecords(trip.base, untouched.base);
            ExpectSameRecords(trip.tracer, untouched.tracer);
        }
    }
}

}  // namespace
