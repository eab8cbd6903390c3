/*
 * Checks that launch_error leaves a success as success and wraps a failure's text inside the
 * installed-but-not-started message.
 */
#include "app_launch.h"

#include <gtest/gtest.h>

namespace {

TEST(LaunchError, WrapsOnlyAFailure) {
    EXPECT_TRUE(launch_error(success()).ok());
    Status failed = launch_error(fail("Access is denied. (os error 5)"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "installed, but couldn't start it (Access is denied. (os error 5))");
}

}  // namespace
