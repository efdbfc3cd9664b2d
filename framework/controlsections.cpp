// The section headers the readers look up, and the search for headers that none of them reads.
#include "framework/controlsections.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "framework/diagstream.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace controlsections
{
namespace
{

// Kept in the order of the reference docs/control-file.md; a test checks that every section named
// there is here.
constexpr std::array<std::string_view, 39> kKnownSections = {
    "[output_interval]",
    "[output_list]",
    "[coordinates]",
    "[meteo_data_count]",
    "[meteo_names]",
    "[model_time]",
    "[zone_grid]",
    "[elevation_model]",
    "[standard_grids]",
    "[variable_grids]",
    "[landuse_table]",
    "[multilayer_landuse]",
    "[soil_table]",
    "[irrigation]",
    "[irrigation_table]",
    "[precipitation_correction]",
    "[region_transition_distance]",
    "[RegionalSuperposition]",
    "[radiation_correction]",
    "[evapotranspiration]",
    "[snow_model]",
    "[ice_firn]",
    "[permafrost]",
    "[interception_model]",
    "[SiltingUpModel]",
    "[soil_surface_groundwater_substeps]",
    "[unsatzon_model]",
    "[heat_transfer]",
    "[unsatzon_tuning]",
    "[lake_model]",
    "[SurfaceRoutingModel]",
    "[groundwater_flow]",
    "[routing_model]",
    "[abstraction_rule_reservoir_%d]",
    "[abstraction_rule_abstraction_%d]",
    "[substance_transport]",
    "[SpinUp]",
    "[ExternalCoupling]",
    "[special_output]",
};

// Whether header is pattern with "%d" standing for the digits of a whole number.
bool Matches(std::string_view header, std::string_view pattern)
{
    // Fixed patterns are compared whole. A numbered one is split around its "%d", so
    // "[abstraction_rule_reservoir_12]" leaves "12" between the head
    // "[abstraction_rule_reservoir_" and the tail "]".
    const std::size_t mark = pattern.find("%d");
    if (mark == std::string_view::npos)
    {
        return header == pattern;
    }
    const std::string_view head = pattern.substr(0, mark);
    const std::string_view tail = pattern.substr(mark + 2);
    // Requires at least one character between head and tail. Without the size test,
    // "[abstraction_rule_reservoir_]" would match, because all_of is true for an empty range, and
    // the length computed below could wrap below zero for a shorter header.
    if (header.size() <= head.size() + tail.size() || !header.starts_with(head) ||
        !header.ends_with(tail))
    {
        return false;
    }
    const std::string_view digits =
        header.substr(head.size(), header.size() - head.size() - tail.size());
    // The cast is needed because isdigit is undefined for negative char values, which bytes of
    // non-ASCII text can be.
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string Bracketed(const std::string& name)
{
    return "[" + name + "]";
}

struct HeaderLine
{
    long line;           // from 1
    std::string header;  // as written
    std::string next;    // the token after it on its line, empty when none
};

// The lines of the file whose first token has the form of a header, as the section search sees
// them.
std::vector<HeaderLine> HeaderLines(const std::string& path)
{
    std::vector<HeaderLine> headers;
    // A file that cannot be opened fails at the first getline, so the result is then an empty
    // list.
    std::ifstream file(path);
    std::string line;
    long number = 0;
    const auto token = [&line](std::size_t& at)
    {
        // The min calls turn npos into the end of the line, so a line with no further token gives
        // an empty string. Counting "\r" as a separator keeps files with CRLF line ends from
        // having it stuck to the header.
        const std::size_t begin = std::min(line.find_first_not_of(" \t\r", at), line.size());
        at = std::min(line.find_first_of(" \t\r", begin), line.size());
        return line.substr(begin, at - begin);
    };
    while (std::getline(file, line))
    {
        // Counted before the header test, so that blank and value lines count too and the number
        // agrees with a text editor.
        ++number;
        std::size_t at = 0;
        const std::string first = token(at);
        if (IsSectionHeader(first))
        {
            // The first call left at just behind the header, so this one returns the token that
            // follows it.
            headers.push_back({number, first, token(at)});
        }
    }
    return headers;
}

}  // namespace

std::span<const std::string_view> KnownSections()
{
    // The span refers to a constant with static storage, so callers may keep it.
    return kKnownSections;
}

bool IsSectionHeader(std::string_view token)
{
    // The size test comes first because front and back need a non-empty token. The search from
    // position 1 must meet its first bracket at the very end: "[a][b]" has one at 2, not at 5, and
    // is refused.
    return token.size() >= 3 && token.front() == '[' && token.back() == ']' &&
           token.find_first_of("[]", 1) == token.size() - 1;
}

bool EndsOutputIntervalValues(std::string_view line)
{
    const std::size_t begin = line.find_first_not_of(" \t\r\v\f");
    if (begin == std::string_view::npos)
    {
        return false;
    }
    // Holds at least one character, since begin is a non-blank, so first[0] below is valid.
    const std::string_view first =
        line.substr(begin, line.find_first_of(" \t\r\v\f", begin) - begin);
    if (IsSectionHeader(first))
    {
        return true;
    }
    const bool number = std::isdigit(static_cast<unsigned char>(first[0])) != 0 ||
                        std::string_view("+-.").find(first[0]) != std::string_view::npos;
    // A key counts anywhere in the line, not just as its first token. "WriteAsciiGrids 1" ends the
    // values, while "5 WriteAsciiGrids" begins with a digit and is still a value.
    return !number && std::any_of(std::begin(kOutputIntervalKeys), std::end(kOutputIntervalKeys),
                                  [&](std::string_view key)
                                  { return line.find(key) != std::string_view::npos; });
}

bool IsKnownSection(std::string_view header, const std::vector<std::string>& variableNames)
{
    for (std::string_view pattern : kKnownSections)
    {
        if (Matches(header, pattern))
        {
            return true;
        }
    }
    // Variable names are compared exactly, including case, and "%d" has no special meaning in them
    // here.
    return std::any_of(variableNames.begin(), variableNames.end(),
                       [&](const std::string& name) { return header == Bracketed(name); });
}

std::string NearestSection(std::string_view header, const std::vector<std::string>& variableNames)
{
    std::string nearest;
    // The largest possible value, so that the first candidate is taken whatever its distance.
    std::size_t fewest = std::string_view::npos;
    const auto consider = [&](std::string_view known)
    {
        // A numbered header is compared with its number in place of "%d".
        std::string candidate(known);
        if (const std::size_t mark = candidate.find("%d"); mark != std::string::npos)
        {
            // The first run of digits in the header is put into the candidate, so the number
            // itself costs no edits: "[abstraction_rule_resevoir_7]" is compared with
            // "[abstraction_rule_reservoir_7]" and is one insertion away. A header without digits
            // gets "N".
            const std::size_t digits = header.find_first_of("0123456789");
            std::string number = "N";
            if (digits != std::string_view::npos)
            {
                const std::size_t end = header.find_first_not_of("0123456789", digits);
                number = std::string(header.substr(digits, end - digits));
            }
            candidate.replace(mark, 2, number);
        }
        const std::size_t distance = EditDistance(header, candidate);
        // Strictly less, so that an equally near later candidate does not replace an earlier one.
        // The fixed headers therefore win ties against the variable names considered after them.
        if (distance < fewest)
        {
            fewest = distance;
            nearest = candidate;
        }
    };
    for (std::string_view known : kKnownSections)
    {
        consider(known);
    }
    for (const std::string& name : variableNames)
    {
        consider(Bracketed(name));
    }
    return nearest;
}

std::vector<UnknownSection> FindUnknownSections(const std::string& path,
                                                const std::vector<std::string>& variableNames)
{
    std::vector<UnknownSection> unknown;
    for (const HeaderLine& h : HeaderLines(path))
    {
        if (!IsKnownSection(h.header, variableNames))
        {
            // The nearest header is searched only for unknown ones, as it takes an edit distance
            // to every candidate. An unknown header that occurs twice gives two entries.
            unknown.push_back({h.line, h.header, NearestSection(h.header, variableNames)});
        }
    }
    return unknown;
}

std::vector<RepeatedSection> FindRepeatedSections(const std::string& path)
{
    std::vector<RepeatedSection> repeated;
    std::map<std::string, long> firstLines;
    for (const HeaderLine& h : HeaderLines(path))
    {
        char* end = nullptr;
        // strtod leaves end at the start of the text when it finds no number; a leading number is
        // enough, so "100m" counts as one.
        std::strtod(h.next.c_str(), &end);
        if (!h.next.empty() && end != h.next.c_str())
        {
            // Skipped before the map is touched, so such a line is neither a first occurrence nor
            // a repeat of the real section.
            continue;
        }
        const auto [first, isNew] = firstLines.emplace(h.header, h.line);
        if (!isNew)
        {
            repeated.push_back({h.header, first->second, h.line});
        }
    }
    return repeated;
}

void WarnRepeatedSections(DiagStream& diag, const std::string& path)
{
    for (const RepeatedSection& s : FindRepeatedSections(path))
    {
        WarnRepeated(diag, FilePlace(path), s.header, s.firstLine, s.secondLine, false);
    }
}

void WarnUnknownSections(DiagStream& diag, const std::string& path,
                         const std::vector<std::string>& variableNames)
{
    for (const UnknownSection& s : FindUnknownSections(path, variableNames))
    {
        // The "WARNING: " at the start sets the level of the whole message. The pieces after it
        // carry no level word and continue the same entry until kEndEntry closes it.
        diag << "WARNING: control file " << path << ", line " << s.line << ": no part of the "
             << "program reads a section " << s.header << "; the nearest known section is "
             << s.nearest << ". A misspelt header leaves its section unread, and a sub-model "
             << "whose section is not found is switched off" << DiagStream::kEndEntry;
    }
}

}  // namespace controlsections
