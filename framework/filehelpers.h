#pragma once
// Helpers of every file reader and writer.

#include <cstdio>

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
