#pragma once

// What the interpolation step needs around it: the pool grids the settings object provides, a
// control-file section and station files written from plain values, and the constructor call.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/gridpool.h"
#include "framework/statistictable.h"
#include "framework/submodelarguments.h"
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

// A station file with one record per entry of values, hourly from 1.1.2000 0 h, or at the dates
// given ("YYYY MM DD HH", one per record).
inline std::string StationFileText(const std::vector<Station>& stations,
                                   const std::vector<std::vector<double>>& values,
                                   const std::vector<std::string>& dates = {})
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
        file += hour < dates.size() ? dates[hour] : "2000 1 1 " + std::to_string(hour);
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
    int resultIndex = kResultIndex;
    double xllcorner = 0.0;  // m
    double yllcorner = 0.0;  // m
    // The first record taken: 1.1.2000 0 h unless a test needs another.
    long startYear = 2000;
    long startMonth = 1;
    long startDay = 1;
    long startHour = 0;
};

inline std::unique_ptr<meteointerpol> MakeInterpolation(int& status, DiagStream& diag,
                                                        GridPoolEntry* pool, const Setting& s)
{
    status = -1;
    SubModelArguments args =
        OneInstanceArguments(&diag, pool, s.zoneIndex, s.ncols, s.nrows, "control.txt");
    args.statisticTable = s.table;
    args.statisticCapacity = kStatisticTableCapacity;
    args.minToIntEnd = 60.0;
    args.xllcorner = s.xllcorner;
    args.yllcorner = s.yllcorner;
    args.cellsize = s.cellsize;
    args.nodata_value = kG;
    args.messageInterval = 1;
    args.zoneRecords = s.zones;
    args.columnRange = s.columnRanges;
    args.zoneCount = s.zoneCount;
    args.maxZoneCode = s.maxZone;
    args.firstRow = s.firstRow;
    args.lastRow = s.lastRow;
    args.startHour = s.startHour;
    args.startDay = s.startDay;
    args.startMonth = s.startMonth;
    args.startYear = s.startYear;
    args.endHour = s.endHour;
    args.endDay = 1;
    args.endMonth = 1;
    args.defaultOutputDirectory = s.outputDirectory;
    args.spinUp = s.spinUp;
    return std::make_unique<meteointerpol>(status, args, s.name, s.resultIndex);
}

// An ASCII grid of the model geometry (lower-left corner 0, 0) with value(row, column) per cell.
inline std::string AsciiGridText(int nrows, int ncols, double cellsize,
                                 const std::function<double(int, int)>& value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", cellsize);
    std::string grid = "ncols " + std::to_string(ncols) + "\nnrows " + std::to_string(nrows) +
                       "\nxllcorner 0\nyllcorner 0\ncellsize " + text + "\nNODATA_value -9999\n";
    for (int row = 1; row <= nrows; ++row)
    {
        for (int column = 1; column <= ncols; ++column)
        {
            std::snprintf(text, sizeof text, "%.17g ", value(row, column));
            grid += text;
        }
        grid += "\n";
    }
    return grid;
}

// The scenario lines of SzenUse 1 with monthly grids (SzenMeth 5 or 6): January and February as
// given, the other months named but never read.
inline std::string MonthlyScenarioLines(int szenMeth, const std::string& january,
                                        const std::string& february)
{
    std::string lines = "1\n";
    lines += std::to_string(szenMeth);
    lines += "\n" + january + "\n" + february + "\n";
    for (int month = 3; month <= 12; ++month)
    {
        lines += "m";
        lines += std::to_string(month);
        lines += ".asc\n";
    }
    return lines;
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

// A regression file of the records given (year, month, day, hour and eleven coefficients), as
// text with its header line or as binary records.
inline void WriteRegressionFile(const std::string& path,
                                const std::vector<std::vector<double>>& records, bool text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (text)
    {
        std::fprintf(file, "jr mo dd hh a1 g1 h1 a2 g2 h2 a3 g3 c0 cx cy\n");
    }
    for (const std::vector<double>& record : records)
    {
        for (std::size_t k = 0; k < record.size(); ++k)
        {
            if (text)
            {
                std::fprintf(file, k < 4 ? "%.0f " : "%.17g ", record[k]);
            }
            else if (k < 4)
            {
                const std::int64_t field = static_cast<std::int64_t>(record[k]);
                std::fwrite(&field, sizeof field, 1, file);
            }
            else
            {
                std::fwrite(&record[k], sizeof(double), 1, file);
            }
        }
        if (text)
        {
            std::fprintf(file, "\n");
        }
    }
    std::fclose(file);
}

}  // namespace meteotest
