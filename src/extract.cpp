/*
 * Unpacks a zip package held in memory into the install folder. One entry buffer is sized from the
 * file entries before the loop. Each entry's name then goes through safe_entry_path: names ending
 * in a separator become folders, and the rest are read into that buffer and written whole, with a
 * progress line after each file.
 */
#include "extract.h"

#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "base/paths.h"
#include "progress.h"
#include "zip/zip_archive.h"

// Returns the outcome unchanged, since the error's text is already the whole message.
Status error_text(Status outcome) { return outcome; }

std::vector<size_t> file_entries(const ZipArchive& archive) {
    std::vector<size_t> files;
    for (size_t index = 0; index < archive.entries.size(); ++index) {
        const std::string& name = archive.entries[index].name;
        // safe_entry_path refuses an empty name, so back() is only reached on a non-empty one.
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
        // One-based, so the last entry shows count of count.
        const uint64_t position = index + 1;
        // The entry's data is fetched before its name is checked, so a failure here ends the
        // unpacking even for an entry that would be skipped.
        const ZipEntryData data = TRY(zip_entry_data(archive, index));
        const std::string& name = archive.entries[index].name;

        std::optional<std::string> relative = safe_entry_path(name);
        if (!relative) continue;
        std::string destination = install_folder + "\\" + *relative;

        if (is_separator(name.back())) {
            TRY(error_text(create_dir_all(destination)));
            continue;
        }

        // The relative path is never empty: the file's folder is the install folder or one below it.
        TRY(error_text(create_dir_all(std::string(parent_folder(destination)))));
        const std::span<const uint8_t> content = TRY(read_zip_entry(data, buffer, entry_limit));
        Status written = write_whole_file(destination, content);
        if (!written.ok()) {
            return fail("can't write " + destination + " (" + error_text(written).error() +
                        "). Is Vexlo Connect still open?");
        }
        show_progress("Unpacking  ", position, count);
    }
    console_write("\n");
    return success();
}
