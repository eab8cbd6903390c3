// Opens arbitrary bytes as a package and reads every entry, as the unpacking does, with a small
// limit per entry. Traps when the room reserved for the entries exceeds what the input's bytes
// can expand to, or when two entries are handed the same input bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "extract.h"
#include "base/paths.h"
#include "zip/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint64_t LIMIT = 1 << 20;
    Result<ZipArchive> archive = open_zip_archive({data, size});
    if (!archive.ok()) return 0;
    const ZipArchive& zip = archive.value();

    // Every entry counted, skipped or not: the reservation is bounded by the input alone.
    std::vector<size_t> all(zip.entries.size());
    std::iota(all.begin(), all.end(), size_t{0});
    EntryBuffer buffer;
    reserve_for_archive(buffer, zip, all, LIMIT);
    if (buffer.capacity > std::min<uint64_t>(LIMIT, (uint64_t{size} + 1) * 1032)) __builtin_trap();

    std::vector<std::pair<size_t, size_t>> handed_out;  // each entry's compressed bytes: offset, end
    for (size_t index = 0; index < zip.entries.size(); ++index) {
        (void)safe_entry_path(zip.entries[index].name);
        Result<ZipEntryData> entry = zip_entry_data(zip, index);
        if (!entry.ok()) continue;
        std::span<const uint8_t> compressed = entry.value().compressed;
        if (!compressed.empty()) {
            size_t offset = static_cast<size_t>(compressed.data() - data);
            handed_out.emplace_back(offset, offset + compressed.size());
        }
        (void)read_zip_entry(entry.value(), buffer, LIMIT);
    }
    std::sort(handed_out.begin(), handed_out.end());
    for (size_t i = 1; i < handed_out.size(); ++i) {
        if (handed_out[i].first < handed_out[i - 1].second) __builtin_trap();
    }
    (void)file_entries(zip);
    return 0;
}
