#pragma once

#include <string>

// 1 / ln 2: a half time in days times this is the e-folding time in days, the time over which a
// radioactive tracer decays by the factor e. Kept at the model's 13 digits (1 / ln 2 differs in
// the 10th) so that decay factors stay those of stored runs.
inline constexpr double kHalfTimeToEFolding = 1.442695041111;

// One tracer (dissolved substance) of "[substance_transport]". Concentrations are in the unit the
// control file gives for max_conc (mg/l, g/l or kg/kg); the unit itself is not kept.
struct TracerDefinition
{
    std::string name;     // three characters: the first word's first three, lower case, '_'-padded
    int radioactive = 0;  // 1 radioactive, 0 not
    int evaporating = 0;  // 1 evaporates with the water, 0 stays behind
    double minConc = 0.0;
    double maxConc = 0.0;
    double halfTime = 0.0;     // days; -9999 when not radioactive
    double gwIni = 0.0;        // initial concentration in the groundwater
    double soilIni = 0.0;      // initial concentration in the soil
    double decayFactor = 0.0;  // not written by the sub-models: each keeps its own per step
    double spare = 0.0;        // not used by the tracer settings
    std::string path;          // directory of the tracer's output files
    std::string statExt;       // extension of its statistics files
    std::string gridExt;       // extension of its grid files
    int statCode = 0;          // statistics code of its zone statistics
    int gridCode = 0;          // write code of its grids
};
