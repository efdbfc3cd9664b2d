#pragma once

// The "[unsatzon_model]" section of the soil benchmarks: method 2, no ponds or clay, statistics and
// grids without files, no control cell, a cold start with the table at 1 / 2.5 of the profile.
#include <string>
#include <vector>

namespace soilbench
{

// subbasinLines: the codes line, then the six parameter lines.
inline std::string UnsatzonSectionText(int timeStepMinutes, int drainage,
                                       const std::vector<std::string>& subbasinLines)
{
    std::string text = "[unsatzon_model]\n1\n" + std::to_string(timeStepMinutes) +
                       "\n2 method\n0\n0\n" + std::to_string(drainage) +
                       " drainage\n0\n1e-8\n2.5\n";
    for (const char* name : {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond",
                             "qd", "qi", "qb", "qg", "gwin", "gwex", "macro", "infilt"})
    {
        text += std::string(name) + ".stat 0\n";
    }
    for (int i = 0; i < 24; ++i)
    {
        text += "grid" + std::to_string(i) + "\n0\n";
    }
    text += "0 0\nqbottom\ntheta\nhhyd\nother\netr\ninterflow\n";
    for (const std::string& line : subbasinLines)
    {
        text += line + "\n";
    }
    return text + "0 cold start\nstate\n";
}

}  // namespace soilbench
