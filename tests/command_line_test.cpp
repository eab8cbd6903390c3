#include "command_line.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    std::u16string line;
    Args expected;
};

TEST(SplitCommandLine, FollowsThePlatformRules) {
    const SplitCase cases[] = {
        {u"", {}},
        {u"setup.exe", {"setup.exe"}},
        {u"\"C:\\Program Files\\setup.exe\" --server x", {"C:\\Program Files\\setup.exe", "--server", "x"}},
        // The program name takes no backslash rules.
        {u"C:\\a\\\"b c\" d", {"C:\\a\\b c", "d"}},
        {u"p  a\tb   ", {"p", "a", "b"}},
        {u"p \"a b\" c", {"p", "a b", "c"}},
        {u"p a\\\\b", {"p", "a\\\\b"}},
        {u"p a\\\"b", {"p", "a\"b"}},
        {u"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {u"p \"a\\\\\"", {"p", "a\\"}},
        {u"p \"\"", {"p", ""}},
        {u"p \"a\"\"b\"", {"p", "a\"b"}},
        {u"p \"unterminated arg", {"p", "unterminated arg"}},
        {u"p \u00e9\u2588", {"p", "\u00e9\u2588"}},
        {std::u16string(u"p x") + char16_t(0xD800), {"p", "x\uFFFD"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
        EXPECT_EQ(split_command_line(c.line), c.expected);
    }
}

TEST(FindFlag, MatchesWholeElementsExactly) {
    const Args args = {"--uninstall", "--Quiet", "--quiet=1", "-quiet", "/quiet", "--quie", "--quiets"};
    EXPECT_TRUE(find_flag(args, "--uninstall"));  // element 0 counts too
    EXPECT_FALSE(find_flag(args, "--quiet"));
    EXPECT_TRUE(find_flag({"setup", "x", "--quiet"}, "--quiet"));
    EXPECT_FALSE(find_flag({}, "--quiet"));
}

struct ServerCase {
    Args args;
    std::string expected;
};

TEST(ServerFromArgs, TakesTheElementAfterTheFirstServer) {
    const std::string def(DEFAULT_SERVER);
    const ServerCase cases[] = {
        {{"setup"}, def},
        {{"setup", "--server"}, def},
        {{"setup", "--server", "https://a.example"}, "https://a.example"},
        {{"setup", "--server", "https://a.example/x///"}, "https://a.example/x"},
        {{"setup", "--server", "https://a.example/x/y"}, "https://a.example/x/y"},
        {{"setup", "--server", ""}, ""},
        {{"setup", "--server", "///"}, ""},
        {{"setup", "--server", " https://a/ "}, " https://a/ "},
        {{"setup", "--server", "--server", "https://b"}, "--server"},
        {{"setup", "--server", "https://a", "--server", "https://b"}, "https://a"},
        {{"setup", "--server", "--quiet"}, "--quiet"},
        {{"--server", "https://zero"}, "https://zero"},
        {{"setup", "--Server", "https://a"}, def},
        {{"setup", "--server=https://a"}, def},
    };
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(server_from_args(c.args), c.expected);
    }
}

}  // namespace
