#pragma once

#include <cstddef>
#include <vector>

#include "framework/zonesums.h"

// Sums over cells whose grouping must not follow the decomposition: every instance lists its own
// cells' records, and they are added to the first instance's sums in the grid's row-major order,
// as one instance would add them: by the first instance after gathering every record, or, where
// each instance holds one stretch of that order, by each instance in turn as the sums pass. The
// sums are then the same, to the last bit, at any number of instances and for any share of the
// rows among them.
namespace cellorder
{

// Row-major position of a cell (rows and columns from 1), the key of the order.
inline double CellKey(int row, int column, int columns)
{
    return static_cast<double>(row) * (columns + 1) + column;
}

bool SingleInstance();

// Gathers the records (doublesPerRecord doubles each, the first the cell key, every instance's
// list ascending) onto the first instance into all, and sets order to the positions of the records
// in all in ascending cell order; records of one cell keep their list order. Instances other than
// the first get empty vectors. Collective.
void GatherInCellOrder(const double* own, std::size_t records, int doublesPerRecord,
                       std::vector<double>& all, std::vector<std::size_t>& order);

// Calls add(record) for every instance's records on the first instance in cell order (on a
// single instance for its own, without any message). Record is a struct of doubles whose first
// member is the cell key. Collective.
template <typename Record, typename Add>
void AddInCellOrder(const std::vector<Record>& own, Add add)
{
    constexpr int kDoubles = static_cast<int>(sizeof(Record) / sizeof(double));
    static_assert(sizeof(Record) == kDoubles * sizeof(double), "a record is made of doubles");
    if (SingleInstance())
    {
        for (const Record& record : own)
        {
            add(record);
        }
        return;
    }
    // Kept from call to call: a pass of every sub-step allocates nothing once they are grown.
    static std::vector<double> all;
    static std::vector<std::size_t> order;
    GatherInCellOrder(reinterpret_cast<const double*>(own.data()), own.size(), kDoubles, all,
                      order);
    const auto* records = reinterpret_cast<const Record*>(all.data());
    for (const std::size_t at : order)
    {
        add(records[at]);
    }
}

// The sums an addition along the stretches carries from instance to instance, as doubles.
class StretchSums
{
public:
    // The first instance copies its accumulators into sums.
    virtual void Pack(double* sums) = 0;
    // Every instance with records adds its own, in its list order, to sums.
    virtual void AddOwn(double* sums) = 0;
    // The first instance takes the sums back into its accumulators.
    virtual void Unpack(const double* sums) = 0;

protected:
    ~StretchSums() = default;
};

// One kind of sums of a trip: the instance's records (doublesPerRecord doubles each, the first
// the cell key, the list ascending), the doubles of the accumulators (length), a number each
// instance derives alike from their layout (shape, negative where they cannot travel) and the
// additions themselves.
struct StretchKind
{
    const double* own;
    std::size_t records;
    int doublesPerRecord;
    std::size_t length;
    double shape;
    StretchSums* sums;
};

// Where every instance's records of every kind lie in one stretch of cell order and the
// instances' stretches do not interleave, the cell order is the stretches' order: the sums of all
// kinds go together from the first instance through the instances holding records, lowest keys
// first, each adding its own kind by kind, and back to the first instance, with the same additions
// in the same order, for every accumulator, as the first instance merging every record would
// make. Where a length or shape differs among the instances, or the stretches interleave, returns
// false on every instance, nothing added, and the caller gathers every kind instead. Every
// instance passes the same number of kinds. The instances agree with one small collective.
// Collective.
bool AddAlongStretches(const StretchKind* kinds, std::size_t count);

// The same for a single kind.
inline bool AddAlongStretches(const double* own, std::size_t records, int doublesPerRecord,
                              std::size_t length, double shape, StretchSums& sums)
{
    const StretchKind kind{own, records, doublesPerRecord, length, shape, &sums};
    return AddAlongStretches(&kind, 1);
}

// One cell's addition to the sums of a zone record (count, sum and weight).
struct CellZoneRecord
{
    double cell;  // CellKey
    double zone;  // index into the records
    double count;
    double sum;
    double weight;
};

// Adds every instance's cell additions to records[zone] (zone < length) on the first instance, in
// cell order. Collective.
void AddZoneRecordsInCellOrder(const std::vector<CellZoneRecord>& own, ZoneRecord* records,
                               std::size_t length);

// The cell additions of one list of zone records, as they travel in a trip of several kinds or,
// where the trip is refused, are gathered.
class ZoneRecordSums final : public StretchSums
{
public:
    ZoneRecordSums(const std::vector<CellZoneRecord>& own, ZoneRecord* records, std::size_t length)
        : own_(&own), records_(records), length_(length)
    {
    }
    StretchKind Kind();
    // Adds by gathering every instance's records on the first instance. Collective.
    void Gather();

    void Pack(double* sums) override;
    void AddOwn(double* sums) override;
    void Unpack(const double* sums) override;

private:
    const std::vector<CellZoneRecord>* own_;
    ZoneRecord* records_;
    std::size_t length_;
};

}  // namespace cellorder
