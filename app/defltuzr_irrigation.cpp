// The irrigation table of the settings object: "[irrigation]" switches irrigation on, and
// "[irrigation_table]" gives one rule per irrigation type, read free-format (a rule may span
// lines), with its schedule of events where the rule has one.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/defltuzr.h"
#include "app/irrigationschedule.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr char kQ = '"';
// Month lengths of the schedules: February has 28 days in every year.
constexpr int kMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// The longest each month gets in any year: the bound of a listed event's day.
constexpr int kLongestMonth[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::size_t kMaxWord = modelobject::kMaxTokenLength;
constexpr std::size_t kMaxScheduleText = modelobject::kTextBufferSize - 1;  // characters
// The schedule's dates carry no year: more events than days of a year, or a step beyond a year,
// only name days again or never meet one. The bound also keeps a typed count from filling memory.
constexpr ValueRange kScheduleCountRange{1.0, 366.0};
constexpr ValueRange kScheduleStepRange{1.0, 366.0, "days"};

std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

bool IsBlank(int c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A number as scanf reads it from pos on: blanks skipped, an optional sign, then as many
// characters as form the number; pos moves behind it.
bool ScanLong(std::string_view text, std::size_t& pos, long& value)
{
    while (pos < text.size() && IsBlank(text[pos]))
    {
        ++pos;
    }
    std::size_t begin = pos;
    if (begin < text.size() && text[begin] == '+')
    {
        ++begin;
    }
    const std::from_chars_result result =
        std::from_chars(text.data() + begin, text.data() + text.size(), value);
    if (result.ec != std::errc())
    {
        return false;
    }
    pos = static_cast<std::size_t>(result.ptr - text.data());
    return true;
}

bool ScanDouble(std::string_view text, std::size_t& pos, double& value)
{
    while (pos < text.size() && IsBlank(text[pos]))
    {
        ++pos;
    }
    std::size_t begin = pos;
    if (begin < text.size() && text[begin] == '+')
    {
        ++begin;
    }
    const std::from_chars_result result = std::from_chars(
        text.data() + begin, text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(value))
    {
        return false;
    }
    pos = static_cast<std::size_t>(result.ptr - text.data());
    return true;
}

// A whole word as one number.
bool WholeLong(const std::string& word, long& value)
{
    std::size_t pos = 0;
    return ScanLong(word, pos, value) && pos == word.size();
}

bool WholeInt(const std::string& word, int& value)
{
    long parsed = 0;
    if (!WholeLong(word, parsed) || parsed < INT32_MIN || parsed > INT32_MAX)
    {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

bool WholeDouble(const std::string& word, double& value)
{
    std::size_t pos = 0;
    return ScanDouble(word, pos, value) && pos == word.size();
}

// Where a keyword's number begins: one separator character after the keyword is skipped.
std::size_t NumberAfter(std::size_t keyword, std::string_view name)
{
    return keyword + name.size() + 1;
}

void ClampDate(const char* which, long& month, long& day,
               std::vector<irrigationschedule::ClampedDate>& clamped)
{
    const long givenMonth = month;
    const long givenDay = day;
    month = std::clamp(month, 1L, 12L);
    day = std::clamp(day, 1L, static_cast<long>(kMonthLength[month]));
    if (month != givenMonth || day != givenDay)
    {
        clamped.push_back({which, givenMonth, givenDay, month, day});
    }
}

// "day.month", as the model's dates are written without their year.
std::string DayMonthText(long month, long day)
{
    return std::to_string(day) + "." + std::to_string(month) + ".";
}

// The day step days after (month, day): the month's length is taken off once, so a step longer
// than a month leaves a day beyond the month's end.
void Advance(long& month, long& day, long step)
{
    day += step;
    if (day > kMonthLength[month])
    {
        day -= kMonthLength[month];
        month = month % 12 + 1;
    }
}

}  // namespace

namespace irrigationschedule
{

ScheduleFault ParseSchedule(std::string_view text, std::vector<Event>& events,
                            std::vector<ClampedDate>& clamped, ScheduleCount& count)
{
    // A number read but outside its range; events are made only from numbers within theirs.
    const auto outside = [&count](const char* key, long value, const ValueRange& range)
    {
        if (range.Holds(static_cast<double>(value)))
        {
            return false;
        }
        count = {key, value, range};
        return true;
    };
    constexpr std::string_view kStart = "starting from";
    constexpr std::string_view kWith = "with";
    constexpr std::string_view kTo = "to";
    constexpr std::string_view kTimes = "times";
    constexpr std::string_view kMm = "mm";
    constexpr std::string_view kEvery = "every";

    std::size_t cut = 0;
    bool first = true;
    for (;;)
    {
        const std::size_t start = text.find(kStart, cut);
        if (start == std::string_view::npos)
        {
            return first ? ScheduleFault::kRule : ScheduleFault::kNone;
        }
        first = false;
        if (text.find(kTo, start) == std::string_view::npos &&
            text.find(kTimes, start) == std::string_view::npos)
        {
            return ScheduleFault::kRule;
        }
        long startMonth = 0;
        long startDay = 0;
        std::size_t pos = NumberAfter(start, kStart);
        if (pos > text.size() || !ScanLong(text, pos, startMonth) || !ScanLong(text, pos, startDay))
        {
            return ScheduleFault::kRule;
        }
        ClampDate("start", startMonth, startDay, clamped);

        const std::size_t with = text.find(kWith, start);
        double firstAmount = 0.0;  // mm per day
        pos = NumberAfter(with, kWith);
        if (with == std::string_view::npos || pos > text.size() ||
            !ScanDouble(text, pos, firstAmount))
        {
            return ScheduleFault::kRule;
        }

        double lastAmount = firstAmount;  // mm per day
        long step = 0;                    // days
        const std::size_t firstEvent = events.size();
        const std::size_t to = text.find(kTo, with);
        if (to != std::string_view::npos)
        {
            long endMonth = 0;
            long endDay = 0;
            pos = NumberAfter(to, kTo);
            if (pos > text.size() || !ScanLong(text, pos, endMonth) || !ScanLong(text, pos, endDay))
            {
                return ScheduleFault::kRule;
            }
            ClampDate("end", endMonth, endDay, clamped);
            const std::size_t secondWith = text.find(kWith, to);
            pos = NumberAfter(secondWith, kWith);
            if (secondWith == std::string_view::npos || pos > text.size() ||
                !ScanDouble(text, pos, lastAmount))
            {
                return ScheduleFault::kRule;
            }
            const std::size_t every = text.find(kEvery, secondWith);
            pos = NumberAfter(every, kEvery);
            if (every == std::string_view::npos || pos > text.size() || !ScanLong(text, pos, step))
            {
                return ScheduleFault::kRule;
            }
            if (outside("step", step, kScheduleStepRange))
            {
                return ScheduleFault::kCount;
            }
            cut = every;
            events.push_back({startMonth, startDay, 0.0});
            for (;;)
            {
                const long month = events.back().month;
                const long day = events.back().day;
                if (month == endMonth && day > endDay)
                {
                    break;
                }
                long nextMonth = month;
                long nextDay = day;
                Advance(nextMonth, nextDay, step);
                if ((month == endMonth && day + step > endDay) ||
                    (nextMonth == endMonth && nextDay > endDay))
                {
                    break;
                }
                events.push_back({nextMonth, nextDay, 0.0});
            }
        }
        else if (text.find(kTimes, with) != std::string_view::npos)
        {
            const std::size_t mm = text.find(kMm, with);
            long repeats = 0;
            pos = NumberAfter(mm, kMm);
            if (mm == std::string_view::npos || pos > text.size() || !ScanLong(text, pos, repeats))
            {
                return ScheduleFault::kRule;
            }
            if (outside("repeat count", repeats, kScheduleCountRange))
            {
                return ScheduleFault::kCount;
            }
            const std::size_t every = text.find(kEvery, mm);
            pos = NumberAfter(every, kEvery);
            if (every == std::string_view::npos || pos > text.size() || !ScanLong(text, pos, step))
            {
                return ScheduleFault::kRule;
            }
            if (outside("step", step, kScheduleStepRange))
            {
                return ScheduleFault::kCount;
            }
            cut = every;
            long month = startMonth;
            long day = startDay;
            events.push_back({month, day, 0.0});
            for (long i = 2; i <= repeats; ++i)
            {
                Advance(month, day, step);
                events.push_back({month, day, 0.0});
            }
        }
        else
        {
            return ScheduleFault::kNoVariant;
        }

        // Linear in the event's position from the first to the last amount.
        const std::size_t last = events.size() - 1;
        const double span = static_cast<double>(last - firstEvent);
        for (std::size_t i = firstEvent; i < last; ++i)
        {
            const double after = static_cast<double>(i - firstEvent);
            const double before = static_cast<double>(last - i);
            events[i].amount = lastAmount * after / span + firstAmount * before / span;
        }
        events[last].amount = lastAmount;
    }
}

}  // namespace irrigationschedule

namespace
{

// Free-format reading of the rules: words separated by white space, line ends included.
class RuleScanner
{
public:
    explicit RuleScanner(std::FILE* file) : file_(file) {}

    // The next word; false at the end of the file or for a word beyond limit characters
    // (tooLong tells which).
    bool Word(std::string& word, std::size_t limit, bool& tooLong)
    {
        word.clear();
        tooLong = false;
        int c = 0;
        while ((c = std::getc(file_)) != EOF && IsBlank(c))
        {
        }
        wordStart_ = std::ftell(file_) - 1;
        while (c != EOF && !IsBlank(c))
        {
            if (word.size() == limit)
            {
                tooLong = true;
                return false;
            }
            word.push_back(static_cast<char>(c));
            c = std::getc(file_);
        }
        if (c != EOF)
        {
            std::ungetc(c, file_);
        }
        return !word.empty();
    }

    bool Word(std::string& word)
    {
        bool tooLong = false;
        return Word(word, kMaxWord, tooLong);
    }

    bool Int(int& value)
    {
        std::string word;
        return Word(word) && WholeInt(word, value);
    }

    bool Long(long& value)
    {
        std::string word;
        return Word(word) && WholeLong(word, value);
    }

    bool Double(double& value)
    {
        std::string word;
        return Word(word) && WholeDouble(word, value);
    }

    // The rest of the current line without its line end; false beyond limit characters.
    bool LineRest(std::string& rest, std::size_t limit)
    {
        rest.clear();
        int c = 0;
        while ((c = std::getc(file_)) != EOF && c != '\n')
        {
            if (rest.size() == limit)
            {
                return false;
            }
            rest.push_back(static_cast<char>(c));
        }
        return true;
    }

    // File offset of the last word's first character.
    long LastWordStart() const { return wordStart_; }

    // The line (from 1) that holds the character at offset. Moves the file position: only for a
    // message before the reading stops.
    long LineAt(long offset)
    {
        if (offset < 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        {
            return 0;
        }
        long line = 1;
        for (long k = 0; k < offset; ++k)
        {
            const int c = std::getc(file_);
            if (c == EOF)
            {
                break;
            }
            line += c == '\n' ? 1 : 0;
        }
        return line;
    }

private:
    std::FILE* file_;
    long wordStart_ = -1;
};

}  // namespace

void defaultini::ReadIrrigationTable(int mode)
{
    irrigationSwitch = 0;
    if (mode > 1)
    {
        ParseIrrigationTable();
    }
}

void defaultini::ParseIrrigationTable()
{
    FindSection("[irrigation]", true);
    int switchValue = 0;
    ReadValue(controlFile, "%d", &switchValue, "irrigation switch in [irrigation] ", lineBuffer);
    irrigationRows.clear();
    irrigationTable = nullptr;
    irrigationSwitch = switchValue;
    if (switchValue == 0)
    {
        return;
    }
    FindSection("[irrigation_table]", true);
    int count = 0;
    ReadValue(controlFile, "%d", &count, "number of irrigation types in [irrigation_table] ",
              lineBuffer);
    std::vector<IrrigationRule> rules(1);
    // A count of 0 or less gives a table without rules; below 0 it is most likely a typo.
    if (count < 0)
    {
        WarnValue(*diagnostics, SectionPlace("irrigation_table"), "number of irrigation types",
                  count, "it acts as 0: the table holds no rule and nothing is irrigated");
    }
    rules[0].code = std::max(count, 0);
    for (int k = 1; k <= count; ++k)
    {
        rules.push_back(ReadIrrigationRule(k));
    }
    irrigationRows = std::move(rules);
    irrigationTable = irrigationRows.data();
}

namespace
{

// A day's irrigation beyond a metre of water is no irrigation anyone gives.
constexpr ValueRange kAmountRange{0.0, 1000.0, "mm per day"};

// A schedule that gives one date twice: the step of that date takes the amount of the first
// entry, where the search stops, and never a later one's. Said once per rule, with the first
// such pair and the count.
void WarnRepeatedDates(DiagStream& diag, const std::string& place, const IrrigationRule& rule)
{
    std::map<std::pair<std::int64_t, std::int64_t>, int> firstOfDate;
    int repeated = 0;
    int first = 0;
    int later = 0;
    for (int j = 1; j <= rule.tabcnt; ++j)
    {
        const auto [at, inserted] =
            firstOfDate.emplace(std::pair{rule.month[static_cast<std::size_t>(j)],
                                          rule.day[static_cast<std::size_t>(j)]},
                                j);
        if (!inserted)
        {
            first = repeated == 0 ? at->second : first;
            later = repeated == 0 ? j : later;
            ++repeated;
        }
    }
    if (repeated == 0)
    {
        return;
    }
    const auto entry = [&](int j)
    {
        return "entry " + std::to_string(j) + " (" +
               ValueText(rule.amount[static_cast<std::size_t>(j)]) + " mm per day)";
    };
    diag << "WARNING: " << place << ": the schedule gives the date "
         << DayMonthText(rule.month[static_cast<std::size_t>(first)],
                         rule.day[static_cast<std::size_t>(first)])
         << " twice, in " << entry(first) << " and " << entry(later)
         << ": a step of that date takes the first entry's amount, never the later one's "
            "(repeated dates in the schedule: "
         << repeated << ")" << DiagStream::kEndEntry;
}

// The values of a rule against their ranges, in the one message form; a value outside ends the
// run with the table's row code.
void CheckIrrigationRule(DiagStream& diag, const std::string& place, const IrrigationRule& rule)
{
    for (int j = 1; j <= rule.tabcnt; ++j)
    {
        CheckRange(diag, place, "amount[" + std::to_string(j) + "]",
                   rule.amount[static_cast<std::size_t>(j)], kAmountRange, kTableRowError);
    }
    if (rule.method == 4)
    {
        CheckRange(diag, place, "min(ETR/ETP)", rule.minEtrEtpRatio, kFractionRange,
                   kTableRowError);
    }
    if (rule.method == 3)
    {
        // Irrigation starts at psi_dry and stops at psi_wet: a suction, and the wetter one lower.
        CheckRange(diag, place, "psi_wet", rule.psi_wet, ValueRange{0.0, ValueRange::kNone, "m"},
                   kTableRowError);
        CheckRange(diag, place, "psi_dry", rule.psi_dry,
                   ValueRange{rule.psi_wet, ValueRange::kNone, "m", true},
                   "irrigation starts at psi_dry, above psi_wet where it stops", kTableRowError);
    }
}

}  // namespace

IrrigationRule defaultini::ReadIrrigationRule(int position)
{
    auto fault = [this, position](const std::string& text)
    { Fail(kTableRowError, "for irrigation code " + std::to_string(position) + text); };
    RuleScanner scan(controlFile);
    IrrigationRule rule;
    rule.code = position;

    bool nameTooLong = false;
    if (!scan.Int(rule.code) ||
        !scan.Word(rule.name, IrrigationRule::kMaxNameLength, nameTooLong) ||
        !scan.Int(rule.method) || !scan.Int(rule.origin))
    {
        // A longer name would not fit the record; cutting it would shift the rule's values.
        if (nameTooLong)
        {
            fault(": the name is longer than " + std::to_string(IrrigationRule::kMaxNameLength) +
                  " characters\n");
        }
        fault(": code, name, method, or origin could not be read correctly\n");
    }
    // Methods 1 to 4 compute the amounts; a method above 4 keeps the amount the grid
    // "irrigation_amounts" holds, which a meteorological variable of that name (or a grid of the
    // grid list) gives every step and nothing else does; a method of 0 or below never irrigates.
    // Water comes from the groundwater (1) or the surface water (2); any other origin irrigates
    // water from outside the basin that no abstraction statistic counts. Both are kept, as the
    // irrigation model reads them, with a WARNING where they never irrigate or bring water in.
    const std::string place =
        SectionPlace("irrigation_table") + ", row " + std::to_string(position);
    const bool amountsGiven = rule.method > 4 && AmountsGiven();
    if (!amountsGiven)
    {
        WarnOutsideRange(*diagnostics, place, "method", rule.method, ValueRange{1.0, 4.0},
                         rule.method > 4 ? "the rule never irrigates: above 4 it applies the "
                                           "amounts of a meteorological variable "
                                           "irrigation_amounts, and none is given"
                                         : "the rule never irrigates");
    }
    WarnOutsideRange(*diagnostics, place, "origin", rule.origin, ValueRange{1.0, 2.0},
                     "its water comes from outside the basin and enters no abstraction statistic");
    if (rule.method == 4)
    {
        if (!scan.Double(rule.minEtrEtpRatio))
        {
            fault(": min(ETR/ETP) could not be read correctly\n");
        }
        rule.psi_dry = 20.0;
        rule.psi_wet = 3.45;
    }
    else if (!scan.Double(rule.psi_dry) || !scan.Double(rule.psi_wet))
    {
        fault(": psi_dry or psi_wet could not be read correctly\n");
    }

    if (rule.method == 1)
    {
        if (!scan.Int(rule.tabcnt))
        {
            fault(": tabcnt could not be read correctly\n");
        }
        // A negative count would size the schedule arrays below their first element.
        CheckRange(*diagnostics, place, "tabcnt", rule.tabcnt, kNonNegativeRange, kTableRowError);
        // Entries are added as they are read: a count beyond the entries given ends at the first
        // missing one instead of claiming memory for all of them first.
        rule.month.assign(1, 0);
        rule.day.assign(1, 0);
        rule.amount.assign(1, 0.0);
        for (int j = 1; j <= rule.tabcnt; ++j)
        {
            long month = 0;
            long day = 0;
            double amount = 0.0;
            bool read = scan.Long(month);
            const long monthStart = scan.LastWordStart();
            read = read && scan.Long(day);
            const long dayStart = scan.LastWordStart();
            read = read && scan.Double(amount);
            const std::string n = std::to_string(j);
            if (!read)
            {
                fault(" month[" + n + "] or day[" + n + "] or amount[" + n +
                      "] could not be read\n");
            }
            // A date outside the calendar would never meet a step's date: the rule would silently
            // never irrigate. 29 February is a date of leap years.
            // The line is looked up only for the message: the look-up moves the file position.
            const ValueRange months{1.0, 12.0};
            if (!months.Holds(static_cast<double>(month)))
            {
                CheckRange(*diagnostics,
                           FilePlace(Text(controlFileName), scan.LineAt(monthStart)) + ", " + place,
                           "month[" + n + "]", static_cast<double>(month), months, kTableRowError);
            }
            const ValueRange days{1.0, static_cast<double>(kLongestMonth[month])};
            if (!days.Holds(static_cast<double>(day)))
            {
                CheckRange(*diagnostics,
                           FilePlace(Text(controlFileName), scan.LineAt(dayStart)) + ", " + place,
                           "day[" + n + "]", static_cast<double>(day), days,
                           "the days of month " + std::to_string(month), kTableRowError);
            }
            rule.month.push_back(month);
            rule.day.push_back(day);
            rule.amount.push_back(amount);
        }
    }
    else if (rule.method == 2)
    {
        std::string text;
        if (!scan.LineRest(text, kMaxScheduleText))
        {
            fault(": the irrigation schedule is longer than " + std::to_string(kMaxScheduleText) +
                  " characters\n");
        }
        std::vector<irrigationschedule::Event> events;
        std::vector<irrigationschedule::ClampedDate> clamped;
        irrigationschedule::ScheduleCount count;
        const irrigationschedule::ScheduleFault result =
            irrigationschedule::ParseSchedule(text, events, clamped, count);
        if (result == irrigationschedule::ScheduleFault::kCount)
        {
            CheckRange(*diagnostics, place, count.key, static_cast<double>(count.value),
                       count.range, kTableRowError);
        }
        if (result == irrigationschedule::ScheduleFault::kNoVariant)
        {
            *diagnostics << "FATAL: none of the keywords " << kQ << "to" << kQ << " or " << kQ
                         << "times" << kQ << " could be found!\n"
                         << DiagStream::kEndEntry;
        }
        if (result != irrigationschedule::ScheduleFault::kNone)
        {
            IrrigationRuleError(position);
        }
        for (const irrigationschedule::ClampedDate& date : clamped)
        {
            WarnClampedDate("[irrigation_table] row " + std::to_string(position) + " (code " +
                                std::to_string(rule.code) + ", name " + rule.name + ")",
                            date.which, DayMonthText(date.givenMonth, date.givenDay),
                            DayMonthText(date.usedMonth, date.usedDay), "the schedule");
        }
        rule.tabcnt = static_cast<int>(events.size());
        rule.month.assign(events.size() + 1, 0);
        rule.day.assign(events.size() + 1, 0);
        rule.amount.assign(events.size() + 1, 0.0);
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            rule.month[i + 1] = events[i].month;
            rule.day[i + 1] = events[i].day;
            rule.amount[i + 1] = events[i].amount;
        }
    }
    CheckIrrigationRule(*diagnostics, place, rule);
    WarnRepeatedDates(*diagnostics, place, rule);
    return rule;
}

bool defaultini::AmountsGiven()
{
    for (int i = 1; i <= output.meteoCount && output.meteoNames != nullptr; ++i)
    {
        if (std::string_view(output.meteoNames[i]) == "irrigation_amounts")
        {
            return true;
        }
    }
    return FindGrid("irrigation_amounts", false) != 0;
}

void defaultini::IrrigationRuleError(int position)
{
    const std::string q(1, kQ);
    const std::string text =
        "irrigation description for irrigation type " + std::to_string(position) +
        " is wrong "
        "there are 4 possible ways to define irrigation rules:\n"
        "two schedule variants:\n"
        "1.: " +
        q + "starting from MM DD with XX mm to MM DD with YY mm every ZZ day" + q +
        "\n"
        "2.: " +
        q + "starting from MM DD with XX mm AA times every ZZ days" + q +
        "\n"
        " where MM and DD are Month and day, XX is the first irrigation amount \n"
        " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
        " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
        " and AA is a repeat counter (only in the secound format).\n"
        " The model recognises both formats by the different formats by analysing the\n"
        " key-words " +
        q + "starting from" + q + ", " + q + "to" + q + " and " + q + "times" + q +
        "\n"
        " note: there may be defined multiple irrigation schemes in one row,\n"
        " but they have to be of the same type (1. or 2.) \n"
        " and they have to be seperated by a semicolon (;)\n"
        " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation "
        "must be provided\n"
        " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start "
        "must be provided\n";
    Fail(kTableRowError, text);
}
