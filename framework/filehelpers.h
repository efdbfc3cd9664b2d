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
