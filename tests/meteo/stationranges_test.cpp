/*
 * Runs a table of single readings through the range check for station variables. Each row looks up
 * its variable by name with KnownStationVariable, classifies the value for the row's step length,
 * and compares the class with the expected one. Rows expected to be refused go on to RefusalHint,
 * whose text must either name the likely unit with its conversion or make no guess at all. The
 * rows share no state, so they can be added or reordered freely.
 */
#include "meteo/stationranges.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Readings as stations deliver them, in the model's unit or another, against the range of their
// variable: what runs, what runs as sensor noise, and what only another unit explains.
TEST(StationRanges, ReadingsRunAsNoiseOrAreRefusedNamingTheUnitTheyLookLike)
{
    struct Case
    {
        const char* variable;
        double value;
        // Counts only where a bound grows with the step: global radiation of 20000 is refused at
        // 24 h but valid at 48 h.
        double stepHours;  // 0: not known
        StationValueClass expected;
        // Matched from the first unit on, so where two units fit, their order in the hint counts.
        const char* looksLike;  // in the hint of a refused value; "" none
    };
    // A unit is offered when its conversion brings the value back into range. Cloudiness 6 gives
    // 0.06 as percent and 0.75 as eighths, so both are named. Radiation of 2500000 in an hour
    // gives about 694 as J/m² but about 694444 as kJ/m², so only J/m² is. Without a known step,
    // precipitation of 2500 is refused as it is for a day.
    const Case cases[] = {
        {"air_humidity", 0.97, 1, StationValueClass::Valid, ""},
        {"air_humidity", 1.02, 1, StationValueClass::Noise, ""},  // a hygrometer at 102 %
        {"air_humidity", -0.02, 1, StationValueClass::Noise, ""},
        {"air_humidity", 1.15, 1, StationValueClass::Refused, "percent: divide percent by 100"},
        {"air_humidity", 84, 1, StationValueClass::Refused, "percent: divide percent by 100"},
        {"precipitation", -0.01, 1, StationValueClass::Noise, ""},
        {"precipitation", -3, 24, StationValueClass::Refused, ""},
        {"precipitation", 1500, 24, StationValueClass::Valid, ""},
        {"temperature", -62.5, 1, StationValueClass::Valid, ""},
        {"temperature", 281.95, 1, StationValueClass::Refused,
         "kelvin: subtract 273.15 from kelvin"},
        {"air_pressure", 950, 1, StationValueClass::Valid, ""},
        {"air_pressure", 95, 1, StationValueClass::Refused, "kPa: multiply kPa by 10"},
        {"air_pressure", 95000, 1, StationValueClass::Refused, "Pa: divide Pa by 100"},
        {"vapor_pressure", 1500, 1, StationValueClass::Refused, "Pa: divide Pa by 100"},
        {"wind_speed", 120, 1, StationValueClass::Refused, "km/h: divide km/h by 3.6"},
        {"cloudiness", 6, 24, StationValueClass::Refused,
         "percent: divide percent by 100, or eighths: divide eighths by 8"},
        {"sunshine_duration", 1.05, 24, StationValueClass::Noise, ""},
        // Global radiation in Wh/m² per step: an hour holds at most 1400, a day 14000.
        {"global_radiation", 1100, 1, StationValueClass::Valid, ""},
        {"global_radiation", -4, 1, StationValueClass::Noise, ""},  // a pyranometer at night
        {"global_radiation", 3000, 1, StationValueClass::Refused,
         "J/m²: divide J/m² by 3600, or kJ/m²: divide kJ/m² by 3.6"},
        {"global_radiation", 2500000, 1, StationValueClass::Refused, "J/m²: divide J/m² by 3600"},
        {"global_radiation", 3000, 3, StationValueClass::Valid, ""},
        {"global_radiation", 8500, 24, StationValueClass::Valid, ""},
        {"global_radiation", 8500, 0, StationValueClass::Valid, ""},
        {"global_radiation", 20000, 24, StationValueClass::Refused, "J/m²: divide J/m² by 3600"},
        {"global_radiation", 20000, 48, StationValueClass::Valid, ""},
        {"global_radiation", 2.2e7, 24, StationValueClass::Refused, "J/m²: divide J/m² by 3600"},
        {"net_radiation", -150, 1, StationValueClass::Valid, ""},
        // Offsets of gauges, anemometers and hygrometers a little below 0; cloud enhancement a
        // little above an hour's bound; depths over steps of days.
        {"precipitation", -0.6, 1, StationValueClass::Noise, ""},
        {"precipitation", -1.5, 1, StationValueClass::Refused, ""},
        {"wind_speed", -0.1, 1, StationValueClass::Noise, ""},
        {"wind_speed", -2, 1, StationValueClass::Refused, ""},
        {"vapor_pressure", -0.1, 24, StationValueClass::Noise, ""},
        {"global_radiation", 1450, 1, StationValueClass::Noise, ""},
        {"global_radiation", 1600, 1, StationValueClass::Refused,
         "J/m²: divide J/m² by 3600, or kJ/m²: divide kJ/m² by 3.6"},
        {"global_radiation", 15000, 24, StationValueClass::Noise, ""},
        {"precipitation", 2500, 24, StationValueClass::Refused, ""},
        {"precipitation", 2500, 48, StationValueClass::Valid, ""},
        {"precipitation", 2500, 0, StationValueClass::Refused, ""},
    };
    for (const Case& c : cases)
    {
        // The step belongs in the trace because the same variable and value recur with different
        // steps, such as precipitation 2500 at 24, 48 and 0 h.
        SCOPED_TRACE(std::string(c.variable) + " " + std::to_string(c.value) + " at " +
                     std::to_string(c.stepHours) + " h");
        const StationVariableRange* variable = KnownStationVariable(c.variable);
        // Must be an ASSERT, since the pointer is dereferenced next; a name that is not found ends
        // the test, and the remaining rows do not run.
        ASSERT_NE(variable, nullptr);
        EXPECT_EQ(variable->Classify(c.value, c.stepHours), c.expected);
        // Valid and noisy readings have no hint to check.
        if (c.expected != StationValueClass::Refused)
        {
            continue;
        }
        const std::string hint = variable->RefusalHint(c.value, c.stepHours);
        if (c.looksLike[0] != '\0')
        {
            EXPECT_NE(hint.find(std::string("the value looks like ") + c.looksLike),
                      std::string::npos)
                << hint;
        }
        else
        {
            // Out of range with no unit to explain it, such as precipitation of -3: the hint must
            // not suggest a conversion.
            EXPECT_EQ(hint.find("looks like"), std::string::npos) << hint;
        }
    }
}

}  // namespace
