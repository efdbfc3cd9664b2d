#include "meteo/stationranges.h"

#include <array>

namespace
{

constexpr std::string_view kTemperatureHint =
    "air temperature is in °C: subtract 273.15 from kelvin";
constexpr std::string_view kHumidityHint =
    "relative humidity is a fraction 0 to 1: divide percent by 100 (or give the scaling factor "
    "0.01)";
constexpr std::string_view kVapourHint =
    "vapour pressure is in hPa: multiply kPa by 10, divide Pa by 100";
// Precipitation and irrigation are depths per model step, whatever the step.
constexpr ValueRange kDepthPerStep{0.0, 2000.0, "mm per step"};

// The units are those of the evapotranspiration, snow, glacier, precipitation-correction and
// irrigation formulas. Bounds lie beyond any value measured on earth, yet close enough that the
// usual wrong unit (percent, kelvin, kPa, km/h) falls outside: 200 hPa is the saturation vapour
// pressure near 60 °C, 250 hPa lies below the pressure on the highest summits.
constexpr std::array kVariables = {
    StationVariableRange{"temperature", kAirTemperatureRange, kTemperatureHint},
    StationVariableRange{"temperature_14", kAirTemperatureRange, kTemperatureHint},
    StationVariableRange{"temperature_night", kAirTemperatureRange, kTemperatureHint},
    StationVariableRange{"corr_temperature", kAirTemperatureRange, kTemperatureHint},
    StationVariableRange{"precipitation", kDepthPerStep,
                         "precipitation is a depth of 0 or more mm per step; a missing value lies "
                         "below -N, N the section's nodata value"},
    StationVariableRange{"irrigation_amounts", kDepthPerStep,
                         "irrigation is a depth of 0 or more mm per step"},
    StationVariableRange{"wind_speed", ValueRange{0.0, 100.0, "m/s"},
                         "wind speed is in m/s, never negative: divide km/h by 3.6"},
    StationVariableRange{"air_humidity", kFractionRange, kHumidityHint},
    StationVariableRange{"air_humidity_14", kFractionRange, kHumidityHint},
    StationVariableRange{"vapor_pressure", ValueRange{0.0, 200.0, "hPa"}, kVapourHint},
    StationVariableRange{"vapor_pressure_14", ValueRange{0.0, 200.0, "hPa"}, kVapourHint},
    StationVariableRange{"air_pressure", ValueRange{250.0, 1100.0, "hPa"},
                         "air pressure is in hPa: multiply kPa by 10, divide Pa by 100"},
    StationVariableRange{"sunshine_duration", kFractionRange,
                         "sunshine duration is relative, a fraction 0 to 1 of the possible: divide "
                         "percent by 100 (or give the scaling factor 0.01)"},
    StationVariableRange{"global_radiation", ValueRange{0.0, ValueRange::kNone, "Wh/m² per step"},
                         "global radiation is a sum of 0 or more Wh/m² per step: multiply a mean "
                         "in W/m² by the step in hours"},
    // Net radiation turns negative at night: only its unit is fixed.
    StationVariableRange{"net_radiation",
                         ValueRange{-ValueRange::kNone, ValueRange::kNone, "Wh/m² per step"},
                         "net radiation is a sum in Wh/m² per step"},
    StationVariableRange{"cloudiness", kFractionRange,
                         "cloudiness is a fraction 0 to 1: divide percent by 100, eighths by 8"},
};

}  // namespace

const StationVariableRange* KnownStationVariable(std::string_view name)
{
    for (const StationVariableRange& variable : kVariables)
    {
        if (variable.name == name)
        {
            return &variable;
        }
    }
    return nullptr;
}
