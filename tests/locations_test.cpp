#include "locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// Each test may change the three variables; they are put back as they were afterwards, so
// that no other test sees a value left from here.
class Locations : public testing::Test {
protected:
    static constexpr const char* NAMES[] = {"LOCALAPPDATA", "APPDATA", "USERPROFILE"};

    void SetUp() override {
        for (const char* name : NAMES) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); ++i) set_or_unset(NAMES[i], saved_[i]);
    }

private:
    std::vector<std::optional<std::string>> saved_;
};

struct LocationCase {
    std::optional<std::string> value;
    std::string expected;
};

TEST_F(Locations, FollowTheirVariables) {
    const LocationCase install_cases[] = {
        {"C:\\Users\\user\\AppData\\Local", "C:\\Users\\user\\AppData\\Local\\Programs\\Vexlo Connect"},
        {std::nullopt, ".\\Programs\\Vexlo Connect"},
        {"D:\\Data\\", "D:\\Data\\Programs\\Vexlo Connect"},
        {"", "Programs\\Vexlo Connect"},
        {"C:", "C:Programs\\Vexlo Connect"},
        {"C:\\%TEMP%", "C:\\%TEMP%\\Programs\\Vexlo Connect"},
        {"\xff", ".\\Programs\\Vexlo Connect"},  // not Unicode: as if unset
    };
    for (const LocationCase& c : install_cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        set_or_unset("LOCALAPPDATA", c.value);
        EXPECT_EQ(install_dir(), c.expected);
    }
    const LocationCase start_cases[] = {
        {"C:\\Users\\user\\AppData\\Roaming",
         "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vexlo Connect.lnk"},
        {std::nullopt, "Microsoft\\Windows\\Start Menu\\Programs\\Vexlo Connect.lnk"},
    };
    for (const LocationCase& c : start_cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        set_or_unset("APPDATA", c.value);
        EXPECT_EQ(start_menu_shortcut_path(), c.expected);
    }
    const LocationCase desktop_cases[] = {
        {"C:\\Users\\user", "C:\\Users\\user\\Desktop\\Vexlo Connect.lnk"},
        {std::nullopt, "Desktop\\Vexlo Connect.lnk"},
        {"C:/Users/user", "C:/Users/user\\Desktop\\Vexlo Connect.lnk"},
    };
    for (const LocationCase& c : desktop_cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        set_or_unset("USERPROFILE", c.value);
        EXPECT_EQ(desktop_shortcut_path(), c.expected);
    }
}

TEST_F(Locations, ReadTheVariableAfreshEachCall) {
    setenv("LOCALAPPDATA", "C:\\one", 1);
    std::string first = install_dir();
    setenv("LOCALAPPDATA", "C:\\two", 1);
    EXPECT_EQ(first, "C:\\one\\Programs\\Vexlo Connect");
    EXPECT_EQ(install_dir(), "C:\\two\\Programs\\Vexlo Connect");
}

}  // namespace
