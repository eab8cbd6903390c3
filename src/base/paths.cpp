#include "base/paths.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct PathParts {
    int root_separators = 0;  // 0 relative, 1 rooted, 2 or more a UNC or device prefix
    std::vector<std::string_view> components;
};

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

// Where the last component begins: just after the last separator, or 0.
size_t last_component_start(std::string_view path) {
    size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
    return start;
}

// Windows opens these names as devices in every folder, in any letter case, whatever extension
// follows them and with blanks before the extension: "nul.txt", "Aux .log" and "a/lpt1" are
// no files.
bool is_device_name(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view name : NAMES) {
        if (equals_ignoring_ascii_case(base, name)) return true;
    }
    // COM and LPT take a digit, or a superscript one, two or three (in UTF-8).
    if (base.size() < 4) return false;
    std::string_view prefix = base.substr(0, 3);
    if (!equals_ignoring_ascii_case(prefix, "COM") && !equals_ignoring_ascii_case(prefix, "LPT")) return false;
    std::string_view number = base.substr(3);
    if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
    return number == "\u00B9" || number == "\u00B2" || number == "\u00B3";
}

// A component that Windows would not store under its own name: a colon names a drive or an
// alternate data stream, a device name opens the device, and trailing dots and blanks are
// dropped, so that "x2. " would land on "x2".
bool is_unsafe_component(std::string_view component) {
    if (component.find(':') != std::string_view::npos) return true;
    if (is_device_name(component)) return true;
    if (component == "." || component == "..") return false;
    return component.back() == '.' || component.back() == ' ';
}

}  // namespace

bool starts_with_drive(std::string_view path) {
    return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

bool is_bare_drive(std::string_view path) { return path.size() == 2 && starts_with_drive(path); }

bool is_unc_or_device_path(std::string_view path) {
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::string path_join(std::string_view path, std::string_view part) {
    std::string joined(path);
    if (!path.empty() && !is_separator(path.back()) && !is_bare_drive(path)) joined += '\\';
    joined.append(part);
    return joined;
}

std::string_view parent_folder(std::string_view path) {
    size_t start = last_component_start(path);
    return start == 0 ? std::string_view() : path.substr(0, start - 1);
}

std::string_view file_name(std::string_view path) { return path.substr(last_component_start(path)); }

bool same_path(std::string_view a, std::string_view b) {
    PathParts pa = path_parts(a);
    PathParts pb = path_parts(b);
    if (pa.root_separators != pb.root_separators || pa.components.size() != pb.components.size()) {
        return false;
    }
    for (size_t i = 0; i < pa.components.size(); ++i) {
        std::string_view x = pa.components[i];
        std::string_view y = pb.components[i];
        if (i == 0 && pa.root_separators == 0 && starts_with_drive(x) && starts_with_drive(y)) {
            if (ascii_lower(x[0]) != ascii_lower(y[0]) || x.substr(1) != y.substr(1)) return false;
            continue;
        }
        if (x != y) return false;
    }
    return true;
}

size_t root_length(std::string_view path) {
    auto separator_at = [&](size_t i) { return i < path.size() && is_separator(path[i]); };
    // Where `count` components that begin at `i` end, the separator after the last included.
    auto after_components = [&](size_t i, int count) {
        for (int k = 0; k < count && i < path.size(); ++k) {
            while (i < path.size() && !is_separator(path[i])) ++i;
            if (i < path.size()) ++i;
        }
        return i;
    };
    if (path.starts_with("\\\\?\\") || path.starts_with("\\??\\")) {
        if (path.compare(4, 4, "UNC\\") == 0) return after_components(8, 2);
        if (starts_with_drive(path.substr(4))) return separator_at(6) ? 7 : 6;
        return after_components(4, 1);  // \\?\Volume{...}\ and the like
    }
    if (is_unc_or_device_path(path)) return after_components(2, 2);
    if (starts_with_drive(path)) return separator_at(2) ? 3 : 2;
    if (separator_at(0)) return 1;
    return 0;
}

std::optional<std::string> safe_entry_path(std::string_view entry_name) {
    if (entry_name.find('\0') != std::string_view::npos) return std::nullopt;
    // UNC, device and verbatim paths all begin with two separators.
    if (entry_name.empty() || is_separator(entry_name[0]) || starts_with_drive(entry_name)) {
        return std::nullopt;
    }

    std::vector<std::string_view> components;
    size_t start = 0;
    while (start <= entry_name.size()) {
        size_t end = start;
        while (end < entry_name.size() && !is_separator(entry_name[end])) ++end;
        std::string_view component = entry_name.substr(start, end - start);
        if (!component.empty() && (component != "." || components.empty())) {
            components.push_back(component);
        }
        start = end + 1;
    }

    int64_t depth = 0;
    for (std::string_view component : components) {
        if (is_unsafe_component(component)) return std::nullopt;
        if (component == "..") {
            if (depth == 0) return std::nullopt;
            --depth;
        } else if (component != ".") {
            ++depth;
        }
    }

    std::string relative;
    for (std::string_view component : components) {
        if (!relative.empty()) relative += '\\';
        relative.append(component);
    }
    if (relative.empty()) return std::nullopt;
    return relative;
}
