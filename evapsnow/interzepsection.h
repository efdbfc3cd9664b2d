#pragma once

#include <cstdio>
#include <string>

#include "evapsnow/gridoutput.h"

class DiagStream;
class modelobject;

// Methods of the interception model: the tens digit says whether it runs before snow (on
// precipitation) or after it (on the snow cover's outflow), the ones digit which potential the
// storage evaporates up to.
namespace interceptionmethod
{
inline constexpr int kAfterSnowTranspiration = 1;
inline constexpr int kAfterSnowInterception = 2;
inline constexpr int kBeforeSnowTranspiration = 11;
inline constexpr int kBeforeSnowInterception = 12;
bool Known(int method);
bool BeforeSnow(int method);  // 11, 12
// Evaporates up to "potential_InterceptionEvap"k (2, 12), else up to "pot_transpiration"k.
bool FromInterceptionPotential(int method);
}  // namespace interceptionmethod

// The section "[interception_model]" after the control flag and the time step, in file order.
struct InterceptionSection
{
    int method = 0;
    SectionGridOutput throughfall;  // layer 0; the layers' names are derived from it
    SectionGridOutput evaporation;  // layer 0
    SectionGridOutput storage;      // layer 0
    // Capacity per unit of leaf area index where the land-use table gives no IntercepCap.
    double maxThickness = 0.0;  // mm
    int readGrids = 0;          // 1: the storages start from their grid files
};

// Reads the section from controlFile, the open control-file copy of reader positioned after the
// time step, in file order. Fatal: a value the readers cannot read (17), a method other than 1,
// 2, 11 and 12 (17).
InterceptionSection ReadInterceptionSection(modelobject& reader, std::FILE* controlFile,
                                            DiagStream& diag, const std::string& moduleName);
