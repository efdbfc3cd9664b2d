#include "app/statetime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "framework/errorcodes.h"
#include "tests/support/tempdir.h"
#include "tests/support/thrown.h"

namespace
{

using tarnutest::kNoFailure;
using tarnutest::ThrownCode;

// The sections of the routing and the soil model as a state keeps them, without a time.
constexpr const char* kOlderState =
    "[routing_model]\n1 (number of routing descriptions)\n\n"
    "[unsatzon_model]\n1 (number of subasins)\n1\t(code)\n\n"
    "[snow_model]\n1 (number of subasins)\n1\t0 (qice)\n\n";

class StateTimeReadTest : public tarnutest::TempDirTest
{
protected:
    std::ostringstream console_;
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(StateTimeReadTest, FindsTheSectionBehindTheOthersOrNone)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool found;
        MeteoDate date;  // year, month, day, hour
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"an older state", kOlderState, false, {}, kNoFailure, ""},
        {"the section named in a label only",
         std::string(kOlderState) + "3 (lines up to [model_time])\n",
         false,
         {},
         kNoFailure,
         ""},
        {"the last step's time",
         std::string(kOlderState) + "[model_time]\n24 20 6 2000 (hour day month year)\n\n",
         true,
         {2000, 6, 20, 24},
         kNoFailure,
         ""},
        {"a time cut short",
         std::string(kOlderState) + "[model_time]\n24 20 6\n",
         false,
         {},
         kStateFileContent,
         "the section [model_time] of state.txt_0 ends or holds no number"},
        {"the section at the end of the file",
         std::string(kOlderState) + "[model_time]\n",
         false,
         {},
         kStateFileContent,
         "ends or holds no number there"},
        {"an hour beyond the day",
         std::string(kOlderState) + "[model_time]\n25 20 6 2000 (hour day month year)\n",
         false,
         {},
         kStateFileContent,
         "file state.txt_0, [model_time]: hour of the last step 25 lies outside its range 0 to "
         "24 h"},
        {"month 13",
         std::string(kOlderState) + "[model_time]\n24 20 13 2000 (hour ...)\n",
         false,
         {},
         kStateFileContent,
         "month of the last step 13 lies outside its range 1 to 12"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console_.str("");
        tarnutest::WriteTextFile("state.txt_0", c.text);
        std::FILE* file = std::fopen("state.txt_0", "rt");
        ASSERT_NE(file, nullptr);
        std::optional<MeteoDate> date;
        const int code =
            ThrownCode([&] { date = statetime::ReadSection(diag_, file, "state.txt_0"); });
        std::fclose(file);
        EXPECT_EQ(code, c.code) << console_.str();
        EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
        if (c.code == kNoFailure)
        {
            ASSERT_EQ(date.has_value(), c.found);
            if (c.found)
            {
                EXPECT_TRUE(*date == c.date);
            }
        }
    }
}

TEST(StateTimeStart, FollowsTheStateByOneStepOfTheRun)
{
    struct Case
    {
        const char* name;
        MeteoDate state;  // year, month, day, hour
        MeteoDate start;
        int stepMinutes;
        const char* expected;  // empty: no WARNING
    };
    const Case cases[] = {
        {"hourly, the next morning's first hour", {2000, 6, 20, 24}, {2000, 6, 21, 1}, 60, ""},
        {"hourly, an hour late",
         {2000, 6, 20, 24},
         {2000, 6, 21, 2},
         60,
         "state.txt_0 was written at the end of the step of 20.6.2000 24 h; the run starts at "
         "21.6.2000 2 h, not one step (60 min) after it (21.6.2000 1 h)"},
        {"hourly, the state's own day again",
         {2000, 6, 20, 24},
         {2000, 6, 20, 1},
         60,
         "20.6.2000 24 h; the run starts at 20.6.2000 1 h, not one step (60 min) after it "
         "(21.6.2000 1 h)"},
        {"over the year's end", {1999, 12, 31, 24}, {2000, 1, 1, 1}, 60, ""},
        {"daily over a leap day", {2000, 2, 28, 24}, {2000, 2, 29, 24}, 1440, ""},
        {"daily, the leap day left out",
         {2000, 2, 28, 24},
         {2000, 3, 1, 24},
         1440,
         "the run starts at 1.3.2000 24 h, not one step (1440 min) after it (29.2.2000 24 h)"},
        {"an hourly state read by a daily run", {2000, 6, 20, 24}, {2000, 6, 21, 24}, 1440, ""},
        {"a daily state read by an hourly run", {2000, 6, 20, 24}, {2000, 6, 21, 1}, 60, ""},
        {"a quarter hour within the hour", {2000, 6, 21, 1}, {2000, 6, 21, 1}, 15, ""},
        {"a quarter hour into the next", {2000, 6, 20, 24}, {2000, 6, 21, 1}, 15, ""},
        {"a quarter hour, an hour lost",
         {2000, 6, 20, 24},
         {2000, 6, 21, 2},
         15,
         "not one step (15 min) after it: the run starts"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text =
            statetime::StartMismatch(c.state, c.start, c.stepMinutes, "out/state.txt_0");
        if (std::string(c.expected).empty())
        {
            EXPECT_EQ(text, "");
        }
        else
        {
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        }
    }
}

}  // namespace
