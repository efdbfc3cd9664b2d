#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/tracerdefinition.h"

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
