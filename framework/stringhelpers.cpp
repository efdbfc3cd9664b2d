/*
 * Small text routines for reading control files and building file names and messages: splitting
 * lines, putting a directory in front of a name, reading from an open stream, and telling a path
 * that a blank cut from free text or a unit. They keep no state between calls; results go back
 * through the return value or the string, vector or buffer passed in. The stream readers share the
 * file position, so the order in which a caller uses them decides what each sees. PathCutByBlank
 * rests on BlankCutsPath, which in turn asks the unit helpers whether a word with a slash is a
 * unit.
 */
#include "framework/stringhelpers.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// Each round takes one token starting at p, then looks for the next start from end + 1, so the
// character at end is passed over unseen. The vector is not cleared, and the returned size counts
// what it held before.
int SplitString(std::string_view text, std::string_view delimiters,
                std::vector<std::string>& tokens, bool keepEmptyLast)
{
    constexpr std::size_t npos = std::string_view::npos;
    bool quotesDelimit = delimiters.find('"') != npos;
    std::size_t p = text.find_first_not_of(delimiters);
    // With delimiter "," the text ",," gives two empty tokens: one from the loop, which starts
    // here at position 0, and one from the trailing-delimiter rule at the end. An empty text
    // leaves p at npos, skips the loop and gets just the latter.
    if (p == npos && keepEmptyLast)
    {
        // Delimiters only: the first of them yields an empty token.
        p = text.find_first_of(delimiters);
    }
    while (p < text.size())
    {
        std::size_t end = npos;  // one past the token
        bool unclosed = false;
        if (text[p] == '"' && !quotesDelimit)
        {
            std::size_t q = p + 1;
            for (; q < text.size(); ++q)
            {
                // A backslash before q lies after the opening quote, so q - 2 is within the token.
                bool escaped = text[q - 1] == '\\' && text[q - 2] != '\\';
                if (text[q] == '"' && !escaped)
                {
                    break;
                }
            }
            // Without a closing quote the token takes the rest of the text, delimiters included;
            // otherwise end lies one past the closing quote, so the quotes stay in the token.
            unclosed = q >= text.size();
            end = unclosed ? text.size() : q + 1;
        }
        else
        {
            end = text.find_first_of(delimiters, p);
            if (end == npos)
            {
                end = text.size();
            }
        }
        tokens.emplace_back(text.substr(p, end - p));
        if (unclosed)
        {
            break;
        }
        p = text.find_first_not_of(delimiters, end + 1);
    }
    bool endsWithDelimiter = text.empty() || delimiters.find(text.back()) != npos;
    if (keepEmptyLast && endsWithDelimiter)
    {
        tokens.emplace_back();
    }
    return static_cast<int>(tokens.size());
}

int FindSubstring(std::string_view text, std::string_view pattern)
{
    std::size_t at = text.find(pattern);
    return at == std::string_view::npos ? 0 : static_cast<int>(at);
}

// The end is inclusive: "abcdef" with start 1 and length 2 becomes "bcd".
std::string& KeepSubstring(std::string& text, int start, int length)
{
    if (start < 0 || length < 0)
    {
        return text;
    }
    std::size_t first = static_cast<std::size_t>(start);
    // std::string::substr throws when the start lies beyond the end, so that case is settled here
    // with an empty result.
    if (first >= text.size())
    {
        text.clear();
        return text;
    }
    // The cast comes before the + 1, so the largest int cannot overflow.
    text = text.substr(first, static_cast<std::size_t>(length) + 1);
    return text;
}

namespace
{

// Shared by both PrependDirectory overloads, so that they agree on which names stay as they are.
bool NeedsDirectory(const char* directory, std::string_view name)
{
    bool hasDirectory = directory != nullptr && directory[0] != '\0';
    bool absolute = !name.empty() && (name.front() == '/' || name.front() == '~');
    return hasDirectory && !absolute;
}

}  // namespace

bool PrependDirectory(const char* directory, std::string& name)
{
    if (!NeedsDirectory(directory, name))
    {
        return true;
    }
    std::size_t length = std::strlen(directory) + name.size();
    if (length > static_cast<std::size_t>(kMaxNameLength))
    {
        return false;
    }
    name.insert(0, directory);
    return true;
}

bool PrependDirectory(const char* directory, char (&name)[kMaxNameLength + 1])
{
    // The search for the terminator is bounded by the buffer; a length equal to its size means
    // there is none, and nothing is moved.
    std::size_t nameLength = strnlen(name, sizeof name);
    if (nameLength == sizeof name)
    {
        return false;
    }
    std::string_view current(name, nameLength);
    if (!NeedsDirectory(directory, current))
    {
        return true;
    }
    std::size_t directoryLength = std::strlen(directory);
    // A total of exactly kMaxNameLength still fits, since the buffer has one more place for the
    // terminator.
    if (directoryLength + nameLength > static_cast<std::size_t>(kMaxNameLength))
    {
        return false;
    }
    // The name moves first, terminator included, to open the gap that the directory then fills.
    // Source and target can overlap, which memmove allows and memcpy does not.
    std::memmove(name + directoryLength, name, nameLength + 1);
    std::memcpy(name, directory, directoryLength);
    return true;
}

// Default stream formatting keeps six significant digits: 1234567.0 becomes "1.23457e+06".
std::string NumberText(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string QuotedText(std::string_view text)
{
    constexpr std::size_t kQuotedLength = 60;
    return text.size() > kQuotedLength ? std::string(text.substr(0, kQuotedLength)) + "..."
                                       : std::string(text);
}

std::string TailText(const std::string& text, std::size_t length)
{
    // Comparing the sizes first keeps the unsigned subtraction from wrapping on a short text.
    return text.size() <= length ? text : text.substr(text.size() - length);
}

bool ReadRestOfLine(std::FILE* file, std::string& line)
{
    line.clear();
    int c = 0;
    // Tells a blank line (true, empty text) from the end of the file (false). A last line without
    // a line feed also returns true.
    bool any = false;
    while ((c = std::fgetc(file)) != EOF)
    {
        any = true;
        if (c == '\n')
        {
            return true;
        }
        line += static_cast<char>(c);
    }
    return any;
}

bool ReadFileToken(std::FILE* file, std::string& token)
{
    constexpr const char* kBlanks = " \t\r\n\v\f";
    token.clear();
    int c = 0;
    // strchr also finds the terminator of kBlanks, so a zero byte in the file counts as a blank.
    while ((c = std::fgetc(file)) != EOF && std::strchr(kBlanks, c) != nullptr)
    {
    }
    while (c != EOF && std::strchr(kBlanks, c) == nullptr)
    {
        token += static_cast<char>(c);
        c = std::fgetc(file);
    }
    // The blank goes back to the stream so that a following ReadRestOfLine or SkipRestOfLine still
    // meets the line end, instead of swallowing the next line.
    if (c != EOF)
    {
        std::ungetc(c, file);
    }
    return !token.empty();
}

void SkipRestOfLine(std::FILE* file)
{
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n')
    {
    }
}

namespace
{

// A unit symbol: an SI prefix, a unit and a power ("mm", "km2", "m³", "kWh", "°C", "1").
bool IsUnitSymbol(std::string_view symbol)
{
    for (const std::string_view power : {"2", "3", "²", "³", "^2", "^3"})
    {
        // The size test keeps a bare "2" from shrinking to nothing. "km2" leaves "km", which the
        // loops below match as "k" and "m".
        if (symbol.size() > power.size() && symbol.ends_with(power))
        {
            symbol.remove_suffix(power.size());
            break;
        }
    }
    constexpr std::string_view kPrefixes[] = {"", "k", "M", "G", "h", "c", "m", "µ"};
    constexpr std::string_view kUnits[] = {"m",  "s", "min", "h",   "d",   "day", "a", "yr",
                                           "l",  "L", "g",   "t",   "W",   "Wh",  "J", "K",
                                           "°C", "°", "Pa",  "bar", "mol", "ha",  "1", "%"};
    for (const std::string_view prefix : kPrefixes)
    {
        for (const std::string_view unit : kUnits)
        {
            if (symbol.size() == prefix.size() + unit.size() && symbol.starts_with(prefix) &&
                symbol.ends_with(unit))
            {
                return true;
            }
        }
    }
    return false;
}

// A unit of measure written into free text ("m/s", "mm/d", "W/m2", "1/s"): unit symbols joined
// by slashes, punctuation after them aside. "put/obs" or "dir/x" go on a path.
bool IsUnitOfMeasure(std::string_view word)
{
    const std::size_t end = word.find_last_not_of(",;:.)");
    word = word.substr(0, end == std::string_view::npos ? 0 : end + 1);
    if (word.find('/') == std::string_view::npos)
    {
        return false;
    }
    // Every part between slashes must be a unit symbol. An empty part, as in "m/" or "/s", is
    // none, so such a word is not taken for a unit. For the last part slash is npos, and substr
    // cuts the huge count at the end of the word.
    for (std::size_t from = 0;;)
    {
        const std::size_t slash = word.find('/', from);
        if (!IsUnitSymbol(word.substr(from, slash - from)))
        {
            return false;
        }
        if (slash == std::string_view::npos)
        {
            return true;
        }
        from = slash + 1;
    }
}

}  // namespace

bool BlankCutsPath(std::string_view next)
{
    if (next.empty() || next.front() == '(' || next.front() == '[')
    {
        return false;
    }
    if (next.find('/') != std::string_view::npos)
    {
        return !IsUnitOfMeasure(next);
    }
    const std::size_t dot = next.rfind('.');
    // An extension needs something before its dot and one to four characters after it: ".txt" and
    // "end." do not count.
    if (dot == std::string_view::npos || dot == 0 || next.size() - dot - 1 < 1 ||
        next.size() - dot - 1 > 4)
    {
        return false;
    }
    // At least one letter is required, so that a decimal number such as "3.14" is not taken for a
    // file name, while "q.txt" is.
    bool letter = false;
    for (const char c : next.substr(dot + 1))
    {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
        {
            return false;
        }
        letter = letter || std::isalpha(static_cast<unsigned char>(c)) != 0;
    }
    return letter;
}

// Collects the words after name up to a key or comment, then picks the last one belonging to the
// path. Each word keeps its end offset in line, so the result is cut from the line itself with its
// original blanks.
std::string PathCutByBlank(std::string_view line, std::string_view name, bool numberFollows)
{
    const std::size_t begin = line.find_first_not_of(" \t");
    if (name.empty() || begin == std::string_view::npos || line.substr(begin, name.size()) != name)
    {
        return {};
    }
    struct Word
    {
        std::string_view text;
        std::size_t end;  // in line
    };
    std::vector<Word> words;
    std::size_t pos = begin + name.size();
    if (pos >= line.size() || (line[pos] != ' ' && line[pos] != '\t'))
    {
        return {};
    }
    for (;;)
    {
        const std::size_t from = line.find_first_not_of(" \t\r\n", pos);
        if (from == std::string_view::npos)
        {
            break;
        }
        const std::size_t to = std::min(line.find_first_of(" \t\r\n", from), line.size());
        const std::string_view word = line.substr(from, to - from);
        // A key ("readcode = 0", "readcode=0") or a comment ends what a path could be.
        if (word.front() == '#' || word.find('=') != std::string_view::npos)
        {
            // For "readcode = 0" the key was already stored as a word when the "=" turns up, so it
            // is taken back; "readcode=0" stops the loop before being stored.
            if (word.front() == '=' && !words.empty())
            {
                words.pop_back();
            }
            break;
        }
        words.push_back({word, to});
        pos = to;
    }
    const auto upTo = [&](std::size_t last)
    { return std::string(line.substr(begin, words[last].end - begin)); };
    if (numberFollows)
    {
        for (std::size_t i = 0; i < words.size(); ++i)
        {
            const std::string word(words[i].text);
            char* end = nullptr;
            std::strtod(word.c_str(), &end);
            // Only a word that strtod consumes whole is a number: "2001" is, "2001.txt" is not.
            // For "qd stat 2001" with name "qd" the result is "qd stat"; a number straight after
            // the name means nothing was cut. A line without a number falls through to the rule
            // below.
            if (end == word.c_str() + word.size())
            {
                return i == 0 ? std::string() : upTo(i - 1);
            }
        }
    }
    if (words.empty() || !BlankCutsPath(words.front().text))
    {
        return {};
    }
    // Later words that look like no path are bridged when one after them does. In "in put/obs
    // q.txt observed" the last match is "q.txt", which gives "in put/obs q.txt".
    std::size_t last = 0;
    for (std::size_t i = 1; i < words.size(); ++i)
    {
        if (BlankCutsPath(words[i].text))
        {
            last = i;
        }
    }
    return upTo(last);
}

std::string BlankInPathText(std::string_view path)
{
    return "the path \"" + std::string(path) +
           "\" holds a blank; a name there ends at its first blank, so blanks are not allowed in "
           "paths (rename the file or folder, or give a link to it without blanks)";
}

GluedToNumber TextGluedToNumber(std::string_view after)
{
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (after.size() >= 2 && after[0] == ',' && isDigit(after[1]))
    {
        return GluedToNumber::DecimalComma;
    }
    if (!after.empty() && std::isalpha(static_cast<unsigned char>(after[0])) != 0)
    {
        return GluedToNumber::Letter;
    }
    return GluedToNumber::Nothing;
}

// Works row by row with just two rows: previous[j] holds the distance from the first i - 1
// characters of a to the first j of b. "dta" to "data" is 1; two swapped neighbours cost 2.
std::size_t EditDistance(std::string_view a, std::string_view b, bool ignoreCase)
{
    const auto fold = [ignoreCase](char c)
    { return ignoreCase ? std::tolower(static_cast<unsigned char>(c)) : c; };
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
    {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            const std::size_t replace =
                previous[j - 1] + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
        }
        std::swap(previous, current);
    }
    // The swap after each row leaves the finished one in previous. With an empty a the loop never
    // runs and the first row gives b.size() insertions.
    return previous[b.size()];
}
