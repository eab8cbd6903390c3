/*
 * Copies the running setup program to the uninstaller path, unless it is already running from that
 * file.
 */
#include "uninstaller_copy.h"

#include <optional>

#include "base/paths.h"
#include "platform/files.h"
#include "platform/system.h"

void copy_uninstaller(const std::string& uninstaller_path) {
    std::optional<std::string> self = current_exe_path();
    if (!self || same_path(*self, uninstaller_path)) return;
    (void)copy_file_replace(*self, uninstaller_path);
}
