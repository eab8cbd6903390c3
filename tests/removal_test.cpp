#include "removal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

constexpr const char* PING = "C:\\Windows\\system32\\ping.exe";
constexpr const char* COMMAND =
    "/d /v:off /s /c \"\"C:\\Windows\\system32\\ping.exe\" -n 3 127.0.0.1 >nul & "
    "rmdir /s /q \"Vexlo Connect\"\"";

TEST(FolderRemoval, NamesTheFolderOnlyByTheProductName) {
    // Whatever the path holds, the interpreter's command text is the same: the path is only
    // the folder it starts in.
    struct Case {
        const char* folder;
        const char* working_dir;
    };
    const Case cases[] = {
        {"D:\\Data\\Programs\\Vexlo Connect", "D:\\Data\\Programs"},
        {".\\Programs\\Vexlo Connect", ".\\Programs"},
        {"Programs\\Vexlo Connect", "Programs"},
        {"C:Programs\\Vexlo Connect", "C:Programs"},
        {"C:\\x%USERPROFILE%y\\Programs\\Vexlo Connect", "C:\\x%USERPROFILE%y\\Programs"},
        {"C:\\t\\victim\" & rem \"\\Programs\\Vexlo Connect", "C:\\t\\victim\" & rem \"\\Programs"},
        {"C:\\a!PATH!b\\Programs\\Vexlo Connect", "C:\\a!PATH!b\\Programs"},
        {"C:\\a^&b\\Programs\\Vexlo Connect", "C:\\a^&b\\Programs"},
        {"C:\\a & del /q C:\\x & b\\Programs\\Vexlo Connect", "C:\\a & del /q C:\\x & b\\Programs"},
        {"C:\\a (x86)\\Programs\\Vexlo Connect", "C:\\a (x86)\\Programs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::optional<FolderRemoval> removal = folder_removal(c.folder, PING);
        ASSERT_TRUE(removal);
        EXPECT_EQ(removal->command, COMMAND);
        EXPECT_EQ(removal->working_dir, c.working_dir);
    }
}

TEST(FolderRemoval, NothingForAFolderOfAnotherNameOrOnANetworkShare) {
    for (const char* folder : {"C:\\Programs\\Vexlo Connect Beta", "C:\\Programs\\vexlo connect\\",
                               "\\Vexlo Connect", "Vexlo Connect", "",
                               "\\\\server\\share\\Programs\\Vexlo Connect",
                               "//server/share/Programs\\Vexlo Connect",
                               "\\\\?\\UNC\\server\\s\\Programs\\Vexlo Connect"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(folder_removal(folder, PING));
    }
}

TEST(FolderRemoval, QuotesThePingPathAndRefusesOneThatCmdReadsInsideQuotes) {
    // Between double quotes cmd takes '&', '^', '(', ')' and blanks as they are ('!' too with
    // /v:off), but still expands %NAME%; no quote or line break can be let in.
    struct Case {
        const char* ping;
        bool usable;
    };
    const Case cases[] = {
        {"C:\\My Windows & Co (1)^!\\system32\\ping.exe", true},
        {"C:\\Win%SystemRoot%\\system32\\ping.exe", false},
        {"C:\\Win%\\system32\\ping.exe", false},
        {"C:\\Win\"\\system32\\ping.exe", false},
        {"C:\\Win\n\\system32\\ping.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ping);
        std::optional<FolderRemoval> removal = folder_removal("C:\\u\\Programs\\Vexlo Connect", c.ping);
        ASSERT_EQ(removal.has_value(), c.usable);
        if (c.usable) {
            EXPECT_EQ(removal->command, std::string("/d /v:off /s /c \"\"") + c.ping +
                                            "\" -n 3 127.0.0.1 >nul & rmdir /s /q \"Vexlo Connect\"\"");
        }
    }
}

}  // namespace
