#include "framework/diagstream.h"

#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "framework/errorcodes.h"

namespace
{

constexpr std::string_view kEndMarker = DiagStream::kEndEntry;
constexpr int kUnprefixedLevel = 4;
// Levels up to this one (FATAL, ERROR, WARNING) show their word on the console too.
constexpr int kConsoleWordLevel = 2;

struct Prefix
{
    std::string_view text;
    int level;
};
constexpr Prefix kPrefixes[] = {{"FATAL: ", 0}, {"ERROR: ", 1}, {"WARNING: ", 2},
                                {"INFO: ", 3},  {"DEBUG: ", 4}, {"SKIP: ", 5}};

// Level of the prefix the piece begins with, or -1; length receives the prefix length.
int PrefixLevel(std::string_view piece, std::size_t& length)
{
    for (const Prefix& prefix : kPrefixes)
    {
        if (piece.substr(0, prefix.text.size()) == prefix.text)
        {
            length = prefix.text.size();
            return prefix.level;
        }
    }
    length = 0;
    return -1;
}

// Name cut before the last "." of its last path component only: a dot in a directory name must
// not move the file into another directory.
std::string DiagFileName(const std::string& name, int rank)
{
    std::size_t slash = name.find_last_of('/');
    std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = name.find_last_of('.');
    std::string stem = name;
    if (dot != std::string::npos && dot >= componentStart)
    {
        stem.resize(dot);
    }
    return stem + "_" + std::to_string(rank) + ".xml";
}

// Length of the well-formed UTF-8 sequence at text[at] whose code point XML 1.0 allows, else 0.
std::size_t XmlUtf8Length(std::string_view text, std::size_t at)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    if (lead >= 0xC0 && lead <= 0xDF)
    {
        length = 2;
        codePoint = lead & 0x1F;
        smallest = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        codePoint = lead & 0x0F;
        smallest = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        codePoint = lead & 0x07;
        smallest = 0x10000;
    }
    else
    {
        return 0;
    }
    if (text.size() - at < length)
    {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k)
    {
        unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
        {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    bool nonCharacter = codePoint == 0xFFFE || codePoint == 0xFFFF;
    if (codePoint < smallest || codePoint > 0x10FFFF || surrogate || nonCharacter)
    {
        return 0;
    }
    return length;
}

// The file declares UTF-8 and every description is an attribute value: besides the markup
// characters, bytes that XML 1.0 does not allow at all (even as character references) would make
// the whole file unreadable, so they become "?". Tab and carriage return are legal and stay.
std::string EscapeDiagText(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    int hyphenRun = 0;
    std::size_t at = 0;
    while (at < text.size())
    {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '-')
        {
            // Runs of hyphens are kept at two.
            if (++hyphenRun <= 2)
            {
                escaped += '-';
            }
            ++at;
            continue;
        }
        hyphenRun = 0;
        if (c >= 0x80)
        {
            std::size_t length = XmlUtf8Length(text, at);
            if (length == 0)
            {
                escaped += '?';
                ++at;
            }
            else
            {
                escaped.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        switch (c)
        {
            case '&':
                escaped += "&amp;";
                break;
            case '\n':
                escaped += ';';
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                if (c < 0x20 && c != '\t' && c != '\r')
                {
                    escaped += '?';
                }
                else
                {
                    escaped += static_cast<char>(c);
                }
                break;
        }
        ++at;
    }
    return escaped;
}

// Local time as YYYY-MM-DDTHH:MM:SS.
std::string LocalTimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32] = {0};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

// Empties the file, then writes it in append mode: a line that a failing instance appends while
// this one is held in an exchange stays whole, and this one's later lines follow it.
void OpenTruncatedForAppending(std::ofstream& file, const std::string& name)
{
    file.open(name, std::ios::out | std::ios::trunc);
    if (file.is_open())
    {
        file.close();
        file.open(name, std::ios::out | std::ios::app);
    }
}

}  // namespace

DiagStream::DiagStream(const std::string& fileName, int maxLevel)
    : console_(&std::cout), maxLevel_(maxLevel)
{
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &instanceCount_);
    const std::string name = fileName.empty() ? kDefaultFileName : fileName;
    firstInstanceFileName_ = DiagFileName(name, 0);
    Open(DiagFileName(name, rank_), true);
}

DiagStream::DiagStream(std::ostream* console, const std::string& fileName, int maxLevel)
    : console_(console), maxLevel_(maxLevel)
{
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &instanceCount_);
    firstInstanceFileName_ = fileName.empty() ? kDefaultFileName : fileName;
    Open(firstInstanceFileName_, true);
}

DiagStream::DiagStream() : console_(&std::cout)
{
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &instanceCount_);
    firstInstanceFileName_ = DiagFileName(kDefaultFileName, 0);
    Open(DiagFileName(kDefaultFileName, rank_), false);
}

DiagStream::~DiagStream()
{
    CloseDiagFile();
}

void DiagStream::Open(const std::string& name, bool fallback)
{
    fileName_ = name;
    if (rank_ != 0)
    {
        return;
    }
    OpenTruncatedForAppending(file_, fileName_);
    if (!file_.is_open() && fallback)
    {
        *console_ << "(mpi-rank " << std::setw(2) << rank_ << ") "
                  << "\n ----- Warning -----\n error opening diagnostics output file " << fileName_
                  << std::endl;
        *console_ << "(mpi-rank " << std::setw(2) << rank_ << ") "
                  << "\nusing default name Tarnu_Diag.xml in actual working directory\n "
                     "-------------------\n\n"
                  << std::endl;
        fileName_ = kDefaultFileName;
        file_.clear();
        OpenTruncatedForAppending(file_, fileName_);
    }
    if (!file_.is_open())
    {
        *console_ << "(mpi-rank " << std::setw(2) << rank_ << ") "
                  << "Error opening diagnostics output file " << fileName_ << std::endl;
        throw kDiagFileOpen;
    }
    WriteHeader();
}

void DiagStream::ShareFirstInstanceFileName()
{
    std::string name;
    if (rank_ == 0 && file_.is_open())
    {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(fileName_, error);
        name = error ? fileName_ : absolute.string();
    }
    int length = static_cast<int>(name.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    name.resize(static_cast<std::size_t>(length));
    MPI_Bcast(name.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
    firstInstanceFileName_ = name;
}

void DiagStream::AppendFatalToFirstInstanceFile(std::string_view text) const
{
    if (firstInstanceFileName_.empty())
    {
        return;
    }
    // No O_CREAT: a first instance that could not open its file gets no stray file of this name.
    const int file = ::open(firstInstanceFileName_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (file < 0)
    {
        return;
    }
    // One write, so that the line lands whole at the end of the file.
    const std::string line =
        "\t<line level=\"0\" description= \"" + EscapeDiagText(text) + "\"/>\n";
    const ssize_t written = ::write(file, line.data(), line.size());
    static_cast<void>(written);  // on a full disk the instance's console line is the record
    ::close(file);
}

void DiagStream::WriteHeader()
{
    if (!FileWritable())
    {
        return;
    }
    file_ << "<?xml version='1.0' encoding='UTF-8'?>\n"
          << "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" \n"
          << "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
          << "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
             "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n";
    WriteWholeLine(3, "Tarnu start at " + LocalTimeStamp());
}

void DiagStream::WriteWholeLine(int level, const std::string& description)
{
    if (!FileWritable())
    {
        return;
    }
    file_ << "\t<line level=\"" << level << "\" description= \"" << description << "\"/>\n";
    file_.flush();
    ReportUnwrittenFile();
}

void DiagStream::ReportUnwrittenFile()
{
    if (rank_ != 0 || writeFailureReported_ || !file_.is_open() || file_.good())
    {
        return;
    }
    // The file takes nothing more from here on; the console is then the only record of the run.
    writeFailureReported_ = true;
    *console_ << "\n(mpi-rank " << std::setw(2) << rank_ << ") "
              << "WARNING: the diagnostics file " << fileName_
              << " cannot be written (is the disk full?); further messages go to the console only"
              << std::endl;
}

void DiagStream::CloseDiagFile()
{
    if (FileWritable())
    {
        if (!lineClosed_ && !suppressed_)
        {
            WriteLineEnd();
        }
        WriteWholeLine(3, "Tarnu finished at " + LocalTimeStamp());
        if (FileWritable())
        {
            file_ << "</Diag>\n";
            file_.flush();
        }
    }
    ReportUnwrittenFile();
    if (file_.is_open())
    {
        file_.close();
    }
    lineClosed_ = true;
    suppressed_ = false;
}

std::string_view DiagStream::BeginPiece(std::string_view piece)
{
    std::size_t prefixLength = 0;
    int level = PrefixLevel(piece, prefixLength);
    if (level >= 0)
    {
        if (!lineClosed_ && !suppressed_)
        {
            WriteLineEnd();
        }
        piece.remove_prefix(prefixLength);
    }
    else if (lineClosed_)
    {
        level = kUnprefixedLevel;
    }
    else
    {
        return piece;
    }
    // A suppressed message still counts as open, so that its unprefixed continuation pieces stay
    // out of the file instead of opening a line of their own.
    level_ = level;
    if (level_ == 0)
    {
        if (firstFatalText_.empty())
        {
            firstFatalText_ = fatalText_;
        }
        fatalText_.clear();
    }
    suppressed_ = level_ > maxLevel_;
    lineClosed_ = false;
    if (!suppressed_)
    {
        WriteLineStart();
    }
    return piece;
}

void DiagStream::WriteLineStart()
{
    if (FileWritable())
    {
        file_ << "\t<line level=\"" << level_ << "\" description= \"";
    }
}

void DiagStream::WriteLineEnd()
{
    if (FileWritable())
    {
        file_ << "\"/>\n";
        file_.flush();
        ReportUnwrittenFile();
    }
}

void DiagStream::EndConsole()
{
    if (rank_ == 0)
    {
        *console_ << std::endl;
    }
}

void DiagStream::EndMessage()
{
    if (rank_ == 0)
    {
        *console_ << std::endl << "(mpi-rank " << std::setw(2) << rank_ << ") ";
    }
    if (!suppressed_ && FileWritable())
    {
        file_ << '\n';
        file_.flush();
        ReportUnwrittenFile();
    }
    lineClosed_ = true;
    suppressed_ = false;
}

DiagStream& DiagStream::InsertText(const char* text)
{
    std::string_view piece = text != nullptr ? std::string_view(text) : std::string_view();
    // The marker belongs at the end of the piece; wherever it stands, it is taken out and ends
    // the message after the whole piece, so that no text follows the end of the element.
    bool endPiece = piece.find(kEndMarker) != std::string_view::npos;
    std::string withoutMarker;
    if (endPiece)
    {
        withoutMarker = piece;
        for (std::size_t at = withoutMarker.find(kEndMarker); at != std::string::npos;
             at = withoutMarker.find(kEndMarker, at))
        {
            withoutMarker.erase(at, kEndMarker.size());
        }
        piece = withoutMarker;
    }
    if (rank_ == 0)
    {
        std::size_t prefixLength = 0;
        // The console keeps the words of faults and warnings, so that a user finds them among
        // the progress lines; the other level words stay in the file's level attribute only.
        const int level = PrefixLevel(piece, prefixLength);
        const std::size_t hidden = level >= 0 && level <= kConsoleWordLevel ? 0 : prefixLength;
        if (piece.size() > hidden)
        {
            *console_ << piece.substr(hidden);
        }
    }
    std::string_view body = BeginPiece(piece);
    KeepFatal(body);
    processedText_ = EscapeDiagText(body);
    if (endPiece)
    {
        processedText_ += "\"/>";
    }
    if (!suppressed_ && FileWritable())
    {
        file_ << processedText_;
    }
    if (endPiece)
    {
        EndMessage();
    }
    return *this;
}

// A string object never ends a message: a marker inside it is plain text in the file as well.
DiagStream& DiagStream::InsertString(const std::string& text)
{
    if (rank_ == 0)
    {
        *console_ << text;
    }
    std::string_view body = BeginPiece(text);
    KeepFatal(body);
    processedText_ = EscapeDiagText(body);
    if (!suppressed_ && FileWritable())
    {
        file_ << processedText_;
    }
    return *this;
}

void DiagStream::KeepFatal(std::string_view body)
{
    if (level_ == 0 && !lineClosed_)
    {
        fatalText_.append(body);
    }
}

template <typename T>
DiagStream& DiagStream::InsertValue(T value)
{
    if (rank_ == 0)
    {
        *console_ << value;
    }
    BeginPiece({});
    if (level_ == 0 && !lineClosed_)
    {
        std::ostringstream text;
        text << value;
        KeepFatal(text.str());
    }
    if (!suppressed_ && FileWritable())
    {
        file_ << value;
    }
    return *this;
}

DiagStream& DiagStream::InsertInt(int value)
{
    return InsertValue(value);
}
DiagStream& DiagStream::InsertLong(long value)
{
    return InsertValue(value);
}
DiagStream& DiagStream::InsertUnsigned(unsigned int value)
{
    return InsertValue(value);
}
DiagStream& DiagStream::InsertUnsignedLong(unsigned long value)
{
    return InsertValue(value);
}
DiagStream& DiagStream::InsertFloat(float value)
{
    return InsertValue(value);
}
DiagStream& DiagStream::InsertDouble(double value)
{
    return InsertValue(value);
}
DiagStream& DiagStream::InsertPointer(const void* value)
{
    return InsertValue(value);
}

// A single character is escaped like text: a quote or "<" would otherwise break the file.
DiagStream& DiagStream::InsertChar(char value)
{
    if (rank_ == 0)
    {
        *console_ << value;
    }
    BeginPiece({});
    if (!suppressed_ && FileWritable())
    {
        file_ << EscapeDiagText(std::string_view(&value, 1));
    }
    return *this;
}

DiagStream& DiagStream::SetWidth(int width)
{
    BeginPiece({});
    if (rank_ == 0)
    {
        console_->width(width);
    }
    if (!suppressed_ && FileWritable())
    {
        file_.width(width);
    }
    return *this;
}

DiagStream& DiagStream::operator<<(decltype(std::setw(0)) width)
{
    // The manipulator's type is opaque: read its width back from a scratch stream.
    std::ostringstream probe;
    probe << width;
    return SetWidth(static_cast<int>(probe.width()));
}
