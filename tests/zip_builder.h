// Builds ZIP archives byte by byte for the tests, sound ones and, through the recorded offsets
// and the put helpers, damaged ones.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/deflate.h"

namespace zip_test {

inline void put16(std::string& bytes, size_t at, uint16_t value) {
    for (int i = 0; i < 2; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
inline void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
inline void put64(std::string& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
inline void add16(std::string& bytes, uint16_t value) {
    bytes.append(2, '\0');
    put16(bytes, bytes.size() - 2, value);
}
inline void add32(std::string& bytes, uint32_t value) {
    bytes.append(4, '\0');
    put32(bytes, bytes.size() - 4, value);
}
inline void add64(std::string& bytes, uint64_t value) {
    bytes.append(8, '\0');
    put64(bytes, bytes.size() - 8, value);
}

inline uint32_t crc_of(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Raw deflate (no zlib header), as ZIP stores it.
inline std::string deflate_raw(const std::string& data) { return deflate_with(data, 9, -MAX_WBITS); }

// An extra field: its header ID, its length and its data.
inline std::string extra_field(uint16_t id, const std::string& data) {
    std::string field;
    add16(field, id);
    add16(field, static_cast<uint16_t>(data.size()));
    return field + data;
}

// Every field has an initializer: a test names only the fields it sets.
struct TestEntry {
    std::string name{};  // the stored bytes
    std::string data{};  // the content
    uint16_t method = 0;  // 8: the builder deflates the content
    uint16_t flags = 0;
    std::string extra{};  // appended to the central record's extra field
    std::optional<uint32_t> crc{};  // instead of the content's CRC-32
    std::optional<std::string> compressed{};  // instead of the builder's own encoding
    std::optional<uint64_t> declared_size{};  // instead of the content's length
    bool zip64 = false;  // sizes and offset only in a ZIP64 extra field
    std::string after_data{};  // bytes after the data that no size counts, such as a data descriptor
};

struct ArchiveOptions {
    bool zip64 = false;  // ZIP64 end record and locator, the end record's fields at their maximum
    std::string end64_extensible{};  // data after the ZIP64 end record's fixed part
    std::string comment{};
};

struct TestArchive {
    std::string bytes;
    std::vector<size_t> local_offsets;
    std::vector<size_t> central_offsets;
    size_t directory_offset = 0;
    size_t end64_offset = 0;
    size_t locator_offset = 0;
    size_t end_offset = 0;

    std::span<const uint8_t> span() const {
        return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    }
};

inline TestArchive build_zip(const std::vector<TestEntry>& entries, const ArchiveOptions& options = {}) {
    TestArchive archive;
    std::string& out = archive.bytes;
    std::vector<std::string> payloads;
    for (const TestEntry& entry : entries) {
        std::string payload = entry.compressed ? *entry.compressed
                              : entry.method == 8 ? deflate_raw(entry.data)
                                                  : entry.data;
        archive.local_offsets.push_back(out.size());
        add32(out, 0x04034b50);
        add16(out, 20);
        add16(out, entry.flags);
        add16(out, entry.method);
        add32(out, 0);  // time and date
        add32(out, 0);  // the local CRC and sizes are not read
        add32(out, 0);
        add32(out, 0);
        add16(out, static_cast<uint16_t>(entry.name.size()));
        add16(out, 4);
        out += entry.name;
        out += extra_field(0xCAFE, "");  // a local extra field of its own, to be skipped
        out += payload;
        out += entry.after_data;
        payloads.push_back(payload);
    }

    archive.directory_offset = out.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TestEntry& entry = entries[i];
        uint64_t size = entry.declared_size ? *entry.declared_size : entry.data.size();
        std::string extra;
        if (entry.zip64) {
            std::string values;
            add64(values, size);
            add64(values, payloads[i].size());
            add64(values, archive.local_offsets[i]);
            extra = extra_field(0x0001, values);
        }
        extra += entry.extra;
        archive.central_offsets.push_back(out.size());
        add32(out, 0x02014b50);
        add16(out, 0x031E);
        add16(out, 20);
        add16(out, entry.flags);
        add16(out, entry.method);
        add32(out, 0);
        add32(out, entry.crc ? *entry.crc : crc_of(entry.data));
        add32(out, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(payloads[i].size()));
        add32(out, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(size));
        add16(out, static_cast<uint16_t>(entry.name.size()));
        add16(out, static_cast<uint16_t>(extra.size()));
        add16(out, 0);  // comment
        add16(out, 0);  // disk
        add16(out, 0);
        add32(out, 0);
        add32(out, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(archive.local_offsets[i]));
        out += entry.name;
        out += extra;
    }
    const size_t directory_size = out.size() - archive.directory_offset;

    if (options.zip64) {
        archive.end64_offset = out.size();
        add32(out, 0x06064b50);
        add64(out, 44 + options.end64_extensible.size());
        add16(out, 45);  // made by
        add16(out, 45);  // needed
        add32(out, 0);   // this disk
        add32(out, 0);   // disk of the directory
        add64(out, entries.size());
        add64(out, entries.size());
        add64(out, directory_size);
        add64(out, archive.directory_offset);
        out += options.end64_extensible;
        archive.locator_offset = out.size();
        add32(out, 0x07064b50);
        add32(out, 0);
        add64(out, archive.end64_offset);
        add32(out, 1);
    }
    archive.end_offset = out.size();
    add32(out, 0x06054b50);
    add16(out, 0);
    add16(out, 0);
    add16(out, options.zip64 ? 0xFFFF : static_cast<uint16_t>(entries.size()));
    add16(out, options.zip64 ? 0xFFFF : static_cast<uint16_t>(entries.size()));
    add32(out, options.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(directory_size));
    add32(out, options.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(archive.directory_offset));
    add16(out, static_cast<uint16_t>(options.comment.size()));
    out += options.comment;
    return archive;
}

inline std::string text_of(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace zip_test
