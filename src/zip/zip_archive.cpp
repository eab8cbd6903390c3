#include "zip/zip_archive.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/inflate_stream.h"
#include "base/owned.h"
#include "base/text.h"

namespace {

constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr uint32_t END64_SIGNATURE = 0x06064b50;
constexpr uint32_t LOCATOR64_SIGNATURE = 0x07064b50;

constexpr uint64_t LOCAL_SIZE = 30;
constexpr uint64_t CENTRAL_SIZE = 46;
constexpr uint64_t END_SIZE = 22;
constexpr uint64_t END64_SIZE = 56;
constexpr uint64_t LOCATOR64_SIZE = 20;
constexpr uint64_t MAX_COMMENT = 0xFFFF;

constexpr uint16_t FLAG_ENCRYPTED = 1 << 0;
constexpr uint16_t FLAG_UTF8 = 1 << 11;
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATE = 8;
constexpr uint16_t METHOD_AES = 99;

Error invalid(std::string_view detail) { return fail("invalid Zip archive: " + std::string(detail)); }
Error unsupported(std::string_view detail) { return fail("unsupported Zip archive: " + std::string(detail)); }
Error io_error() { return fail("i/o error"); }

// True when `length` bytes from `offset` lie within `size` bytes; no sum can overflow.
bool fits(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

uint32_t crc32_of(const uint8_t* data, size_t length) { return libdeflate_crc32(0, data, length); }

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string cp437_to_utf8(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char byte : raw) {
        auto b = static_cast<uint8_t>(byte);
        append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{CP437_HIGH[b - 0x80]});
    }
    return out;
}

// What the end records say about the central directory.
struct DirectoryEnd {
    uint64_t start = 0;  // offset of the first central-directory record
    uint64_t entries = 0;
    uint64_t end = 0;  // where the end records begin; the directory lies before it
    uint32_t disk = 0;
    uint32_t directory_disk = 0;
};

// The ZIP64 end record that the locator at `locator` points to.
Result<DirectoryEnd> read_zip64_end(std::span<const uint8_t> bytes, uint64_t locator) {
    const uint8_t* l = bytes.data() + locator;
    uint32_t locator_disk = le32(l + 4);
    uint64_t at = le64(l + 8);
    uint32_t disks = le32(l + 16);
    if (at >= locator) return invalid("Invalid EOCD64 Locator CD offset");
    if (disks > 1) return invalid("Multi-disk ZIP files are not supported");
    if (locator - at < END64_SIZE) return invalid("Could not find EOCD64");

    const uint8_t* r = bytes.data() + at;
    if (le32(r) != END64_SIGNATURE) return invalid("Invalid digital signature header");
    uint64_t record_size = le64(r + 4);  // counts the bytes after this field
    uint16_t made_by = le16(r + 12);
    uint16_t needed = le16(r + 14);
    DirectoryEnd end;
    end.disk = le32(r + 16);
    end.directory_disk = le32(r + 20);
    uint64_t on_this_disk = le64(r + 24);
    end.entries = le64(r + 32);
    end.start = le64(r + 48);
    end.end = at;

    uint64_t room = locator - at - 12;
    if (record_size < END64_SIZE - 12) return invalid("Low EOCD64 record size");
    if (record_size > room) return invalid("EOCD64 extends beyond EOCD64 locator");
    if (end.directory_disk != locator_disk) {
        return invalid("Invalid EOCD64: inconsistency with Locator data");
    }
    if (record_size != room) return invalid("Invalid EOCD64: inconsistent length");
    if (end.start > at) return invalid("Invalid central directory size or offset");
    if (end.entries > (at - end.start) / CENTRAL_SIZE) {
        return invalid("Invalid EOCD64: inconsistent number of files");
    }
    if (on_this_disk > end.entries) {
        return invalid("ZIP64 footer indicates more files on this disk than in the whole archive");
    }
    if (needed > made_by) {
        return invalid("ZIP64 footer indicates a new version is needed to extract this archive than "
                       "the version that wrote it");
    }
    if (end.entries > 0 && le32(bytes.data() + end.start) != CENTRAL_SIGNATURE) {
        return invalid("No CDFH found");
    }
    return end;
}

// The end record whose signature stands at `at`, with its ZIP64 records when it has them.
Result<DirectoryEnd> read_end(std::span<const uint8_t> bytes, uint64_t at) {
    if (!fits(at, END_SIZE, bytes.size())) return io_error();
    const uint8_t* e = bytes.data() + at;
    uint16_t disk = le16(e + 4);
    uint16_t directory_disk = le16(e + 6);
    uint16_t on_this_disk = le16(e + 8);
    uint16_t entries = le16(e + 10);
    uint32_t directory_size = le32(e + 12);
    uint32_t directory_offset = le32(e + 16);
    uint16_t comment_length = le16(e + 20);
    if (!fits(at + END_SIZE, comment_length, bytes.size())) {
        return invalid("EOCD comment exceeds file boundary");
    }

    // A field at its maximum may stand for a value that only the ZIP64 records hold. An entry
    // count of 65535 can also be meant literally, so only the offset and size insist on them.
    bool may_be_zip64 = disk == 0xFFFF || directory_disk == 0xFFFF || on_this_disk == 0xFFFF ||
                        entries == 0xFFFF || directory_size == 0xFFFFFFFF ||
                        directory_offset == 0xFFFFFFFF;
    bool needs_zip64 = directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF;
    if (may_be_zip64) {
        if (at < LOCATOR64_SIZE) {
            if (needs_zip64) return invalid("EOCD64 Locator does not fit in file");
        } else if (le32(e - LOCATOR64_SIZE) != LOCATOR64_SIGNATURE) {
            if (needs_zip64) return invalid("Invalid zip64 locator digital signature header");
        } else {
            return read_zip64_end(bytes, at - LOCATOR64_SIZE);
        }
    }

    DirectoryEnd end;
    end.start = directory_offset;
    end.entries = entries;
    end.end = at;
    end.disk = disk;
    end.directory_disk = directory_disk;
    if (entries == 0) return end;
    if (end.start >= at) return invalid("Invalid CDFH offset in EOCD");
    if (le32(bytes.data() + end.start) != CENTRAL_SIGNATURE) return invalid("No CDFH found");
    return end;
}

// Searches backwards for the end record, within the reach of the longest comment. A candidate
// that does not hold up (the signature inside a comment, say) gives way to an earlier one;
// when none does, the error of the last one in the bytes is the answer.
Result<DirectoryEnd> find_end(std::span<const uint8_t> bytes) {
    uint64_t size = bytes.size();
    if (size < 4) return invalid("Could not find EOCD");
    uint64_t lowest = size > END_SIZE + MAX_COMMENT ? size - END_SIZE - MAX_COMMENT : 0;
    std::optional<Error> first_error;
    for (uint64_t at = size - 4;; --at) {
        if (le32(bytes.data() + at) == END_SIGNATURE) {
            Result<DirectoryEnd> end = read_end(bytes, at);
            if (end.ok()) return end;
            if (!first_error) first_error = end.take_error();
        }
        if (at == lowest) break;
    }
    if (first_error) return *first_error;
    return invalid("Could not find EOCD");
}

// The extra fields of a central-directory record that matter for reading. A field cut short
// by the end of the extra data ends the list; the fields before it stand.
Status read_extra_fields(std::span<const uint8_t> extra, std::string_view raw_name, ZipEntry& entry) {
    size_t at = 0;
    while (extra.size() - at >= 4) {
        uint16_t id = le16(extra.data() + at);
        uint16_t length = le16(extra.data() + at + 2);
        at += 4;
        if (length > extra.size() - at) break;
        const uint8_t* field = extra.data() + at;
        at += length;
        switch (id) {
            case 0x0001: {  // ZIP64: the 64-bit values of the fields that are at their maximum
                bool all = length >= 24;
                bool size = all || entry.size == 0xFFFFFFFF;
                bool compressed = all || entry.compressed_size == 0xFFFFFFFF;
                bool offset = all || entry.header_offset == 0xFFFFFFFF;
                if (length < 8 * (size + compressed + offset)) {
                    return invalid("ZIP64 extra-data field is the wrong length");
                }
                if (size) {
                    entry.size = le64(field);
                    field += 8;
                }
                if (compressed) {
                    entry.compressed_size = le64(field);
                    field += 8;
                }
                if (offset) entry.header_offset = le64(field);
                break;
            }
            case 0x000a:  // NTFS times
                if (length != 32) return unsupported("NTFS extra field has an unsupported length");
                if (le16(field + 4) != 0x0001) {
                    return unsupported("NTFS extra field has an unsupported attribute tag");
                }
                if (le16(field + 6) != 24) {
                    return unsupported("NTFS extra field has an unsupported attribute size");
                }
                break;
            case 0x9901: {  // AES encryption
                if (length != 7) return unsupported("AES extra data field has an unsupported length");
                uint16_t version = le16(field);
                uint16_t vendor = le16(field + 2);
                uint8_t strength = field[4];
                if (vendor != 0x4541) return invalid("Invalid AES vendor");
                if (version != 1 && version != 2) return invalid("Invalid AES vendor version");
                if (strength < 1 || strength > 3) return invalid("Invalid AES encryption strength");
                entry.aes = true;
                entry.method = le16(field + 5);
                break;
            }
            case 0x5455: {  // extended timestamp: a flags byte, then four bytes per time
                uint8_t flags = length > 0 ? field[0] : 0;
                // The central copy may hold only the modification time whatever the flags say.
                if (length != 5 && length != 1 + 4 * std::popcount(flags)) {
                    return unsupported("flags and len don't match in extended timestamp field");
                }
                if (flags & 0xF8) {
                    return unsupported("found unsupported timestamps in the extended timestamp header");
                }
                break;
            }
            case 0x7075: {  // Unicode path: a version byte, the CRC-32 of the stored name, UTF-8
                if (length < 5) return invalid("Unicode extra field is too small");
                uint32_t name_crc = le32(field + 1);
                if (name_crc != crc32_of(reinterpret_cast<const uint8_t*>(raw_name.data()), raw_name.size())) {
                    return invalid("CRC32 checksum failed on Unicode extra field");
                }
                std::string_view text(reinterpret_cast<const char*>(field + 5), length - 5u);
                if (!is_valid_utf8(text)) return invalid("Invalid UTF-8");
                entry.name = std::string(text);
                break;
            }
            default:
                break;
        }
    }
    return success();
}

// The central-directory record at `at`; `at` moves past it.
Result<ZipEntry> read_central_record(std::span<const uint8_t> bytes, uint64_t& at,
                                     uint64_t directory_start) {
    if (!fits(at, CENTRAL_SIZE, bytes.size())) return io_error();
    const uint8_t* r = bytes.data() + at;
    if (le32(r) != CENTRAL_SIGNATURE) return invalid("Invalid Central Directory header");
    ZipEntry entry;
    entry.flags = le16(r + 8);
    entry.method = le16(r + 10);
    entry.crc32 = le32(r + 16);
    entry.compressed_size = le32(r + 20);
    entry.size = le32(r + 24);
    uint16_t name_length = le16(r + 28);
    uint16_t extra_length = le16(r + 30);
    uint16_t comment_length = le16(r + 32);
    entry.header_offset = le32(r + 42);
    uint64_t variable = uint64_t{name_length} + extra_length + comment_length;
    if (!fits(at + CENTRAL_SIZE, variable, bytes.size())) return io_error();

    std::string_view raw_name(reinterpret_cast<const char*>(r + CENTRAL_SIZE), name_length);
    entry.name = (entry.flags & FLAG_UTF8) ? utf8_lossy(raw_name) : cp437_to_utf8(raw_name);
    TRY(read_extra_fields(std::span(r + CENTRAL_SIZE + name_length, extra_length), raw_name, entry));
    if (entry.method == METHOD_AES && !entry.aes) {
        return invalid("AES encryption without AES extra data field");
    }
    if (entry.header_offset >= directory_start) {
        return invalid("A local file entry can't start after the central directory");
    }
    at += CENTRAL_SIZE + variable;
    return entry;
}

// Where the entry's data begins: after the local header's 30 fixed bytes, its name and its
// extra field. nullopt when the local header lies outside the bytes or lacks its signature,
// which opening the entry reports.
std::optional<uint64_t> data_start(std::span<const uint8_t> bytes, const ZipEntry& entry) {
    if (!fits(entry.header_offset, LOCAL_SIZE, bytes.size())) return std::nullopt;
    const uint8_t* local = bytes.data() + entry.header_offset;
    if (le32(local) != LOCAL_SIGNATURE) return std::nullopt;
    return entry.header_offset + LOCAL_SIZE + le16(local + 26) + le16(local + 28);
}

// How many of the entry's compressed bytes really follow its local header: the declared
// compressed size, cut short where the bytes end.
uint64_t available_data(std::span<const uint8_t> bytes, const ZipEntry& entry, uint64_t start) {
    if (start >= bytes.size()) return 0;
    return std::min<uint64_t>(entry.compressed_size, bytes.size() - start);
}

// Genuine packers write each entry's local header and data once, one entry after the other.
// Entries that share bytes would let a small package unpack to many times its size (every
// name pointing at one large deflate stream), so the archive is refused when any two
// entries' spans (local header to the end of the data) overlap. A data descriptor after the
// data is not counted: its length is written nowhere and the reader never reads it. An entry
// whose local header can't be read is left to the check made when it is opened.
Status check_entries_apart(std::span<const uint8_t> bytes, const std::vector<ZipEntry>& entries) {
    struct Span {
        uint64_t begin;
        uint64_t end;
    };
    std::vector<Span> spans;
    spans.reserve(entries.size());
    for (const ZipEntry& entry : entries) {
        std::optional<uint64_t> start = data_start(bytes, entry);
        if (!start) continue;
        uint64_t end = std::min<uint64_t>(*start, bytes.size()) + available_data(bytes, entry, *start);
        spans.push_back({entry.header_offset, end});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].begin < spans[i - 1].end) return invalid("Local file entries overlap");
    }
    return success();
}

// The most bytes that `compressed` bytes of deflate data can expand to (about 1032 to 1).
uint64_t deflate_bound(uint64_t compressed) {
    constexpr uint64_t RATIO = 1032;
    return compressed >= UINT64_MAX / RATIO - 1 ? UINT64_MAX : (compressed + 1) * RATIO;
}

// Makes room for `capacity` bytes, keeping the bytes held so far.
bool grow_buffer(EntryBuffer& buffer, size_t capacity) {
    if (capacity <= buffer.capacity) return true;
    if (buffer.size == 0) buffer.data.reset();  // nothing to keep: don't hold both blocks at once
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[capacity]);
    if (!bigger) return false;
    if (buffer.size > 0) std::memcpy(bigger.get(), buffer.data.get(), buffer.size);
    buffer.data = std::move(bigger);
    buffer.capacity = capacity;
    return true;
}

std::string too_large(const ZipEntry& entry, uint64_t limit) {
    return entry.name + " is larger than the limit of " + std::to_string(limit) + " bytes";
}

// libdeflate decodes a whole stream in one pass, about twice as fast as zlib, but only into
// room that it cannot grow. True when the stream fitted into the first `room` bytes of the
// buffer; false for anything else (more data than room, malformed or cut-short data), which
// zlib then decodes again from the start.
bool inflate_in_one_pass(std::span<const uint8_t> input, EntryBuffer& buffer, size_t room) {
    if (input.empty() || room == 0) return false;
    std::unique_ptr<libdeflate_decompressor, FreeWith<libdeflate_free_decompressor>> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) return false;
    size_t produced = 0;
    libdeflate_result result = libdeflate_deflate_decompress(decompressor.get(), input.data(), input.size(),
                                                             buffer.data.get(), room, &produced);
    if (result != LIBDEFLATE_SUCCESS) return false;
    buffer.size = produced;
    return true;
}

// Output is decoded in pieces of this size, and each piece's CRC-32 is taken while the piece
// is still in the cache rather than in a second pass over the whole entry.
constexpr size_t PIECE = size_t{1} << 18;

// Decodes a whole raw deflate stream into the buffer and returns the CRC-32 of what it
// produced. The buffer first reserves what the entry declares (bounded by the limit and by
// what its compressed bytes can expand to), so a correctly declared entry is decoded in one
// pass without the buffer growing or moving. An entry that yields more than it declares, or
// whose data is damaged, is decoded by zlib, which grows the buffer up to the limit and tells
// malformed data from data that ends too soon.
Result<uint32_t> inflate_whole(std::span<const uint8_t> input, const ZipEntry& entry, EntryBuffer& buffer,
                               uint64_t limit) {
    std::string out_of_memory = "not enough memory to unpack " + entry.name;
    buffer.size = 0;
    uint64_t reserve = std::min({entry.size, limit, deflate_bound(input.size())});
    if (!grow_buffer(buffer, static_cast<size_t>(reserve))) return fail(out_of_memory);
    if (inflate_in_one_pass(input, buffer, static_cast<size_t>(reserve))) {
        return crc32_of(buffer.data.get(), buffer.size);
    }
    buffer.size = 0;

    InflateStream stream = start_inflate(-MAX_WBITS);
    if (!stream) return fail(out_of_memory);
    z_stream& z = *stream;
    uint32_t crc = 0;
    size_t fed = 0;
    for (;;) {
        if (z.avail_in == 0 && fed < input.size()) {
            size_t piece = std::min<size_t>(input.size() - fed, UINT_MAX);
            z.next_in = const_cast<Bytef*>(input.data() + fed);
            z.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        // At the limit, a one-byte probe tells whether the stream holds any more data.
        uint8_t probe;
        bool probing = false;
        if (buffer.size == buffer.capacity) {
            if (buffer.capacity >= limit) {
                probing = true;
            } else {
                uint64_t wanted = std::max<uint64_t>(uint64_t{buffer.capacity} * 2, buffer.capacity + 65536);
                if (!grow_buffer(buffer, static_cast<size_t>(std::min(wanted, limit)))) {
                    return fail(out_of_memory);
                }
            }
        }
        uint8_t* out = probing ? &probe : buffer.data.get() + buffer.size;
        uInt room = probing ? 1 : static_cast<uInt>(std::min(buffer.capacity - buffer.size, PIECE));
        z.next_out = out;
        z.avail_out = room;
        uInt before_in = z.avail_in;
        int status = inflate(&z, Z_NO_FLUSH);
        size_t produced = room - z.avail_out;
        if (probing && produced > 0) return fail(too_large(entry, limit));
        if (!probing) {
            crc = libdeflate_crc32(crc, out, produced);
            buffer.size += produced;
        }

        if (status == Z_STREAM_END) return crc;
        if (status == Z_MEM_ERROR) return fail(out_of_memory);
        if (status != Z_OK && status != Z_BUF_ERROR) return fail("corrupt deflate stream");
        if (z.avail_out > 0) {
            // inflate stopped with room left: it wants more input.
            if (z.avail_in == 0 && fed == input.size()) return fail("incomplete deflate stream");
            if (produced == 0 && z.avail_in == before_in) return fail("corrupt deflate stream");
        }
    }
}

}  // namespace

Result<ZipArchive> open_zip_archive(std::span<const uint8_t> bytes) {
    const DirectoryEnd end = TRY(find_end(bytes));
    if (end.disk != end.directory_disk) {
        return unsupported("Support for multi-disk files is not implemented");
    }
    ZipArchive archive{bytes, {}};
    if (end.entries == 0) return archive;
    // Every record takes at least 46 bytes, so the count is bounded by the room it has.
    if (end.entries > (end.end - end.start) / CENTRAL_SIZE) {
        return unsupported("Oversized central directory");
    }

    archive.entries.reserve(static_cast<size_t>(end.entries));
    std::unordered_map<std::string, size_t> positions;
    positions.reserve(static_cast<size_t>(end.entries));
    uint64_t at = end.start;
    for (uint64_t i = 0; i < end.entries; ++i) {
        ZipEntry entry = TRY(read_central_record(bytes, at, end.start));
        auto [place, added] = positions.try_emplace(entry.name, archive.entries.size());
        if (added) {
            archive.entries.push_back(std::move(entry));
        } else {
            archive.entries[place->second] = std::move(entry);
        }
    }
    TRY(check_entries_apart(bytes, archive.entries));
    return archive;
}

Result<ZipEntryData> zip_entry_data(const ZipArchive& archive, size_t index) {
    const ZipEntry& entry = archive.entries[index];
    std::span<const uint8_t> bytes = archive.bytes;
    if (entry.flags & FLAG_ENCRYPTED) return unsupported("Password required to decrypt file");
    if (!fits(entry.header_offset, LOCAL_SIZE, bytes.size())) return io_error();
    // The central directory, not the local header, is authoritative: with bit 3 set the local
    // sizes are zero. Only the lengths of the local name and extra field are taken from it.
    std::optional<uint64_t> start = data_start(bytes, entry);
    if (!start) return invalid("Invalid local file header");  // it fits, so its signature is wrong
    if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATE) {
        return unsupported("Compression method not supported");
    }
    if (entry.aes) return fail("provided password is incorrect");

    ZipEntryData data;
    data.entry = &entry;
    if (*start < bytes.size()) {
        data.compressed = bytes.subspan(static_cast<size_t>(*start),
                                        static_cast<size_t>(available_data(bytes, entry, *start)));
    }
    return data;
}

void reserve_for_archive(EntryBuffer& buffer, const ZipArchive& archive, std::span<const size_t> files,
                         uint64_t limit) {
    uint64_t largest = 0;
    for (size_t index : files) {
        const ZipEntry& entry = archive.entries[index];
        if (entry.method != METHOD_DEFLATE || entry.aes || (entry.flags & FLAG_ENCRYPTED)) continue;
        std::optional<uint64_t> start = data_start(archive.bytes, entry);
        if (!start) continue;
        uint64_t compressed = available_data(archive.bytes, entry, *start);
        largest = std::max(largest, std::min({entry.size, limit, deflate_bound(compressed)}));
    }
    grow_buffer(buffer, static_cast<size_t>(largest));  // on failure each entry reserves its own
}

Result<std::span<const uint8_t>> read_zip_entry(const ZipEntryData& data, EntryBuffer& buffer,
                                                 uint64_t limit) {
    const ZipEntry& entry = *data.entry;
    std::span<const uint8_t> content;
    uint32_t crc;
    if (entry.method == METHOD_STORED) {
        if (data.compressed.size() > limit) return fail(too_large(entry, limit));
        content = data.compressed;
        crc = crc32_of(content.data(), content.size());
    } else {
        crc = TRY(inflate_whole(data.compressed, entry, buffer, limit));
        content = std::span<const uint8_t>(buffer.data.get(), buffer.size);
    }
    if (crc != entry.crc32) return fail("Invalid checksum");
    return content;
}
