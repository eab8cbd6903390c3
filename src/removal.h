// The uninstall road's own steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// True when the answer, trimmed, is "y" or "Y".
bool is_yes(std::string_view answer);

// Asks "Remove Vexlo Connect from this PC? [y/N]" and reads one line.
bool confirm_removal();

// How the command interpreter is started to remove the install folder: it starts in the
// folder above and removes the product's folder by its name, so that no character of the
// path is read by the interpreter, and it waits about two seconds first with the system's
// own ping. `ping` is that program's full path; it stands between double quotes.
struct FolderRemoval {
    std::string command;      // the interpreter's arguments, as one raw text
    std::string working_dir;  // the folder above the install folder
};
// nullopt when the folder's last part isn't the product's name, when the folder above is on
// a network share, or when the ping path holds a character that the interpreter reads even
// between double quotes.
std::optional<FolderRemoval> folder_removal(const std::string& folder, const std::string& ping);

// Starts a windowless command interpreter that removes the install folder about two seconds
// later, once the program has ended; does not wait for it. Nothing starts when the folder
// above the install folder doesn't exist.
void schedule_folder_removal();
