#include "app/statetime.h"

#include <cstdio>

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
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

void WriteSection(std::FILE* file, const MeteoDate& lastStep)
{
    std::fprintf(file, "%s\n%ld %ld %ld %ld (hour day month year of the last step)\n\n",
                 kSectionLine, lastStep.hour, lastStep.day, lastStep.month, lastStep.year);
}

std::optional<MeteoDate> ReadSection(DiagStream& diag, std::FILE* file, const std::string& path)
{
    std::string line;
    bool found = false;
    while (!found && ReadRestOfLine(file, line))
    {
        found = Trimmed(line) == kSectionLine;
    }
    if (!found)
    {
        return std::nullopt;
    }
    MeteoDate date;
    if (!ReadRestOfLine(file, line) || std::sscanf(line.c_str(), "%ld %ld %ld %ld", &date.hour,
                                                   &date.day, &date.month, &date.year) != 4)
    {
        Fatal(diag, kStateFileContent,
              "error in storage file content reading the time of the state: the section " +
                  std::string(kSectionLine) + " of " + path + " ends or holds no number there");
    }
    CheckRanges(diag, FilePlace(path) + ", " + kSectionLine,
                {{"hour of the last step", static_cast<double>(date.hour), {0.0, 24.0, "h"}},
                 {"day of the last step", static_cast<double>(date.day), {1.0, 31.0}},
                 {"month of the last step", static_cast<double>(date.month), {1.0, 12.0}},
                 {"year of the last step", static_cast<double>(date.year), {0.0, 9999.0}}},
                kStateFileContent);
    return date;
}

std::string StartMismatch(const MeteoDate& state, const MeteoDate& start, int stepMinutes,
                          const std::string& path)
{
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
    if (fewest == most)
    {
        text += " (" + inputchecks::DateText(inputchecks::DateAfterHours(state, most)) + ")";
    }
    return text + ": the run starts from that state all the same";
}

}  // namespace statetime
