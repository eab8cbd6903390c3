// Opens arbitrary bytes as a package and reads every entry, as the unpacking does, with a small
// limit per entry.
#include <cstddef>
#include <cstdint>

#include "extract.h"
#include "zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Result<ZipArchive> archive = open_zip_archive({data, size});
    if (!archive.ok()) return 0;
    EntryBuffer buffer;
    for (size_t index = 0; index < archive.value().entries.size(); ++index) {
        (void)safe_entry_path(archive.value().entries[index].name);
        Result<ZipEntryData> entry = zip_entry_data(archive.value(), index);
        if (!entry.ok()) continue;
        (void)read_zip_entry(entry.value(), buffer, 1 << 20);
    }
    return 0;
}
