#include "https/http_client.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/inflate_stream.h"
#include "base/text.h"
#include "https/connection.h"
#include "https/proxy.h"

// The connection of a reply and where its body stands. The buffer holds what was read past
// the head. Once it is empty, body data is read straight into the reader's buffer, except
// where a chunked body's framing is due: that is read into this one, with what follows it.
struct HttpBody {
    ConnectionPtr connection;
    std::unique_ptr<uint8_t[]> buffer;
    size_t pos = 0;
    size_t end = 0;
    BodyFraming framing;
    uint64_t remaining = 0;  // of a body framed by its length
    uint64_t received = 0;   // body bytes read so far, before content decoding
    ChunkedDecoder chunked;
    bool finished = false;
};

void free_http_body(HttpBody* body) { delete body; }

namespace {

// Room for the largest head and the byte that shows it is too large.
constexpr size_t BODY_BUFFER = MAX_HEAD_SIZE + 1;
constexpr size_t GZIP_INPUT = 65536;
// How much read_whole_body asks for in one read.
constexpr size_t WHOLE_BODY_READ = 16384;
constexpr char PEER_DISCONNECTED[] = "Peer disconnected";
// The most compressed bytes in a row that may decode to nothing: member headers and ends,
// empty members, empty blocks. Real data decodes to something within a few hundred bytes.
constexpr uint64_t GZIP_MAX_IDLE = 65536;

std::string too_big(size_t size) {
    return "response header is too big: " + std::to_string(size) + " > " + std::to_string(MAX_HEAD_SIZE);
}

// Reads until the head of a final reply is complete. Interim 1xx heads are skipped, at most
// MAX_INTERIM_HEADS of them; each head may take MAX_HEAD_SIZE bytes.
Result<ResponseHead> read_head(HttpBody& b) {
    int interim = 0;
    size_t scanned = 0;
    while (true) {
        std::string_view view(reinterpret_cast<const char*>(b.buffer.get() + b.pos), b.end - b.pos);
        size_t length = find_head_end(view, scanned);
        if (length != 0) {
            if (length > MAX_HEAD_SIZE) return fail(too_big(length));
            Result<ResponseHead> head = parse_response_head(view.substr(0, length));
            if (!head.ok()) return fail("protocol: " + head.error());
            b.pos += length;
            if (head.value().status >= 200) return head;
            if (++interim > MAX_INTERIM_HEADS) return fail("protocol: too many interim responses");
            scanned = 0;
            continue;
        }
        if (view.size() > MAX_HEAD_SIZE) return fail(too_big(view.size()));
        if (b.pos > 0) {
            std::memmove(b.buffer.get(), b.buffer.get() + b.pos, b.end - b.pos);
            b.end -= b.pos;
            b.pos = 0;
        }
        scanned = b.end;
        size_t n = TRY(connection_read(*b.connection, b.buffer.get() + b.end, MAX_HEAD_SIZE + 1 - b.end));
        if (n == 0) return fail(PEER_DISCONNECTED);
        b.end += n;
    }
}

// Buffered bytes first; with none buffered, a read straight into `out`.
Result<size_t> take(HttpBody& b, uint8_t* out, size_t want) {
    if (b.pos < b.end) {
        size_t n = std::min(want, b.end - b.pos);
        std::memcpy(out, b.buffer.get() + b.pos, n);
        b.pos += n;
        return n;
    }
    return connection_read(*b.connection, out, want);
}

Result<size_t> read_chunked(HttpBody& b, uint8_t* out, size_t max) {
    while (true) {
        if (chunked_wants_data(b.chunked)) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(max, b.chunked.remaining));
            size_t n = TRY(take(b, out, want));
            if (n == 0) return fail(PEER_DISCONNECTED);
            chunked_took(b.chunked, n);
            return n;
        }
        if (chunked_done(b.chunked)) {
            b.finished = true;
            return size_t{0};
        }
        if (b.pos == b.end) {
            b.pos = b.end = 0;
            size_t n = TRY(connection_read(*b.connection, b.buffer.get(), BODY_BUFFER));
            if (n == 0) {
                // A server that closes right after the last chunk has sent the whole body.
                if (b.chunked.phase == ChunkedDecoder::Phase::trailer_start) {
                    b.finished = true;
                    return size_t{0};
                }
                return fail(PEER_DISCONNECTED);
            }
            b.end = n;
        }
        Result<size_t> scanned = chunked_scan(b.chunked, b.buffer.get() + b.pos, b.end - b.pos);
        if (!scanned.ok()) return fail("protocol: " + scanned.error());
        b.pos += scanned.value();
    }
}

// The next body bytes as the framing delimits them.
Result<size_t> read_by_framing(HttpBody& b, uint8_t* out, size_t max) {
    if (b.finished) return size_t{0};
    switch (b.framing.kind) {
    case BodyKind::none:
        b.finished = true;
        return size_t{0};
    case BodyKind::length: {
        if (b.remaining == 0) {
            b.finished = true;
            return size_t{0};
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(max, b.remaining));
        size_t n = TRY(take(b, out, want));
        if (n == 0) return fail(PEER_DISCONNECTED);
        b.remaining -= n;
        return n;
    }
    case BodyKind::until_close: {
        size_t n = TRY(take(b, out, max));
        if (n == 0) b.finished = true;
        return n;
    }
    case BodyKind::chunked:
        return read_chunked(b, out, max);
    }
    return size_t{0};
}

// The body as framed on the wire, before any content decoding.
Result<size_t> read_framed(HttpBody& b, uint8_t* out, size_t max) {
    size_t n = TRY(read_by_framing(b, out, max));
    b.received += n;
    return n;
}

struct GzipState {
    InflateStream stream = start_inflate(16 + MAX_WBITS);  // null: no memory for it
    std::unique_ptr<uint8_t[]> input{new uint8_t[GZIP_INPUT]};
    bool input_ended = false;
    bool in_member = false;      // inside a gzip member that has not ended yet
    bool member_ended = false;   // the next byte starts another member
    uint64_t idle = 0;           // input bytes taken since the last decoded byte
    std::optional<Error> failure;  // met while bytes decoded before it were still delivered
};

Error gzip_error(int code, const char* message) {
    std::string text = "gzip decompression failed: ";
    std::string_view m = message != nullptr ? message : "";
    if (code == Z_MEM_ERROR) return fail(text + "out of memory");
    if (m == "incorrect data check" || m == "incorrect length check") {
        return fail(text + "corrupt gzip stream does not have a matching checksum");
    }
    if (m == "incorrect header check" || m == "unknown compression method" || m == "unknown header flags set" ||
        m == "header crc mismatch") {
        return fail(text + "invalid gzip header");
    }
    return fail(text + "corrupt deflate stream");
}

// Connects, sends the GET and reads the head of the final reply; the body stays for the
// reader.
Result<ResponseHead> send_request(HttpBody& b, const Url& url, const Url* proxy, ssl_ctx_st* context,
                                  const HttpConfig& config) {
    b.connection = TRY(open_connection(url, proxy, context, config.connect_timeout_ms, config.read_timeout_ms));
    b.buffer.reset(new uint8_t[BODY_BUFFER]);
    TRY(connection_write(*b.connection, request_head(url)));
    return read_head(b);
}

// A failed system call shows as "io: {system text}" while the request is made (connecting,
// the TLS handshake, the request and the reply's head), and as the system's text alone while
// the body is read.
template <class T>
Result<T> in_request(Result<T> result) {
    if (result.ok()) return result;
    Error error = result.take_error();
    if (error.from_system) error.text = "io: " + error.text;
    return error;
}

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

struct BodyReaderState {
    HttpBodyPtr body;
    std::unique_ptr<GzipState> gzip;
    uint64_t limit = 0;
    uint64_t left = 0;  // bytes that may still be delivered
    std::optional<Error> failure;
};

void free_body_reader_state(BodyReaderState* state) { delete state; }

namespace {

// Decoded bytes: gzip members one after another, several forming one body.
Result<size_t> read_decoded(BodyReaderState& s, uint8_t* out, size_t max) {
    if (!s.body) return size_t{0};
    if (!s.gzip) return read_framed(*s.body, out, max);
    GzipState& g = *s.gzip;
    if (!g.stream) return fail("gzip decompression failed: out of memory");
    if (g.failure) return *g.failure;
    z_stream& z = *g.stream;
    while (true) {
        if (z.avail_in == 0 && !g.input_ended) {
            Result<size_t> n = read_framed(*s.body, g.input.get(), GZIP_INPUT);
            if (!n.ok()) return n;
            if (n.value() == 0) {
                g.input_ended = true;
            } else {
                z.next_in = g.input.get();
                z.avail_in = static_cast<uInt>(n.value());
            }
        }
        if (z.avail_in == 0) {
            if (g.in_member) return fail("gzip decompression failed: incomplete deflate stream");
            return size_t{0};
        }
        if (g.member_ended) {
            inflateReset(&z);
            g.member_ended = false;
        }
        g.in_member = true;
        auto room = static_cast<uInt>(std::min<size_t>(max, 1u << 30));
        z.next_out = out;
        z.avail_out = room;
        uInt offered = z.avail_in;
        int result = inflate(&z, Z_NO_FLUSH);
        size_t produced = room - z.avail_out;
        g.idle = produced > 0 ? 0 : g.idle + (offered - z.avail_in);
        if (g.idle > GZIP_MAX_IDLE) return fail("gzip decompression failed: too many bytes without data");
        if (result == Z_STREAM_END) {
            g.in_member = false;
            g.member_ended = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            g.failure = gzip_error(result, z.msg);
            if (produced == 0) return *g.failure;
        }
        if (produced > 0) return produced;
    }
}

// The limit: while bytes may still be delivered, ask for no more than that; once none may,
// one more byte that arrives fails the read.
Result<size_t> read_limited(BodyReaderState& s, uint8_t* out, size_t max) {
    if (s.left > 0) {
        Result<size_t> n = read_decoded(s, out, static_cast<size_t>(std::min<uint64_t>(max, s.left)));
        if (n.ok()) s.left -= n.value();
        return n;
    }
    uint8_t extra;
    Result<size_t> n = read_decoded(s, &extra, 1);
    if (!n.ok() || n.value() == 0) return n;
    return fail("the response body is larger than request limit: " + std::to_string(s.limit));
}

}  // namespace

Result<size_t> HttpBodyReader::read(uint8_t* buffer, size_t max) {
    BodyReaderState& s = *state;
    if (s.failure) return *s.failure;
    if (max == 0) return size_t{0};
    Result<size_t> n = read_limited(s, buffer, max);
    if (n.ok()) return n;
    s.failure = n.take_error();
    return *s.failure;
}

uint64_t HttpBodyReader::received() const { return state->body ? state->body->received : 0; }

HttpBodyReader open_body(HttpResponse& response, uint64_t limit) {
    HttpBodyReader reader;
    reader.state.reset(new BodyReaderState);
    BodyReaderState& s = *reader.state;
    s.body = std::move(response.body);
    s.limit = limit;
    s.left = limit;
    const std::string* encoding = response_header(response, "content-encoding");
    if (encoding != nullptr && *encoding == "gzip") s.gzip = std::make_unique<GzipState>();
    return reader;
}

Result<std::string> read_whole_body(HttpResponse& response, uint64_t limit, BodyMode mode) {
    // UTF-8 is checked on the whole text, so that no sequence is split between reads.
    bool text = false;
    if (mode == BodyMode::text) {
        const std::string* type = response_header(response, "content-type");
        std::string_view media = type != nullptr ? std::string_view(*type) : std::string_view();
        text = starts_with(media.substr(0, media.find(';')), "text/");
    }
    HttpBodyReader reader = open_body(response, limit);
    std::string body;
    while (true) {
        size_t size = body.size();
        body.resize(size + WHOLE_BODY_READ);
        size_t n = TRY(reader.read(reinterpret_cast<uint8_t*>(body.data()) + size, WHOLE_BODY_READ));
        body.resize(size + n);
        if (n == 0) break;
    }
    if (text && !is_valid_utf8(body)) body = utf8_lossy(body);
    return body;
}

const std::string* response_header(const HttpResponse& response, std::string_view name) {
    return find_header(response.headers, name);
}

Result<HttpResponse> http_get(const std::string& text, const HttpConfig& config) {
    Result<Url> parsed = parse_url(text);
    if (!parsed.ok()) return fail("http: " + parsed.error());
    Url url = std::move(parsed.value());
    if (url.scheme.empty()) return fail("bad uri: " + text + " is missing scheme");
    if (url.scheme != "http" && url.scheme != "https") return fail("bad uri: unknown scheme: " + url.scheme);
    if (url.host.empty()) return fail("bad uri: " + text + " is missing host");
    ProxySettings proxies = proxy_settings_from_env();
    TlsContext context;

    for (int redirects = 0;;) {
        if (url.scheme != "https") return fail("configured for https only: " + url_text(url));
        if (!context) context = TRY(make_tls_context());
        HttpBodyPtr body(new HttpBody);
        ResponseHead head =
            TRY(in_request(send_request(*body, url, proxy_for(proxies, url), context.get(), config)));
        int status = head.status;

        if (status >= 300 && status <= 399 && status != 304) {
            if (redirects == MAX_REDIRECTS) return fail("too many redirects");
            const std::string* location = find_header(head.headers, "location");
            if (location == nullptr) return fail("protocol: missing a location header");
            std::optional<Url> next = resolve_reference(url, *location);
            if (!next) return fail("protocol: location header is malformed: " + *location);
            url = std::move(*next);
            ++redirects;
            continue;
        }
        if (status >= 400 && status <= 599) return fail("http status: " + std::to_string(status));
        Result<BodyFraming> framing = body_framing(head);
        if (!framing.ok()) return fail("protocol: " + framing.error());
        body->framing = framing.value();
        body->remaining = framing.value().length;
        HttpResponse response;
        response.status = status;
        response.headers = std::move(head.headers);
        response.body = std::move(body);
        return response;
    }
}
