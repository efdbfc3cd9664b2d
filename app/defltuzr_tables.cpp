#include "app/defltuzr.h"
#include "tables/landusetable.h"
#include "tables/multilayertable.h"
#include "tables/soiltable.h"

// After each table, a row beyond its count would stay unread, as if it were not there: the next
// line that is not blank must be the next section's header, as in every counted section.

void defaultini::ReadMultiLayerLanduseTable()
{
    multiLayerRows =
        ::ReadMultiLayerLanduseTable(*this, controlFile, *diagnostics, constructionMode);
    multiLayerTable = multiLayerRows.empty() ? nullptr : multiLayerRows.data();
    if (!multiLayerRows.empty())
    {
        CheckNothingAfterCount("[multilayer_landuse]", "number of rows", multiLayerRows[0].Code);
    }
}

void defaultini::ReadLanduseTable()
{
    landuseRows = ::ReadLanduseTable(*this, controlFile, *diagnostics, constructionMode);
    landuseTable = landuseRows.data();
    CheckNothingAfterCount("[landuse_table]", "number of rows", landuseRows[0].Code);
}

void defaultini::ReadSoilTable()
{
    soilRows = ::ReadSoilTable(*this, controlFile, *diagnostics);
    soilTable = soilRows.data();
    CheckNothingAfterCount("[soil_table]", "number of rows", soilRows[0].code);
}
