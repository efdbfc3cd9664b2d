#include "app/defltuzr.h"
#include "tables/landusetable.h"
#include "tables/multilayertable.h"
#include "tables/soiltable.h"

void defaultini::ReadMultiLayerLanduseTable()
{
    multiLayerRows =
        ::ReadMultiLayerLanduseTable(*this, controlFile, *diagnostics, constructionMode);
    multiLayerTable = multiLayerRows.empty() ? nullptr : multiLayerRows.data();
}

void defaultini::ReadLanduseTable()
{
    landuseRows = ::ReadLanduseTable(*this, controlFile, *diagnostics, constructionMode);
    landuseTable = landuseRows.data();
}

void defaultini::ReadSoilTable()
{
    soilRows = ::ReadSoilTable(*this, controlFile, *diagnostics);
    soilTable = soilRows.data();
}
