#include "shell_tasks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "process.h"

namespace {

TEST(EscapeSingleQuotes, DoublesEveryKindOfSingleQuote) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"C:\\Users\\Dana\\AppData", "C:\\Users\\Dana\\AppData"},
        {"C:\\Users\\O'Neil", "C:\\Users\\O''Neil"},
        {"''", "''''"},
        {"'", "''"},
        {"a'b'c", "a''b''c"},
        // The shell ends a single-quoted text at any of these four as well.
        {"C:\\Users\\O\u2019Neil", "C:\\Users\\O\u2019\u2019Neil"},
        {"\u2018x\u2019", "\u2018\u2018x\u2019\u2019"},
        {"\u201A\u201B", "\u201A\u201A\u201B\u201B"},
        {"'\u2019'", "''\u2019\u2019''"},
        // Neighbours of those four, double quotes among them, stay single.
        {"\u2017\u201C\u201D\u2014", "\u2017\u201C\u201D\u2014"},
        // A cut-off sequence at the end is copied as it is.
        {"x\xE2\x80", "x\xE2\x80"},
        {"\xE2\x80\x98", "\xE2\x80\x98\xE2\x80\x98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escape_single_quotes(c.text), c.expected);
    }
}

TEST(StopScript, IsFilledWithTheEscapedAppPath) {
    EXPECT_EQ(stop_script("C:\\Users\\O'Neil\\AppData\\Local\\Programs\\Vexlo Connect\\vexlo_connect.exe"),
              "$p=Get-Process vexlo_connect -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq "
              "'C:\\Users\\O''Neil\\AppData\\Local\\Programs\\Vexlo Connect\\vexlo_connect.exe' }; "
              "if ($p) { $p | Stop-Process -Force; 'closed' }");
    // A placeholder inside the filled-in text is not filled again.
    EXPECT_EQ(stop_script("C:\\{}\\x.exe"),
              "$p=Get-Process vexlo_connect -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq "
              "'C:\\{}\\x.exe' }; if ($p) { $p | Stop-Process -Force; 'closed' }");
}

TEST(ShortcutScript, TakesShortcutTargetFolderAndTargetAgainAsIcon) {
    EXPECT_EQ(shortcut_script("C:\\Users\\O\u2019Neil\\Desktop\\Vexlo Connect.lnk",
                              "C:\\Users\\O\u2019Neil\\AppData\\Local\\Programs\\Vexlo Connect\\vexlo_connect.exe",
                              "C:\\Users\\O\u2019Neil\\AppData\\Local\\Programs\\Vexlo Connect"),
              "$s=(New-Object -ComObject WScript.Shell).CreateShortcut("
              "'C:\\Users\\O\u2019\u2019Neil\\Desktop\\Vexlo Connect.lnk');"
              "$s.TargetPath='C:\\Users\\O\u2019\u2019Neil\\AppData\\Local\\Programs\\Vexlo Connect\\vexlo_connect.exe';"
              "$s.WorkingDirectory='C:\\Users\\O\u2019\u2019Neil\\AppData\\Local\\Programs\\Vexlo Connect';"
              "$s.IconLocation='C:\\Users\\O\u2019\u2019Neil\\AppData\\Local\\Programs\\Vexlo Connect\\vexlo_connect.exe,0';"
              "$s.Description='Vexlo Connect';$s.Save()");
}

TEST(StopCommand, RunsTheSystemShellWithThreeArgumentsAndCapturedOutput) {
    Command shell = stop_command(".\\Programs\\Vexlo Connect");
    EXPECT_EQ(shell.program, system_program("WindowsPowerShell\\v1.0\\powershell.exe"));
    ASSERT_EQ(shell.args.size(), 3u);
    EXPECT_EQ(shell.args[0], "-NoProfile");
    EXPECT_EQ(shell.args[1], "-Command");
    EXPECT_EQ(shell.args[2], stop_script(".\\Programs\\Vexlo Connect\\vexlo_connect.exe"));
    EXPECT_FALSE(shell.raw_args);
    EXPECT_EQ(shell.input, StreamMode::null_device);
    EXPECT_EQ(shell.output, StreamMode::capture);
    EXPECT_EQ(shell.error, StreamMode::capture);
    EXPECT_FALSE(shell.working_dir);
    EXPECT_FALSE(shell.no_window);
    // The script holds blanks and no double quote, so it travels as one quoted argument.
    EXPECT_EQ(build_command_line(shell), "\"" + shell.program + "\" -NoProfile -Command \"" + shell.args[2] + "\"");
}

TEST(ShortcutCommand, RunsTheSystemShellWithFiveArgumentsAndNoOutput) {
    Command shell = shortcut_command("D\\Vexlo Connect.lnk", "P\\vexlo_connect.exe", "P");
    EXPECT_EQ(shell.program, system_program("WindowsPowerShell\\v1.0\\powershell.exe"));
    const std::vector<std::string> expected = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                               shortcut_script("D\\Vexlo Connect.lnk", "P\\vexlo_connect.exe", "P")};
    EXPECT_EQ(shell.args, expected);
    EXPECT_FALSE(shell.raw_args);
    EXPECT_EQ(shell.input, StreamMode::inherit);
    EXPECT_EQ(shell.output, StreamMode::null_device);
    EXPECT_EQ(shell.error, StreamMode::null_device);
    EXPECT_FALSE(shell.working_dir);
    EXPECT_FALSE(shell.no_window);
}

// On the host the system shell's path names no program, which is the shell that can't start.
TEST(ShellTasks, AShellThatCannotStartGivesFalseAndTheShortcutMessage) {
    const std::string shell = system_program("WindowsPowerShell\\v1.0\\powershell.exe");
    if (access(shell.c_str(), F_OK) == 0) GTEST_SKIP() << shell << " exists on this host";
    EXPECT_FALSE(stop_running_app("C:\\Users\\Dana\\AppData\\Local\\Programs\\Vexlo Connect"));
    Status made = create_shortcut("C:\\Users\\O'Neil\\Desktop\\Vexlo Connect.lnk", "C:\\x\\vexlo_connect.exe", "C:\\x");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "couldn't create the shortcut C:\\Users\\O'Neil\\Desktop\\Vexlo Connect.lnk");
}

TEST(ReportsClosed, OnlyTheLowerCaseWordOnStandardOutputCounts) {
    struct Case {
        const char* output;
        const char* error;
        uint32_t exit_code;
        bool closed;
    };
    const Case cases[] = {
        {"closed\r\n", "", 0, true},
        {"", "", 0, false},
        {"Closed\r\n", "", 0, false},
        {"CLOSED", "", 0, false},
        {"", "closed\r\n", 0, false},
        {"closed\r\n", "", 1, true},
        {"stopped 2; closed them\r\n", "", 0, true},
        {"\xff\xfe" "closed\xff", "", 0, true},
        {"clo\xffsed", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        Finished run;
        run.output = c.output;
        run.error = c.error;
        run.exit_code = c.exit_code;
        EXPECT_EQ(reports_closed(run), c.closed);
    }
}

}  // namespace
