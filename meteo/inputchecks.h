#pragma once

#include <string>

#include "framework/errorcodes.h"
#include "meteo/stationfile.h"

class DiagStream;

// Checks of the records an interpolation object takes step by step: that they follow each other
// at one step, and whether any station reports.
namespace inputchecks
{

// Hours from 1 January 1970 0 h to the date (Gregorian calendar); hour 24 of a day is hour 0 of
// the next.
long HoursSinceEpoch(const MeteoDate& date);
// The date hours after date, written as date is: with hours 1 to 24 when date has hour 24.
MeteoDate DateAfterHours(const MeteoDate& date, long hours);
// "day.month.year hour h".
std::string DateText(const MeteoDate& date);

// The records of an input follow each other at one step, the interval of its first two records
// (the data of a model whose step is given in minutes). A date that no record holds would
// otherwise be skipped, and its step lost, without a word.
class RecordSpacing
{
public:
    // False when next does not follow previous at the step of the input; missing receives the
    // first date that no record holds. Equal dates (a rewound input) are not checked.
    bool Follows(const MeteoDate& previous, const MeteoDate& next, MeteoDate& missing);
    long StepHours() const { return stepHours_; }

private:
    long stepHours_ = 0;  // h; 0 until two records were seen
    MeteoDate firstDate_;
};

// True when one of values[1..count] is valid (within [-nodata, nodata]) and not the grids' nodata
// value gridNodata: a station at -9999 is read as a value, but the grid it gives is nodata.
bool AnyStationReports(const double* values, int count, double nodata, double gridNodata);

}  // namespace inputchecks
