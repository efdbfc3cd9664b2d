#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "app/defltuzr.h"
#include "framework/diagstream.h"
#include "tests/support/tempdir.h"

namespace settingstest
{

constexpr int kNoFailure = -1;

// The settings object with the fields its set-up steps fill opened up for the tests.
class TestSettings : public defaultini
{
public:
    using defaultini::constructionMode;
    using defaultini::controlFile;
    using defaultini::controlFileCopy;
    using defaultini::daysPerMonth;
    using defaultini::defaultini;
    using defaultini::DefaultOutputDirectory;
    using defaultini::endDay;
    using defaultini::endHour;
    using defaultini::endMonth;
    using defaultini::endYear;
    using defaultini::gridPoolAddress;
    using defaultini::InitialStateDirectory;
    using defaultini::irrigationTable;
    using defaultini::output;
    using defaultini::standardGridCount;
    using defaultini::startDay;
    using defaultini::startHour;
    using defaultini::startMonth;
    using defaultini::startYear;
    using defaultini::statisticCapacity;
    using defaultini::subSteps;
    using defaultini::WriteAsciiGrids;
    using defaultini::WriteDoubleGrids;

    // Reads the output control into the object's own fields, as the first set-up step does.
    void ReadOwnOutputControl(const std::string& copy)
    {
        ReadOutputControl(copy.c_str(), output.messageInterval, output.warnings, output.thirdValue,
                          output.minToIntEnd, output.meteoCount, output.latitude, output.longitude,
                          output.referenceMeridian, output.timeShift, output.meteoNames,
                          output.outputListCount, output.outputListCodes);
    }
};

inline int ThrownCode(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (int code)
    {
        return code;
    }
    return kNoFailure;
}

// A settings object in a fresh working directory whose control file is "run.ctl", read through
// its preprocessed copy "run.ctl.$$$".
class SettingsTest : public tarnutest::TempDirTest
{
protected:
    static constexpr const char* kCopy = "run.ctl.$$$";

    // Writes text as the control file and preprocesses it; returns the copy's name.
    std::string Preprocess(const std::string& text)
    {
        tarnutest::WriteTextFile("run.ctl", text);
        std::string copy;
        settings_.CompileSymbols("run.ctl", copy);
        EXPECT_EQ(copy, kCopy);
        return copy;
    }

    // The console shows every message without its level prefix.
    bool Logged(const std::string& text) const
    {
        return console_.str().find(text) != std::string::npos;
    }

    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
    GridPoolEntry* pool_ = nullptr;
    int status_ = kNoFailure;
    TestSettings settings_{status_, &diag_, kCopy, nullptr, 200, 2, &pool_};
};

// Frees the arrays that the output control hands out.
inline void FreeOutputArrays(char** names, int count, int* codes)
{
    if (names != nullptr)
    {
        for (int i = 1; i <= count; ++i)
        {
            std::free(names[i]);
        }
        std::free(names);
    }
    std::free(codes);
}

}  // namespace settingstest
