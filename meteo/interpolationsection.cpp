#include "meteo/interpolationsection.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr const char* kBlanks = " \t\r\n\v\f";
constexpr const char* kAdditionalColumnsKey = "AdditionalColumns=";
constexpr int kScenarioColumns = 14;  // x, y and twelve monthly values

constexpr const char* kMethodPrompt =
    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic "
    "spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station "
    "data] 12 [Thiessen combines with elevation gradient] for ";

// The tokens of a line.
std::vector<std::string> Tokens(const std::string& line)
{
    std::vector<std::string> tokens;
    std::size_t position = 0;
    while (true)
    {
        const std::size_t begin = line.find_first_not_of(kBlanks, position);
        if (begin == std::string::npos)
        {
            return tokens;
        }
        std::size_t end = line.find_first_of(kBlanks, begin);
        if (end == std::string::npos)
        {
            end = line.size();
        }
        tokens.emplace_back(line, begin, end - begin);
        position = end;
    }
}

// How a token reads as a value of a method line: a number, a word (the values end there and a
// comment begins) or a malformed number such as "2.5" for a whole number or "100m", which is
// fatal rather than split into two values.
enum class TokenKind
{
    Number,
    Word,
    Malformed,
};

TokenKind ReadNumber(const std::string& token, double& value)
{
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    if (end == token.c_str())
    {
        return TokenKind::Word;
    }
    // "inf" and "nan" are words to strtod, but no value of a method line.
    return *end == '\0' && std::isfinite(value) ? TokenKind::Number : TokenKind::Malformed;
}

TokenKind ReadWhole(const std::string& token, int& value)
{
    errno = 0;
    char* end = nullptr;
    const long whole = std::strtol(token.c_str(), &end, 10);
    if (end == token.c_str())
    {
        double ignored = 0.0;
        return ReadNumber(token, ignored) == TokenKind::Word ? TokenKind::Word
                                                             : TokenKind::Malformed;
    }
    if (*end != '\0' || errno != 0 || whole < -2147483647L || whole > 2147483647L)
    {
        return TokenKind::Malformed;
    }
    value = static_cast<int>(whole);
    return TokenKind::Number;
}

// One value of a method line: 'd' a double, 'i' an int.
struct Field
{
    char type;
    void* target;
};

// Reads the leading values of tokens into fields as far as they are numbers, like a scan that
// stops at the first value it cannot convert; returns how many were read. A malformed number is
// fatal with message and the token.
int ReadFields(const std::vector<std::string>& tokens, const std::vector<Field>& fields,
               DiagStream& diagnostics, const std::string& message)
{
    int count = 0;
    for (const Field& field : fields)
    {
        if (count >= static_cast<int>(tokens.size()))
        {
            break;
        }
        const std::string& token = tokens[count];
        const TokenKind kind = field.type == 'i'
                                   ? ReadWhole(token, *static_cast<int*>(field.target))
                                   : ReadNumber(token, *static_cast<double*>(field.target));
        if (kind == TokenKind::Word)
        {
            break;
        }
        if (kind == TokenKind::Malformed)
        {
            Fatal(diagnostics, kMeteoInput,
                  message + "\n(value " + std::to_string(count + 1) + ", \"" + token + "\", is " +
                      (field.type == 'i' ? "not a whole number)" : "not a number)"));
        }
        ++count;
    }
    return count;
}

void ReadStationFileLine(std::FILE* file, int slot, const std::string& variableName,
                         DiagStream& diagnostics, InterpolationSection& section)
{
    const std::string message = "error reading station data file name nr. " + std::to_string(slot) +
                                " for interpolation of " + variableName;
    std::string& line = section.stationFileLine[slot];
    if (!ReadRestOfLine(file, line))
    {
        Fatal(diagnostics, kMeteoInput, message);
    }
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.empty())
    {
        Fatal(diagnostics, kMeteoInput, message);
    }
    section.stationFileName[slot] = tokens[0];
    section.additionalColumns[slot] = 0;
    const std::size_t key = line.find(kAdditionalColumnsKey);
    if (key == std::string::npos)
    {
        return;
    }
    const char* count = line.c_str() + key + std::strlen(kAdditionalColumnsKey);
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(count, &end, 10);
    if (end == count || errno != 0 || value < 0 || value > 1000000 ||
        (*end != '\0' && std::strchr(kBlanks, *end) == nullptr))
    {
        Fatal(diagnostics, kMeteoInput,
              message + ": \"" + kAdditionalColumnsKey +
                  "\" must be followed by the number of additional columns (0 or more)");
    }
    section.additionalColumns[slot] = static_cast<int>(value);
}

void ReadMethodLine(std::FILE* file, modelobject& reader, const std::string& variableName,
                    DiagStream& diagnostics, InterpolationSection& section)
{
    InterpolationSection& s = section;
    if (s.method < 9)
    {
        reader.ReadValue(file, "%s", &s.regressionFileName, "name of the regression file in ",
                         nullptr);
        return;
    }
    std::string line;
    ReadRestOfLine(file, line);
    const std::vector<std::string> tokens = Tokens(line);
    if (s.method == 9)
    {
        const std::string message =
            "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
            "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for "
            "interpolation of " +
            variableName;
        const int count = ReadFields(tokens,
                                     {{'d', &s.gifMapping.f1},
                                      {'d', &s.gifMapping.x1},
                                      {'i', &s.gifMapping.threshold},
                                      {'d', &s.gifMapping.f2},
                                      {'d', &s.gifMapping.x2}},
                                     diagnostics, message);
        if (count < 5)
        {
            Fatal(diagnostics, kMeteoInput, message);
        }
        return;
    }
    if (s.method == 10 || s.method == 11)
    {
        const std::string message =
            "error reading the required 5 or 6 regression parameters <lower inversion> <upper "
            "inversion> <tolerance> <overlap> <clusterrange> [<lapse rate above upper "
            "inversion>] for interpolation of " +
            variableName;
        const int count = ReadFields(tokens,
                                     {{'d', &s.lowerInversion},
                                      {'d', &s.upperInversion},
                                      {'d', &s.tolerance},
                                      {'i', &s.overlap},
                                      {'d', &s.clusterRange},
                                      {'d', &s.upperLapseRate}},
                                     diagnostics, message);
        if (count < 5)
        {
            Fatal(diagnostics, kMeteoInput, message);
        }
        if (count == 5)
        {
            s.upperLapseRate = -9999.0;
        }
        // The middle segment of the profile divides by U - L; a negative tolerance or cluster
        // range would turn the band and the clusters inside out.
        CheckRanges(diagnostics, SectionPlace(variableName),
                    {{"upper inversion", s.upperInversion,
                      ValueRange{s.lowerInversion, ValueRange::kNone, "m", true}},
                     {"tolerance", s.tolerance, ValueRange{0.0, ValueRange::kNone, "m"}},
                     {"cluster range", s.clusterRange, ValueRange{0.0, ValueRange::kNone, "m"}}},
                    kMeteoInput);
        return;
    }
    if (s.method == 12)
    {
        const std::string message =
            "error reading the required parameter \"lapse rate\" and/or optional parameters "
            "inversion_hight and fix upper lapse rate for interpolation of " +
            variableName;
        int count = ReadFields(
            tokens, {{'d', &s.lapseRate}, {'d', &s.inversionHeight}, {'d', &s.fixedUpperLapseRate}},
            diagnostics, message);
        if (count == 0 || count == 2)
        {
            Fatal(diagnostics, kMeteoInput, message);
        }
        if (count == 1)
        {
            s.inversionHeight = -9999.0;
            s.fixedUpperLapseRate = -9999.0;
        }
        s.pTypeFlag =
            count == 3 && tokens.size() > 3 && tokens[3].find("P-type") != std::string::npos ? 1
                                                                                             : 0;
    }
    // A method above 12 is refused by the interpolation object once the section has been read;
    // its method line is skipped here.
}

void ReadScenario(std::FILE* file, modelobject& reader, const std::string& variableName,
                  DiagStream& diagnostics, InterpolationSection& section)
{
    reader.ReadValue(file, "%d", &section.szenMeth, "SzenMeth in ", nullptr);
    if (section.szenMeth == 5 || section.szenMeth == 6)
    {
        for (int month = 1; month <= 12; ++month)
        {
            if (!ReadFileToken(file, section.scenarioGridName[month]))
            {
                Fatal(diagnostics, kControlFileError,
                      "error in control file: scenario grid for month " + std::to_string(month) +
                          " in " + variableName +
                          " not found!\nThere have to be exactly 12 filenames after the sceario "
                          "application mode\nreferring to each of the 12 months if using "
                          "scenario method 5.\nHowever, if methods 0..4 are used, NO FILENAMES "
                          "are allowed there\n (for backwards compatibility reasons)");
            }
            SkipRestOfLine(file);
        }
        return;
    }
    reader.ReadValue(file, "%d", &section.szenNum, "SzenNum in ", nullptr);
    // Rows are added as they are read: a count beyond the rows given ends at the first missing
    // row instead of claiming memory for all of them first.
    section.scenarioRows.assign(1, ScenarioRow{});
    std::string token;
    for (int row = 1; row <= section.szenNum; ++row)
    {
        ScenarioRow& values = section.scenarioRows.emplace_back();
        for (int column = 1; column <= kScenarioColumns; ++column)
        {
            double value = 0.0;
            if (!ReadFileToken(file, token) || ReadNumber(token, value) != TokenKind::Number)
            {
                Fatal(diagnostics, kScenarioRead,
                      "error! scenario-data row " + std::to_string(row) + ", column " +
                          std::to_string(column) + " in " + variableName + ": read error!");
            }
            // SzenMeth 3 gives monthly changes in percent, kept as factors.
            values.column[column] =
                section.szenMeth == 3 && column >= 3 ? value / 100.0 + 1.0 : value;
        }
        SkipRestOfLine(file);
    }
}

// Methods that weigh stations by inverse distance: 1, 3 and 11 everywhere, 5 to 8 where the mesh
// has no value.
bool ReadsInverseDistance(int method)
{
    return method == 1 || method == 3 || (method >= 5 && method <= 8) || method == 11;
}

void CheckValueLines(InterpolationSection& s, DiagStream& diagnostics,
                     const std::string& variableName)
{
    const std::string place = SectionPlace(variableName);
    const std::string unread = "method " + std::to_string(s.method) + " does not read it";
    const auto check = [&](bool read, const char* key, double value, const ValueRange& range)
    {
        if (read)
        {
            CheckRange(diagnostics, place, key, value, range);
        }
        else
        {
            WarnOutsideRange(diagnostics, place, key, value, range, unread);
        }
    };
    s.writeCode = TakeWriteCode(diagnostics, place, "write code", s.writeCode);
    // The values are finite (ReadValue). A negative factor may turn the sign of a variable on
    // purpose; 0 would zero every result.
    if (s.scalingFactor == 0.0)
    {
        RefuseValue(diagnostics, place, "scaling factor", s.scalingFactor, "below 0 or above 0");
    }
    const bool idw = ReadsInverseDistance(s.method);
    // Beyond an exponent of 10 the weights are those of the nearest station, and far stations'
    // weights underflow to 0.
    check(idw, "idw weight", s.idwWeight, ValueRange{0.0, 10.0, "", true});
    check(s.method == 3 || s.method == 11, "idw fraction", s.idwFraction, kFractionRange);
    check(idw, "maximum distance", s.maxDistance, ValueRange{0.0, ValueRange::kNone, "m", true});
}

}  // namespace

InterpolationSection ReadInterpolationSection(modelobject& reader, std::FILE* controlFile,
                                              DiagStream& diagnostics,
                                              const std::string& variableName)
{
    InterpolationSection s;
    const std::string header = "[" + variableName + "]";
    reader.FindSection(header.c_str(), true);
    std::FILE* file = controlFile;

    reader.ReadValue(file, "%d", &s.method, kMethodPrompt, nullptr);
    s.stationFileCount = s.method == 6 || s.method == 8 ? 2 : 1;
    for (int slot = 0; slot < s.stationFileCount; ++slot)
    {
        ReadStationFileLine(file, slot, variableName, diagnostics, s);
    }
    ReadMethodLine(file, reader, variableName, diagnostics, s);

    reader.ReadValue(file, "%s", &s.resultGridName, "name of the result grid in ", nullptr);
    reader.ReadValue(file, "%d", &s.writeCode, "grid write code for result grid in ", nullptr);
    reader.ReadValue(file, "%lf", &s.scalingFactor, "scaling factor for ", nullptr);
    reader.ReadTwoValues(file, "%s%d", &s.statisticFileName, &s.statisticCode,
                         "name of the statistic result file in ", nullptr);
    reader.ReadValue(file, "%lf", &s.nodata, "nodata value in ", nullptr);
    // The missing-value marker -N-1 is also kept as a whole number.
    constexpr double kLargestNodata = std::numeric_limits<int>::max() - 1.0;
    CheckRange(diagnostics, SectionPlace(variableName), "nodata value", s.nodata,
               ValueRange{-kLargestNodata, kLargestNodata});
    s.nodataInt = static_cast<int>(s.nodata);
    reader.ReadValue(file, "%lf", &s.idwWeight, "idw-weight in ", nullptr);
    reader.ReadValue(file, "%lf", &s.idwFraction,
                     "fraction of idw on weighted interpolation (method 3)", nullptr);
    reader.ReadValue(file, "%lf", &s.maxDistance, "maximum distance in ", nullptr);
    reader.ReadValue(file, "%lf", &s.anisotropySlope,
                     "slope of the main axis of the anisotropy ellipse in ", nullptr);
    reader.ReadValue(file, "%lf", &s.anisotropyRatio, "anisotropy b/a in ", nullptr);
    reader.ReadValue(file, "%lf", &s.limit[1], "lower limit of results in ", nullptr);
    reader.ReadValue(file, "%lf", &s.limit[2], "upper limit of results in ", nullptr);
    reader.ReadValue(file, "%lf", &s.limit[3], "lower replacement for limit-exceeding results in ",
                     nullptr);
    reader.ReadValue(file, "%lf", &s.limit[4], "upper replacement for limit-exceeding results in ",
                     nullptr);
    // The lines hold the lower limit, its replacement, the upper limit and its replacement.
    // Limits upside down would replace every value by one of the two replacements.
    CheckRange(diagnostics, SectionPlace(variableName), "upper limit of results", s.limit[3],
               ValueRange{s.limit[1]});
    CheckValueLines(s, diagnostics, variableName);
    reader.ReadValue(file, "%d", &s.szenUse, "SzenUse in ", nullptr);
    // Any other value would drop the scenario rows that follow without a word.
    CheckRange(diagnostics, SectionPlace(variableName), "scenario switch SzenUse", s.szenUse,
               ValueRange{0.0, 1.0});
    if (s.szenUse == 1)
    {
        ReadScenario(file, reader, variableName, diagnostics, s);
    }

    s.maxDistanceAsGiven = s.maxDistance;
    // Weights 1/d^2 compare squared distances, so the radius is squared once here.
    // Compared as a real: a weight beyond the range of an integer must not be converted.
    if (std::floor(1000.0 * s.idwWeight) == 2000.0)
    {
        s.maxDistance *= s.maxDistance;
    }
    return s;
}
