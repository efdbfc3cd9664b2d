/*
 * Keeps the travel-time zones of the direct-runoff and interflow queues identical in shape across
 * the MPI instances and moves their sums between them. BuildZoneArrays comes first, because it
 * agrees on the zone counts that the later flat copies and broadcasts rely on. SumZoneWeights then
 * adds the cell weights and SetZoneShares turns them into shares. Cell additions go through
 * AddFillsAndZoneRecordsInCellOrder, which tries one pass along the instances with QueueSums and
 * otherwise gathers the fills. The state writer and reader walk the queues in the same nested
 * order, so a change to one needs the same change to the other.
 */
#include "framework/flowtimezone.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "framework/cellorder.h"
#include "framework/errorcodes.h"
#include "framework/valuerange.h"
#include "framework/zonesums.h"

// SumZoneWeights broadcasts zones as raw doubles with a count of 5 per zone, so a new member or
// padding would send too little and shift the values.
static_assert(sizeof(FlowTimeZone) == 5 * sizeof(double), "a zone travels as five doubles");

namespace
{

// sx, n and RelCellSum of the direct and the interflow queue of every zone, six doubles a zone,
// flow index by flow index, subbasin by subbasin: the sums that travel along the stretches.
class QueueSums final : public cellorder::StretchSums
{
public:
    // Flattens the nested queues by recording where each subbasin's zones start. With one flow
    // index and list sizes 0, 3 and 2 for subbasins 0 to 2, the starts are 0, 0 and 3, and zones_
    // ends at 5.
    QueueSums(const std::vector<ZoneFill>& fills, FlowTimeQueues& direct, FlowTimeQueues& inter)
        : fills_(fills), direct_(direct), inter_(inter)
    {
        // Kept from call to call: no allocation once grown.
        static std::vector<std::size_t> lists;
        // The vectors are shared by all QueueSums objects, so constructing another one overwrites
        // the offsets that an earlier one still points to.
        static std::vector<std::size_t> starts;
        lists.clear();
        starts.clear();
        for (std::size_t f = 0; f < direct.size(); ++f)
        {
            lists.push_back(starts.size());
            // The size test on inter comes first, because inter[f] is also read in the loop below
            // and must exist.
            const bool alike = f < inter.size() && inter[f].size() == direct[f].size();
            for (std::size_t s = 0; s < direct[f].size(); ++s)
            {
                starts.push_back(zones_);
                zones_ += direct[f][s].size();
                // The running position multiplies each size, so the same sizes in another order
                // give another number: sizes 0, 3, 2 give 1 + 8 + 9 = 18, while 0, 2, 3 give 1 + 6
                // + 12 = 19.
                shape_ += static_cast<double>(starts.size()) * (direct[f][s].size() + 1);
                if (!alike || inter[f][s].size() != direct[f][s].size())
                {
                    // Returning here leaves lists_ and starts_ null and zones_ incomplete, so
                    // AddOwn must not run on this object; its -1 sends the caller to the gathering
                    // path.
                    shape_ = -1.0;
                    return;
                }
            }
        }
        if (inter.size() != direct.size())
        {
            shape_ = -1.0;
        }
        // Taken after the last push_back, because growth moves the storage and would leave earlier
        // pointers dangling.
        lists_ = lists.data();
        starts_ = starts.data();
    }
    // Sizes of the queues' lists in order, or -1 where the two queues differ in shape.
    cellorder::StretchKind Kind()
    {
        // A ZoneFill holds ten doubles, so the fills can be passed as one flat array. The kind
        // also carries this object's address, which means the object must outlive the use of the
        // kind.
        constexpr int kDoubles = sizeof(ZoneFill) / sizeof(double);
        return {reinterpret_cast<const double*>(fills_.data()),
                fills_.size(),
                kDoubles,
                6 * zones_,
                shape_,
                this};
    }

    // Lays out six doubles a zone, direct before interflow. AddOwn computes its offsets from this
    // order and Unpack reads it back, so the three methods change together.
    void Pack(double* sums) override
    {
        for (std::size_t f = 0; f < direct_.size(); ++f)
        {
            for (std::size_t s = 0; s < direct_[f].size(); ++s)
            {
                for (std::size_t k = 0; k < direct_[f][s].size(); ++k, sums += 6)
                {
                    const FlowTimeZone& d = direct_[f][s][k];
                    const FlowTimeZone& e = inter_[f][s][k];
                    sums[0] = d.sx;
                    sums[1] = d.n;
                    sums[2] = d.RelCellSum;
                    sums[3] = e.sx;
                    sums[4] = e.n;
                    sums[5] = e.RelCellSum;
                }
            }
        }
    }
    // Adds in the order of fills_, which must be increasing cell order: floating-point sums depend
    // on the order of their terms, and another order could change the last bits.
    void AddOwn(double* sums) override
    {
        for (const ZoneFill& f : fills_)
        {
            const auto i = static_cast<std::size_t>(f.flowIndex);
            const auto s = static_cast<std::size_t>(f.subbasin);
            const auto k = static_cast<std::size_t>(f.zone);
            // lists_ finds the flow index's first subbasin, starts_ that subbasin's first zone.
            // With sizes 0, 3 and 2, zone 1 of subbasin 2 begins at 6 * (3 + 1) = 24. The indexes
            // are not checked, so a fill must name an existing zone.
            double* z = sums + 6 * (starts_[lists_[i] + s] + k);
            z[0] += f.directSx;
            z[1] += f.directN;
            z[2] += f.directRelCellSum;
            z[3] += f.interSx;
            z[4] += f.interN;
            z[5] += f.interRelCellSum;
        }
    }
    // Assigns instead of adding, since Pack already put the queues' former contents into the sums
    // and adding would count them twice. zonenwert and rel do not travel and keep their values.
    void Unpack(const double* sums) override
    {
        for (std::size_t f = 0; f < direct_.size(); ++f)
        {
            for (std::size_t s = 0; s < direct_[f].size(); ++s)
            {
                for (std::size_t k = 0; k < direct_[f][s].size(); ++k, sums += 6)
                {
                    FlowTimeZone& d = direct_[f][s][k];
                    FlowTimeZone& e = inter_[f][s][k];
                    d.sx = sums[0];
                    d.n = sums[1];
                    d.RelCellSum = sums[2];
                    e.sx = sums[3];
                    e.n = sums[4];
                    e.RelCellSum = sums[5];
                }
            }
        }
    }

private:
    // References, not copies: the fills and both queues must stay alive and keep their shape while
    // this object is in use.
    const std::vector<ZoneFill>& fills_;
    FlowTimeQueues& direct_;
    FlowTimeQueues& inter_;
    const std::size_t* lists_ = nullptr;
    const std::size_t* starts_ = nullptr;
    std::size_t zones_ = 0;
    // Grows to a positive number while the queues match, and is -1 once they differ.
    double shape_ = 0.0;
};

}  // namespace

namespace
{

// The fallback for queues that cannot travel as flat sums. It makes the same six additions as
// QueueSums::AddOwn, but directly on the zones, and therefore needs no offsets or matching shapes.
void GatherFills(const std::vector<ZoneFill>& fills, FlowTimeQueues& direct, FlowTimeQueues& inter)
{
    cellorder::AddInCellOrder(fills,
                              [&](const ZoneFill& f)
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
                              });
}

}  // namespace

void AddFillsInCellOrder(const std::vector<ZoneFill>& fills, FlowTimeQueues& direct,
                         FlowTimeQueues& inter)
{
    // With an empty span of records the queues are the one kind handled, so both entry points
    // share the same path.
    AddFillsAndZoneRecordsInCellOrder(fills, direct, inter, {});
}

void AddFillsAndZoneRecordsInCellOrder(const std::vector<ZoneFill>& fills, FlowTimeQueues& direct,
                                       FlowTimeQueues& inter,
                                       std::span<cellorder::ZoneRecordSums> records)
{
    // A single instance has nobody to pass sums to, so it goes straight to the gathering below.
    if (!cellorder::SingleInstance())
    {
        QueueSums sums(fills, direct, inter);
        // Kept from call to call: no allocation once grown.
        static std::vector<cellorder::StretchKind> kinds;
        // The queues take the first place and the record lists follow in span order, the order the
        // fallback keeps too. assign drops the kinds of the previous call, whose pointers may no
        // longer be valid.
        kinds.assign(1, sums.Kind());
        for (cellorder::ZoneRecordSums& list : records)
        {
            kinds.push_back(list.Kind());
        }
        // True means the additions are done, and gathering as well would add them a second time.
        // On false everything is gathered from the start.
        if (cellorder::AddAlongStretches(kinds.data(), kinds.size()))
        {
            return;
        }
    }
    // In the order of the kinds, as each would gather alone.
    GatherFills(fills, direct, inter);
    for (cellorder::ZoneRecordSums& list : records)
    {
        list.Gather();
    }
}

void SumZoneWeights(const std::vector<ZoneFill>& fills, FlowTimeQueues& direct,
                    FlowTimeQueues& inter, int subbasins)
{
    // After this the sums stand on the first instance, which is why the broadcast below starts
    // from rank 0.
    AddFillsInCellOrder(fills, direct, inter);
    std::vector<FlowTimeZone> packed;
    for (int s = 1; s <= subbasins; ++s)
    {
        // Packs just flow index 0 of the direct queue, zone 0 included. Other instances pack as
        // well, because their buffer must have the same length before the broadcast overwrites it.
        packed.insert(packed.end(), direct[0][s].begin(), direct[0][s].end());
    }
    MPI_Bcast(packed.data(), static_cast<int>(packed.size()) * 5, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    std::size_t at = 0;
    for (int s = 1; s <= subbasins; ++s)
    {
        for (std::size_t k = 0; k < direct[0][s].size(); ++k, ++at)
        {
            // Both queues take the sums of the direct queue, so the fills' direct and interflow
            // weights are expected to agree here. sx is left as it is.
            for (FlowTimeQueues* queues : {&direct, &inter})
            {
                (*queues)[0][s][k].n = packed[at].n;
                (*queues)[0][s][k].RelCellSum = packed[at].RelCellSum;
            }
        }
    }
}

// Needs the weights from SumZoneWeights in the direct queue, since they are the source of the
// shares of both queues. A fault ends the loop at once: later subbasins are not set, and the log
// line of the faulty one has no line end.
ZoneShareFault SetZoneShares(FlowTimeQueues& direct, FlowTimeQueues& inter,
                             const std::vector<double>& maxzeit, const std::vector<int>& codes,
                             bool waterOnly, std::FILE* log)
{
    // Element 0 of maxzeit is unused, so a vector of 4 elements describes 3 subbasins.
    const int subbasins = static_cast<int>(maxzeit.size()) - 1;
    for (int s = 1; s <= subbasins; ++s)
    {
        const int zones = static_cast<int>(maxzeit[s]);
        if (log != nullptr)
        {
            std::fprintf(log, "TG\t%4d\t(%3d\tZonen):", codes[s], zones);
        }
        // The sum starts at zone 1 and leaves zone 0 out. Weights 1 and 3 in zones 1 and 2 give a
        // total of 4 and shares of 0.25 and 0.75.
        double total = 0.0;
        for (int k = 1; k <= zones; ++k)
        {
            total += direct[0][s][k].n;
        }
        // Stops before the division below, which would otherwise give shares that are not numbers.
        if (zones < 1 || total == 0.0)
        {
            return {kFlowTimesNodata, s};
        }
        for (int k = 1; k <= zones; ++k)
        {
            const double rel = direct[0][s][k].n / total;
            for (FlowTimeQueues* queues : {&direct, &inter})
            {
                for (std::size_t f = 0; f < queues->size(); ++f)
                {
                    (*queues)[f][s][k].rel = f == 0 || !waterOnly ? rel : 0.0;
                    (*queues)[f][s][k].zonenwert = k;
                }
            }
            if (log != nullptr)
            {
                std::fprintf(log, "\t%5.3f", rel);
            }
        }
        // Written as a negation so that a share that is not a number is refused along with 0 and
        // negative ones.
        if (!(direct[0][s][1].rel > 0.0))
        {
            return {kFirstFlowZoneEmpty, s};
        }
        for (int k = 1; k <= zones; ++k)
        {
            direct[0][s][k].n = 0.0;
        }
        if (log != nullptr)
        {
            std::fputs("\n", log);
        }
    }
    return {};
}

// Reads zones 0 and 1 without a check, so each subbasin needs at least one zone; SetZoneShares
// refuses a subbasin without any.
void ReduceLeavingZones(FlowTimeQueues& direct, FlowTimeQueues& inter, int flowIndexes,
                        int subbasins)
{
    std::vector<ZoneRecord> packed;
    // Four records for a flow index and subbasin: two queues with two zones each. Two flow indexes
    // and 3 subbasins give 24 records.
    packed.reserve(static_cast<std::size_t>(flowIndexes) * subbasins * 4);
    for (int f = 0; f < flowIndexes; ++f)
    {
        for (int s = 1; s <= subbasins; ++s)
        {
            for (FlowTimeQueues* queues : {&direct, &inter})
            {
                for (int k = 0; k <= 1; ++k)
                {
                    const FlowTimeZone& z = (*queues)[f][s][k];
                    // zonenwert and rel only fill their places in the record. The copy back leaves
                    // them out, so the zones keep their own values whatever the reduction does to
                    // these fields.
                    packed.push_back({z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum});
                }
            }
        }
    }
    // An empty list would pass -1 as the second argument.
    if (!packed.empty())
    {
        ReduceZoneSums(packed.data(), static_cast<int32_t>(packed.size()) - 1, true);
    }
    // Must walk flow index, subbasin, queue and zone exactly as the packing loop did, because
    // position alone ties a record to its zone.
    std::size_t at = 0;
    for (int f = 0; f < flowIndexes; ++f)
    {
        for (int s = 1; s <= subbasins; ++s)
        {
            for (FlowTimeQueues* queues : {&direct, &inter})
            {
                for (int k = 0; k <= 1; ++k, ++at)
                {
                    FlowTimeZone& z = (*queues)[f][s][k];
                    z.n = packed[at].count;
                    z.sx = packed[at].sum;
                    z.RelCellSum = packed[at].weight;
                }
            }
        }
    }
}

void BuildZoneArrays(FlowTimeQueues& direct, FlowTimeQueues& inter, int flowIndexes,
                     std::vector<double>& maxzeit, bool single)
{
    const int subbasins = static_cast<int>(maxzeit.size()) - 1;
    MPI_Barrier(MPI_COMM_WORLD);
    if (subbasins > 0)
    {
        // Starts at element 1, as element 0 is unused. With the largest count everywhere, each
        // instance has room for a zone that only another instance's cells reach, and the queues
        // get the same shape.
        MPI_Allreduce(MPI_IN_PLACE, maxzeit.data() + 1, subbasins, MPI_DOUBLE, MPI_MAX,
                      MPI_COMM_WORLD);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    for (FlowTimeQueues* queues : {&direct, &inter})
    {
        queues->assign(static_cast<std::size_t>(flowIndexes), {});
        for (auto& perSubbasin : *queues)
        {
            perSubbasin.resize(static_cast<std::size_t>(subbasins) + 1);
            for (int s = 1; s <= subbasins; ++s)
            {
                // One element more than the zone count makes the zone number the index: a count of
                // 3 gives elements 0 to 3. Zone 0 exists also where the count is 0.
                perSubbasin[s].assign(static_cast<std::size_t>(maxzeit[s]) + 1, FlowTimeZone{});
                if (single)
                {
                    // Needs a zone count of at least 1, otherwise element 1 does not exist.
                    perSubbasin[s][1].rel = 1.0;
                }
            }
        }
    }
}

// Call it while the line end is still unread; once that is consumed, the whole next line is
// discarded. The end of the file stops it without a report.
void SkipStateLine(std::FILE* file)
{
    char buffer[1201];
    // A label longer than the buffer is read on to its end.
    while (std::fgets(buffer, sizeof buffer, file) != nullptr &&
           std::string(buffer).find('\n') == std::string::npos)
    {
    }
}

void WriteStateQueues(std::FILE* f, const StateQueues& q, const char* number)
{
    // number becomes part of the formats below, so it must hold exactly one conversion for a
    // double. "%g" turns the outflow format into "%g (QDd[%d][%d])\n", which takes the value and
    // then i and j. With "%.17g" a finite double reads back unchanged.
    const std::string n = number;
    const std::string five = n + " " + n + " " + n + " " + n + " " + n;
    const std::string direct = five + " (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
    const std::string inter = five + " (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
    const std::string directOutflow = n + " (QDd[%d][%d])\n";
    const std::string interOutflow = n + " (QIi[%d][%d])\n";
    for (int i = 0; i < q.flowIndexes; ++i)
    {
        std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", i);
        for (int j = 1; j <= q.subbasins; ++j)
        {
            // The count is written ahead of the zones so that the reader can compare it with its
            // own before reading them. Zone 0 is not written.
            const int zones = static_cast<int>((*q.maxzeit)[j]);
            std::fprintf(f, "%d %d (zone %d and maxzeit)\n", j, zones, j);
            for (int k = 1; k <= zones; ++k)
            {
                const FlowTimeZone& d = (*q.direct)[i][j][k];
                std::fprintf(f, direct.c_str(), d.n, d.sx, d.zonenwert, d.rel, d.RelCellSum);
                const FlowTimeZone& e = (*q.inter)[i][j][k];
                std::fprintf(f, inter.c_str(), e.n, e.sx, e.zonenwert, e.rel, e.RelCellSum);
            }
            // Without outflow arrays a 0 is written, not left out, so the number of lines stays
            // what ReadStateQueues expects.
            std::fprintf(f, directOutflow.c_str(),
                         q.directOutflow != nullptr ? q.directOutflow[i][j] : 0.0, i, j);
            std::fprintf(f, interOutflow.c_str(),
                         q.interOutflow != nullptr ? q.interOutflow[i][j] : 0.0, i, j);
        }
    }
}

// Stores the values straight into the live queues and outflow arrays, so a stop halfway leaves
// them partly overwritten. Unlike in the writer, both outflow arrays must be present, as their
// elements' addresses are taken.
void ReadStateQueues(std::FILE* f, const StateQueues& q,
                     const std::function<void(const char*, int)>& expect,
                     const std::function<void(const char*, double, double)>& mismatch,
                     const std::function<void(const std::string&)>& missing)
{
    for (int i = 0; i < q.flowIndexes; ++i)
    {
        expect("actual tracers(0=runoff)", i);
        SkipStateLine(f);
        for (int j = 1; j <= q.subbasins; ++j)
        {
            expect("actual zone", j);
            const int zones = static_cast<int>((*q.maxzeit)[j]);
            // Reads the second number of the same line, so the rest of the line is skipped only
            // after it. A different zone count must stop the run here, or the lines that follow
            // would be taken for the wrong zones.
            expect("maxzeit of actual subbasin", zones);
            SkipStateLine(f);
            for (int k = 1; k <= zones; ++k)
            {
                for (FlowTimeQueues* queues : {q.direct, q.inter})
                {
                    FlowTimeZone& z = (*queues)[i][j][k];
                    const int converted = std::fscanf(f, "%lf %lf %lf %lf %lf", &z.n, &z.sx,
                                                      &z.zonenwert, &z.rel, &z.RelCellSum);
                    // fscanf gives a negative result at the end of the file, which is reported as
                    // 0 fields. The callback has to throw, since the fields not converted keep
                    // their old values.
                    if (converted < 5)
                    {
                        mismatch(queues == q.direct ? "number of fields for zonal statistics QD"
                                                    : "number of fields for zonal statistics QI",
                                 5, converted < 0 ? 0 : converted);
                    }
                    // "nan" and "inf" read as numbers, but the runoff would carry them on.
                    for (const double value : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum})
                    {
                        if (!std::isfinite(value))
                        {
                            missing(std::string(queues == q.direct ? "zoneFZT_QD" : "zoneFZT_QI") +
                                    "[" + std::to_string(i) + "][" + std::to_string(j) + "][" +
                                    std::to_string(k) + "] (" + ValueText(value) + ")");
                        }
                    }
                    SkipStateLine(f);
                }
            }
            for (double* value : {&q.directOutflow[i][j], &q.interOutflow[i][j]})
            {
                // The finite test is reached only after a successful conversion. Text that is no
                // number and a value such as "nan" both go to missing.
                if (std::fscanf(f, "%lf", value) != 1 || !std::isfinite(*value))
                {
                    missing(std::string(value == &q.directOutflow[i][j] ? "QDd[" : "QIi[") +
                            std::to_string(i) + "][" + std::to_string(j) + "]");
                }
                SkipStateLine(f);
            }
        }
    }
}
