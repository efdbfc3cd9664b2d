#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

#include "tables/landuserecord.h"
#include "tables/tablereader.h"

class DiagStream;
class modelobject;

// The land-use table "[landuse_table]": one LanduseRecord per land use. A row is a one-line row
// (method 1: four fix points and monthly resistances) or a block row that names one of five curve
// methods and gives its values as entries. Every failure of a row ends in "FATAL: landuse table
// code ...: some values could not be read" and code 29, after a message that names the fault.

// Finds "[landuse_table]" (required) through settings, whose open control file is controlFile, and
// reads it. mode is the settings object's construction mode: with 2 a one-line row ends with
// RootDist and HReduDry. The result has count + 1 records; element 0 holds the count in its Code
// and the table-wide reset and write days of the vegetation-period balance.
std::vector<LanduseRecord> ReadLanduseTable(modelobject& settings, FILE* controlFile,
                                            DiagStream& diag, int mode);
// The same from a file positioned after the section header.
std::vector<LanduseRecord> ReadLanduseTableRows(FILE* file, DiagStream& diag, int mode);

// Parses a one-line row (the row at position of the table) into record.
void ParseLanduseLine(LanduseRecord& record, DiagStream& diag, std::string_view line, int mode,
                      int position);
// Parses a block row recognised by methodWord ("VariableDayCount", "DynamicPhenology_1" to
// "DynamicPhenology_4") into record. firstLine, the control-file line the row begins on (0: not
// known), places the entries in messages. A key no reader knows, a key given twice and values
// beyond those read are warned about.
void ParseLanduseBlock(LanduseRecord& record, DiagStream& diag, std::string_view text,
                       std::string_view methodWord, int position, long firstLine = 0);

// "JulDays" (required; at least one day, at most 1000) of a block text: the fix-point days,
// FixPointCount and every curve created for them. Method 5 needs the days to run from 1 to 366.
void ReadJulDays(LanduseRecord& record, DiagStream& diag, const TableRowContext& row,
                 std::string_view text);
// "SoilTillage" (optional): the tillage days; without the key there is no tillage.
void ReadSoilTillage(LanduseRecord& record, DiagStream& diag, const TableRowContext& row,
                     std::string_view text);
