#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include "evapsnow/gridoutput.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"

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

// A value of a section and the range that gives it a physical meaning: low <= value <= high, or
// low < value with lowOpen. NaN lies in no range; kUnbounded as high admits every finite value.
struct ValueRange
{
    static constexpr double kUnbounded = 1e300;
    const char* key;
    double value;
    double low;
    double high;
    bool lowOpen = false;
};

// The first value outside its range is fatal with code, naming the section, the key, the value
// and the range.
inline void CheckValueRanges(std::initializer_list<ValueRange> ranges, DiagStream& diag, int code,
                             const std::string& section)
{
    for (const ValueRange& r : ranges)
    {
        const bool aboveLow = r.lowOpen ? r.value > r.low : r.value >= r.low;
        if (aboveLow && r.value <= r.high && r.value < ValueRange::kUnbounded)
        {
            continue;
        }
        Fatal(diag, code,
              "error in control file, [" + section + "]: " + r.key + " " + NumberText(r.value) +
                  " lies outside " + NumberText(r.low) + (r.lowOpen ? " (excluded)" : "") + " to " +
                  (r.high < ValueRange::kUnbounded ? NumberText(r.high) : "infinity"));
    }
}
