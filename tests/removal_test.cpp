#include "removal.h"

#include <gtest/gtest.h>

namespace {

TEST(IsYes, OnlyYAfterTrimmingWhiteSpace) {
    struct Case {
        const char* answer;
        bool yes;
    };
    const Case cases[] = {
        {"y\n", true},
        {"Y\n", true},
        {" Y\r\n", true},
        {"\ty \t\n", true},
        {"\xC2\xA0y\xE3\x80\x80\n", true},   // no-break space, ideographic space
        {"\xE2\x80\xAFY\xE2\x80\xA8", true},  // narrow no-break space, line separator
        {"y", true},                          // end of input after the letter
        {"yes\n", false},
        {"Yes\n", false},
        {"yy\n", false},
        {"y y\n", false},
        {"n\n", false},
        {"\xEF\xBD\x99\n", false},            // full-width y
        {"\xE2\x80\x8By\n", false},           // zero-width space is not white space
        {"\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(is_yes(c.answer), c.yes);
    }
}

TEST(FolderRemoval, HoldsThePathVerbatim) {
    FolderRemoval removal = folder_removal("D:\\Data\\Programs\\Vexlo Connect");
    EXPECT_EQ(removal.command, "/c ping -n 3 127.0.0.1 >nul & rmdir /s /q \"D:\\Data\\Programs\\Vexlo Connect\"");
    EXPECT_EQ(removal.working_dir, std::nullopt);
    EXPECT_EQ(folder_removal(".\\Programs\\Vexlo Connect").command,
              "/c ping -n 3 127.0.0.1 >nul & rmdir /s /q \".\\Programs\\Vexlo Connect\"");
}

TEST(FolderRemoval, KeepsPercentSignsOutOfTheCommandText) {
    // cmd would expand %USERPROFILE% here even between the quotes.
    FolderRemoval removal = folder_removal("C:\\x%USERPROFILE%y\\Programs\\Vexlo Connect");
    EXPECT_EQ(removal.command, "/c ping -n 3 127.0.0.1 >nul & rmdir /s /q \"Vexlo Connect\"");
    EXPECT_EQ(removal.working_dir, "C:\\x%USERPROFILE%y\\Programs");
}

}  // namespace
