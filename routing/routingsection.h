#pragma once

#include <cstdio>
#include <string>
#include <vector>

class DiagStream;
class modelobject;

// A column of the observed-discharge file given to a subbasin.
struct ColumnPair
{
    int code = 0;    // subbasin code
    int column = 0;  // value column of the observed file (from 1), 0 = none
};

// The section "[routing_model]" behind its control flag and time step, in file order.
struct RoutingSection
{
    double qmin = 0.0;            // l/s/km2, smallest specific discharge of every w-q table
    double qmax = 0.0;            // l/s/km2, largest
    double tableIntervals = 0.0;  // N, a whole number of at least 1
    int subintervals = 0;         // S, sub-intervals of a time step, at least 1
    std::string qstatFile;        // routed-discharge statistic
    int qstatCode = 0;
    std::string observedFile;
    std::vector<ColumnPair> columnPairs;
    int fitOffset = 0;  // leading time steps left out of the goodness of fit
    // The routing descriptions, each its lines joined by line breaks.
    std::vector<std::string> descriptions;
};

// Reads the section from file, the open control file of reader, positioned behind the time step.
// Every value that cannot be read, and a qmin not above 0, a qmax not above qmin, an N that is no
// whole number of at least 1, an S below 1 or a negative column, is fatal (17); the descriptions'
// faults are those of ReadDescriptionBlock.
RoutingSection ReadRoutingSection(modelobject& reader, std::FILE* file, DiagStream* diagnostics,
                                  const std::string& section);
