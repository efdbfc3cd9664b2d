#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/gifgrid.h"

class DiagStream;
class modelobject;

// One row of a scenario table: x in column 1, y in column 2, the monthly values of January to
// December in columns 3 to 14 and the value interpolated to the current day in column 15
// (element 0 unused).
struct ScenarioRow
{
    std::array<double, 16> column{};
};

// The control-file section of one interpolated variable, in file order.
struct InterpolationSection
{
    int method = 0;  // interpolation method, 1 to 12 (checked by the interpolation object)
    int stationFileCount = 1;  // 2 for methods 6 and 8

    // Station file lines (methods 6 and 8 have two; method 9 names its grid list here)
    std::array<std::string, 2> stationFileName;
    std::array<std::string, 2> stationFileLine;  // the whole line
    std::array<int, 2> additionalColumns{};      // "AdditionalColumns=", 0 when absent

    // Method line
    std::string regressionFileName;   // methods 1 to 8 (used by 2 and 3)
    GifMappingParameters gifMapping;  // method 9: the value mapping of GIF grids
    // Methods 10 and 11
    double lowerInversion = 0.0;  // m
    double upperInversion = 0.0;  // m
    double tolerance = 0.0;
    int overlap = 0;
    double clusterRange = 0.0;
    double upperLapseRate = -9999.0;  // above the upper inversion; -9999 when absent
    // Method 12
    double lapseRate = 0.0;
    double inversionHeight = -9999.0;      // m; -9999 when absent
    double fixedUpperLapseRate = -9999.0;  // -9999 when absent
    int pTypeFlag = 0;                     // 1 when the fourth token contains "P-type"

    std::string resultGridName;
    int writeCode = 0;
    double scalingFactor = 0.0;
    std::string statisticFileName;
    int statisticCode = 0;  // below 1001: no statistic
    double nodata = 0.0;    // N: a value v is valid when v >= -N; -N-1 marks a missing value
    int nodataInt = 0;
    double idwWeight = 0.0;
    double idwFraction = 0.0;
    // Search radius of inverse distance weighting (m), squared when floor(1000 weight) is 2000.
    double maxDistance = 0.0;
    double maxDistanceAsGiven = 0.0;  // m, as the section gives it (for the statistic header)
    double anisotropySlope = 0.0;     // degrees, main axis of the anisotropy ellipse
    double anisotropyRatio = 0.0;     // b/a
    // The four limit lines in file order: results below limit[1] become limit[2], results above
    // limit[3] become limit[4] (element 0 unused).
    std::array<double, 5> limit{};

    int szenUse = 0;
    int szenMeth = 0;
    int szenNum = 0;
    std::array<std::string, 13> scenarioGridName;  // SzenMeth 5 and 6: months 1..12
    std::vector<ScenarioRow> scenarioRows;         // other SzenMeth: rows 1..SzenNum (0 unused)
};

// Reads the section "[<variableName>]" from controlFile, the open control-file copy of reader
// (whose FindSection searches it), in file order. Every unreadable value is fatal: the section
// readers of the model object (code 17), a station file line without a file name, a malformed
// "AdditionalColumns=" or an incomplete method line (code 49), a missing scenario grid name (code
// 17) and a short scenario row (code 48).
InterpolationSection ReadInterpolationSection(modelobject& reader, std::FILE* controlFile,
                                              DiagStream& diagnostics,
                                              const std::string& variableName);
