#pragma once

#include <cstdint>
#include <vector>

#include "framework/flowarrays.h"
#include "framework/teilmod.h"

// Snow sub-model with glaciers, snow slides and permafrost. Its section is optional: without it,
// or with control flag 0, every operation but InitLakesAndPonds returns at once. The computations
// are not in this build: a switched-on section is refused after its method is read, and the
// operations do nothing but keep what they are handed.
class schneemodellklasse : public teilmodellklasse
{
public:
    // status: 0, the fatal code, or 103 for any other exception; the constructor never throws
    // it.
    schneemodellklasse(int& status, const SubModelArguments& args, const char* sectionName);

    // The grid of the radiation correction (may be none); kept when the sub-model is on.
    virtual void SetRadiationCorrection(Matrix grid);
    // The solid snow storage grid (mm); none when the sub-model is off.
    virtual Matrix GetSnowStorage();
    // The snow method number when the control flag is above 0, else 0.
    virtual int GetMethod();
    // Water input: the interception model's throughfall when interception runs first, else
    // "precipitation".
    virtual void SelectWaterInputGrid(bool interceptionFirst);
    // Reads the lake section of the given header ("[lake_model]") when the pool holds
    // "lake_codes", and links the ponding grids; also when the sub-model is off.
    virtual void InitLakesAndPonds(const char* sectionHeader);
    // The soil model's runoff arrays, to which glacier runoff is added; arms the writing of the
    // model-state section.
    virtual void SetQgArray(SubbasinFlowArray arrays);
    // Reads the "[snow_model]" section of the model-state file; without it the start is cold.
    virtual void ReadStorageFile(const char* fileName, int readControl);
    // Writes the buffered statistics lines.
    virtual void FlushStatistics();

private:
    int method_ = 0;
    Matrix radiationCorrection_ = nullptr;  // slope / horizontal clear-sky radiation
    SubbasinFlowArray runoff_ = nullptr;    // the soil model's total runoff
};
