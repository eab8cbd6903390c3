/*
 * Tests a ZIP reader by building archives in memory with build_zip, patching chosen bytes, and
 * comparing the reader's answers with exact expected text. Reading takes three steps, which the
 * tests call in this order: open_zip_archive parses the end records and central directory into a
 * ZipArchive, zip_entry_data checks one entry's local header and yields its compressed bytes, and
 * read_zip_entry decodes those bytes into an EntryBuffer under a size limit. reserve_for_archive
 * sizes such a buffer ahead of the reads for a chosen list of entries. Each TestArchive carries
 * the byte positions of its records, so damage can target one field without parsing. Refusals are
 * compared as whole strings, so any change of wording in the reader shows up here.
 */
#include "zip/zip_archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zip_builder.h"

namespace {

using namespace zip_test;

// The reader's text for an archive it refuses, or "" when it opens.
std::string open_error(const TestArchive& archive) {
    // An empty string means the archive opened, and the table-driven tests use "" as the expected
    // value for archives that must open.
    Result<ZipArchive> opened = open_zip_archive(archive.span());
    return opened.ok() ? "" : opened.error();
}

// A text short enough for a failure message: long ones by their length and CRC-32.
std::string shown(const std::string& text) {
    // Texts of up to 200 bytes appear verbatim, while longer ones, such as the 2000-line sample,
    // shrink to their length and checksum so that a mismatch stays readable. Expectations pass
    // through shown as well, so both sides of a comparison have the same form.
    if (text.size() <= 200) return text;
    return "<" + std::to_string(text.size()) + " bytes, CRC-32 " + std::to_string(crc_of(text)) + ">";
}

// One entry's content (shown), or the text of the first check that fails.
std::string read_text(const ZipArchive& archive, size_t index, uint64_t limit = 1 << 20) {
    // A failure from either step returns with the prefix "error: ". The default limit, 1 << 20, is
    // 1048576 bytes.
    Result<ZipEntryData> data = zip_entry_data(archive, index);
    if (!data.ok()) return "error: " + data.error();
    // Each call starts from a fresh buffer, so no earlier read affects this one.
    EntryBuffer buffer;
    Result<std::span<const uint8_t>> content = read_zip_entry(data.value(), buffer, limit);
    if (!content.ok()) return "error: " + content.error();
    return shown(text_of(content.value()));
}

// Returns the bytes that add32 appends for the value, as a string that can be joined with other
// record text.
std::string le32_text(uint32_t value) {
    std::string bytes;
    add32(bytes, value);
    return bytes;
}

// Lays out the body as a 2-byte version, the vendor text, one strength byte and the 2-byte inner
// method, all under header id 0x9901. The cases change one part at a time against the accepted
// version 2, vendor "AE" and strength 3.
std::string aes_field(uint16_t version, const std::string& vendor, uint8_t strength, uint16_t method) {
    std::string data;
    add16(data, version);
    data += vendor;
    data += static_cast<char>(strength);
    add16(data, method);
    return extra_field(0x9901, data);
}

// Writes four zero bytes, then the tag and the size, then pads with 0x11 up to length bytes. With
// tag 1 and size 24 the default length works out as 4 + 2 + 2 + 24 = 32, the one shape the
// extra-field cases accept. A length of 28, tag 2 or size 20 is each refused.
std::string ntfs_field(uint16_t tag, uint16_t size, size_t length = 32) {
    std::string data(4, '\0');
    add16(data, tag);
    add16(data, size);
    data.resize(length, '\x11');
    return extra_field(0x000a, data);
}

// Writes one flags byte, then four bytes per time. Flags 0x01 with two times is refused. Flags
// 0x03 with a single time is accepted as a central copy that holds only the modification time.
std::string timestamp_field(uint8_t flags, size_t times) {
    return extra_field(0x5455, std::string(1, static_cast<char>(flags)) + std::string(4 * times, '\x22'));
}

// Writes version byte 1, then the CRC of the stored name the field applies to, then the
// replacement name. A CRC that belongs to another name makes the archive fail to open.
std::string unicode_path(uint32_t name_crc, const std::string& text) {
    return extra_field(0x7075, "\x01" + le32_text(name_crc) + text);
}

// The line numbers are i * 7919 % 1000, which gives 0, 919, 838, 757 and so on. The text therefore
// repeats enough to deflate well but is not one line over and over.
std::string sample_text() {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
    return text;
}

// The text as deflate blocks that do not end the stream, then a block of the reserved type 3:
// sound data first, malformed data after it.
std::string damaged_after(const std::string& text) {
    // Negative window bits select raw deflate, with no zlib header or trailer, at level 6. The
    // zero-initialised z_stream leaves the default allocators in place.
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The 16 bytes beyond deflateBound are a margin for what the flush below adds.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Z_SYNC_FLUSH writes out all the input but marks no block as final. A decoder must therefore
    // read the next block, the invalid one appended below, before it can learn whether the stream
    // ended.
    deflate(&z, Z_SYNC_FLUSH);
    // total_out trims the buffer to exactly the bytes deflate wrote.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out + "\x07";  // final bit set, block type 3
}

// Entry 0 is stored "hello", entry 1 is the deflated sample text, and entry 2 is deflated but
// empty. Several tests rely on entry 1 being the sample.
TestArchive three_entries(const ArchiveOptions& options = {}) {
    return build_zip({{.name = "first-entry-name.txt", .data = "hello"},
                      {.name = "second-entry-name.txt", .data = sample_text(), .method = 8},
                      {.name = "third-entry-name.txt", .data = "", .method = 8}},
                     options);
}

// Checks the names, the declared size and the content for all three kinds of entry.
TEST(ZipOpen, ReadsStoredDeflatedAndEmptyEntries) {
    TestArchive archive = three_entries();
    Result<ZipArchive> opened = open_zip_archive(archive.span());
    ASSERT_TRUE(opened.ok()) << opened.error();
    const ZipArchive& zip = opened.value();
    ASSERT_EQ(zip.entries.size(), 3u);
    EXPECT_EQ(zip.entries[0].name, "first-entry-name.txt");
    EXPECT_EQ(zip.entries[1].name, "second-entry-name.txt");
    EXPECT_EQ(zip.entries[1].size, sample_text().size());
    EXPECT_EQ(read_text(zip, 0), "hello");
    EXPECT_EQ(read_text(zip, 1), shown(sample_text()));
    EXPECT_EQ(read_text(zip, 2), "");
}

// Each case must open with its own entry count, and where there are entries, entry 1 must still
// read as the sample. The false end record in the comment claims one entry and a directory at
// offset 0x7FFFFFFF, beyond any of these archives, so the reader must pass over it and find the
// real record.
TEST(ZipOpen, AcceptsWhatWritersProduce) {
    // An end record inside the comment that does not hold up gives way to the real one.
    std::string fake_end = le32_text(0x06054b50) + std::string(6, '\0') + std::string("\x01\x00", 2) +
                           le32_text(0) + le32_text(0x7FFFFFFF) + std::string(2, '\0');
    struct Case {
        const char* what;
        TestArchive archive;
        size_t entries;
    };
    // The appended text means the end record is no longer the last thing in the bytes.
    TestArchive trailing = three_entries();
    trailing.bytes += "trailing bytes after the end record";
    const Case cases[] = {
        {"no entries", build_zip({}), 0},
        {"a comment", three_entries({.comment = "made by the release tooling"}), 3},
        {"a false end record in the comment", three_entries({.comment = fake_end}), 3},
        {"bytes after the end record", trailing, 3},
        {"ZIP64 records", three_entries({.zip64 = true, .end64_extensible = "abcd"}), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<ZipArchive> opened = open_zip_archive(c.archive.span());
        ASSERT_TRUE(opened.ok()) << opened.error();
        ASSERT_EQ(opened.value().entries.size(), c.entries);
        if (c.entries > 0) {
            EXPECT_EQ(read_text(opened.value(), 1), shown(sample_text()));
        }
    }
}

// Holds one named way to spoil an archive and the exact refusal that open_zip_archive must give
// for it.
struct Damage {
    const char* what;
    std::function<void(TestArchive&)> damage;
    std::string expected;
};

// Each case damages its own copy of base, so damage never builds up from one case to the next.
void expect_refusals(const TestArchive& base, const std::vector<Damage>& cases) {
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        TestArchive archive = base;
        c.damage(archive);
        EXPECT_EQ(open_error(archive), c.expected);
    }
}

// The patched positions follow the labels. In the end record, +6 is the directory's disk, +10 the
// total entry count, +16 the directory offset and +20 the comment length. In a central record, +10
// is the method, +28 the name length and +42 the local header offset. Cutting away half the bytes
// loses the end record entirely, but cutting 10 bytes is expected to fail as an i/o error.
// Likewise, a count of 1000 must be refused as oversized, while 4, one more than the three
// records, must fail only as an i/o error.
TEST(ZipOpen, RefusesDamagedArchives) {
    expect_refusals(three_entries(), {
        {"a web page", [](TestArchive& a) { a.bytes = "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>"; },
         "invalid Zip archive: Could not find EOCD"},
        {"no bytes", [](TestArchive& a) { a.bytes.clear(); }, "invalid Zip archive: Could not find EOCD"},
        {"cut off in the middle", [](TestArchive& a) { a.bytes.resize(a.bytes.size() / 2); },
         "invalid Zip archive: Could not find EOCD"},
        {"cut off inside the end record", [](TestArchive& a) { a.bytes.resize(a.bytes.size() - 10); },
         "i/o error"},
        {"comment longer than the bytes left", [](TestArchive& a) { put16(a.bytes, a.end_offset + 20, 50); },
         "invalid Zip archive: EOCD comment exceeds file boundary"},
        {"directory offset at the end record", [](TestArchive& a) { put32(a.bytes, a.end_offset + 16, a.end_offset); },
         "invalid Zip archive: Invalid CDFH offset in EOCD"},
        {"directory offset past the end", [](TestArchive& a) { put32(a.bytes, a.end_offset + 16, 0xFFFFFF00); },
         "invalid Zip archive: Invalid CDFH offset in EOCD"},
        {"directory offset at a local header", [](TestArchive& a) { put32(a.bytes, a.end_offset + 16, 0); },
         "invalid Zip archive: No CDFH found"},
        {"the directory on another disk", [](TestArchive& a) { put16(a.bytes, a.end_offset + 6, 1); },
         "unsupported Zip archive: Support for multi-disk files is not implemented"},
        {"more entries than the directory holds", [](TestArchive& a) { put16(a.bytes, a.end_offset + 10, 1000); },
         "unsupported Zip archive: Oversized central directory"},
        {"one entry more than recorded", [](TestArchive& a) { put16(a.bytes, a.end_offset + 10, 4); },
         "i/o error"},
        {"a record's signature damaged", [](TestArchive& a) { a.bytes[a.central_offsets[1]] = 'X'; },
         "invalid Zip archive: Invalid Central Directory header"},
        {"a name running past the end", [](TestArchive& a) { put16(a.bytes, a.central_offsets[2] + 28, 0xFFFF); },
         "i/o error"},
        {"a local header at the directory", [](TestArchive& a) { put32(a.bytes, a.central_offsets[1] + 42, a.directory_offset); },
         "invalid Zip archive: A local file entry can't start after the central directory"},
        {"a local header past the end", [](TestArchive& a) { put32(a.bytes, a.central_offsets[1] + 42, 0xFFFFFF00); },
         "invalid Zip archive: A local file entry can't start after the central directory"},
        {"AES method without its field", [](TestArchive& a) { put16(a.bytes, a.central_offsets[0] + 10, 99); },
         "invalid Zip archive: AES encryption without AES extra data field"},
    });
}

// The "abcd" text gives the ZIP64 end record four extensible bytes, so the cases can test its size
// field from both sides: 40 is below the fixed part, 44 stops short of the locator, and 60 runs
// into it. In the locator, +8 is the record's offset and +16 the disk count. In the record, +4 is
// the size, +14 the version needed, +16 and +20 the disk numbers, +24 and +32 the entry counts,
// and +48 the directory offset.
TEST(ZipOpen, RefusesDamagedZip64Records) {
    TestArchive base = three_entries({.zip64 = true, .end64_extensible = "abcd"});
    // These two lambdas turn a field position into an absolute byte position. They read the offset
    // from the archive they are given, so they work on each case's copy.
    auto at64 = [](TestArchive& a, size_t field) { return a.end64_offset + field; };
    auto at_locator = [](TestArchive& a, size_t field) { return a.locator_offset + field; };
    expect_refusals(base, {
        {"no locator before the end record", [&](TestArchive& a) { a.bytes[a.locator_offset] = 'X'; },
         "invalid Zip archive: Invalid zip64 locator digital signature header"},
        {"no room for a locator", [&](TestArchive& a) { a.bytes = a.bytes.substr(a.end_offset); },
         "invalid Zip archive: EOCD64 Locator does not fit in file"},
        {"record offset at the locator", [&](TestArchive& a) { put64(a.bytes, at_locator(a, 8), a.locator_offset); },
         "invalid Zip archive: Invalid EOCD64 Locator CD offset"},
        {"two disks", [&](TestArchive& a) { put32(a.bytes, at_locator(a, 16), 2); },
         "invalid Zip archive: Multi-disk ZIP files are not supported"},
        {"record offset too close to the locator", [&](TestArchive& a) { put64(a.bytes, at_locator(a, 8), a.locator_offset - 40); },
         "invalid Zip archive: Could not find EOCD64"},
        {"record signature damaged", [&](TestArchive& a) { a.bytes[a.end64_offset] = 'X'; },
         "invalid Zip archive: Invalid digital signature header"},
        {"record size below the fixed part", [&](TestArchive& a) { put64(a.bytes, at64(a, 4), 40); },
         "invalid Zip archive: Low EOCD64 record size"},
        {"record size reaching into the locator", [&](TestArchive& a) { put64(a.bytes, at64(a, 4), 60); },
         "invalid Zip archive: EOCD64 extends beyond EOCD64 locator"},
        {"directory disk differs from the locator's", [&](TestArchive& a) { put32(a.bytes, at64(a, 20), 1); },
         "invalid Zip archive: Invalid EOCD64: inconsistency with Locator data"},
        {"record size short of the locator", [&](TestArchive& a) { put64(a.bytes, at64(a, 4), 44); },
         "invalid Zip archive: Invalid EOCD64: inconsistent length"},
        {"directory offset after the record", [&](TestArchive& a) { put64(a.bytes, at64(a, 48), a.end64_offset + 1); },
         "invalid Zip archive: Invalid central directory size or offset"},
        {"more entries than fit", [&](TestArchive& a) { put64(a.bytes, at64(a, 32), 1000); },
         "invalid Zip archive: Invalid EOCD64: inconsistent number of files"},
        {"more entries on this disk than in all", [&](TestArchive& a) { put64(a.bytes, at64(a, 24), 4); },
         "invalid Zip archive: ZIP64 footer indicates more files on this disk than in the whole archive"},
        {"needs a newer version than made it", [&](TestArchive& a) { put16(a.bytes, at64(a, 14), 46); },
         "invalid Zip archive: ZIP64 footer indicates a new version is needed to extract this archive than "
         "the version that wrote it"},
        {"this disk is another one", [&](TestArchive& a) { put32(a.bytes, at64(a, 16), 1); },
         "unsupported Zip archive: Support for multi-disk files is not implemented"},
        {"directory offset at a local header", [&](TestArchive& a) { put64(a.bytes, at64(a, 48), 0); },
         "invalid Zip archive: No CDFH found"},
    });
}

// Each case builds a one-entry archive that differs only in its extra field, so the expected text
// shows which check fires. An empty expected text marks fields that must be accepted. These
// include an unknown id and a field whose stated size, 0x20, overruns the five bytes that follow
// it.
TEST(ZipOpen, ChecksExtraFields) {
    struct Case {
        const char* what;
        std::string extra;
        std::string expected;  // "" when the archive opens
        uint16_t method = 0;
        // Set only in the ZIP64 case: a declared size of 0xFFFFFFFF makes the reader look for the
        // real size in a ZIP64 field, and a 4-byte field is too short to hold an 8-byte size.
        std::optional<uint64_t> declared_size = std::nullopt;
    };
    const std::string name = "entry.txt";
    const Case cases[] = {
        {"AES field of the wrong length", extra_field(0x9901, std::string("\x02\x00" "AE\x03", 5)),
         "unsupported Zip archive: AES extra data field has an unsupported length", 99},
        {"AES vendor", aes_field(2, "XY", 3, 8), "invalid Zip archive: Invalid AES vendor", 99},
        {"AES vendor version", aes_field(3, "AE", 3, 8), "invalid Zip archive: Invalid AES vendor version", 99},
        {"AES strength", aes_field(2, "AE", 4, 8), "invalid Zip archive: Invalid AES encryption strength", 99},
        {"NTFS length", ntfs_field(1, 24, 28), "unsupported Zip archive: NTFS extra field has an unsupported length"},
        {"NTFS tag", ntfs_field(2, 24), "unsupported Zip archive: NTFS extra field has an unsupported attribute tag"},
        {"NTFS size", ntfs_field(1, 20), "unsupported Zip archive: NTFS extra field has an unsupported attribute size"},
        {"NTFS times", ntfs_field(1, 24), ""},
        {"timestamp flags and length apart", timestamp_field(0x01, 2),
         "unsupported Zip archive: flags and len don't match in extended timestamp field"},
        {"timestamp without flags", extra_field(0x5455, ""),
         "unsupported Zip archive: flags and len don't match in extended timestamp field"},
        {"timestamp of an unknown kind", timestamp_field(0x08, 1),
         "unsupported Zip archive: found unsupported timestamps in the extended timestamp header"},
        {"timestamp, central copy with the modification time only", timestamp_field(0x03, 1), ""},
        {"timestamp with all three times", timestamp_field(0x07, 3), ""},
        {"ZIP64 field too short for the size it replaces", extra_field(0x0001, "1234"),
         "invalid Zip archive: ZIP64 extra-data field is the wrong length", 0, 0xFFFFFFFF},
        {"Unicode path too small", extra_field(0x7075, std::string("\x01\x00\x00", 3)),
         "invalid Zip archive: Unicode extra field is too small"},
        {"Unicode path for another name", unicode_path(crc_of("other.txt"), "entry.txt"),
         "invalid Zip archive: CRC32 checksum failed on Unicode extra field"},
        {"Unicode path not UTF-8", unicode_path(crc_of(name), "entr\xFF.txt"), "invalid Zip archive: Invalid UTF-8"},
        {"an unknown field", extra_field(0x4242, "whatever"), ""},
        {"a field cut short by the end of the extra data", std::string("\x0a\x00\x20\x00", 4) + "short", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEntry entry{.name = name, .data = "content", .method = c.method, .extra = c.extra};
        entry.declared_size = c.declared_size;
        // Entries with method 99 get their compressed bytes given directly, as the plain content.
        if (c.method == 99) entry.compressed = "content";
        EXPECT_EQ(open_error(build_zip({entry})), c.expected);
    }
}

// The second entry carries a ZIP64 extra field. The size and local header offset the reader
// reports for it must match the sample's length and the position build_zip recorded.
TEST(ZipOpen, Zip64ExtraFieldGivesSizesAndOffset) {
    TestArchive archive = build_zip({{.name = "small.txt", .data = "small"},
                                     {.name = "large.txt", .data = sample_text(), .method = 8, .zip64 = true}});
    Result<ZipArchive> opened = open_zip_archive(archive.span());
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value().entries[1].size, sample_text().size());
    EXPECT_EQ(opened.value().entries[1].header_offset, archive.local_offsets[1]);
    EXPECT_EQ(read_text(opened.value(), 1), shown(sample_text()));
}

// Flag 0x0800 marks a stored name as UTF-8. Without the flag the bytes are decoded as code page
// 437, so the UTF-8 bytes of "café" turn into the two characters shown. A matching Unicode path
// field replaces the stored name either way. Invalid UTF-8 under the flag becomes U+FFFD instead
// of causing a refusal.
TEST(ZipOpen, DecodesNames) {
    struct Case {
        const char* what;
        std::string stored;
        uint16_t flags;
        std::string extra;
        std::string expected;
    };
    const Case cases[] = {
        {"code page 437", "\x80\x81\xE1\xB0.txt", 0, "", "\u00C7\u00FC\u00DF\u2591.txt"},
        {"UTF-8 bytes without the flag are code page 437", "caf\xC3\xA9", 0, "", "caf\u251C\u2310"},
        {"flagged UTF-8", "caf\xC3\xA9", 0x0800, "", "caf\u00E9"},
        {"flagged UTF-8 with an invalid byte", "a\xFF" "b", 0x0800, "", "a\uFFFD" "b"},
        {"Unicode path field", "unicode.txt", 0, unicode_path(crc_of("unicode.txt"), "\u00FCn\u00EF.txt"),
         "\u00FCn\u00EF.txt"},
        {"Unicode path field over a code page name", "\x81.txt", 0, unicode_path(crc_of("\x81.txt"), "\u00FC.txt"),
         "\u00FC.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestArchive archive = build_zip({{.name = c.stored, .data = "x", .flags = c.flags, .extra = c.extra}});
        Result<ZipArchive> opened = open_zip_archive(archive.span());
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(opened.value().entries[0].name, c.expected);
    }
}

// There are three records, two of them named app.exe. The reader must keep two entries, list
// app.exe at the place of its first record, and read the data of its last record, "new".
TEST(ZipOpen, OneEntryPerNameAtTheFirstPlaceWithTheLastData) {
    TestArchive archive = build_zip({{.name = "app.exe", .data = "old"},
                                     {.name = "readme.txt", .data = "readme"},
                                     {.name = "app.exe", .data = "new", .method = 8}});
    Result<ZipArchive> opened = open_zip_archive(archive.span());
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_EQ(opened.value().entries.size(), 2u);
    EXPECT_EQ(opened.value().entries[0].name, "app.exe");
    EXPECT_EQ(read_text(opened.value(), 0), "new");
    EXPECT_EQ(opened.value().entries[1].name, "readme.txt");
}

// The central directory's records in the opposite order; the entries' bytes stay where they are.
void reverse_directory(TestArchive& a) {
    std::string records;
    // The condition i-- > 0 counts down from the last index to 0 without the unsigned index
    // wrapping around.
    for (size_t i = a.central_offsets.size(); i-- > 0;) {
        size_t end = i + 1 < a.central_offsets.size() ? a.central_offsets[i + 1] : a.end_offset;
        records += a.bytes.substr(a.central_offsets[i], end - a.central_offsets[i]);
    }
    // The reversed records add up to the directory's length, so the end record's offsets stay
    // valid. central_offsets is not updated, however, and no longer points at the same records.
    a.bytes.replace(a.directory_offset, records.size(), records);
}

// Entries that share bytes: each would unpack the same data again under another name.
TEST(ZipOpen, RefusesEntriesThatShareBytes) {
    // The one refusal that every rejecting case below must produce.
    const std::string overlap = "invalid Zip archive: Local file entries overlap";
    const std::string text = sample_text();
    // Gives the position of a central record's local header offset field, 42 bytes into the
    // record.
    auto offset_field = [](const TestArchive& a, size_t record) { return a.central_offsets[record] + 42; };
    // Worked example: if D is b.bin's compressed size, its local header and c.txt's lie 39 + D
    // bytes apart. Writing that gap minus 38 stores D + 1, so b.bin's data claims the first byte
    // of c.txt's header.
    auto one_byte_too_long = [](TestArchive& a) {
        // b.bin's data begins 30 + 5 + 4 bytes after its local header.
        put32(a.bytes, a.central_offsets[1] + 20, static_cast<uint32_t>(a.local_offsets[2] - a.local_offsets[1] - 38));
    };
    struct Case {
        const char* what;
        std::vector<TestEntry> entries;
        std::function<void(TestArchive&)> damage;
        std::string expected;  // "" when the archive opens
    };
    std::vector<TestEntry> eight;
    // Eight names each hold the same deflated sample, so all eight have the same compressed size.
    for (int i = 0; i < 8; ++i) eight.push_back({.name = "copy" + std::to_string(i) + ".bin", .data = text, .method = 8});
    const std::vector<TestEntry> three = {{.name = "a.txt", .data = "hello"},
                                          {.name = "b.bin", .data = text, .method = 8},
                                          {.name = "c.txt", .data = ""}};
    // The cases that must be refused point a record at bytes another record already covers. The
    // cases that must open have entries back to back, a reversed directory, data descriptors with
    // or without a signature, or duplicate names, which collapse into one entry. The ZIP64 case
    // writes 46 + 5 + 4 + 16 bytes into b.bin's central record. That skips the fixed header, the
    // 5-byte name, the extra field's 4-byte header and two 8-byte sizes, and lands on the ZIP64
    // offset.
    const Case cases[] = {
        {"eight names for one deflate stream", eight,
         [&](TestArchive& a) {
             // After this, records 1 to 7 all point at entry 0's local header, so one stream would
             // be unpacked eight times.
             for (size_t i = 1; i < 8; ++i) put32(a.bytes, offset_field(a, i), static_cast<uint32_t>(a.local_offsets[0]));
         },
         overlap},
        {"an empty entry at another entry's local header", three,
         [&](TestArchive& a) { put32(a.bytes, offset_field(a, 2), static_cast<uint32_t>(a.local_offsets[1])); }, overlap},
        {"a compressed size one byte too long", three, one_byte_too_long, overlap},
        {"a compressed size one byte too long, the directory in reverse order", three,
         [&](TestArchive& a) {
             // The size is patched first, while central_offsets[1] still locates b.bin's record.
             // After reverse_directory, that position holds a different record.
             one_byte_too_long(a);
             reverse_directory(a);
         },
         overlap},
        {"a ZIP64 offset at another entry's local header",
         {{.name = "a.txt", .data = "hello"}, {.name = "b.bin", .data = text, .method = 8, .zip64 = true}},
         [&](TestArchive& a) { put64(a.bytes, a.central_offsets[1] + 46 + 5 + 4 + 16, a.local_offsets[0]); }, overlap},
        {"entries back to back", three, [](TestArchive&) {}, ""},
        {"the directory in reverse order", three, reverse_directory, ""},
        {"data descriptors after the data, with and without a signature",
         {{.name = "a.txt", .data = "hello", .flags = 8, .after_data = le32_text(0x08074b50) + std::string(12, 'd')},
          {.name = "b.bin", .data = text, .method = 8, .flags = 8, .after_data = std::string(12, 'd')}},
         [](TestArchive&) {}, ""},
        // One name, so one entry: its data is read once.
        {"two records of one name at one local header",
         {{.name = "app.exe", .data = "old"}, {.name = "app.exe", .data = "new"}},
         [&](TestArchive& a) { put32(a.bytes, offset_field(a, 1), static_cast<uint32_t>(a.local_offsets[0])); }, ""},
        // Opening the entry reports it: "Invalid local file header".
        {"an offset into another entry's data, where no local header begins", three,
         [&](TestArchive& a) { put32(a.bytes, offset_field(a, 2), static_cast<uint32_t>(a.local_offsets[1] + 40)); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The damage is applied after the build and before opening, so the builder's recorded
        // offsets still describe the bytes.
        TestArchive archive = build_zip(c.entries);
        c.damage(archive);
        EXPECT_EQ(open_error(archive), c.expected);
    }
}

// The cases fix the order of zip_entry_data's checks. The encryption flag is reported even when
// the local header is damaged. A damaged header is reported before an unsupported method. An AES
// entry with the encryption flag set, or with an unsupported inner method, reports that before any
// password question is reached.
TEST(ZipEntryAccess, ChecksInOrder) {
    struct Case {
        const char* what;
        TestEntry entry;
        bool damage_local_header;
        std::string expected;
    };
    const Case cases[] = {
        {"encrypted", {.name = "e", .data = "x", .flags = 1}, false,
         "unsupported Zip archive: Password required to decrypt file"},
        {"encrypted, before the local header", {.name = "e", .data = "x", .flags = 1}, true,
         "unsupported Zip archive: Password required to decrypt file"},
        {"local header signature", {.name = "e", .data = "x"}, true, "invalid Zip archive: Invalid local file header"},
        {"method", {.name = "e", .data = "x", .method = 12, .compressed = "x"}, false,
         "unsupported Zip archive: Compression method not supported"},
        {"local header before the method", {.name = "e", .data = "x", .method = 12, .compressed = "x"}, true,
         "invalid Zip archive: Invalid local file header"},
        {"AES", {.name = "e", .data = "x", .method = 99, .extra = aes_field(2, "AE", 3, 8), .compressed = "x"}, false,
         "provided password is incorrect"},
        {"AES with the encryption flag", {.name = "e", .data = "x", .method = 99, .flags = 1, .extra = aes_field(2, "AE", 3, 8), .compressed = "x"},
         false, "unsupported Zip archive: Password required to decrypt file"},
        {"AES over an unsupported method", {.name = "e", .data = "x", .method = 99, .extra = aes_field(1, "AE", 1, 12), .compressed = "x"},
         false, "unsupported Zip archive: Compression method not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestArchive archive = build_zip({c.entry});
        // Byte 3 is the last byte of the four-byte local header signature. Setting it to 9 spoils
        // the signature and leaves every other field alone.
        if (c.damage_local_header) archive.bytes[archive.local_offsets[0] + 3] = 9;
        Result<ZipArchive> opened = open_zip_archive(archive.span());
        // Opening must succeed, because every problem here only shows up when a single entry is
        // accessed.
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(read_text(opened.value(), 0), "error: " + c.expected);
    }
}

// The decoded output is checked against its CRC. Declared sizes, whether 10 bytes or 2^40, neither
// cut the result short nor pad it, and bytes after a complete stream are ignored. In the
// damaged_after case, decoding must go past the declared 10 bytes to the reserved block type,
// where it fails.
TEST(ZipEntryRead, DecodesAndVerifies) {
    const std::string text = sample_text();
    const std::string deflated = deflate_raw(text);
    struct Case {
        const char* what;
        TestEntry entry;
        std::string expected;
    };
    const Case cases[] = {
        {"stored, wrong CRC-32", {.name = "s", .data = "stored", .crc = 1}, "error: Invalid checksum"},
        {"deflated, wrong CRC-32", {.name = "d", .data = text, .method = 8, .crc = 1}, "error: Invalid checksum"},
        {"empty with CRC-32 0", {.name = "e", .data = ""}, ""},
        {"empty with another CRC-32", {.name = "e", .data = "", .crc = 1}, "error: Invalid checksum"},
        {"malformed deflate data", {.name = "d", .data = text, .method = 8, .compressed = "\xFF\xFF\xFF\xFF"},
         "error: corrupt deflate stream"},
        {"deflate data cut short", {.name = "d", .data = text, .method = 8, .compressed = deflated.substr(0, deflated.size() / 2)},
         "error: incomplete deflate stream"},
        {"no deflate data at all", {.name = "d", .data = text, .method = 8, .compressed = ""},
         "error: incomplete deflate stream"},
        {"bytes after the deflate stream", {.name = "d", .data = text, .method = 8, .compressed = deflated + "junk"}, text},
        {"declared size too small", {.name = "d", .data = text, .method = 8, .declared_size = 10}, text},
        {"declared size far too large", {.name = "d", .data = text, .method = 8, .declared_size = uint64_t{1} << 40}, text},
        {"declared size too small, damaged further on",
         {.name = "d", .data = text, .method = 8, .compressed = damaged_after(text), .declared_size = 10},
         "error: corrupt deflate stream"},
        {"declared size exact, cut short",
         {.name = "d", .data = text, .method = 8, .compressed = deflated.substr(0, deflated.size() - 3)},
         "error: incomplete deflate stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEntry entry = c.entry;
        // A declared size above 0xFFFFFFFF does not fit the 32-bit field, so such an entry is
        // built with a ZIP64 field.
        if (entry.declared_size && *entry.declared_size > 0xFFFFFFFF) entry.zip64 = true;
        TestArchive archive = build_zip({entry});
        Result<ZipArchive> opened = open_zip_archive(archive.span());
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(read_text(opened.value(), 0), shown(c.expected));
    }
}

TEST(ZipEntryRead, StopsAtThePackageEnd) {
    // A compressed size that reaches past the package: only the bytes that are there are read.
    TestArchive archive = build_zip({{.name = "s", .data = "stored"}});
    // Sets the stored entry's compressed size to 0x7FFFFFFF. The span must then end at the
    // package's last byte, and the bytes it takes in include the directory and the end record, so
    // the CRC fails.
    put32(archive.bytes, archive.central_offsets[0] + 20, 0x7FFFFFFF);
    Result<ZipArchive> opened = open_zip_archive(archive.span());
    ASSERT_TRUE(opened.ok()) << opened.error();
    Result<ZipEntryData> data = zip_entry_data(opened.value(), 0);
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(data.value().compressed.data() + data.value().compressed.size(),
              archive.span().data() + archive.bytes.size());
    EXPECT_EQ(read_text(opened.value(), 0), "error: Invalid checksum");
}

// The limit applies to the decoded size, whatever size is declared. At a limit of 100, 100 bytes
// pass and 101 are refused, with the entry's name and the limit in the message. An empty entry
// passes a limit of 0.
TEST(ZipEntryRead, EnforcesTheLimit) {
    const std::string hundred(100, 'z');
    struct Case {
        const char* what;
        TestEntry entry;
        uint64_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"stored at the limit", {.name = "big.bin", .data = hundred}, 100, hundred},
        {"stored above the limit", {.name = "big.bin", .data = hundred + "z"}, 100,
         "error: big.bin is larger than the limit of 100 bytes"},
        {"deflated at the limit", {.name = "big.bin", .data = hundred, .method = 8}, 100, hundred},
        {"deflated at the limit, declared as nothing", {.name = "big.bin", .data = hundred, .method = 8, .declared_size = 0},
         100, hundred},
        {"deflated above the limit", {.name = "big.bin", .data = hundred + "z", .method = 8}, 100,
         "error: big.bin is larger than the limit of 100 bytes"},
        {"deflated above the limit, declared small", {.name = "big.bin", .data = hundred + "z", .method = 8, .declared_size = 5},
         100, "error: big.bin is larger than the limit of 100 bytes"},
        {"declared above the limit, data within", {.name = "big.bin", .data = hundred, .method = 8, .declared_size = 5000},
         100, hundred},
        {"empty with a limit of 0", {.name = "empty", .data = "", .method = 8}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestArchive archive = build_zip({c.entry});
        Result<ZipArchive> opened = open_zip_archive(archive.span());
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(read_text(opened.value(), 0, c.limit), c.expected);
    }
}

// Reads entry `index` into `buffer`; the content, shown.
std::string read_into(EntryBuffer& buffer, const ZipArchive& archive, size_t index) {
    Result<ZipEntryData> data = zip_entry_data(archive, index);
    if (!data.ok()) return "error: " + data.error();
    Result<std::span<const uint8_t>> content = read_zip_entry(data.value(), buffer, 1 << 20);
    if (!content.ok()) return "error: " + content.error();
    EXPECT_EQ(content.value().data(), buffer.data.get());
    return shown(text_of(content.value()));
}

TEST(ZipEntryRead, ReservesTheDeclaredSizeAndKeepsTheBuffer) {
    const std::string big = sample_text() + sample_text();
    TestArchive archive = build_zip({{.name = "small", .data = "small", .method = 8},
                                     {.name = "big", .data = big, .method = 8},
                                     {.name = "medium", .data = sample_text(), .method = 8}});
    Result<ZipArchive> opened = open_zip_archive(archive.span());
    ASSERT_TRUE(opened.ok()) << opened.error();

    // Entry by entry: each reservation is the declared size, so a correct entry never grows it.
    EntryBuffer buffer;
    // Reading big first sets the capacity to big's exact size. The smaller entries read after it
    // fit, so the memory pointer must not change.
    EXPECT_EQ(read_into(buffer, opened.value(), 1), shown(big));
    EXPECT_EQ(buffer.capacity, big.size());
    const uint8_t* memory = buffer.data.get();
    EXPECT_EQ(read_into(buffer, opened.value(), 2), shown(sample_text()));
    EXPECT_EQ(read_into(buffer, opened.value(), 0), "small");
    EXPECT_EQ(buffer.data.get(), memory);

    // For the whole archive: one block for the largest entry, whatever the order.
    EntryBuffer shared;
    const std::vector<size_t> all = {0, 1, 2};
    // Sizes the buffer in advance for the largest listed entry, here big, so the reads in index
    // order 0, 1, 2 leave the memory and the capacity as they were.
    reserve_for_archive(shared, opened.value(), all, 1 << 20);
    EXPECT_EQ(shared.capacity, big.size());
    memory = shared.data.get();
    // Only the first six characters are compared, which is enough to check that no read failed.
    for (size_t index : {0, 1, 2}) EXPECT_NE(read_into(shared, opened.value(), index).substr(0, 6), "error:");
    EXPECT_EQ(shared.data.get(), memory);
    EXPECT_EQ(shared.capacity, big.size());
}

// Worked example: if the compressed size were 6 bytes, the bound would be 7 * 1032 = 7224 bytes,
// far below both the declared 2^40 and the limit of 2^30. The capacity must stay within this bound
// after reserving and again after reading.
TEST(ZipEntryRead, DeclaredSizesReserveNoMoreThanTheDataCanHold) {
    // A few bytes of deflate data cannot expand to a terabyte, nor to a gigabyte.
    TestArchive archive = build_zip({{.name = "liar", .data = "tiny", .method = 8, .declared_size = uint64_t{1} << 40, .zip64 = true}});
    Result<ZipArchive> opened = open_zip_archive(archive.span());
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Takes the compressed size as the reader reports it, not from the builder.
    const uint64_t compressed = opened.value().entries[0].compressed_size;
    EntryBuffer buffer;
    const std::vector<size_t> files = {0};
    reserve_for_archive(buffer, opened.value(), files, uint64_t{1} << 30);
    EXPECT_GT(buffer.capacity, 0u);
    EXPECT_LE(buffer.capacity, (compressed + 1) * 1032);
    EXPECT_EQ(read_into(buffer, opened.value(), 0), "tiny");
    EXPECT_LE(buffer.capacity, (compressed + 1) * 1032);
}

// A declared size reserves no more than the bytes that really follow the local header can
// expand to, and an entry that is not read reserves nothing.
TEST(ZipEntryRead, ReservationsStayWithinThePackage) {
    // Sets both 32-bit sizes in the central record to 0xFFFFFFFE, far beyond the one byte of data.
    auto declare_huge = [](TestArchive& a) {
        put32(a.bytes, a.central_offsets[0] + 20, 0xFFFFFFFE);  // compressed
        put32(a.bytes, a.central_offsets[0] + 24, 0xFFFFFFFE);  // uncompressed
    };
    struct Case {
        const char* what;
        TestEntry entry;
        std::function<void(TestArchive&)> damage;
        std::vector<size_t> files;
        bool reserves;
    };
    // Only the first case may reserve anything. An entry that is not in the list, a stored entry
    // and an entry whose local header is damaged must each leave the capacity at 0.
    const Case cases[] = {
        {"a deflated entry declaring 0xFFFFFFFE bytes", {.name = "x", .data = "x", .method = 8}, declare_huge, {0}, true},
        {"the same entry when it is not read", {.name = "../x", .data = "x", .method = 8}, declare_huge, {}, false},
        {"a stored entry, read in place", {.name = "x", .data = "x"}, declare_huge, {0}, false},
        {"an entry whose local header is damaged", {.name = "x", .data = "x", .method = 8},
         [&](TestArchive& a) {
             declare_huge(a);
             a.bytes[a.local_offsets[0]] = 'X';
         },
         {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestArchive archive = build_zip({c.entry});
        c.damage(archive);
        Result<ZipArchive> opened = open_zip_archive(archive.span());
        ASSERT_TRUE(opened.ok()) << opened.error();
        EntryBuffer buffer;
        reserve_for_archive(buffer, opened.value(), c.files, uint64_t{1} << 30);
        if (c.reserves) {
            EXPECT_GT(buffer.capacity, 0u);
            // The bound is every byte of the whole package, plus one, times 1032.
            EXPECT_LE(buffer.capacity, (archive.bytes.size() + 1) * 1032);
        } else {
            EXPECT_EQ(buffer.capacity, 0u);
        }
    }
}

}  // namespace
