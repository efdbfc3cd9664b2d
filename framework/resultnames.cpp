/*
 * Works out when a result grid is due and what its file is called. MomentsAt turns a date into
 * flags, CurrentOutputAt selects among them by the digit, and StampedName joins DirectoryPart,
 * BaseName and a date stamp into a name. The functions keep no state of their own. StampedName
 * remembers the last date in the caller's pool entry, so consecutive calls with one entry and one
 * date yield different names.
 */
#include "framework/resultnames.h"

#include <cstdio>

#include "framework/gridpool.h"

namespace resultnames
{

namespace
{

// The framework's month lengths: February has 28 days in every year, so that the month end of
// February is always the 28th, whatever calendar the model time follows.
constexpr int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr int kEndOfDayHour = 24;

}  // namespace

OutputMoments MomentsAt(long hour, long day, long month, long hourShift, bool runEnd)
{
    OutputMoments moments;
    // The sum is compared, not wrapped: with a shift of 1, hour 23 ends the day; with a shift of
    // 0, only an hour given as 24 does.
    moments.dayEnd = hour + hourShift == kEndOfDayHour;
    // The range test must precede the lookup, since the table has 13 elements. On 29 February the
    // flag stays false; it was already set on the 28th.
    moments.monthEnd = moments.dayEnd && month >= 1 && month <= 12 && day == kDaysPerMonth[month];
    moments.yearEnd = moments.dayEnd && day == 31 && month == 12;
    moments.runEnd = runEnd;
    return moments;
}

CurrentOutput CurrentOutputAt(int onesDigit, const OutputMoments& moments)
{
    switch (onesDigit)
    {
        case 1:
        case 8:
            return {true, false};
        case 2:
            return {true, true};
        case 3:
            return {moments.runEnd, false};
        case 4:
            return {moments.dayEnd, false};
        case 5:
            return {moments.dayEnd, true};
        case 6:
            return {moments.monthEnd, true};
        case 7:
            return {moments.yearEnd, true};
        default:
            return {};
    }
}

std::string DirectoryPart(std::string_view name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
}

std::string LayerFileName(std::string_view name, int layer)
{
    return InsertBeforeExtension(name, "_Layer_" + std::to_string(layer));
}

std::string InsertBeforeExtension(std::string_view name, std::string_view text)
{
    const std::size_t slash = name.rfind('/');
    const std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = name.rfind('.');
    // In "out.d/etp" the last dot is at 3 but the component starts at 6, so the text goes at the
    // end.
    if (dot == std::string_view::npos || dot < componentStart)
    {
        dot = name.size();
    }
    return std::string(name.substr(0, dot)) + std::string(text) + std::string(name.substr(dot));
}

std::string BaseName(std::string_view name, int maxLength)
{
    const std::size_t slash = name.rfind('/');
    std::string_view part = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // Cuts at the first dot, unlike InsertBeforeExtension: "run.v2.grd" gives "run".
    part = part.substr(0, part.find('.'));
    if (maxLength >= 0 && part.size() > static_cast<std::size_t>(maxLength))
    {
        part = part.substr(0, static_cast<std::size_t>(maxLength));
    }
    return std::string(part);
}

std::string AggregateName(std::string_view name, std::string_view suffix)
{
    return DirectoryPart(name) + BaseName(name) + std::string(suffix);
}

std::string StampedName(std::string_view name, int maxBaseLength, long year, long month, long day,
                        long hour, GridPoolEntry& entry, bool intermediate)
{
    char stamp[96] = {};
    std::snprintf(stamp, sizeof stamp, "_%04ld%02ld%02ld.%03ld", year, month, day, hour);
    std::string stamped = DirectoryPart(name) + BaseName(name, maxBaseLength) + stamp;
    if (entry.lastStampYear != year || entry.lastStampMonth != month || entry.lastStampDay != day ||
        entry.lastStampHour != hour)
    {
        entry.repeatCounter = 0;
        entry.plainStampWritten = 0;
    }
    // Within one date, an intermediate call gets "_001", the step's last call the plain name, and
    // a further call "_002".
    if (intermediate || entry.plainStampWritten != 0)
    {
        ++entry.repeatCounter;
        char counter[32] = {};
        std::snprintf(counter, sizeof counter, "_%.03ld", entry.repeatCounter);
        stamped += counter;
    }
    else
    {
        entry.plainStampWritten = 1;
    }
    entry.lastStampYear = year;
    entry.lastStampMonth = month;
    entry.lastStampDay = day;
    entry.lastStampHour = hour;
    return stamped;
}

}  // namespace resultnames
