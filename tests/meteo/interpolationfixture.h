#pragma once

// What the interpolation step needs around it: the pool grids the settings object provides, a
// control-file section and station files written from plain values, and the constructor call.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/statistictable.h"
#include "framework/zonesums.h"
#include "meteo/meteoint.h"
#include "tests/framework/mpi/gridfixtures.h"
#include "tests/support/tempdir.h"

namespace meteotest
{

inline constexpr double kG = -9999.0;  // grid nodata
inline constexpr int kResultIndex = 20;

// Registers grids in the pool as the settings object does.
class PoolFiller : public modelobject
{
public:
    PoolFiller(DiagStream* diag, GridPoolEntry* pool, int rows, int columns)
        : modelobject(diag, "control.txt", false, false, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetModuleName("settings");
        SetGridPool(pool);
        nrows = rows;
        ncols = columns;
    }
    void Add(int index, const char* name, Matrix data, int fromRow, int toRow)
    {
        RegisterGrid(index, name, data, nullptr, 1, name, 0, fromRow, toRow);
    }
    void FreeAll()
    {
        for (int i = 0; i < kGridPoolSize; ++i)
        {
            FreeGrid(i);
        }
    }
};

// The section of "temperature", each line from a field a test may change.
struct Section
{
    int method = 1;
    std::string fileLines = "stations.txt\nnone\n";
    double scaling = 1.0;
    std::string statistic = "temp.stat 0";
    double nodataN = 9999.0;
    double idwWeight = 2.0;
    double idwFraction = 0.5;
    double maxDistance = 1500.0;  // m
    double slope = 0.0;           // degrees
    double ratio = 1.0;
    double limits[4] = {-1000.0, -1000.0, 1000.0, 1000.0};
    std::string scenarioLines = "0\n";  // SzenUse and what follows it

    std::string Text(const std::string& name = "temperature") const
    {
        char numbers[512];
        std::snprintf(numbers, sizeof numbers,
                      "%.17g scaling\n%s\n%.17g nodata\n%.17g weight\n%.17g fraction\n%.17g "
                      "distance\n%.17g slope\n%.17g ratio\n%.17g\n%.17g\n%.17g\n%.17g\n",
                      scaling, statistic.c_str(), nodataN, idwWeight, idwFraction, maxDistance,
                      slope, ratio, limits[0], limits[1], limits[2], limits[3]);
        return "[" + name + "]\n" + std::to_string(method) + " method\n" + fileLines +
               "temp.grd\n0 write code\n" + numbers + scenarioLines;
    }
};

struct Station
{
    double x;         // m
    double y;         // m
    double altitude;  // m
};

// A station file with one record per entry of values, hourly from 1.1.2000 0 h.
inline std::string StationFileText(const std::vector<Station>& stations,
                                   const std::vector<std::vector<double>>& values)
{
    std::string lines[3] = {"YY MM DD HH", "YY MM DD HH", "YY MM DD HH"};
    char text[64];
    for (const Station& s : stations)
    {
        std::snprintf(text, sizeof text, " %.17g", s.altitude);
        lines[0] += text;
        std::snprintf(text, sizeof text, " %.17g", s.x);
        lines[1] += text;
        std::snprintf(text, sizeof text, " %.17g", s.y);
        lines[2] += text;
    }
    std::string file = "stations\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\nnames\n";
    for (std::size_t hour = 0; hour < values.size(); ++hour)
    {
        file += "2000 1 1 " + std::to_string(hour);
        for (double v : values[hour])
        {
            std::snprintf(text, sizeof text, " %.17g", v);
            file += text;
        }
        file += "\n";
    }
    return file;
}

// Everything the constructor takes that a test varies.
struct Setting
{
    int nrows = 0;
    int ncols = 0;
    double cellsize = 1000.0;  // m
    int firstRow = 1;
    int lastRow = 0;
    ColumnRange* columnRanges = nullptr;
    ZoneRecord* zones = nullptr;
    int zoneCount = 0;
    int* zoneIndex = nullptr;
    int maxZone = 0;
    int spinUp = 0;
    long endHour = 10;
    StatisticEntry* table = nullptr;
    const char* name = "temperature";
    const char* outputDirectory = nullptr;
};

inline std::unique_ptr<meteointerpol> MakeInterpolation(int& status, DiagStream& diag,
                                                        GridPoolEntry* pool, const Setting& s)
{
    status = -1;
    return std::make_unique<meteointerpol>(
        status, &diag, s.table, kStatisticTableCapacity, s.name, 60.0, 0.0, 0.0, s.cellsize, kG,
        "control.txt", 1, 0, nullptr, pool, kResultIndex, s.zoneIndex, s.zones, s.columnRanges,
        s.zoneCount, s.maxZone, nullptr, 0, 0, nullptr, s.ncols, s.nrows, s.firstRow, s.lastRow, 0,
        1, 1, 2000, s.endHour, 1, 1, 2000, nullptr, nullptr, false, false, nullptr,
        s.outputDirectory, nullptr, nullptr, nullptr, s.spinUp, nullptr);
}

// Plain coordinates of a cell as the settings object derives them: its west and south edges.
inline double CellX(int column, double cellsize)
{
    return (column - 1) * cellsize;
}
inline double CellY(int row, int nrows, double cellsize)
{
    return (nrows - row) * cellsize;
}

}  // namespace meteotest
