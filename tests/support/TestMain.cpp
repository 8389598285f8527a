#include "support/GLTestContext.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the binary instead of forking a process that holds
    // an X connection and a GL context.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Kavren::Test::initialise(argc, argv);
    const int result = RUN_ALL_TESTS();
    Kavren::Test::shutdown();
    return result;
}
