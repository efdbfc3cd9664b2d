/*
 * Writes time series of chosen grid points to text files, gathering the values from the MPI
 * instances. The constructor reads the control file block by block: ReadBlock collects the text,
 * ParseFileBlock and ParseEntity turn it into points, and rank 0 creates the file with its header.
 * During the run WriteSpecialOutput fills a row buffer per file, and a full buffer goes to
 * WriteRows, which combines the instances' rows on rank 0 and appends them. WriteRows is
 * collective, so the instances must make the same sequence of calls. FlushSpecialOutput writes
 * what is left and must come before ReleaseModule, which drops the buffers.
 */
#include "app/specialoutput.h"

#include <mpi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ctrlc.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/filehelpers.h"
#include "framework/gridpool.h"
#include "framework/mpidecomposition.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr const char* kSection = "Error in section [special_output]: ";
constexpr const char* kSectionHeader = "[special_output]";
// Equals what the formula in ParseFileBlock gives for zero points: 2097152 / (8 * 1 + 32) = 52428,
// rounded down.
constexpr long kEmptyFileCapacity = 52428;  // rows of a file without points
// Bytes a buffered row takes besides its values.
constexpr long kRowOverhead = 32;

// Grids that the soil, irrigation, silting-up, surface-routing and groundwater models fill per
// sub-step: their points are summed over the sub-steps of a step.
constexpr const char* kFluxNames[] = {
    "baseflow",
    "irrigation_amounts",
    "macropore_infiltration",
    "groundwater_recharge",
    "Capillar_Uprise",
    "Percolation",
    "DirectRunoffSiltingUp",
    "directflow",
    "interflow",
    "infiltration_excess",
    "total_infiltration",
    "drainage_flow",
    "river_infiltration",
    "river_exfiltration",
    "q_down",
    "SurfaceRoutingFluxes",
    "SurfaceRoutingHead",
    "SurfaceRoutingQIn",
    "SurfaceRoutingQOut",
    "gw_flow_x_",
    "gw_flow_y_",
    "gw_leakage_",
};

bool IsWordCharacter(char c)
{
    // The cast matters for characters above 127: where char is signed they are negative, and
    // std::isalnum is undefined for negative values other than EOF.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Position of word in text from position from on, standing as a word of its own: "ID" is not
// found in "IDs" or "gridID", so a header or a file name cannot hide a key.
std::size_t FindWord(std::string_view text, std::string_view word, std::size_t from)
{
    for (std::size_t p = text.find(word, from); p != std::string_view::npos;
         p = text.find(word, p + 1))
    {
        // Both neighbours are tested, and the start and end of the text count as word borders. A
        // hit inside a longer word is passed over by searching on from p + 1.
        const std::size_t end = p + word.size();
        if ((p == 0 || !IsWordCharacter(text[p - 1])) &&
            (end == text.size() || !IsWordCharacter(text[end])))
        {
            return p;
        }
    }
    return std::string_view::npos;
}

// Returns text.size() when nothing but blanks follows, so a caller has to compare the result with
// the size before it reads a character there.
std::size_t SkipBlanks(std::string_view text, std::size_t p)
{
    while (p < text.size() && IsBlank(text[p]))
    {
        ++p;
    }
    return p;
}

// The value of key: the text after the "=" that follows it, up to the next ";" (or the end of
// the text). An occurrence of the word without "=" after it is a value, not the key. With last,
// the last occurrence counts, else the first. False when the key is missing.
bool KeyValue(std::string_view text, std::string_view key, bool last, std::string& value)
{
    std::size_t found = std::string_view::npos;
    for (std::size_t p = FindWord(text, key, 0); p != std::string_view::npos;
         p = FindWord(text, key, p + 1))
    {
        // With key "filename" and the text "header = filename; filename = a.txt;" the first hit is
        // followed by ";" and is passed over; the second is followed by "=", and the value becomes
        // " a.txt".
        const std::size_t equals = SkipBlanks(text, p + key.size());
        if (equals < text.size() && text[equals] == '=')
        {
            found = equals + 1;
            if (!last)
            {
                break;
            }
        }
    }
    if (found == std::string_view::npos)
    {
        return false;
    }
    const std::size_t end = text.find(';', found);
    // A value without a closing ";" runs to the end of the text, further keys included. FirstWord
    // then cuts a single word out of it, so "header = a" followed by a line end and "filename =
    // b;" still gives "a". When the key is missing, value keeps its former content.
    value = std::string(text.substr(found, end == std::string_view::npos ? end : end - found));
    return true;
}

// The first word of a value: blanks and braces end it.
std::string FirstWord(const std::string& value)
{
    const std::size_t begin = value.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos)
    {
        return {};
    }
    // The search for the end starts at begin itself, so a value that opens with a brace gives an
    // empty word: " }" has begin 1 and end 1. Callers treat this like a missing key.
    const std::size_t end = value.find_first_of(" \t\r\n\v\f{}", begin);
    return value.substr(begin, end == std::string::npos ? end : end - begin);
}

bool ParseDouble(const std::string& token, double& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    // The whole token has to be a number: "12x" stops before its end and an empty token does not
    // move end at all. strtod also accepts "inf" and "nan", which std::isfinite turns down, and
    // errno reports a value out of range.
    return end != token.c_str() && *end == '\0' && errno == 0 && std::isfinite(value);
}

bool ParseLevel(const std::string& token, int& value)
{
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(token.c_str(), &end, 10);
    // Where long has 32 bits, errno reports a number that is too large; where it has 64 bits, the
    // explicit limits do so before the cast to int could change the value.
    if (end == token.c_str() || *end != '\0' || errno != 0 || parsed < -2147483647L ||
        parsed > 2147483647L)
    {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// One line of the control file without its line end; false at the end of the file.
bool ReadLine(std::FILE* file, std::string& line)
{
    line.clear();
    int c = 0;
    while ((c = std::getc(file)) != EOF && c != '\n')
    {
        line += static_cast<char>(c);
    }
    // A last line without a line end still counts as a line, and an empty line in the middle gives
    // true with an empty text. A carriage return stays in the line; the parsers here treat it as a
    // blank.
    return c != EOF || !line.empty();
}

bool IsBlankLine(const std::string& line)
{
    return std::all_of(line.begin(), line.end(), IsBlank);
}

}  // namespace

SpecialOutputClass::SpecialOutputClass(int& status, const SubModelArguments& args,
                                       const char* sectionName)
    : teilmodellklasse(args, sectionName, false, &status), subStepCount(args.subSteps)
{
    // Both handlers empty the list of files, so a failure in a later block leaves no half-built
    // set of outputs in the object. A failure code thrown as int passes on unchanged, while a
    // standard exception is reported as a definition error with its own text.
    ConstructOwnPart(status,
                     [this]
                     {
                         try
                         {
                             ReadDefinitions();
                         }
                         catch (int)
                         {
                             files.clear();
                             throw;
                         }
                         catch (const std::exception& e)
                         {
                             files.clear();
                             DefinitionError(e.what());
                         }
                     });
}

void SpecialOutputClass::DefinitionError(const std::string& what)
{
    // The file name may be null, and building a std::string from a null pointer is undefined, so
    // an empty text takes its place. The method does not return, which is why its callers go on
    // without a return of their own.
    Fail(kPointDefinition, std::string(kSection) + what + " (control file " +
                               (controlFileName != nullptr ? controlFileName : "") + ")");
}

void SpecialOutputClass::ReadDefinitions()
{
    // The regions tell SampleValue which instance owns a cell. They come from the decomposition
    // when it has them, else from the pool grid of that name.
    if (decomposition != nullptr && decomposition->regions != nullptr)
    {
        regions_ = decomposition->regions;
    }
    else
    {
        regions_ = gridPool[GetGridIndex("MPIRegions")].data;
    }
    if (diagnostics != nullptr)
    {
        *diagnostics << "file "
                     << "teilmod"
                     << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagStream::kEndEntry;
    }

    std::string line;
    do
    {
        if (!ReadLine(controlFile, line))
        {
            DefinitionError("the control file ends before \"numfiles\"");
        }
    } while (IsBlankLine(line));
    std::string value;
    if (!KeyValue(line, "numfiles", false, value))
    {
        DefinitionError("\"numfiles = <count>;\" expected, found \"" + line + "\"");
    }
    int count = 0;
    const std::size_t begin = value.find_first_not_of(" \t\r\v\f");
    const std::size_t end = value.find_last_not_of(" \t\r\v\f");
    // strtol skips blanks in front of a number but not behind it, and ParseLevel refuses anything
    // left over, so the value is trimmed on both sides first. "numfiles = 3 ;" gives "3", while "3
    // files" is an error.
    const std::string number =
        begin == std::string::npos ? std::string() : value.substr(begin, end - begin + 1);
    if (!ParseLevel(number, count))
    {
        DefinitionError("the number of files is not a count: \"" + line + "\"");
    }
    CheckRange(*diagnostics, SectionPlace(kSectionHeader), "numfiles", count, kNonNegativeRange,
               kPointDefinition);
    numfiles = count;
    // Blocks are added as they are read: a count beyond the blocks given ends at the first
    // missing one instead of claiming memory for all of them first.
    for (int f = 1; f <= numfiles; ++f)
    {
        const std::string block = ReadBlock(f);
        files.push_back(ParseFileBlock(block, f));
        // The header is written as soon as its block is parsed. An error in block 3 therefore
        // comes after files 1 and 2 have been created anew.
        if (rank == 0)
        {
            WriteFileHeader(files.back());
        }
    }
}

std::string SpecialOutputClass::ReadBlock(int fileNumber)
{
    const std::string where = "file block " + std::to_string(fileNumber);
    std::string line;
    do
    {
        if (!ReadLine(controlFile, line))
        {
            DefinitionError("the control file ends before " + where);
        }
    } while (IsBlankLine(line));
    // Braces are counted one by one, so that a block or entity written on one line closes where
    // its braces do. The opening line opens the block even when its brace is missing.
    auto balance = [](const std::string& text)
    {
        return static_cast<int>(std::count(text.begin(), text.end(), '{')) -
               static_cast<int>(std::count(text.begin(), text.end(), '}'));
    };
    const bool opens = line.find('{') != std::string::npos;
    // The depth counts the braces still open. The lines "{", "entity {", "Level = 1; }" and "}"
    // take it through 1, 2, 1 and 0, and the block ends with the last of them.
    int depth = opens ? balance(line) : 1;
    std::string block = line + "\n";
    while (depth > 0 || block.find('}') == std::string::npos)
    {
        if (!ReadLine(controlFile, line))
        {
            DefinitionError("the control file ends inside " + where);
        }
        // Lines are taken whole, so text behind the closing brace on the same line stays with this
        // block, and the next block has to begin on a new line. The line end is put back because
        // it separates words and list items.
        block += line + "\n";
        depth += balance(line);
    }
    return block;
}

SpecialOutputFile SpecialOutputClass::ParseFileBlock(const std::string& block, int fileNumber)
{
    const std::string where = "file block " + std::to_string(fileNumber);
    // Entities are the word "entity" followed by a pair of braces; the rest of the block holds
    // the file's own keys.
    std::vector<std::string> entityTexts;
    std::string outer;
    std::size_t outerStart = 0;
    for (std::size_t p = FindWord(block, "entity", 0); p != std::string::npos;)
    {
        const std::size_t open = SkipBlanks(block, p + 6);
        if (open >= block.size() || block[open] != '{')
        {
            p = FindWord(block, "entity", p + 6);
            continue;
        }
        // An entity ends at the first closing brace after its opening one, so braces cannot be
        // nested inside it.
        const std::size_t close = block.find('}', open);
        if (close == std::string::npos)
        {
            DefinitionError("entity " + std::to_string(entityTexts.size() + 1) + " of " + where +
                            " has no closing \"}\"");
        }
        // Cutting the entities out of the outer text keeps their contents from being searched for
        // the keys of the file. A "header = x" inside an entity thus cannot stand in for the
        // missing header of its file.
        outer += block.substr(outerStart, p - outerStart);
        entityTexts.push_back(block.substr(open + 1, close - open - 1));
        outerStart = close + 1;
        p = FindWord(block, "entity", outerStart);
    }
    outer += block.substr(outerStart);

    SpecialOutputFile file;
    std::string value;
    for (const char* key : {"header", "filename"})
    {
        std::string word;
        if (KeyValue(outer, key, false, value))
        {
            word = FirstWord(value);
        }
        if (word.empty())
        {
            DefinitionError(where + " has no \"" + key + "\"");
        }
        (std::strcmp(key, "header") == 0 ? file.header : file.filename) = word;
    }
    // The name as given is kept for the message, since file.filename is the variable that receives
    // the directory.
    const std::string configured = file.filename;
    if (!PrependDirectory(DefaultOutputDirectory, file.filename))
    {
        DefinitionError("the file name " + configured + " of " + where +
                        " with the output directory is longer than " +
                        std::to_string(kMaxNameLength) + " characters");
    }

    for (const std::string& text : entityTexts)
    {
        file.entities.push_back(ParseEntity(text, fileNumber));
        file.pointCount += file.entities.back().pointCount;
    }
    // A row takes 8 bytes for each of its P + 1 values plus the overhead. With 3 points that is 8
    // * 4 + 32 = 64 bytes, and 2097152 / 64 = 32768 rows fit. With very many points the quotient
    // would be 0, so at least one row is kept.
    file.capacity = file.entities.empty()
                        ? kEmptyFileCapacity
                        : std::max(1L, kBufferBytes / (8L * (file.pointCount + 1) + kRowOverhead));
    // Rows and positions count from 1, hence one more of each than is used. With 3 points a row
    // spans 4 values, and position 1 of row 2 lies at index 2 * 4 + 1 = 9.
    file.rowDates.assign(static_cast<std::size_t>(file.capacity) + 1, SpecialOutputDate{});
    file.rowValues.assign((static_cast<std::size_t>(file.capacity) + 1) * (file.pointCount + 1),
                          0.0);
    file.reduced.assign(static_cast<std::size_t>(file.pointCount) + 1, 0.0);
    file.bufferedRows = 0;
    file.newRow = true;
    return file;
}

SpecialOutputEntity SpecialOutputClass::ParseEntity(const std::string& text, int fileNumber)
{
    SpecialOutputEntity entity;
    const std::string where = "an entity of file block " + std::to_string(fileNumber);
    std::string value;
    for (const char* key : {"ID", "Symbol"})
    {
        std::string word;
        if (KeyValue(text, key, false, value))
        {
            word = FirstWord(value);
        }
        if (word.empty())
        {
            DefinitionError(where + " has no \"" + key + "\"");
        }
        (std::strcmp(key, "ID") == 0 ? entity.ID : entity.Symbol) = word;
    }

    // Lists are separated by blanks, tabs, line ends, commas and semicolons; every item must be
    // a number, so that a stray item cannot become a point or a level.
    auto items = [&](const char* key)
    {
        std::vector<std::string> tokens;
        // Lists take the last occurrence of their key, unlike ID and Symbol, which take the first.
        // A missing key gives an empty list, so an entity with neither Xcoords nor Ycoords is
        // accepted with zero points.
        if (KeyValue(text, key, true, value))
        {
            SplitString(value, " \t\r\n\v\f;,", tokens, false);
        }
        return tokens;
    };
    auto notANumber = [&](const char* key, const std::string& token)
    {
        DefinitionError("\"" + token + "\" in " + key + " of entity " + entity.ID +
                        " is not a number");
    };
    for (const char* key : {"Xcoords", "Ycoords"})
    {
        std::vector<double>& list = key[0] == 'X' ? entity.Xcoords : entity.Ycoords;
        for (const std::string& token : items(key))
        {
            double number = 0.0;
            if (!ParseDouble(token, number))
            {
                notANumber(key, token);
            }
            list.push_back(number);
        }
    }
    for (const std::string& token : items("Level"))
    {
        int level = 0;
        if (!ParseLevel(token, level))
        {
            notANumber("Level", token);
        }
        // Levels of a stack count from 1 (the top layer); a point at another level samples no
        // value.
        WarnOutsideRange(*diagnostics, SectionPlace(kSectionHeader) + ", entity " + entity.ID,
                         "Level (point " + std::to_string(entity.Level.size()) + ")", level,
                         ValueRange{1.0, ValueRange::kNone}, "the point gives no value");
        entity.Level.push_back(level);
    }

    // The loops below run over the number of X coordinates and read both lists with the same
    // index, so the lengths have to agree before they start.
    if (entity.Xcoords.size() != entity.Ycoords.size())
    {
        Fail(kPointCoordinates,
             std::string(kSection) +
                 "count of X coordinates dos not match the number of Y coordinates for entity " +
                 entity.ID);
    }
    // SampleValue and WriteFileHeader read Level[i] for each point as soon as the list is not
    // empty, so a partly filled list would be read past its end.
    if (!entity.Level.empty() && entity.Level.size() != entity.Xcoords.size())
    {
        Fail(kPointLevels,
             std::string(kSection) +
                 "number of levels dos not match the number of X and Y coordinates for entity " +
                 entity.ID + ". EIther each point has a level or none has.");
    }
    const std::size_t count = entity.Xcoords.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        const double x = entity.Xcoords[i];
        // With xllcorner 0 and cellsize 100, x = 250 gives ceil(2.5) = column 3. A point on the
        // border between two columns, such as x = 200, belongs to the left one, and x = 0 gives
        // column 0 and is refused.
        const double column = std::ceil((x - xllcorner) / cellsize);
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused too. The test comes before the cast because converting a double that does not
        // fit an int is undefined.
        if (!(column >= 1.0 && column <= ncols))
        {
            Fail(kPointOutside, std::string(kSection) + "x-coordinate " + NumberText(x) +
                                    ", defined as point " + std::to_string(i) + " for entity " +
                                    entity.ID + ", is located outside the actual grid.");
        }
        entity.columns.push_back(static_cast<int>(column));
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        const double y = entity.Ycoords[i];
        // Rows count from the top of the grid.
        const double row = nrows - std::floor((y - yllcorner) / cellsize);
        // With 10 rows, yllcorner 0 and cellsize 100, y = 250 gives 10 - floor(2.5) = row 8. A
        // point on a border between rows belongs to the upper one, and the top edge y = 1000 gives
        // row 0 and is refused.
        if (!(row >= 1.0 && row <= nrows))
        {
            Fail(kPointOutside, std::string(kSection) + "y-coordinate " + NumberText(y) +
                                    ", defined as point " + std::to_string(i) + " for entity " +
                                    entity.ID + ", is located outside the actual grid.");
        }
        entity.rows.push_back(static_cast<int>(row));
    }
    entity.pointCount = static_cast<int>(count);
    entity.gridIndex = FindGrid(entity.ID.c_str(), true);
    if (entity.gridIndex == 0)
    {
        // A name no grid carries writes -9999 in every column of the entity, which reads as
        // missing data: most likely the name is misspelt, or its sub-model is switched off.
        *diagnostics << "WARNING: " << SectionPlace(kSectionHeader) << ", file block " << fileNumber
                     << ", entity " << entity.ID << ": no grid of the model is named "
                     << QuotedText(entity.ID) << ": its " << count
                     << " point(s) are written as -9999" << DiagStream::kEndEntry;
    }
    // A listed name counts wherever it occurs in the ID, so a grid called "gw_leakage_2" is a flux
    // through "gw_leakage_". With a single sub-step there is nothing to sum, and the grid is
    // sampled after the step like the others.
    entity.isFlux =
        subStepCount > 1 &&
        std::any_of(std::begin(kFluxNames), std::end(kFluxNames),
                    [&](const char* name) { return entity.ID.find(name) != std::string::npos; });
    return entity;
}

void SpecialOutputClass::WriteFileHeader(const SpecialOutputFile& file)
{
    CreateParentDirectories(diagnostics, file.filename);
    // Mode "w" empties a file left from an earlier run; WriteRows later opens the same file for
    // appending. The first line names the points by column and row, the second holds the header
    // word, the third names the points by their coordinates.
    std::FILE* out = std::fopen(file.filename.c_str(), "w");
    if (out == nullptr)
    {
        Fail(kPointLevels, "error opening file for special output of file\n" + file.filename +
                               "\n-> check file name, disk space or user rights");
    }
    bool ok = std::fprintf(out, "YY\tMM\tDD\tHH") >= 0;
    for (const SpecialOutputEntity& entity : file.entities)
    {
        for (int i = 0; i < entity.pointCount; ++i)
        {
            // The call stands in front of "&& ok" so that it is made even after an earlier
            // failure, while ok keeps the memory of that failure.
            ok = std::fprintf(out, "\t%s/%d/%d", entity.Symbol.c_str(), entity.columns[i],
                              entity.rows[i]) >= 0 &&
                 ok;
            if (!entity.Level.empty())
            {
                ok = std::fprintf(out, "/%d", entity.Level[i]) >= 0 && ok;
            }
        }
    }
    ok = std::fprintf(out, "\n%s\nYY\tMM\tDD\tHH", file.header.c_str()) >= 0 && ok;
    for (const SpecialOutputEntity& entity : file.entities)
    {
        for (int i = 0; i < entity.pointCount; ++i)
        {
            ok = std::fprintf(out, "\t%s/%lg/%lg", entity.Symbol.c_str(), entity.Xcoords[i],
                              entity.Ycoords[i]) >= 0 &&
                 ok;
            if (!entity.Level.empty())
            {
                ok = std::fprintf(out, "/%d", entity.Level[i]) >= 0 && ok;
            }
        }
    }
    ok = std::fprintf(out, "\n") >= 0 && ok;
    ok = std::ferror(out) == 0 && ok;
    if (std::fclose(out) != 0)
    {
        Fail(kFileClose, "error closing " + file.filename);
    }
    if (!ok)
    {
        WriteError(file.filename.c_str(), kWriteError);
    }
}

double SpecialOutputClass::SampleValue(const SpecialOutputEntity& entity, std::size_t point) const
{
    const int r = entity.rows[point];
    const int c = entity.columns[point];
    const double* regionRow = regions_ != nullptr ? regions_[r] : nullptr;
    // Without region data the owner becomes -1, which matches no rank, so the point has no value
    // on this instance.
    const double owner = regionRow != nullptr ? regionRow[c] : -1.0;
    if (owner != rank || entity.gridIndex == 0)
    {
        return kNoValue;
    }
    const GridPoolEntry& grid = gridPool[entity.gridIndex];
    const bool own = r >= firstRow && r <= lastRow && c >= 1 && c <= ncols;
    // A level is used where the grid has a stack and the entity lists levels. In the other cases
    // the plain grid is read, and levels given for a grid without a stack have no effect.
    if (grid.stack != nullptr && !entity.Level.empty())
    {
        const int level = entity.Level[point];
        if (!own || level < 1 || level > grid.levelCount || grid.stack[r] == nullptr ||
            grid.stack[r][c] == nullptr)
        {
            return kNoValue;
        }
        return grid.stack[r][c][level];
    }
    if (!own || grid.data == nullptr || grid.data[r] == nullptr)
    {
        return kNoValue;
    }
    return grid.data[r][c];
}

void SpecialOutputClass::WriteSpecialOutput(long hour, long day, long month, long year,
                                            bool subStepCall, int k)
{
    for (SpecialOutputFile& file : files)
    {
        // The first call of a step opens the row and sets its date; dates passed by later calls of
        // the same step are ignored. With sub-steps the row therefore carries the date given with
        // the first of them.
        if (file.newRow)
        {
            ++file.bufferedRows;
            file.rowDates[file.bufferedRows] = {year, month, day, hour};
            file.newRow = false;
        }
        const long row = file.bufferedRows;
        int p = 1;
        for (const SpecialOutputEntity& entity : file.entities)
        {
            if (subStepCall && !entity.isFlux)
            {
                // The positions of a skipped entity are still passed over, so each point keeps its
                // column in the row whichever entities are sampled.
                p += entity.pointCount;
                continue;
            }
            for (int i = 0; i < entity.pointCount; ++i)
            {
                const double value = SampleValue(entity, static_cast<std::size_t>(i));
                double& stored = file.Value(row, p + i);
                // A missing value replaces whatever is stored, so no sum is built on -9999. For a
                // flux the call after the step changes nothing else and leaves the finished sum in
                // place.
                if (value == kNoValue || !entity.isFlux)
                {
                    stored = value;
                }
                else if (subStepCall)
                {
                    // The first sub-step assigns instead of adding, because row storage is reused
                    // and still holds an older sum. Values 2, 3 and 4 in sub-steps 1 to 3 give 2,
                    // 5 and 9.
                    stored = k <= 1 ? value : stored + value;
                }
            }
            p += entity.pointCount;
        }
        // The call with k 0 completes the row, so a buffer is written here and not between
        // sub-steps, when sums are still growing.
        if (k == 0)
        {
            if (file.bufferedRows >= file.capacity && file.bufferedRows > 0)
            {
                WriteRows(file);
            }
            file.newRow = true;
        }
    }
}

void SpecialOutputClass::WriteRows(SpecialOutputFile& file)
{
    CtrlCIgnored ctrlC(ArmCtrlC);
    std::FILE* out = nullptr;
    if (rank == 0)
    {
        if (diagnostics != nullptr)
        {
            *diagnostics << "write " << file.filename << DiagStream::kEndEntry;
        }
        out = std::fopen(file.filename.c_str(), "a+");
        if (out == nullptr)
        {
            Fail(kAppendOpen, "\nerror opening file " + file.filename);
        }
    }
    bool ok = true;
    // Each row is one collective reduction, so bufferedRows and pointCount have to be equal on the
    // instances; otherwise the calls would not pair up and the run could hang.
    for (long row = 1; row <= file.bufferedRows; ++row)
    {
        const SpecialOutputDate& date = file.rowDates[row];
        if (rank == 0)
        {
            ok = std::fprintf(out, "%ld\t%ld\t%ld\t%ld", date.year, date.month, date.day,
                              date.hour) >= 0 &&
                 ok;
        }
        // A point's owner holds its value, every other instance -9999.
        MPI_Reduce(file.rowValues.data() + row * (file.pointCount + 1) + 1, file.reduced.data() + 1,
                   file.pointCount, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
        if (rank == 0)
        {
            for (int p = 1; p <= file.pointCount; ++p)
            {
                ok = std::fprintf(out, "\t%g", file.reduced[p]) >= 0 && ok;
            }
            ok = std::fprintf(out, "\n") >= 0 && ok;
        }
    }
    if (rank == 0)
    {
        // The error flag belongs to the open stream and has to be read before fclose. The result
        // of fclose is tested as well, because buffered text may reach the disk only then.
        ok = std::ferror(out) == 0 && ok;
        if (std::fclose(out) != 0)
        {
            Fail(kFileClose, "error closing " + file.filename);
        }
        if (!ok)
        {
            WriteError(file.filename.c_str(), kWriteError);
        }
        if (diagnostics != nullptr)
        {
            *diagnostics << "(" << (8L * file.pointCount + kRowOverhead) * file.bufferedRows
                         << " of " << kBufferBytes << " buffer-bytes)" << DiagStream::kEndEntry;
        }
    }
    // Only the count is reset; dates and values stay in storage and are overwritten as new rows
    // are opened.
    file.bufferedRows = 0;
}

// Belongs after a completed step: WriteRows sets the count back to 0 but leaves newRow alone, and
// it is the call with k 0 that makes the next sample open a new row.
void SpecialOutputClass::FlushSpecialOutput()
{
    for (SpecialOutputFile& file : files)
    {
        if (file.bufferedRows > 0)
        {
            WriteRows(file);
        }
    }
}

void SpecialOutputClass::ReleaseModule()
{
    files.clear();
    // clear() already frees the entities and row buffers of each file; this asks the vector to
    // give back its own storage too.
    files.shrink_to_fit();
    modelobject::ReleaseModule();
}
