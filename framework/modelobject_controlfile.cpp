// Control-file access of modelobject: sections are found by their bracketed header, values are read
// positionally, one value (or pair) per line, the rest of each line being a free comment.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "framework/controlsections.h"
#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/modelobject.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

// Where the echo of an unreadable value stops (characters).
constexpr int kMaxEchoLength = 999;
// How much of an overlong token a message quotes (characters).
constexpr std::size_t kQuotedLength = 60;

// A null pointer becomes an empty string, because constructing a std::string from null is
// undefined behaviour and the message texts here can be built from optional pointers.
std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

// strnlen stops at the quoting limit, so a very long token is never copied whole. A token of
// exactly 60 characters also gets the dots, since the length alone does not tell it from a cut
// one.
std::string Quote(const char* token)
{
    std::string quoted(token, strnlen(token, kQuotedLength));
    if (quoted.size() == kQuotedLength)
    {
        quoted += "...";
    }
    return quoted;
}

// One conversion of a scanf format that stores a value.
struct Conversion
{
    std::size_t begin;   // position of the '%'
    std::size_t end;     // one past the conversion character
    int width;           // 0: none given
    std::string length;  // length modifier ("", "l", ...)
    char type;           // conversion character
};

// The storing conversions of format; false when the format holds one this reader cannot check.
bool ParseFormat(const char* format, std::vector<Conversion>& conversions)
{
    // The view is built straight from the pointer, so callers must have ruled out a null format
    // first.
    const std::string_view text = format;
    std::size_t i = 0;
    while (i < text.size())
    {
        if (text[i] != '%')
        {
            ++i;
            continue;
        }
        Conversion conversion{i, 0, 0, "", '\0'};
        ++i;
        // "%%" matches a literal percent sign and stores nothing, so it yields no conversion and
        // stays part of the plain text.
        if (i < text.size() && text[i] == '%')
        {
            ++i;
            continue;
        }
        bool suppressed = false;
        if (i < text.size() && text[i] == '*')
        {
            suppressed = true;
            ++i;
        }
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0)
        {
            // Builds the decimal width digit by digit: "12" gives 1, then 1 * 10 + 2 = 12. The cap
            // that follows is tested after each digit, which keeps the int from overflowing on a
            // long run of digits.
            conversion.width = conversion.width * 10 + (text[i] - '0');
            if (conversion.width > 100000)
            {
                return false;
            }
            ++i;
        }
        while (i < text.size() && std::strchr("hlLjzt", text[i]) != nullptr)
        {
            conversion.length += text[i];
            ++i;
        }
        // A format that ends in the middle of a conversion is refused, and so is a scan set, whose
        // closing bracket this parser does not look for.
        if (i >= text.size() || text[i] == '[')
        {
            return false;
        }
        conversion.type = text[i];
        ++i;
        conversion.end = i;
        // A suppressed conversion stores nothing, so it needs no bound.
        if (!suppressed)
        {
            conversions.push_back(conversion);
        }
    }
    return true;
}

// Tells whether a conversion may write to a target. fscanf trusts its format blindly, so a
// mismatch let through here would write the wrong type, or too many bytes, through the target's
// pointer.
bool Fits(const Conversion& c, const ScanTarget& target)
{
    const bool integer = c.type == 'd' || c.type == 'i';
    const bool floating = std::strchr("feEgGaAF", c.type) != nullptr;
    switch (target.GetKind())
    {
        case ScanTarget::Kind::Int:
            return integer && c.length.empty();
        case ScanTarget::Kind::Long:
            return integer && c.length == "l";
        case ScanTarget::Kind::Double:
            return floating && c.length == "l";
        case ScanTarget::Kind::Chars:
            // "%s" needs room for at least the terminating zero; its length is bounded later by
            // ScanValues. "%c" stores exactly its width in characters, one when no width is given,
            // and adds no terminator, so the width itself must fit the capacity.
            return c.length.empty() && ((c.type == 's' && target.Capacity() >= 1) ||
                                        (c.type == 'c' && static_cast<std::size_t>(std::max(
                                                              c.width, 1)) <= target.Capacity()));
        case ScanTarget::Kind::String:
            return c.type == 's' && c.length.empty();
    }
    return false;
}

using ScanPointer = std::variant<int*, long*, double*, char*>;

// The key a description names, without the blanks and the linking word the read messages put
// after it: "flow control parameter for " is "flow control parameter".
std::string KeyOf(const char* description)
{
    std::string key = Text(description);
    const auto trim = [&key]
    {
        // With nothing but blanks, the first search returns npos and the erase empties the key.
        // The second search then also returns npos, and npos + 1 wraps to 0, which is a valid
        // position in an empty string.
        key.erase(0, key.find_first_not_of(" \t\n"));
        key.erase(key.find_last_not_of(" \t\n") + 1);
    };
    trim();
    // Each linking word is tried once, in this order. The blank in front of it demands a separate
    // word, so "origin" keeps its "in", and the size test keeps a key that consists of nothing
    // else from being emptied.
    for (std::string_view link : {" for", " in", " from", " of"})
    {
        if (key.size() > link.size() && key.ends_with(link))
        {
            key.erase(key.size() - link.size());
            trim();
        }
    }
    return key;
}

}  // namespace

// Reports something that was looked for and not found: FindSection passes the missing header with
// "(EOF)", the value readers pass a description with the module name.
void modelobject::ControlFileError(const char* text, const char* secondText)
{
    Fail(kControlFileError,
         "error in control file, " + Text(text) + "; " + Text(secondText) + "not found!");
}

void modelobject::WriteError(const char* fileName, int number)
{
    Fail(kWriteError, "write error " + Text(fileName) + " ! (" + std::to_string(number) + ")");
}

void modelobject::ReadError(const char* fileName, int number)
{
    Fail(kReadError, "read error " + Text(fileName) + " ! (" + std::to_string(number) + ")");
}

// Consumes the remainder of the current line, so that the next read starts on a new one. A
// caller's buffer must hold kMaxTokenLength + 1 characters; with a null buffer the text is
// dropped. At the end of the file the rest is empty and no error is raised.
void modelobject::ReadLineRest(FILE* file, char* rest, const std::string& what)
{
    std::array<char, kTextBufferSize> dropped{};
    char* buffer = rest != nullptr ? rest : dropped.data();
    buffer[0] = '\0';
    // At most kMaxTokenLength characters plus the line end; a longer rest would otherwise be read
    // as the next value or the next first token.
    if (std::fgets(buffer, kMaxTokenLength + 1, file) == nullptr)
    {
        buffer[0] = '\0';
        return;
    }
    const std::size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n')
    {
        buffer[length - 1] = '\0';
        return;
    }
    // No line end in the buffer means the rest filled it exactly, or the file ended. One more
    // character decides: a line end is consumed here and the line was just within the limit, while
    // anything else but the end of the file means the line goes on.
    const int next = std::fgetc(file);
    if (next != '\n' && next != EOF)
    {
        Fail(kControlFileError,
             "error in control file, " + what + ": the rest of the line is longer than " +
                 std::to_string(kMaxTokenLength) + " characters, beginning " + Quote(buffer));
    }
}

// Common core of ReadValue, ReadTwoValues and ScanValue. It rebuilds the format with bounded
// conversions, scans, checks what was stored and hands it to the targets. The result is fscanf's
// count, possibly 0 or EOF, and the callers decide what a short count means. It serves one or two
// targets, the size of its local arrays. The steps after each Fail rely on Fail not returning.
int modelobject::ScanValues(FILE* file, const char* format, const ScanTarget* targets,
                            int targetCount, const char* description)
{
    const std::string where = Text(description) + "; " + ModuleNameText();
    if (file == nullptr)
    {
        Fail(kFileOpen, "no open control file to read " + where);
    }
    std::vector<Conversion> conversions;
    // The null test must come before ParseFormat, which reads the format at once. The count must
    // match exactly, since the loop below indexes conversions by target number.
    if (format == nullptr || !ParseFormat(format, conversions) ||
        static_cast<int>(conversions.size()) != targetCount)
    {
        Fail(kControlFileError, "the read format \"" + Text(format) + "\" does not fit the " +
                                    std::to_string(targetCount) + " value(s) of " + where);
    }
    // Text is scanned into buffers one character longer than allowed, so that an overlong token
    // shows as such instead of being cut or running past its target.
    std::string bounded;
    // Position in format up to which the text has been carried over to bounded. What lies between
    // two storing conversions, such as blanks, literals and suppressed conversions, is copied
    // unchanged.
    std::size_t copied = 0;
    // Tokens of "%s" wait here until they have passed their checks; only then are they copied to
    // the target.
    std::array<std::vector<char>, 2> texts;
    std::array<std::size_t, 2> limits{};
    std::array<ScanPointer, 2> pointers{};
    // Whole numbers are scanned as long and range-checked: a number beyond an int would be
    // stored wrapped round (4294967297 as 1).
    std::array<long, 2> wholes{};
    for (int k = 0; k < targetCount; ++k)
    {
        const Conversion& c = conversions[k];
        const ScanTarget& target = targets[k];
        if (!Fits(c, target))
        {
            Fail(kControlFileError,
                 "the read format \"" + Text(format) + "\" does not fit the value(s) of " + where);
        }
        bounded.append(format + copied, c.begin - copied);
        copied = c.end;
        if (c.type == 's')
        {
            // The limit counts characters without the terminator. A Chars target of capacity 20
            // gives limit 19, the conversion "%20s" and a buffer of 21; a token that fills all 20
            // characters is then recognised as too long.
            std::size_t limit = target.GetKind() == ScanTarget::Kind::String
                                    ? static_cast<std::size_t>(kMaxTokenLength)
                                    : target.Capacity() - 1;
            if (c.width > 0)
            {
                // A width in the format lowers the limit further. Unlike plain scanf, which would
                // split a longer token and leave its tail for the next conversion, the check after
                // the scan reports it.
                limit = std::min(limit, static_cast<std::size_t>(c.width));
            }
            limits[k] = limit;
            texts[k].assign(limit + 2, '\0');
            pointers[k] = texts[k].data();
            bounded += '%';
            bounded += std::to_string(limit + 1);
            bounded += 's';
            continue;
        }
        if (target.GetKind() == ScanTarget::Kind::Int)
        {
            // Copies the conversion without its last character and puts an "l" before it: "%d"
            // becomes "%ld" and "%5d" becomes "%5ld". This is valid because Fits has admitted no
            // length modifier for an Int target.
            bounded.append(format + c.begin, c.end - c.begin - 1);
            bounded += 'l';
            bounded += c.type;
            pointers[k] = &wholes[k];
            continue;
        }
        bounded.append(format + c.begin, c.end - c.begin);
        // The remaining kinds are scanned directly into the caller's variable, so a value that
        // fails a later check has already been stored there. The default branch serves "%c" into a
        // Chars target.
        switch (target.GetKind())
        {
            case ScanTarget::Kind::Long:
                pointers[k] = static_cast<long*>(target.Pointer());
                break;
            case ScanTarget::Kind::Double:
                pointers[k] = static_cast<double*>(target.Pointer());
                break;
            default:
                pointers[k] = static_cast<char*>(target.Pointer());
                break;
        }
    }
    bounded.append(format + copied);

    // The offset before the scan lets the later checks reread the same text and count lines. It is
    // negative when the file cannot tell its position, and those helpers test for that.
    const long start = std::ftell(file);
    int assigned = 0;
    // fscanf does not clear errno on success, so an ERANGE left by an earlier call would otherwise
    // be taken for an overflow of this scan.
    errno = 0;
    if (targetCount == 1)
    {
        // fscanf is variadic and needs the pointer in its real type; visiting the variant passes
        // it as the alternative chosen above.
        assigned =
            std::visit([&](auto* a) { return std::fscanf(file, bounded.c_str(), a); }, pointers[0]);
    }
    else
    {
        assigned =
            std::visit([&](auto* a, auto* b) { return std::fscanf(file, bounded.c_str(), a, b); },
                       pointers[0], pointers[1]);
    }
    // The scan saturates a whole number beyond long and says so in errno.
    const bool saturated = errno == ERANGE;
    // Only values that were really stored are checked. With an assigned count of EOF, which is
    // negative, the loop does not run at all.
    for (int k = 0; k < targetCount && k < assigned; ++k)
    {
        const ScanTarget::Kind kind = targets[k].GetKind();
        if (kind == ScanTarget::Kind::Int || kind == ScanTarget::Kind::Long)
        {
            const bool isInt = kind == ScanTarget::Kind::Int;
            // An int still sits in the long buffer, while a long is already in its target; from
            // here on both are checked, and if need be corrected, through the same pointer.
            long* whole = isInt ? &wholes[k] : static_cast<long*>(targets[k].Pointer());
            const long lowest =
                isInt ? std::numeric_limits<int>::min() : std::numeric_limits<long>::min();
            const long highest =
                isInt ? std::numeric_limits<int>::max() : std::numeric_limits<long>::max();
            // ERANGE alone does not condemn this value, because the other conversion of the same
            // scan may have raised it. The value must also sit at a limit of long. Conversely, a
            // limit written out exactly in the file, without ERANGE, is accepted for a long.
            if ((saturated && (*whole == std::numeric_limits<long>::min() ||
                               *whole == std::numeric_limits<long>::max())) ||
                *whole < lowest || *whole > highest)
            {
                Fail(kControlFileError, "error in control file, " + where +
                                            ": the value is not a whole number between " +
                                            std::to_string(lowest) + " and " +
                                            std::to_string(highest));
            }
            // The scan of a whole number stops at "." or "e": 2.5 would be read as 2 and 1e300 as
            // 1, the rest taken for a comment. A last whole number that goes on as a number is
            // taken only when it is whole ("2.0", "1e3").
            if (k == targetCount - 1)
            {
                // Looks one character ahead and puts it back, so that an ordinary number leaves
                // the file just behind its last digit.
                const int next = std::fgetc(file);
                if (next != EOF)
                {
                    std::ungetc(next, file);
                }
                if (next == '.' || next == 'e' || next == 'E')
                {
                    // The digits already consumed are rebuilt from the value and the unread
                    // characters are added. For "1e3" the scan stored 1 and left "e3"; the token
                    // becomes "1e3", strtod gives 1000, and 1000 replaces the 1. For "2.5" the
                    // number differs from its truncation 2 and is refused.
                    std::string token = std::to_string(*whole);
                    int c = std::fgetc(file);
                    for (; c != EOF && std::isspace(c) == 0; c = std::fgetc(file))
                    {
                        token += static_cast<char>(c);
                    }
                    // The blank stays: the check of text glued to the number starts there, and
                    // would take the comment's first word for text glued to "2.0".
                    if (c != EOF)
                    {
                        std::ungetc(c, file);
                    }
                    char* end = nullptr;
                    const double number = std::strtod(token.c_str(), &end);
                    // strtod must use up the whole token; "2.x" stops at the "x" and is refused,
                    // though its leading part is a number.
                    const bool numeric = end == token.c_str() + token.size();
                    // The range is tested again because an exponent can carry a small leading
                    // number beyond it: 3e9 begins with 3, yet exceeds a 32-bit int. The test must
                    // precede the cast, which is undefined for a value out of range.
                    if (!numeric || number != std::trunc(number) ||
                        number < static_cast<double>(lowest) ||
                        number > static_cast<double>(highest))
                    {
                        Fail(kControlFileError, "error in control file, " + where + ": " +
                                                    Quote(token.c_str()) +
                                                    " is not a whole number");
                    }
                    *whole = static_cast<long>(number);
                }
            }
            // The int target is written only now, when the narrowing cast can no longer change the
            // value.
            if (isInt)
            {
                *static_cast<int*>(targets[k].Pointer()) = static_cast<int>(*whole);
            }
            continue;
        }
        // "nan" and "inf" scan as numbers, but no value of a control file means them.
        if (targets[k].GetKind() == ScanTarget::Kind::Double && conversions[k].type != 's' &&
            !std::isfinite(*static_cast<const double*>(targets[k].Pointer())))
        {
            Fail(kControlFileError,
                 "error in control file, " + where + ": " +
                     NumberText(*static_cast<const double*>(targets[k].Pointer())) +
                     " is not a finite number");
        }
        // Numbers and "%c" characters already lie in their targets; the checks that follow concern
        // tokens in the local buffers.
        if (conversions[k].type != 's')
        {
            continue;
        }
        const char* token = texts[k].data();
        const std::size_t length = std::strlen(token);
        if (length > limits[k])
        {
            Fail(kControlFileError, "error in control file, " + where + ": token longer than " +
                                        std::to_string(limits[k]) + " characters: " + Quote(token));
        }
        // No value of a section has the form of a header; one read as a file name would run on
        // with every later line shifted by one.
        if (controlsections::IsSectionHeader(token))
        {
            // The offset before the scan is passed on, because the header has already been
            // consumed and its line number is counted from there.
            FailHeaderInPlace(file, token, start, description);
        }
        if (targets[k].GetKind() == ScanTarget::Kind::String)
        {
            static_cast<std::string*>(targets[k].Pointer())->assign(token, length);
        }
        else
        {
            // The length plus one takes the terminator along. The limit checked above is at most
            // the capacity minus one, so this fits the target.
            std::memcpy(targets[k].Pointer(), token, length + 1);
        }
    }
    // A path cut by a blank is looked for only when the format opens with "%s", that is, when the
    // first thing read is a name. Later text values are not examined.
    if (assigned >= 1 && conversions[0].type == 's' && conversions[0].begin == 0)
    {
        // A number that could not be read after the name may be the rest of the name.
        const bool numberFollows = assigned < targetCount && conversions[assigned].type != 's' &&
                                   conversions[assigned].type != 'c' &&
                                   conversions[assigned].type != '[';
        FailOnBlankInPath(file, start, texts[0].data(), numberFollows, description);
    }
    // With a short count the file may stand in front of an unreadable value rather than behind a
    // number, so text glued to a number is looked for only after a full scan.
    if (assigned == targetCount)
    {
        CheckTextAfterNumber(file, format, start, description);
    }
    return assigned;
}

// Rereads the line that held the token and asks PathCutByBlank whether the token is just the first
// part of a path containing a blank. If so, the read fails; if not, or if the file cannot be
// repositioned, it returns and reading goes on.
void modelobject::FailOnBlankInPath(FILE* file, long start, const char* token, bool numberFollows,
                                    const char* description)
{
    const long after = std::ftell(file);
    if (start < 0 || after < 0 || std::fseek(file, start, SEEK_SET) != 0)
    {
        return;
    }
    std::array<char, kTextBufferSize> line{};
    int c = std::fgetc(file);
    // The scan skipped leading white space, line ends included. Skipping it here too makes fgets
    // return the line of the token instead of an empty line before it.
    while (c != EOF && std::isspace(c) != 0)
    {
        c = std::fgetc(file);
    }
    if (c != EOF)
    {
        std::ungetc(c, file);
    }
    const bool read = std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr;
    // The position is restored before the verdict, so that a harmless line leaves the file where
    // the scan ended.
    std::fseek(file, after, SEEK_SET);
    const std::string path = PathCutByBlank(read ? line.data() : "", token, numberFollows);
    if (path.empty())
    {
        return;
    }
    // currentSection_ is set by FindSection and describes controlFile alone; for another file, or
    // before a section was found, the module name stands in.
    const std::string section =
        file == controlFile && !currentSection_.empty() ? currentSection_ : ModuleNameText();
    const std::string key = KeyOf(description);
    Fail(kControlFileError, "error in " + SectionPlace(section) + (key.empty() ? "" : ", " + key) +
                                ": " + BlankInPathText(path));
}

// Reads one value and finishes its line, with the rest going to lineRest when that is given. A
// value that cannot be read is an error here; ScanValue is the variant that reports it by its
// result.
int modelobject::ReadValue(FILE* file, const char* format, ScanTarget target,
                           const char* description, char* lineRest)
{
    // The offset must be taken before the scan moves the file. ftell may not be called on a null
    // file, so that case gets -1 and is reported by ScanValues.
    const long start = file != nullptr ? std::ftell(file) : -1;
    if (ScanValues(file, format, &target, 1, description) == 1)
    {
        // Must run before ReadLineRest, which consumes the text this check inspects. The check
        // puts the file back behind the value.
        WarnNumberAfterValue(file, format, start, description);
    }
    else
    {
        // A header in place of the value gets the more precise message, so it is tried first.
        // Otherwise the position is restored, and the echo below shows the very token that could
        // not be read.
        CheckHeaderInPlace(file, description);
        if (diagnostics != nullptr)
        {
            char token[kMaxEchoLength + 1] = {0};
            static_assert(kMaxEchoLength == 999, "the scan width below is the echo limit");
            if (std::fscanf(file, "%999s", token) != 1)
            {
                token[0] = '\0';
            }
            *diagnostics << "--> In ."
                         << "\n"
                         << "  Next line in Tarnu control file: " << DiagStream::kEndEntry;
            *diagnostics << token << DiagStream::kEndEntry;
        }
        ControlFileError(description, moduleName);
    }
    ReadLineRest(file, lineRest, Text(description) + "; " + ModuleNameText());
    return 1;
}

// Reads two values with one format and finishes the line. One value of two counts as failure,
// though the first target may already have been filled by then.
int modelobject::ReadTwoValues(FILE* file, const char* format, ScanTarget first, ScanTarget second,
                               const char* description, char* lineRest)
{
    const ScanTarget targets[2] = {first, second};
    if (ScanValues(file, format, targets, 2, description) != 2)
    {
        CheckHeaderInPlace(file, description);
        ControlFileError(description, moduleName);
    }
    ReadLineRest(file, lineRest, Text(description) + "; " + ModuleNameText());
    return 2;
}

// Unlike ReadValue, this leaves the rest of the line unread and returns false for an unreadable
// value, so the caller can go on or try something else. A section header in that place is still an
// error.
bool modelobject::ScanValue(FILE* file, const char* format, ScanTarget target,
                            const char* description)
{
    if (ScanValues(file, format, &target, 1, description) == 1)
    {
        return true;
    }
    CheckHeaderInPlace(file, description);
    return false;
}

// Peeks at the next token and fails if it is a section header. Without a known position the token
// could not be given back, so in that case nothing is read.
void modelobject::CheckHeaderInPlace(FILE* file, const char* description)
{
    const long position = std::ftell(file);
    if (position < 0)
    {
        return;
    }
    std::array<char, kMaxTokenLength + 2> token{};
    static_assert(kMaxTokenLength + 1 == 1200, "the scan width below is the token limit + 1");
    const bool read = std::fscanf(file, "%1200s", token.data()) == 1;
    if (read && controlsections::IsSectionHeader(token.data()))
    {
        FailHeaderInPlace(file, token.data(), position, description);
    }
    // Gives the token back. A successful fseek also clears the end-of-file state that the peek may
    // have set.
    std::fseek(file, position, SEEK_SET);
}

void modelobject::FailHeaderInPlace(FILE* file, const std::string& header, long startOffset,
                                    const char* description)
{
    // The line of the header: line ends before the scan began, then those of the white space
    // that the scan skipped.
    long line = 1;
    if (startOffset >= 0 && std::fseek(file, 0, SEEK_SET) == 0)
    {
        int c = 0;
        for (long offset = 0; offset < startOffset && (c = std::fgetc(file)) != EOF; ++offset)
        {
            line += c == '\n' ? 1 : 0;
        }
        while ((c = std::fgetc(file)) != EOF && std::isspace(c) != 0)
        {
            line += c == '\n' ? 1 : 0;
        }
    }
    const std::string fileText =
        file == controlFile && controlFileName != nullptr ? std::string(controlFileName) : "";
    const std::string section = currentSection_.empty() ? "the section" : currentSection_;
    Fail(kControlFileError,
         "error in control file " + fileText + ", line " + std::to_string(line) +
             ": the section header " + header + " stands where " + section + " expects " +
             Text(description) + ModuleNameText() + ". " + section +
             " has fewer lines than its reader reads: a line is missing or was deleted");
}

long modelobject::LineNumberAt(FILE* file, long offset)
{
    long line = 1;
    if (offset < 0 || std::fseek(file, 0, SEEK_SET) != 0)
    {
        ReadError(controlFileName, 0);
    }
    int c = 0;
    for (long at = 0; at < offset && (c = std::getc(file)) != EOF; ++at)
    {
        line += c == '\n' ? 1 : 0;
    }
    // On success the file stands at the given offset, and LinesPassedOver goes on reading from
    // there.
    if (std::fseek(file, offset, SEEK_SET) != 0)
    {
        ReadError(controlFileName, 0);
    }
    return line;
}

// Returns the next line that is not blank without consuming it. The white space in front is
// consumed, so the file then stands at the first character of that line. An empty result means
// that only white space was left; a long line is returned cut at kMaxTokenLength.
std::string modelobject::PeekNextLine(FILE* file)
{
    int c = 0;
    while ((c = std::getc(file)) != EOF && std::isspace(c) != 0)
    {
    }
    if (c == EOF)
    {
        return "";
    }
    std::ungetc(c, file);
    const long start = std::ftell(file);
    std::string line;
    while ((c = std::getc(file)) != EOF && c != '\n' && line.size() < kMaxTokenLength)
    {
        line.push_back(static_cast<char>(c));
    }
    if (start < 0 || std::fseek(file, start, SEEK_SET) != 0)
    {
        ReadError(controlFileName, 0);
    }
    return line;
}

// Looks ahead from the current position to the next section header or the end of the file and
// describes the lines that nobody will read. Blank lines and lines containing one of the
// passedOver words anywhere do not count. An empty result means there are none; the position is
// restored in either case.
std::string modelobject::LinesPassedOver(std::string_view section, std::string_view afterWhat,
                                         std::initializer_list<std::string_view> passedOver,
                                         bool counted)
{
    const long start = std::ftell(controlFile);
    if (start < 0)
    {
        ReadError(controlFileName, 0);
    }
    struct Line
    {
        long number;
        std::string text;
    };
    constexpr std::size_t kQuotedLines = 3;
    std::vector<Line> quoted;
    long count = 0;
    long last = 0;
    // LineNumberAt leaves the file at the same offset, so the loop starts with the text directly
    // behind the last read.
    long number = LineNumberAt(controlFile, start);
    std::string line;
    // The loop ends after the line that met the end of the file, so a last line without a line end
    // is still examined. The number advances for skipped lines too, because continue passes
    // through the increment.
    for (int c = 0; c != EOF; ++number)
    {
        line.clear();
        while ((c = std::getc(controlFile)) != EOF && c != '\n')
        {
            // Characters beyond the limit are read but not kept; stopping early would make the
            // remainder look like another line.
            if (line.size() < kMaxTokenLength)
            {
                line.push_back(static_cast<char>(c));
            }
        }
        // The copy holds no comments: a line that was one is blank there.
        line.erase(0, line.find_first_not_of(" \t\r\v\f"));
        const std::string first = line.substr(0, line.find_first_of(" \t\r\v\f"));
        if (controlsections::IsSectionHeader(first))
        {
            break;
        }
        const bool other = std::any_of(passedOver.begin(), passedOver.end(),
                                       [&](std::string_view word)
                                       { return line.find(word) != std::string::npos; });
        if (line.empty() || other)
        {
            continue;
        }
        // The count and the last number cover the unread lines up to the header, while only the
        // first three are stored for quoting.
        ++count;
        last = number;
        if (quoted.size() < kQuotedLines)
        {
            quoted.push_back({number, line});
        }
    }
    if (std::fseek(controlFile, start, SEEK_SET) != 0)
    {
        ReadError(controlFileName, 0);
    }
    if (count == 0)
    {
        return "";
    }
    std::string message =
        "control file " + Text(controlFileName) + ", " +
        (count == 1
             ? "line " + std::to_string(last)
             : "lines " + std::to_string(quoted.front().number) + " to " + std::to_string(last)) +
        ": " + std::string(section) + " " + std::string(afterWhat) + " is followed by ";
    // The hint about a count that is too low makes sense only where a count in the file set how
    // many lines were read, which the caller states with counted.
    const std::string hint = counted ? ". If " +
                                           std::string(count == 1 ? "it belongs" : "they belong") +
                                           " to " + std::string(section) + ", its count is too low"
                                     : "";
    if (count == 1)
    {
        return message + "the line \"" + Quote(quoted.front().text.c_str()) +
               "\" before the next section header; it is not read" + hint;
    }
    message += std::to_string(count) + " lines before the next section header: ";
    for (std::size_t k = 0; k < quoted.size(); ++k)
    {
        // Only when no further lines remain does the last quoted one get " and ". Three lines read
        // as one, two and three with "and" before the third; five lines are joined by commas and
        // end in " and 2 more".
        const bool lastNamed = k + 1 == quoted.size() && count == static_cast<long>(quoted.size());
        message += k == 0 ? "" : (lastNamed ? " and " : ", ");
        message += "line " + std::to_string(quoted[k].number) + " \"" +
                   Quote(quoted[k].text.c_str()) + "\"";
    }
    if (count > static_cast<long>(quoted.size()))
    {
        message += " and " + std::to_string(count - static_cast<long>(quoted.size())) + " more";
    }
    return message + "; they are not read" + hint;
}

// For sections whose length is not given by a count. Lines left over are no error; the run goes on
// with a warning.
void modelobject::WarnLinesPassedOver(std::string_view section, std::string_view afterWhat,
                                      std::initializer_list<std::string_view> passedOver)
{
    const std::string message = LinesPassedOver(section, afterWhat, passedOver, false);
    if (!message.empty() && diagnostics != nullptr)
    {
        *diagnostics << "WARNING: " << message << DiagStream::kEndEntry;
    }
}

// For sections whose number of lines is given by a key. The key and its count are joined, as in
// "KEY 5", so that the message shows the count that was applied.
void modelobject::WarnLinesPassedOver(std::string_view section, std::string_view key, long count,
                                      std::initializer_list<std::string_view> passedOver)
{
    const std::string message =
        LinesPassedOver(section, std::string(key) + " " + std::to_string(count), passedOver, true);
    if (!message.empty() && diagnostics != nullptr)
    {
        *diagnostics << "WARNING: " << message << DiagStream::kEndEntry;
    }
}

// Checks what directly touches the last number of a scan. It expects the file right behind that
// number. A decimal comma fails, because the value would be silently cut; other glued text that
// TextGluedToNumber reports is only a warning. Formats that do not end in a number are left alone.
void modelobject::CheckTextAfterNumber(FILE* file, const char* format, long start,
                                       const char* description)
{
    std::vector<Conversion> conversions;
    if (file == nullptr || format == nullptr || !ParseFormat(format, conversions) ||
        conversions.empty() || std::strchr("diuoxXfeEgGaAF", conversions.back().type) == nullptr)
    {
        return;
    }
    const long end = std::ftell(file);
    if (end < 0)
    {
        return;
    }
    // At most two characters are enough for the verdict; near the end of the file there may be
    // fewer.
    std::string after;
    for (int c = 0; after.size() < 2 && (c = std::fgetc(file)) != EOF;)
    {
        after += static_cast<char>(c);
    }
    const GluedToNumber glued = TextGluedToNumber(after);
    const bool decimalComma = glued == GluedToNumber::DecimalComma;
    if (glued == GluedToNumber::Nothing)
    {
        // The characters read for the look ahead must go back, since the caller still reads the
        // rest of the line.
        std::fseek(file, end, SEEK_SET);
        return;
    }
    // The number as it is written: the last token before the end of the scan.
    std::string number;
    if (start >= 0 && start < end)
    {
        // The scan may have crossed a lot of white space or an earlier value. Only the last token
        // matters, so going back at most kMaxTokenLength characters keeps the reread short.
        const long from = std::max(start, end - static_cast<long>(kMaxTokenLength));
        std::fseek(file, from, SEEK_SET);
        for (long at = from; at < end; ++at)
        {
            const int c = std::fgetc(file);
            if (c == EOF)
            {
                break;
            }
            // White space clears what was collected, so the last token survives: of "3 4.5" only
            // "4.5" remains at the end.
            number = std::isspace(c) != 0 ? "" : number + static_cast<char>(c);
        }
    }
    // What is glued to it, up to the next blank.
    std::fseek(file, end, SEEK_SET);
    std::string rest;
    for (int c = std::fgetc(file); c != EOF && std::isspace(c) == 0 && rest.size() < kQuotedLength;
         c = std::fgetc(file))
    {
        rest += static_cast<char>(c);
    }
    // Restored before reporting, because after a mere warning the value stands and the line is
    // read on from here.
    std::fseek(file, end, SEEK_SET);
    const std::string section =
        file == controlFile && !currentSection_.empty() ? currentSection_ : ModuleNameText();
    const std::string place = SectionPlace(section);
    const std::string text = "\"" + number + rest + "\"";
    if (decimalComma)
    {
        // rest begins at the comma, so the comma's index equals the length of number: "3" and ",5"
        // make "3,5", index 1 becomes a point, and the message suggests "3.5".
        std::string pointed = number + rest;
        pointed[number.size()] = '.';
        Fail(kControlFileError, "error in " + place + ": " + KeyOf(description) + " " + text +
                                    " holds a decimal comma: only " + number +
                                    " would be read, the rest taken for a comment; a number "
                                    "takes a decimal point (" +
                                    pointed + ")");
    }
    if (diagnostics != nullptr)
    {
        *diagnostics << "WARNING: " << place << ": " << KeyOf(description) << " " << text
                     << ": a letter follows the number without a blank; the run takes " << number
                     << " and the rest of the line for a comment" << DiagStream::kEndEntry;
    }
}

// Warns when a line meant for one number holds a second one, as in "12 17 cells", where 17 would
// pass for a comment. It applies to formats with a single numeric conversion and leaves the file
// behind the value.
void modelobject::WarnNumberAfterValue(FILE* file, const char* format, long start,
                                       const char* description)
{
    std::vector<Conversion> conversions;
    if (file == nullptr || format == nullptr || !ParseFormat(format, conversions) ||
        conversions.size() != 1 || std::strchr("diuoxXfeEgGaAF", conversions[0].type) == nullptr)
    {
        return;
    }
    const long end = std::ftell(file);
    // Without both offsets, or when nothing was consumed, the number cannot be reread for the
    // message.
    if (end < 0 || start < 0 || start >= end)
    {
        return;
    }
    std::string rest;
    for (int c = std::fgetc(file); c != EOF && c != '\n' && rest.size() < kMaxTokenLength;
         c = std::fgetc(file))
    {
        rest += static_cast<char>(c);
    }
    std::string number;
    std::fseek(file, start, SEEK_SET);
    for (long at = start; at < end; ++at)
    {
        const int c = std::fgetc(file);
        if (c == EOF)
        {
            break;
        }
        number = std::isspace(c) != 0 ? "" : number + static_cast<char>(c);
    }
    // Put back before any of the returns below, as ReadValue still has to read the rest of this
    // line.
    std::fseek(file, end, SEEK_SET);
    // The next word, when it begins with a number that no letter follows ("17", "17'", not
    // "1st" or "3D").
    const std::size_t from = rest.find_first_not_of(" \t\r\v\f");
    if (from == std::string::npos || number.empty())
    {
        return;
    }
    // When no blank follows, find_first_of returns npos; the difference is still at least the
    // remaining length, and substr takes the word to the end.
    const std::string word = rest.substr(from, rest.find_first_of(" \t\r\v\f", from) - from);
    char* after = nullptr;
    // strtod shows where the numeric part ends: for "17'" it stops at the apostrophe and the
    // warning is due, for "1st" and "3D" it stops at a letter and it is not. It also accepts "inf"
    // and "nan", which the search for a digit sorts out.
    std::strtod(word.c_str(), &after);
    if (after == word.c_str() || std::isalpha(static_cast<unsigned char>(*after)) != 0 ||
        std::none_of(word.c_str(), static_cast<const char*>(after),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
    {
        return;
    }
    if (diagnostics != nullptr)
    {
        const std::string section =
            file == controlFile && !currentSection_.empty() ? currentSection_ : ModuleNameText();
        *diagnostics << "WARNING: " << SectionPlace(section) << ": " << KeyOf(description) << " \""
                     << number << " " << Quote(word.c_str())
                     << "\": a second number follows the value on its line of one value; the run "
                        "takes "
                     << number << " and the rest of the line for a comment"
                     << DiagStream::kEndEntry;
    }
}

// Searches the whole control file for a line whose first token equals the header and leaves the
// file at the start of the next line. A missing header is an error if required and otherwise gives
// false.
bool modelobject::FindSection(const char* header, bool required)
{
    const std::string wanted = Text(header);
    if (controlFile == nullptr)
    {
        Fail(kFileOpen, "no open control file to search for " + wanted);
    }
    // Every search starts at the top, so sections may be asked for in any order. rewind also
    // clears the end-of-file state of an earlier search, which would otherwise end the loop before
    // its first read.
    std::rewind(controlFile);
    // One character more than a token may hold, so that an overlong token shows as such.
    std::array<char, kMaxTokenLength + 2> token{};
    int got = 1;
    while (wanted != token.data() && std::feof(controlFile) == 0 && got == 1)
    {
        static_assert(kMaxTokenLength + 1 == 1200, "the scan width below is the token limit + 1");
        got = std::fscanf(controlFile, "%1200s", token.data());
        if (got != 1)
        {
            break;
        }
        if (std::strlen(token.data()) > static_cast<std::size_t>(kMaxTokenLength))
        {
            Fail(kControlFileError, "error in control file, searching " + wanted +
                                        ": token longer than " + std::to_string(kMaxTokenLength) +
                                        " characters: " + Quote(token.data()));
        }
        // Dropping the rest of each line means that only first tokens are compared, so a header
        // mentioned in a comment is not found. For the matching line it also moves the file on to
        // the section's first line.
        ReadLineRest(controlFile, nullptr,
                     "searching " + wanted + ", line of the token " + Quote(token.data()));
    }
    // A header whose line ends the file without a line end counts as missing, like one absent.
    if (got == 1 && wanted == token.data() && std::feof(controlFile) == 0)
    {
        // Remembered for later messages, which name the section being read. An unsuccessful
        // optional search leaves the previous name in place.
        currentSection_ = wanted;
        return true;
    }
    if (required)
    {
        ControlFileError(header, "(EOF)");
    }
    return false;
}
