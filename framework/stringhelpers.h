#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Names, paths and control-file lines are at most this long (a fixed buffer adds the terminator).
inline constexpr int kMaxNameLength = 1200;

// Appends the tokens of text, split at any of the delimiter characters, to tokens and returns the
// size of tokens afterwards. Runs of delimiters give no empty tokens. A token that opens with a
// double quote (when the quote is no delimiter) runs to the next quote not escaped by exactly one
// backslash and keeps its quotes; the character after a token is always skipped. With
// keepEmptyLast, an empty text or one ending in a delimiter adds an empty last token.
int SplitString(std::string_view text, std::string_view delimiters,
                std::vector<std::string>& tokens, bool keepEmptyLast);

// Position of the first occurrence of pattern in text; 0 when there is none.
int FindSubstring(std::string_view text, std::string_view pattern);

// Keeps the characters from start to start + length (length + 1 of them, fewer at the end of the
// text; none when start lies beyond it). A negative start or length leaves text unchanged.
std::string& KeepSubstring(std::string& text, int start, int length);

// Puts directory (which ends with its own "/") in front of name unless name begins with "/" or
// "~" or directory is null or empty. Returns false, leaving name unchanged, when the result would
// exceed kMaxNameLength characters: a shortened name could open another file.
bool PrependDirectory(const char* directory, std::string& name);
// The same on a zero-terminated name in a fixed buffer; false also when name has no terminator.
bool PrependDirectory(const char* directory, char (&name)[kMaxNameLength + 1]);

// A number in a message as the diagnostics stream shows it.
std::string NumberText(double value);

// At most the first 60 characters of text quoted in a message, with "..." when it was cut.
std::string QuotedText(std::string_view text);

// The last length characters of text (all of it when shorter).
std::string TailText(const std::string& text, std::size_t length);

// Reading a control file past the positional readers of modelobject.
// The rest of the current line without its line end, whatever its length; false at the end of the
// file.
bool ReadRestOfLine(std::FILE* file, std::string& line);
// The next token separated by blanks (" \t\r\n\v\f"), across line ends; false at the end of the
// file. The blank after it stays unread.
bool ReadFileToken(std::FILE* file, std::string& token);
void SkipRestOfLine(std::FILE* file);

// What a reader of the control file finds glued to a number it has read, given the text right
// after the number: a comma followed by a digit is a decimal comma ("4,521", which would be read
// as 4 with the rest taken for a comment), a letter is a unit or comment typed without a blank
// ("600s"); anything else (a blank, the end, ";", a comma before a blank) is the usual comment.
enum class GluedToNumber
{
    Nothing,
    DecimalComma,
    Letter,
};
GluedToNumber TextGluedToNumber(std::string_view after);

// A file name of a control file ends at its first blank: the rest of its line is free text. Whether
// next, the word after name and one blank or tab, goes on a path that a blank cut ("out
// dir/x.stat", "observed discharge.txt"): it holds a '/' or ends in a file extension (".txt",
// ".asc"), is no unit of measure ("m/s", "mm/d") and does not begin with '(' or '[' (a unit such
// as "(m/s)" in the free text).
bool BlankCutsPath(std::string_view next);
// The whole of a file name that a blank cut, or empty when nothing goes on it: line is the name's
// line from the name on, name its first word. With numberFollows (the name is to be followed by a
// number that could not be read: "qd stat 2001") the path runs up to the first number of the line.
// Otherwise it runs when the word after the blank goes on a path (BlankCutsPath), up to the last
// such word before the line's next key ("readcode = 0") or comment: "in put/obs q.txt observed".
std::string PathCutByBlank(std::string_view line, std::string_view name, bool numberFollows);
// The message part that says why: "the path \"out dir/x.stat\" holds a blank; ...".
std::string BlankInPathText(std::string_view path);

// Edits (insertions, deletions, replacements) that turn a into b, case ignored where asked: how
// near a misspelt key or header lies to a known one. Names are short, so the table costs nothing.
std::size_t EditDistance(std::string_view a, std::string_view b, bool ignoreCase = false);
