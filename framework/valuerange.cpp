/*
 * Decides whether an input number lies in its range and words the messages about values that are
 * refused, warned about or given twice. The place functions and ValueText supply the parts,
 * RangeMessage joins them, and the checking functions pass the result to Fatal or write it to the
 * DiagStream as a WARNING. Nothing is kept between calls, so a reader may check its values in
 * whatever order it meets them. StepFitsDay adds a rule that no interval can state: a time step
 * and the day must divide evenly.
 */
#include "framework/valuerange.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "framework/diagstream.h"
#include "framework/fatal.h"

bool ValueRange::Holds(double value) const
{
    // Must come before the bounds: with high at its default of infinity, inf <= high would hold
    // and an infinite input would pass.
    if (!std::isfinite(value))
    {
        return false;
    }
    const bool aboveLow = lowOpen ? value > low : value >= low;
    const bool belowHigh = highOpen ? value < high : value <= high;
    return aboveLow && belowHigh;
}

std::string ValueRange::Text() const
{
    const bool hasLow = std::isfinite(low);
    const bool hasHigh = std::isfinite(high);
    std::string text;
    if (hasLow && hasHigh)
    {
        text = ValueText(low) + " to " + ValueText(high);
        // An excluded bound is named again behind the interval: 0 to 1 with both ends open gives
        // "0 to 1 (0 and 1 excluded)"; with one open end only that bound is listed.
        if (lowOpen || highOpen)
        {
            text += " (" +
                    (lowOpen && highOpen ? ValueText(low) + " and " + ValueText(high)
                                         : ValueText(lowOpen ? low : high)) +
                    " excluded)";
        }
    }
    else if (hasLow)
    {
        text = lowOpen ? "above " + ValueText(low) : ValueText(low) + " or more";
    }
    else if (hasHigh)
    {
        text = highOpen ? "below " + ValueText(high) : ValueText(high) + " or less";
    }
    else
    {
        text = "any finite number";
    }
    if (!unit.empty())
    {
        text += " ";
        text += unit;
    }
    return text;
}

std::string SectionPlace(std::string_view section)
{
    std::string place = "control file, ";
    // A name that already brings its bracket is taken as it is, so "name" and "[name]" both give
    // "control file, [name]". The test on empty keeps front() from being called on an empty view.
    if (section.empty() || section.front() != '[')
    {
        return place + "[" + std::string(section) + "]";
    }
    return place + std::string(section);
}

std::string FilePlace(std::string_view file, long line)
{
    std::string place = "file " + std::string(file);
    if (line > 0)
    {
        place += ", line " + std::to_string(line);
    }
    return place;
}

std::string CellPlace(std::string_view grid, std::string_view file, int row, int column)
{
    std::string place = "grid " + std::string(grid);
    if (!file.empty())
    {
        place += " (" + std::string(file) + ")";
    }
    return place + ", cell row " + std::to_string(row) + " column " + std::to_string(column);
}

std::string ValueText(double value)
{
    if (std::isnan(value))
    {
        return "nan";
    }
    if (std::isinf(value))
    {
        return value > 0 ? "inf" : "-inf";
    }
    char text[32];
    // Whole numbers as they are typed (6000000, not 6e+06); others in their shortest exact form.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
    {
        // Below 1e15 the text has at most 15 digits and a sign, which fits the 32 characters; 1e15
        // itself goes on to to_chars and becomes 1e+15.
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    // to_chars writes no terminating zero, so the string is built from the end pointer it returns.
    return std::string(text, end);
}

std::string RangeMessage(std::string_view place, std::string_view key, double value,
                         const ValueRange& range)
{
    return "error in " + std::string(place) + ": " + std::string(key) + " " + ValueText(value) +
           " lies outside its range " + range.Text();
}

void CheckRange(DiagStream& diag, std::string_view place, std::string_view key, double value,
                const ValueRange& range, int code)
{
    if (!range.Holds(value))
    {
        Fatal(diag, code, RangeMessage(place, key, value, range));
    }
}

void CheckRange(DiagStream& diag, std::string_view place, std::string_view key, double value,
                const ValueRange& range, std::string_view hint, int code)
{
    // Builds the message here rather than through the overload above, because Fatal ends the run
    // and the hint has to be in the same text.
    if (!range.Holds(value))
    {
        std::string message = RangeMessage(place, key, value, range);
        if (!hint.empty())
        {
            message += "; ";
            message += hint;
        }
        Fatal(diag, code, message);
    }
}

void CheckRanges(DiagStream& diag, std::string_view place,
                 std::initializer_list<RangedValue> values, int code)
{
    for (const RangedValue& v : values)
    {
        CheckRange(diag, place, v.key, v.value, v.range, code);
    }
}

int TakeWriteCode(DiagStream& diag, std::string_view place, std::string_view key, int writeCode,
                  int code)
{
    // Tested before CheckRange, whose range starts at 0 and would end the run on -1. So -1 warns
    // and gives 0, 1111 comes back unchanged, and -2 or 10000 is fatal.
    if (writeCode == kWriteCodeOff)
    {
        WarnOutsideRange(diag, place, key, writeCode, kWriteCodeRange,
                         "taken as 0: the grid is not written");
        return 0;
    }
    CheckRange(diag, place, key, writeCode, kWriteCodeRange, code);
    return writeCode;
}

bool WarnOutsideRange(DiagStream& diag, std::string_view place, std::string_view key, double value,
                      const ValueRange& range, std::string_view consequence)
{
    if (range.Holds(value))
    {
        return false;
    }
    diag << "WARNING: " << RangeMessage(place, key, value, range) << "; "
         << std::string(consequence) << DiagStream::kEndEntry;
    return true;
}

void WarnValue(DiagStream& diag, std::string_view place, std::string_view key, double value,
               std::string_view consequence)
{
    diag << "WARNING: " << std::string(place) << ": " << std::string(key) << " " << ValueText(value)
         << ": " << std::string(consequence) << DiagStream::kEndEntry;
}

void WarnRepeated(DiagStream& diag, std::string_view place, std::string_view key, long firstLine,
                  long secondLine, bool laterTaken)
{
    diag << "WARNING: " << std::string(place) << ": " << std::string(key)
         << " is given twice, in line " << firstLine << " and line " << secondLine << "; line "
         << (laterTaken ? secondLine : firstLine) << " is read" << DiagStream::kEndEntry;
}

// Repeats the wording of RangeMessage with free text for the range, so a change to one wording has
// to be made in the other too.
void RefuseValue(DiagStream& diag, std::string_view place, std::string_view key, double value,
                 std::string_view rangeText, int code)
{
    Fatal(diag, code,
          "error in " + std::string(place) + ": " + std::string(key) + " " + ValueText(value) +
              " lies outside its range " + std::string(rangeText));
}

bool StepFitsDay(double minutes)
{
    constexpr double kDayMinutes = 1440.0;
    constexpr double kYearMinutes = 365.0 * kDayMinutes;  // no step outlasts the seasons
    // Below a minute the step, which the run counts in whole minutes, would count as none.
    if (!(std::isfinite(minutes) && minutes >= 1.0 && minutes <= kYearMinutes))
    {
        return false;
    }
    // Steps are given in whole minutes or in fractions that are whole seconds of a day; compare
    // with a tolerance far below a second.
    const auto whole = [](double x) { return std::fabs(x - std::round(x)) < 1e-9 * (1.0 + x); };
    // Up to a day the steps per day must be whole, above it the days per step: 60 gives 1440 / 60
    // = 24 and fits, 7 gives 205.71 and does not; 2880 gives 2 and fits, 2000 gives 1.39 and does
    // not.
    return minutes <= kDayMinutes ? whole(kDayMinutes / minutes) : whole(minutes / kDayMinutes);
}

void CheckStepFitsDay(DiagStream& diag, std::string_view place, std::string_view key,
                      double minutes, int code)
{
    if (!StepFitsDay(minutes))
    {
        RefuseValue(diag, place, key, minutes,
                    "a whole fraction of a day (1440, 720, ..., 60, ..., 1) or whole days up to a "
                    "year (2880, ..., 525600) minutes",
                    code);
    }
}
