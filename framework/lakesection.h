#pragma once

#include <cstdio>
#include <string>

class DiagStream;
class modelobject;

// "[lake_model]": the flow control, then the lake cells' initialisation method, the open water's
// albedo and roughness length, and the routing's read flag. Every sub-model that reads a value of
// the section checks it here, so that no reader takes what another refuses.
struct LakeValues
{
    int initialisation = 0;  // 1 no change of grids, 2 lowers the lake cells' DEM
    double albedo = 0.0;     // of open water
    double z0 = 0.0;         // m, roughness length of open water
};

// Reads the initialisation method, the albedo and the roughness length from file, positioned
// behind the flow control, with reader's ReadValue. A method other than 1 and 2 is fatal (211), an
// albedo outside 0 to 1 or a roughness length not above 0 or beyond 1 m too (10).
LakeValues ReadLakeValues(modelobject& reader, std::FILE* file, DiagStream& diag,
                          const std::string& header);

// A flow control other than 0 and 1 keeps its meaning (lakes on, and the river exchange and the
// macropores stop in every cell), with a WARNING: a typo would otherwise switch them off unseen.
void WarnLakeFlowControl(DiagStream& diag, const std::string& header, int flowControl);
