// Tasks handed to the system's scripting shell: closing the running app and writing shortcuts.
#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"
#include "base/result.h"

// The process name under which the shell lists the running app.
inline constexpr std::string_view APP_PROCESS = "vexlo_connect";

// Stops every running copy of the app whose executable is the given path ({}), and says
// "closed" when there was one.
inline constexpr std::string_view STOP_SCRIPT =
    "$p=Get-Process vexlo_connect -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq '{}' }; "
    "if ($p) { $p | Stop-Process -Force; 'closed' }";

// Writes a shortcut file ({} 1) to a target ({} 2 and 4) with a working folder ({} 3).
inline constexpr std::string_view SHORTCUT_SCRIPT =
    "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('{}');$s.TargetPath='{}';"
    "$s.WorkingDirectory='{}';$s.IconLocation='{},0';$s.Description='Vexlo Connect';$s.Save()";

// The system's own scripting shell, below the system folder.
inline constexpr std::string_view POWERSHELL = "WindowsPowerShell\\v1.0\\powershell.exe";

// Doubles every single quote so that the text can stand between single quotes in a script.
// The shell takes the typographic quotes U+2018, U+2019, U+201A and U+201B for single quotes
// too, so each of those is doubled the same way.
std::string escape_single_quotes(std::string_view text);

// STOP_SCRIPT for the app's path, escaped.
std::string stop_script(std::string_view app_path);

// SHORTCUT_SCRIPT for the three paths, escaped.
std::string shortcut_script(std::string_view shortcut, std::string_view target, std::string_view working_folder);

// The shell's runs for the two tasks: the stop script with standard output and standard
// error captured, the shortcut script with both discarded.
Command stop_command(const std::string& install_folder);
Command shortcut_command(const std::string& shortcut, const std::string& target, const std::string& working_folder);

// Closes running copies of the app installed in the folder. True when the shell reported
// that it closed at least one; false otherwise and on every failure.
bool stop_running_app(const std::string& install_folder);

// Whether a finished stop run reported, by the word closed on its standard output, that it
// stopped a running copy.
bool reports_closed(const Finished& stop_run);

// Writes the shortcut file; "couldn't create the shortcut {path}" when the shell can't be
// run or doesn't end with exit code 0.
Status create_shortcut(const std::string& shortcut, const std::string& target, const std::string& working_folder);
