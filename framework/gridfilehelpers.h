#pragma once
// Helpers of the grid and stack file readers and writers of the model object.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/stringhelpers.h"

namespace gridfiles
{

// Closes the file when the operation ends, by return or by a fatal error.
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

struct BufferFree
{
    void operator()(void* buffer) const { std::free(buffer); }
};

// The name in a fixed buffer with the directory in front; false when it does not fit.
inline bool MakePath(const char* name, const char* directory, char (&path)[kMaxNameLength + 1])
{
    const std::size_t length = std::strlen(name);
    if (length > static_cast<std::size_t>(kMaxNameLength))
    {
        return false;
    }
    std::memcpy(path, name, length + 1);
    return PrependDirectory(directory, path);
}

}  // namespace gridfiles
