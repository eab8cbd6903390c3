// Process-level services of the operating system.
#pragma once

#include <optional>
#include <string>

// An environment variable as UTF-8; nullopt when it is not set or is not valid Unicode.
std::optional<std::string> get_env(const char* name);

// The process's command line as the system holds it (UTF-16).
std::u16string raw_command_line();

// The full path of the running executable; nullopt when it cannot be determined.
std::optional<std::string> current_exe_path();

void sleep_ms(unsigned milliseconds);
