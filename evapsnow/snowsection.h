#pragma once

#include <cstdio>
#include <string>

#include "evapsnow/gridoutput.h"

class DiagStream;
class modelobject;

// Method groups of the snow model (methods 1 to 14).
namespace snowmethod
{
inline constexpr int kFirst = 1;
inline constexpr int kLast = 14;
// Methods above this one read the extra lines of the section.
inline constexpr int kLastWithoutExtraLines = 4;
bool EnergyBalance(int method);  // 5, 6, 7, 11
bool Slides(int method);         // 6, 7, 8, 9, 12, 14
bool Deposition(int method);     // 7, 9, 10, 11, 13, 14
bool NeedsWind(int method);      // all but 1, 8, 9, 10
}  // namespace snowmethod

// The section "[snow_model]" after the control flag and the time step, in file order.
struct SnowSection
{
    int method = 0;
    double transzone = 0.0;  // K, half width of the rain/snow transition
    double T0R = 0.0;        // deg C, threshold rain/snow
    double T0 = 0.0;         // deg C, threshold of melt
    double CWH = 0.0;        // liquid water holding capacity, fraction of the solid storage
    double CRFR = 0.0;       // refreezing coefficient
    double C0 = 0.0;         // mm/(deg C day), degree-day factor
    double C1 = 0.0;         // mm/(deg C day), temperature-wind factor
    double C2 = 0.0;         // mm s/(deg C day m), wind part of the temperature-wind factor
    double z0 = 0.0;         // read, not used
    double RMFMIN = 0.0;     // bounds of the seasonal radiation melt factor
    double RMFMAX = 0.0;
    double ALBsnow_min = 0.0;  // bounds of the snow albedo
    double ALBsnow_max = 0.0;
    SectionGridOutput rain;           // "rain_fraction"
    SectionGridOutput snow;           // "snow_fraction"
    SectionGridOutput snowDays;       // "days_snow"
    SectionGridOutput snowAge;        // "snow_age"
    std::string albedoStatisticFile;  // statistic of "albedo"
    int albedoStatisticCode = 0;
    SectionGridOutput outflow;       // "snowcover_outflow"
    SectionGridOutput meltOutflow;   // "melt_from_snowcover"
    SectionGridOutput solid;         // "snowstorage_solid", no statistic
    SectionGridOutput liquid;        // "snowstorage_liquid", no statistic
    std::string totalStatisticFile;  // statistic of the total snow storage
    int totalStatisticCode = 0;
    SectionGridOutput total;   // "snow_storage_total", no statistic
    int readStorageGrids = 0;  // 1: start states from the grid files
    // Extra lines of methods 5 to 14.
    SectionGridOutput snowTemperature;     // "snowtemp"
    SectionGridOutput surfaceTemperature;  // "surftemp"
    SectionGridOutput inputMass;           // "input_mass"
    SectionGridOutput mobileMass;          // "mobile_mass"
    SectionGridOutput deposition;          // "deposition"
    double maxDepositionSlope = 55.0;      // degrees
    double maxDepositionFactor = 1.0;
    double minSlideSlope = 30.0;  // degrees
    double slideMassFrac = 0.01;
    double LWINcorr = 1.0;
    double LWOUTcorr = 1.0;
    double EnBalScaling = 1.0;
};

// Reads the section from controlFile, the open control-file copy of reader positioned after the
// time step, in file order; controlFileName names it in messages. Fatal: a value the readers
// cannot read (17), a method outside 1 to 14 (17), a missing file-name line of the snow pack
// temperature (404), the extra lines out of their bounds (405 to 408). A missing EnBalScaling is
// a warning and keeps 1.
SnowSection ReadSnowSection(modelobject& reader, std::FILE* controlFile, DiagStream& diag,
                            const std::string& moduleName, const char* controlFileName);
