#pragma once

#include <cstdio>
#include <string>

class modelobject;

// A grid of a sub-model as its section names it: file name, write code, statistics file and
// statistics code (below 1001: no statistics file).
struct SectionGridOutput
{
    std::string gridName;
    int writeCode = 0;
    std::string statisticFile;
    int statisticCode = 0;
};

// Reads the file name and the write code of out from two lines of file and, unless
// statisticLabel is null, its statistics file and code from the next; each label names its line
// in the fatal message of a value that cannot be read (17).
void ReadSectionGridOutput(modelobject& reader, std::FILE* file, SectionGridOutput& out,
                           const char* nameLabel, const char* codeLabel,
                           const char* statisticLabel);
