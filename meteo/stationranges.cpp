#include "meteo/stationranges.h"

#include <algorithm>
#include <array>

namespace
{

constexpr double kNone = ValueRange::kNone;
constexpr double kHoursPerDay = 24.0;

constexpr std::array<DeliveredUnit, 3> kKelvin = {
    DeliveredUnit{"kelvin", 1.0, -273.15, "subtract 273.15 from kelvin"}};
constexpr std::array<DeliveredUnit, 3> kPercent = {
    DeliveredUnit{"percent", 0.01, 0.0, "divide percent by 100 (or give the scaling factor 0.01)"}};
constexpr std::array<DeliveredUnit, 3> kPressure = {
    DeliveredUnit{"kPa", 10.0, 0.0, "multiply kPa by 10"},
    DeliveredUnit{"Pa", 0.01, 0.0, "divide Pa by 100"}};
// A mean wind above 10 m/s over a day or more is a gale; in km/h it is a fresh breeze.
constexpr std::array<DeliveredUnit, 3> kWind = {
    DeliveredUnit{"km/h", 1.0 / 3.6, 0.0, "divide km/h by 3.6", 10.0}};
constexpr std::array<DeliveredUnit, 3> kCloudiness = {
    DeliveredUnit{"percent", 0.01, 0.0, "divide percent by 100"},
    DeliveredUnit{"eighths", 0.125, 0.0, "divide eighths by 8"}};
// 1 Wh = 3600 J. A day of sunshine gives some Wh/m² in every hour around noon; in MJ/m² even a
// day's sum stays below the most an hour gives in Wh/m².
constexpr std::array<DeliveredUnit, 3> kRadiation = {
    DeliveredUnit{"J/m²", 1.0 / 3600.0, 0.0, "divide J/m² by 3600"},
    DeliveredUnit{"kJ/m²", 1.0 / 3.6, 0.0, "divide kJ/m² by 3.6"},
    DeliveredUnit{"MJ/m²", 1e6 / 3600.0, 0.0, "multiply MJ/m² by 277.78", kNone, true}};

constexpr std::string_view kTemperatureText = "air temperature is in °C";
constexpr std::string_view kHumidityText = "relative humidity is a fraction 0 to 1";
// Precipitation and irrigation are depths per model step, whatever the step.
constexpr ValueRange kDepthPerStep{0.0, 2000.0, "mm per step"};

// The units are those of the evapotranspiration, snow, glacier, precipitation-correction and
// irrigation formulas. Bounds lie beyond any value measured on earth, yet close enough that the
// usual wrong unit (percent, kelvin, Pa, kPa, J/m²) falls outside: 200 hPa is the saturation
// vapour pressure near 60 °C, 250 hPa lies below the pressure on the highest summits. Noise bands
// take what instruments report beside the truth: hygrometers up to 110 % in fog, weighing gauges
// (evaporation from the bucket, up to a millimetre), anemometers and hygrometers after their
// offset correction and pyranometers a little below 0, relative sunshine from a computed possible
// duration a little above 1. Depths per step hold 2000 mm in a step of up to a day, as much per day
// in longer ones. Irrigation amounts are planned, not measured: no noise.
constexpr std::array kVariables = {
    StationVariableRange{"temperature", kAirTemperatureRange, 0.0, 0.0, kTemperatureText, kKelvin},
    StationVariableRange{"temperature_14", kAirTemperatureRange, 0.0, 0.0, kTemperatureText,
                         kKelvin},
    StationVariableRange{"temperature_night", kAirTemperatureRange, 0.0, 0.0, kTemperatureText,
                         kKelvin},
    StationVariableRange{"corr_temperature", kAirTemperatureRange, 0.0, 0.0, kTemperatureText,
                         kKelvin},
    StationVariableRange{"precipitation",
                         kDepthPerStep,
                         1.0,
                         0.0,
                         "precipitation is a depth of 0 or more mm per step; a missing value lies "
                         "below -N, N the section's nodata value",
                         {},
                         kDepthPerStep.high},
    StationVariableRange{"irrigation_amounts",
                         kDepthPerStep,
                         0.0,
                         0.0,
                         "irrigation is a depth of 0 or more mm per step",
                         {},
                         kDepthPerStep.high},
    StationVariableRange{"wind_speed", ValueRange{0.0, 100.0, "m/s"}, 0.5, 0.0,
                         "wind speed is in m/s, never negative", kWind},
    StationVariableRange{"air_humidity", kFractionRange, 0.05, 0.1, kHumidityText, kPercent},
    StationVariableRange{"air_humidity_14", kFractionRange, 0.05, 0.1, kHumidityText, kPercent},
    StationVariableRange{"vapor_pressure", ValueRange{0.0, 200.0, "hPa"}, 0.5, 0.0,
                         "vapour pressure is in hPa", kPressure},
    StationVariableRange{"vapor_pressure_14", ValueRange{0.0, 200.0, "hPa"}, 0.5, 0.0,
                         "vapour pressure is in hPa", kPressure},
    StationVariableRange{"air_pressure", ValueRange{250.0, 1100.0, "hPa"}, 0.0, 0.0,
                         "air pressure is in hPa", kPressure},
    StationVariableRange{"sunshine_duration", kFractionRange, 0.0, 0.1,
                         "sunshine duration is relative, a fraction 0 to 1 of the possible",
                         kPercent},
    // 1400 W/m² lies above any hourly mean at the ground (the solar constant is 1361 W/m², clouds'
    // edges add little over an hour); 14000 Wh/m² above the sum of any day (the polar summer's
    // at the top of the atmosphere is 13.5 kWh/m²). Broken clouds reflect sunlight onto a sensor
    // beyond
    // the clear sky's for minutes at a time: an hour's sum up to a tenth above the bound is such a
    // reading, not another unit.
    StationVariableRange{"global_radiation", ValueRange{0.0, 1400.0, "Wh/m² per step"}, 10.0, 140.0,
                         "global radiation is a sum of 0 or more Wh/m² per step (a mean in W/m² "
                         "times the step in hours)",
                         kRadiation, 14000.0},
    // Net radiation turns negative at night: only its unit is fixed.
    StationVariableRange{"net_radiation", ValueRange{-kNone, kNone, "Wh/m² per step"}, 0.0, 0.0,
                         "net radiation is a sum in Wh/m² per step"},
    StationVariableRange{"cloudiness", kFractionRange, 0.0, 0.0, "cloudiness is a fraction 0 to 1",
                         kCloudiness},
};

}  // namespace

ValueRange StationVariableRange::Range(double stepHours) const
{
    if (dayHigh <= 0.0)
    {
        return range;
    }
    ValueRange perStep = range;
    if (stepHours <= 0.0)
    {
        perStep.high = dayHigh;
    }
    else if (stepHours <= kHoursPerDay)
    {
        perStep.high = std::min(range.high * stepHours, dayHigh);
    }
    else
    {
        perStep.high = dayHigh * stepHours / kHoursPerDay;
    }
    return perStep;
}

ValueRange StationVariableRange::Accepted(double stepHours) const
{
    ValueRange accepted = Range(stepHours);
    accepted.low -= noiseBelow;
    // For sums per step the band above is given for an hour's bound and grows as the bound does.
    accepted.high +=
        dayHigh > 0.0 && range.high > 0.0 ? noiseAbove * accepted.high / range.high : noiseAbove;
    return accepted;
}

StationValueClass StationVariableRange::Classify(double value, double stepHours) const
{
    if (Range(stepHours).Holds(value))
    {
        return StationValueClass::Valid;
    }
    return Accepted(stepHours).Holds(value) ? StationValueClass::Noise : StationValueClass::Refused;
}

std::string StationVariableRange::LooksLike(double low, double high, double stepHours) const
{
    const ValueRange physical = Range(stepHours);
    std::string text;
    for (const DeliveredUnit& unit : delivered)
    {
        if (unit.unit.empty() || !physical.Holds(low * unit.factor + unit.offset) ||
            !physical.Holds(high * unit.factor + unit.offset))
        {
            continue;
        }
        text += text.empty() ? "" : ", or ";
        text.append(unit.unit).append(": ").append(unit.conversion);
    }
    return text;
}

std::string StationVariableRange::RefusalHint(double value, double stepHours) const
{
    std::string hint(unitText);
    const std::string looksLike = LooksLike(value, value, stepHours);
    if (!looksLike.empty())
    {
        return hint + "; the value looks like " + looksLike;
    }
    for (const DeliveredUnit& unit : delivered)
    {
        if (!unit.unit.empty())
        {
            hint.append(hint.size() == unitText.size() ? ": " : ", ").append(unit.conversion);
        }
    }
    return hint;
}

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
