/*
 * Writes the client's request heads and parses what a server sends back, all on in-memory buffers.
 * A reply goes through three steps in order: find_head_end delimits the head as bytes arrive,
 * parse_response_head turns it into a status and headers, and body_framing picks how the body ends
 * from the status and the content-length and transfer-encoding headers. A chunked body then runs
 * through one ChunkedDecoder. The caller alternates chunked_scan, which eats size lines, chunk
 * ends and trailers, with taking the chunk's data itself and reporting its count through
 * chunked_took, until chunked_done.
 */
#include "https/http_wire.h"

#include <cstring>
#include <limits>

#include "base/text.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
    // The NUL test is needed because strchr also finds the string's own terminator, which would
    // make '\0' a token character.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Visible ASCII, blanks and bytes above 0x7F (obsolete text that servers still send).
bool is_field_char(char c) {
    auto b = static_cast<unsigned char>(c);
    // Accepts tab and every byte from 0x20 up except DEL, so CR, LF and other control bytes inside
    // a line fail it.
    return b == '\t' || (b >= 0x20 && b != 0x7F);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strips the CR of a CR LF ending; a CR anywhere else stays and fails the line.
std::string_view line_content(std::string_view line) {
    // Only one trailing CR goes: "Server: x\r" becomes "Server: x", and a bare LF ending leaves
    // the line as it is.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

constexpr char INVALID_VERSION[] = "http parse fail: invalid HTTP version";
constexpr char INVALID_STATUS[] = "http parse fail: invalid status";

Status parse_status_line(std::string_view line, ResponseHead& head) {
    // The version must be exactly "HTTP/d.d", followed by a space or by the end of the line;
    // "HTTP/1.1" alone passes here but then fails as a missing status.
    if (line.size() < 8 || line.substr(0, 5) != "HTTP/" || !is_digit(line[5]) || line[6] != '.' ||
        !is_digit(line[7]) || (line.size() > 8 && line[8] != ' ')) {
        return fail(INVALID_VERSION);
    }
    // A well-formed but different version, such as "HTTP/2.0", gets its own text instead of the
    // invalid-version one.
    if (line[5] != '1' || (line[7] != '0' && line[7] != '1')) return fail("unsupported http version");
    head.minor_version = line[7] - '0';
    // Skips the single space after the version; a line of exactly 8 bytes leaves nothing, which
    // fails the status check below.
    std::string_view rest = line.size() > 8 ? line.substr(9) : std::string_view();
    // Three digits with a nonzero first digit, so the status lies between 100 and 999, followed by
    // a space or the line end; the reason phrase may be empty.
    if (rest.size() < 3 || !is_digit(rest[0]) || !is_digit(rest[1]) || !is_digit(rest[2]) ||
        (rest.size() > 3 && rest[3] != ' ') || rest[0] == '0') {
        return fail(INVALID_STATUS);
    }
    // "HTTP/1.1 404 Not Found" gives 4*100 + 0*10 + 4 = 404.
    head.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    for (char c : rest.substr(3)) {
        if (!is_field_char(c)) return fail(INVALID_STATUS);
    }
    return success();
}

Status parse_header_line(std::string_view line, ResponseHead& head) {
    size_t colon = 0;
    while (colon < line.size() && is_token_char(line[colon])) ++colon;
    // The name runs over token characters and must stop right at a colon, so an empty name, a line
    // without a colon, "Name : v" with a blank before the colon, and a folded line starting with a
    // blank all fail.
    if (colon == 0 || colon == line.size() || line[colon] != ':') return fail("http parse fail: invalid header name");
    std::string_view value = line.substr(colon + 1);
    // The value is checked before trimming, so inner tabs are allowed but a stray CR anywhere
    // fails.
    for (char c : value) {
        if (!is_field_char(c)) return fail("http parse fail: invalid header value");
    }
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    // The limit is checked before adding, so header number 129 fails the head.
    if (head.headers.size() == MAX_HEADERS) return fail("http parse resulted in too many headers");
    head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return success();
}

// A content-length value: decimal digits only, within 64 bits.
bool parse_length(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        auto digit = static_cast<uint64_t>(c - '0');
        // value*10 + digit fits in 64 bits exactly when value <= (max - digit) / 10, so
        // "18446744073709551615" parses and one more fails; a blank or a comma fails too.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// The last coding of a transfer-encoding list ("gzip, chunked" ends in "chunked").
std::string_view last_coding(std::string_view value) {
    // Takes the text after the last comma, trimmed: "gzip, chunked" gives "chunked", and a value
    // without a comma is only trimmed.
    size_t comma = value.rfind(',');
    if (comma != std::string_view::npos) value = value.substr(comma + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    return value;
}

int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char CHUNK_NOT_ASCII[] = "chunk length is not ascii";
constexpr char CHUNK_NOT_NUMBER[] = "chunk length cannot be read as a number";
constexpr char CHUNK_NO_CRLF[] = "chunk expected crlf as next character";
constexpr char CHUNK_LINE_TOO_LONG[] = "chunk length line is too long";
constexpr char CHUNK_LINES_TOO_LONG[] = "chunk lines are too long for their data";
constexpr char TRAILERS_TOO_LONG[] = "chunk trailers are too long";

// After the line end of a chunk's data: the next size line, the body's excess carried over.
void next_chunk(ChunkedDecoder& d) {
    // Each new chunk starts from a fresh state (phase size, zero size and counters), but excess is
    // a budget over the whole body and must survive.
    uint64_t excess = d.excess;
    d = ChunkedDecoder{};
    d.excess = excess;
}

}  // namespace

const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const HttpHeader& header : headers) {
        if (equals_ignoring_ascii_case(header.name, name)) return &header.value;
    }
    return nullptr;
}

std::string basic_credentials(std::string_view userinfo) {
    size_t colon = userinfo.find(':');
    // The user name and password are percent-decoded before encoding; userinfo without a colon,
    // such as "user", yields "user:" with an empty password.
    std::string user = percent_decode(userinfo.substr(0, colon));
    std::string password =
        colon == std::string_view::npos ? std::string() : percent_decode(userinfo.substr(colon + 1));
    return "Basic " + base64_encode(user + ":" + password);
}

std::string request_head(const Url& url) {
    std::string head = "GET " + request_target(url) + " HTTP/1.1\r\n";
    head += "accept-encoding: gzip\r\n";
    head += "user-agent: ";
    head += HTTP_USER_AGENT;
    head += "\r\naccept: */*\r\n";
    head += "host: " + url.host;
    // The host header carries the port only when it differs from the scheme's default.
    if (!uses_default_port(url)) {
        head += ':';
        head += std::to_string(effective_port(url));
    }
    head += "\r\n";
    if (url.has_userinfo) head += "authorization: " + basic_credentials(url.userinfo) + "\r\n";
    head += "\r\n";
    return head;
}

std::string connect_head(const Url& target, const Url& proxy) {
    // CONNECT always names the port, the default included, since the proxy cannot infer the
    // scheme.
    std::string authority = target.host + ":" + std::to_string(effective_port(target));
    std::string head = "CONNECT " + authority + " HTTP/1.1\r\n";
    head += "Host: " + authority + "\r\n";
    head += "User-Agent: ";
    head += HTTP_USER_AGENT;
    head += "\r\nProxy-Connection: Keep-Alive\r\n";
    // Proxy credentials come from the proxy URL's userinfo, not the target's.
    if (proxy.has_userinfo) head += "Proxy-Authorization: " + basic_credentials(proxy.userinfo) + "\r\n";
    head += "\r\n";
    return head;
}

size_t find_head_end(std::string_view bytes, size_t from) {
    // The empty line is a line feed right after another, or after CR following one.
    for (size_t i = from > 0 ? from : 1; i < bytes.size(); ++i) {
        i = bytes.find('\n', i);
        if (i == std::string_view::npos) return 0;
        // For "HTTP/1.1 200 OK\r\n\r\n" the LF at 16 follows "K\r", but the LF at 18 follows
        // "\n\r", so the head length is 19.
        if (bytes[i - 1] == '\n' || (i >= 2 && bytes[i - 1] == '\r' && bytes[i - 2] == '\n')) return i + 1;
    }
    return 0;
}

Result<ResponseHead> parse_response_head(std::string_view head) {
    // The status line, then one header per line up to the empty line that ends the head.
    ResponseHead parsed;
    size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        size_t lf = head.find('\n', pos);
        // Without a further LF the rest of the text is the last line, so a head handed over
        // without its empty line still parses.
        std::string_view line = line_content(head.substr(pos, lf == std::string_view::npos ? lf : lf - pos));
        // The first line is always parsed as the status line, even when empty, so an empty first
        // line fails as an invalid version.
        if (!first && line.empty()) break;
        if (first) {
            TRY(parse_status_line(line, parsed));
        } else {
            TRY(parse_header_line(line, parsed));
        }
        first = false;
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    // An empty head never enters the loop and fails as well.
    if (first) return fail(INVALID_VERSION);
    return parsed;
}

Result<BodyFraming> body_framing(const ResponseHead& head) {
    int status = head.status;
    // These statuses have no body whatever the headers say.
    if ((status >= 100 && status < 200) || status == 204 || status == 304) return BodyFraming{};

    bool has_length = false;
    uint64_t length = 0;
    const std::string* transfer_encoding = nullptr;
    for (const HttpHeader& header : head.headers) {
        if (equals_ignoring_ascii_case(header.name, "content-length")) {
            uint64_t value;
            if (!parse_length(header.value, value)) return fail("content-length header not a number");
            // Repeated content-length headers with equal values are accepted; one header holding
            // "5, 5" already fails as not a number.
            if (has_length && value != length) return fail("conflicting content-length headers");
            has_length = true;
            length = value;
        } else if (equals_ignoring_ascii_case(header.name, "transfer-encoding")) {
            transfer_encoding = &header.value;  // the last one names the final coding
        }
    }
    if (transfer_encoding != nullptr) {
        // Both headers together fail instead of letting one win.
        if (has_length) return fail("both transfer-encoding and content-length headers");
        // Chunked framing is honored only for HTTP/1.1 and only as the final coding; "chunked,
        // gzip" or an HTTP/1.0 reply is read until close.
        if (head.minor_version == 1 && equals_ignoring_ascii_case(last_coding(*transfer_encoding), "chunked")) {
            return BodyFraming{BodyKind::chunked, 0};
        }
        return BodyFraming{BodyKind::until_close, 0};
    }
    if (has_length) return BodyFraming{BodyKind::length, length};
    return BodyFraming{BodyKind::until_close, 0};
}

// Returns after each completed size line and at chunk data without consuming it, so the caller
// calls again after handling what it was given. Chunk ends are crossed within one call.
Result<size_t> chunked_scan(ChunkedDecoder& d, const uint8_t* data, size_t size) {
    using Phase = ChunkedDecoder::Phase;
    size_t i = 0;
    // The size line has ended with the byte at i: the chunk's data, or the trailers, follow.
    auto finish_size_line = [&d, &i]() -> Result<size_t> {
        // A size line may take 16 bytes plus twice its chunk's data without cost, with saturation
        // for huge sizes. Anything longer adds to excess, and lines within their allowance pay
        // back earlier excess. Example: 4000-byte lines for 1-byte chunks add 3982 each, so the
        // fifth reaches 19910 and fails.
        uint64_t allowance = d.size > (std::numeric_limits<uint64_t>::max() - 16) / 2
                                 ? std::numeric_limits<uint64_t>::max()
                                 : 16 + 2 * d.size;
        uint64_t spent = d.excess + d.line_bytes;
        d.excess = spent > allowance ? spent - allowance : 0;
        if (d.excess > MAX_CHUNK_EXCESS) return fail(CHUNK_LINES_TOO_LONG);
        // Size zero is the last chunk, and the trailers follow.
        if (d.size == 0) {
            d.phase = Phase::trailer_start;
        } else {
            d.remaining = d.size;
            d.phase = Phase::data;
        }
        // Consumes the line feed that ended the size line.
        return i + 1;
    };
    while (i < size) {
        uint8_t c = data[i];
        switch (d.phase) {
        case Phase::size:
        case Phase::size_blank:
        case Phase::extension:
        case Phase::size_lf:
            // Counted before dispatch, so the line feed itself counts toward the line.
            if (++d.line_bytes > MAX_CHUNK_LINE) return fail(CHUNK_LINE_TOO_LONG);
            break;
        case Phase::trailer_start:
        case Phase::trailer_line:
        case Phase::final_lf:
            if (++d.trailer_bytes > MAX_TRAILER_SIZE) return fail(TRAILERS_TOO_LONG);
            break;
        default:
            break;
        }
        switch (d.phase) {
        case Phase::size:
        case Phase::size_blank: {
            if (c >= 0x80) return fail(CHUNK_NOT_ASCII);
            // Digits count only before the first blank: "1 2" fails, while leading zeros are
            // accepted because they leave size at zero.
            int digit = d.phase == Phase::size ? hex_digit(c) : -1;
            if (digit >= 0) {
                // Refuses a 17th significant hex digit, which would shift bits out of 64.
                if (d.size > (std::numeric_limits<uint64_t>::max() >> 4)) return fail(CHUNK_NOT_NUMBER);
                d.size = (d.size << 4) | static_cast<uint64_t>(digit);
                d.has_digits = true;
            } else if (!d.has_digits) {
                return fail(CHUNK_NOT_NUMBER);
            } else if (c == ' ' || c == '\t') {
                d.phase = Phase::size_blank;
            } else if (c == ';') {
                d.phase = Phase::extension;
            } else if (c == '\r') {
                d.phase = Phase::size_lf;
            } else if (c == '\n') {
                return finish_size_line();
            } else {
                return fail(CHUNK_NOT_NUMBER);
            }
            break;
        }
        case Phase::extension:
            // Extension text is checked only for being ASCII; a CR inside it must be followed by
            // LF.
            if (c >= 0x80) return fail(CHUNK_NOT_ASCII);
            if (c == '\r') d.phase = Phase::size_lf;
            if (c == '\n') return finish_size_line();
            break;
        case Phase::size_lf:
            if (c != '\n') return fail(CHUNK_NOT_NUMBER);
            return finish_size_line();
        case Phase::data:
            // Returns without consuming: the caller must take data through chunked_took before
            // scanning again.
            return i;
        case Phase::data_cr:
            // Either CR LF or a bare LF must follow each chunk's data.
            if (c == '\r') {
                d.phase = Phase::data_lf;
            } else if (c == '\n') {
                next_chunk(d);
            } else {
                return fail(CHUNK_NO_CRLF);
            }
            break;
        case Phase::data_lf:
            if (c != '\n') return fail(CHUNK_NO_CRLF);
            next_chunk(d);
            break;
        // Trailer lines are skipped unparsed; only their size is bounded, and an empty line ends
        // the body.
        case Phase::trailer_start:
            if (c == '\r') {
                d.phase = Phase::final_lf;
            } else if (c == '\n') {
                d.phase = Phase::done;
                return i + 1;
            } else {
                d.phase = Phase::trailer_line;
            }
            break;
        case Phase::trailer_line:
            if (c == '\n') d.phase = Phase::trailer_start;
            break;
        case Phase::final_lf:
            if (c != '\n') return fail(CHUNK_NO_CRLF);
            d.phase = Phase::done;
            return i + 1;
        case Phase::done:
            // Bytes after the body are left unconsumed for the caller.
            return i;
        }
        ++i;
    }
    return i;
}

void chunked_took(ChunkedDecoder& d, uint64_t count) {
    // The caller must pass count <= remaining; underflow would wrap the counter.
    d.remaining -= count;
    // Once the chunk is fully taken, its CR LF is due next.
    if (d.remaining == 0) d.phase = ChunkedDecoder::Phase::data_cr;
}
