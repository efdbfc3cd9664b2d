/*
 * Checks the time step and the content of input records, on top of calendar arithmetic that turns
 * dates into plain hour counts and back. Follows compares the difference of two such counts with
 * the step it learned from the first pair of differing dates, so one RecordSpacing must see the
 * records of one input in order. When a gap shows, the missing date is found by adding hours and
 * converting back.
 */
#include "meteo/inputchecks.h"

#include "framework/diagstream.h"
#include "framework/fatal.h"
#include "framework/stringhelpers.h"

namespace inputchecks
{

namespace
{

// Days from 1 January 1970 to year-month-day (month 1..12), for any year of the proleptic
// Gregorian calendar.
long DaysFromCivil(long year, long month, long day)
{
    // Years are counted from March, which puts the leap day at the end and lets one formula give
    // the days before each month: April, one month after March, gets (153 + 2) / 5 = 31.
    year -= month <= 2 ? 1 : 0;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

MeteoDate CivilFromDays(long days)
{
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long shiftedMonth = (5 * dayOfYear + 2) / 153;
    MeteoDate date;
    date.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    date.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

}  // namespace

long HoursSinceEpoch(const MeteoDate& date)
{
    return DaysFromCivil(date.year, date.month, date.day) * 24 + date.hour;
}

MeteoDate DateAfterHours(const MeteoDate& date, long hours)
{
    const long total = HoursSinceEpoch(date) + hours;
    // Rounds down also before 1970, so that the hour stays within 0 to 23: a total of -1 gives day
    // -1, hour 23.
    long days = total >= 0 ? total / 24 : (total - 23) / 24;
    long hour = total - days * 24;
    // Data stamped at the end of their day keep that form.
    if (date.hour == 24 && hour == 0)
    {
        --days;
        hour = 24;
    }
    MeteoDate after = CivilFromDays(days);
    after.hour = hour;
    return after;
}

std::string DateText(const MeteoDate& date)
{
    return std::to_string(date.day) + "." + std::to_string(date.month) + "." +
           std::to_string(date.year) + " " + std::to_string(date.hour) + " h";
}

bool RecordSpacing::Follows(const MeteoDate& previous, const MeteoDate& next, MeteoDate& missing)
{
    // Returning before the step is learned keeps a repeated date from setting it to 0, the mark
    // for not yet known.
    if (next == previous)
    {
        return true;
    }
    const long interval = HoursSinceEpoch(next) - HoursSinceEpoch(previous);
    if (stepHours_ == 0)
    {
        stepHours_ = interval;
        firstDate_ = previous;
        return true;
    }
    if (interval == stepHours_)
    {
        return true;
    }
    // A shorter interval shows that the first two records already lay more than a step apart.
    missing = interval > stepHours_ ? DateAfterHours(previous, stepHours_)
                                    : DateAfterHours(firstDate_, interval);
    return false;
}

bool AnyStationReports(const double* values, int count, double nodata, double gridNodata)
{
    for (int i = 1; i <= count; ++i)
    {
        // NaN fails the comparisons and so does not count as a report.
        if (values[i] >= -nodata && values[i] <= nodata && values[i] != gridNodata)
        {
            return true;
        }
    }
    return false;
}

}  // namespace inputchecks
