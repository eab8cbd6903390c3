// The owner of a zlib inflate stream, for the HTTPS client's gzip reader and the ZIP reader.
#pragma once

#include <zlib.h>

#include <memory>

#include "base/owned.h"

// Ends the stream (inflateEnd) and frees it.
void end_inflate(z_stream* stream);

// A stream on the heap: zlib's state points back at its z_stream, which must therefore not
// move while the owner does.
using InflateStream = std::unique_ptr<z_stream, FreeWith<end_inflate>>;

// A stream ready for inflate(), with `window_bits` as inflateInit2 takes them (-MAX_WBITS for
// raw deflate data, 16 + MAX_WBITS for gzip); null when it could not be started, which with
// those window bits means that there was no memory for it.
InflateStream start_inflate(int window_bits);
