/*
 * Writes and reads the section of a storage file that keeps the time of a model state, and words
 * the messages for a state that does not fit the run. WriteSection and ReadSection share a layout
 * in which a number is known by its line, so both have to change together. ReadSection stops with
 * a fatal error on bad content, whereas the functions after it return a text, empty when there is
 * nothing to report, and leave the reaction to the caller. A step length or instance of 0 stands
 * for one the state does not keep.
 */
#include "app/statetime.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "meteo/inputchecks.h"

namespace statetime
{

namespace
{

std::string Trimmed(const std::string& text)
{
    // When first is npos the text is blank and last is not used. Removing the carriage return lets
    // a heading with a Windows line end still equal kSectionLine.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

void WriteSection(std::FILE* file, const StateTime& state)
{
    const MeteoDate& d = state.lastStep;
    // ReadSection takes the leading numbers of each line and ignores the words in parentheses,
    // which are there for a human reader.
    std::fprintf(file,
                 "%s\n%ld %ld %ld %ld (hour day month year of the last step)\n%d (minutes per "
                 "step)\n%d (instance that wrote the file, counted from 1)\n",
                 kSectionLine, d.hour, d.day, d.month, d.year, state.stepMinutes, state.instance);
    // This line comes last so that leaving it out does not shift the others.
    if (state.subSteps > 0)
    {
        std::fprintf(file, "%d (sub-steps per step)\n", state.subSteps);
    }
    // The empty line marks the end of the section for ReadSection, which would otherwise take a
    // following line for a further number.
    std::fputs("\n", file);
}

std::optional<StateTime> ReadSection(DiagStream& diag, std::FILE* file, const std::string& path)
{
    std::vector<std::string> lines;
    std::string line;
    // The remaining lines are all read before the search, so that a second section further down
    // can be found as well.
    while (ReadRestOfLine(file, line))
    {
        lines.push_back(Trimmed(line));
    }
    const auto sectionFrom = [&](std::size_t from)
    { return std::find(lines.begin() + static_cast<long>(from), lines.end(), kSectionLine); };
    const auto section = sectionFrom(0);
    if (section == lines.end())
    {
        return std::nullopt;
    }
    StateTime state;
    std::size_t at = static_cast<std::size_t>(section - lines.begin());
    // Line numbers in messages count from 1, starting at the place in the file where the reading
    // began.
    state.line = static_cast<long>(at) + 1;
    const auto ended = [&](const char* what)
    {
        Fatal(diag, kStateFileContent,
              std::string("error in storage file content reading ") + what + ": the section " +
                  kSectionLine + " of " + path + " ends or holds no number there");
    };
    MeteoDate& date = state.lastStep;
    // The line after the heading is required and has to give four numbers; fewer are fatal, unlike
    // the lines after it, which may be absent.
    if (++at >= lines.size() || std::sscanf(lines[at].c_str(), "%ld %ld %ld %ld", &date.hour,
                                            &date.day, &date.month, &date.year) != 4)
    {
        ended("the time of the state");
    }
    const std::string place = FilePlace(path) + ", " + kSectionLine;
    CheckRanges(diag, place,
                {{"hour of the last step", static_cast<double>(date.hour), {0.0, 24.0, "h"}},
                 {"day of the last step", static_cast<double>(date.day), {1.0, 31.0}},
                 {"month of the last step", static_cast<double>(date.month), {1.0, 12.0}},
                 {"year of the last step", static_cast<double>(date.year), {0.0, 9999.0}}},
                kStateFileContent);
    // The step and the writer follow where the state keeps them; an empty line or the next
    // section ends the section of a state written before.
    const auto more = [&]()
    { return ++at < lines.size() && !lines[at].empty() && lines[at][0] != '['; };
    // Each kept line is read in turn; the first missing one ends the section.
    const auto next = [&](const char* what, int& value)
    {
        // When the section ends here, value keeps what it held before. A line that is present but
        // does not start with a number is an error and not an end.
        if (!more())
        {
            return false;
        }
        if (std::sscanf(lines[at].c_str(), "%d", &value) != 1)
        {
            ended(what);
        }
        return true;
    };
    // The largest int as upper limit leaves the lower limit of 1 as the one that can be broken.
    constexpr double kAnyCount = static_cast<double>(std::numeric_limits<int>::max());
    // The reads are nested because each line has a meaning only after the one before it. A section
    // that ends after the minutes per step leaves the instance and the sub-steps at their
    // defaults.
    if (next("the minutes per step of the state", state.stepMinutes))
    {
        CheckStepFitsDay(diag, place, "minutes per step", state.stepMinutes, kStateFileContent);
        if (next("the instance that wrote the state", state.instance))
        {
            CheckRange(diag, place, "instance", state.instance, {1.0, kAnyCount},
                       kStateFileContent);
            if (next("the sub-steps per step of the state", state.subSteps))
            {
                CheckRange(diag, place, "sub-steps per step", state.subSteps, {1.0, kAnyCount},
                           kStateFileContent);
            }
        }
    }
    // The search starts at the line where reading stopped and not behind it, since that line may
    // itself be the second heading.
    const auto repeated = sectionFrom(std::min(at, lines.size()));
    if (repeated != lines.end())
    {
        state.repeatedLine = static_cast<long>(repeated - lines.begin()) + 1;
    }
    return state;
}

std::string Repeated(const StateTime& state, const std::string& path)
{
    if (state.repeatedLine == 0)
    {
        return {};
    }
    return FilePlace(path) + ": the section " + kSectionLine + " is given twice, in line " +
           std::to_string(state.line) + " and line " + std::to_string(state.repeatedLine) +
           "; line " + std::to_string(state.line) + " is read";
}

std::string StartMismatch(const MeteoDate& state, const MeteoDate& start, int stepMinutes,
                          const std::string& path)
{
    // Dates are whole hours but steps are minutes, so a step that is no full number of hours may
    // show as either neighbouring gap. 60 min allows exactly 1 h, 90 min allows 1 or 2 h, and 15
    // min allows 0 or 1 h. A start before the state gives a negative gap and is reported.
    const long gap = inputchecks::HoursSinceEpoch(start) - inputchecks::HoursSinceEpoch(state);
    const long fewest = stepMinutes / 60;       // h
    const long most = (stepMinutes + 59) / 60;  // h
    if (gap >= fewest && gap <= most)
    {
        return {};
    }
    std::string text = "the warm start's state " + path +
                       " was written at the end of the step of " + inputchecks::DateText(state) +
                       "; the run starts at " + inputchecks::DateText(start) + ", not one step (" +
                       std::to_string(stepMinutes) + " min) after it";
    // The expected start is named when just one date would fit.
    if (fewest == most)
    {
        text += " (" + inputchecks::DateText(inputchecks::DateAfterHours(state, most)) + ")";
    }
    return text + ": the run starts from that state all the same";
}

std::string ForeignState(const StateTime& state, int rank, int stepMinutes, const std::string& path)
{
    const std::string prefix = "error in storage file content reading the time of the state: ";
    // The step length is compared first, so a state that differs in both respects is reported for
    // its step.
    if (state.stepMinutes != 0 && stepMinutes > 0 && state.stepMinutes != stepMinutes)
    {
        return prefix + path + " holds the state of a run of steps of " +
               std::to_string(state.stepMinutes) + " min, and this run takes steps of " +
               std::to_string(stepMinutes) +
               " min: the values the state keeps per step (the runoff on its way, the day's "
               "sunshine) would be misread. Start warm from the state of a run of the same step";
    }
    // Ranks count from 0 and the stored instance from 1, so rank 0 expects instance 1.
    if (state.instance != 0 && state.instance != rank + 1)
    {
        return prefix + path + " holds the state of instance " + std::to_string(state.instance) +
               ", not of instance " + std::to_string(rank + 1) +
               ", which reads it: each instance starts from the file that its own number wrote "
               "(another's would add that instance's runoff on its way once more)";
    }
    return {};
}

std::string OtherRun(const std::optional<StateTime>& state, int rank, const std::string& path,
                     const std::optional<StateTime>& first, const std::string& firstPath)
{
    // Rank 0 reads the file that the others are compared with, so it has nothing to report. Two
    // states without a time cannot be told apart and pass as well.
    if (rank == 0 || (!state && !first))
    {
        return {};
    }
    const auto held = [](const std::optional<StateTime>& s)
    {
        return s ? "the state after the step of " + inputchecks::DateText(s->lastStep)
                 : std::string("a state that keeps no time");
    };
    const std::string prefix =
        "error in storage file content reading the time of the state: " + path + " of instance " +
        std::to_string(rank + 1) + " holds ";
    const std::string belong = ": the instances' files of one warm start belong to different runs";
    // One state with a time and one without count as different runs. The tests for presence come
    // first because the comparison reads both values.
    if (!state || !first || !(state->lastStep == first->lastStep))
    {
        return prefix + held(state) + ", " + firstPath + " of instance 1 " + held(first) + belong;
    }
    return {};
}

}  // namespace statetime
