// Console output and input. Everything goes to standard output as UTF-8; a complete line is
// written as soon as its line feed is printed, text after the last line feed waits for the
// next line feed or console_flush. Nothing flushes it by itself when the process ends: main
// calls console_flush before it returns.
#pragma once

#include <string>
#include <string_view>

void console_write(std::string_view text);
void console_flush();

// One line of standard input as UTF-8, with the line break that ended it; empty at the end of
// input or on a read error. In console_windows.cpp / console_posix.cpp.
std::string console_read_line();

// Writes the text to standard output at once, unbuffered: console_flush's platform side, in
// console_windows.cpp / console_posix.cpp.
void platform_write_stdout(std::string_view utf8);

// Sets the title of the console window, if there is one; failures are ignored.
void platform_set_console_title(std::string_view utf8);
