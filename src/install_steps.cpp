#include "install_steps.h"

#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/process.h"
#include "text.h"

namespace {

struct PathParts {
    int root_separators = 0;  // 0 relative, 1 rooted, 2 or more a UNC or device prefix
    std::vector<std::string_view> components;
};

bool is_separator(char c) { return c == '\\' || c == '/'; }

PathParts path_parts(std::string_view path) {
    PathParts parts;
    size_t i = 0;
    while (i < path.size() && is_separator(path[i])) ++i;
    parts.root_separators = i > 2 ? 2 : static_cast<int>(i);
    while (i < path.size()) {
        size_t end = i;
        while (end < path.size() && !is_separator(path[end])) ++end;
        std::string_view component = path.substr(i, end - i);
        if (!component.empty() && component != ".") parts.components.push_back(component);
        i = end;
        while (i < path.size() && is_separator(path[i])) ++i;
    }
    return parts;
}

bool is_drive(std::string_view c) {
    return c.size() >= 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

}  // namespace

std::string missing_app_error() { return "the download didn't contain the app"; }

bool same_path(std::string_view a, std::string_view b) {
    PathParts pa = path_parts(a);
    PathParts pb = path_parts(b);
    if (pa.root_separators != pb.root_separators || pa.components.size() != pb.components.size()) {
        return false;
    }
    for (size_t i = 0; i < pa.components.size(); ++i) {
        std::string_view x = pa.components[i];
        std::string_view y = pb.components[i];
        if (i == 0 && pa.root_separators == 0 && is_drive(x) && is_drive(y)) {
            if (ascii_lower(x[0]) != ascii_lower(y[0]) || x.substr(1) != y.substr(1)) return false;
            continue;
        }
        if (x != y) return false;
    }
    return true;
}

void copy_uninstaller(const std::string& uninstaller_path) {
    std::optional<std::string> self = current_exe_path();
    if (!self || same_path(*self, uninstaller_path)) return;
    (void)copy_file_replace(*self, uninstaller_path);
}

Status launch_app(const std::string& app_path, const std::string& install_folder) {
    Command app;
    app.program = app_path;
    app.working_dir = install_folder;
    return start_detached(app);
}

Status launch_error(Status launched) {
    if (launched.ok()) return launched;
    return fail("installed, but couldn't start it (" + launched.error() + ")");
}
