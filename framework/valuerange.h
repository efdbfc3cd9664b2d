#pragma once

#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "framework/errorcodes.h"

class DiagStream;

// The range that gives an input number a meaning, and the one message form in which every reader
// refuses or warns about a number outside it:
//   "error in <place>: <key> <value> lies outside its range <range> <unit>"
// where place names the section or file (and line), key the key or the cell. NaN and +-inf lie in
// no range: an infinite bound only means that the side is open-ended.
struct ValueRange
{
    static constexpr double kNone = std::numeric_limits<double>::infinity();

    double low = -kNone;
    double high = kNone;
    std::string_view unit = "";  // "m", "s", "mm per step", "°C", "" for a pure number
    bool lowOpen = false;        // low itself is excluded
    bool highOpen = false;       // high itself is excluded

    bool Holds(double value) const;
    // "0 to 1 m", "above 0 s", "0 or more mm", "-100 to 100 °C", "1 to 1000 (1000 excluded)".
    std::string Text() const;
};

// Common ranges; a reader adds the unit where it names one.
inline constexpr ValueRange kFractionRange{0.0, 1.0};
inline constexpr ValueRange kPositiveRange{0.0, ValueRange::kNone, "", true};
inline constexpr ValueRange kNonNegativeRange{0.0, ValueRange::kNone};
inline constexpr ValueRange kAirTemperatureRange{-100.0, 100.0, "°C"};
// A grid's write code has up to four decimal digits, each of which has a meaning (0 writes none).
inline constexpr ValueRange kWriteCodeRange{0.0, 9999.0};
// The usual mark of a grid switched off, which writes nothing as 0 does (see TakeWriteCode).
inline constexpr int kWriteCodeOff = -1;

// Where a value was read, in the words every message uses.
std::string SectionPlace(std::string_view section);           // "control file, [name]"
std::string FilePlace(std::string_view file, long line = 0);  // "file f" or "file f, line n"
std::string CellPlace(std::string_view grid, std::string_view file, int row, int column);

// The shortest text that reads back to the same number: 6000000, 1e+300, 0.1, nan, inf.
std::string ValueText(double value);

// The message of a value outside its range, without the level word.
std::string RangeMessage(std::string_view place, std::string_view key, double value,
                         const ValueRange& range);

// Ends the run with code (FATAL naming place, key, value and range) when value lies outside range.
void CheckRange(DiagStream& diag, std::string_view place, std::string_view key, double value,
                const ValueRange& range, int code = kControlFileError);

// The same, the message ending in hint after "; ": what the value must be and how to get there
// ("relative humidity is a fraction 0 to 1: divide percent by 100").
void CheckRange(DiagStream& diag, std::string_view place, std::string_view key, double value,
                const ValueRange& range, std::string_view hint, int code = kControlFileError);

struct RangedValue
{
    std::string_view key;
    double value;
    ValueRange range;
};

// CheckRange for each value in order: the first one outside its range ends the run.
void CheckRanges(DiagStream& diag, std::string_view place,
                 std::initializer_list<RangedValue> values, int code = kControlFileError);

// The same message as a WARNING followed by consequence (what the run does with the value: "it is
// not read by method 2", "taken as 3600 s"); returns whether the value lay outside.
bool WarnOutsideRange(DiagStream& diag, std::string_view place, std::string_view key, double value,
                      const ValueRange& range, std::string_view consequence);

// A WARNING about a value that has a meaning but is surprising, in the same form:
// "WARNING: <place>: <key> <value>: <consequence>".
void WarnValue(DiagStream& diag, std::string_view place, std::string_view key, double value,
               std::string_view consequence);

// A key or section given twice: the reader takes one of them; say both lines and which.
void WarnRepeated(DiagStream& diag, std::string_view place, std::string_view key, long firstLine,
                  long secondLine, bool laterTaken);

// The FATAL of CheckRange for a value whose allowed values no interval states ("0 or 1", "a whole
// fraction or a whole multiple of 1440 minutes"): rangeText stands where the range would.
[[noreturn]] void RefuseValue(DiagStream& diag, std::string_view place, std::string_view key,
                              double value, std::string_view rangeText,
                              int code = kControlFileError);

// A grid's write code as the run takes it: kWriteCodeOff becomes 0 with a WARNING in the message
// form above; any other code outside kWriteCodeRange ends the run with code (a negative code or
// one of five digits would decode into digits that write nothing, leaving the grid unwritten).
int TakeWriteCode(DiagStream& diag, std::string_view place, std::string_view key, int writeCode,
                  int code = kControlFileError);

// Whether a time step of minutes splits a day into whole steps or spans whole days, at most a
// year. A sub-model's step is the step of the meteorological records, which end at hour 24 of
// each day: any other step never meets a day end, so daily sums, land-use days and yearly updates
// would never come.
bool StepFitsDay(double minutes);

// Ends the run with code, in the message form of RefuseValue, when a sub-model's time step does
// not fit the day (see StepFitsDay); key names the step as its section does.
void CheckStepFitsDay(DiagStream& diag, std::string_view place, std::string_view key,
                      double minutes, int code = kControlFileError);
inline void CheckStepFitsDay(DiagStream& diag, std::string_view place, double minutes)
{
    CheckStepFitsDay(diag, place, "time step", minutes);
}
