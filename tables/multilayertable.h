#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

#include "tables/landuserecord.h"
#include "tables/tablereader.h"

class DiagStream;
class modelobject;

// The optional multilayer land-use table "[multilayer_landuse]": types whose cells carry several
// land uses in layers, every type with the same number of layers. A row reads
// 'code name { Landuse_Layers = c1, c2, ...; k_extinct = x; LAI_scale = y; }'.

// Searches "[multilayer_landuse]" through settings, whose open control file is controlFile, and
// reads it. An empty result means the section is absent; otherwise element 0 of the count + 1
// records holds the count in its Code. mode, the settings object's construction mode, is not used.
std::vector<MultiLayerLanduseRecord> ReadMultiLayerLanduseTable(modelobject& settings,
                                                                FILE* controlFile, DiagStream& diag,
                                                                int mode);
// The table from a file positioned after the section header.
std::vector<MultiLayerLanduseRecord> ReadMultiLayerLanduseTableRows(FILE* file, DiagStream& diag);

// Parses one row text (the row at position of the table) into record. A text without
// "Landuse_Layers" fails with code 112; every other failure ends in "FATAL:
// multilayer_landuse_table code ...: some parameters could not be read" and code 110. firstLine,
// the control-file line the row begins on (0: not known), places the entries in messages. A key no
// reader knows and a key given twice are warned about.
void ParseMultiLayerLanduseEntry(MultiLayerLanduseRecord& record, DiagStream& diag,
                                 std::string_view text, int position, long firstLine = 0);

// The land-use codes of key, separated by "," or ";": every field one integer, at least one field,
// at most 100 fields.
std::vector<int> ReadLayerCodes(DiagStream& diag, const TableRowContext& row, std::string_view text,
                                std::string_view key);
