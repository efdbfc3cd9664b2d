#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/modelobject.h"
#include "tests/support/tempdir.h"

namespace tabletest
{

// A settings-like model object whose control file the test writes.
class ControlFileOwner : public modelobject
{
public:
    explicit ControlFileOwner(DiagStream* diag)
        : modelobject(diag, "control.txt", false, false, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetModuleName("settings");
    }
    ~ControlFileOwner() override { Close(); }

    FILE* Open(const std::string& text)
    {
        Close();
        tarnutest::WriteTextFile("control.txt", text);
        controlFile = std::fopen("control.txt", "rt");
        return controlFile;
    }
    FILE* File() const { return controlFile; }

private:
    void Close()
    {
        if (controlFile != nullptr)
        {
            std::fclose(controlFile);
            controlFile = nullptr;
        }
    }
};

// Runs every test in a temporary directory with a diagnostics stream whose console the test reads
// (the console shows messages without their level prefix).
class TableTest : public tarnutest::TempDirTest
{
protected:
    // The code thrown by action, 0 when it returns.
    static int ThrownCode(const std::function<void()>& action)
    {
        try
        {
            action();
        }
        catch (int code)
        {
            return code;
        }
        return 0;
    }

    std::string Log() const { return console_.str(); }
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }
    // Writes text as the control file and returns it opened at its start.
    FILE* Open(const std::string& text) { return owner_.Open(text); }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    ControlFileOwner owner_{&diag_};
};

}  // namespace tabletest
