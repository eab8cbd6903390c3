#include "locations.h"

#include "platform/system.h"

namespace {

bool is_bare_drive(std::string_view path) {
    return path.size() == 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string shortcut_file_name() { return std::string(PRODUCT_NAME) + ".lnk"; }

}  // namespace

std::string path_join(std::string_view path, std::string_view part) {
    std::string joined(path);
    if (!path.empty() && path.back() != '\\' && path.back() != '/' && !is_bare_drive(path)) {
        joined += '\\';
    }
    joined.append(part);
    return joined;
}

std::string install_dir() {
    std::string base = get_env("LOCALAPPDATA").value_or(".");
    return path_join(path_join(base, "Programs"), PRODUCT_NAME);
}

std::string start_menu_shortcut_path() {
    std::string base = get_env("APPDATA").value_or("");
    return path_join(path_join(base, "Microsoft\\Windows\\Start Menu\\Programs"), shortcut_file_name());
}

std::string desktop_shortcut_path() {
    std::string base = get_env("USERPROFILE").value_or("");
    return path_join(path_join(base, "Desktop"), shortcut_file_name());
}
