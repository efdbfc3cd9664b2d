#pragma once

#include <string>

// A grid of a sub-model as its section names it: file name, write code, statistics file and
// statistics code (below 1001: no statistics file).
struct SectionGridOutput
{
    std::string gridName;
    int writeCode = 0;
    std::string statisticFile;
    int statisticCode = 0;
};
