// The bytes of HTTP/1.1 on the wire: the request heads the client writes, and the parsing of
// reply heads and chunked bodies. Everything here works on buffers, without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "https/url.h"

// The client's product token, sent as its user agent.
inline constexpr std::string_view HTTP_USER_AGENT = "vexlo-setup-https/1.0";

// The most bytes a reply head may take; each interim (1xx) head has a limit of its own.
constexpr size_t MAX_HEAD_SIZE = 65536;
constexpr size_t MAX_HEADERS = 128;
// The most interim (1xx) heads before the final one.
constexpr int MAX_INTERIM_HEADS = 10;

// Bounds on the bytes of a chunked body that carry no data, so that a reply made of nothing
// else fails instead of being read for ever:
// - a chunk-size line, from its first digit (leading zeros included) through its blanks and
//   extensions to its line feed;
constexpr size_t MAX_CHUNK_LINE = 4096;
// - the trailer section after the last chunk, its final empty line included;
constexpr size_t MAX_TRAILER_SIZE = MAX_HEAD_SIZE;
// - and, over the whole body, what size lines take beyond 16 bytes plus twice their chunk's
//   data: tiny chunks behind long lines would otherwise make a read many times the body.
constexpr uint64_t MAX_CHUNK_EXCESS = 16384;

struct HttpHeader {
    std::string name;
    std::string value;
};

// The value of the first header of that name (ASCII case ignored), or nullptr.
const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name);

// "GET {target} HTTP/1.1" and the client's fixed headers, ending in the empty line.
std::string request_head(const Url& url);

// The request that opens a tunnel through a proxy to the URL's host and port.
std::string connect_head(const Url& target, const Url& proxy);

// "Basic " and the Base64 form of the decoded user name, ":" and password.
std::string basic_credentials(std::string_view userinfo);

struct ResponseHead {
    int minor_version = 1;  // HTTP/1.{minor}
    int status = 0;
    std::vector<HttpHeader> headers;
};

// The length of the head at the start of `bytes` (through the line feed of its empty line), or
// 0 while it has not ended. Line feeds before `from` were looked at already.
size_t find_head_end(std::string_view bytes, size_t from);

// Parses a whole reply head, as find_head_end delimits it. The error is the protocol text,
// e.g. "unsupported http version".
Result<ResponseHead> parse_response_head(std::string_view head);

enum class BodyKind { none, length, chunked, until_close };

struct BodyFraming {
    BodyKind kind = BodyKind::none;
    uint64_t length = 0;
};

// How the reply's body is delimited; the error is the protocol text, e.g.
// "conflicting content-length headers".
Result<BodyFraming> body_framing(const ResponseHead& head);

// Decoding state of a chunked body. The scanner consumes size lines, chunk ends and trailers;
// the data of each chunk is left to the caller, who reports what it took.
struct ChunkedDecoder {
    enum class Phase {
        size,        // hex digits of a chunk size
        size_blank,  // blanks after the digits
        extension,   // ";..." up to the line end
        size_lf,     // after the CR of a size line
        data,        // `remaining` data bytes follow
        data_cr,     // CR LF after the data
        data_lf,
        trailer_start,  // start of a trailer line, or of the final empty line
        trailer_line,
        final_lf,
        done,
    };
    Phase phase = Phase::size;
    uint64_t size = 0;
    bool has_digits = false;
    uint64_t remaining = 0;
    size_t line_bytes = 0;     // of the current size line
    size_t trailer_bytes = 0;  // of the trailer section
    uint64_t excess = 0;       // of the size lines so far (MAX_CHUNK_EXCESS)
};

// Consumes framing bytes from `data` until chunk data is due, the body has ended, or `data`
// runs out; the count consumed, or the protocol text when the framing is broken.
Result<size_t> chunked_scan(ChunkedDecoder& decoder, const uint8_t* data, size_t size);

// The caller took `count` bytes of the current chunk's data (count <= remaining).
void chunked_took(ChunkedDecoder& decoder, uint64_t count);

inline bool chunked_wants_data(const ChunkedDecoder& d) {
    return d.phase == ChunkedDecoder::Phase::data;
}
inline bool chunked_done(const ChunkedDecoder& d) { return d.phase == ChunkedDecoder::Phase::done; }
