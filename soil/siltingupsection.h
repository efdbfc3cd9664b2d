#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "soil/unsatzonsection.h"

class DiagStream;
class modelobject;

// Parameters A..H of the built-in silting-up formulas (methods 1 and 2).
struct SiltingUpParameters
{
    double a = 65.0;   // I_0, mm/h
    double b = 12.2;   // I_inf factor
    double c = 0.52;   // I_inf exponent of the grain diameter
    double d = -0.64;  // I_inf exponent of 100 x sand
    double e = 0.013;  // C_v factor
    double f = -1.03;  // C_v exponent of 100 x sand
    double g = 0.7;    // C_v exponent of the grain diameter
    double h = -0.19;  // C_v exponent of the days since tillage
};

// The section "SiltingUpModel" after the control flag and the time step, in file order.
struct SiltingUpSection
{
    int method = 1;  // 1 built-in, 2 parameters A..H, 3 formulas
    SoilStatisticName dispositionStatistic;
    SoilStatisticName runoffStatistic;
    SoilGridName disposition;              // Cv
    SoilGridName rainPause;                // RP
    SoilGridName energy;                   // EK
    SoilGridName tillage;                  // TSBB
    SoilGridName runoff;                   // QDSU
    std::vector<double> minimumRainPause;  // days, per subbasin position 1..n
    int readGrids = 0;                     // 1: the four state grids start from their files
    SiltingUpParameters parameters;
    // Method 3: the formulas without blanks, in order.
    std::vector<std::string> expressions;
};

// Where the section is read: the control file's name for the messages and the zones the
// subbasin table is read against.
struct SiltingUpContext
{
    std::string moduleName;
    std::string controlFilePath;
    SubbasinZones zones;
};

// Reads the section from file, the open control file of reader positioned after the time step.
// Fatal: an unreadable value or a method outside 1 to 3 (17), the subbasin table or the
// readgrid flag (10), the formula block of method 3 (400 no "{", 401 no "}", 402 no block).
SiltingUpSection ReadSiltingUpSection(modelobject& reader, std::FILE* file, DiagStream& diag,
                                      const SiltingUpContext& context);

// The formulas of the block "SiltingUpExpressions" { e1; e2; ... } from file, searched from where
// it stands; empty formulas are dropped. Fatal as ReadSiltingUpSection.
std::vector<std::string> ReadSiltingUpExpressions(std::FILE* file, DiagStream& diag,
                                                  const std::string& controlFilePath);

// The values of the section against their ranges: statistic and write codes (17), a minimum rain
// pause not below 0 and the parameters of method 2 (10). Warns of a rain pause beyond a year, a
// readgrid flag other than 0 and 1, a capacity formula V missing (the capacity is then 0 and all
// water runs off) and of a variable that two formulas assign; takes a write code of -1 as 0.
void CheckSiltingUpSection(DiagStream& diag, SiltingUpSection& section,
                           const SiltingUpContext& context);
