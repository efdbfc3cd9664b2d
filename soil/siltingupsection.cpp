#include "soil/siltingupsection.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"
#include "soil/expressionparser.h"

namespace
{

const std::string kErrorBanner = "\n-----------------error------------\n";
constexpr const char* kBlock = "SiltingUpExpressions";

// The statistic of line 4 from a line already read: its name and code.
SoilStatisticName StatisticFromLine(modelobject& reader, const std::string& line, const char* label)
{
    const std::vector<std::string> tokens = LineTokens(line);
    SoilStatisticName s;
    if (tokens.size() < 2 || !WholeInteger(tokens[1], s.code))
    {
        reader.ControlFileError(label, "");
    }
    s.fileName = tokens[0];
    return s;
}

void ReadStatistic(modelobject& reader, std::FILE* file, SoilStatisticName& s, const char* label)
{
    reader.ReadTwoValues(file, "%s%d", &s.fileName, &s.code, label, nullptr);
}

void ReadGridName(modelobject& reader, std::FILE* file, SoilGridName& g, const char* name,
                  const char* writeCode)
{
    reader.ReadValue(file, "%s", &g.fileName, name, nullptr);
    reader.ReadValue(file, "%d", &g.writeCode, writeCode, nullptr);
}

// Without blanks, tabs and line ends: the evaluator's limit counts the formula alone.
std::string Compact(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
        {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> ReadSiltingUpExpressions(std::FILE* file, DiagStream& diag,
                                                  const std::string& controlFilePath)
{
    const std::string quoted = "\" in control file \"" + controlFilePath + "\"";
    std::string line;
    bool found = false;
    while (!found && ReadRestOfLine(file, line))
    {
        const std::size_t start = line.find_first_not_of(" \t");
        found = start != std::string::npos && line.compare(start, std::strlen(kBlock), kBlock) == 0;
        if (found)
        {
            line = line.substr(start + std::strlen(kBlock));
        }
    }
    if (!found)
    {
        Fatal(diag, kFormulaBlockMissing,
              "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control "
              "file \"" +
                  controlFilePath + "\"");
    }
    // "{" on the keyword's line or a following one.
    std::size_t open = line.find('{');
    while (open == std::string::npos)
    {
        if (!ReadRestOfLine(file, line))
        {
            Fatal(
                diag, kFormulaOpeningBracket,
                "error looking for opening bracket \"{\" after \"" + std::string(kBlock) + quoted);
        }
        open = line.find('{');
    }
    std::string text;
    line = line.substr(open + 1);
    std::size_t close = line.find('}');
    while (close == std::string::npos)
    {
        text += line + "\n";
        if (!ReadRestOfLine(file, line))
        {
            Fatal(
                diag, kFormulaClosingBracket,
                "error looking for closing bracket \"}\" after \"" + std::string(kBlock) + quoted);
        }
        close = line.find('}');
    }
    text += line.substr(0, close);
    std::vector<std::string> expressions;
    std::size_t begin = 0;
    while (begin <= text.size())
    {
        const std::size_t end = std::min(text.find(';', begin), text.size());
        std::string expression = Compact(text.substr(begin, end - begin));
        // The ";" after the last formula leaves an empty one, which is no formula.
        if (!expression.empty())
        {
            expressions.push_back(std::move(expression));
        }
        begin = end + 1;
    }
    return expressions;
}

SiltingUpSection ReadSiltingUpSection(modelobject& reader, std::FILE* file, DiagStream& diag,
                                      const SiltingUpContext& context)
{
    SiltingUpSection s;
    constexpr const char* kDispositionLabel =
        "name of the statistics for silting disposition SDISP ";
    // The method line may be left out: a line that does not begin with an integer is then the
    // statistic of line 4.
    std::string line;
    if (!NextFilledLine(file, line))
    {
        reader.ControlFileError("method for SiltingUpModel", "");
    }
    const std::vector<std::string> tokens = LineTokens(line);
    int method = 0;
    if (!tokens.empty() && WholeInteger(tokens[0], method))
    {
        s.method = method;
        // Three methods exist: any other would compute no capacity at all.
        CheckRange(diag, SectionPlace(context.moduleName), "method", method, ValueRange{1.0, 3.0});
        ReadStatistic(reader, file, s.dispositionStatistic, kDispositionLabel);
    }
    else
    {
        s.dispositionStatistic = StatisticFromLine(reader, line, kDispositionLabel);
    }
    ReadStatistic(reader, file, s.runoffStatistic,
                  "name of the statistics for direct runoff from silting up model (QDSU) ");
    ReadGridName(reader, file, s.disposition, "name of the silting-up-disposition-grid, ",
                 "Writegrid for silting-up-disposition-grid, ");
    ReadGridName(reader, file, s.rainPause, "name of the RAINPAUSE-grid, ",
                 "Writegrid for RAINPAUSE-grid, ");
    ReadGridName(reader, file, s.energy, "name of the EKIN-grid, ", "Writegrid for EKIN-grid, ");
    ReadGridName(reader, file, s.tillage, "name of the TSBB-grid, ", "Writegrid for TSBB-grid, ");
    ReadGridName(reader, file, s.runoff, "name of the QDSU-grid, ", "Writegrid for QDSU-grid, ");

    s.minimumRainPause = ReadSubbasinColumn(file, diag, context.moduleName, context.controlFilePath,
                                            context.zones, "RainPause[", " (minimum rainpause)");

    std::vector<std::string> flag;
    if (NextFilledLine(file, line))
    {
        flag = LineTokens(line);
    }
    if (flag.empty() || !WholeInteger(flag[0], s.readGrids))
    {
        Fatal(diag, kParameterBlock,
              kErrorBanner + "error reading readgrid-Parameter for " + context.moduleName +
                  "\npossible reason: parameter missing or a linefeed \nbefore the end of the "
                  "parameter block");
    }

    if (s.method == 2)
    {
        struct Entry
        {
            double* value;
            const char* label;
        };
        SiltingUpParameters& p = s.parameters;
        const Entry entries[] = {{&p.a, "parameter A for method 2 (I_0) "},
                                 {&p.b, "parameter B for method 2 (I_inf) "},
                                 {&p.c, "parameter C for method 2 (I_inf) "},
                                 {&p.d, "parameter D for method 2 (I_inf) "},
                                 {&p.e, "parameter E for method 2 (C_v) "},
                                 {&p.f, "parameter F for method 2 (C_v) "},
                                 {&p.g, "parameter G for method 2 (C_v) "},
                                 {&p.h, "parameter H for method 2 (C_v) "}};
        for (const Entry& entry : entries)
        {
            reader.ReadValue(file, "%lf", entry.value, entry.label, nullptr);
        }
    }
    else if (s.method == 3)
    {
        s.expressions = ReadSiltingUpExpressions(file, diag, context.controlFilePath);
    }
    return s;
}

namespace
{

// The formulas run in their order for every cell, from a list that holds the inputs alone: A to J
// (the soil's parameters), K to R, and Ans after the first formula. A formula that reads a name
// none of these nor an earlier formula defines fails at every cell; it is refused here, before
// the run, naming formula and variable. The outputs X, Y, Z (and W) are read before the energy
// update, from the formulas before the capacity's; V after all of them.
void CheckSiltingUpFormulas(DiagStream& diag, const SiltingUpSection& section,
                            const SiltingUpContext& context)
{
    const std::string place = SectionPlace(context.moduleName);
    std::vector<std::string> defined = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                        "J", "K", "L", "M", "N", "O", "P", "Q", "R"};
    const auto isDefined = [&](const std::string& name)
    { return std::find(defined.begin(), defined.end(), name) != defined.end(); };
    ExpressionParser parser;
    std::vector<std::string> assigned(section.expressions.size());
    std::vector<std::string> beforeCapacity;  // what the outputs X, Y, Z and W are read from
    bool capacityFound = false;
    for (std::size_t i = 0; i < section.expressions.size(); ++i)
    {
        const std::string& expression = section.expressions[i];
        ExpressionParser::Names names;
        // An expression the evaluator cannot take in stops the run at its first cell, with the
        // evaluator's own message; what it would define is unknown, so the check ends here.
        if (!parser.NamesOf(expression, names))
        {
            return;
        }
        for (const std::string& name : names.read)
        {
            if (!isDefined(name))
            {
                Fatal(diag, kFormulaAnswer,
                      "error in " + place + ": formula " + std::to_string(i + 1) + " " +
                          QuotedText(expression) + " reads the variable " + name +
                          ", which neither the inputs A to R nor an earlier formula define");
            }
        }
        assigned[i] = names.assigned;
        capacityFound = capacityFound || assigned[i] == "V";
        if (!capacityFound && !assigned[i].empty())
        {
            beforeCapacity.push_back(assigned[i]);
        }
        for (std::size_t j = 0; j < i && !assigned[i].empty(); ++j)
        {
            if (assigned[j] == assigned[i])
            {
                diag << "WARNING: [" << context.moduleName << "]: " << assigned[i]
                     << " is assigned twice in the SiltingUpExpressions, by "
                     << QuotedText(section.expressions[j]) << " and by " << QuotedText(expression)
                     << "; the later one counts" << DiagStream::kEndEntry;
                break;
            }
        }
        if (!assigned[i].empty())
        {
            defined.push_back(assigned[i]);
        }
        defined.push_back("ANS");
    }
    const auto before = [&](const char* name) {
        return std::find(beforeCapacity.begin(), beforeCapacity.end(), name) !=
               beforeCapacity.end();
    };
    for (const char* output : {"X", "Y", "Z"})
    {
        if (!before(output))
        {
            Fatal(diag, kFormulaAnswer,
                  "error in " + place + ": the SiltingUpExpressions do not define " + output +
                      " before the formula of the capacity V (at least X, Y and Z must be "
                      "initialized)");
        }
    }
    if (!before("W"))
    {
        diag << "WARNING: [" << context.moduleName
             << "]: no formula before the one of the capacity V assigns the unit kinetic energy "
                "W: it counts 0, so the rain adds no energy and the surface never silts up"
             << DiagStream::kEndEntry;
    }
    if (!capacityFound)
    {
        diag << "WARNING: [" << context.moduleName
             << "]: no formula in the SiltingUpExpressions assigns the infiltration capacity V: "
                "it is 0, and all water of the silting-up surface storage runs off"
             << DiagStream::kEndEntry;
    }
}

}  // namespace

void CheckSiltingUpSection(DiagStream& diag, SiltingUpSection& section,
                           const SiltingUpContext& context)
{
    const std::string place = SectionPlace(context.moduleName);
    CheckStatisticCode(diag, place, "code of the silting disposition statistic",
                       section.dispositionStatistic.code);
    CheckStatisticCode(diag, place, "code of the silting-up runoff statistic",
                       section.runoffStatistic.code);
    const std::pair<const char*, int*> writeCodes[] = {
        {"Writegrid for silting-up-disposition-grid", &section.disposition.writeCode},
        {"Writegrid for RAINPAUSE-grid", &section.rainPause.writeCode},
        {"Writegrid for EKIN-grid", &section.energy.writeCode},
        {"Writegrid for TSBB-grid", &section.tillage.writeCode},
        {"Writegrid for QDSU-grid", &section.runoff.writeCode}};
    for (const auto& [key, writeCode] : writeCodes)
    {
        *writeCode = TakeWriteCode(diag, place, key, *writeCode);
    }
    // A pause is a time since rain: never negative. Any length has a meaning, but one beyond a
    // year keeps the energy sum from ever restarting, most likely a typo.
    constexpr ValueRange kRainPause{0.0, ValueRange::kNone, "days"};
    constexpr ValueRange kUsualRainPause{0.0, 366.0, "days"};
    for (int k = 1; k <= context.zones.count; ++k)
    {
        const double pause = section.minimumRainPause[static_cast<std::size_t>(k)];
        const std::string key =
            "RainPause[" + NumberText(context.zones.codes[static_cast<std::size_t>(k)]) + "]";
        CheckRange(diag, place, key, pause, kRainPause, kParameterBlock);
        WarnOutsideRange(diag, place, key, pause, kUsualRainPause,
                         "the kinetic energy of the rain is summed up without end");
    }
    if (section.readGrids != 0 && section.readGrids != 1)
    {
        WarnValue(diag, place, "readgrid-Parameter", section.readGrids,
                  "only 1 reads the state grids from their files: they start at 0");
    }
    if (section.method == 2)
    {
        // The capacities and the silting disposition are rates and factors that cannot turn
        // negative; the exponents may take any finite value. Ten metres an hour is more than the
        // coarsest gravel takes in.
        const SiltingUpParameters& p = section.parameters;
        constexpr ValueRange kExponent{};
        CheckRanges(diag, place,
                    {{"parameter A for method 2 (I_0)", p.a, ValueRange{0.0, 1e4, "mm/h"}},
                     {"parameter B for method 2 (I_inf)", p.b, kNonNegativeRange},
                     {"parameter C for method 2 (I_inf)", p.c, kExponent},
                     {"parameter D for method 2 (I_inf)", p.d, kExponent},
                     {"parameter E for method 2 (C_v)", p.e, kNonNegativeRange},
                     {"parameter F for method 2 (C_v)", p.f, kExponent},
                     {"parameter G for method 2 (C_v)", p.g, kExponent},
                     {"parameter H for method 2 (C_v)", p.h, kExponent}},
                    kParameterBlock);
    }
    if (section.method != 3)
    {
        return;
    }
    CheckSiltingUpFormulas(diag, section, context);
}
