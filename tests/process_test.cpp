#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/posix_fd.h"
#endif

namespace {

TEST(QuoteArgument, FollowsThePlatformRules) {
    struct Case {
        const char* arg;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"C:\\dir\\", "C:\\dir\\"},                  // unquoted: trailing backslash stays single
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},      // quoted: trailing backslash doubled
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "a\\\\\\\"b"},                    // a\"b -> a\\\"b
        {"\"C:\\x\" --uninstall", "\"\\\"C:\\x\\\" --uninstall\""},
        {"a\\\\b", "a\\\\b"},                        // backslashes not before a quote stay
        {"\"", "\\\""},
        {"C:\\a b\\\\", "\"C:\\a b\\\\\\\\\""},          // both trailing backslashes doubled
        {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},        // a\\"b c -> "a\\\\\"b c"
        {"O\u2019Neil's", "O\u2019Neil's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(quote_argument(c.arg), c.expected);
    }
}

TEST(BuildCommandLine, QuotesTheProgramAndEachArgument) {
    Command reg;
    reg.program = "C:\\windows\\system32\\reg.exe";
    reg.args = {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VexloConnect",
                "/v", "DisplayName", "/t", "REG_SZ", "/d", "Vexlo Connect", "/f"};
    EXPECT_EQ(build_command_line(reg),
              "\"C:\\windows\\system32\\reg.exe\" add "
              "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VexloConnect /v DisplayName "
              "/t REG_SZ /d \"Vexlo Connect\" /f");

    Command cmd;
    cmd.program = "C:\\windows\\system32\\cmd.exe";
    cmd.raw_args = "/d /s /c \"\"C:\\x y\\ping.exe\" -n 3 127.0.0.1 >nul & rmdir /s /q \"a b\"\"";
    EXPECT_EQ(build_command_line(cmd),
              "\"C:\\windows\\system32\\cmd.exe\" /d /s /c \"\"C:\\x y\\ping.exe\" -n 3 127.0.0.1 >nul & "
              "rmdir /s /q \"a b\"\"");

    Command app;
    app.program = "C:\\Apps\\vexlo_connect.exe";
    EXPECT_EQ(build_command_line(app), "\"C:\\Apps\\vexlo_connect.exe\"");
}

#ifndef _WIN32
// The host twin, which the host tests run programs with.
TEST(RunToEnd, ReadsBothCapturedStreamsToTheirEnd) {
    Command chatty;
    chatty.program = "/bin/sh";
    // Much more than a pipe holds on standard error before anything on standard output.
    chatty.args = {"-c", "head -c 1000000 /dev/zero >&2; echo done; exit 3"};
    chatty.input = StreamMode::null_device;
    chatty.output = StreamMode::capture;
    chatty.error = StreamMode::capture;
    Result<Finished> done = run_to_end(chatty);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(done.value().exit_code, 3u);
    EXPECT_EQ(done.value().output, "done\n");
    EXPECT_EQ(done.value().error, std::string(1000000, '\0'));

    Command missing;
    missing.program = "/nonexistent/program";
    Result<Finished> failed = run_to_end(missing);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

// start_detached, returning only once whatever program it started has ended. A pipe's writing
// end stays open across the start, so a started program inherits it; our copy is closed right
// after, and the pipe reads to its end when the last copy is closed: at once when nothing was
// started, otherwise when the program exits, after it has done its work.
Status start_detached_and_wait_for_it(const Command& command) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return last_os_error();
    Fd reading(ends[0]);
    Fd writing(ends[1]);
    if (::fcntl(writing.get(), F_SETFD, 0) != 0) return last_os_error();
    Status started = start_detached(command);
    writing.reset();
    char byte;
    ssize_t n;
    while ((n = ::read(reading.get(), &byte, 1)) != 0) {
        if (n < 0 && errno != EINTR) return last_os_error();
    }
    return started;
}

TEST(StartDetached, RefusesToCaptureWhatItWillNotWaitFor) {
    Command marker;
    marker.program = "/bin/sh";
    marker.args = {"-c", "echo started > \"$0\"", ::testing::TempDir() + "start-detached-marker"};
    const std::string& path = marker.args[2];
    for (bool output : {true, false}) {
        SCOPED_TRACE(output ? "output" : "error");
        Command refused = marker;
        (output ? refused.output : refused.error) = StreamMode::capture;
        std::remove(path.c_str());
        Status started = start_detached_and_wait_for_it(refused);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), "a program that is not waited for can't have its output captured");
        EXPECT_FALSE(std::ifstream(path).good());  // nothing was started
    }
    // The same program, started, has written its marker by the time the wait ends: so the wait
    // above was long enough for a program started by mistake to have written one.
    std::remove(path.c_str());
    ASSERT_TRUE(start_detached_and_wait_for_it(marker).ok());
    EXPECT_TRUE(std::ifstream(path).good());
    std::remove(path.c_str());
}
#endif

}  // namespace
