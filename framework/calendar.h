#pragma once

#include <string>

// The one check of a date read from a dated input file (station files, regression files, the
// routing's time-series tables), so that every reader refuses the same dates with the same words.
namespace calendar
{

// A date that no calendar has: month, day or hour (0 to 24) out of range, a day beyond its month's
// length in the Gregorian calendar the model time follows (29 February of a year that is no leap
// year), or a year below 0 or above 9999.
bool ImpossibleDate(long year, long month, long day, long hour);
// What makes an impossible date so, as " (February 1990 has 28 days)"; empty where only the
// fields' ranges tell.
std::string ImpossibleDateReason(long year, long month, long day);

}  // namespace calendar

// Years below 1000 of the time-series files count from 1900 (84 is 1984).
int CenturyYear(int year);
