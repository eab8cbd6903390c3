// The uninstall road's own steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view FOLDER_REMOVAL_COMMAND_HEAD = "/c ping -n 3 127.0.0.1 >nul & rmdir /s /q \"";

// Trims every Unicode White_Space character from both ends of UTF-8 text.
std::string trim_white_space(std::string_view text);

// True when the answer, trimmed, is "y" or "Y".
bool is_yes(std::string_view answer);

// Asks "Remove Vexlo Connect from this PC? [y/N]" and reads one line.
bool confirm_removal();

// How the interpreter is started to remove the folder about two seconds later: its command
// text, and the folder it starts in (none: the program's current folder).
struct FolderRemoval {
    std::string command;
    std::optional<std::string> working_dir;
};
FolderRemoval folder_removal(const std::string& folder);

// Starts a windowless command interpreter that removes the install folder after the program
// has ended; does not wait for it.
void schedule_folder_removal();
