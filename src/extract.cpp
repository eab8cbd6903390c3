#include "extract.h"

#include <array>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "progress.h"
#include "text.h"
#include "zip/zip_archive.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool starts_with_drive(std::string_view text) {
    return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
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

Status error_text(Status outcome) { return outcome; }

std::vector<size_t> file_entries(const ZipArchive& archive) {
    std::vector<size_t> files;
    for (size_t index = 0; index < archive.entries.size(); ++index) {
        const std::string& name = archive.entries[index].name;
        if (safe_entry_path(name) && !is_separator(name.back())) files.push_back(index);
    }
    return files;
}

Status extract_package(std::span<const uint8_t> package, const std::string& install_folder,
                       uint64_t entry_limit) {
    Result<ZipArchive> opened = open_zip_archive(package);
    if (!opened.ok()) return fail("the download is damaged (" + opened.error() + ")");
    const ZipArchive& archive = opened.value();
    const uint64_t count = archive.entries.size();

    // One buffer for every entry: its memory is touched once, not once per file. Skipped and
    // folder entries are never read, so they reserve nothing.
    EntryBuffer buffer;
    reserve_for_archive(buffer, archive, file_entries(archive), entry_limit);
    for (size_t index = 0; index < archive.entries.size(); ++index) {
        const uint64_t position = index + 1;
        Result<ZipEntryData> data = zip_entry_data(archive, index);
        if (!data.ok()) return fail(data.error());
        const std::string& name = archive.entries[index].name;

        std::optional<std::string> relative = safe_entry_path(name);
        if (!relative) continue;
        std::string destination = install_folder + "\\" + *relative;

        if (is_separator(name.back())) {
            Status created = error_text(create_dir_all(destination));
            if (!created.ok()) return created;
            continue;
        }

        // The relative path is never empty, so the destination holds the backslash added above.
        Status parent = error_text(create_dir_all(destination.substr(0, destination.rfind('\\'))));
        if (!parent.ok()) return parent;
        Result<std::span<const uint8_t>> content = read_zip_entry(data.value(), buffer, entry_limit);
        if (!content.ok()) return fail(content.error());
        Status written = write_whole_file(destination, content.value());
        if (!written.ok()) {
            return fail("can't write " + destination + " (" + error_text(written).error() +
                        "). Is Vexlo Connect still open?");
        }
        show_progress("Unpacking  ", position, count);
    }
    console_write("\n");
    return success();
}
