// Grids of table codes and the soil grids: the soil and irrigation grids are checked against their
// tables and turned from codes into table positions, the soil-derived grids are made where the
// control file gives none, and two optional inputs are looked for.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/defltuzr.h"
#include "app/derivedkernels.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"

namespace
{

constexpr int kZoneEntry = 1;
constexpr const char* kSoilTypes = "soil_types";
constexpr const char* kRootDepth = "root_depth";
constexpr const char* kIceFirn = "ice_firn";
const std::string kRule(71, '-');

std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

// A number as the diagnostics stream shows it.
std::string Shown(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// The shortest text that reads back as the same number: 12.0000001 must not show as 12.
std::string Exact(double value)
{
    char buffer[64] = {0};
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
    return std::string(buffer, result.ptr);
}

bool WholeNumber(double value)
{
    return std::isfinite(value) && value == std::trunc(value);
}

// The code a cell value stands for: its whole part, as the codes are checked and replaced.
double CodeOf(double value)
{
    return std::trunc(value);
}

}  // namespace

// A table whose codes a grid holds, and the wording of its messages.
struct defaultini::CodeTable
{
    std::vector<int> codes;  // element k: the code of table position k; element 0 unused
    bool positiveOnly;       // only cells above 0 hold codes (irrigation: 0 means none)
    int errorCode;
    const char* checking;   // log entry before the check
    const char* replacing;  // log entry before the replacement, the grid's file name follows
    const char* typeWord;   // "soil type ", "irrigation type "
    const char* missing;    // the line that says which table lacks the code
    const char* tableName;  // "soil table", "irrigation table"
};

void defaultini::ReplaceTableCodes(int index, const CodeTable& table)
{
    GridPoolEntry& entry = gridPool[index];
    const Matrix grid = entry.data;
    const std::string fileName = Text(entry.fileName);
    const std::string gridName = Text(entry.internalName);
    if (FirstInstance())
    {
        *diagnostics << table.checking << DiagStream::kEndEntry;
        std::vector<double> sorted(table.codes.begin() + 1, table.codes.end());
        std::sort(sorted.begin(), sorted.end());
        const Matrix zone = gridPool[kZoneEntry].data;
        for (int r = 1; r <= nrows; ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                const double value = grid[r][c];
                if (zone[r][c] <= nodata || (table.positiveOnly && !(value > 0.0)))
                {
                    continue;
                }
                // A class grid holds codes, and the codes of every table are whole numbers: a
                // fraction (a grid resampled between classes) names no class, in the land-use
                // grid as here.
                if (!WholeNumber(value))
                {
                    Fail(table.errorCode,
                         "\n" + kRule + "\n" + table.typeWord + Exact(value) + " in grid " +
                             fileName + " (" + gridName + "), row " + std::to_string(r) +
                             ", column " + std::to_string(c) +
                             ",\nis no whole number: the codes of the " + table.tableName +
                             " in the control file are whole numbers \n" + kRule + "\n\n");
                }
                if (!std::binary_search(sorted.begin(), sorted.end(), CodeOf(value)))
                {
                    Fail(table.errorCode, "\n" + kRule + "\n" + table.typeWord + Shown(value) +
                                              " in grid " + fileName + " (" + gridName + ")\n" +
                                              table.missing + kRule + "\n\n");
                }
            }
        }
        *diagnostics << table.replacing << fileName << DiagStream::kEndEntry;
    }

    // Each code goes to the last position that names it, as if every position replaced in turn
    // the cells that held its code before any replacement. A cell is replaced by the code it was
    // checked as: a fraction left as it is would be taken for a table position by every reader.
    std::unordered_map<double, int> positions;
    const int count = static_cast<int>(table.codes.size()) - 1;
    for (int k = 1; k <= count; ++k)
    {
        const int code = table.codes[static_cast<std::size_t>(k)];
        if (code != k)
        {
            if (FirstInstance())
            {
                *diagnostics << code << " replaced by " << k << " ..." << DiagStream::kEndEntry;
            }
            positions[static_cast<double>(code)] = k;
        }
    }
    // Every instance replaces the codes of all rows it holds: the distribution below brings only
    // the own and halo cells, and a code left in another cell of a held row would be taken for a
    // position by whoever reads the row.
    if (!positions.empty())
    {
        for (int r = FirstHeld(); r <= LastHeld(); ++r)
        {
            for (int c = 1; c <= ncols; ++c)
            {
                const auto found = positions.find(CodeOf(grid[r][c]));
                if (found != positions.end())
                {
                    grid[r][c] = found->second;
                }
            }
        }
    }
    ShareFromFirstInstance(grid);
}

void defaultini::check_SOIL_Codes(int index)
{
    if (index == 0)
    {
        return;
    }
    CodeTable table{{0},
                    false,
                    kSoilCodeNotInTable,
                    "1.: checking soil type codes",
                    "2.:replacing soil type codes ",
                    "soil type ",
                    "is not present in the control file \n",
                    "soil table"};
    const int count = soilTable != nullptr ? soilTable[0].code : 0;
    for (int k = 1; k <= count; ++k)
    {
        table.codes.push_back(soilTable[k].code);
    }
    ReplaceTableCodes(index, table);
}

void defaultini::check_irrig_Codes(int gridIndex)
{
    if (gridIndex == 0)
    {
        return;
    }
    CodeTable table{{0},
                    true,
                    kLanduseCode,
                    "1.: checking codes in irrigation grid",
                    "2.:replacing codes in irrigation grid ",
                    "irrigation type ",
                    "is not present in the irrigation table in the control file \n",
                    "irrigation table"};
    const int count = irrigationTable != nullptr ? irrigationTable[0].code : 0;
    for (int k = 1; k <= count; ++k)
    {
        table.codes.push_back(irrigationTable[k].code);
    }
    ReplaceTableCodes(gridIndex, table);
}

void defaultini::make_nFK_kWert_and_Na()
{
    const int soilIndex = GivenGrid(kSoilTypes);
    if (soilIndex == 0)
    {
        return;
    }
    const Matrix soil = gridPool[soilIndex].data;
    const std::string soilFile = Text(gridPool[soilIndex].fileName);
    const std::string soilName = Text(gridPool[soilIndex].internalName);
    const int soilCount = soilTable != nullptr ? soilTable[0].code : 0;
    const Matrix zone = gridPool[kZoneEntry].data;

    enum class Kind
    {
        AvailableMoisture,
        Conductivity,
        Porosity
    };
    struct Derived
    {
        Kind kind;
        const char* name;
        const char* suffix;
        const char* noFree;
        Matrix* target;
    };
    const std::string closing = std::to_string(kNoFreeGridIndex);
    const Derived grids[] = {
        {Kind::AvailableMoisture, "available_soil_moisture", ".$fk",
         "no free grid found in memory (at position ", &availableSoilMoisture},
        {Kind::Conductivity, "hydraulic_conductivity", ".$k",
         "no free grid found in memeory (at position ", &hydraulicConductivity},
        {Kind::Porosity, "fillable_porosity", ".$na", "no free grid found in memeory (at position ",
         &fillablePorosity},
    };
    for (const Derived& derived : grids)
    {
        const int given = GivenGrid(derived.name);
        if (given != 0)
        {
            *derived.target = gridPool[given].data;
            continue;
        }
        Matrix rootDepth = nullptr;  // m
        if (derived.kind == Kind::AvailableMoisture)
        {
            const std::string rootName = std::string(kRootDepth) + "1";
            rootDepth = gridPool[GetGridIndex(rootName.c_str())].data;
        }
        const std::string noFree =
            derived.noFree + closing + (derived.kind == Kind::AvailableMoisture ? "" : ")");
        Matrix grid = nullptr;
        const int index = CreateDerivedGrid(
            derived.name, derivedkernel::DerivedFileName(soilFile, derived.suffix), 1, nrows,
            noFree, grid);
        *derived.target = grid;
        for (int r = 1; r <= nrows; ++r)
        {
            int first = 0;
            int last = -1;
            RowColumns(r, first, last);
            for (int c = std::max(first, 1); c <= last; ++c)
            {
                if (zone[r][c] <= nodata)
                {
                    grid[r][c] = nodata;
                    continue;
                }
                const double position = soil[r][c];
                // Positions come from check_SOIL_Codes; anything else would index past the table.
                if (!WholeNumber(position) || position < 1.0 || position > soilCount)
                {
                    Fail(kSoilCodeNotInTable,
                         "soil type position " + Exact(position) + " in grid " + soilFile + " (" +
                             soilName + ") at row " + std::to_string(r) + ", column " +
                             std::to_string(c) + " is no position of the soil table\n");
                }
                const SoilRecord& record = soilTable[static_cast<int>(position)];
                switch (derived.kind)
                {
                    case Kind::AvailableMoisture:
                        grid[r][c] = record.FCap * rootDepth[r][c] * 10.0;
                        break;
                    case Kind::Conductivity:
                        grid[r][c] = record.ksat_topmodel;
                        break;
                    case Kind::Porosity:
                        grid[r][c] = record.mSB * 0.01;
                        break;
                }
            }
        }
        WriteOnce(index);
    }
}

void defaultini::check_ice_firn_grid()
{
    int index = 1;
    while (gridPool != nullptr && index < kNoFreeGridIndex && gridPool[index].fileName != nullptr)
    {
        if (gridPool[index].internalName != nullptr &&
            std::strcmp(gridPool[index].internalName, kIceFirn) == 0)
        {
            return;
        }
        ++index;
    }
    *diagnostics << "INFO: ice-grid not found in memory (at position " << index << ")"
                 << DiagStream::kEndEntry;
}

void defaultini::ReadRadiationCorrection()
{
    FindSection("[radiation_correction]", true);
    // Only a switch; the radiation correction reads and checks its section itself.
    if (ScanOwn("the control flag", "%d", &radiationCorrection) != 1)
    {
        radiationCorrection = 0;
    }
}
