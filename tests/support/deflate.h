// Compressed test data made with zlib.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

// The bytes deflated at `level`; window_bits as for deflateInit2 (negative: raw deflate, as
// ZIP stores it; 16 + MAX_WBITS: a gzip member).
inline std::string deflate_with(std::string_view data, int level, int window_bits) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
