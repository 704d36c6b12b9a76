// The converter run as a program: command line, file format, output bytes.
#include <gtest/gtest.h>

#include "harness.h"

using harness::run;

TEST(command_line, no_arguments_prints_only_the_usage_line)
{
    auto r = run({NUMBRAPIX});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: numbrapix [-a] numbrafile\n");
}
