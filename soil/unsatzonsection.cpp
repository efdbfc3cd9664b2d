#include "soil/unsatzonsection.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonesums.h"

namespace
{

constexpr const char* kBlanks = " \t\r\v\f";
// The storage content file name with "_" and the instance number must fit this many characters.
constexpr std::size_t kMaxStorageNameLength = 999;
constexpr double kMinRecessionHours = 0.001;
constexpr double kMinRecessionMinutes = 0.06;

constexpr const char* kStatisticNames[kSoilStatisticCount] = {
    "QDRAIN", "GWSTAND", "GWN", "SB_1_", "SB_2_", "ROOT", "INFEX", "POND",
    "QD",     "QI",      "QB",  "Qg",    "GWIN",  "GWEX", "MACRO", "INFILT"};

struct GridLabels
{
    const char* name;
    const char* writeCode;
};
constexpr GridLabels kGridLabels[kSoilGridCount] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "},
};

constexpr const char* kPointFileLabels[kSoilPointFileCount] = {
    "Name of the Qbottom-file in ",    "Name of the Theta-file in ",
    "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
    "Name of the etr-detail file in ", "Name of the interflow file in "};

const std::string kErrorBanner = "\n-----------------error------------\n";
const std::string kGroupHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t"
    "0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the "
    "\nparameters of subbasin 1 will be assigned!";

// A single-point or other output file name with the output directory in front.
std::string OutputPath(const char* directory, const std::string& name, const char* label,
                       modelobject& reader)
{
    std::string path = name;
    if (!PrependDirectory(directory, path))
    {
        reader.ControlFileError(
            (std::string(label) + " (longer than " + std::to_string(kMaxNameLength) +
             " characters with the output directory)")
                .c_str(),
            "");
    }
    return path;
}

void CheckSurfaceInteraction(DiagStream& diag, const UnsatzonContext& context, int value)
{
    // The river exchange sums of the stronger interaction live on one instance only.
    if (value > 1 && context.instanceCount > 1)
    {
        RefuseValue(diag, SectionPlace(context.moduleName), "surface water interaction parameter",
                    value, "0 or 1 when more than one instance runs", kSingleInstanceOption);
    }
    // 0 or below: no exchange, 1 exfiltration only, above 1 both ways.
    if (value < 0 || value > 2)
    {
        WarnValue(diag, SectionPlace(context.moduleName), "surface water interaction parameter",
                  value,
                  value < 0 ? "it acts as 0 (no exchange with the rivers)"
                            : "it acts as 2 (exfiltration and infiltration)");
    }
}

void CheckControlPoint(DiagStream& diag, const UnsatzonContext& context, int row, int column)
{
    if (row == 0 && column == 0)
    {
        return;
    }
    const std::string place = SectionPlace(context.moduleName);
    CheckRange(diag, place, "control point row", row,
               ValueRange{1.0, static_cast<double>(context.nrows)},
               "the row of a cell of the grid, or 0 0 for no control point", kControlCellRow);
    CheckRange(diag, place, "control point column", column,
               ValueRange{1.0, static_cast<double>(context.ncols)},
               "the column of a cell of the grid, or 0 0 for no control point", kControlCellColumn);
}

void CheckMethod(DiagStream& diag, const UnsatzonContext& context, int method)
{
    if (method != 2 && method != 3)
    {
        RefuseValue(diag, SectionPlace(context.moduleName), "method", method,
                    "2 (finite differences with a fixed time step) or 3 (finite differences with a "
                    "dynamically calculated time step)",
                    kSoilMethod);
    }
}

bool WholeNumber(const std::string& token, double& value)
{
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    return end != token.c_str() && *end == '\0' && std::isfinite(value);
}

// The subbasin table against the ranked zones: a listed position reads a value of each parameter
// line, the others take the value of the position before.
class SubbasinTableReader
{
public:
    SubbasinTableReader(std::FILE* file, DiagStream& diag, const std::string& moduleName,
                        const std::string& controlFilePath, const SubbasinZones& zones)
        : file_(file),
          diag_(diag),
          moduleName_(moduleName),
          controlFilePath_(controlFilePath),
          zones_(zones)
    {
    }

    SubbasinParameters Read()
    {
        ReadCodes();
        SubbasinParameters p;
        p.kelsqd = ReadParameter("kelsqd[", RecessionMinutes);
        CheckRecession("kelsqd");
        p.kelsqi = ReadParameter("kelsqi[", RecessionMinutes);
        CheckRecession("kelsqi");
        p.density = ReadParameter("channel network density[", nullptr);
        p.kelsqlat = ReadParameter("kelsqlat[", InverseRecessionDepth);
        CheckRaw("kelsqlat", ValueRange{-ValueRange::kNone, 1e6, "m"});
        WarnNegativeDepth("kelsqlat");
        p.maxBaseflow = ReadParameter("QB-Red.Faktor[", nullptr, "\n");
        p.snowRunoffFraction = ReadParameter("SnowRunoff_fraction[", nullptr);
        p.code.assign(static_cast<std::size_t>(zones_.count) + 1, 0.0);
        for (int k = 1; k <= zones_.count; ++k)
        {
            p.code[k] = zones_.codes[k];
        }
        return p;
    }

    // The storage constants as read (hours): every finite value up to a century has a meaning,
    // values below 0.001 h (negative ones too) act as 0.001 h, which is surprising.
    void CheckRecession(const char* name)
    {
        constexpr double kCenturyHours = 876600.0;
        CheckRaw(name, ValueRange{-ValueRange::kNone, kCenturyHours, "h"});
        for (int k = 1; k <= zones_.count; ++k)
        {
            if (listed_[k] && raw_[k] < kMinRecessionHours)
            {
                WarnValue(diag_, SectionPlace(moduleName_), Key(name, k), raw_[k],
                          "below 0.001 h it acts as 0.001 h (0.06 minutes): the storage passes "
                          "its water on within the step; later subbasins alike are not named");
                return;
            }
        }
    }

    // A negative recession depth is taken as none (the baseflow does not fall off with the
    // table's depth), which a sign typo would also give.
    void WarnNegativeDepth(const char* name)
    {
        for (int k = 1; k <= zones_.count; ++k)
        {
            if (listed_[k] && raw_[k] < 0.0)
            {
                WarnValue(diag_, SectionPlace(moduleName_), Key(name, k), raw_[k],
                          "below 0 it acts as no recession depth (the baseflow does not fall off "
                          "with the depth of the water table); later subbasins alike are not "
                          "named");
                return;
            }
        }
    }

    // Every value of the last parameter line as read, against range.
    void CheckRaw(const char* name, const ValueRange& range)
    {
        for (int k = 1; k <= zones_.count; ++k)
        {
            CheckRange(diag_, SectionPlace(moduleName_), Key(name, k), raw_[k], range,
                       kParameterBlock);
        }
    }

    std::string Key(const char* name, int k) const
    {
        return std::string(name) + "[" + NumberText(zones_.codes[static_cast<std::size_t>(k)]) +
               "]";
    }

    [[noreturn]] void FailCode(const std::string& what, const char* ending = "")
    {
        Fatal(diag_, kParameterBlock, kErrorBanner + what + kGroupHint + ending);
    }

    std::string CodeText(int code) const
    {
        return code > 0 ? std::to_string(code) : std::string("first");
    }

    // The codes, up to the largest subbasin code, also over line ends; the rest of the largest
    // code's line is free text. Then one ReadParameter per parameter line.
    void ReadCodes()
    {
        listed_.assign(static_cast<std::size_t>(zones_.count) + 1, false);
        std::vector<bool> given(listed_.size(), false);  // named by the list itself
        const std::string forModule = "] for " + moduleName_;
        std::string line;
        std::vector<std::string> tokens;
        int previous = 0;        // code read before, 0 before the first
        std::size_t next = 0;    // token after the last code read
        bool laterLine = false;  // the tokens are those of a line after the first codes line
        while (previous < zones_.maxCode)
        {
            if (next >= tokens.size())
            {
                if (!NextFilledLine(file_, line))
                {
                    FailShortCodes(previous, forModule);
                }
                if (!tokens.empty() && !StartsWithInteger(line))
                {
                    // The codes ended early: the parameter lines are no codes.
                    FailShortCodes(previous, forModule);
                }
                laterLine = !tokens.empty();
                tokens = LineTokens(line);
                next = 0;
            }
            const std::string& token = tokens[next++];
            int code = 0;
            if (!WholeInteger(token, code))
            {
                FailCode("error reading code[" + CodeText(previous) + forModule);
            }
            // A code out of order would take the values meant for another subbasin. On a line
            // after the first, such a code most likely begins a parameter line: the codes ended
            // early.
            const bool zone = code >= 1 && code <= zones_.maxCode && zones_.codeIndex[code] != 0;
            if (laterLine && (!zone || code <= previous))
            {
                FailShortCodes(previous, forModule);
            }
            if (!zone)
            {
                FailCode("error! there is no code " + std::to_string(code) + " (from " +
                         controlFilePath_ + ") for a subbasin in " + moduleName_);
            }
            if (code <= previous)
            {
                FailOrder(code, previous, forModule, "");
            }
            const int position = zones_.codeIndex[code];
            // The smallest subbasin is the first to be given values, so that none is left at 0.
            if (previous == 0 && position > 1)
            {
                listed_[1] = true;
            }
            listed_[position] = true;
            given[position] = true;
            previous = code;
        }
        // After the largest code its line is free text ("1 2 2 subbasins"), unless it goes on
        // with a code the list has not given: a list that descends from the largest ("5 4 3 2
        // 1") would give its values to the subbasins in ascending order.
        int code = 0;
        if (next < tokens.size() && WholeInteger(tokens[next], code) && code >= 1 &&
            code < previous && zones_.codeIndex[code] != 0 &&
            !given[static_cast<std::size_t>(zones_.codeIndex[code])])
        {
            FailOrder(code, previous, forModule,
                      "; the text after the largest code is free, but must not begin with "
                      "another subbasin's code");
        }
    }

    [[noreturn]] void FailOrder(int code, int previous, const std::string& forModule,
                                const std::string& more)
    {
        FailCode("error reading code[" + std::to_string(code) + forModule +
                 ": the subbasin codes must be given in ascending order (" + std::to_string(code) +
                 " after " + std::to_string(previous) + ")" + more);
    }

    [[noreturn]] void FailShortCodes(int previous, const std::string& forModule)
    {
        FailCode("error reading code[" + CodeText(previous) + forModule +
                 ": the codes line ends before the largest subbasin code " +
                 std::to_string(zones_.maxCode));
    }

    // A subbasin code below 1 cannot be listed: as the smallest code it takes the first value of
    // every line, ahead of the codes listed, and a line of one value per code falls short. Where
    // the zone grid holds it, for the message.
    std::string ZeroCodeNote() const
    {
        if (zones_.count == 0 || zones_.codes[1] >= 1.0)
        {
            return "";
        }
        return " (" + zones_.smallestCodePlace + " holds the subbasin code " +
               NumberText(zones_.codes[1]) +
               ", below the codes a list can give: it takes the first value of every line, "
               "ahead of the codes listed)";
    }

    static bool StartsWithInteger(const std::string& line)
    {
        const std::vector<std::string> tokens = LineTokens(line);
        int code = 0;
        return !tokens.empty() && WholeInteger(tokens[0], code);
    }

    // One parameter line: a value per listed position, copied to the positions up to the next.
    // A value that cannot be read names name, the code and suffix before the hint on grouped
    // subbasins, ending after it.
    std::vector<double> ReadParameter(const char* name, double (*convert)(double),
                                      const char* ending = "", const char* suffix = "")
    {
        std::vector<double> values(static_cast<std::size_t>(zones_.count) + 1, 0.0);
        raw_.assign(values.size(), 0.0);
        std::string line;
        std::vector<std::string> tokens;
        if (NextFilledLine(file_, line))
        {
            tokens = LineTokens(line);
        }
        std::size_t next = 0;
        for (int k = 1; k <= zones_.count; ++k)
        {
            if (!listed_[k])
            {
                values[k] = values[k - 1];
                raw_[k] = raw_[k - 1];
                continue;
            }
            double value = 0.0;
            // Values of one line only: a short line must not take the next line's values.
            if (next >= tokens.size() || !WholeNumber(tokens[next], value))
            {
                FailCode(std::string("error reading ") + name +
                             NumberText(zones_.codes[static_cast<std::size_t>(k)]) + "] for " +
                             moduleName_ + suffix + ZeroCodeNote(),
                         ending);
            }
            ++next;
            raw_[k] = value;
            values[k] = convert != nullptr ? convert(value) : value;
        }
        return values;
    }

private:
    std::FILE* file_;
    DiagStream& diag_;
    const std::string& moduleName_;
    const std::string& controlFilePath_;
    const SubbasinZones& zones_;
    std::vector<bool> listed_;
    std::vector<double> raw_;  // the last parameter line's values as read, by position
};

bool NumberToken(const std::string& token)
{
    char* end = nullptr;
    std::strtod(token.c_str(), &end);
    return end != token.c_str() && *end == '\0';
}

// The time step and the seven entries after it are numbers, the first statistics line a name: a
// blank or missing line among them shifts every entry after it, and the first value that cannot be
// read would be named in its place. Counted before reading, so that the message names the block.
void CheckLeadingLines(std::FILE* file, DiagStream& diag, const UnsatzonContext& context)
{
    const long start = std::ftell(file);
    if (start < 0)
    {
        return;
    }
    constexpr int kNumbers = 7;  // method to ini_gw_level
    int numbers = 0;
    std::string line;
    std::string statistic;
    while (numbers <= kNumbers && NextFilledLine(file, line))
    {
        const std::vector<std::string> tokens = LineTokens(line);
        if (!NumberToken(tokens[0]))
        {
            // Only a line of a name and a statistics code is the first statistic; another word
            // is an unreadable value, which its own reading names.
            int code = 0;
            if (tokens.size() >= 2 && WholeInteger(tokens[1], code))
            {
                statistic = line;
            }
            break;
        }
        ++numbers;
    }
    std::fseek(file, start, SEEK_SET);
    if (statistic.empty() || numbers >= kNumbers)
    {
        return;
    }
    std::string what = "error in control file, [" + context.moduleName +
                       "]: " + std::to_string(numbers) +
                       " numbers stand between the time step and the first statistics line " +
                       QuotedText(statistic) +
                       ", where the method, surface water interaction, pond, drainage, clay, "
                       "k_sat for clay and ini_gw_level need 7: the time step line or one of these "
                       "lines is blank or missing (the time step read " +
                       NumberText(context.timeStepMinutes) + " minutes";
    if (numbers == kNumbers - 1 &&
        (context.timeStepMinutes == 2.0 || context.timeStepMinutes == 3.0))
    {
        what += ", the number of a method: the time step line is the one missing";
    }
    Fatal(diag, kControlFileError, what + ")");
}

// Only 1 switches the pond, drainage and clay options on: another value is most likely a typo.
void CheckSwitches(DiagStream& diag, const UnsatzonContext& context, const UnsatzonSection& s)
{
    const struct
    {
        const char* key;
        int value;
    } switches[] = {{"pond parameter", s.ponding},
                    {"drainage parameter", s.drainage},
                    {"clay parameter", s.clay}};
    const std::string place = SectionPlace(context.moduleName);
    for (const auto& sw : switches)
    {
        if (sw.value != 0 && sw.value != 1)
        {
            WarnValue(diag, place, sw.key, sw.value,
                      "it is neither 0 nor 1; only 1 switches the option on, so it is off");
        }
    }
    // A conductivity of the clay layer is used only with the clay layer on.
    const ValueRange clayKsat{0.0, 1.0, "m/s", true};
    if (s.ClayOn())
    {
        CheckRange(diag, place, "k_sat for clay", s.clayKsat, clayKsat);
    }
    else
    {
        WarnOutsideRange(diag, place, "k_sat for clay", s.clayKsat, clayKsat,
                         "the clay parameter is off and it is not read");
    }
}

// The recession constants and depth are finite by their reading and have a meaning for every
// value; the density, the baseflow factor and the snow runoff share have one only in their range.
void CheckSubbasinParameters(DiagStream& diag, const UnsatzonContext& context,
                             const SubbasinParameters& p)
{
    const struct
    {
        const char* key;
        const std::vector<double>* values;
        ValueRange range;
    } columns[] = {// km per km2: the densest drainage networks reach some tens.
                   {"channel network density", &p.density, ValueRange{0.0, 1000.0, "km/km2"}},
                   {"QB-Red.Faktor", &p.maxBaseflow, kNonNegativeRange},
                   {"SnowRunoff_fraction", &p.snowRunoffFraction, kFractionRange}};
    for (const auto& column : columns)
    {
        for (int k = 1; k <= context.zones.count; ++k)
        {
            CheckRange(diag, SectionPlace(context.moduleName),
                       std::string(column.key) + "[" +
                           NumberText(context.zones.codes[static_cast<std::size_t>(k)]) + "]",
                       (*column.values)[k], column.range, kParameterBlock);
        }
    }
}

}  // namespace

bool NextFilledLine(std::FILE* file, std::string& line)
{
    while (ReadRestOfLine(file, line))
    {
        if (line.find_first_not_of(kBlanks) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

std::vector<std::string> LineTokens(const std::string& line)
{
    std::vector<std::string> tokens;
    SplitString(line, kBlanks, tokens, false);
    return tokens;
}

bool WholeInteger(const std::string& token, int& value)
{
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(token.c_str(), &end, 10);
    if (end == token.c_str() || *end != '\0' || errno != 0 || parsed < INT_MIN || parsed > INT_MAX)
    {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

double RecessionMinutes(double hours)
{
    return hours >= kMinRecessionHours ? hours * 60.0 : kMinRecessionMinutes;
}

double InverseRecessionDepth(double depth)
{
    if (depth < 0.0)
    {
        return 0.0;
    }
    // For 0 the largest finite value rather than infinity: exp(kelsqlat * d) is then 1 for a
    // table at the surface (d = 0) and 0 below it, where infinity times 0 would be NaN.
    return depth > 0.0 ? 1.0 / depth : DBL_MAX;
}

SubbasinParameters ReadSubbasinTable(std::FILE* file, DiagStream& diag,
                                     const UnsatzonContext& context)
{
    return SubbasinTableReader(file, diag, context.moduleName, context.controlFilePath,
                               context.zones)
        .Read();
}

SubbasinZones MakeSubbasinZones(const ZoneRecord* records, int count, int maxCode,
                                const int* codeIndex)
{
    SubbasinZones zones;
    zones.count = count;
    zones.maxCode = maxCode;
    zones.codeIndex = codeIndex;
    zones.codes.assign(static_cast<std::size_t>(count) + 1, 0.0);
    for (int k = 1; k <= count; ++k)
    {
        zones.codes[k] = records[k].code;
    }
    return zones;
}

std::vector<double> ReadSubbasinColumn(std::FILE* file, DiagStream& diag,
                                       const std::string& moduleName,
                                       const std::string& controlFilePath,
                                       const SubbasinZones& zones, const char* name,
                                       const char* suffix)
{
    SubbasinTableReader reader(file, diag, moduleName, controlFilePath, zones);
    reader.ReadCodes();
    return reader.ReadParameter(name, nullptr, "", suffix);
}

UnsatzonSection ReadUnsatzonSection(modelobject& reader, std::FILE* file, DiagStream& diag,
                                    const UnsatzonContext& context)
{
    CheckLeadingLines(file, diag, context);
    UnsatzonSection s;
    reader.ReadValue(file, "%d", &s.method, " methode of ", nullptr);
    reader.ReadValue(file, "%d", &s.surfaceInteraction, " surface water interaction parameter of ",
                     nullptr);
    CheckSurfaceInteraction(diag, context, s.surfaceInteraction);
    reader.ReadValue(file, "%d", &s.ponding, " pond parameter of ", nullptr);
    reader.ReadValue(file, "%d", &s.drainage, " drainage parameter of ", nullptr);
    reader.ReadValue(file, "%d", &s.clay, " clay parameter ", nullptr);
    reader.ReadValue(file, "%lf", &s.clayKsat, " k_sat. for clay  ", nullptr);
    reader.ReadValue(file, "%lf", &s.iniGwLevel, " ini_gw_level  ", nullptr);

    for (int i = 0; i < kSoilStatisticCount; ++i)
    {
        const std::string label =
            std::string("name of the ") + kStatisticNames[i] + "statfiles in ";
        reader.ReadTwoValues(file, "%s%d", &s.statistics[i].fileName, &s.statistics[i].code,
                             label.c_str(), nullptr);
    }
    for (int i = 0; i < kSoilGridCount; ++i)
    {
        reader.ReadValue(file, "%s", &s.grids[i].fileName, kGridLabels[i].name, nullptr);
        reader.ReadValue(file, "%d", &s.grids[i].writeCode, kGridLabels[i].writeCode, nullptr);
    }
    reader.ReadTwoValues(file, "%d%d", &s.controlRow, &s.controlColumn,
                         "control_row/column for control point in ", nullptr);
    for (int i = 0; i < kSoilPointFileCount; ++i)
    {
        std::string name;
        reader.ReadValue(file, "%s", &name, kPointFileLabels[i], nullptr);
        s.pointFiles[i] = OutputPath(context.outputDirectory, name, kPointFileLabels[i], reader);
    }
    CheckControlPoint(diag, context, s.controlRow, s.controlColumn);
    CheckMethod(diag, context, s.method);
    CheckSwitches(diag, context, s);

    s.subbasins = ReadSubbasinTable(file, diag, context);
    CheckSubbasinParameters(diag, context, s.subbasins);

    reader.ReadValue(file, "%d", &s.readGrids, "read control parameter for storage grids for ",
                     nullptr);
    std::string storage;
    reader.ReadValue(file, "%s", &storage, "name of the storage content file ", nullptr);
    s.storageFileName = storage + "_" + std::to_string(context.rank);
    if (s.storageFileName.size() > kMaxStorageNameLength)
    {
        reader.ControlFileError(("name of the storage content file (longer than " +
                                 std::to_string(kMaxStorageNameLength) +
                                 " characters with \"_\" and the instance number)")
                                    .c_str(),
                                "");
    }
    if (s.method == 3)
    {
        reader.ReadValue(file, "%lf", &s.minStepSeconds, "minimum dynamic time step in secounds ",
                         nullptr);
        // Below a second the water steps of a cell could number more than an int holds; above
        // the soil's step it would still be cut to the step.
        CheckRange(diag, SectionPlace(context.moduleName), "minimum dynamic time step",
                   s.minStepSeconds, ValueRange{1.0, ValueRange::kNone, "s"});
        reader.ReadTwoValues(file, "%s%d", &s.substepsStatistic.fileName, &s.substepsStatistic.code,
                             "name of the SUBSTEPSstatfiles in ", nullptr);
        reader.ReadValue(file, "%s", &s.substepsGrid.fileName, "name of SUBSTEPS-Grids for ",
                         nullptr);
        reader.ReadValue(file, "%d", &s.substepsGrid.writeCode, "Writegrid SUBSTEPS-Grid in   ",
                         nullptr);
    }
    return s;
}

HeatTransferSection ReadHeatTransferSection(modelobject& reader, std::FILE* file,
                                            const char* outputDirectory)
{
    HeatTransferSection h;
    reader.ReadValue(file, "%d", &h.controlFlag, "", nullptr);
    if (!h.On())
    {
        return h;
    }
    reader.ReadValue(file, "%d", &h.method, " method of heat transfer modelling ", nullptr);
    reader.ReadValue(file, "%d", &h.unused3, "", nullptr);
    reader.ReadValue(file, "%d", &h.unused4, "", nullptr);
    struct Parameter
    {
        const char* label;
        double* target;
    };
    const Parameter parameters[] = {
        {" dTModLowBoundBase ", &h.dTModLowBoundBase},
        {" dTModLapseRate ", &h.dTModLapseRate},
        {" dTModCDrySoil ", &h.dTModCDrySoil},
        {" dTModRhoDrySoil ", &h.dTModRhoDrySoil},
        {" dTModLamDrySoil ", &h.dTModLamDrySoil},
        {" dTModKmin ", &h.dTModKmin},
        {" dTModLamWat ", &h.dTModLamWat},
        {" dTModLamIce ", &h.dTModLamIce},
        {" dTModCWater ", &h.dTModCWater},
        {" dTModCIce20 ", &h.dTModCIce20},
        {" dTModCIce0 ", &h.dTModCIce0},
        {" dTModLatHeat ", &h.dTModLatHeat},
        {" dTModRhoWater ", &h.dTModRhoWater},
        {" dTModFactor ", &h.dTModFactor},
        {" dTModSEForStat ", &h.dTModSEForStat},
        {" dTModShortestStep ", &h.dTModShortestStep},
        {" dTModLongestStep ", &h.dTModLongestStep},
        {" dTModNFactorFreezing ", &h.dTModNFactorFreezing},
        {" dTModNFactorThawing ", &h.dTModNFactorThawing},
    };
    for (const Parameter& p : parameters)
    {
        reader.ReadValue(file, "%lf", p.target, p.label, nullptr);
    }
    std::string name;
    reader.ReadValue(file, "%s", &name, "Name of the temperature-file in ", nullptr);
    h.temperatureFile =
        OutputPath(outputDirectory, name, "Name of the temperature-file in ", reader);
    reader.ReadTwoValues(file, "%s%d", &h.thawDepthStatistic.fileName, &h.thawDepthStatistic.code,
                         "name of the temperstatfiles in ", nullptr);
    reader.ReadValue(file, "%s", &h.temperatureStack.fileName, "name of the temper-stacks in ",
                     nullptr);
    reader.ReadValue(file, "%d", &h.temperatureStack.writeCode, "Writecode temper in ", nullptr);
    reader.ReadValue(file, "%s", &h.thawDepthGrid.fileName,
                     "name of the thawdepth-grid (heat-tr.mod.) in ", nullptr);
    reader.ReadValue(file, "%d", &h.thawDepthGrid.writeCode,
                     "Writecode thawdepth (heat-tr.mod.) in ", nullptr);
    return h;
}

void CheckHeatTransferSection(DiagStream& diag, const HeatTransferSection& h, double subStepSeconds)
{
    if (!h.On())
    {
        return;
    }
    const std::string place = SectionPlace("heat_transfer");
    // Below 11 the explicit scheme, 11 the implicit one, 12 the implicit one with the heat that
    // water carries; a larger number would run as 12 and is most likely a typo.
    CheckRange(diag, place, "method of heat transfer modelling", h.method, ValueRange{0.0, 12.0});
    // Ranges of the materials of a soil column: from peat to rock, from fresh water to brine,
    // a wide margin around the values of every handbook; a step longer than a day has no
    // meaning within one soil step.
    constexpr double kDaySeconds = 86400.0;
    const RangedValue ranges[] = {
        {"dTModLowBoundBase", h.dTModLowBoundBase, kAirTemperatureRange},
        // Up to ten times the atmosphere's lapse rate and the geothermal gradient.
        {"dTModLapseRate", h.dTModLapseRate, ValueRange{-0.1, 0.1, "K/m"}},
        {"dTModCDrySoil", h.dTModCDrySoil, ValueRange{100.0, 1e4, "J/(kg K)"}},
        {"dTModRhoDrySoil", h.dTModRhoDrySoil, ValueRange{50.0, 5000.0, "kg/m3"}},
        {"dTModLamDrySoil", h.dTModLamDrySoil, ValueRange{0.01, 10.0, "W/(m K)"}},
        {"dTModKmin", h.dTModKmin, ValueRange{0.0, 1.0, "m/s", true}},
        {"dTModLamWat", h.dTModLamWat, ValueRange{0.1, 10.0, "W/(m K)"}},
        {"dTModLamIce", h.dTModLamIce, ValueRange{0.1, 10.0, "W/(m K)"}},
        {"dTModCWater", h.dTModCWater, ValueRange{1000.0, 1e4, "J/(kg K)"}},
        {"dTModCIce20", h.dTModCIce20, ValueRange{500.0, 1e4, "J/(kg K)"}},
        {"dTModCIce0", h.dTModCIce0, ValueRange{500.0, 1e4, "J/(kg K)"}},
        {"dTModLatHeat", h.dTModLatHeat, ValueRange{1e5, 1e6, "J/kg"}},
        {"dTModRhoWater", h.dTModRhoWater, ValueRange{900.0, 1100.0, "kg/m3"}},
        {"dTModFactor", h.dTModFactor, ValueRange{0.0, 1e3, "m/K", true}},
        {"dTModSEForStat", h.dTModSEForStat, kFractionRange},
        // The explicit scheme counts its steps in whole seconds.
        {"dTModShortestStep", h.dTModShortestStep, ValueRange{1.0, kDaySeconds, "s"}},
        {"dTModLongestStep", h.dTModLongestStep, ValueRange{1.0, kDaySeconds, "s"}},
        // Surface to air temperature: observed from about 0.1 to 2.
        {"dTModNFactorFreezing", h.dTModNFactorFreezing, ValueRange{0.0, 5.0}},
        {"dTModNFactorThawing", h.dTModNFactorThawing, ValueRange{0.0, 5.0}},
    };
    for (const RangedValue& r : ranges)
    {
        CheckRange(diag, place, r.key, r.value, r.range);
    }
    if (h.dTModShortestStep > h.dTModLongestStep)
    {
        RefuseValue(diag, place, "dTModShortestStep", h.dTModShortestStep,
                    "1 s to dTModLongestStep (" + ValueText(h.dTModLongestStep) + " s)");
    }
    if (subStepSeconds > 0.0 && h.dTModShortestStep > subStepSeconds)
    {
        WarnValue(diag, place, "dTModShortestStep", h.dTModShortestStep,
                  "longer than the soil sub-step of " + ValueText(subStepSeconds) +
                      " s; the heat model takes one step per sub-step");
    }
    if (h.unused3 != 0 || h.unused4 != 0)
    {
        WarnValue(diag, place, "third and fourth value", h.unused3 != 0 ? h.unused3 : h.unused4,
                  "the third and fourth values are read and have no effect");
    }
}

TuningSection ReadTuningSection(std::FILE* file, DiagStream& diag)
{
    TuningSection t;
    std::string line;
    while (ReadRestOfLine(file, line) && std::feof(file) == 0)
    {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos ||
            line.find_first_not_of(kBlanks, start) == std::string::npos)
        {
            break;
        }
        const std::string_view text = std::string_view(line).substr(start);
        double* target = text.find("max_error") != std::string_view::npos        ? &t.maxError
                         : text.find("max_iterations") != std::string_view::npos ? &t.maxIterations
                                                                                 : nullptr;
        if (target == nullptr)
        {
            continue;
        }
        const std::size_t equals = text.find('=');
        const std::string value =
            equals == std::string_view::npos ? std::string() : std::string(text.substr(equals + 1));
        char* end = nullptr;
        const double parsed = std::strtod(value.c_str(), &end);
        // A setting without a number would stop the iteration at once or never let it converge.
        if (end == value.c_str() || !std::isfinite(parsed))
        {
            Fatal(diag, kControlFileError,
                  "error in control file, [unsatzon_tuning]: no number after \"=\" in the line " +
                      QuotedText(text));
        }
        *target = parsed;
    }
    // 0 iterates every cell up to max_iterations; each of those is a pass over the cell's column
    // in every sub-step, so a count beyond a hundred thousand would never end a run.
    CheckRanges(diag, SectionPlace("unsatzon_tuning"),
                {{"max_error", t.maxError, ValueRange{0.0, 1.0}},
                 {"max_iterations", t.maxIterations, ValueRange{1.0, 100000.0}}});
    return t;
}

double ReadPermafrostKsat(modelobject& reader, std::FILE* file)
{
    int method = 0;
    double first = 0.0;
    double second = 0.0;
    std::string name;
    int code = 0;
    reader.ReadValue(file, "%d", &method, "", nullptr);
    reader.ReadValue(file, "%lf", &first, "", nullptr);
    reader.ReadValue(file, "%lf", &second, "", nullptr);
    reader.ReadTwoValues(file, "%s%d", &name, &code, "", nullptr);
    double ksat = 0.0;
    reader.ReadValue(file, "%lf", &ksat, "reduced k_sat (in m/s)", nullptr);
    return ksat;
}
