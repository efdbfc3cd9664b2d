#pragma once

#include <fstream>
#include <iomanip>
#include <iosfwd>
#include <string>
#include <string_view>

// The one diagnostics channel of the program. A message is a chain of inserted pieces: the first
// begins with a level prefix ("FATAL: " ... "SKIP: "), the last is the marker "[end-entry]". Every
// piece goes to the console of the first instance; pieces of messages within the maximum level
// also go to the XML diagnostics file. Other instances accept and discard everything.
class DiagStream
{
public:
    static constexpr const char* kEndEntry = "[end-entry]";
    static constexpr const char* kDefaultFileName = "Tarnu_Diag.xml";

    // Main constructor: console = standard output, the instance suffix is added to the name and one
    // fallback to the default name is tried when the file cannot be opened.
    DiagStream(const std::string& fileName, int maxLevel);
    // As the main constructor, with the given console and the file name used unchanged (an empty
    // name still means the default name).
    DiagStream(std::ostream* console, const std::string& fileName, int maxLevel);
    // Maximum level 4, default name with instance suffix, no fallback.
    DiagStream();
    ~DiagStream();
    DiagStream(const DiagStream&) = delete;
    DiagStream& operator=(const DiagStream&) = delete;

    // Ends the open line, writes the closing line and the end of the root element, closes the file.
    void CloseDiagFile();
    // Ends the console's last line: every message leaves the next one's prefix open behind it, and
    // the shell's prompt would follow it on the same line.
    void EndConsole();

    DiagStream& InsertText(const char* text);
    DiagStream& InsertString(const std::string& text);
    DiagStream& InsertInt(int value);
    DiagStream& InsertLong(long value);
    DiagStream& InsertUnsigned(unsigned int value);
    DiagStream& InsertUnsignedLong(unsigned long value);
    DiagStream& InsertFloat(float value);
    DiagStream& InsertDouble(double value);
    DiagStream& InsertPointer(const void* value);
    DiagStream& InsertChar(char value);
    DiagStream& SetWidth(int width);

    DiagStream& operator<<(const char* text) { return InsertText(text); }
    DiagStream& operator<<(char* text) { return InsertText(text); }
    DiagStream& operator<<(const std::string& text) { return InsertString(text); }
    DiagStream& operator<<(int value) { return InsertInt(value); }
    DiagStream& operator<<(long value) { return InsertLong(value); }
    DiagStream& operator<<(unsigned int value) { return InsertUnsigned(value); }
    DiagStream& operator<<(unsigned long value) { return InsertUnsignedLong(value); }
    DiagStream& operator<<(float value) { return InsertFloat(value); }
    DiagStream& operator<<(double value) { return InsertDouble(value); }
    DiagStream& operator<<(const void* value) { return InsertPointer(value); }
    DiagStream& operator<<(char value) { return InsertChar(value); }
    DiagStream& operator<<(decltype(std::setw(0)) width);
    DiagStream& operator<<(DiagStream& (*manipulator)(DiagStream&)) { return manipulator(*this); }

    const std::string& FileName() const { return fileName_; }
    int MaxLevel() const { return maxLevel_; }
    int Rank() const { return rank_; }
    // The text of the last "FATAL: " message, kept on every instance (the others write nothing),
    // so that the end of the program can hand it to the first instance.
    const std::string& LastFatal() const { return fatalText_; }
    // The text of the first "FATAL: " message: the cause, where the later ones tell only how the
    // failure passed up through init or run.
    const std::string& FirstFatal() const
    {
        return firstFatalText_.empty() ? fatalText_ : firstFatalText_;
    }
    // For an instance other than the first, whose messages reach no file: appends a FATAL line to
    // the first instance's diagnostics file, when the first instance cannot log it itself (it
    // waits in an exchange with this instance). Appends to that file only if it exists.
    void AppendFatalToFirstInstanceFile(std::string_view text) const;
    // Collective: every instance takes over the absolute name of the file the first instance
    // opened (the default name when it fell back to it; none when it opened no file), so that
    // AppendFatalToFirstInstanceFile finds that file.
    void ShareFirstInstanceFileName();
    const std::string& FirstInstanceFileName() const { return firstInstanceFileName_; }

private:
    // The parts of the file that are not messages: header, start and finished lines.
    void Open(const std::string& name, bool fallback);
    void WriteHeader();
    void WriteWholeLine(int level, const std::string& description);
    // Message state of a piece (level, open line, suppression); returns the piece without prefix.
    std::string_view BeginPiece(std::string_view piece);
    void WriteLineStart();
    void WriteLineEnd();
    void EndMessage();
    template <typename T>
    DiagStream& InsertValue(T value);
    bool FileWritable() const { return rank_ == 0 && file_.is_open() && file_.good(); }
    // Appends a piece of a FATAL message to fatalText_.
    void KeepFatal(std::string_view body);
    // Says once on the console when the file took no more (a full disk).
    void ReportUnwrittenFile();

    int rank_ = 0;
    int instanceCount_ = 1;
    std::ofstream file_;
    std::ostream* console_ = nullptr;
    bool lineClosed_ = true;
    bool suppressed_ = false;
    bool writeFailureReported_ = false;
    int level_ = 0;
    std::string processedText_;
    std::string fatalText_;
    std::string firstFatalText_;
    std::string fileName_;
    std::string firstInstanceFileName_;  // the first instance's file, as every instance names it
    int maxLevel_ = 4;
};
