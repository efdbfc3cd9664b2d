#pragma once

#include <array>
#include <string>
#include <string_view>

#include "framework/valuerange.h"

// A unit other than the model's in which stations often deliver a variable, and its conversion:
// value in the model's unit = delivered value * factor + offset.
struct DeliveredUnit
{
    std::string_view unit;  // "Pa", "km/h"; empty: no entry
    double factor = 1.0;
    double offset = 0.0;
    std::string_view conversion;  // "divide Pa by 100"
    // Units that no single value betrays, told by a column of at least a day of records: its
    // mean above this (in the model's unit) ...
    double columnMeanAbove = ValueRange::kNone;
    // ... or its largest value above 0 yet so small that, read in this unit, it would still lie
    // within the range.
    bool columnLargestFits = false;
};

// Where a station value stands against the range of its variable.
enum class StationValueClass
{
    Valid,    // within the physical range
    Noise,    // just beyond it, by no more than sensor noise: runs, counted in a WARNING
    Refused,  // farther: another unit or no meaning; ends the run
};

// The unit and physical range of each meteorological variable that a sub-model reads by its name,
// as the interpolation hands it on: a station value times the section's scaling factor. Every
// station reader passes this table.
struct StationVariableRange
{
    std::string_view name;  // the name of "[meteo_names]" that the sub-models look up
    ValueRange range;       // physical range; for sums per step the bounds of an hour (see Range)
    // How far beyond a bound a measured reading still runs as sensor noise; for sums per step the
    // band above is that of an hour and grows as the bound does.
    double noiseBelow = 0.0;
    double noiseAbove = 0.0;
    // What the value is, said when one lies outside ("relative humidity is a fraction 0 to 1").
    std::string_view unitText;
    std::array<DeliveredUnit, 3> delivered{};
    // Sums per step whose bound grows with the step (global radiation, depths): range.high is the
    // most an hour can hold, dayHigh the most a day can hold.
    double dayHigh = 0.0;

    // The physical range for records stepHours apart (0 when not known: a step of up to a day).
    ValueRange Range(double stepHours) const;
    // The range of readings that run: the physical range and the noise bands beyond it.
    ValueRange Accepted(double stepHours) const;
    StationValueClass Classify(double value, double stepHours) const;
    // The delivered units in which every value from low to high would lie within the physical
    // range, as "percent: divide percent by 100"; empty when none.
    std::string LooksLike(double low, double high, double stepHours) const;
    // What to say with a refused value: the unit, and the conversion the value looks like (or
    // every conversion of the table when none fits).
    std::string RefusalHint(double value, double stepHours) const;
};

// The range of a variable the sub-models know by its name, nullptr for any other name (its values
// are only required to be finite numbers: no reader gives them a unit).
const StationVariableRange* KnownStationVariable(std::string_view name);
