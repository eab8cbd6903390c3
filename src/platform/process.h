// Running outside programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

enum class StreamMode { inherit, null_device, capture };

struct Command {
    std::string program;                 // full path of the program
    std::vector<std::string> args;       // each reaches the program as one argument
    std::optional<std::string> raw_args; // instead of args: appended after one blank, unchanged
    StreamMode input = StreamMode::inherit;
    StreamMode output = StreamMode::inherit;
    StreamMode error = StreamMode::inherit;
    std::optional<std::string> working_dir;
    bool no_window = false;
};

struct Finished {
    uint32_t exit_code = 0;
    std::string output;  // captured standard output, when asked for
    std::string error;   // captured standard error, when asked for
};

// Runs the program to its end.
Result<Finished> run_to_end(const Command& command);

// Starts the program and releases its handles at once. Its output can't be captured.
Status start_detached(const Command& command);

// The platform side of start_detached, in process_windows.cpp / process_posix.cpp.
Status start_without_waiting(const Command& command);

// The platform's standard quoting of one argument: enclosed in double quotes when it is
// empty or holds a blank or tab; backslashes before a double quote doubled and the quote
// escaped; backslashes at the end of a quoted argument doubled.
std::string quote_argument(std::string_view arg);

// A program's path as a command line starts with it: between double quotes, with nothing
// escaped, since a Windows path can't hold a double quote.
std::string quote_program(std::string_view path);

// The whole command line: quote_program of the program, then each argument after one blank
// (or the raw argument text).
std::string build_command_line(const Command& command);

// A program that comes with the operating system, by its path below the system folder
// (for instance "cmd.exe" or "WindowsPowerShell\\v1.0\\powershell.exe").
std::string system_program(std::string_view relative_path);
