#include "framework/calendar.h"

namespace calendar
{

namespace
{

long DaysOfMonth(long year, long month)
{
    static constexpr long kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

}  // namespace

bool ImpossibleDate(long year, long month, long day, long hour)
{
    // Four-digit years at most: the date key of a larger one may not fit in a long.
    return year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 ||
           day > DaysOfMonth(year, month) || hour < 0 || hour > 24;
}

std::string ImpossibleDateReason(long year, long month, long day)
{
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day <= 28 || day > 31 ||
        day <= DaysOfMonth(year, month))
    {
        return {};
    }
    return " (" + std::string(kMonthNames[month - 1]) + " " + std::to_string(year) + " has " +
           std::to_string(DaysOfMonth(year, month)) + " days)";
}

}  // namespace calendar

int CenturyYear(int year)
{
    constexpr int kLastTwoDigitYear = 999;
    constexpr int kCentury = 1900;
    return year <= kLastTwoDigitYear ? year + kCentury : year;
}
