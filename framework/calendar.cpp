/*
 * Checks dates and words the messages about those that do not fit. The functions hold no state and
 * build on DaysOfMonth, which indexes a table by month, so each caller makes sure of the month
 * first.
 */
#include "framework/calendar.h"

namespace calendar
{

long DaysOfMonth(long year, long month)
{
    static constexpr long kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Full centuries are leap years only when divisible by 400: 2000 has a 29 February, 1900 has
    // none.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

namespace
{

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
    // Only days 29 to 31 can be wrong because of the month's length. 31.4.1990 gives " (April 1990
    // has 30 days)", while day 32 gives an empty text.
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day <= 28 || day > 31 ||
        day <= DaysOfMonth(year, month))
    {
        return {};
    }
    return " (" + std::string(kMonthNames[month - 1]) + " " + std::to_string(year) + " has " +
           std::to_string(DaysOfMonth(year, month)) + " days)";
}

bool OtherDayEndForm(const Date& a, const Date& b)
{
    const auto nextDay = [](const Date& d)
    {
        Date next = d;
        next.hour = 0;
        // 31.12.1990 hour 24 becomes day 32, so day 1 of month 13, so 1.1.1991 hour 0.
        if (++next.day > DaysOfMonth(d.year, d.month))
        {
            next.day = 1;
            if (++next.month > 12)
            {
                next.month = 1;
                ++next.year;
            }
        }
        return next;
    };
    const auto endsDayOf = [&](const Date& late, const Date& early)
    {
        // The date check also keeps the month valid for nextDay.
        if (late.hour != 24 || early.hour != 0 ||
            ImpossibleDate(late.year, late.month, late.day, 24))
        {
            return false;
        }
        const Date next = nextDay(late);
        return next.year == early.year && next.month == early.month && next.day == early.day;
    };
    return endsDayOf(a, b) || endsDayOf(b, a);
}

std::string DateText(const Date& date)
{
    return std::to_string(date.day) + "." + std::to_string(date.month) + "." +
           std::to_string(date.year) + " " + std::to_string(date.hour) + " h";
}

std::string DayEndFormNote(const Date& wanted, const Date& found, long line)
{
    // Any hour but 24 is worded as the hour 0 form, so the pair should already have passed
    // OtherDayEndForm.
    const bool endAt24 = wanted.hour == 24;
    return "line " + std::to_string(line) + " holds " + DateText(found) +
           ", the time the run dates " + DateText(wanted) +
           ": the run's steps carry the dates of its station records, whose " +
           (endAt24 ? "day ends at hour 24" : "day begins at hour 0") +
           ", and a row is read at the step of its own date; date the rows so (hours " +
           (endAt24 ? "1 to 24" : "0 to 23") + ")";
}

}  // namespace calendar

int CenturyYear(int year)
{
    constexpr int kLastTwoDigitYear = 999;
    constexpr int kCentury = 1900;
    // 100 becomes 2000 and 999 becomes 2899, while 1000 stays as it is.
    return year <= kLastTwoDigitYear ? year + kCentury : year;
}
