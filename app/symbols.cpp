#include "app/symbols.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "framework/fatal.h"
#include "framework/filehelpers.h"
#include "framework/stringhelpers.h"
#include "framework/valuerange.h"

namespace
{

constexpr const char* kRule = "\n-----------------------------------------------------------";

std::string Place(int lineNumber, const std::string& controlFile)
{
    return "line " + std::to_string(lineNumber) + " of control file " + controlFile;
}

// Reads the next line with its newline into line, behind one blank. False at the end of the file.
// A carriage return before the line end (a file written on Windows) is part of the line end: every
// reader of the copy would otherwise take it for a character of the line's last word.
bool ReadWorkingLine(DiagStream& diag, std::FILE* file, const std::string& controlFile,
                     int lineNumber, std::string& line)
{
    line.assign(1, ' ');
    int c = 0;
    while ((c = std::getc(file)) != EOF)
    {
        // No text holds a NUL byte, and every reader would take it for the end of its line: the
        // number before it would be read and the rest of the line dropped unseen.
        if (c == '\0')
        {
            // UTF-16, as some editors save text, writes a NUL beside every ASCII character and
            // begins with the byte-order mark FF FE or FE FF.
            const bool orderMark = line.size() >= 3 && ((line[1] == '\xFF' && line[2] == '\xFE') ||
                                                        (line[1] == '\xFE' && line[2] == '\xFF'));
            Fatal(diag, kControlFileError,
                  Place(lineNumber, controlFile) + " holds a NUL byte at column " +
                      std::to_string(line.size()) + ": a control file is text" +
                      (orderMark || lineNumber == 1
                           ? "; the file looks UTF-16 encoded (two bytes per character): save it "
                             "as UTF-8 or ASCII"
                           : ""));
        }
        if (c == '\n' && line.back() == '\r')
        {
            line.back() = '\n';
            break;
        }
        line.push_back(static_cast<char>(c));
        if (line.size() > kMaxWorkingLine)
        {
            // Split in two, a longer line would silently change its meaning.
            Fatal(diag, kControlFileError,
                  Place(lineNumber, controlFile) + " is longer than " +
                      std::to_string(kMaxControlLine - 1) + " characters");
        }
        if (c == '\n')
        {
            break;
        }
    }
    if (std::ferror(file))
    {
        Fatal(diag, kReadError, "error reading " + controlFile);
    }
    // The file's last line, without its line feed.
    if (c == EOF && line.size() > 1 && line.back() == '\r')
    {
        line.pop_back();
    }
    return line.size() > 1;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first count white-space-separated tokens of text; missing ones stay empty.
std::vector<std::string> Tokens(const std::string& text, std::size_t count)
{
    std::vector<std::string> tokens(count);
    std::size_t at = 0;
    for (std::string& token : tokens)
    {
        while (at < text.size() && IsSpace(text[at]))
        {
            ++at;
        }
        std::size_t begin = at;
        while (at < text.size() && !IsSpace(text[at]))
        {
            ++at;
        }
        token = text.substr(begin, at - begin);
    }
    return tokens;
}

// Values that are numbers (or mention inf or nan) are often equal by design; only equal texts
// such as paths hint at a copy-and-paste slip.
bool IsNumericValue(const std::string& value)
{
    for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
    {
        if (value.find(special) != std::string::npos)
        {
            return true;
        }
    }
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    return end != value.c_str() && *end == '\0';
}

void ReportEqualValue(DiagStream& diag, const std::string& earlierName, const std::string& name,
                      const std::string& value)
{
    diag << "INFO: \n------------------------ WARNING --------------------------"
         << "\npossible error in control file!\n"
         << "content of symbol " << earlierName << " is the same as symbol " << name
         << ", \n (which is: " << value << ").\n"
         << "this may lead to collusions!"
         << "\n-----------------------------------------------------------\n"
         << DiagStream::kEndEntry;
}

// The copy is written under a temporary name beside it and renamed into place only when complete,
// so that no reader ever takes a half-written copy for a good one.
class PendingCopy
{
public:
    PendingCopy(DiagStream& diag, const std::string& copyName) : diag_(diag), copyName_(copyName)
    {
        std::string pattern = copyName + ".XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd < 0)
        {
            Fatal(diag_, kFileOpen, "error opening " + copyName_);
        }
        tempName_ = pattern;
        // mkstemp creates the file private; give it the permissions a plain create would.
        mode_t mask = umask(0);
        umask(mask);
        file_.Reset(fdopen(fd, "w"));
        if (file_.Get() == nullptr || fchmod(fd, 0666 & ~mask) != 0)
        {
            if (file_.Get() == nullptr)
            {
                close(fd);
            }
            unlink(tempName_.c_str());  // no destructor runs for a half-built object
            Fatal(diag_, kFileOpen, "error opening " + copyName_);
        }
    }
    ~PendingCopy()
    {
        if (!tempName_.empty())
        {
            file_.Close();
            unlink(tempName_.c_str());
        }
    }
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    void Write(std::string_view text)
    {
        if (std::fwrite(text.data(), 1, text.size(), file_.Get()) != text.size())
        {
            // A write failure surfaces as a failed close of the copy.
            Fatal(diag_, kFileClose, "error closing " + copyName_);
        }
    }

    void CloseAndPublish()
    {
        bool failed = std::ferror(file_.Get()) != 0;
        failed = !file_.Close() || failed;
        if (failed)
        {
            Fatal(diag_, kFileClose, "error closing " + copyName_);
        }
        if (std::rename(tempName_.c_str(), copyName_.c_str()) != 0)
        {
            Fatal(diag_, kFileOpen, "error opening " + copyName_);
        }
        tempName_.clear();
    }

private:
    DiagStream& diag_;
    std::string copyName_;
    std::string tempName_;
    FileCloser file_;
};

}  // namespace

std::string& SubstituteSymbols(DiagStream& diag, std::string& line, int lineNumber,
                               const std::vector<std::string>& names,
                               const std::vector<std::string>& values, int count,
                               const std::string& controlFile, std::size_t maxLength)
{
    // The "#", what follows it and the one character before it become one newline. Only a bare
    // value token can begin with "#"; it has no character before to give up and ends up empty.
    std::size_t hash = line.find('#');
    if (hash == 0)
    {
        line.clear();
    }
    else if (hash != std::string::npos)
    {
        line.resize(hash);
        line[hash - 1] = '\n';
    }

    if (line.find("$set") != std::string::npos)
    {
        return line;
    }

    count = std::min(count, static_cast<int>(names.size()) - 1);
    // Substitutions whose inserted text still holds the first "$": meeting one of their symbols
    // again means the symbol refers to itself and the line would grow for ever.
    struct Expansion
    {
        int symbol;
        std::size_t end;
    };
    std::vector<Expansion> open;
    for (std::size_t at = line.find('$'); at != std::string::npos; at = line.find('$', at))
    {
        std::string_view token = std::string_view(line).substr(at);
        token = token.substr(0, token.find_first_of(" \t\n"));
        token = token.substr(0, token.find("//"));
        token = token.substr(0, token.find(';'));
        int symbol = 0;
        for (int i = 1; i <= count && symbol == 0; ++i)
        {
            if (names[i] == token)
            {
                symbol = i;
            }
        }
        if (symbol == 0)
        {
            Fatal(diag, kControlFileError,
                  std::string(kRule) + "\npossible error in control file!\n" +
                      "undefined symbol at line " + std::to_string(lineNumber) + ":\n" + line +
                      "\n" + kRule + "\n");
        }
        std::erase_if(open, [at](const Expansion& e) { return e.end <= at; });
        for (const Expansion& e : open)
        {
            if (e.symbol == symbol)
            {
                Fatal(diag, kControlFileError,
                      "symbol " + names[symbol] + " refers to itself at " +
                          Place(lineNumber, controlFile));
            }
        }
        const std::size_t nameLength = token.size();
        const std::string value = values[symbol];
        line.replace(at, nameLength, value);
        for (Expansion& e : open)
        {
            e.end = e.end + value.size() - nameLength;
        }
        open.push_back({symbol, at + value.size()});
        if (line.size() > maxLength)
        {
            Fatal(diag, kControlFileError,
                  "symbol substitution at " + Place(lineNumber, controlFile) +
                      " gives a text longer than " + std::to_string(maxLength) + " characters");
        }
    }

    // Deleting a pair may join a "/" before it with one after it, so search again one back.
    for (std::size_t at = line.find("//"); at != std::string::npos;
         at = line.find("//", at > 0 ? at - 1 : 0))
    {
        line.erase(at, 2);
    }
    return line;
}

void CompileSymbols(DiagStream& diag, const std::string& controlFile, std::string& copyName)
{
    diag << "compiling symbols in control file " << controlFile << DiagStream::kEndEntry;
    copyName = controlFile + ".$$$";

    FileCloser control(OpenInputFile(&diag, controlFile, "r", kFileOpen, true));
    if (control.Get() == nullptr)
    {
        const int reason = errno;
        Fatal(diag, kFileOpen,
              "error opening " + controlFile + ": " +
                  (reason == ENOENT ? std::string("no such file") : std::strerror(reason)));
    }

    // Element 0 is unused; a definition's value may use the symbols of the lines above it.
    std::vector<std::string> names(1);
    std::vector<std::string> values(1);
    std::vector<int> definitionLines(1);
    int count = 0;
    std::string line;
    for (int lineNumber = 1; ReadWorkingLine(diag, control.Get(), controlFile, lineNumber, line);
         ++lineNumber)
    {
        if (line[1] == '#' || line.find("$set") == std::string::npos)
        {
            continue;
        }
        if (++count > kMaxSymbols)
        {
            Fatal(diag, kControlFileError,
                  "more than " + std::to_string(kMaxSymbols) + " symbols at " +
                      Place(lineNumber, controlFile));
        }
        // "$set name = value": the first and third token are not checked.
        std::vector<std::string> tokens = Tokens(line, 5);
        const std::string& name = tokens[1];
        std::string value = tokens[3];
        // A value is a single token and the rest of its line free text, unless the next word goes
        // on a path ("input dir/"): every use would cut that value at the blank again.
        if (!tokens[4].empty() && value[0] != '#')
        {
            const std::size_t equals = line.find(tokens[2], line.find(name) + name.size());
            const std::size_t begin = line.find(value, equals + tokens[2].size());
            const std::string path = PathCutByBlank(line.substr(begin), value, false);
            if (!path.empty())
            {
                Fatal(diag, kControlFileError,
                      "value of symbol " + name + " at " + Place(lineNumber, controlFile) + ": " +
                          BlankInPathText(path));
            }
        }
        if (name.size() > kMaxSymbolText)
        {
            Fatal(diag, kControlFileError,
                  "symbol name longer than " + std::to_string(kMaxSymbolText) + " characters at " +
                      Place(lineNumber, controlFile));
        }
        if (value.size() > kMaxSymbolText)
        {
            Fatal(diag, kControlFileError,
                  "value of symbol " + name + " longer than " + std::to_string(kMaxSymbolText) +
                      " characters at " + Place(lineNumber, controlFile));
        }
        // The first definition is the one every use finds.
        const auto earlier = std::find(names.begin() + 1, names.end(), name);
        if (earlier != names.end() && !name.empty())
        {
            WarnRepeated(diag, FilePlace(controlFile), name,
                         definitionLines[static_cast<std::size_t>(earlier - names.begin())],
                         lineNumber, false);
        }
        names.push_back(name);
        values.push_back(value);
        definitionLines.push_back(lineNumber);
        SubstituteSymbols(diag, value, lineNumber, names, values, count, controlFile,
                          kMaxSymbolText);
        if (!IsNumericValue(value))
        {
            for (int i = 1; i < count; ++i)
            {
                if (values[i] == value)
                {
                    ReportEqualValue(diag, names[i], name, value);
                }
            }
        }
        values[count] = value;
    }

    if (std::fseek(control.Get(), 0, SEEK_SET) != 0)
    {
        Fatal(diag, kFileOpen, "error rewinding " + controlFile);
    }
    std::clearerr(control.Get());
    SkipByteOrderMark(control.Get());

    PendingCopy copy(diag, copyName);
    for (int lineNumber = 1; ReadWorkingLine(diag, control.Get(), controlFile, lineNumber, line);
         ++lineNumber)
    {
        SubstituteSymbols(diag, line, lineNumber, names, values, count, controlFile,
                          kMaxWorkingLine);
        // Definitions that begin in the first column stay out of the copy.
        if (line.size() > 1 && line[1] != '$')
        {
            copy.Write(std::string_view(line).substr(1));
        }
    }

    if (!control.Close())
    {
        Fatal(diag, kFileClose, "error closing " + controlFile);
    }
    copy.CloseAndPublish();
}
