#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/modelobject.h"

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
    double decayFactor = 0.0;  // per time step; written by a sub-model's tracer set-up
    double spare = 0.0;        // not used by the tracer settings
    std::string path;          // directory of the tracer's output files
    std::string statExt;       // extension of its statistics files
    std::string gridExt;       // extension of its grid files
    int statCode = 0;          // statistics code of its zone statistics
    int gridCode = 0;          // write code of its grids
};

// The tracer settings: reads "[substance_transport]" of the control-file copy into a table of
// TracerDefinition records 1 to count (record 0 unused), which it owns until ReleaseModule.
class tracer_ini_class : public modelobject
{
public:
    static constexpr const char* kModuleName = "tracer_ini";
    static constexpr int kMaxTracers = 9;
    // Longest path, statext and gridext value (characters).
    static constexpr std::size_t kMaxTracerText = 299;
    // Longest tracer line (characters, without its line end).
    static constexpr std::size_t kMaxTracerLine = 1200;

    // status: 0, or the code of the failure (103 for anything but a code); nothing is thrown. On
    // success tracerCount and tracers receive the count and the table (null for a count of 0);
    // on failure they are left as they are.
    tracer_ini_class(int& status, DiagStream* diag, const char* controlFileCopy, int& tracerCount,
                     TracerDefinition*& tracers, bool asciiGrids, bool doubleGrids,
                     const char* initialStates, const char* outputDirectory, std::int64_t* cells,
                     std::vector<HaloRun>* sends, std::vector<HaloRun>* receives, int spinUpMode,
                     HydrologicResponseUnit* units);

    // Frees the table with its texts, then the model-object part.
    void ReleaseModule() override;

private:
    void ReadTracers();
    // Parses the line of tracer i of count into table_[i].
    void ReadTracer(int i, int count, const std::string& line);
    void Log(const std::string& text);

    int count_ = 0;
    std::vector<TracerDefinition> table_;
};
