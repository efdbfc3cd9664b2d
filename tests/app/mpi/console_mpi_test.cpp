// The console after MPI's start-up, which leaves standard output unbuffered: every piece of a line
// would then leave the instance on its own, and the launcher, which passes the instances' outputs
// on as they come, would let another instance's line cut it.
#include <gtest/gtest.h>
#include <stdio_ext.h>

#include <cstdio>

#include "app/programentry.h"

namespace
{

TEST(ConsoleLines, StandardOutputKeepsALineUntilItsEnd)
{
    programentry::WriteConsoleByLines();
    EXPECT_NE(__flbf(stdout), 0) << "line-buffered";
    EXPECT_GE(__fbufsize(stdout), 1000u) << "a buffer that holds a line";
}

}  // namespace
