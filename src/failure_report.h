#pragma once

#include <string_view>

// Prints "\n  Something went wrong: {message}\n", waits for Enter, ends with exit code 1.
[[noreturn]] void report_error(std::string_view message);

// Prints "\n  Press Enter to close.", flushes and reads one line.
void wait_for_enter();
