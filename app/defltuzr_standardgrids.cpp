// Standard grids of the settings object: the zone grid, the elevation model and the grids of
// "[standard_grids]" go into the grid pool with the codes and options that govern how they are
// read, filled, written, summarised and re-read. No grid data are read here.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/defltuzr.h"
#include "framework/controlsections.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr const char* kSection = "[standard_grids]";
constexpr const char* kZoneGrid = "[zone_grid]";
constexpr const char* kElevationModel = "[elevation_model]";
constexpr std::size_t kTextSize = modelobject::kTextBufferSize;  // file names and tokens
constexpr std::size_t kInternalNameSize = 101;                   // 100 characters and terminator
constexpr std::size_t kUnitSize = 100;                           // 99 characters and terminator
constexpr int kZoneEntry = 1;
constexpr int kElevationEntry = 2;
constexpr int kFirstStandardEntry = 3;
constexpr int kMaxStandardGrids = kMaxGridIndex - kFirstStandardEntry + 1;
constexpr std::size_t kMaxOptionText = modelobject::kMaxTokenLength;
// The longest file name, a blank, the longest identifier and the longest option text.
constexpr std::size_t kMaxGridLine = (kTextSize - 1) + 1 + (kInternalNameSize - 1) + kMaxOptionText;
constexpr int kNotPeriodic = -1;
// Last watched value and second marker of a fresh grid: the first periodic update after the set-up
// then always opens a new period.
constexpr int kFreshMarker = 9999;
// How much of an overlong text a message quotes (characters).

constexpr const char* kFillCode = "fillcode";
constexpr const char* kReadCode = "readcode";
constexpr const char* kDefaultValue = "defaultValue";
constexpr const char* kWriteCode = "writecode";
constexpr const char* kOutName = "outname";
constexpr const char* kStatFile = "statfile";
constexpr const char* kStatCode = "statcode";
constexpr const char* kPeriodicity = "periodicity";
constexpr const char* kPersistent = "persistent";
constexpr const char* kKeys[] = {kFillCode,  kOutName,     kStatFile,   kStatCode,    kReadCode,
                                 kWriteCode, kPeriodicity, kPersistent, kDefaultValue};

// One grid of the section as read and checked, before it goes into its pool entry.
struct StandardGrid
{
    std::string fileName;
    std::string identifier;
    int fillCode = 0;
    int readCode = 1;
    double defaultValue = 0.0;
    int writeCode = 0;
    std::string outputName;
    std::optional<std::string> statisticsFileName;
    int statisticsCode = 0;
    int periodicityCount = kNotPeriodic;
    std::optional<std::string> periodicityUnit;
    int periodicityStep = kNotPeriodic;
    bool persistent = true;
    int persistenceDuration = 0;  // time steps
};

bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The next white-space-delimited token of text from pos on (empty when none); pos moves behind it.
std::string_view NextToken(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && IsBlank(text[pos]))
    {
        ++pos;
    }
    const std::size_t begin = pos;
    while (pos < text.size() && !IsBlank(text[pos]))
    {
        ++pos;
    }
    return text.substr(begin, pos - begin);
}

// A whole token as one value of ordinary stream extraction; "1.5" is no int and "3x" no number.
template <typename T>
bool ParseWhole(std::string_view token, T& value)
{
    std::istringstream in{std::string(token)};
    T parsed{};
    in >> parsed;
    if (in.fail() || in.peek() != std::char_traits<char>::eof())
    {
        return false;
    }
    value = parsed;
    return true;
}

bool IsKeyToken(std::string_view token)
{
    for (const char* key : kKeys)
    {
        const std::string_view k = key;
        if (token.substr(0, k.size()) == k && (token.size() == k.size() || token[k.size()] == '='))
        {
            return true;
        }
    }
    return false;
}

// Position behind the first occurrence of key in options as a whole key: at the start or behind
// white space, and followed by white space, "=" or the end. npos when there is none.
std::size_t FindKey(std::string_view options, std::string_view key)
{
    for (std::size_t at = options.find(key); at != std::string_view::npos;
         at = options.find(key, at + 1))
    {
        const std::size_t end = at + key.size();
        const bool starts = at == 0 || IsBlank(options[at - 1]);
        const bool ends = end == options.size() || IsBlank(options[end]) || options[end] == '=';
        if (starts && ends)
        {
            return end;
        }
    }
    return std::string_view::npos;
}

char* NewText(memory_handling& owner, std::string_view text, std::size_t size)
{
    auto* buffer = static_cast<char*>(owner.AllocBuffer(size, 1));
    text.copy(buffer, text.size());
    return buffer;
}

// Puts text into slot, freeing what the slot held.
void Replace(char*& slot, char* text)
{
    std::free(slot);
    slot = text;
}

// Reads the lines of "[standard_grids]" and checks them; every failure names the grid.
class StandardGridReader
{
public:
    StandardGridReader(modelobject& owner, DiagStream& diag, const char* moduleName,
                       const char* controlFileName)
        : owner_(owner),
          diag_(diag),
          moduleName_(moduleName),
          controlFileName_(controlFileName != nullptr ? controlFileName : "")
    {
    }

    // Grid number's line, the next line of file that is not blank.
    StandardGrid Read(std::FILE* file, int number)
    {
        grid_.clear();
        std::string line;
        if (!NextLine(file, number, line))
        {
            NameError(number);
        }
        return Parse(number, line);
    }

    // The lines of the section that may hold a grid: those that are not blank, up to the next
    // section header or the end of the file. The file is left where it was.
    int CountGridLines(std::FILE* file) const
    {
        const long start = std::ftell(file);
        int lines = 0;
        std::string line;
        bool more = true;
        while (more)
        {
            line.clear();
            int c = 0;
            while ((c = std::getc(file)) != EOF && c != '\n')
            {
                line.push_back(static_cast<char>(c));
            }
            more = c != EOF;
            std::size_t pos = 0;
            const std::string_view first = NextToken(line, pos);
            if (controlsections::IsSectionHeader(first))
            {
                break;
            }
            lines += first.empty() ? 0 : 1;
        }
        if (start < 0 || std::fseek(file, start, SEEK_SET) != 0)
        {
            owner_.ReadError(controlFileName_.c_str(), 0);
        }
        return lines;
    }

    [[noreturn]] void Refuse(int code, const std::string& what) const
    {
        Fatal(diag_, code,
              "error in control file " + controlFileName_ + ", " + kSection + ", " + what);
    }

private:
    [[noreturn]] void NameError(int number) const
    {
        const std::string text =
            "\nerror reading a grid name or identifier " + std::to_string(number) + " in\n";
        owner_.ControlFileError(text.c_str(), moduleName_);
        // The call through the virtual slot hides from the compiler that it never returns.
        __builtin_unreachable();
    }

    [[noreturn]] void RefuseGrid(int number, const std::string& what) const
    {
        Refuse(kControlFileError, "grid " + std::to_string(number) + grid_ + ": " + what);
    }

    bool NextLine(std::FILE* file, int number, std::string& line) const
    {
        // A grid is one line: a line with fewer than three tokens must not take the fill code
        // from the start of the next line.
        for (;;)
        {
            line.clear();
            int c = 0;
            while ((c = std::getc(file)) != EOF && c != '\n')
            {
                line.push_back(static_cast<char>(c));
                if (line.size() > kMaxGridLine)
                {
                    RefuseGrid(number, "line longer than " + std::to_string(kMaxGridLine) +
                                           " characters: " + QuotedText(line));
                }
            }
            if (std::ferror(file) != 0)
            {
                owner_.ReadError(controlFileName_.c_str(), number);
            }
            std::size_t pos = 0;
            if (!NextToken(line, pos).empty())
            {
                return true;
            }
            if (c == EOF)
            {
                return false;
            }
        }
    }

    StandardGrid Parse(int number, std::string_view line)
    {
        StandardGrid grid;
        std::size_t pos = 0;
        const std::string_view fileName = NextToken(line, pos);
        const std::string_view identifier = NextToken(line, pos);
        if (identifier.empty())
        {
            NameError(number);
        }
        // No identifier is a path: one that goes on a path is the rest of a file name that a
        // blank cut ("input/sub basins.asc").
        const std::string cut = PathCutByBlank(line, fileName, false);
        if (!cut.empty())
        {
            grid_.clear();
            RefuseGrid(number, BlankInPathText(cut));
        }
        // A cut name would read another file or hide the grid from its users.
        if (fileName.size() > kTextSize - 1)
        {
            RefuseGrid(number, "file name longer than " + std::to_string(kTextSize - 1) +
                                   " characters: " + QuotedText(fileName));
        }
        if (identifier.size() > kInternalNameSize - 1)
        {
            RefuseGrid(number, "identifier longer than " + std::to_string(kInternalNameSize - 1) +
                                   " characters: " + QuotedText(identifier));
        }
        grid.fileName = fileName;
        grid.identifier = identifier;
        grid_ = " (" + grid.identifier + ")";

        // Old style: the fill code is the third token.
        std::size_t afterThird = pos;
        const std::string_view third = NextToken(line, afterThird);
        const bool numeric =
            !third.empty() && (IsDigit(third[0]) || ((third[0] == '-' || third[0] == '+') &&
                                                     third.size() > 1 && IsDigit(third[1])));
        bool oldStyle = false;
        if (numeric)
        {
            if (!ParseWhole(third, grid.fillCode))
            {
                RefuseGrid(number,
                           "the fill code is no whole number: \"" + QuotedText(third) + "\"");
            }
            oldStyle = true;
            pos = afterThird;
        }
        const std::string_view options = line.substr(pos);
        if (options.size() > kMaxOptionText)
        {
            RefuseGrid(number, "options longer than " + std::to_string(kMaxOptionText) +
                                   " characters: " + QuotedText(options));
        }
        ReadOptions(number, options, oldStyle, grid);
        return grid;
    }

    // A word before an "=" that names no key ("outnme = x.asc") is read by nobody: the grid
    // would go on without what it meant.
    void WarnUnknownKeys(int number, std::string_view options) const
    {
        for (std::size_t at = options.find('='); at != std::string_view::npos;
             at = options.find('=', at + 1))
        {
            std::size_t end = at;
            while (end > 0 && IsBlank(options[end - 1]))
            {
                --end;
            }
            std::size_t begin = end;
            while (begin > 0 && !IsBlank(options[begin - 1]) && options[begin - 1] != '=')
            {
                --begin;
            }
            const std::string_view word = options.substr(begin, end - begin);
            const bool known = std::any_of(std::begin(kKeys), std::end(kKeys),
                                           [&](const char* key) { return word == key; });
            if (!word.empty() && !known)
            {
                diag_ << "WARNING: " << SectionPlace(kSection) << ", grid " << number << grid_
                      << ": no reader knows the key \"" << QuotedText(word)
                      << "\"; it is passed over (the keys are fillcode, readcode, defaultValue, "
                         "writecode, outname, statfile, statcode, periodicity and persistent)"
                      << DiagStream::kEndEntry;
            }
        }
    }

    void ReadOptions(int number, std::string_view options, bool oldStyle, StandardGrid& grid)
    {
        WarnUnknownKeys(number, options);
        std::string_view text;
        if (ValueText(number, options, kFillCode, text))
        {
            grid.fillCode = IntValue(number, kFillCode, text);
        }
        else if (!oldStyle)
        {
            const std::string message = "\nerror reading the fillcode for standard grid " +
                                        std::to_string(number) +
                                        " (found neither in old nor in new style standard grid "
                                        "definition) in\n";
            owner_.ControlFileError(message.c_str(), moduleName_);
        }
        if (ValueText(number, options, kReadCode, text))
        {
            grid.readCode = IntValue(number, kReadCode, text);
        }
        if (ValueText(number, options, kDefaultValue, text))
        {
            grid.defaultValue = DoubleValue(number, kDefaultValue, text);
        }
        if (ValueText(number, options, kWriteCode, text))
        {
            grid.writeCode = IntValue(number, kWriteCode, text);
            if (grid.writeCode == kWriteCodeOff)
            {
                grid.writeCode = TakeWriteCode(
                    diag_, SectionPlace("standard_grids") + ", grid " + std::to_string(number),
                    kWriteCode, kWriteCodeOff);
            }
            if (!kWriteCodeRange.Holds(grid.writeCode))
            {
                Refuse(kControlFileError,
                       RangeMessage(
                           SectionPlace("standard_grids") + ", grid " + std::to_string(number),
                           kWriteCode, grid.writeCode, kWriteCodeRange));
            }
        }
        grid.outputName = ValueText(number, options, kOutName, text)
                              ? TextValue(number, kOutName, text, kTextSize - 1)
                              : grid.fileName;
        if (ValueText(number, options, kStatFile, text))
        {
            grid.statisticsFileName = TextValue(number, kStatFile, text, kTextSize - 1);
        }
        if (ValueText(number, options, kStatCode, text))
        {
            grid.statisticsCode = IntValue(number, kStatCode, text);
        }
        // Persistence only matters for a grid that is re-read; without periodicity it is ignored.
        if (ValueText(number, options, kPeriodicity, text))
        {
            grid.periodicityCount = IntValue(number, kPeriodicity, text);
            grid.periodicityUnit = TextValue(number, kPeriodicity, text, kUnitSize - 1);
            grid.periodicityStep = IntValue(number, kPeriodicity, text);
            if (ValueText(number, options, kPersistent, text))
            {
                grid.persistent = FlagValue(number, kPersistent, text);
                // A grid that is not persistent needs its duration; a persistent one takes it
                // when it is given.
                if (!grid.persistent)
                {
                    grid.persistenceDuration = IntValue(number, kPersistent, text);
                }
                else
                {
                    std::size_t pos = 0;
                    ParseWhole(NextToken(text, pos), grid.persistenceDuration);
                }
            }
        }
    }

    // The text behind "key =" for the first whole occurrence of key; false when it is absent.
    bool ValueText(int number, std::string_view options, const char* key, std::string_view& text)
    {
        std::size_t pos = FindKey(options, key);
        if (pos == std::string_view::npos)
        {
            return false;
        }
        while (pos < options.size() && IsBlank(options[pos]))
        {
            ++pos;
        }
        // Without its own "=" a key would take its value behind another key's "=", or the key
        // word itself as a name.
        if (pos >= options.size() || options[pos] != '=')
        {
            RefuseGrid(number, std::string("no \"=\" after ") + key);
        }
        text = options.substr(pos + 1);
        // Only the first occurrence counts; a second one is a slip that would pass unseen.
        if (FindKey(text, key) != std::string_view::npos)
        {
            diag_ << "WARNING: " << SectionPlace(kSection) << ", grid " << number << grid_ << ": "
                  << key << " is given twice on the grid's line; the first is read"
                  << DiagStream::kEndEntry;
        }
        return true;
    }

    // The next token of text, which moves behind it; a missing value is fatal.
    std::string_view Token(int number, const char* key, std::string_view& text)
    {
        std::size_t pos = 0;
        const std::string_view token = NextToken(text, pos);
        text.remove_prefix(pos);
        if (token.empty() || IsKeyToken(token))
        {
            RefuseGrid(number, std::string("a value of ") + key + " is missing");
        }
        return token;
    }

    // An unreadable value would otherwise become 0, a code nobody wrote.
    int IntValue(int number, const char* key, std::string_view& text)
    {
        const std::string_view token = Token(number, key, text);
        int value = 0;
        if (!ParseWhole(token, value))
        {
            RefuseGrid(number, std::string("a value of ") + key + " is no whole number: \"" +
                                   QuotedText(token) + "\"");
        }
        return value;
    }

    double DoubleValue(int number, const char* key, std::string_view& text)
    {
        const std::string_view token = Token(number, key, text);
        double value = 0.0;
        if (!ParseWhole(token, value))
        {
            RefuseGrid(number, std::string("a value of ") + key + " is no number: \"" +
                                   QuotedText(token) + "\"");
        }
        return value;
    }

    bool FlagValue(int number, const char* key, std::string_view& text)
    {
        const std::string_view token = Token(number, key, text);
        if (token != "0" && token != "1")
        {
            RefuseGrid(number, std::string("the first value of ") + key + " must be 0 or 1: \"" +
                                   QuotedText(token) + "\"");
        }
        return token == "1";
    }

    std::string TextValue(int number, const char* key, std::string_view& text, std::size_t limit)
    {
        const std::string_view token = Token(number, key, text);
        if (token.size() > limit)
        {
            RefuseGrid(number, std::string("a value of ") + key + " longer than " +
                                   std::to_string(limit) + " characters: " + QuotedText(token));
        }
        return std::string(token);
    }

    modelobject& owner_;
    DiagStream& diag_;
    const char* moduleName_;
    std::string controlFileName_;
    std::string grid_;  // " (identifier)" of the grid being read, once known
};

}  // namespace

void defaultini::ReadStandardGrids()
{
    if (gridPool == nullptr)
    {
        Fail(kNoFreeGrid, "no free grid in memory,(max. " + std::to_string(kNoFreeGridIndex) +
                              ")! (no grid pool for the standard grids)");
    }
    StandardGridReader reader(*this, *diagnostics, moduleName, controlFileName);

    char zoneFile[kTextSize] = {0};
    FindSection(kZoneGrid, true);
    ReadValue(controlFile, "%s", ScanTarget(zoneFile), " Name for ", lineBuffer);
    WarnLinesPassedOver(kZoneGrid, "grid file, its only line,");
    char elevationFile[kTextSize] = {0};
    FindSection(kElevationModel, true);
    ReadValue(controlFile, "%s", ScanTarget(elevationFile), " Name for ", lineBuffer);
    WarnLinesPassedOver(kElevationModel, "grid file, its only line,");

    FindSection(kSection, true);
    int count = 0;
    ReadValue(controlFile, "%d", ScanTarget(&count), "couner/number of grids ", lineBuffer);
    // Checked here, before anything is taken: the grid-pool registration would only notice
    // the overflow when the set-up registers the data.
    if (count > kMaxStandardGrids)
    {
        Fail(kNoFreeGrid, "no free grid in memory,(max. " + std::to_string(kNoFreeGridIndex) +
                              ")! " + kSection + " of " + controlFileName + " lists " +
                              std::to_string(count) + " grids, at most " +
                              std::to_string(kMaxStandardGrids) +
                              " fit behind the zone grid and the elevation model");
    }
    // A count above the grid lines would read the next section's header as a grid.
    CheckRange(*diagnostics, SectionPlace(kSection), "number of grids", count,
               ValueRange{0.0, static_cast<double>(reader.CountGridLines(controlFile)),
                          "(the grid lines of the section)"});
    std::vector<StandardGrid> grids;
    grids.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i)
    {
        grids.push_back(reader.Read(controlFile, i));
        WarnFillCode(SectionPlace(kSection) + ", grid " + std::to_string(i) + " (" +
                         grids.back().identifier + ")",
                     kFillCode, grids.back().fillCode);
    }
    WarnLinesPassedOver(kSection, "number of grids", count);
    // Every look-up finds the first line of a name: a later line of the name is read and never
    // used, which matters when it names another file.
    for (std::size_t later = 1; later < grids.size(); ++later)
    {
        for (std::size_t first = 0; first < later; ++first)
        {
            if (grids[first].identifier == grids[later].identifier &&
                grids[first].fileName != grids[later].fileName)
            {
                *diagnostics << "WARNING: " << SectionPlace(kSection) << ", grids " << first + 1
                             << " and " << later + 1 << " are both " << grids[later].identifier
                             << ", from " << grids[first].fileName << " and "
                             << grids[later].fileName << ": the sub-models read the first, "
                             << grids[first].fileName << "; the second is not used"
                             << DiagStream::kEndEntry;
                break;
            }
        }
    }

    // Everything could be read: only now does the pool change.
    auto setNames = [this](GridPoolEntry& entry, std::string_view file, std::string_view name)
    {
        Replace(entry.fileName, NewText(*this, file, kTextSize));
        Replace(entry.internalName, NewText(*this, name, kInternalNameSize));
    };
    setNames(gridPool[kZoneEntry], zoneFile, kZoneGrid);
    setNames(gridPool[kElevationEntry], elevationFile, kElevationModel);
    for (int i = 1; i <= count; ++i)
    {
        const StandardGrid& grid = grids[static_cast<std::size_t>(i - 1)];
        GridPoolEntry& entry = gridPool[kFirstStandardEntry + i - 1];
        setNames(entry, grid.fileName, grid.identifier);
        entry.fillCode = grid.fillCode;
        entry.readCode = grid.readCode;
        entry.defaultValue = grid.defaultValue;
        entry.writeCode = grid.writeCode;
        // The settings object owns the output name and frees it at its release.
        Replace(entry.outputName, NewText(*this, grid.outputName, kTextSize));
        entry.outputNameOwned = 0;
        Replace(entry.statisticsFileName, grid.statisticsFileName
                                              ? NewText(*this, *grid.statisticsFileName, kTextSize)
                                              : nullptr);
        entry.statisticsCode = grid.statisticsCode;
        entry.periodicityCount = grid.periodicityCount;
        entry.periodicityStep = grid.periodicityStep;
        Replace(entry.periodicityUnit,
                grid.periodicityUnit ? NewText(*this, *grid.periodicityUnit, kUnitSize) : nullptr);
        Replace(entry.periodicFileName,
                grid.periodicityUnit ? NewText(*this, "", kTextSize) : nullptr);
        entry.persistent = grid.persistent;
        entry.persistenceDuration = grid.persistenceDuration;
        entry.restoreArmed = false;
        entry.periodCounter = 0;
        entry.stepCounter = 0;
        entry.lastWatchedValue = kFreshMarker;
        entry.secondMarker = kFreshMarker;
    }
    standardGridCount = count;
    givenStandardGridCount = count;
}

void defaultini::WarnMisspeltStandardGrids()
{
    const std::vector<std::string> missed = MissedGridNames();
    for (int i = 1; i <= givenStandardGridCount; ++i)
    {
        const GridPoolEntry& entry = gridPool[kFirstStandardEntry + i - 1];
        const std::string name = entry.internalName != nullptr ? entry.internalName : "";
        if (name.empty())
        {
            continue;
        }
        // A third of the letters wrong is still a typo of a name.
        const std::size_t allowed = std::max<std::size_t>(1, name.size() / 3);
        std::string closest;
        std::size_t best = allowed + 1;
        for (const std::string& wanted : missed)
        {
            const std::size_t distance = EditDistance(name, wanted);
            if (distance > 0 && distance < best)
            {
                best = distance;
                closest = wanted;
            }
        }
        if (!closest.empty() && !GridNameAskedFor(name))
        {
            *diagnostics << "WARNING: " << SectionPlace(kSection) << ", grid " << i << " (" << name
                         << ", " << (entry.fileName != nullptr ? entry.fileName : "")
                         << "): no sub-model reads a grid of this name, while one asked for "
                         << closest << " and ran without it or with a grid of its own; is "
                         << closest << " meant?" << DiagStream::kEndEntry;
        }
    }
}
