/*
 * Creates inflate streams on the heap and ends them; inflateEnd runs before the delete.
 */
#include "base/inflate_stream.h"

#include <new>

void end_inflate(z_stream* stream) {
    inflateEnd(stream);
    delete stream;
}

InflateStream start_inflate(int window_bits) {
    // The nothrow new makes lack of memory give null, not throw.
    std::unique_ptr<z_stream> stream(new (std::nothrow) z_stream{});
    // On a failed init, the default deleter frees the stream without inflateEnd.
    if (!stream || inflateInit2(stream.get(), window_bits) != Z_OK) return nullptr;
    return InflateStream(stream.release());
}
