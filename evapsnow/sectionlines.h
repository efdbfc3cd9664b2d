#pragma once

#include <cstdio>
#include <string>

#include "evapsnow/gridoutput.h"
#include "framework/modelobject.h"

// The lines of a sub-model's section in file order, each through the checked positional readers
// of the model object (a value that cannot be read is fatal, naming the line's label).
class SectionLines
{
public:
    SectionLines(modelobject& reader, std::FILE* file) : reader_(reader), file_(file) {}

    void Value(double& value, const char* label)
    {
        reader_.ReadValue(file_, "%lf", &value, label, nullptr);
    }
    void Value(int& value, const char* label)
    {
        reader_.ReadValue(file_, "%d", &value, label, nullptr);
    }
    // A statistics file name and its code on one line.
    void Statistic(std::string& fileName, int& code, const char* label)
    {
        reader_.ReadTwoValues(file_, "%s%d", &fileName, &code, label, nullptr);
    }
    // A grid's file name and its write code on two lines.
    void Grid(SectionGridOutput& out, const char* nameLabel, const char* codeLabel)
    {
        reader_.ReadValue(file_, "%s", &out.gridName, nameLabel, nullptr);
        reader_.ReadValue(file_, "%d", &out.writeCode, codeLabel, nullptr);
    }
    void GridWithStatistic(SectionGridOutput& out, const char* nameLabel, const char* codeLabel,
                           const char* statisticLabel)
    {
        Grid(out, nameLabel, codeLabel);
        Statistic(out.statisticFile, out.statisticCode, statisticLabel);
    }

private:
    modelobject& reader_;
    std::FILE* file_;
};
