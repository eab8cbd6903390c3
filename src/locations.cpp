/*
 * Builds the install folder and the two shortcut paths from the user's environment folders, each
 * ending in the product name.
 */
#include "locations.h"

#include "base/paths.h"
#include "platform/system.h"

namespace {

std::string shortcut_file_name() { return std::string(PRODUCT_NAME) + ".lnk"; }

}  // namespace

std::string install_dir() {
    std::string base = get_env("LOCALAPPDATA").value_or(".");
    return path_join(path_join(base, "Programs"), PRODUCT_NAME);
}

std::string start_menu_shortcut_path() {
    // With APPDATA unset the base is empty here, not "." as in install_dir.
    std::string base = get_env("APPDATA").value_or("");
    return path_join(path_join(base, "Microsoft\\Windows\\Start Menu\\Programs"), shortcut_file_name());
}

std::string desktop_shortcut_path() {
    // USERPROFILE falls back the same way, to an empty base.
    std::string base = get_env("USERPROFILE").value_or("");
    return path_join(path_join(base, "Desktop"), shortcut_file_name());
}
