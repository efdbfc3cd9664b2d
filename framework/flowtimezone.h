#pragma once

#include <mpi.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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

// User function of the commutative MPI operation over zone records: sums n and RelCellSum, clears
// sx and leaves zonenwert and rel alone.
void SumFlowTimeZones(void* input, void* inout, int* length, MPI_Datatype* type);

// The zones of every flow index f (0 water), subbasin s (from 1) and zone k: queues[f][s][k].
using FlowTimeQueues = std::vector<std::vector<std::vector<FlowTimeZone>>>;

// Sums n and RelCellSum of every zone of the water rows of direct over all instances and gives
// the sums to the water rows of both queues. Collective.
void SumZoneWeights(FlowTimeQueues& direct, FlowTimeQueues& inter, int subbasins);

// Sums n, sx and RelCellSum of zones 0 and 1 of every flow index and subbasin of both queues onto
// the first instance (0 elsewhere), in one reduction. Collective.
void ReduceLeavingZones(FlowTimeQueues& direct, FlowTimeQueues& inter, int flowIndexes,
                        int subbasins);

// The largest zone count of every subbasin over the instances (maxzeit[s], s from 1, each
// instance's own before), then zones 0..maxzeit[s] of every flow index of both queues, cleared;
// with single each subbasin's zone 1 takes the whole share (no travel times). Collective.
void BuildZoneArrays(FlowTimeQueues& direct, FlowTimeQueues& inter, int flowIndexes,
                     std::vector<double>& maxzeit, bool single);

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
