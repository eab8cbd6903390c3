/*
 * Tests the splitting of a UTF-16 command line into UTF-8 arguments, and the two lookups over the
 * split arguments. Splitting is checked against fixed lines for quotes, backslashes, whitespace
 * and a bad surrogate, and as the inverse of the process layer's build_command_line, for each
 * argument alone and for all of them in one line. find_flag and server_from_args are checked to
 * match elements exactly, with no case folding and no "=value" form.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/process.h"

namespace {

struct SplitCase {
    std::u16string line;
    Args expected;
};

TEST(SplitCommandLine, FollowsThePlatformRules) {
    // The cases show the backslash rules for arguments: backslashes stay literal unless a quote
    // follows; two before a quote give one and the quote opens or closes quoting, one before a
    // quote gives a literal quote. Inside quotes a doubled quote gives one quote, an unclosed
    // quote runs to the end, and a lone surrogate becomes U+FFFD.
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
        // The trace narrows each UTF-16 unit to a char, so only an ASCII line prints as written.
        SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
        EXPECT_EQ(split_command_line(c.line), c.expected);
    }
}

// What the process layer writes for a program, the splitter gives back: each argument that
// quote_argument makes comes back as it was, alone and among others.
TEST(SplitCommandLine, GivesBackEveryArgumentTheProcessLayerQuotes) {
    // The path contains spaces, so the program name itself must come back whole from its quoting.
    const std::string program = "C:\\Program Files\\Vexlo Connect\\vexlo_connect.exe";
    // The arguments cover empty and whitespace-only values, lone, embedded and doubled quotes,
    // runs of backslashes before a quote, inside a quoted argument and at its end, a line break,
    // and characters outside ASCII, one of them beyond the Basic Multilingual Plane.
    const std::vector<std::string> args = {
        "plain",
        "",
        " ",
        "\t",
        "two words",
        "tab\there",
        " leading and trailing ",
        "say \"hi\"",
        "\"",
        "\"\"",
        "\"two words\"",
        "a\"\"b",
        "end\"",
        "a\\\"b",               // a\"b: one backslash before a quote
        "a\\\\\"b c",           // a\\"b c: two, in a quoted argument
        "\\\\\\\"",             // three backslashes, then a quote
        "a\\\\b",               // backslashes not before a quote
        "\\",
        "C:\\dir\\",            // unquoted, trailing backslash
        "C:\\my dir\\",         // quoted, trailing backslash
        "C:\\a b\\\\\\",        // quoted, three trailing backslashes
        "\\\\ ",
        "line\nbreak",
        "--server",
        "\u00e9t\u00e9 \u2588\u2591",
        "O\u2019Neil's",
        "\U0001F600 \u65e5\u672c",  // beyond U+FFFF: a surrogate pair in the system's UTF-16
    };
    for (const std::string& arg : args) {
        SCOPED_TRACE("argument [" + arg + "] as " + quote_argument(arg));
        Command one;
        one.program = program;
        one.args = {arg};
        // Each argument is built into a line, converted to UTF-16 as the system sees it, split,
        // and must come back as the program followed by just that argument.
        EXPECT_EQ(split_command_line(utf8_to_utf16(build_command_line(one))), (Args{program, arg}));
    }
    // Then all arguments in one line, so the quoting of one can't run into the next.
    Command all;
    all.program = program;
    all.args = args;
    Args expected = {program};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split_command_line(utf8_to_utf16(build_command_line(all))), expected);
}

TEST(FindFlag, MatchesWholeElementsExactly) {
    // The near misses differ from "--quiet" by case, an attached value, the dash count, a slash
    // prefix, or one letter missing or added, and none of them matches.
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
    // The cases show that a missing value gives DEFAULT_SERVER, trailing slashes are all stripped,
    // even down to an empty string, but not behind a trailing space, and the element after the
    // first "--server" is taken even when it is itself a flag. Element 0 counts, while "--Server"
    // and "--server=" are ignored.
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
