#include "app/tracer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/scopedcontrolfile.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"
#include "framework/zonalstatistic.h"

namespace
{

constexpr const char* kWhiteSpace = " \t\r\n\v\f";
// How much of an overlong text a message quotes (characters).

bool FitsTextBuffer(const char* text)
{
    return text == nullptr ||
           strnlen(text, modelobject::kTextBufferSize) < modelobject::kTextBufferSize;
}

// The words of line from position from on, as white space separates them.
std::vector<std::string> WordsFrom(const std::string& line, std::size_t from)
{
    std::vector<std::string> words;
    std::size_t at = line.find_first_not_of(kWhiteSpace, from);
    while (at != std::string::npos)
    {
        const std::size_t end = std::min(line.find_first_of(kWhiteSpace, at), line.size());
        words.push_back(line.substr(at, end - at));
        at = line.find_first_not_of(kWhiteSpace, end);
    }
    return words;
}

bool HasWord(const std::vector<std::string>& words, const char* word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A word that holds the kind word without being it ("nonradioactive", "radioactive,"): what the
// user most likely meant; empty when there is none.
std::string NearWord(const std::vector<std::string>& words, const char* word)
{
    for (const std::string& w : words)
    {
        if (w.find(word) != std::string::npos)
        {
            return w;
        }
    }
    return {};
}

// Position just after the "=" that follows the key at keyPosition, blanks and tabs between them
// allowed; npos when the key is followed by anything else. An "=" further on belongs to another
// key and must not lend its value.
std::size_t AfterEquals(const std::string& line, std::size_t keyPosition, std::size_t keyLength)
{
    const std::size_t at = line.find_first_not_of(" \t", keyPosition + keyLength);
    return at != std::string::npos && line[at] == '=' ? at + 1 : std::string::npos;
}

}  // namespace

tracer_ini_class::tracer_ini_class(int& status, DiagStream* diag, const char* controlFileCopy,
                                   int& tracerCount, TracerDefinition*& tracers, bool asciiGrids,
                                   bool doubleGrids, const char* initialStates,
                                   const char* outputDirectory, std::int64_t* cells,
                                   std::vector<HaloRun>* sends, std::vector<HaloRun>* receives,
                                   int spinUpMode, HydrologicResponseUnit* units)
    // An overlong name is refused below, where it becomes the status instead of a throw.
    : modelobject(diag, FitsTextBuffer(controlFileCopy) ? controlFileCopy : nullptr, asciiGrids,
                  doubleGrids, initialStates, outputDirectory, cells, sends, receives, spinUpMode,
                  units)
{
    status = 0;
    try
    {
        SetModuleName(kModuleName);
        if (!FitsTextBuffer(controlFileCopy))
        {
            Fail(kFileOpen, "control-file name longer than " + std::to_string(kTextBufferSize - 1) +
                                " characters: " + QuotedText(controlFileCopy));
        }
        ReadTracers();
        tracerCount = count_;
        tracers = count_ > 0 ? table_.data() : nullptr;
    }
    catch (int code)
    {
        status = code;
    }
    catch (...)
    {
        status = kConstructorException;
    }
    if (status != 0)
    {
        count_ = 0;
        table_.clear();
    }
}

void tracer_ini_class::ReleaseModule()
{
    count_ = 0;
    std::vector<TracerDefinition>().swap(table_);
    modelobject::ReleaseModule();
}

void tracer_ini_class::Log(const std::string& text)
{
    if (diagnostics != nullptr)
    {
        *diagnostics << text << DiagStream::kEndEntry;
    }
}

void tracer_ini_class::ReadTracers()
{
    const std::string fileName = controlFileName;
    std::FILE* file = std::fopen(fileName.c_str(), "rt");
    if (file == nullptr)
    {
        Fail(kFileOpen, "error opening " + fileName);
    }
    ScopedControlFile scoped(controlFile, file);

    FindSection("[substance_transport]", true);
    int count = 0;
    const std::string label = std::string(" number of tracers in ") + moduleName;
    // Decimal, as every count: "%i" would read "010" as 8 and take "0x" for a hexadecimal prefix.
    ReadValue(controlFile, "%d", &count, label.c_str(), lineBuffer);
    if (count > kMaxTracers)
    {
        Fail(kTooManyTracers,
             "not more than 9 tracer species are allowed at one time (they need a very lot of "
             "memory!)");
    }
    CheckRange(*diagnostics, SectionPlace("substance_transport"), "number of tracers", count,
               kNonNegativeRange);
    if (count > 0)
    {
        table_.assign(static_cast<std::size_t>(count) + 1, TracerDefinition{});
    }
    for (int i = 1; i <= count; ++i)
    {
        Log("reading parameters for tracer " + std::to_string(i) + " ...");
        std::string line;
        bool any = false;
        int c = 0;
        while ((c = std::getc(controlFile)) != EOF)
        {
            any = true;
            if (c == '\n')
            {
                break;
            }
            line.push_back(static_cast<char>(c));
            // The rest of a longer line would otherwise be read as the next tracer.
            if (line.size() > kMaxTracerLine)
            {
                Fail(kTracerParameters, "error reading parameters for tracer " + std::to_string(i) +
                                            ": its line is longer than " +
                                            std::to_string(kMaxTracerLine) + " characters");
            }
        }
        if (!any)
        {
            Fail(kTracerParameters, "error reading parameters for tracer " + std::to_string(i) +
                                        ": the control file ends before its line\n(may be, the "
                                        "number of tracers (" +
                                        std::to_string(count) + ") is wrong?");
        }
        ReadTracer(i, count, line);
        Log("done.");
        // The sub-models bind the tracers' grids by number, not by name: a reordered line takes
        // the concentrations of rain meant for another substance.
        const std::size_t first = line.find_first_not_of(kWhiteSpace);
        const std::string written = line.substr(
            first, std::min(line.find_first_of(kWhiteSpace, first), line.size()) - first);
        Log("tracer " + std::to_string(i) + " is " + written +
            ": its concentration in precipitation is the grid "
            "concflux_tracer_" +
            std::to_string(i) + "_input");
    }
    WarnLinesPassedOver("[substance_transport]", "number of tracers", count);
    if (!scoped.Close())
    {
        Fail(kFileClose, "error closing " + fileName);
    }
    count_ = count;
}

void tracer_ini_class::ReadTracer(int i, int count, const std::string& line)
{
    TracerDefinition& tracer = table_[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    const std::string place = SectionPlace("substance_transport") + ", tracer " + n;
    const char* text = line.c_str();
    auto fail = [&](const std::string& what) { Fail(kTracerParameters, what); };

    // Name: the first three characters of the first word, '_'-padded, A to Z in lower case.
    const std::size_t begin = line.find_first_not_of(kWhiteSpace);
    if (begin == std::string::npos)
    {
        fail("error reading parameters for tracer " + n +
             ": no name on its line\n(may be, the "
             "number of tracers (" +
             std::to_string(count) + ") is wrong?");
    }
    const std::size_t wordEnd = std::min(line.find_first_of(kWhiteSpace, begin), line.size());
    std::string name = line.substr(begin, std::min<std::size_t>(wordEnd - begin, 3));
    name.resize(3, '_');
    for (char& c : name)
    {
        if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (int k = 1; k < i; ++k)
    {
        if (table_[static_cast<std::size_t>(k)].name == name)
        {
            Fail(kTracerNameClash,
                 "\n----------- ERROR in substance_transport ---------\n\nsubstance #" + n +
                     " and substance #" + std::to_string(k) +
                     " have the same\nfirst 3 chars (lowercase) in its name (" + name + " <-> " +
                     table_[static_cast<std::size_t>(k)].name +
                     ")\n\n--------------------------------------------------\n");
        }
    }
    tracer.name = name;

    // A keyed number: the key, "=" right after it, a number; returns the number and the position
    // after it.
    auto keyedNumber = [&](const char* key, const std::string& unreadable)
    {
        const std::size_t position = line.find(key);
        if (position == std::string::npos)
        {
            fail("error reading parameters for tracer " + n + ":\nneed a key word \"" + key +
                 " = xxxx\"");
        }
        const std::size_t at = AfterEquals(line, position, std::strlen(key));
        if (at == std::string::npos)
        {
            fail("error reading " + std::string(key) + " for tracer " + n + ": no \"" + key +
                 " =\" found!");
        }
        double value = 0.0;
        int used = 0;
        if (std::sscanf(text + at, "%lf%n", &value, &used) != 1)
        {
            fail(unreadable);
        }
        // A letter after the number is its unit ("0.2g/l"); a decimal comma would leave the
        // number's whole part alone.
        const std::size_t after = at + static_cast<std::size_t>(used);
        if (TextGluedToNumber(std::string_view(line).substr(after)) == GluedToNumber::DecimalComma)
        {
            const std::size_t first = line.find_first_not_of(kWhiteSpace, at);
            const std::size_t last = std::min(line.find_first_of(kWhiteSpace, after), line.size());
            fail("error in " + place + ": " + key + " \"" + line.substr(first, last - first) +
                 "\" holds a decimal comma; a number takes a decimal point");
        }
        return std::make_pair(value, at + static_cast<std::size_t>(used));
    };
    auto wordAt = [&](std::size_t at)
    {
        const std::size_t first = line.find_first_not_of(kWhiteSpace, at);
        if (first == std::string::npos)
        {
            return std::string();
        }
        const std::size_t last = std::min(line.find_first_of(kWhiteSpace, first), line.size());
        return line.substr(first, last - first);
    };

    // The kind words stand as words of their own after the name: a word that only holds one
    // ("nonradioactive" holds "radioactive") would be read as the opposite kind.
    const std::vector<std::string> words = WordsFrom(line, wordEnd);
    const auto readHere = [&](const char* word)
    {
        const std::string near = NearWord(words, word);
        return near.empty() ? std::string() : "\nread here: \"" + QuotedText(near) + "\"";
    };
    if (HasWord(words, "non_radioactive"))
    {
        tracer.radioactive = 0;
        tracer.halfTime = -9999.0;
    }
    else if (HasWord(words, "radioactive"))
    {
        tracer.radioactive = 1;
        const std::size_t position = line.find("half_time");
        if (position == std::string::npos)
        {
            fail("error in tracer_info_table tracer " + n +
                 ": need a \"half_time = xxxx d\" sequence!");
        }
        if (AfterEquals(line, position, 9) == std::string::npos)
        {
            fail("error reading half_time for tracer " + n + ": no \"half_time =\" found!");
        }
        const auto [halfTime, end] =
            keyedNumber("half_time", "error reading half_time for tracer " + n);
        if (wordAt(end) != "d")
        {
            fail("error reading half_time for tracer " + n + ": no \"d\" for measure found!");
        }
        // A half time below a second decays everything within any step (and 1e-300 d
        // overflows the decay rate), NaN nothing at all: neither is a transported substance.
        constexpr ValueRange kHalfTime{1e-5, ValueRange::kNone, "d"};  // 0.864 s
        CheckRange(*diagnostics, place, "half_time", halfTime, kHalfTime, kTracerParameters);
        tracer.halfTime = halfTime;
    }
    else
    {
        fail("error reading parameters for tracer " + n +
             ":\n need a key word \"radioactive\" or \"non_radioactive\"\n(may be, the number "
             "of tracers (" +
             std::to_string(count) + ") is wrong?\n" + readHere("radioactive"));
    }

    if (HasWord(words, "non_evaporating"))
    {
        tracer.evaporating = 0;
    }
    else if (HasWord(words, "evaporating"))
    {
        tracer.evaporating = 1;
    }
    else
    {
        fail("error reading parameters for tracer " + n +
             ":\n need a key word \"evaporating\" or \"non_evaporating\"\n(may be, the number "
             "of tracers (" +
             std::to_string(count) + ") is wrong?" + readHere("evaporating"));
    }

    tracer.minConc = keyedNumber("min_conc", "error reading min_conc for tracer " + n).first;

    // A max_conc without its number is refused like an unreadable min_conc, never taken as 0.
    const auto [maxConc, unitAt] =
        keyedNumber("max_conc", "error reading max_conc for tracer " + n);
    const std::string unit = wordAt(unitAt);
    if (!unit.empty() && unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg")
    {
        fail("error reading max_conc for tracer " + n +
             ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread "
             "here: " +
             QuotedText(unit));
    }
    tracer.maxConc = maxConc;

    tracer.soilIni = keyedNumber("soilini", "error reading soilini for tracer " + n + "!").first;
    tracer.gwIni = keyedNumber("gwini", "error reading gwini for tracer " + n + "!").first;
    // Concentrations and their limits are amounts per water: never negative, NaN or infinite.
    const struct
    {
        const char* key;
        double value;
    } concentrations[] = {{"min_conc", tracer.minConc},
                          {"max_conc", tracer.maxConc},
                          {"soilini", tracer.soilIni},
                          {"gwini", tracer.gwIni}};
    for (const auto& c : concentrations)
    {
        CheckRange(*diagnostics, place, c.key, c.value, kNonNegativeRange, kTracerParameters);
    }
    // The concentrations are kept between the two limits: limits upside down hold none.
    CheckRange(*diagnostics, place, "min_conc", tracer.minConc, ValueRange{0.0, tracer.maxConc},
               "it must not exceed max_conc", kTracerParameters);

    // "statcode =" and the other keys below stand exactly so, one blank before the "=".
    auto keyAt = [&](const std::string& word)
    {
        const std::size_t position = line.find(word + " =");
        if (position == std::string::npos)
        {
            fail("error reading " + word + " for tracer " + n + ":\nneed a key word \"" + word +
                 " = xxxx\"");
        }
        return position + word.size() + 2;
    };
    auto keyedInt = [&](const std::string& word)
    {
        int value = 0;
        if (std::sscanf(text + keyAt(word), "%d", &value) != 1)
        {
            fail("error reading " + word + " for tracer " + n + "!");
        }
        return value;
    };
    auto keyedWord = [&](const std::string& word)
    {
        std::string value = wordAt(keyAt(word));
        if (value.empty())
        {
            fail("error reading " + word + " for tracer " + n + "!");
        }
        if (value.size() > kMaxTracerText)
        {
            fail("error reading " + word + " for tracer " + n + ": longer than " +
                 std::to_string(kMaxTracerText) + " characters: " + QuotedText(value));
        }
        return value;
    };
    tracer.statCode = keyedInt("statcode");
    CheckStatisticCode(*diagnostics, place, "statcode", tracer.statCode, kTracerParameters);
    tracer.gridCode = keyedInt("gridcode");
    tracer.gridCode =
        TakeWriteCode(*diagnostics, place, "gridcode", tracer.gridCode, kTracerParameters);
    tracer.path = keyedWord("path");
    tracer.statExt = keyedWord("statext");
    tracer.gridExt = keyedWord("gridext");
}
