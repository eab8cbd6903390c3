#include "https/http_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string head_for(const std::string& url) { return request_head(parse_url(url).value()); }

const std::string FIXED = "accept-encoding: gzip\r\nuser-agent: vexlo-setup-https/1.0\r\naccept: */*\r\n";

TEST(RequestHead, WritesTheFixedHeadersInOrder) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://example.com", "GET / HTTP/1.1\r\n" + FIXED + "host: example.com\r\n\r\n"},
        {"https://example.com:443/a?b#c", "GET /a?b HTTP/1.1\r\n" + FIXED + "host: example.com\r\n\r\n"},
        {"https://example.com:8443/", "GET / HTTP/1.1\r\n" + FIXED + "host: example.com:8443\r\n\r\n"},
        {"https://example.com:08443/", "GET / HTTP/1.1\r\n" + FIXED + "host: example.com:8443\r\n\r\n"},
        {"https://[::1]:8443/x", "GET /x HTTP/1.1\r\n" + FIXED + "host: [::1]:8443\r\n\r\n"},
        {"https://[::1]/x", "GET /x HTTP/1.1\r\n" + FIXED + "host: [::1]\r\n\r\n"},
        {"https://Aladdin:open%20sesame@example.com/",
         "GET / HTTP/1.1\r\n" + FIXED + "host: example.com\r\nauthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
        {"https://user@example.com/",
         "GET / HTTP/1.1\r\n" + FIXED + "host: example.com\r\nauthorization: Basic dXNlcjo=\r\n\r\n"},
    };
    for (const auto& [url, head] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(head_for(url), head);
    }
}

TEST(ConnectHead, NamesTheTargetAndTheProxyCredentials) {
    Url target = parse_url("https://example.com/x").value();
    EXPECT_EQ(connect_head(target, parse_url("http://proxy:3128").value()),
              "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
              "User-Agent: vexlo-setup-https/1.0\r\nProxy-Connection: Keep-Alive\r\n\r\n");
    Url v6 = parse_url("https://[::1]:8443/").value();
    EXPECT_EQ(connect_head(v6, parse_url("http://bob:s%40cret@proxy").value()),
              "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n"
              "User-Agent: vexlo-setup-https/1.0\r\nProxy-Connection: Keep-Alive\r\n"
              "Proxy-Authorization: Basic Ym9iOnNAY3JldA==\r\n\r\n");
}

enum class HeadState { incomplete, complete, failed };

struct HeadCase {
    std::string bytes;
    HeadState state;
    std::string error;
};

TEST(ParseResponseHead, AcceptsHttp10And11AndNamesEachFault) {
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 129; ++i) many += "x" + std::to_string(i) + ": y\r\n";
    const HeadCase cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", HeadState::complete, ""},
        {"HTTP/1.0 204 No Content\n\n", HeadState::complete, ""},
        {"HTTP/1.1 200\r\n\r\n", HeadState::complete, ""},
        {"HTTP/1.1 599 \xC4\xFF weird\r\n\r\n", HeadState::complete, ""},
        {"HTTP/1.1 200 OK\r\nX: y\r\n", HeadState::incomplete, ""},
        {"HTTP/1.1 200 OK\r\n\r", HeadState::incomplete, ""},
        {"HTTP/2.0 200 OK\r\n\r\n", HeadState::failed, "unsupported http version"},
        {"HTTP/1.2 200 OK\r\n\r\n", HeadState::failed, "unsupported http version"},
        {"HTTX/1.1 200 OK\r\n\r\n", HeadState::failed, "http parse fail: invalid HTTP version"},
        {"HTTP/1.10 200 OK\r\n\r\n", HeadState::failed, "http parse fail: invalid HTTP version"},
        {"\r\n\r\n", HeadState::failed, "http parse fail: invalid HTTP version"},
        {"HTTP/1.1 20 OK\r\n\r\n", HeadState::failed, "http parse fail: invalid status"},
        {"HTTP/1.1 099 Low\r\n\r\n", HeadState::failed, "http parse fail: invalid status"},
        {"HTTP/1.1 200 O\x01K\r\n\r\n", HeadState::failed, "http parse fail: invalid status"},
        {"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", HeadState::failed, "http parse fail: invalid header name"},
        {"HTTP/1.1 200 OK\r\nName : x\r\n\r\n", HeadState::failed, "http parse fail: invalid header name"},
        {"HTTP/1.1 200 OK\r\nA: b\r\n folded\r\n\r\n", HeadState::failed, "http parse fail: invalid header name"},
        {"HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", HeadState::failed, "http parse fail: invalid header name"},
        {"HTTP/1.1 200 OK\r\nX: a\x01" "b\r\n\r\n", HeadState::failed, "http parse fail: invalid header value"},
        {"HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n", HeadState::failed, "http parse fail: invalid header value"},
        {many + "\r\n", HeadState::failed, "http parse resulted in too many headers"},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        size_t length = find_head_end(c.bytes, 0);
        if (c.state == HeadState::incomplete) {
            EXPECT_EQ(length, 0u);
            continue;
        }
        ASSERT_NE(length, 0u);
        Result<ResponseHead> head = parse_response_head(std::string_view(c.bytes).substr(0, length));
        EXPECT_EQ(head.ok(), c.state == HeadState::complete);
        EXPECT_EQ(head.ok() ? "" : head.error(), c.error);
    }
}

TEST(ParseResponseHead, KeepsHeadersInOrderWithTrimmedValues) {
    std::string bytes = "HTTP/1.0 301 Moved\r\nLocation:   /next  \r\nX-A:\r\nlocation: /second\r\n\r\nbody";
    size_t length = find_head_end(bytes, 0);
    EXPECT_EQ(length, bytes.size() - 4);
    Result<ResponseHead> parsed = parse_response_head(std::string_view(bytes).substr(0, length));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const ResponseHead& head = parsed.value();
    EXPECT_EQ(head.minor_version, 0);
    EXPECT_EQ(head.status, 301);
    ASSERT_EQ(head.headers.size(), 3u);
    EXPECT_EQ(head.headers[1].value, "");
    const std::string* location = find_header(head.headers, "LOCATION");
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(*location, "/next");
    EXPECT_EQ(find_header(head.headers, "content-type"), nullptr);
}

TEST(FindHeadEnd, ResumesWhereItStopped) {
    std::string bytes = "HTTP/1.1 200 OK\r\nA: b\r\n";
    EXPECT_EQ(find_head_end(bytes, 0), 0u);
    size_t scanned = bytes.size();
    bytes += "\r\nrest";
    EXPECT_EQ(find_head_end(bytes, scanned), scanned + 2);
    EXPECT_EQ(find_head_end("HTTP/1.1 200 OK\n\n", 0), 17u);
}

struct FramingCase {
    std::string head;
    BodyKind kind;
    uint64_t length;
    std::string error;
};

TEST(BodyFraming, ChoosesChunkedThenLengthThenClose) {
    const FramingCase cases[] = {
        {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", BodyKind::none, 0, ""},
        {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", BodyKind::none, 0, ""},
        {"HTTP/1.1 101 Switching\r\n\r\n", BodyKind::none, 0, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", BodyKind::length, 5, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", BodyKind::length, 0, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", BodyKind::length, 5, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n", BodyKind::length, UINT64_MAX, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", BodyKind::none, 0,
         "conflicting content-length headers"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5a\r\n\r\n", BodyKind::none, 0, "content-length header not a number"},
        {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", BodyKind::none, 0, "content-length header not a number"},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", BodyKind::none, 0, "content-length header not a number"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", BodyKind::none, 0,
         "content-length header not a number"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", BodyKind::none, 0,
         "both transfer-encoding and content-length headers"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", BodyKind::chunked, 0, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n", BodyKind::chunked, 0, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", BodyKind::until_close, 0, ""},
        {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", BodyKind::until_close, 0, ""},
        {"HTTP/1.1 200 OK\r\n\r\n", BodyKind::until_close, 0, ""},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.head);
        Result<ResponseHead> head = parse_response_head(c.head);
        ASSERT_TRUE(head.ok()) << head.error();
        Result<BodyFraming> framing = body_framing(head.value());
        if (!c.error.empty()) {
            ASSERT_FALSE(framing.ok());
            EXPECT_EQ(framing.error(), c.error);
            continue;
        }
        ASSERT_TRUE(framing.ok()) << framing.error();
        EXPECT_EQ(framing.value().kind, c.kind);
        EXPECT_EQ(framing.value().length, c.length);
    }
}

struct Decoded {
    std::string body;
    std::string error;
    bool done = false;
};

// Runs the decoder over the bytes, `step` bytes at a time, taking chunk data as it comes.
Decoded decode(const std::string& bytes, size_t step) {
    Decoded out;
    ChunkedDecoder decoder;
    size_t pos = 0;
    std::string window;
    while (!chunked_done(decoder)) {
        if (window.empty()) {
            if (pos == bytes.size()) break;
            window = bytes.substr(pos, step);
            pos += window.size();
        }
        if (chunked_wants_data(decoder)) {
            size_t n = std::min<uint64_t>(decoder.remaining, window.size());
            out.body += window.substr(0, n);
            window.erase(0, n);
            chunked_took(decoder, n);
            continue;
        }
        Result<size_t> scanned = chunked_scan(decoder, reinterpret_cast<const uint8_t*>(window.data()), window.size());
        if (!scanned.ok()) {
            out.error = scanned.error();
            return out;
        }
        window.erase(0, scanned.value());
    }
    out.done = chunked_done(decoder);
    return out;
}

TEST(ChunkedDecoder, DecodesWhateverTheSplit) {
    const char* not_number = "chunk length cannot be read as a number";
    const char* not_ascii = "chunk length is not ascii";
    const char* no_crlf = "chunk expected crlf as next character";
    const struct {
        std::string bytes;
        std::string body;
        std::string error;
        bool done;
    } cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", "hello", "", true},
        {"5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\nMore: y\r\n\r\n", "hello world", "", true},
        {"A\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n", "01234567890123456789", "", true},
        {"5 \t\r\nhello\r\n0\r\n\r\n", "hello", "", true},
        {"5\nhello\n0\n\n", "hello", "", true},
        {"00000000000000000000001\r\nx\r\n0\r\n\r\n", "x", "", true},
        {"0\r\n\r\nignored", "", "", true},
        {"5\r\nhel", "hel", "", false},
        {"5\r\nhello\r\n0\r\n", "hello", "", false},
        {"x\r\n", "", not_number, false},
        {"\r\n", "", not_number, false},
        {" 5\r\n", "", not_number, false},
        {";ext\r\n", "", not_number, false},
        {"5 5\r\n", "", not_number, false},
        {"5\rX", "", not_number, false},
        {"\xC3\xA9\r\n", "", not_ascii, false},
        {"5;\xFF\r\n", "", not_ascii, false},
        {"10000000000000000\r\n", "", not_number, false},
        {"FFFFFFFFFFFFFFFFF\r\n", "", not_number, false},
        {"5\r\nhelloX", "hello", no_crlf, false},
        {"5\r\nhello\rX", "hello", no_crlf, false},
        {"0\r\n\rX", "", no_crlf, false},
    };
    for (const auto& c : cases) {
        for (size_t step : {size_t{1}, size_t{3}, size_t{4096}}) {
            SCOPED_TRACE(c.bytes + " step " + std::to_string(step));
            Decoded d = decode(c.bytes, step);
            EXPECT_EQ(d.body, c.body);
            EXPECT_EQ(d.error, c.error);
            EXPECT_EQ(d.done, c.done);
        }
    }
}

TEST(ChunkedDecoder, TakesTheLargestSize) {
    ChunkedDecoder decoder;
    std::string line = "FFFFFFFFFFFFFFFF\r\n";
    Result<size_t> scanned = chunked_scan(decoder, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    ASSERT_TRUE(scanned.ok()) << scanned.error();
    EXPECT_EQ(scanned.value(), line.size());
    EXPECT_TRUE(chunked_wants_data(decoder));
    EXPECT_EQ(decoder.remaining, UINT64_MAX);
}

}  // namespace
