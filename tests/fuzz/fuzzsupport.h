#pragma once
// What the fuzz targets of the model's readers share: a diagnostics stream that writes nowhere, a
// file of this process for the input, and the codes a reader may end in. fuzzsupport.cpp starts
// MPI for them.
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/modelobject.h"

namespace tarnufuzz
{

inline void Require(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

// A diagnostics stream whose console is a string and whose file goes nowhere, at the level that
// keeps only fatal entries.
struct QuietDiagnostics
{
    std::ostringstream console;
    DiagStream diag{&console, "/dev/null", 0};
};

// A path of this process under /tmp, removed by the caller.
inline std::string ProcessFile(const char* stem)
{
    return "/tmp/tarnu_" + std::string(stem) + "_" + std::to_string(getpid());
}

// Inputs longer than this are passed over.
inline constexpr std::size_t kMaxInput = 1 << 16;

// Writes the input to the file path; false when it is too long or cannot be written.
inline bool WriteInput(const std::string& path, const unsigned char* data, std::size_t size)
{
    if (size > kMaxInput)
    {
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// A fatal code that the reader may end in, after it said why.
inline void RequireFatal(int code, std::initializer_list<int> allowed, const QuietDiagnostics& d)
{
    bool known = false;
    for (int c : allowed)
    {
        known = known || c == code;
    }
    Require(known);
    Require(!d.console.str().empty());
}

// A model object that reads the sections of the control file at path as the module named.
class SectionReader : public modelobject
{
public:
    SectionReader(DiagStream* diag, const char* path, const char* module)
        : modelobject(diag, path, false, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                      nullptr)
    {
        SetModuleName(module);
        controlFile = std::fopen(path, "rb");
    }
    ~SectionReader() override
    {
        if (controlFile != nullptr)
        {
            std::fclose(controlFile);
        }
    }
    std::FILE* File() { return controlFile; }
};

}  // namespace tarnufuzz
