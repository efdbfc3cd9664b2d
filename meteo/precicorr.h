#pragma once

#include <cstdint>
#include <vector>

#include "framework/modelobject.h"
#include "framework/submodelarguments.h"

class meteointerpol;

// Precipitation correction for wind and snow, at the stations before the interpolation or on
// the interpolated grid. Its section "[precipitation_correction]" is required. The corrections
// are not in this build: a switched-on correction is refused, and the operations below do
// nothing.
class precicorrclass : public modelobject
{
public:
    // interpolations and meteoNames hold the interpolation objects and their variable names from
    // 1 to meteoCount. status: 0, the fatal code, or 103 for any other exception; the constructor
    // never throws it.
    precicorrclass(int& status, const SubModelArguments& args, meteointerpol** interpolations,
                   const char* const* meteoNames, int meteoCount);

    // Corrects the station values of the precipitation input before the interpolation; nothing
    // when the correction is off or works on the grid.
    virtual void CorrectStations();
    // Corrects the interpolated precipitation grid.
    virtual void CorrectGrid();
    // The highest elevation of the basin (m), the upper altitude of re-fitted regressions.
    virtual void SetTopAltitude(double elevation);

    // Set when the correction must work on the interpolated grid; the application then calls
    // CorrectGrid.
    bool correctAfterInterpolation = false;

private:
    int correctionSwitch_ = 0;  // the section's first value; 0: the correction is off
    double topAltitude_ = 0.0;  // m
};
