#include "tables/multilayertable.h"

#include <new>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr const char* kSection = "[multilayer_landuse]";
constexpr const char* kLayersKey = "Landuse_Layers";

// The layer's share of net radiation is 1 - exp(-k_extinct LAI): a negative coefficient would
// absorb less than nothing, and canopies lie near 0.3 to 1; beyond 10 even a leaf area of 0.5
// takes 99 % of the radiation, which is a slip rather than a canopy.
constexpr ValueRange kExtinctionRange{0.0, 10.0};
// Aerodynamic resistance added per unit of leaf area above a layer: whole canopies stay within
// some hundred s/m, so a thousand per unit of leaf area is far beyond any.
constexpr ValueRange kLaiScaleRange{0.0, 1000.0, "s/m"};
// Vegetation layers of a type: tree, shrub, herb and moss layers make four; no canopy has a
// hundred storeys, and every layer takes grids of its own for each land-use parameter.
constexpr ValueRange kLayerCountRange{1.0, 100.0};

std::string GeneralMessage(int code, std::string_view text)
{
    return "multilayer_landuse_table code " + std::to_string(code) +
           ": some parameters could not be read\n" + std::string(text);
}

void ParseEntryKeys(MultiLayerLanduseRecord& record, DiagStream& diag, TableRowContext& row,
                    std::string_view text)
{
    ReadRowCodeAndName(diag, row, text);
    record.Code = row.code;
    record.Name = row.name;
    record.OwnPosition = row.code;
    static constexpr std::string_view kKeys[] = {kLayersKey, "k_extinct", "LAI_scale"};
    WarnUnknownKeys(diag, row, text, kKeys);
    record.SetLayerCodes(ReadLayerCodes(diag, row, text, kLayersKey));
    record.k_extinct = 0.3;
    ParseOptionalKeyValue(diag, row, text, "k_extinct", record.k_extinct);
    record.LAI_scale = 10.0;
    ParseOptionalKeyValue(diag, row, text, "LAI_scale", record.LAI_scale);
    CheckRanges(diag, RowPlace(row),
                {{"k_extinct", record.k_extinct, kExtinctionRange},
                 {"LAI_scale", record.LAI_scale, kLaiScaleRange}},
                row.errorCode);
}

}  // namespace

std::vector<int> ReadLayerCodes(DiagStream& diag, const TableRowContext& row, std::string_view text,
                                std::string_view key)
{
    std::vector<std::string> fields;
    SplitString(RequireKeyValueText(diag, row, text, key), ",;", fields, false);
    std::vector<int> codes;
    for (const std::string& field : fields)
    {
        // Blanks do not separate codes: "3 4" is one field, and a mistake rather than layer 3.
        const std::vector<std::string> tokens = LeadingTokens(field, 2);
        if (tokens.empty())
        {
            continue;
        }
        int code = 0;
        if (tokens.size() > 1 || !ParseIntegerToken(tokens[0], code))
        {
            RowFailure(diag, row,
                       "a field of \"" + std::string(key) +
                           "\" is not one land-use code: " + QuoteToken(field));
        }
        codes.push_back(code);
    }
    if (codes.empty())
    {
        RowFailure(diag, row, "key \"" + std::string(key) + "\" has no value");
    }
    CheckRange(diag, RowPlace(row), "number of layers of " + std::string(key),
               static_cast<double>(codes.size()), kLayerCountRange, row.errorCode);
    return codes;
}

void ParseMultiLayerLanduseEntry(MultiLayerLanduseRecord& record, DiagStream& diag,
                                 std::string_view text, int position, long firstLine)
{
    TableRowContext row{kSection,  position, record.Code, "", kMultiLayerTableError,
                        firstLine, text};
    if (text.find(kLayersKey) == std::string_view::npos)
    {
        Fatal(diag, kMultiLayerNoLayers,
              RowPlace(NameRowFromText(row, text)) +
                  ": multiple landuse table: parameter Landuse_Layers not found " +
                  std::string(text));
    }
    try
    {
        ParseEntryKeys(record, diag, row, text);
    }
    catch (int)
    {
        Fatal(diag, kMultiLayerTableError, GeneralMessage(row.code, text));
    }
    catch (const std::bad_alloc&)
    {
        Fatal(diag, kMultiLayerTableError, GeneralMessage(row.code, text));
    }
}

std::vector<MultiLayerLanduseRecord> ReadMultiLayerLanduseTableRows(FILE* file, DiagStream& diag)
{
    TableLineReader reader(file, diag, kSection, kMultiLayerTableError);
    const int count = reader.ReadCount();
    std::vector<MultiLayerLanduseRecord> table;
    try
    {
        table.resize(static_cast<std::size_t>(count) + 1);
    }
    catch (const std::bad_alloc&)
    {
        Fatal(diag, kMemoryError,
              std::string("memory allocation error in ") + kSection + " (" + std::to_string(count) +
                  " multilayer land uses");
    }
    for (int j = 1; j <= count; ++j)
    {
        table[j].Code = j;
    }
    table[0].Code = count;

    for (int j = 1; j <= count; ++j)
    {
        std::string text = reader.ReadRowLine(j, count);
        const long firstLine = reader.LineNumber();
        // A block whose key follows on a later line is a row too. A line that starts no block
        // fails below for want of layers: skipped, it would leave its record without land uses.
        if (text.find(kLayersKey) != std::string::npos || text.find('{') != std::string::npos)
        {
            const TableRowContext row{kSection, j, j, "", kMultiLayerTableError};
            try
            {
                reader.CompleteBlock(text, row);
            }
            catch (int)
            {
                Fatal(diag, kMultiLayerTableError,
                      GeneralMessage(NameRowFromText(row, text).code, text));
            }
        }
        ParseMultiLayerLanduseEntry(table[j], diag, text, j, firstLine);
        if (j > 1 && table[j].LayerCount != table[j - 1].LayerCount)
        {
            std::ostringstream what;
            what << RowPlace(TableRowContext{kSection, j, table[j].Code, table[j].Name}) << ": "
                 << "\nThe numbers of landuse layers has to be equal for all multilayer-landuse "
                    "types\n(here: multilayer-landuse type "
                 << table[j].Code << ": " << table[j].LayerCount
                 << " layers, but multilayer-landuse type " << table[j - 1].Code << ": "
                 << table[j - 1].LayerCount << " layers)\n\n";
            Fatal(diag, kMultiLayerLayerCount, what.str());
        }
    }
    return table;
}

std::vector<MultiLayerLanduseRecord> ReadMultiLayerLanduseTable(modelobject& settings,
                                                                FILE* controlFile, DiagStream& diag,
                                                                int /*mode*/)
{
    if (!settings.FindSection(kSection, false))
    {
        return {};
    }
    return ReadMultiLayerLanduseTableRows(controlFile, diag);
}
