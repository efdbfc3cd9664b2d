#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

class DiagStream;

// The section headers of a control file that the program's readers look up. A header that is in
// none of them is read by nobody: a misspelt "[heat_transfr]" would switch its sub-model off as if
// the section were absent, so every such header is reported with the known one nearest to it.
namespace controlsections
{

// The key lines that follow the four values of "[output_interval]".
inline constexpr std::string_view kOutputIntervalKeys[] = {
    "WriteAsciiGrids", "WriteDoubleGrids", "InitialStateDirectory", "DefaultOutputDirectory"};

// Whether line, the next line that is not blank where one of the lines 2 to 4 of
// "[output_interval]" belongs, is none of them but what follows them: the next section's header or
// a key line (one that names a key and does not begin like a number). Lines 2 to 4 may be left
// out, keeping 0; such a line is then read as what it is, not used up as a value.
bool EndsOutputIntervalValues(std::string_view line);

// Every fixed header a reader searches, and the numbered ones with "%d" for the number
// ("[abstraction_rule_reservoir_%d]"). The sections of the meteorological variables are named by
// "[meteo_names]" and known only from there.
std::span<const std::string_view> KnownSections();

// A token that has the form of a section header: "[" name "]" with a name inside.
bool IsSectionHeader(std::string_view token);

// Whether header is one of KnownSections() (a numbered one with any whole number >= 0 in place of
// "%d") or one of "[" + name + "]" of the variable names.
bool IsKnownSection(std::string_view header, const std::vector<std::string>& variableNames);

// The known header with the fewest edits (insertions, deletions, replacements) from header; the
// first in the list on a tie. Variable names count as known headers.
std::string NearestSection(std::string_view header, const std::vector<std::string>& variableNames);

struct UnknownSection
{
    long line;           // line of the file, from 1
    std::string header;  // as written
    std::string nearest;
};

// The headers of the file (first token of a line) that no reader knows, in file order; nothing
// when the file cannot be read (its readers say so).
std::vector<UnknownSection> FindUnknownSections(const std::string& path,
                                                const std::vector<std::string>& variableNames);

// One WARNING per unknown header of the file, naming file, line, header and the nearest known one.
void WarnUnknownSections(DiagStream& diag, const std::string& path,
                         const std::vector<std::string>& variableNames);

struct RepeatedSection
{
    std::string header;
    long firstLine;   // the one every reader finds
    long secondLine;  // a later one, read by nobody
};

// The headers the file gives more than once, each later occurrence with the first, in file order.
// A header followed by a number on its line is a class grid of "[SpinUp]" named by its pool name
// ("[elevation_model] 100 linear"), no section.
std::vector<RepeatedSection> FindRepeatedSections(const std::string& path);

// One WARNING per later occurrence of a header: the section search finds the first, and the
// later one is read by nobody.
void WarnRepeatedSections(DiagStream& diag, const std::string& path);

}  // namespace controlsections
