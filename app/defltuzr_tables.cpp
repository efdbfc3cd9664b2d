#include "app/defltuzr.h"
#include "tables/landusetable.h"
#include "tables/multilayertable.h"
#include "tables/soiltable.h"

// After each table, a row beyond its count stays unread, as in every counted section: the run goes
// on, and a WARNING names the lines passed over (the count may be too low).

void defaultini::ReadMultiLayerLanduseTable()
{
    multiLayerRows =
        ::ReadMultiLayerLanduseTable(*this, controlFile, *diagnostics, constructionMode);
    multiLayerTable = multiLayerRows.empty() ? nullptr : multiLayerRows.data();
    if (!multiLayerRows.empty())
    {
        WarnLinesPassedOver("[multilayer_landuse]", "number of rows", multiLayerRows[0].Code);
    }
}

void defaultini::ReadLanduseTable()
{
    landuseRows = ::ReadLanduseTable(*this, controlFile, *diagnostics, constructionMode);
    landuseTable = landuseRows.data();
    WarnLinesPassedOver("[landuse_table]", "number of rows", landuseRows[0].Code);
}

void defaultini::ReadSoilTable()
{
    soilRows = ::ReadSoilTable(*this, controlFile, *diagnostics);
    soilTable = soilRows.data();
    WarnLinesPassedOver("[soil_table]", "number of rows", soilRows[0].code);
}
