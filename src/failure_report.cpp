/*
 * Prints a failure or the closing prompt and holds the console open until Enter.
 */
#include "failure_report.h"

#include <string>

#include "platform/console.h"

void report_error(std::string_view message) {
    console_write("\n  Something went wrong: " + std::string(message) + "\n");
    wait_for_enter();
}

void wait_for_enter() {
    console_write("\n  Press Enter to close.");
    console_flush();
    (void)console_read_line();
}
