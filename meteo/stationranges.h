#pragma once

#include <string_view>

#include "framework/valuerange.h"

// The unit and physical range of each meteorological variable that a sub-model reads by its name,
// as the interpolation hands it on: a station value times the section's scaling factor.
struct StationVariableRange
{
    std::string_view name;  // the name of "[meteo_names]" that the sub-models look up
    ValueRange range;
    // What the value must be and how to convert the usual other units, said when one lies outside.
    std::string_view hint;
};

// The range of a variable the sub-models know by its name, nullptr for any other name (its values
// are only required to be finite numbers: no reader gives them a unit).
const StationVariableRange* KnownStationVariable(std::string_view name);
