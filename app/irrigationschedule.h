#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/valuerange.h"

// The schedule text of an irrigation rule of method 2: one or more schemes, separated by ";", each
// of one of the variants
//   "starting from MM DD with XX mm to MM DD with YY mm every ZZ day"
//   "starting from MM DD with XX mm AA times every ZZ days"
// turned into dated events.
namespace irrigationschedule
{

struct Event
{
    std::int64_t month;
    std::int64_t day;  // may exceed the month's length after a step longer than the month
    double amount;     // mm per day
};

// A date of a scheme that lay outside the calendar, as given and as clamped into it.
struct ClampedDate
{
    const char* which;  // "start" or "end" of its scheme
    long givenMonth;
    long givenDay;
    long usedMonth;
    long usedDay;
};

enum class ScheduleFault
{
    kNone,
    kRule,       // no scheme, or a keyword or number missing
    kNoVariant,  // neither "to" nor "times" behind the first amount
    kCount,      // a repeat count or step outside its range (see ScheduleCount)
};

// The number of a kCount fault: its key as the schedule names it, its value and its range.
struct ScheduleCount
{
    const char* key = "";
    long value = 0;
    ValueRange range;
};

// Appends the events of every scheme of text to events. Months and days outside the calendar
// are clamped into it (February has 28 days), and each such date is appended to clamped; a step
// or repeat count outside 1 to 366 is a kCount fault, described in count.
ScheduleFault ParseSchedule(std::string_view text, std::vector<Event>& events,
                            std::vector<ClampedDate>& clamped, ScheduleCount& count);

}  // namespace irrigationschedule
