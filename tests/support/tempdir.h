#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tarnutest
{

// A fresh directory that becomes the working directory for the life of the object; the first
// instance creates it and every instance of the communicator enters the same one.
class ScopedTempDir
{
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Absolute path of a file inside the directory.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_;
};

// Fixture that runs every test in its own temporary working directory.
class TempDirTest : public ::testing::Test
{
protected:
    ScopedTempDir dir_;
};

// Writes text to a file, replacing it.
void WriteTextFile(const std::string& path, const std::string& text);
// Whole content of a file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
// The last value of the last line of a statistics file: the basin mean.
double LastStatisticValue(const std::string& path);

}  // namespace tarnutest
