/*
 * Checks how a warm start judges the state file it reads. ReadSection parses the section
 * [model_time] from an open file; it gives no value when the section is absent, and throws a code
 * after a message on the console when the content is bad. What it returns is then weighed by
 * functions that answer with text, where empty text means nothing to report: ForeignState and
 * OtherRun against the reading instance and the first one, StartMismatch against the start of the
 * run. Three of the four tests walk tables of named cases; the other one writes a file with
 * WriteSection and reads it back.
 */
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
    // Declared after console_ because it is given a pointer to it: members are built in this order
    // and destroyed in reverse, so the string stream exists as long as the diagnostics stream
    // does.
    DiagStream diag_{&console_, dir_.File("diag.xml"), 4};
};

TEST_F(StateTimeReadTest, FindsTheSectionBehindTheOthersOrNone)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool found;
        // The file gives the time in the reverse order of this initialiser: "24 20 6 2000" is
        // expected as {2000, 6, 20, 24}. Members a case leaves out take the defaults of StateTime,
        // so a shorter section is compared with those defaults.
        statetime::StateTime state;  // date (year, month, day, hour), step, instance
        int code;
        const char* message;
    };
    const std::string time = std::string(kOlderState) + "[model_time]\n24 20 6 2000 (hour ...)\n";
    // The time is required once the header stands on a line of its own; step, instance and
    // sub-steps may follow in that order, and the section can stop after any of them, at a blank
    // line, another header or the end of the file. A line that is there must hold a number within
    // its range: a step of 7 minutes is refused, since 1440 = 205 x 7 + 5 leaves a day with a
    // remainder. For failing cases the columns found and state are not looked at.
    const Case cases[] = {
        {"an older state", kOlderState, false, {}, kNoFailure, ""},
        {"the section named in a label only",
         std::string(kOlderState) + "3 (lines up to [model_time])\n",
         false,
         {},
         kNoFailure,
         ""},
        {"the last step's time alone, as kept before",
         time + "\n",
         true,
         {{2000, 6, 20, 24}},
         kNoFailure,
         ""},
        {"the time alone at the file's end", time, true, {{2000, 6, 20, 24}}, kNoFailure, ""},
        {"time, step and writer",
         time + "60 (minutes per step)\n2 (instance)\n\n",
         true,
         {{2000, 6, 20, 24}, 60, 2},
         kNoFailure,
         ""},
        {"time, step, writer and sub-steps",
         time + "1440 (minutes per step)\n1 (instance)\n20 (sub-steps per step)\n\n",
         true,
         {{2000, 6, 20, 24}, 1440, 1, 20},
         kNoFailure,
         ""},
        {"a section after it",
         time + "1440 (minutes per step)\n[other]\n1 1 (x)\n",
         true,
         {{2000, 6, 20, 24}, 1440},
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
        {"a step that is no number",
         time + "sixty (minutes per step)\n",
         false,
         {},
         kStateFileContent,
         "reading the minutes per step of the state: the section [model_time]"},
        {"a step that fits no day",
         time + "7 (minutes per step)\n",
         false,
         {},
         kStateFileContent,
         "minutes per step 7 lies outside its range"},
        {"a writer that is no number",
         time + "60 (minutes per step)\nfirst\n",
         false,
         {},
         kStateFileContent,
         "reading the instance that wrote the state"},
        {"sub-steps 0",
         time + "1440 (minutes per step)\n1 (instance)\n0 (sub-steps per step)\n",
         false,
         {},
         kStateFileContent,
         "sub-steps per step 0 lies outside its range 1 to"},
        {"instance 0",
         time + "60 (minutes per step)\n0 (instance)\n",
         false,
         {},
         kStateFileContent,
         "instance 0 lies outside its range 1 to"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emptied for each case, or a message left by an earlier one could satisfy the search
        // below.
        console_.str("");
        tarnutest::WriteTextFile("state.txt_0", c.text);
        std::FILE* file = std::fopen("state.txt_0", "rt");
        ASSERT_NE(file, nullptr);
        // Declared outside the lambda so that the result outlives the call; after a throw it is
        // still without a value, and only the code and the message are compared.
        std::optional<statetime::StateTime> state;
        const int code =
            ThrownCode([&] { state = statetime::ReadSection(diag_, file, "state.txt_0"); });
        // ThrownCode has caught a thrown code by now, so the file is closed here on success and
        // failure alike. ReadSection has to leave it open.
        std::fclose(file);
        EXPECT_EQ(code, c.code) << console_.str();
        // An empty message is found at position 0 of any text, so this check only bears on the
        // cases that name a message.
        EXPECT_NE(console_.str().find(c.message), std::string::npos) << console_.str();
        if (c.code == kNoFailure)
        {
            // Fatal, because the lines below dereference the optional. A failure here leaves the
            // whole test, and the cases after it are not run.
            ASSERT_EQ(state.has_value(), c.found);
            if (c.found)
            {
                EXPECT_TRUE(state->lastStep == c.state.lastStep);
                EXPECT_EQ(state->stepMinutes, c.state.stepMinutes);
                EXPECT_EQ(state->instance, c.state.instance);
                EXPECT_EQ(state->subSteps, c.state.subSteps);
                EXPECT_EQ(statetime::Repeated(*state, "state.txt_0"), "");
            }
        }
    }
}

// What the writer writes, the reader reads; a second section (a state appended to another) is
// named with both lines, and the first counts.
TEST_F(StateTimeReadTest, ReadsWhatItWroteAndNamesASecondSection)
{
    std::FILE* out = std::fopen("state.txt_1", "wt");
    ASSERT_NE(out, nullptr);
    std::fputs(kOlderState, out);
    // The two sections differ in day and sub-steps (16 with 4, 20 with none given), so the checks
    // below show which of them was read.
    statetime::WriteSection(out, {{2001, 1, 16, 24}, 1440, 2, 4});
    statetime::WriteSection(out, {{2001, 1, 20, 24}, 1440, 2});
    // Closing flushes the buffered text; without it the reader could meet an incomplete file.
    std::fclose(out);
    std::FILE* in = std::fopen("state.txt_1", "rt");
    ASSERT_NE(in, nullptr);
    const std::optional<statetime::StateTime> state =
        statetime::ReadSection(diag_, in, "state.txt_1");
    std::fclose(in);
    ASSERT_TRUE(state.has_value());
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's argument at the commas of the date.
    EXPECT_TRUE(state->lastStep == (MeteoDate{2001, 1, 16, 24}));
    EXPECT_EQ(state->stepMinutes, 1440);
    EXPECT_EQ(state->instance, 2);
    EXPECT_EQ(state->subSteps, 4);
    // The older sections take lines 1 to 11; the first written section 6, with its sub-steps.
    EXPECT_EQ(statetime::Repeated(*state, "state.txt_1"),
              "file state.txt_1: the section [model_time] is given twice, in line 12 and line 18; "
              "line 12 is read");
}

// A state is its own instance's, of the run's step, and of the first instance's run: a copy of
// another instance's file, a state of another step or of another time ends the warm start.
TEST(StateTimeForeign, RefusesTheStateOfAnotherInstanceStepOrRun)
{
    using statetime::StateTime;
    const StateTime own{{2000, 6, 21, 10}, 60, 2};
    struct Case
    {
        const char* name;
        std::optional<StateTime> state;
        std::optional<StateTime> first;
        // Counted from 0 and used as the suffix of the file name, while instances count from 1:
        // rank 1 reads out/state.txt_1 and must find instance 2 there.
        int rank;
        int stepMinutes;
        const char* expected;  // empty: the state is the instance's
    };
    // A missing value is not held against a state: without step and writer it passes even in a run
    // of 1440 min, and without a first state there is no time to compare. What is present must
    // agree. Only the last case has a first state with a time beside an own state with none, and
    // that counts as another run.
    const Case cases[] = {
        {"its own", own, StateTime{{2000, 6, 21, 10}, 60, 1}, 1, 60, ""},
        {"read by fewer instances", StateTime{{2000, 6, 21, 10}, 60, 1}, std::nullopt, 0, 60, ""},
        {"kept without step and writer", StateTime{{2000, 6, 21, 10}}, StateTime{{2000, 6, 21, 10}},
         1, 1440, ""},
        {"the first instance's file copied", StateTime{{2000, 6, 21, 10}, 60, 1},
         StateTime{{2000, 6, 21, 10}, 60, 1}, 1, 60,
         "out/state.txt_1 holds the state of instance 1, not of instance 2, which reads it"},
        {"another step", own, std::nullopt, 1, 1440,
         "out/state.txt_1 holds the state of a run of steps of 60 min, and this run takes steps of "
         "1440 min"},
        {"another time", own, StateTime{{2000, 6, 21, 24}, 60, 1}, 1, 60,
         "out/state.txt_1 of instance 2 holds the state after the step of 21.6.2000 10 h, "
         "out/state.txt_0 of instance 1 the state after the step of 21.6.2000 24 h"},
        {"no time beside one", std::nullopt, StateTime{{2000, 6, 21, 10}, 60, 1}, 1, 60,
         "holds a state that keeps no time, out/state.txt_0 of instance 1 the state after"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = "out/state.txt_" + std::to_string(c.rank);
        // ForeignState needs an actual state, so a file that keeps no time goes straight to
        // OtherRun. The comparison with the first instance is made only if instance and step
        // raised nothing, so the copied file is reported as instance 1's.
        std::string text = c.state ? statetime::ForeignState(*c.state, c.rank, c.stepMinutes, path)
                                   : std::string();
        if (text.empty())
        {
            text = statetime::OtherRun(c.state, c.rank, path, c.first, "out/state.txt_0");
        }
        // Compared for equality, since a search for empty text would succeed whatever was
        // returned.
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
    // Hour 24 closes a day, so one hourly step after 20.6.2000 24 h is 21.6.2000 1 h, and one
    // daily step after 28.2.2000 24 h is 29.2.2000 24 h. The step is the reading run's; that of
    // the state is not passed. Dates hold whole hours, so a step of 15 min may end in the hour of
    // the state or in the next one: both are accepted, and the message for a later start names no
    // single expected hour.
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
