// The app's entry in the current user's list of installed programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

inline constexpr std::string_view UNINSTALL_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VexloConnect";

// One value of the entry, as the registry tool takes it.
struct UninstallValue {
    std::string_view name;
    std::string_view kind;  // "REG_SZ" or "REG_DWORD"
    std::string data;       // as passed after /d; decimal digits for REG_DWORD
};

// The nine values, in the order they are written. `folder_bytes` is the install folder's
// size, written in KiB rounded down.
std::vector<UninstallValue> uninstall_values(const std::string& install_folder, const std::string& app_path,
                                             const std::string& uninstaller_path, const std::string& version,
                                             const std::string& server, uint64_t folder_bytes);

// reg add UNINSTALL_KEY /v name /t kind /d data /f, with its output discarded.
Command reg_add_command(const UninstallValue& value);

// reg delete UNINSTALL_KEY /f, with its output discarded.
Command reg_delete_command();

// Measures the install folder, then writes the nine values with one run of the registry
// tool each. Failures are ignored: a run that can't start or fails doesn't stop the rest.
void register_uninstall(const std::string& install_folder, const std::string& app_path,
                        const std::string& uninstaller_path, const std::string& version,
                        const std::string& server);

// Deletes the entry with all its values by one run of the registry tool, and waits for it.
// Failures are ignored: an entry that is already gone only makes the tool report one.
void unregister_uninstall();
