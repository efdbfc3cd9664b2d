#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include "evapsnow/gridoutput.h"
#include "framework/modelobject.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"

// The lines of a sub-model's section in file order, each through the checked positional readers
// of the model object (a value that cannot be read is fatal, naming the line's label). A write code
// outside its digits is fatal at once, naming the section.
class SectionLines
{
public:
    SectionLines(modelobject& reader, std::FILE* file, DiagStream& diag, std::string section)
        : reader_(reader), file_(file), diag_(diag), place_(SectionPlace(section))
    {
    }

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
        CheckStatisticCode(diag_, place_, StatisticKey(fileName), code);
    }
    // A grid's file name and its write code on two lines.
    void Grid(SectionGridOutput& out, const char* nameLabel, const char* codeLabel)
    {
        reader_.ReadValue(file_, "%s", &out.gridName, nameLabel, nullptr);
        reader_.ReadValue(file_, "%d", &out.writeCode, codeLabel, nullptr);
        out.writeCode = TakeWriteCode(diag_, place_, TrimmedLabel(codeLabel), out.writeCode);
    }
    void GridWithStatistic(SectionGridOutput& out, const char* nameLabel, const char* codeLabel,
                           const char* statisticLabel)
    {
        Grid(out, nameLabel, codeLabel);
        Statistic(out.statisticFile, out.statisticCode, statisticLabel);
    }

    const std::string& Place() const { return place_; }

    // The key of a statistic's code in messages: the statistic is found by its file name.
    static std::string StatisticKey(const std::string& fileName)
    {
        return "code of the statistic " + fileName;
    }

private:
    // "Writegrid of rain-grid for " names the key as "Writegrid of rain-grid".
    static std::string TrimmedLabel(std::string label)
    {
        const auto trimBlanks = [&label]
        {
            while (!label.empty() && label.back() == ' ')
            {
                label.pop_back();
            }
        };
        trimBlanks();
        for (const std::string tail : {" for", " in"})
        {
            if (label.size() > tail.size() &&
                label.compare(label.size() - tail.size(), tail.size(), tail) == 0)
            {
                label.resize(label.size() - tail.size());
            }
        }
        trimBlanks();
        return label;
    }

    modelobject& reader_;
    std::FILE* file_;
    DiagStream& diag_;
    std::string place_;
};
