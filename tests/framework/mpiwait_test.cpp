/*
 * Checks how ParseMpiWaitChoice maps words: a null pointer gives the automatic choice, while
 * capitals, a trailing space or an unknown word give no value.
 */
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
        // A null pointer gets a label, so a failure can name its case.
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        EXPECT_EQ(ParseMpiWaitChoice(c.value), c.choice);
    }
}

}  // namespace
