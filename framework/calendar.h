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
// The days of a month (1 to 12) of the Gregorian calendar.
long DaysOfMonth(long year, long month);
// What makes an impossible date so, as " (February 1990 has 28 days)"; empty where only the
// fields' ranges tell.
std::string ImpossibleDateReason(long year, long month, long day);

// Hour 24 of a day and hour 0 of the next are one time written in two ways. The run's steps carry
// the dates of its station records as written, and every dated input is read at the step of its
// own date, so a file whose day ends are written the other way would be read a step off.
struct Date
{
    long year = 0;
    long month = 0;
    long day = 0;
    long hour = 0;
};
// True when a and b are the day's end written as hour 24 in one and hour 0 of the next day in
// the other.
bool OtherDayEndForm(const Date& a, const Date& b);
// Why a row dated found on line of a file does not serve the step dated wanted, the same time
// written the other way: "line 3 holds 2.1.1990 0 h, the time the run dates 1.1.1990 24 h: ...".
std::string DayEndFormNote(const Date& wanted, const Date& found, long line);
// "day.month.year hour h".
std::string DateText(const Date& date);

}  // namespace calendar

// Years below 1000 of the time-series files count from 1900 (84 is 1984).
int CenturyYear(int year);
