// The program's HTTPS client: one GET per client, https URLs only, redirects followed, error
// statuses reported as failures, and a body reader with a size limit and gzip decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/owned.h"
#include "base/result.h"
#include "https/http_wire.h"

// Time limits of a client. The program uses the defaults; tests shorten them.
struct HttpConfig {
    int connect_timeout_ms = 30'000;  // connecting, counted from before the name lookup (itself unlimited)
    int read_timeout_ms = 30'000;     // each wait for the server
};

constexpr int MAX_REDIRECTS = 10;

struct HttpBody;  // the open connection and the framing of the reply's body
void free_http_body(HttpBody* body);
using HttpBodyPtr = std::unique_ptr<HttpBody, FreeWith<free_http_body>>;

// The final reply of a request (after redirects). Its body is read through a body reader.
struct HttpResponse {
    int status = 0;
    std::vector<HttpHeader> headers;
    HttpBodyPtr body;
};

// The first value of the header of that name (ASCII case ignored), or nullptr.
const std::string* response_header(const HttpResponse& response, std::string_view name);

// Makes a fresh client, reads the proxy settings from the environment and sends the GET.
// Statuses 400 to 599 are failures ("http status: 404"); the failure texts are the client's
// own ("configured for https only: ...", "tls: ...", "too many redirects", ...), and a failed
// system call reads "io: {system text}".
Result<HttpResponse> http_get(const std::string& url, const HttpConfig& config = {});

struct BodyReaderState;
void free_body_reader_state(BodyReaderState* state);

// Reads a reply's body after undoing a gzip content encoding. Past `limit` decoded bytes the
// read fails with "the response body is larger than request limit: {limit}".
struct HttpBodyReader {
    // Up to `max` bytes straight into `buffer`; 0 at the end of the body. A failure is final;
    // a failed system call reads as the system's text alone.
    Result<size_t> read(uint8_t* buffer, size_t max);

    // The body bytes read from the connection so far, before content decoding: the unit of a
    // declared length, also when the body is gzip-encoded.
    uint64_t received() const;

    std::unique_ptr<BodyReaderState, FreeWith<free_body_reader_state>> state;
};

// Takes over the response's body.
HttpBodyReader open_body(HttpResponse& response, uint64_t limit);

// How read_whole_body delivers the body.
enum class BodyMode {
    bytes,  // as decoded
    text,   // as decoded, but for a content type that begins with "text/" every invalid UTF-8
            // sequence replaced by U+FFFD
};

// Reads the whole body, at most `limit` decoded bytes, into one text.
Result<std::string> read_whole_body(HttpResponse& response, uint64_t limit, BodyMode mode);
