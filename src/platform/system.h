// Process-level services of the operating system.
#pragma once

#include <optional>
#include <string>

// From here on, every DLL that the process loads by name, whether the program, a library or
// a system DLL on their behalf loads it, comes from the system folder: never from the
// program's own folder, the current folder or PATH. Called first, before anything can load
// one. Nothing to do on the host.
void load_dlls_from_system_folder_only();

// An environment variable as UTF-8; nullopt when it is not set or is not valid Unicode.
std::optional<std::string> get_env(const char* name);

// The process's command line as the system holds it (UTF-16).
std::u16string raw_command_line();

// The full path of the running executable; nullopt when it cannot be determined.
std::optional<std::string> current_exe_path();

void sleep_ms(unsigned milliseconds);
