#include "routing/abstractionrule.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/valuerange.h"
#include "routing/linereader.h"
#include "routing/routingelement.h"

namespace
{

constexpr std::size_t kMaxRuleLine = 1199;  // characters without the line break
constexpr const char* kBlanks = " \t\r";
// A model hour of the day: the data stamp the hours 1 to 24.
constexpr ValueRange kHourOfDay{0.0, 24.0, "h"};
// An hour of a schedule: the rule acts while start_hour <= hour <= stop_hour, so that any later
// hour has a meaning (never reached); the bound keeps it an int.
constexpr ValueRange kScheduleHour{0.0, 2147483647.0, "h"};

std::vector<std::string_view> Tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    std::size_t at = text.find_first_not_of(kBlanks);
    while (at != std::string_view::npos)
    {
        const std::size_t end = text.find_first_of(kBlanks, at);
        tokens.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? end : text.find_first_not_of(kBlanks, end);
    }
    return tokens;
}

// A token meant as a number begins with a digit, or with a sign or point before one; any other
// token is text (a comment after the values).
bool MeantAsNumber(std::string_view token)
{
    const auto digit = [&](std::size_t i)
    { return i < token.size() && token[i] >= '0' && token[i] <= '9'; };
    if (digit(0))
    {
        return true;
    }
    if (token.empty() || (token[0] != '+' && token[0] != '-' && token[0] != '.'))
    {
        return false;
    }
    return digit(1) || (token[0] != '.' && token.size() > 2 && token[1] == '.' && digit(2));
}

std::optional<double> NumberOf(std::string_view token)
{
    const std::string text(token);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || text.empty())
    {
        return std::nullopt;
    }
    return value;
}

// A whole number of the token made only of the given digits; -1 as the mark of "not given".
std::optional<std::int64_t> WholeNumberOf(std::string_view token, std::string_view digits)
{
    if (token == "-1")
    {
        return -1;
    }
    if (token.find_first_not_of(digits) != std::string_view::npos)
    {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size())
    {
        return std::nullopt;
    }
    return value;
}

std::string Quoted(std::string_view token)
{
    std::string text(1, '"');
    text.append(token);
    text.push_back('"');
    return text;
}

class RuleSectionReader
{
public:
    RuleSectionReader(std::FILE* file, const std::string& section, int headerLine,
                      DiagStream* logger)
        : file_(file), section_(section), line_(headerLine), logger_(logger)
    {
    }

    AbstractionRule Read()
    {
        AbstractionRule rule;
        ReadCountLine(rule);
        ReadRows(rule);
        ReadKeyLines(rule);
        CheckRowValues(rule);
        CheckKeysAscend(rule);
        WarnRepeatedWeekDays(rule);
        DeriveSlopes(rule);
        return rule;
    }

private:
    [[noreturn]] void Fault(const std::string& what, int code = kControlFileError) const
    {
        FaultAt(line_, what, code);
    }
    [[noreturn]] void FaultAt(int line, const std::string& what, int code = kControlFileError) const
    {
        RoutingFault(logger_, code,
                     "error in control file, section " + section_ + ", line " +
                         std::to_string(line) + ": " + what);
    }

    // The one message form of a number outside its range, naming section, line and key.
    [[noreturn]] void Refuse(int line, const std::string& key, double value,
                             std::string_view range) const
    {
        const std::string place = SectionPlace(section_) + ", line " + std::to_string(line);
        if (logger_ != nullptr)
        {
            RefuseValue(*logger_, place, key, value, range);
        }
        throw kControlFileError;
    }
    void Check(int line, const std::string& key, double value, const ValueRange& range) const
    {
        if (!range.Holds(value))
        {
            Refuse(line, key, value, range.Text());
        }
    }

    bool NextLine()
    {
        bool ended = false;
        bool error = false;
        if (!ReadTextLine(file_, text_, ended, error))
        {
            if (error)
            {
                RoutingFault(logger_, kReadError,
                             "error reading the control file in section " + section_);
            }
            return false;
        }
        ++line_;
        if (!text_.empty() && text_.back() == '\r')
        {
            text_.pop_back();
        }
        if (text_.size() > kMaxRuleLine)
        {
            Fault("the line is longer than " + std::to_string(kMaxRuleLine) + " characters",
                  kRoutingLineTooLong);
        }
        return true;
    }

    // The numbers at the front of the line; the text after them is a comment, which no number may
    // follow.
    std::vector<double> LeadingNumbers()
    {
        std::vector<double> numbers;
        const std::vector<std::string_view> tokens = Tokens(text_);
        std::size_t i = 0;
        for (; i < tokens.size(); ++i)
        {
            const std::optional<double> value = NumberOf(tokens[i]);
            if (!value)
            {
                break;
            }
            numbers.push_back(*value);
        }
        for (; i < tokens.size(); ++i)
        {
            if (MeantAsNumber(tokens[i]) || NumberOf(tokens[i]))
            {
                Fault(Quoted(tokens[i]) + " is not a number");
            }
        }
        return numbers;
    }

    static bool Whole(double x) { return x == static_cast<double>(static_cast<int>(x)); }

    void ReadCountLine(AbstractionRule& rule)
    {
        if (!NextLine())
        {
            Fault("the control file ends before the line of the row count and the column days");
        }
        const std::vector<double> numbers = LeadingNumbers();
        if (numbers.empty())
        {
            Fault(
                "no row count: the line after the header holds the number of rows and the days "
                "of the columns");
        }
        // Rows are allocated before they are read: a count is bounded before the file is.
        if (!(numbers[0] >= 1.0 && numbers[0] <= 1e6 && Whole(numbers[0])))
        {
            Refuse(line_, "row count", numbers[0], "a whole number 1 to 1000000");
        }
        rule.row_count = static_cast<int>(numbers[0]);
        rule.column_count = numbers.size() > 2 ? static_cast<int>(numbers.size()) - 1 : 1;
        const int C = rule.column_count;
        rule.column_day.assign(static_cast<std::size_t>(C) + 1, 0);
        rule.column_day[1] = 1;
        for (int c = 1; c <= C && C > 1; ++c)
        {
            const double day = numbers[static_cast<std::size_t>(c)];
            // Days of a year whose February has 28 days. Day 366, the last of a leap year, is
            // taken as it stands: the rule's last weeks then lean toward its column without
            // reaching it in full.
            if (!(day >= 1.0 && day <= 366.0 && Whole(day)))
            {
                Refuse(line_, "day of column " + std::to_string(c), day,
                       "a whole day of the year 1 to 366");
            }
            if (day > 365.0 && logger_ != nullptr)
            {
                WarnValue(*logger_, SectionPlace(section_) + ", line " + std::to_string(line_),
                          "day of column " + std::to_string(c), day,
                          "the model's year has 365 days (February always 28): 31 December is "
                          "day 365, so the column never applies in full");
            }
            rule.column_day[c] = static_cast<int>(day);
            // The weights between two columns divide by the days between them.
            if (c > 1 && rule.column_day[c] <= rule.column_day[c - 1])
            {
                Fault("the column days do not ascend: " + std::to_string(rule.column_day[c]) +
                      " follows " + std::to_string(rule.column_day[c - 1]));
            }
        }
    }

    void ReadRows(AbstractionRule& rule)
    {
        const int R = rule.row_count;
        const int C = rule.column_count;
        const std::size_t rows = static_cast<std::size_t>(R) + 1;
        rule.index_value.assign(rows, 0.0);
        rule.column_value.assign(static_cast<std::size_t>(C) + 1, std::vector<double>(rows, 0.0));
        for (int r = 1; r <= R; ++r)
        {
            if (!NextLine())
            {
                Fault("the control file ends before row " + std::to_string(r) + " of " +
                      std::to_string(R));
            }
            const std::vector<double> numbers = LeadingNumbers();
            if (static_cast<int>(numbers.size()) < C + 1)
            {
                Fault("row " + std::to_string(r) + " of " + std::to_string(R) + " holds " +
                      std::to_string(numbers.size()) + " numbers, " + std::to_string(C + 1) +
                      " are needed (the key and one value per column)");
            }
            rowLines_.push_back(line_);
            rule.index_value[r] = numbers[0];
            for (int c = 1; c <= C; ++c)
            {
                rule.column_value[c][r] = numbers[static_cast<std::size_t>(c)];
            }
        }
    }

    // The rows as the rule reads them, once a "TableIndex" line has told which side is the key.
    // Keys (volumes or discharges) are taken as they stand, also below 0: a row of key -1 below
    // the first real one is how a table covers an empty reservoir. The results are releases or
    // abstractions: below 0 one would fill the reservoir or the river from nowhere. "nan" and
    // "inf" mean nothing on either side.
    void CheckRowValues(const AbstractionRule& rule) const
    {
        constexpr ValueRange kKeyRange{-ValueRange::kNone, ValueRange::kNone};
        for (int r = 1; r <= rule.row_count; ++r)
        {
            const int line = rowLines_[static_cast<std::size_t>(r) - 1];
            const std::string row = "row " + std::to_string(r);
            Check(line, row + ", key", rule.index_value[r],
                  rule.flow_indexed ? kNonNegativeRange : kKeyRange);
            for (int c = 1; c <= rule.column_count; ++c)
            {
                Check(line, row + ", column " + std::to_string(c), rule.column_value[c][r],
                      rule.flow_indexed ? kKeyRange : kNonNegativeRange);
            }
        }
    }

    // The values behind the first "=" (the whole line without one), one per column from the
    // first; a text ends them and the remaining columns keep their values.
    template <typename T, typename Parse>
    void ReadKeyValues(std::vector<T>& values, int C, const char* kind, Parse parse)
    {
        const std::size_t equals = text_.find('=');
        const std::string_view rest = equals == std::string::npos
                                          ? std::string_view(text_)
                                          : std::string_view(text_).substr(equals + 1);
        const std::vector<std::string_view> tokens = Tokens(rest);
        for (int c = 1; c <= C && static_cast<std::size_t>(c) <= tokens.size(); ++c)
        {
            const std::string_view token = tokens[static_cast<std::size_t>(c) - 1];
            const std::optional<T> value = parse(token);
            if (value)
            {
                values[c] = *value;
                continue;
            }
            if (MeantAsNumber(token))
            {
                Fault(Quoted(token) + " is not " + kind);
            }
            return;
        }
    }

    void ReadKeyLines(AbstractionRule& rule)
    {
        const int C = rule.column_count;
        const std::size_t columns = static_cast<std::size_t>(C) + 1;
        rule.TargetCap.assign(columns, -1.0);
        rule.WeekDays.assign(columns, -1);
        rule.start_hour.assign(columns, -1);
        rule.stop_hour.assign(columns, -1);
        const auto hour = [this](std::string_view token) -> std::optional<int>
        {
            const std::optional<std::int64_t> value = WholeNumberOf(token, "0123456789");
            if (!value)
            {
                return std::nullopt;
            }
            // -1 gives no hour. A later hour than 24 is never reached: a start never acts, a stop
            // acts to the end of the day, as the test start <= hour <= stop reads it.
            if (*value != -1)
            {
                Check(line_, "hour", static_cast<double>(*value), kScheduleHour);
                if (logger_ != nullptr && !kHourOfDay.Holds(static_cast<double>(*value)))
                {
                    WarnOutsideRange(*logger_,
                                     SectionPlace(section_) + ", line " + std::to_string(line_),
                                     "hour", static_cast<double>(*value), kHourOfDay,
                                     "the hours of a day never reach it: as start_hour the rule "
                                     "never acts on the column's days, as stop_hour it acts to "
                                     "the end of the day");
                }
            }
            return static_cast<int>(*value);
        };
        const auto cap = [this](std::string_view token) -> std::optional<double>
        {
            const std::optional<double> value = NumberOf(token);
            // Any cap at or below 0 is none given; only "nan" and "inf" mean nothing.
            if (value && !std::isfinite(*value))
            {
                Refuse(line_, "TargetCap", *value, "any finite number m3/s");
            }
            return value;
        };
        while (NextLine())
        {
            if (text_.empty() || text_.find('[') != std::string::npos)
            {
                return;
            }
            if (text_.find("TargetCap") != std::string::npos)
            {
                ReadKeyValues(rule.TargetCap, C, "a number", cap);
            }
            else if (text_.find("WeekDays") != std::string::npos)
            {
                ReadKeyValues(rule.WeekDays, C, "a set of weekdays (digits 1 to 7)",
                              [](std::string_view token)
                              { return WholeNumberOf(token, "1234567"); });
            }
            else if (text_.find("start_hour") != std::string::npos)
            {
                ReadKeyValues(rule.start_hour, C, "an hour", hour);
            }
            else if (text_.find("stop_hour") != std::string::npos)
            {
                ReadKeyValues(rule.stop_hour, C, "an hour", hour);
            }
            else if (text_.find("TableIndex") != std::string::npos)
            {
                const std::size_t equals = text_.find('=');
                const std::size_t from = equals == std::string::npos ? 0 : equals + 1;
                rule.flow_indexed = text_.find("Flow", from) != std::string::npos;
            }
            else if (const std::vector<std::string_view> tokens = Tokens(text_);
                     !tokens.empty() && NumberOf(tokens.front()) && logger_ != nullptr)
            {
                // A row after the counted rows is no key line and is not read; said as for
                // every counted section.
                *logger_ << "WARNING: control file, " << SectionPlace(section_) << ", line "
                         << line_ << ": the " << rule.row_count
                         << " rows of the count line are followed by the row \"" << text_
                         << "\"; it is not read. If it belongs to the rule, its count is too low"
                         << DiagStream::kEndEntry;
            }
        }
    }

    // A weekday given twice in one column's WeekDays ("113") adds nothing; most likely another
    // day was meant.
    void WarnRepeatedWeekDays(const AbstractionRule& rule) const
    {
        for (int c = 1; c <= rule.column_count && logger_ != nullptr; ++c)
        {
            const std::string days = std::to_string(rule.WeekDays[c]);
            for (std::size_t i = 1; rule.WeekDays[c] > 0 && i < days.size(); ++i)
            {
                if (days.find(days[i]) < i)
                {
                    WarnValue(*logger_, SectionPlace(section_),
                              "WeekDays of column " + std::to_string(c),
                              static_cast<double>(rule.WeekDays[c]),
                              std::string("the day ") + days[i] +
                                  " is given twice; the rule runs on the days " + days +
                                  " names once each");
                    break;
                }
            }
        }
    }

    // The look-up walks the rows from the top down to the first key below the value: a key
    // below the row before it would hide rows and give a release of another row. Equal keys are
    // a step in the rule.
    void CheckKeysAscend(const AbstractionRule& rule) const
    {
        for (int r = 2; r <= rule.row_count; ++r)
        {
            const int line = rowLines_[static_cast<std::size_t>(r) - 1];
            if (!rule.flow_indexed)
            {
                if (!(rule.index_value[r] >= rule.index_value[r - 1]))
                {
                    FaultAt(line, "the key " + NumberText(rule.index_value[r]) + " of row " +
                                      std::to_string(r) + " is below the key " +
                                      NumberText(rule.index_value[r - 1]) + " of row " +
                                      std::to_string(r - 1) + ": the keys must ascend");
                }
                WarnOfEqualKeys(line, r, rule.index_value[r] == rule.index_value[r - 1], "key");
                continue;
            }
            for (int c = 1; c <= rule.column_count; ++c)
            {
                const std::vector<double>& key = rule.column_value[c];
                WarnOfEqualKeys(line, r, key[r] == key[r - 1],
                                "discharge of column " + std::to_string(c));
                if (!(key[r] >= key[r - 1]))
                {
                    FaultAt(line, "the discharge " + NumberText(key[r]) + " of column " +
                                      std::to_string(c) + " in row " + std::to_string(r) +
                                      " is below the " + NumberText(key[r - 1]) + " of row " +
                                      std::to_string(r - 1) +
                                      ": with TableIndex Flow the columns are the keys and "
                                      "must ascend");
                }
            }
        }
    }

    // Equal keys leave no segment between their rows: the rule steps there from the one row's
    // value to the other's, which a table meant to ascend rarely wants.
    void WarnOfEqualKeys(int line, int r, bool equal, const std::string& what) const
    {
        if (equal && logger_ != nullptr)
        {
            *logger_ << "WARNING: control file, " << SectionPlace(section_) << ", line " << line
                     << ": the " << what << " of row " << r << " equals that of row " << r - 1
                     << ": the keys should ascend; the rule steps there from the value of row "
                     << r - 1 << " to that of row " << r << DiagStream::kEndEntry;
        }
    }

    static void DeriveSlopes(AbstractionRule& rule)
    {
        const int R = rule.row_count;
        const int C = rule.column_count;
        rule.slope.assign(static_cast<std::size_t>(C) + 1,
                          std::vector<double>(static_cast<std::size_t>(R) + 1, 0.0));
        for (int c = 1; c <= C; ++c)
        {
            const std::vector<double>& v = rule.column_value[c];
            const std::vector<double>& k = rule.index_value;
            for (int r = 1; r < R; ++r)
            {
                const double rise = rule.flow_indexed ? k[r + 1] - k[r] : v[r + 1] - v[r];
                const double run = rule.flow_indexed ? v[r + 1] - v[r] : k[r + 1] - k[r];
                rule.slope[c][r] = run == 0.0 ? 0.0 : rise / run;
            }
        }
    }

    static std::string NumberText(double x)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", x);
        return text;
    }

    std::FILE* file_;
    const std::string& section_;
    int line_;
    DiagStream* logger_;
    std::string text_;
    std::vector<int> rowLines_;  // the line of each row, rows from 1
};

}  // namespace

AbstractionRule ReadRuleSection(std::FILE* file, const std::string& section, int headerLine,
                                DiagStream* logger)
{
    return RuleSectionReader(file, section, headerLine, logger).Read();
}

int DayOfYear(const std::array<int, 12>& daysPerMonth, int day, int month)
{
    const int before = std::clamp(month - 1, 0, 12);
    int d = day;
    for (int m = 0; m < before; ++m)
    {
        d += daysPerMonth[static_cast<std::size_t>(m)];
    }
    return d;
}

RuleColumns WeighColumns(const AbstractionRule& rule, int dayOfYear)
{
    const int C = rule.column_count;
    const std::vector<int>& days = rule.column_day;
    if (C <= 1 || dayOfYear <= days[1])
    {
        return RuleColumns{};
    }
    int t = C;
    for (int c = 2; c <= C; ++c)
    {
        if (days[c] >= dayOfYear)
        {
            t = c;
            break;
        }
    }
    const double f =
        static_cast<double>(dayOfYear - days[t - 1]) / static_cast<double>(days[t] - days[t - 1]);
    return RuleColumns{t, f, 1.0 - f};
}

int WeekdayOf(int year, int month, int day, int hour)
{
    using namespace std::chrono;
    // The hour before: hour 0 and below belong to an earlier day.
    const int dayOffset = hour >= 1 ? (hour - 1) / 24 : -((24 - hour) / 24);
    const sys_days date =
        sys_days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} / 1} +
        days{day - 1 + dayOffset};
    return static_cast<int>(weekday{date}.iso_encoding());
}

bool RuleActive(const AbstractionRule& rule, int t, int year, int month, int day, int hour)
{
    if (month < 1)
    {
        return false;
    }
    if (rule.WeekDays[t] == -1)
    {
        return true;
    }
    const char weekday = static_cast<char>('0' + WeekdayOf(year, month, day, hour));
    return std::to_string(rule.WeekDays[t]).find(weekday) != std::string::npos &&
           rule.start_hour[t] <= hour && hour <= rule.stop_hour[t];
}

bool AboveTopRow(const AbstractionRule& rule, double x)
{
    return !rule.flow_indexed && x > rule.index_value[rule.row_count];
}

double RuleTableValue(const AbstractionRule& rule, const RuleColumns& w, double x)
{
    const int R = rule.row_count;
    if (!rule.flow_indexed)
    {
        for (int r = R - 1; r >= 1; --r)
        {
            const double key = rule.index_value[r];
            if (x > key)
            {
                return Weighted(w, [&](int c)
                                { return rule.column_value[c][r] + rule.slope[c][r] * (x - key); });
            }
        }
        return 0.0;
    }
    for (int r = R - 1; r >= 1; --r)
    {
        const double key = Weighted(w, [&](int c) { return rule.column_value[c][r]; });
        if (x > key)
        {
            const double s = Weighted(w, [&](int c) { return rule.slope[c][r]; });
            return rule.index_value[r] + s * (x - key);
        }
    }
    return 0.0;
}
