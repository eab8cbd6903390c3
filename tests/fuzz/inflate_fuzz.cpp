// Entry decoding against zlib alone, whatever the declared size. Data that a plain streaming
// inflate accepts, stored with its right CRC-32, must give the same bytes through the fast
// whole-buffer decoder and its fallback. Data that zlib refuses must fail, with zlib's error
// text or the CRC-32 mismatch: it is stored with the CRC 0xFFFFFFFF, so what libdeflate alone
// accepts is never seen here, only that it is not taken. The input: two bytes of declared
// size, then the deflate data.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../zip_builder.h"
#include "zip/zip_archive.h"

namespace {

constexpr uint64_t LIMIT = 1 << 20;

struct Reference {
    bool ok = false;
    std::string bytes;  // the output, or the error text
};

Reference inflate_reference(const std::string& input) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    std::string out;
    char block[4096];
    Reference result;
    while (true) {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        int status = inflate(&z, Z_NO_FLUSH);
        out.append(block, sizeof block - z.avail_out);
        if (out.size() > LIMIT) {
            result.bytes = "d is larger than the limit of " + std::to_string(LIMIT) + " bytes";
            break;
        }
        if (status == Z_STREAM_END) {
            result = {true, out};
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            result.bytes = "corrupt deflate stream";
            break;
        }
        if (z.avail_out > 0 && z.avail_in == 0) {
            result.bytes = "incomplete deflate stream";
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint64_t declared = (uint64_t{data[0]} << 8 | data[1]) * 37;
    std::string compressed(reinterpret_cast<const char*>(data + 2), size - 2);
    Reference reference = inflate_reference(compressed);

    zip_test::TestArchive archive = zip_test::build_zip({{.name = "d",
                                                          .method = 8,
                                                          .crc = reference.ok ? zip_test::crc_of(reference.bytes) : 0xFFFFFFFF,
                                                          .compressed = compressed,
                                                          .declared_size = declared}});
    Result<ZipArchive> opened = open_zip_archive(archive.span());
    if (!opened.ok()) std::abort();
    Result<ZipEntryData> entry = zip_entry_data(opened.value(), 0);
    if (!entry.ok()) std::abort();
    EntryBuffer buffer;
    Result<std::span<const uint8_t>> content = read_zip_entry(entry.value(), buffer, LIMIT);

    if (reference.ok) {
        if (!content.ok()) std::abort();
        std::string got(reinterpret_cast<const char*>(content.value().data()), content.value().size());
        if (got != reference.bytes) std::abort();
    } else {
        // libdeflate reads a few malformed constructs that zlib refuses (length codes 286 and
        // 287, distance codes 30 and 31, the unused codeword of a one-codeword code, a repeat
        // of code lengths that runs past the last one); the entry's CRC-32, which no output
        // of the fuzzer's making is likely to have, then stops what it made.
        if (content.ok()) std::abort();
        if (content.error() != reference.bytes && content.error() != "Invalid checksum") std::abort();
    }
    return 0;
}
