#include "app/defltuzr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "app/scopedcontrolfile.h"
#include "app/symbols.h"
#include "framework/controlsections.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/gridpool.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "meteo/inputchecks.h"

namespace
{

// How much of an overlong text a message quotes (characters).

bool FitsTextBuffer(const char* text)
{
    return text == nullptr ||
           strnlen(text, modelobject::kTextBufferSize) < modelobject::kTextBufferSize;
}

void FreeNames(char** names, int count)
{
    if (names == nullptr)
    {
        return;
    }
    for (int i = 1; i <= count; ++i)
    {
        std::free(names[i]);
    }
    std::free(names);
}

// The name array being read; freed unless handed on.
struct NameArray
{
    char** names = nullptr;
    int count = 0;
    ~NameArray() { FreeNames(names, count); }
    char** Release()
    {
        char** released = names;
        names = nullptr;
        return released;
    }
};

struct FreeDeleter
{
    void operator()(void* buffer) const { std::free(buffer); }
};

bool IsLeapYear(long year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr const char* kOutputKeys[] = {
    controlsections::kOutputIntervalKeys[0].data(), controlsections::kOutputIntervalKeys[1].data(),
    controlsections::kOutputIntervalKeys[2].data(), controlsections::kOutputIntervalKeys[3].data()};

// The value of key as the control file source writes it (the first token after the "=" of the
// last line after "[output_interval]" and before the next section that gives the key, outside a
// comment), with that line's number; line 0 when there is none.
struct WrittenValue
{
    std::string value;
    long line = 0;
};
WrittenValue WrittenKeyValue(const std::string& source, const char* key)
{
    std::ifstream file(source);
    WrittenValue found;
    std::string line;
    bool inside = false;
    for (long number = 1; std::getline(file, line); ++number)
    {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '[')
        {
            if (inside)
            {
                break;
            }
            inside = line.compare(first, 17, "[output_interval]") == 0;
            continue;
        }
        const std::size_t at = line.find(key);
        if (!inside || at == std::string::npos || line.find('#') < at)
        {
            continue;
        }
        const std::size_t equals = line.find('=', at);
        const std::size_t begin =
            equals == std::string::npos ? equals : line.find_first_not_of(" \t\r", equals + 1);
        found.line = number;
        found.value = begin == std::string::npos
                          ? ""
                          : line.substr(begin, line.find_first_of(" \t\r", begin) - begin);
    }
    return found;
}

// "Name = ...": a word of letters, digits and '_' that begins with a letter, then "=".
bool LooksLikeKeyLine(std::string_view line)
{
    const auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    if (line.empty() || !isLetter(line[0]))
    {
        return false;
    }
    std::size_t at = 1;
    while (at < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[at])) != 0 || line[at] == '_'))
    {
        ++at;
    }
    at = std::min(line.find_first_not_of(" \t", at), line.size());
    return at < line.size() && line[at] == '=';
}

}  // namespace

defaultini::defaultini(int& status, DiagStream* diag, const char* name, StatisticEntry* statistics,
                       int statisticsCapacity, int mode, GridPoolEntry** applicationPool)
    // An overlong name is refused below, where it becomes the status instead of a throw.
    : modelobject(diag, FitsTextBuffer(name) ? name : nullptr, false, false, nullptr, nullptr,
                  nullptr, nullptr, nullptr, 0, nullptr)
{
    status = 0;
    try
    {
        SetModuleName(kModuleName);
        if (diagnostics != nullptr)
        {
            *diagnostics << "file "
                         << "defltuzr"
                         << ", compiled at " << __DATE__ << ", " << __TIME__
                         << DiagStream::kEndEntry;
        }
        if (!FitsTextBuffer(name))
        {
            Fail(kFileOpen, "control-file name longer than " + std::to_string(kTextBufferSize - 1) +
                                " characters: " + QuotedText(name));
        }
        SetDecomposition(&mpiDecomposition);
        gridPoolAddress = applicationPool;
        if (applicationPool != nullptr)
        {
            SetGridPool(*applicationPool);
        }
        constructionMode = mode;
        statisticTable = statistics;
        statisticCapacity = statisticsCapacity;
        landuseLayers.assign(1, 0);
    }
    catch (int code)
    {
        status = code;
    }
    catch (...)
    {
        status = kConstructorException;
    }
}

defaultini::~defaultini()
{
    // The pool may be gone by now: only the matrices are freed here.
    FreeLanduseGrids(false);
    ReleaseSetUpGrids(false);
    FreeOwned();
}

void defaultini::FreeOwned()
{
    FreeCoupling();
    if (!outputArraysHandedOver)
    {
        FreeNames(output.meteoNames, output.meteoCount);
        std::free(output.outputListCodes);
    }
    output.meteoNames = nullptr;
    output.outputListCodes = nullptr;
    std::free(initialStateDirectoryText);
    std::free(defaultOutputDirectoryText);
    initialStateDirectoryText = nullptr;
    defaultOutputDirectoryText = nullptr;
    InitialStateDirectory = nullptr;
    DefaultOutputDirectory = nullptr;
    controlFileCopy.clear();
    controlFileCopy.shrink_to_fit();
    for (Matrix* grid : {&createdUnitGrid_, &createdMasterGrid_})
    {
        DeleteMatrix(*grid, responseUnitRows_[0], responseUnitRows_[1], 1, ncols);
        *grid = nullptr;
    }
}

void defaultini::ReleaseModule()
{
    WriteEndOfRunDayLists();
    FreeLanduseGrids(true);
    // The response-unit grids this object made leave the pool with their matrices.
    for (const auto& [index, grid] : {std::pair{createdUnitIndex_, createdUnitGrid_},
                                      {createdMasterIndex_, createdMasterGrid_}})
    {
        if (gridPool != nullptr && grid != nullptr && gridPool[index].data == grid)
        {
            FreeGrid(index);
        }
    }
    ReleaseSetUpGrids(true);
    FreeOwned();
    modelobject::ReleaseModule();
}

void defaultini::FreeBuffers(void* b1, void* b2, void* b3, void* b4, void* b5, void* b6)
{
    for (void* buffer : {b1, b2, b3, b4, b5, b6})
    {
        std::free(buffer);
    }
}

void defaultini::CompileSymbols(const char* sourceName, std::string& copyName)
{
    const std::string file = sourceName != nullptr ? sourceName : "";
    // The copy's name must fit the name buffers of every module that reads it.
    if (file.size() + 4 > kTextBufferSize - 1)
    {
        Fail(kFileOpen, "name of the control-file copy longer than " +
                            std::to_string(kTextBufferSize - 1) +
                            " characters: " + QuotedText(file) + ".$$$");
    }
    ::CompileSymbols(*diagnostics, file, copyName);
}

std::string& defaultini::SubstituteSymbols(std::string& line, int lineNumber,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int count)
{
    return ::SubstituteSymbols(*diagnostics, line, lineNumber, names, values, count,
                               controlFileName != nullptr ? controlFileName : "", kMaxWorkingLine);
}

double defaultini::GetMaxElevation()
{
    return maxElevation;
}

void defaultini::GetSettings(ModelSettings& settings)
{
    if (controlFileCopy.size() >= ModelSettings::kControlFileCopySize)
    {
        Fail(kFileOpen, "name of the control-file copy longer than " +
                            std::to_string(ModelSettings::kControlFileCopySize - 1) +
                            " characters: " + QuotedText(controlFileCopy));
    }
    std::memset(settings.controlFileCopy, 0, sizeof settings.controlFileCopy);
    controlFileCopy.copy(settings.controlFileCopy, controlFileCopy.size());
    controlFileCopy.clear();
    controlFileCopy.shrink_to_fit();

    settings.messageInterval = output.messageInterval;
    settings.warnings = output.warnings;
    settings.minToIntEnd = output.minToIntEnd;
    settings.meteoCount = output.meteoCount;
    settings.latitude = output.latitude;
    settings.longitude = output.longitude;
    settings.referenceMeridian = output.referenceMeridian;
    settings.timeShift = output.timeShift;
    settings.meteoNames = output.meteoNames;
    settings.outputListCount = output.outputListCount;
    settings.outputListCodes = output.outputListCodes;
    outputArraysHandedOver = true;

    settings.zoneIndex = zoneIndex;
    settings.zoneRecords = zoneRecords;
    settings.columnRange = columnRange;
    settings.zoneCount = zoneCount;
    settings.maxZoneCode = maxZoneCode;
    settings.regionRecords = regionRecords;
    settings.regionCount = regionCount;
    settings.maxRegionCode = maxRegionCode;
    settings.regionIndex = regionIndex;

    settings.ncols = ncols;
    settings.nrows = nrows;
    settings.firstRow = firstRow;
    settings.lastRow = lastRow;
    settings.xllcorner = xllcorner;
    settings.yllcorner = yllcorner;
    settings.cellsize = cellsize;
    settings.nodata_value = nodata;

    settings.startHour = startHour;
    settings.startDay = startDay;
    settings.startMonth = startMonth;
    settings.startYear = startYear;
    settings.endHour = endHour;
    settings.endDay = endDay;
    settings.endMonth = endMonth;
    settings.endYear = endYear;

    settings.landuseTable = landuseTable;
    settings.soilTable = soilTable;
    settings.irrigationTable = constructionMode == kApplicationMode ? irrigationTable : nullptr;
    settings.multiLayerTable = multiLayerTable;

    settings.writeAsciiGrids = WriteAsciiGrids;
    settings.writeDoubleGrids = WriteDoubleGrids;
    settings.initialStateDirectory = InitialStateDirectory;
    settings.defaultOutputDirectory = DefaultOutputDirectory;

    settings.decomposition = &mpiDecomposition;
    settings.cellsPerInstance = cellsPerInstance;
    settings.sendRuns = sendRuns;
    settings.receiveRuns = receiveRuns;
}

int defaultini::ReadSubSteps()
{
    const std::string fileName = controlFileName != nullptr ? controlFileName : "";
    std::FILE* file = std::fopen(fileName.c_str(), "rt");
    if (file == nullptr)
    {
        Fail(kFileOpen, "Error opening " + fileName);
    }
    ScopedControlFile scoped(controlFile, file);
    int count = 1;
    if (FindSection("[soil_surface_groundwater_substeps]", false))
    {
        ReadValue(controlFile, "%d", &count,
                  "sub step counter from [soil_surface_groundwater_substeps] not found",
                  lineBuffer);
        WarnLinesPassedOver("[soil_surface_groundwater_substeps]",
                            "number of sub-steps, its only line,");
    }
    if (!scoped.Close())
    {
        Fail(kFileClose, "error closing " + fileName);
    }
    // Below one sub-step the soil model, the surface routing and the groundwater model would never
    // step: rain would reach no soil and no runoff leave it, a basin without its water cycle.
    CheckRange(*diagnostics, SectionPlace("soil_surface_groundwater_substeps"),
               "number of sub-steps", count, ValueRange{1.0, ValueRange::kNone},
               "at 0 or below the soil model, the surface routing and the groundwater model never "
               "step");
    subSteps = count;
    return count;
}

void defaultini::ReadModelTime()
{
    FindSection("[model_time]", true);
    struct Item
    {
        long* target;
        const char* label;
    };
    const Item items[] = {
        {&startHour, "starting hour in "},   {&startDay, "starting day in "},
        {&startMonth, "starting month in "}, {&startYear, "starting year in "},
        {&endHour, "end hour in "},          {&endDay, "and day in "},
        {&endMonth, "end month in "},        {&endYear, "end year in "},
    };
    for (const Item& item : items)
    {
        ReadValue(controlFile, "%ld", item.target, item.label, lineBuffer);
    }
    // A line doubled shifts the dates by one line and leaves the last one unread.
    WarnLinesPassedOver("[model_time]", "end year, its last line,",
                        {kOutputKeys[0], kOutputKeys[1], kOutputKeys[2], kOutputKeys[3]});
    // Years below 1000 are the short years of old control files; beyond 9999 a typo (99999)
    // would stand for a run of millennia that no counter of the run is made for.
    constexpr ValueRange kYearRange{0.0, 9999.0};
    // Hours are taken as they stand, 24 being the end of a day, since the date key orders them
    // among the records' hours; but 250 hours are a day of the key (day * 250 + hour), so a
    // larger one would stand for another day.
    constexpr ValueRange kKeyHourRange{-249.0, 249.0, "h"};
    const std::string place = SectionPlace("[model_time]");
    CheckRanges(*diagnostics, place,
                {{"start hour", static_cast<double>(startHour), kKeyHourRange},
                 {"start year", static_cast<double>(startYear), kYearRange},
                 {"end hour", static_cast<double>(endHour), kKeyHourRange},
                 {"end year", static_cast<double>(endYear), kYearRange}});
    for (const auto& [key, hour] : {std::pair{"start hour", startHour}, {"end hour", endHour}})
    {
        WarnOutsideRange(*diagnostics, place, key, static_cast<double>(hour),
                         ValueRange{0.0, 24.0, "h"},
                         "taken as it stands: no record of a day has this hour");
    }
    // Two-digit years of old control files.
    for (long* year : {&startYear, &endYear})
    {
        if (*year <= 999)
        {
            *year += 1900;
        }
    }
    // Months and days outside the calendar are clamped into it, which keeps old control files
    // running; a WARNING names what the run takes instead.
    const auto clamp = [&](long& value, const char* key, long low, long high)
    {
        const ValueRange range{static_cast<double>(low), static_cast<double>(high)};
        const long clamped = std::clamp(value, low, high);
        WarnOutsideRange(*diagnostics, place, key, static_cast<double>(value), range,
                         "the run takes " + std::to_string(clamped));
        value = clamped;
    };
    clamp(startMonth, "start month", 1, 12);
    clamp(endMonth, "end month", 1, 12);
    // February follows the end year and serves both dates.
    daysPerMonth[2] = IsLeapYear(endYear) ? 29 : 28;
    clamp(endDay, "end day", 1, daysPerMonth[endMonth]);
    clamp(startDay, "start day", 1, daysPerMonth[startMonth]);
    // The time loop always runs the first step: reversed dates would pass for a run of one step.
    const MeteoDate start{startYear, startMonth, startDay, startHour};
    const MeteoDate end{endYear, endMonth, endDay, endHour};
    if (end.Key() < start.Key())
    {
        Fail(kControlFileError, "error in control file, [model_time]: the end date " +
                                    inputchecks::DateText(end) + " lies before the start date " +
                                    inputchecks::DateText(start));
    }
}

void defaultini::WarnClampedDate(std::string_view where, std::string_view which,
                                 const std::string& given, const std::string& used,
                                 std::string_view user)
{
    if (given != used)
    {
        *diagnostics << "WARNING: " << std::string(where) << ": the " << std::string(which)
                     << " date " << given << " is not in the calendar; " << std::string(user)
                     << " takes " << used << DiagStream::kEndEntry;
    }
}

void defaultini::WarnFillCode(const std::string& place, std::string_view key, int fillCode)
{
    WarnOutsideRange(*diagnostics, place, key, fillCode, ValueRange{0.0, 2.0},
                     "no hole is filled, as with 0");
}

template <typename T>
bool defaultini::ReadOptionalValue(const char* key, const char* format, T& value, std::string& next)
{
    // Blank lines are passed over, as the scan of the value would.
    const std::string line = PeekNextLine(controlFile);
    if (line.empty())
    {
        next = "the end of the file";
        return false;
    }
    // A key line taken for a value would be used up, and its key lost without a word.
    if (controlsections::EndsOutputIntervalValues(line))
    {
        next = '"';
        next += QuotedText(line);
        next += '"';
        return false;
    }
    const std::string first = line.substr(0, line.find_first_of(" \t\r\v\f"));
    if (ScanOwn(key, format, &value) != 1 && diagnostics != nullptr)
    {
        *diagnostics << "WARNING: " << SectionPlace("[output_interval]") << ": " << key << " \""
                     << QuotedText(first) << "\" is no number; it takes " << value
                     << DiagStream::kEndEntry;
    }
    DropLineRest();
    return true;
}

void defaultini::DropLineRest()
{
    if (lastScan_.end >= 0 && std::ftell(controlFile) == lastScan_.end)
    {
        WarnNumberAfterValue(controlFile, lastScan_.format.c_str(), lastScan_.start,
                             lastScan_.description.c_str());
    }
    lastScan_ = {};
    int c = 0;
    while ((c = std::getc(controlFile)) != EOF && c != '\n')
    {
    }
}

int defaultini::ReadRequiredInt(const char* errorText)
{
    int value = 0;
    if (ScanOwn(errorText, "%d", &value) != 1)
    {
        ControlFileError(errorText, "");
    }
    return value;
}

double defaultini::ReadRequiredDouble(const char* errorText)
{
    double value = 0.0;
    if (ScanOwn(errorText, "%lf", &value) != 1)
    {
        ControlFileError(errorText, "");
    }
    return value;
}

void defaultini::SetDirectory(char*& text, const char*& pointer, const std::string& value)
{
    auto* buffer = static_cast<char*>(AllocBuffer(kTextBufferSize, 1));
    value.copy(buffer, kTextBufferSize - 1);
    std::free(text);
    text = buffer;
    pointer = buffer;
}

int defaultini::ApplyOutputKey(const std::string& fileName, const std::string& line)
{
    int key = -1;
    for (int k = 0; k < 4 && key < 0; ++k)
    {
        if (line.find(kOutputKeys[k]) != std::string::npos)
        {
            key = k;
        }
    }
    if (key < 0)
    {
        // Other lines are passed over, but one written as a key is a key misspelt: without a word
        // every output would land in the working directory.
        if (LooksLikeKeyLine(line) && diagnostics != nullptr)
        {
            *diagnostics << "WARNING: control file " << fileName << ", line \"" << QuotedText(line)
                         << "\" after [output_interval] names no key (" << kOutputKeys[0] << ", "
                         << kOutputKeys[1] << ", " << kOutputKeys[2] << " or " << kOutputKeys[3]
                         << ") and is passed over" << DiagStream::kEndEntry;
        }
        return key;
    }
    const std::string place = "error in control file " + fileName + ", line \"" + QuotedText(line) +
                              "\" after [output_interval]: ";
    const std::size_t equals = line.find('=');
    if (key < 2)
    {
        // A truth value written as a number; anything else is refused rather than guessed.
        const char* text = line.c_str() + (equals == std::string::npos ? 0 : equals + 1);
        int value = -1;
        int used = 0;
        if (std::sscanf(text, "%d%n", &value, &used) != 1 || (value != 0 && value != 1) ||
            TextGluedToNumber(text + used) == GluedToNumber::DecimalComma)
        {
            Fail(kControlFileError, place + kOutputKeys[key] + " needs the value 0 or 1");
        }
        if (TextGluedToNumber(text + used) == GluedToNumber::Letter && diagnostics != nullptr)
        {
            *diagnostics << "WARNING: control file " << fileName << ", line \"" << QuotedText(line)
                         << "\" after [output_interval]: a letter follows the number of "
                         << kOutputKeys[key] << " without a blank; the run takes " << value
                         << DiagStream::kEndEntry;
        }
        (key == 0 ? WriteAsciiGrids : WriteDoubleGrids) = value == 1;
        return key;
    }
    // Without "=" the first token would be the key itself, a directory nobody meant.
    if (equals == std::string::npos)
    {
        Fail(kControlFileError, place + "no \"=\" after " + kOutputKeys[key]);
    }
    const std::size_t begin = line.find_first_not_of(" \t\r\n\v\f", equals + 1);
    std::string directory;
    if (begin != std::string::npos)
    {
        const std::size_t end = line.find_first_of(" \t\r\n\v\f", begin);
        directory = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // The directory is the first word and the rest of the line free text, unless the next
        // word goes on a path ("out dir/"): a name cut there would put outputs elsewhere.
        const std::string path = PathCutByBlank(line.substr(begin), directory, false);
        if (!path.empty())
        {
            Fail(kControlFileError, place + kOutputKeys[key] + ": " + BlankInPathText(path));
        }
    }
    if (directory.size() > kTextBufferSize - 1)
    {
        Fail(kControlFileError, place + "directory longer than " +
                                    std::to_string(kTextBufferSize - 1) + " characters");
    }
    if (key == 2)
    {
        SetDirectory(initialStateDirectoryText, InitialStateDirectory, directory);
    }
    else
    {
        SetDirectory(defaultOutputDirectoryText, DefaultOutputDirectory, directory);
    }
    return key;
}

void defaultini::WarnOutputsBesideTheirFolder(const std::string& copyName)
{
    if (DefaultOutputDirectory == nullptr || diagnostics == nullptr)
    {
        return;
    }
    const std::string prefix = DefaultOutputDirectory;
    std::string source = copyName;
    const std::string copySuffix = ".$$$";
    if (source.size() > copySuffix.size() &&
        source.compare(source.size() - copySuffix.size(), copySuffix.size(), copySuffix) == 0)
    {
        source.resize(source.size() - copySuffix.size());
    }
    const WrittenValue written = WrittenKeyValue(source, kOutputKeys[3]);
    // Where the preprocessor changed the value it reads as a comment or a symbol's joint what the
    // user meant as part of a name.
    std::string why;
    if (written.line > 0 && written.value != prefix)
    {
        if (written.value.find('#') != std::string::npos)
        {
            why = "\"#\" begins a comment and takes the character before it along";
        }
        else if (written.value.find("//") != std::string::npos && written.value.back() == '/' &&
                 (prefix.empty() || prefix.back() != '/'))
        {
            why = "every \"//\" of the control file is removed, as it joins symbols to names";
        }
    }
    std::error_code error;
    const bool namesDirectory =
        !prefix.empty() && prefix.back() != '/' && std::filesystem::is_directory(prefix, error);
    if (why.empty() && !namesDirectory)
    {
        return;
    }
    const std::size_t slash = prefix.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "the working directory" : prefix.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    const std::string given = written.line > 0 ? written.value : prefix;
    *diagnostics << "WARNING: control file " << source
                 << (written.line > 0 ? ", line " + std::to_string(written.line) : std::string())
                 << ": " << kOutputKeys[3] << " \"" << given << "\" ";
    if (!why.empty())
    {
        *diagnostics << "is read as \"" << prefix << "\" (" << why << ")";
    }
    else
    {
        *diagnostics << "names the directory " << prefix << " but does not end with \"/\"";
    }
    *diagnostics << ": every output goes into " << directory;
    if (!base.empty())
    {
        *diagnostics << " as \"" << base << "<name>\" (etp.stat becomes " << base << "etp.stat)";
    }
    *diagnostics << ", not into " << (why.empty() ? prefix + "/" : given)
                 << "; a directory is given with \"/\" at its end" << DiagStream::kEndEntry;
}

void defaultini::ReadOutputKeyLines(const std::string& fileName)
{
    // A line of the copy holds at most 1198 characters and its line end (the preprocessor refuses
    // longer ones); each read takes at most 1199.
    char buffer[kTextBufferSize - 1];
    // Line of each key's last occurrence (0: none yet); a later one is read, the earlier said.
    long keyLines[4] = {};
    long lineNumber = LineNumberAt(controlFile, std::ftell(controlFile)) - 1;
    while (std::fgets(buffer, sizeof buffer, controlFile) != nullptr)
    {
        ++lineNumber;
        std::string line = buffer;
        const bool ended = !line.empty() && line.back() == '\n';
        // A longer line would end the scan unnoticed, dropping the keys on it and after it.
        if (!ended && std::getc(controlFile) != EOF)
        {
            Fail(kControlFileError, "error in control file " + fileName +
                                        ": a line after [output_interval] is longer than " +
                                        std::to_string(sizeof buffer - 2) +
                                        " characters: " + QuotedText(line));
        }
        if (ended)
        {
            line.pop_back();
        }
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.empty())
        {
            break;
        }
        const int key = ApplyOutputKey(fileName, line);
        if (key >= 0)
        {
            if (keyLines[key] > 0)
            {
                WarnRepeated(*diagnostics, FilePlace(fileName), kOutputKeys[key], keyLines[key],
                             lineNumber, true);
            }
            keyLines[key] = lineNumber;
        }
        // The last line of the file, even without its line end, has been taken.
        if (!ended)
        {
            break;
        }
    }
}

void defaultini::ReadOutputControl(const char* copyPath, int& intervalHours, int& stationWarnings,
                                   int& thirdValue, double& shiftMinutes, int& meteoCount,
                                   double& latitude, double& longitude, double& referenceMeridian,
                                   double& timeShift, char**& meteoNames, int& listLength,
                                   int*& listCodes)
{
    const std::string fileName = copyPath != nullptr ? copyPath : "";
    std::FILE* file = std::fopen(fileName.c_str(), "rt");
    if (file == nullptr)
    {
        Fail(kFileOpen, "Error opening " + fileName);
    }
    ScopedControlFile scoped(controlFile, file);

    FindSection("[output_interval]", true);
    const std::string intervalPlace = SectionPlace("[output_interval]");
    const int interval = ReadRequiredInt("output control");
    DropLineRest();
    // Consumers take the interval as a divisor of the hour.
    CheckRange(*diagnostics, intervalPlace, "message interval", interval,
               ValueRange{1.0, ValueRange::kNone, "h"});
    // Lines 2 to 4 are never an error: an unreadable value stays 0, a bad one is clamped. They
    // may be left out, with a WARNING: their values stay 0, and the key lines or the next section
    // that stand in their place are read as such.
    int warnings = 0;
    int third = 0;
    double minutes = 0.0;
    constexpr const char* kOptional[] = {"interpolation warnings", "third value", "min_to_int_end"};
    std::string next;
    int given = 0;
    if (ReadOptionalValue(kOptional[0], "%d", warnings, next))
    {
        ++given;
        if (ReadOptionalValue(kOptional[1], "%d", third, next))
        {
            ++given;
            given += ReadOptionalValue(kOptional[2], "%lf", minutes, next) ? 1 : 0;
        }
    }
    if (given < 3 && diagnostics != nullptr)
    {
        std::string missing;
        for (int k = given; k < 3; ++k)
        {
            missing += k == given ? "" : (k == 2 ? " and " : ", ");
            missing += kOptional[k];
        }
        *diagnostics << "WARNING: " << intervalPlace << ": "
                     << (given == 2 ? "line 4"
                                    : "lines " + std::to_string(given + 2) +
                                          (given == 1 ? " and 4" : " to 4"))
                     << " (" << missing << (given == 2 ? ") is" : ") are") << " not given: " << next
                     << " follows line " << given + 1 << "; "
                     << (given == 2 ? "it takes 0" : "they take 0") << DiagStream::kEndEntry;
    }
    WarnOutsideRange(*diagnostics, intervalPlace, "interpolation warnings", warnings,
                     kFractionRange, "taken as 1");
    warnings = warnings != 0 ? 1 : 0;
    WarnOutsideRange(*diagnostics, intervalPlace, "third value", third, kFractionRange,
                     "taken as 0");
    third = third == 1 ? 1 : 0;
    // The shift is at most a step, and no step outlasts a year; a negative shift is taken as 0.
    constexpr double kYearMinutes = 525600.0;
    CheckRange(*diagnostics, intervalPlace, "min_to_int_end", minutes,
               ValueRange{-kYearMinutes, kYearMinutes, "min"});
    if (WarnOutsideRange(*diagnostics, intervalPlace, "min_to_int_end", minutes,
                         ValueRange{0.0, kYearMinutes, "min"}, "taken as 0"))
    {
        minutes = 0.0;
    }
    ReadOutputKeyLines(fileName);
    WarnOutputsBesideTheirFolder(fileName);

    FindSection("[output_list]", true);
    // The first code may follow the count on its line.
    const int listCount = ReadRequiredInt("number of subbasins in output list");
    // Ascending subbasin codes: no more than there are codes.
    CheckRange(*diagnostics, SectionPlace("[output_list]"), "number of subbasins", listCount,
               ValueRange{0.0, kMaxZoneCode + 1.0});
    std::unique_ptr<int, FreeDeleter> codes;
    if (listCount > 0)
    {
        codes.reset(static_cast<int*>(
            AllocBuffer((static_cast<std::size_t>(listCount) + 1) * sizeof(int), 1)));
        for (int i = 1; i <= listCount; ++i)
        {
            codes.get()[i] = ReadRequiredInt("codes in output-list");
            DropLineRest();
            if (i > 1 && codes.get()[i] <= codes.get()[i - 1])
            {
                Fail(kOutputListOrder,
                     "\nError in control file: order of subbasin codes in output_list!\nif output "
                     "should be written for a specified set of subbasins,\n(specified by a "
                     "statcode of 5 for averaging in time or 6 for summing in time)\nthan the "
                     "codes has to be arranged in ascendend order\n.look in [output_list]\n");
            }
        }
    }
    else
    {
        DropLineRest();
    }
    // The key lines of [output_interval] may stand in later sections, up to an empty line.
    const std::initializer_list<std::string_view> keyLines{kOutputKeys[0], kOutputKeys[1],
                                                           kOutputKeys[2], kOutputKeys[3]};
    WarnLinesPassedOver("[output_list]", "number of subbasins", listCount, keyLines);

    FindSection("[coordinates]", true);
    const double lat = ReadRequiredDouble("geographic latitude");
    DropLineRest();
    const double lon = ReadRequiredDouble("geographic longitude");
    DropLineRest();
    const double meridian = ReadRequiredDouble("reference meridian");
    DropLineRest();
    const double shift = ReadRequiredDouble("time shift of data time to lokal time");
    DropLineRest();
    // A line doubled or added in a section of fixed lines shifts the values and leaves its last
    // line unread.
    WarnLinesPassedOver("[coordinates]", "time shift, its last line,", keyLines);
    // The sun's path follows from these: a latitude beyond the pole gives a day length without
    // meaning, and radiation and evaporation follow it silently. Time zones differ by less than a
    // day; a shift of a day or more moves the sun's path by whole days while the date stays.
    constexpr ValueRange kLatitudeRange{-90.0, 90.0, "degrees"};
    constexpr ValueRange kLongitudeRange{-180.0, 180.0, "degrees"};
    CheckRanges(*diagnostics, SectionPlace("[coordinates]"),
                {{"latitude", lat, kLatitudeRange},
                 {"longitude", lon, kLongitudeRange},
                 {"reference meridian", meridian, kLongitudeRange},
                 {"time shift of data time to local time", shift, {-24.0, 24.0, "h"}}});

    FindSection("[meteo_data_count]", true);
    const int nameCount = ReadRequiredInt("number of meteorological variables");
    DropLineRest();
    WarnLinesPassedOver("[meteo_data_count]", "number of meteorological variables, its only line,",
                        keyLines);
    // Each variable's interpolation object takes a grid of the pool; the names are allocated
    // before they are read.
    CheckRange(*diagnostics, SectionPlace("[meteo_data_count]"),
               "number of meteorological variables", nameCount,
               ValueRange{0.0, static_cast<double>(kMaxGridIndex)});

    FindSection("[meteo_names]", true);
    NameArray names;
    names.names = static_cast<char**>(
        AllocBuffer((static_cast<std::size_t>(nameCount) + 1) * sizeof(char*), 1));
    for (int i = 1; i <= nameCount; ++i)
    {
        // One character more than a name may hold, so that an overlong name shows as such.
        char name[kMeteoNameSize + 1] = {0};
        static_assert(kMeteoNameSize == 201, "the scan width below is the name limit + 1");
        const std::string what = "name " + std::to_string(i) + " in [meteo_names]";
        if (ScanOwn(what.c_str(), "%201s", name) != 1)
        {
            ControlFileError(what.c_str(), "");
        }
        DropLineRest();
        if (std::strlen(name) > kMeteoNameSize - 1)
        {
            Fail(kControlFileError, "error in control file " + fileName + ", [meteo_names]: name " +
                                        std::to_string(i) + " longer than " +
                                        std::to_string(kMeteoNameSize - 1) +
                                        " characters: " + QuotedText(name));
        }
        // A name given twice takes one variable's section twice, and the other variable is
        // missing: the sub-model that needs it would be named, not the repeated line.
        for (int k = 1; k < i; ++k)
        {
            if (std::strcmp(names.names[k], name) == 0)
            {
                Fail(kControlFileError, "error in control file, [meteo_names]: name " +
                                            std::to_string(i) + " \"" + QuotedText(name) +
                                            "\" repeats name " + std::to_string(k) +
                                            ": each variable is named once");
            }
        }
        names.names[i] = static_cast<char*>(AllocBuffer(kMeteoNameSize, 1));
        names.count = i;
        std::memcpy(names.names[i], name, std::strlen(name) + 1);
    }
    WarnLinesPassedOver("[meteo_names]", "number of names ([meteo_data_count])", nameCount,
                        keyLines);

    if (!scoped.Close())
    {
        Fail(kFileClose, "error closing " + fileName);
    }
    intervalHours = interval;
    stationWarnings = warnings;
    thirdValue = third;
    shiftMinutes = minutes;
    meteoCount = nameCount;
    latitude = lat;
    longitude = lon;
    referenceMeridian = meridian;
    timeShift = shift;
    meteoNames = names.Release();
    listLength = listCount;
    listCodes = codes.release();
}
