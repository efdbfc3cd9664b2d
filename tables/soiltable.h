#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

#include "tables/soilrecord.h"
#include "tables/tablereader.h"

class DiagStream;
class modelobject;

// Most layers of a soil column. The finest profiles a distributed model runs hold some tens to a
// hundred layers; a thousand (a ten-metre column in centimetre layers) is beyond any basin's use,
// and every layer costs each soil type some 25 kB of tables and each cell its own states.
inline constexpr int kMaxSoilLayers = 1000;

// The soil table "[soil_table]": one SoilRecord per soil type, every type with the same number of
// layers. A row is either a one-line row (uniform van Genuchten parameters; thicknesses and
// conductivities follow from three numbers) or a block row of method "MultipleHorizons" (a stack of
// horizons with parameters of their own). Failures log "FATAL: " messages and throw the code.

// Finds "[soil_table]" (required) through settings, whose open control file is controlFile, and
// reads it. The result has count + 1 records; element 0 holds the count in its code.
std::vector<SoilRecord> ReadSoilTable(modelobject& settings, FILE* controlFile, DiagStream& diag);
// The same from a file positioned after the section header.
std::vector<SoilRecord> ReadSoilTableRows(FILE* file, DiagStream& diag);

// Parses a one-line row (the row at position of the table) into record, its lookup tables
// included. Every failure ends in "FATAL: soil table code ...: some values could not be read" and
// code 30.
void ParseSoilTableEntry(SoilRecord& record, DiagStream& diag, std::string_view text, int position);
// Parses a block row into record. A row without "MultipleHorizons" fails with code 29 and its own
// message; every other failure ends in "FATAL: Soil table code ...: some values could not be read"
// and code 29. firstLine, the control-file line the row begins on (0: not known), places the
// entries in messages. A key no reader knows, a key given twice and values beyond those read are
// warned about.
void ParseSoilBlock(SoilRecord& record, DiagStream& diag, std::string_view text, int position,
                    long firstLine = 0);

// A per-horizon key of a block text (its last entry counts). With record.horizonCount not yet
// positive, key is the list of layers per horizon: sets horizonCount and layersPerHorizon. Else
// the list has one value per horizon, a horizon without a value taking the one before it, spread
// over the layers of each horizon into target (layers 1 to N; element 0 = layer 1). Returns N.
int ReadKeyValues(SoilRecord& record, DiagStream& diag, const TableRowContext& row,
                  std::string_view text, std::string_view key, std::vector<double>* target);

// "GrainSizeDist": up to seven fractions (sand, silt, clay, stones1 to stones4) in this order;
// fractions not given keep their values. False, changing nothing, when the key is absent.
bool ParseGrainSizeDist(SoilRecord& record, DiagStream& diag, const TableRowContext& row,
                        std::string_view text);
