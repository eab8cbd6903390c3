// The one report of a failed install road.
#pragma once

#include <string_view>

// Prints "\n  Something went wrong: {message}\n" and waits for Enter; main then ends the run
// with exit code 1.
void report_error(std::string_view message);

// Prints "\n  Press Enter to close.", flushes and reads one line.
void wait_for_enter();
