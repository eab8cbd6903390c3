// A ZIP archive reader over bytes held in memory: the end-of-central-directory record (with
// its ZIP64 records), the central directory, and stored or deflated entry data checked against
// its CRC-32. The bytes are read in place and must outlive the archive; no read goes past
// them, whatever the archive's offsets and sizes claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

// One entry of the central directory. For a name that several records share, the entry keeps
// the place of the first record and the facts of the last.
struct ZipEntry {
    std::string name;  // UTF-8 (flag bit 11), code page 437, or the Unicode path extra field
    uint16_t flags = 0;
    uint16_t method = 0;  // for an AES entry, the method that its AES extra field names
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;  // declared uncompressed size
    uint64_t header_offset = 0;
    bool aes = false;  // carries an AES extra field (0x9901)
};

struct ZipArchive {
    std::span<const uint8_t> bytes;
    std::vector<ZipEntry> entries;  // in central-directory order, one per distinct name
};

// An entry whose access checks passed: where its stored or deflated bytes lie.
struct ZipEntryData {
    const ZipEntry* entry = nullptr;
    std::span<const uint8_t> compressed;  // cut short where the package ends
};

// Where entries are decoded: one block of memory, kept and reused from entry to entry so that
// its pages are not touched afresh for each one. It grows but never shrinks.
struct EntryBuffer {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    size_t size = 0;
};

// Reads the end records and the central directory, and checks that no two entries share
// bytes. The error is the reader's own text, such as "invalid Zip archive: Could not find
// EOCD" or "i/o error".
Result<ZipArchive> open_zip_archive(std::span<const uint8_t> bytes);

// The checks made when an entry is opened, in this order: encryption, the local header, the
// compression method, AES.
Result<ZipEntryData> zip_entry_data(const ZipArchive& archive, size_t index);

// Reserves room for the largest of the entries at `files` (the positions of the entries that
// will be read), so that the buffer is allocated once for all of them. Each entry counts with
// its declared size, bounded by `limit` and by what the compressed bytes that really follow
// its local header can expand to. Failing to get the room is no error: each entry then
// reserves its own.
void reserve_for_archive(EntryBuffer& buffer, const ZipArchive& archive, std::span<const size_t> files,
                         uint64_t limit);

// The entry's whole data, decompressed and verified against its CRC-32. A stored entry's
// bytes are returned in place; deflated data is decoded into `buffer`, which first reserves
// the declared size (at most `limit`). More than `limit` bytes fail.
Result<std::span<const uint8_t>> read_zip_entry(const ZipEntryData& data, EntryBuffer& buffer,
                                                 uint64_t limit);
