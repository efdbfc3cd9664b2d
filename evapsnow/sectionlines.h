#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "evapsnow/gridoutput.h"
#include "framework/modelobject.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"

// A seasonal factor runs by a sine of the day of the year from the first of its pair in December
// to the second in June. A first above the second turns the seasons round, as on the southern
// hemisphere: the run takes the pair as it is and says so.
inline void WarnSeasonsTurned(DiagStream& diag, std::string_view place, const char* lowKey,
                              double low, const char* highKey, double high)
{
    if (low > high)
    {
        WarnValue(diag, place, lowKey, low,
                  std::string("above ") + highKey + " " + ValueText(high) +
                      ": the factor runs from " + ValueText(low) + " in December to " +
                      ValueText(high) + " in June, the seasons of the southern hemisphere");
    }
}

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
