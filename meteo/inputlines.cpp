/*
 * Reads text input line by line, cuts the lines into tokens and converts these to numbers. A
 * caller loops over ReadLine, then over NextToken with a position that starts at 0 for each line,
 * and passes the tokens to the parsers while the line is unchanged, as they are views into it.
 * Read and close failures end in Fatal with the path; the end of input and malformed tokens are
 * reported by a false return.
 */
#include "meteo/inputlines.h"

#include <sys/types.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "framework/calendar.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/filehelpers.h"

namespace meteoinput
{

namespace
{
// The carriage return counts as a blank, so lines ending in CR LF yield the same tokens as those
// ending in LF.
constexpr const char* kBlanks = " \t\r\n\v\f";
}  // namespace

void CloseChecked(FileCloser& file, DiagStream& diagnostics, const std::string& path)
{
    if (!file.Close())
    {
        Fatal(diagnostics, kMeteoInputClose, "error closing " + path);
    }
}

bool ReadLine(std::FILE* file, std::string& line, DiagStream& diagnostics, const std::string& path)
{
    // getline gives the length read, so a NUL byte stays in the line, where no token that holds
    // it converts, instead of cutting the line and joining its rest to the next one.
    struct Buffer
    {
        char* text = nullptr;
        std::size_t capacity = 0;
        ~Buffer() { std::free(text); }
    };
    // Each thread keeps one buffer, which getline enlarges when needed and later calls reuse; it
    // is freed when the thread ends.
    thread_local Buffer buffer;
    line.clear();
    const ssize_t length = getline(&buffer.text, &buffer.capacity, file);
    // getline returns -1 both at the end of the file and on an error; the stream's error flag
    // tells them apart.
    if (length < 0)
    {
        if (std::ferror(file) != 0)
        {
            Fatal(diagnostics, kMeteoInput, "read error in " + path);
        }
        return false;
    }
    line.assign(buffer.text, static_cast<std::size_t>(length));
    // A successful read has at least one character, so back() is valid. The last line of a file
    // may lack the line end.
    if (line.back() == '\n')
    {
        line.pop_back();
    }
    return true;
}

bool NextToken(const std::string& line, std::size_t& position, std::string_view& token)
{
    const std::size_t begin = line.find_first_not_of(kBlanks, position);
    if (begin == std::string::npos)
    {
        position = line.size();
        return false;
    }
    std::size_t end = line.find_first_of(kBlanks, begin);
    if (end == std::string::npos)
    {
        end = line.size();
    }
    token = std::string_view(line).substr(begin, end - begin);
    position = end;
    return true;
}

bool ParseWhole(std::string_view token, long& value)
{
    // An overflow shows in errno alone, and strtol does not reset it, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtol(token.data(), &end, 10);
    return errno == 0 && end == token.data() + token.size();
}

bool ParseNumber(std::string_view token, double& value)
{
    char* end = nullptr;
    value = std::strtod(token.data(), &end);
    return end == token.data() + token.size() && !std::isnan(value);
}

std::string Quoted(std::string_view token)
{
    std::string quoted(1, '"');
    for (char c : token)
    {
        // A NUL byte is written as a visible \0, since it could cut the message short where that
        // is handled as a C string.
        quoted += c == '\0' ? std::string_view("\\0") : std::string_view(&c, 1);
    }
    quoted += '"';
    return quoted;
}

std::string DateText(const MeteoDate& date)
{
    return std::to_string(date.day) + "." + std::to_string(date.month) + "." +
           std::to_string(date.year) + " " + std::to_string(date.hour) + " h";
}

bool ImpossibleDate(const MeteoDate& date)
{
    return calendar::ImpossibleDate(date.year, date.month, date.day, date.hour);
}

std::string ImpossibleDateReason(const MeteoDate& date)
{
    return calendar::ImpossibleDateReason(date.year, date.month, date.day);
}

}  // namespace meteoinput
