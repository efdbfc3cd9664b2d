#pragma once

#include <array>
#include <vector>

#include "framework/modelobject.h"
#include "framework/submodelarguments.h"

class meteointerpol;
class modelobject;
class StationFile;

// The section "[precipitation_correction]", in file order.
struct PrecipitationCorrectionSection
{
    int active = 0;                     // 0 leaves precipitation uncorrected
    double thresholdTemperature = 0.0;  // °C: above it rain, at or below it snow
    double rainConstant = 1.0;
    double rainSlope = 0.0;  // per m/s of wind speed
    double snowConstant = 1.0;
    double snowSlope = 0.0;  // per m/s of wind speed
};

// Reads the six values of the section from the open control-file copy of reader (code 17 for a
// missing section or an unreadable value).
PrecipitationCorrectionSection ReadPrecipitationCorrectionSection(modelobject& reader,
                                                                  std::FILE* controlFile,
                                                                  char* sectionHeader);

namespace precipitationkernel
{

// The factor on precipitation at temperature t (°C) and wind speed w (m/s): rain above the
// threshold, and wherever the temperature is not known; snow at or below it.
inline double Factor(const PrecipitationCorrectionSection& s, bool temperatureKnown, double t,
                     double w)
{
    if (!temperatureKnown || t > s.thresholdTemperature)
    {
        return s.rainConstant + s.rainSlope * w;
    }
    return s.snowConstant + s.snowSlope * w;
}

}  // namespace precipitationkernel

// Precipitation correction for wind and snow: on the station values of the precipitation input
// before they are interpolated (which also re-fits its elevation profile), or on the interpolated
// precipitation grid, as the set-up decides once. Its section "[precipitation_correction]" is
// required.
class precicorrclass : public modelobject
{
public:
    // interpolations and meteoNames hold the interpolation objects and their variable names from
    // 1 to meteoCount. status: 0, the fatal code, or 103 for any other exception; the constructor
    // never throws it.
    precicorrclass(int& status, const SubModelArguments& args, meteointerpol** interpolations,
                   const char* const* meteoNames, int meteoCount);

    void ReleaseModule() override;
    // Corrects the station values of the precipitation input before the interpolation and
    // re-fits its elevation profile; nothing when the correction is off or works on the grid.
    // Every instance corrects its own copy alike (collective where the inputs need it).
    virtual void CorrectStations();
    // Corrects the interpolated (or superposed) precipitation grid in the cells of this instance.
    virtual void CorrectGrid();
    // The highest elevation of the basin (m), the upper altitude of re-fitted regressions.
    virtual void SetTopAltitude(double elevation);

    // Set when the correction must work on the interpolated grid; the application then calls
    // CorrectGrid.
    bool correctAfterInterpolation = false;

private:
    void Construct(meteointerpol** interpolations, const char* const* meteoNames, int meteoCount);
    // The re-fit of the precipitation object's elevation profile under the correction.
    void CorrectProfile(double* work);
    // Temperature (°C, known or not) and wind speed (m/s) at a point, as the corrections take
    // them.
    void InputsAt(double* work, double x, double y, double z, bool& temperatureKnown,
                  double& temperature, double& wind) const;
    // The line a + g z corrected at samples from z0 on, in steps of (z1 - z0) / 10 while z stays
    // at or below zEnd, and fitted anew into a and g; an empty range scales the line by the
    // factor at its end.
    void RefitSegment(double* work, double z0, double z1, double zEnd, double& a, double& g) const;

    PrecipitationCorrectionSection section_;
    double topAltitude_ = 0.0;  // m
    meteointerpol* precipitation_ = nullptr;
    meteointerpol* temperature_ = nullptr;  // null: not an interpolated variable
    meteointerpol* wind_ = nullptr;
    double precipitationNodataN_ = 0.0;  // N of the precipitation object (or the last object)
    Matrix precipitationGrid_ = nullptr;
    Matrix temperatureGrid_ = nullptr;  // null: no temperature at all
    Matrix windGrid_ = nullptr;
    bool temperatureMissing_ = false;
    bool windMissing_ = false;
    int method_ = 0;                   // of the precipitation object
    StationFile* stations_ = nullptr;  // its first station file; null for methods 2 and 10
    Matrix regionsGrid_ = nullptr;
    // The point where the profile's temperature and wind speed are taken: the middle of the grid.
    double sampleX_ = 0.0;  // m
    double sampleY_ = 0.0;  // m
    std::vector<double> work_;
};
