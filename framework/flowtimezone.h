#pragma once

#include <mpi.h>

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "framework/cellorder.h"
#include "framework/flowarrays.h"

// One travel-time zone of a subbasin's queue of direct runoff or interflow, shared by the soil
// model and the surface routing. Five doubles, also on the wire and in the model-state file.
struct FlowTimeZone
{
    double n;           // weight of the contributing cells (shares of cells)
    double sx;          // mm times cell weight: the zone's content
    double zonenwert;   // the zone number k, 1 the outlet zone
    double rel;         // the zone's share of the subbasin's cell weight at set-up
    double RelCellSum;  // relative cell areas of the contributions
};

// The zones of every flow index f (0 water), subbasin s (from 1) and zone k: queues[f][s][k].
using FlowTimeQueues = std::vector<std::vector<std::vector<FlowTimeZone>>>;

// One cell's addition to zone k of its subbasin s in flow index f, to the direct-runoff and the
// interflow queue alike (doubles throughout, so that a list travels as one block of doubles).
struct ZoneFill
{
    double cell;  // row-major position of the cell in the grid: the order of the additions
    double flowIndex;
    double subbasin;
    double zone;
    double directSx;
    double directN;
    double directRelCellSum;
    double interSx;
    double interN;
    double interRelCellSum;
};

// Adds the fills of every instance (fills: this instance's, in increasing cell order) to the
// queues of the first instance, cell by cell in the grid's row-major order, as a single instance
// adding every cell in row order would: the queues then hold the same numbers, to the last bit,
// however the cells are shared among the instances. The other instances' queues take nothing.
// Collective.
void AddFillsInCellOrder(const std::vector<ZoneFill>& fills, FlowTimeQueues& direct,
                         FlowTimeQueues& inter);

// The same, and the additions of every list of records, in one trip along the instances: each
// accumulator takes its additions in the order the calls one by one would add them, so the same
// bits, with one agreement among the instances and one pass for all. Where one kind cannot
// travel, all of them are gathered, kind by kind. Collective.
void AddFillsAndZoneRecordsInCellOrder(const std::vector<ZoneFill>& fills, FlowTimeQueues& direct,
                                       FlowTimeQueues& inter,
                                       std::span<cellorder::ZoneRecordSums> records);

// The fills of zone weights: sets n and RelCellSum of every zone of the water rows of both queues
// to the sums of the fills over all instances, added in cell order on the first instance and then
// given to every instance. Collective.
void SumZoneWeights(const std::vector<ZoneFill>& fills, FlowTimeQueues& direct,
                    FlowTimeQueues& inter, int subbasins);

// Sums n, sx and RelCellSum of zones 0 and 1 of every flow index and subbasin of both queues onto
// the first instance (0 elsewhere), in one reduction. Collective.
void ReduceLeavingZones(FlowTimeQueues& direct, FlowTimeQueues& inter, int flowIndexes,
                        int subbasins);

// The largest zone count of every subbasin over the instances (maxzeit[s], s from 1, each
// instance's own before), then zones 0..maxzeit[s] of every flow index of both queues, cleared;
// with single each subbasin's zone 1 takes the whole share (no travel times). Collective.
void BuildZoneArrays(FlowTimeQueues& direct, FlowTimeQueues& inter, int flowIndexes,
                     std::vector<double>& maxzeit, bool single);

// A subbasin whose travel-time zones cannot share its runoff: no zone or no weight at all
// (kFlowTimesNodata), or nothing in zone 1, the outlet zone (kFirstFlowZoneEmpty). code 0: none.
struct ZoneShareFault
{
    int code = 0;
    int subbasin = 0;  // from 1
};

// The set-up's zone shares, from the weights n of the water rows summed by SumZoneWeights: zone k
// of subbasin s (k = 1..maxzeit[s]) takes rel = n / the subbasin's total and zonenwert = k in
// every flow index of both queues, the water's n is cleared for the run. With waterOnly the other
// flow indexes take rel 0 (their runoff keeps its own weights). log, when not null, receives for
// each subbasin "TG\t<code>\t(<zones>\tZonen):" and its shares, codes[s] naming it. Stops at
// the first subbasin at fault and returns it.
ZoneShareFault SetZoneShares(FlowTimeQueues& direct, FlowTimeQueues& inter,
                             const std::vector<double>& maxzeit, const std::vector<int>& codes,
                             bool waterOnly, std::FILE* log);

// The queues and linear storage outflows of a model-state section.
struct StateQueues
{
    FlowTimeQueues* direct;
    FlowTimeQueues* inter;
    const std::vector<double>* maxzeit;  // zones per subbasin
    SubbasinFlowArray directOutflow;     // QDd
    SubbasinFlowArray interOutflow;      // QIi
    int flowIndexes;
    int subbasins;
};

// Writes the section's lines of the queues and storages, flow index by flow index, every value
// in the printf format number (with its width and precision, for example "%.17g").
void WriteStateQueues(std::FILE* file, const StateQueues& queues, const char* number);

// Reads what WriteStateQueues wrote. expect(label, current) reads a whole number and stops unless
// it is current; mismatch(label, current, stored) stops for a zone line of fewer than five values;
// missing(label) stops for a storage outflow that is not there. Each stop throws.
void ReadStateQueues(std::FILE* file, const StateQueues& queues,
                     const std::function<void(const char*, int)>& expect,
                     const std::function<void(const char*, double, double)>& mismatch,
                     const std::function<void(const std::string&)>& missing);

// Discards the rest of the line (a state file's label).
void SkipStateLine(std::FILE* file);
