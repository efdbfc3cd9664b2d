#pragma once

#include <cstddef>
#include <string>
#include <vector>

class DiagStream;

// Capacities of the control-file preprocessor; input beyond them is refused (code 17), never cut.
inline constexpr int kMaxSymbols = 1999;
// Characters of a symbol's name or value.
inline constexpr std::size_t kMaxSymbolText = 299;
// Characters of a control-file line, newline included.
inline constexpr std::size_t kMaxControlLine = 1199;
// Characters of a working line: a control-file line with one blank in front.
inline constexpr std::size_t kMaxWorkingLine = 1200;

// Writes the preprocessed copy of controlFile, named controlFile + ".$$$" (returned in copyName):
// "$set" symbols substituted, "#" comments cut, every "//" deleted. The copy appears under its name
// only when complete; after a failure an earlier copy is left as it was. Failures are logged as
// FATAL and thrown as codes 28 (open, rewind), 11 (write, close), 19 (read) and 17 (contents).
void CompileSymbols(DiagStream& diag, const std::string& controlFile, std::string& copyName);

// Processes one working line in place (comment cut, substitution, "//" deletion) and returns it.
// A working line is the file's line with one blank put in front; in a definition's value the text
// is the bare value token. names and values hold the symbols from element 1 on (element 0 unused);
// the first count of them may be used, the first equal name wins. controlFile and lineNumber only
// name the place in FATAL messages (code 17); maxLength is the most characters the text may grow
// to through substitution (kMaxWorkingLine for a line, kMaxSymbolText for a value).
std::string& SubstituteSymbols(DiagStream& diag, std::string& line, int lineNumber,
                               const std::vector<std::string>& names,
                               const std::vector<std::string>& values, int count,
                               const std::string& controlFile, std::size_t maxLength);
