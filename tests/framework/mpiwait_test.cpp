#include "framework/mpiwait.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

TEST(MpiWait, WordsOfTheVariable)
{
    struct Case
    {
        const char* value;
        std::optional<MpiWaitChoice> choice;
    };
    const Case kCases[] = {{nullptr, MpiWaitChoice::kAuto},  {"", MpiWaitChoice::kAuto},
                           {"auto", MpiWaitChoice::kAuto},   {"spin", MpiWaitChoice::kSpin},
                           {"sleep", MpiWaitChoice::kSleep}, {"SPIN", std::nullopt},
                           {"spin ", std::nullopt},          {"yield", std::nullopt}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        EXPECT_EQ(ParseMpiWaitChoice(c.value), c.choice);
    }
}

// Spin while every thread of the node's instances has a core; one more and they sleep.
TEST(MpiWait, AutoSpinsOnlyWhereTheCoresSuffice)
{
    struct Case
    {
        int instances;
        int threads;
        int cores;
        MpiWaitForm form;
    };
    constexpr Case kCases[] = {{1, 1, 1, MpiWaitForm::kSpin},  {8, 1, 8, MpiWaitForm::kSpin},
                               {4, 2, 8, MpiWaitForm::kSpin},  {9, 1, 8, MpiWaitForm::kSleep},
                               {3, 1, 2, MpiWaitForm::kSleep}, {4, 3, 8, MpiWaitForm::kSleep}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.instances << " x " << c.threads << " on " << c.cores);
        EXPECT_EQ(AutoMpiWaitForm(c.instances, c.threads, c.cores), c.form);
    }
}

}  // namespace
