#pragma once
// Helpers of every file reader and writer.

#include <cstdio>
#include <string>
#include <string_view>

class DiagStream;

// Closes the file when the owner's scope ends, by return or by a fatal error. Close() is for the
// way out without a failure, where a failing close must be reported.
class FileCloser
{
public:
    FileCloser() = default;
    explicit FileCloser(std::FILE* file) : file_(file) {}
    ~FileCloser()
    {
        if (file_ != nullptr)
        {
            std::fclose(file_);
        }
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

    void Reset(std::FILE* file) { file_ = file; }
    std::FILE* Get() const { return file_; }
    // Hands the file over to the caller, who closes it.
    std::FILE* Release()
    {
        std::FILE* file = file_;
        file_ = nullptr;
        return file;
    }
    // False when the close reports an error; the file is gone either way.
    bool Close()
    {
        std::FILE* file = file_;
        file_ = nullptr;
        return file == nullptr || std::fclose(file) == 0;
    }

private:
    std::FILE* file_ = nullptr;
};

// What path names when it is something other than a regular file ("a FIFO (named pipe)", "a
// character device", "a directory", ...); empty for a regular file, also behind a symbolic link,
// and for a path that cannot be looked at (not there, no permission).
std::string NonRegularFileKind(const std::string& path);
// Why such a path is refused as an input, "it is a FIFO (named pipe), not a regular file; ...";
// empty where NonRegularFileKind is.
std::string NonRegularFileCause(const std::string& path);

// Ends the run (FATAL code, naming the file and what it is) when an input path names something
// other than a regular file: a FIFO would keep the run waiting for a writer, a device such as
// /dev/zero would be read without end, a directory reads as empty. A symbolic link counts as what
// it points to, so /dev/stdin redirected from a file is read. A path that is not there passes,
// for the caller's own message.
void RefuseNonRegularFile(DiagStream* diag, const std::string& path, int code);

// Opens an input file as std::fopen does, after RefuseNonRegularFile: null with errno set for a
// file that is not there. With text, a UTF-8 byte-order mark at the start is passed over
// (SkipByteOrderMark).
std::FILE* OpenInputFile(DiagStream* diag, const std::string& path, const char* mode, int code,
                         bool text);

// Passes over a UTF-8 byte-order mark (EF BB BF) at the start of a text file, which editors put
// there: every reader would take it for characters of the first word. Leaves the file at its
// start otherwise.
void SkipByteOrderMark(std::FILE* file);

// Creates the directories on the way to the file path that do not exist yet, outer ones first, so
// that the file can be created; directories that exist already are fine, also when another
// instance creates one at the same time. A directory that cannot be created (a regular file in the
// way, no permission) is FATAL 26 naming it, through diag when one is given. A path that begins
// with "~" is left alone: the C library takes "~" for a plain directory name, and one created in
// the working directory would be taken for the home directory.
void CreateParentDirectories(DiagStream* diag, std::string_view path);
// The same without failing: the message that CreateParentDirectories would give, empty when the
// directories are there.
std::string MakeParentDirectories(std::string_view path);

// The first instance whose part of a shared file operation failed, with the cause it gave
// (FirstFailedInstance, framework/instancefailure.h); instance -1 when none failed.
struct InstanceFailure
{
    int instance = -1;
    std::string cause;
};

// The words that a write failure's message ends with: "; instance 2: No space left on device".
// error is errno after the failure (0: no cause given).
std::string InstanceCause(int instance, int error);
std::string InstanceCause(const InstanceFailure& failure);
