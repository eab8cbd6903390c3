#include "shell_tasks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"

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

// What each shell run does with the standard streams. The shell's messages must never reach
// the console, whose bytes are the interface: the stop run's output is captured for its
// answer and the shortcut run's is discarded. The stop run gets no standard input either, so
// it cannot take a line meant for the program's own prompt. (The exact command lines are
// checked against the shell stand-in in tests/wine/test_outside.py.)
TEST(ShellCommands, NeitherWritesToTheConsole) {
    struct Case {
        const char* task;
        Command command;
        StreamMode input, output, error;
    };
    const Case cases[] = {
        {"stop", stop_command("C:\\Apps\\Vexlo Connect"),
         StreamMode::null_device, StreamMode::capture, StreamMode::capture},
        {"shortcut", shortcut_command("C:\\D\\Vexlo Connect.lnk", "C:\\P\\vexlo_connect.exe", "C:\\P"),
         StreamMode::inherit, StreamMode::null_device, StreamMode::null_device},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        EXPECT_EQ(c.command.input, c.input);
        EXPECT_EQ(c.command.output, c.output);
        EXPECT_EQ(c.command.error, c.error);
    }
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
