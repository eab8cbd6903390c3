#include "install_steps.h"

#include <gtest/gtest.h>

namespace {

TEST(SamePath, ComparesComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"C:\\A\\Uninstall Vexlo Connect.exe", "C:\\A\\Uninstall Vexlo Connect.exe", true},
        {"C:\\A\\x.exe", "C:/A/x.exe", true},
        {"C:\\A\\\\x.exe", "C:\\A\\x.exe", true},
        {"C:\\A\\.\\x.exe", "C:\\A\\x.exe", true},
        {"c:\\A\\x.exe", "C:\\A\\x.exe", true},
        {"C:\\a\\x.exe", "C:\\A\\x.exe", false},   // folder name case counts
        {"C:\\A\\X.exe", "C:\\A\\x.exe", false},
        {"C:\\A\\..\\A\\x.exe", "C:\\A\\x.exe", false},  // nothing is resolved
        {".\\Programs\\x.exe", "Programs\\x.exe", true},
        {"\\A\\x.exe", "A\\x.exe", false},
        {"\\\\srv\\share\\x.exe", "\\srv\\share\\x.exe", false},
        {"C:\\A\\x.exe", "D:\\A\\x.exe", false},
        {"C:\\A\\x.exe", "C:\\A\\x.exe\\y", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
        EXPECT_EQ(same_path(c.a, c.b), c.same);
        EXPECT_EQ(same_path(c.b, c.a), c.same);
    }
}

TEST(LaunchError, WrapsOnlyAFailure) {
    EXPECT_TRUE(launch_error(success()).ok());
    Status failed = launch_error(fail("Access is denied. (os error 5)"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "installed, but couldn't start it (Access is denied. (os error 5))");
}

}  // namespace
