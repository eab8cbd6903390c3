// The HTTPS client against scripted servers on 127.0.0.1.
#include "https/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "test_server.h"

namespace {

struct Fetched {
    std::string error;       // of the request
    int status = 0;
    std::string body;
    std::string read_error;  // of the body
};

// The body one read at a time, so that what came before a failure shows too.
Fetched fetch(const std::string& url, uint64_t limit = 1 << 20, HttpConfig config = {}) {
    Fetched out;
    Result<HttpResponse> response = http_get(url, config);
    if (!response.ok()) {
        out.error = response.error();
        return out;
    }
    out.status = response.value().status;
    HttpBodyReader reader = open_body(response.value(), limit);
    uint8_t buffer[65536];
    while (true) {
        Result<size_t> n = reader.read(buffer, sizeof buffer);
        if (!n.ok()) {
            out.read_error = n.error();
            break;
        }
        if (n.value() == 0) break;
        out.body.append(reinterpret_cast<const char*>(buffer), n.value());
    }
    return out;
}

// Answers each request with the same bytes, then closes; `drop` leaves out TLS's close_notify.
std::unique_ptr<TestServer> scripted(std::string bytes, bool drop = false) {
    return std::make_unique<TestServer>([bytes, drop](ServerConn& c) {
        if (c.read_head().empty()) return;
        c.send(bytes);
        if (drop) c.drop();
    });
}

// No proxy from the developer's environment may get between the tests and their servers.
class HttpClientTest : public testing::Test {
protected:
    NoProxyEnv no_proxy_;
};

TEST_F(HttpClientTest, SendsExactlyTheClientHeadersAndReadsTheReply) {
    auto server = scripted(reply("200 OK", "Content-Type: text/plain\r\nX-Twice: 1\r\nx-twice: 2\r\n", "hello"));
    Result<HttpResponse> response = http_get("https://localhost:" + std::to_string(server->port()) + "/a/b?c=d#e");
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response.value().status, 200);
    ASSERT_NE(response_header(response.value(), "X-TWICE"), nullptr);
    EXPECT_EQ(*response_header(response.value(), "X-TWICE"), "1");
    EXPECT_EQ(response_header(response.value(), "location"), nullptr);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0],
              "GET /a/b?c=d HTTP/1.1\r\naccept-encoding: gzip\r\nuser-agent: vexlo-setup-https/1.0\r\n"
              "accept: */*\r\nhost: localhost:" + std::to_string(server->port()) + "\r\n\r\n");
}

TEST_F(HttpClientTest, OffersOnlyTheConfiguredTlsParameters) {
    auto server = scripted(reply("200 OK", "", ""));
    ASSERT_TRUE(http_get("https://localhost:" + std::to_string(server->port()) + "/").ok());
    ClientHelloSeen hello = server->client_hello();
    // The nine suites in order; 0x00FF is the renegotiation-info signal, not a suite.
    const std::vector<uint16_t> suites = {0x1302, 0x1301, 0x1303, 0xC02C, 0xC02B, 0xCCA9, 0xC030, 0xC02F, 0xCCA8, 0x00FF};
    EXPECT_EQ(hello.ciphers, suites);
    const std::vector<uint8_t> groups = {0x00, 0x06, 0x00, 0x1D, 0x00, 0x17, 0x00, 0x18};
    EXPECT_EQ(hello.groups, groups);
    EXPECT_EQ(hello.server_name, "localhost");
    auto offers = [&hello](int type) {
        return std::find(hello.extensions.begin(), hello.extensions.end(), type) != hello.extensions.end();
    };
    EXPECT_FALSE(offers(16));  // no ALPN
    EXPECT_FALSE(offers(35));  // no session ticket
    EXPECT_FALSE(offers(41));  // no pre-shared key: nothing resumed

    // An IP address gets no server name indication.
    ASSERT_TRUE(http_get(server->url() + "/").ok());
    hello = server->client_hello();
    EXPECT_EQ(hello.server_name, "");
    EXPECT_FALSE(offers(0));
}

struct FramingCase {
    const char* name;
    std::string bytes;
    bool drop;
    std::string error;       // of the request
    std::string body;
    std::string read_error;  // of the body
};

// `count` chunks of one byte each, "X", behind size lines of `line` bytes (CR LF included).
std::string tiny_chunks(int count, size_t line) {
    std::string chunk = "1;" + std::string(line - 4, 'e') + "\r\nX\r\n";
    std::string body;
    for (int i = 0; i < count; ++i) body += chunk;
    return body;
}

TEST_F(HttpClientTest, FramesBodiesAndReportsBrokenReplies) {
    std::string filler(65493, 'a');
    const std::string chunked = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n";
    const std::string early_hints = "HTTP/1.1 103 Early Hints\r\nlink: </style.css>; rel=preload\r\n\r\n";
    std::string ten_hints;
    for (int i = 0; i < 10; ++i) ten_hints += early_hints;
    // 65,536 bytes of trailer section: 16 lines of 4,096 bytes, the last one the empty line's
    // neighbour shortened by its two bytes.
    std::string trailers;
    for (int i = 0; i < 15; ++i) trailers += "x: " + std::string(4091, 't') + "\r\n";
    trailers += "x: " + std::string(4089, 't') + "\r\n\r\n";
    const FramingCase cases[] = {
        {"length", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello and more", false, "", "hello", ""},
        {"chunked", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         false, "", "hello world", ""},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nto the end", false, "", "to the end", ""},
        {"until close, dropped", "HTTP/1.0 200 OK\r\n\r\nto the end", true, "", "to the end", ""},
        {"no body for 204", "HTTP/1.1 204 No Content\r\ncontent-length: 5\r\n\r\nhello", false, "", "", ""},
        {"interim reply skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok",
         false, "", "ok", ""},
        {"head of exactly the limit",
         "HTTP/1.1 200 OK\r\nx: " + filler + "\r\ncontent-length: 2\r\n\r\nok", false, "", "ok", ""},
        {"head one byte over", "HTTP/1.1 200 OK\r\nx: " + filler + "a\r\ncontent-length: 2\r\n\r\nok", false,
         "response header is too big: 65537 > 65536", "", ""},
        {"endless head", "HTTP/1.1 200 OK\r\nx: " + std::string(300000, 'b'), false,
         "response header is too big: 65537 > 65536", "", ""},
        {"interim heads, each within the limit",
         "HTTP/1.1 100 Continue\r\nx: " + std::string(40000, 'c') + "\r\n\r\nHTTP/1.1 200 OK\r\ny: " +
             std::string(30000, 'f') + "\r\ncontent-length: 2\r\n\r\nok",
         false, "", "ok", ""},
        {"final head of exactly the limit after an interim one",
         "HTTP/1.1 100 Continue\r\nx: " + filler + "\r\n\r\nHTTP/1.1 200 OK\r\nx: " + filler +
             "\r\ncontent-length: 2\r\n\r\nok",
         false, "", "ok", ""},
        {"interim head one byte over",
         "HTTP/1.1 100 Continue\r\nx: " + filler + std::string(14, 'a') + "\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", false,
         "response header is too big: 65537 > 65536", "", ""},
        {"ten interim heads", ten_hints + reply("200 OK", "", "ok"), false, "", "ok", ""},
        {"eleven interim heads", ten_hints + early_hints + reply("200 OK", "", "ok"), false,
         "protocol: too many interim responses", "", ""},
        {"chunk line of exactly the limit", chunked + "5;" + std::string(4092, 'e') + "\r\nhello\r\n0\r\n\r\n",
         false, "", "hello", ""},
        {"chunk extension one byte over", chunked + "5;" + std::string(4093, 'e') + "\r\nhello\r\n0\r\n\r\n",
         false, "", "", "protocol: chunk length line is too long"},
        {"leading zeros one byte over", chunked + std::string(4094, '0') + "5\r\nhello\r\n0\r\n\r\n", false, "",
         "", "protocol: chunk length line is too long"},
        {"trailers of exactly the limit", chunked + "5\r\nhello\r\n0\r\n" + trailers, false, "", "hello", ""},
        {"trailers one byte over", chunked + "5\r\nhello\r\n0\r\n" + "x" + trailers, false, "", "hello",
         "protocol: chunk trailers are too long"},
        {"many tiny chunks", chunked + tiny_chunks(20000, 3 + 4) + "0\r\n\r\n", false, "", std::string(20000, 'X'),
         ""},
        // 84 bytes over the allowance per chunk: the 196th size line passes 16,384 in all.
        {"tiny chunks behind long lines", chunked + tiny_chunks(200, 102) + "0\r\n\r\n", false, "",
         std::string(195, 'X'), "protocol: chunk lines are too long for their data"},
        {"length cut short", "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nhello", false, "", "hello",
         "Peer disconnected"},
        {"length cut short, dropped", "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nhello", true, "", "hello",
         "Peer disconnected"},
        {"chunked cut short", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhel", false, "", "hel",
         "Peer disconnected"},
        {"chunk size not a number", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\nhello\r\n", false,
         "", "", "protocol: chunk length cannot be read as a number"},
        {"chunk size beyond 64 bits",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n10000000000000000\r\nhello\r\n", false, "", "",
         "protocol: chunk length cannot be read as a number"},
        {"chunk size not ascii", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\xC2\xA0\r\nhello\r\n",
         false, "", "", "protocol: chunk length is not ascii"},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhelloXX", false,
         "", "hello", "protocol: chunk expected crlf as next character"},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\ncontent-length: 6\r\n\r\nhello", false,
         "protocol: conflicting content-length headers", "", ""},
        {"length not a number", "HTTP/1.1 200 OK\r\ncontent-length: five\r\n\r\nhello", false,
         "protocol: content-length header not a number", "", ""},
        {"length and chunked", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\ntransfer-encoding: chunked\r\n\r\n", false,
         "protocol: both transfer-encoding and content-length headers", "", ""},
        {"other version", "HTTP/2.0 200 OK\r\ncontent-length: 0\r\n\r\n", false, "protocol: unsupported http version",
         "", ""},
        {"garbage", "SSH-2.0-OpenSSH\r\n\r\n", false, "protocol: http parse fail: invalid HTTP version", "", ""},
        {"no reply at all", "", false, "Peer disconnected", "", ""},
        {"half a head", "HTTP/1.1 200 OK\r\ncontent-le", true, "Peer disconnected", "", ""},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = scripted(c.bytes, c.drop);
        Fetched got = fetch(server->url() + "/");
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.read_error, c.read_error);
    }
}

// Replies that go on for ever without a byte of body: the server sends at most `budget` bytes
// and then waits, so a client that did not stop within them fails with a time-out instead.
TEST_F(HttpClientTest, StopsReadingBytesThatAreNeitherHeadNorBody) {
    const std::string chunked = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n";
    const std::string gzipped = "HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\n\r\n";
    const std::string gzip_header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    const std::string gzip_named_header("\x1f\x8b\x08\x08\x00\x00\x00\x00\x00\x03", 10);
    const std::string empty_member = gzip("");
    char size_line[16];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", empty_member.size());
    const struct {
        const char* name;
        std::string head;     // sent once
        std::string pattern;  // then sent again and again
        size_t budget;
        std::string error;       // of the request
        std::string body;
        std::string read_error;  // of the body
    } cases[] = {
        {"chunk extension", chunked + "1;", "a", 64 << 10, "", "", "protocol: chunk length line is too long"},
        {"leading zeros of a chunk size", chunked, "0", 64 << 10, "", "", "protocol: chunk length line is too long"},
        {"trailer lines", chunked + "0\r\n", "x-pad: 0123456789\r\n", 256 << 10, "", "",
         "protocol: chunk trailers are too long"},
        {"one trailer line", chunked + "0\r\nx: ", "a", 256 << 10, "", "", "protocol: chunk trailers are too long"},
        // Each size line takes 3,986 bytes beyond its allowance: the fifth passes 16,384 in all.
        {"one-byte chunks behind long lines", chunked, "1;" + std::string(4000, 'e') + "\r\nX\r\n", 256 << 10, "",
         "XXXX", "protocol: chunk lines are too long for their data"},
        {"empty gzip members", gzipped, empty_member, 1 << 20, "", "",
         "gzip decompression failed: too many bytes without data"},
        {"empty gzip members in chunks", "HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\ntransfer-encoding: chunked\r\n\r\n",
         size_line + empty_member + "\r\n", 1 << 20, "", "", "gzip decompression failed: too many bytes without data"},
        {"gzip file name", gzipped + gzip_named_header, "n", 1 << 20, "", "",
         "gzip decompression failed: too many bytes without data"},
        {"empty stored blocks", gzipped + gzip_header, std::string("\x00\x00\x00\xff\xff", 5), 1 << 20, "", "",
         "gzip decompression failed: too many bytes without data"},
        {"interim heads", "", "HTTP/1.1 100 Continue\r\n\r\n", 64 << 10, "protocol: too many interim responses", "", ""},
        {"large interim heads", "", "HTTP/1.1 103 Early Hints\r\nlink: " + std::string(60000, 'l') + "\r\n\r\n",
         1 << 20, "protocol: too many interim responses", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = endless(c.head, c.pattern, c.budget);
        Fetched got = fetch(server->url() + "/", 1 << 20, {2000, 1000});
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.read_error, c.read_error);
    }
}

TEST_F(HttpClientTest, ReportsErrorStatusesAndReturnsOthers) {
    const std::pair<std::string, std::string> cases[] = {
        {"404 Not Found", "http status: 404"},
        {"400 Bad Request", "http status: 400"},
        {"599 Odd", "http status: 599"},
        {"500 Internal Server Error", "http status: 500"},
    };
    for (const auto& [status, error] : cases) {
        auto server = scripted(reply(status, "", "page"));
        EXPECT_EQ(fetch(server->url() + "/").error, error);
    }
    for (const char* status : {"201 Created", "299 Odd", "304 Not Modified", "600 Beyond"}) {
        SCOPED_TRACE(status);
        auto server = scripted(reply(status, "", ""));
        Fetched got = fetch(server->url() + "/");
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.status, std::stoi(status));
    }
}

// Redirects /r/N to /r/N+1 until N reaches `last`, which answers "arrived".
std::unique_ptr<TestServer> redirect_chain(int last) {
    return std::make_unique<TestServer>([last](ServerConn& c) {
        std::string head = c.read_head();
        int n = std::stoi(head.substr(7));  // "GET /r/N HTTP/1.1"
        if (n < last) {
            c.send("HTTP/1.1 302 Found\r\nlocation: /r/" + std::to_string(n + 1) + "\r\ncontent-length: 0\r\n\r\n");
        } else {
            c.send(reply("200 OK", "", "arrived"));
        }
    });
}

TEST_F(HttpClientTest, FollowsTenRedirectsAndRefusesTheEleventh) {
    auto ten = redirect_chain(10);
    Fetched got = fetch(ten->url() + "/r/0");
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.body, "arrived");
    EXPECT_EQ(ten->connections(), 11);

    auto eleven = redirect_chain(11);
    EXPECT_EQ(fetch(eleven->url() + "/r/0").error, "too many redirects");
    EXPECT_EQ(eleven->connections(), 11);
}

TEST_F(HttpClientTest, ChecksEachRedirectTarget) {
    const std::pair<std::string, std::string> cases[] = {
        {"location: http://127.0.0.1:1/plain?x\r\n", "configured for https only: http://127.0.0.1:1/plain?x"},
        {"location: ftp://127.0.0.1:1/file\r\n", "configured for https only: ftp://127.0.0.1:1/file"},
        {"", "protocol: missing a location header"},
        {"location: /a b\r\n", "protocol: location header is malformed: /a b"},
        {"location: https://:5/\r\n", "protocol: location header is malformed: https://:5/"},
    };
    for (const auto& [location, error] : cases) {
        SCOPED_TRACE(error);
        auto server = scripted(reply("301 Moved Permanently", location, ""));
        EXPECT_EQ(fetch(server->url() + "/").error, error);
        EXPECT_EQ(server->connections(), 1);
    }
}

TEST_F(HttpClientTest, RedirectsRelativeToTheCurrentUrlWithoutCredentials) {
    std::unique_ptr<TestServer> server;
    server = std::make_unique<TestServer>([&server](ServerConn& c) {
        std::string head = c.read_head();
        if (head.rfind("GET /dir/start ", 0) == 0) {
            c.send(reply("307 Temporary Redirect", "location: next?q=1\r\n", ""));
        } else if (head.rfind("GET /dir/next?q=1 ", 0) == 0) {
            std::string absolute = "https://localhost:" + std::to_string(server->port()) + "/final";
            c.send(reply("308 Permanent Redirect", "location: " + absolute + "\r\n", ""));
        } else {
            c.send(reply("200 OK", "", "final"));
        }
    });
    Fetched got = fetch("https://user:pw@127.0.0.1:" + std::to_string(server->port()) + "/dir/start");
    EXPECT_EQ(got.body, "final");
    std::vector<std::string> requests = server->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].find("authorization: Basic dXNlcjpwdw==\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].find("authorization"), std::string::npos);
    EXPECT_EQ(requests[2], "GET /final HTTP/1.1\r\naccept-encoding: gzip\r\nuser-agent: vexlo-setup-https/1.0\r\n"
                           "accept: */*\r\nhost: localhost:" + std::to_string(server->port()) + "\r\n\r\n");
}

TEST_F(HttpClientTest, DecodesGzipMembersAndReportsBadStreams) {
    std::string member = gzip("hello ");
    std::string bad_checksum = gzip("hello world");
    bad_checksum[bad_checksum.size() - 6] ^= 0x55;
    // A valid gzip header followed by a deflate block of the reserved type.
    std::string bad_block("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff", 12);
    const struct {
        const char* name;
        std::string encoding;
        std::string wire;
        std::string body;
        std::string read_error;
    } cases[] = {
        {"one member", "gzip", gzip("hello world"), "hello world", ""},
        {"two members", "gzip", member + gzip("world"), "hello world", ""},
        {"empty body", "gzip", "", "", ""},
        {"other encoding untouched", "deflate", member, member, ""},
        {"upper case untouched", "GZIP", member, member, ""},
        {"bad checksum", "gzip", bad_checksum, "hello world",
         "gzip decompression failed: corrupt gzip stream does not have a matching checksum"},
        {"bad block", "gzip", bad_block, "", "gzip decompression failed: corrupt deflate stream"},
        {"cut short", "gzip", member.substr(0, member.size() - 4), "hello ",
         "gzip decompression failed: incomplete deflate stream"},
        {"not gzip", "gzip", "hello", "", "gzip decompression failed: invalid gzip header"},
        {"junk after a member", "gzip", member + "junk!!!!!!", "hello ",
         "gzip decompression failed: invalid gzip header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = scripted(reply("200 OK", "content-encoding: " + c.encoding + "\r\n", c.wire));
        Fetched got = fetch(server->url() + "/");
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.read_error, c.read_error);
    }
}

TEST_F(HttpClientTest, CountsTheLimitAfterDecoding) {
    const std::string exact(1000, 'z');
    const struct {
        const char* name;
        std::string headers;
        std::string wire;
        std::string body;
        std::string read_error;
    } cases[] = {
        {"exactly the limit", "", exact, exact, ""},
        {"one byte more", "", exact + "z", exact, "the response body is larger than request limit: 1000"},
        {"gzip, exactly the limit", "content-encoding: gzip\r\n", gzip(exact), exact, ""},
        {"gzip, small on the wire", "content-encoding: gzip\r\n", gzip(std::string(1 << 20, 'z')), exact,
         "the response body is larger than request limit: 1000"},
        {"chunked, one byte more", "transfer-encoding: chunked\r\n", "", exact,
         "the response body is larger than request limit: 1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.headers.find("chunked") != std::string::npos
                                ? "HTTP/1.1 200 OK\r\n" + c.headers + "\r\n3e9\r\n" + exact + "z\r\n0\r\n\r\n"
                                : reply("200 OK", c.headers, c.wire);
        auto server = scripted(bytes);
        Fetched got = fetch(server->url() + "/", 1000);
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.read_error, c.read_error);
    }
}

TEST_F(HttpClientTest, ReadsAWholeBodyAndReplacesInvalidUtf8OnlyForTextWhenAsked) {
    const std::string bad = "a\xFF" "b\xE2\x82";
    const std::string fixed = "a\xEF\xBF\xBD" "b\xEF\xBF\xBD";
    // A valid two-byte sequence across the boundary of the first 16 KiB read.
    const std::string split = std::string(16383, 'a') + "\xC3\xA9" + std::string(20000, 'b');
    const struct {
        std::string headers;
        BodyMode mode;
        std::string wire;
        std::string body;
        std::string error;
    } cases[] = {
        {"content-type: text/plain; charset=utf-8\r\n", BodyMode::text, bad, fixed, ""},
        {"content-type: text/plain\r\n", BodyMode::bytes, bad, bad, ""},
        {"content-type: application/json\r\n", BodyMode::text, bad, bad, ""},
        {"content-type: Text/plain\r\n", BodyMode::text, bad, bad, ""},
        {"content-type: application/json; x=text/plain\r\n", BodyMode::text, bad, bad, ""},
        {"", BodyMode::text, bad, bad, ""},
        {"content-type: text/html\r\ncontent-encoding: gzip\r\n", BodyMode::text, gzip(bad), fixed, ""},
        {"content-type: text/plain\r\n", BodyMode::text, split, split, ""},
        {"content-type: text/plain\r\n", BodyMode::text, split + "\xFF", "",
         "the response body is larger than request limit: 36385"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers + c.wire.substr(0, 8));
        auto server = scripted(reply("200 OK", c.headers, c.wire));
        Result<HttpResponse> response = http_get(server->url() + "/");
        ASSERT_TRUE(response.ok()) << response.error();
        Result<std::string> body = read_whole_body(response.value(), split.size(), c.mode);
        EXPECT_EQ(body.ok() ? body.value() : "", c.body);
        EXPECT_EQ(body.ok() ? "" : body.error(), c.error);
    }
}

TEST_F(HttpClientTest, TimesOutEachWaitButNotASlowTransfer) {
    HttpConfig quick{2000, 300};
    using Clock = std::chrono::steady_clock;
    {
        TestServer silent([](ServerConn& c) {
            c.read_head();
            c.wait_for_close();
        });
        Clock::time_point start = Clock::now();
        EXPECT_EQ(fetch(silent.url() + "/", 100, quick).error, "timeout: per read");
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    }
    {
        TestServer stalls([](ServerConn& c) {
            c.read_head();
            c.send("HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nhello");
            c.wait_for_close();
        });
        Fetched got = fetch(stalls.url() + "/", 100, quick);
        EXPECT_EQ(got.body, "hello");
        EXPECT_EQ(got.read_error, "timeout: per read");
    }
    {
        ServerOptions plain;
        plain.tls = false;  // accepts, then never answers the handshake
        TestServer mute([](ServerConn& c) { c.wait_for_close(); }, plain);
        EXPECT_EQ(fetch(mute.url() + "/", 100, quick).error, "timeout: per read");
    }
    {
        // One byte every 100 ms for a second: each wait is short, so the transfer goes through.
        TestServer trickles([](ServerConn& c) {
            c.read_head();
            c.send("HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n");
            for (char b : std::string("0123456789")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                c.send(std::string(1, b));
            }
        });
        Fetched got = fetch(trickles.url() + "/", 100, quick);
        EXPECT_EQ(got.body, "0123456789");
        EXPECT_EQ(got.read_error, "");
    }
}

// A socket bound to a free port on 127.0.0.1 and listening, with a backlog of `backlog`.
int listening_socket(int backlog, uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    if (backlog >= 0) ::listen(fd, backlog);
    return fd;
}

TEST_F(HttpClientTest, TimesOutAConnectThatGetsNoAnswer) {
    // Once the accept queue is full, the system drops further connection requests unanswered.
    uint16_t port;
    int listener = listening_socket(0, port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch("https://127.0.0.1:" + std::to_string(port) + "/", 100, {300, 300}).error,
              "timeout: connect");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    for (int fd : queued) ::close(fd);
    ::close(listener);
}

TEST_F(HttpClientTest, ReportsARefusedConnectionWithTheSystemText) {
    uint16_t port;
    int closed = listening_socket(-1, port);  // bound, not listening: connections are refused
    EXPECT_EQ(fetch("https://127.0.0.1:" + std::to_string(port) + "/").error,
              "io: Connection refused (os error 111)");
    ::close(closed);
}

TEST_F(HttpClientTest, ShowsASystemErrorWithIoOnlyBeforeTheBody) {
    // The connection is reset once the client waits for more: for the server's TLS handshake
    // (a plain server that never answers it), for the head, then for the body.
    const struct {
        const char* name;
        bool tls;
        std::string sent;
        std::string error;
        std::string read_error;
    } cases[] = {
        {"in the handshake", false, "", "io: Connection reset by peer (os error 104)", ""},
        {"in the head", true, "HTTP/1.1 200 OK\r\ncontent-", "io: Connection reset by peer (os error 104)", ""},
        {"in the body", true, "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nhello", "",
         "Connection reset by peer (os error 104)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sent = c.sent;
        ServerOptions options;
        options.tls = c.tls;
        TestServer server(
            [sent, tls = c.tls](ServerConn& conn) {
                if (tls) {
                    conn.read_head();
                    conn.send(sent);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                conn.reset();
            },
            options);
        Fetched got = fetch(server.url() + "/");
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.read_error, c.read_error);
    }
}

// A plain proxy that answers CONNECT with `answer`; after a 200 it plays the server itself.
std::unique_ptr<TestServer> proxy_server(std::string answer, bool tls_proxy = false) {
    ServerOptions options;
    options.tls = tls_proxy;
    return std::make_unique<TestServer>(
        [answer](ServerConn& c) {
            if (c.read_head().empty()) return;
            if (answer.empty()) return;  // closes without a word
            c.send(answer);
            if (answer.rfind("HTTP/1.1 200", 0) != 0) return;
            if (!c.start_tls(ServerOptions{})) return;
            if (c.read_head().empty()) return;
            c.send(reply("200 OK", "", "through the tunnel"));
        },
        options);
}

TEST_F(HttpClientTest, TunnelsThroughAProxy) {
    const struct {
        const char* name;
        std::string variable;
        std::string proxy_url;  // "{}" stands for the proxy's port
        bool tls_proxy;
        std::string auth_line;
    } cases[] = {
        {"plain", "HTTPS_PROXY", "127.0.0.1:{}", false, ""},
        {"credentials", "ALL_PROXY", "http://bob:s%40cret@127.0.0.1:{}", false,
         "Proxy-Authorization: Basic Ym9iOnNAY3JldA==\r\n"},
        {"tls to the proxy", "http_proxy", "https://localhost:{}", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = proxy_server("HTTP/1.1 200 Connection established\r\n\r\n", c.tls_proxy);
        std::string value = c.proxy_url;
        value.replace(value.find("{}"), 2, std::to_string(proxy->port()));
        ScopedEnv variable(c.variable.c_str(), value.c_str());
        Fetched got = fetch("https://localhost:4433/x");
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.body, "through the tunnel");
        std::vector<std::string> requests = proxy->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], "CONNECT localhost:4433 HTTP/1.1\r\nHost: localhost:4433\r\n"
                               "User-Agent: vexlo-setup-https/1.0\r\nProxy-Connection: Keep-Alive\r\n" +
                                   c.auth_line + "\r\n");
        EXPECT_EQ(requests[1].substr(0, 19), "GET /x HTTP/1.1\r\nac");
    }
}

TEST_F(HttpClientTest, ReportsAProxyThatRefusesOrCloses) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\ncontent-length: 0\r\n\r\n",
         "CONNECT proxy failed: proxy server responded 407/407"},
        {"HTTP/1.1 502 Bad Gateway\r\n\r\n", "CONNECT proxy failed: proxy server responded 502/502"},
        {"", "CONNECT proxy failed: proxy server did not respond"},
        {"garbage\r\n\r\n", "CONNECT proxy failed: proxy server did not respond"},
    };
    for (const auto& [answer, error] : cases) {
        SCOPED_TRACE(error);
        auto proxy = proxy_server(answer);
        ScopedEnv variable("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(proxy->port())).c_str());
        EXPECT_EQ(fetch("https://localhost:4433/x").error, error);
    }
}

TEST_F(HttpClientTest, GoesDirectForNoProxyHostsAndSocks) {
    auto server = scripted(reply("200 OK", "", "direct"));
    auto proxy = proxy_server("HTTP/1.1 200 OK\r\n\r\n");
    std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy->port());
    {
        ScopedEnv variable("HTTPS_PROXY", proxy_url.c_str());
        ScopedEnv exempt("no_proxy", "example.com,127.0.0.*");
        EXPECT_EQ(fetch(server->url() + "/").body, "direct");
    }
    {
        ScopedEnv socks("ALL_PROXY", "socks5h://127.0.0.1:1");
        ScopedEnv variable("HTTPS_PROXY", proxy_url.c_str());
        EXPECT_EQ(fetch(server->url() + "/").body, "direct");
    }
    EXPECT_EQ(proxy->connections(), 0);
}

struct TlsCase {
    const char* name;
    std::string host;  // of the URL
    CertOptions cert;
    bool untrusted_ca;
    int max_version;
    std::string error;
};

TEST_F(HttpClientTest, RefusesServersItCannotTrust) {
    CertOptions other_host;
    other_host.dns = "other.example";
    other_host.ip = "";
    CertOptions name_in_subject_only;  // the common name says localhost, but there are no alt names
    name_in_subject_only.dns = "";
    name_in_subject_only.ip = "";
    CertOptions expired;
    expired.valid_from_days = -30;
    expired.valid_to_days = -1;
    CertOptions not_yet;
    not_yet.valid_from_days = 2;
    CertOptions weak;
    weak.rsa_bits = 1024;
    const TlsCase cases[] = {
        {"untrusted root", "localhost", CertOptions{}, true, TLS1_3_VERSION,
         "tls: certificate verify failed: unable to get local issuer certificate"},
        {"wrong host name", "localhost", other_host, false, TLS1_3_VERSION,
         "tls: certificate verify failed: hostname mismatch"},
        {"wrong address", "127.0.0.1", other_host, false, TLS1_3_VERSION,
         "tls: certificate verify failed: IP address mismatch"},
        {"subject name only", "localhost", name_in_subject_only, false, TLS1_3_VERSION,
         "tls: certificate verify failed: hostname mismatch"},
        {"expired", "localhost", expired, false, TLS1_3_VERSION,
         "tls: certificate verify failed: certificate has expired"},
        {"not yet valid", "localhost", not_yet, false, TLS1_3_VERSION,
         "tls: certificate verify failed: certificate is not yet valid"},
        {"weak key", "localhost", weak, false, TLS1_2_VERSION,
         "tls: certificate verify failed: EE certificate key too weak"},
        {"good, over TLS 1.2", "localhost", CertOptions{}, false, TLS1_2_VERSION, ""},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        if (c.untrusted_ca) {
            TestCert ca = make_untrusted_ca();
            options.cert = make_cert(c.cert, &ca);
        } else {
            options.cert = make_cert(c.cert);
        }
        options.max_version = c.max_version;
        TestServer server([](ServerConn& conn) {
            conn.read_head();
            conn.send(reply("200 OK", "", "trusted"));
        }, options);
        Fetched got = fetch("https://" + c.host + ":" + std::to_string(server.port()) + "/");
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.body, c.error.empty() ? "trusted" : "");
    }
}

TEST_F(HttpClientTest, FindsTheRootOfAChainThroughAnIntermediate) {
    CertOptions intermediate_options;
    intermediate_options.is_ca = true;
    intermediate_options.ca_name = "Intermediate Test CA";
    TestCert ca = test_ca();
    TestCert intermediate = make_cert(intermediate_options, &ca);
    TestCert leaf = make_cert(CertOptions{}, &intermediate);
    const struct {
        const char* name;
        std::string chain;
        std::string error;
    } cases[] = {
        {"leaf and intermediate", leaf.cert_pem + intermediate.cert_pem, ""},
        {"leaf alone", leaf.cert_pem, "tls: certificate verify failed: unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        options.cert = {c.chain, leaf.key_pem};
        TestServer server([](ServerConn& conn) {
            conn.read_head();
            conn.send(reply("200 OK", "", "trusted"));
        }, options);
        Fetched got = fetch("https://localhost:" + std::to_string(server.port()) + "/");
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.body, c.error.empty() ? "trusted" : "");
    }
}

TEST_F(HttpClientTest, ConnectsToTheAddressItChecksTheCertificateFor) {
    // The resolver reads 127.0.0.010 as octal, 127.0.0.8, where this server listens with a
    // certificate for 127.0.0.10, the decimal reading. The URL is refused before any connection.
    CertOptions decimal_reading;
    decimal_reading.dns = "";
    decimal_reading.ip = "127.0.0.10";
    ServerOptions options;
    options.address = "127.0.0.8";
    options.cert = make_cert(decimal_reading);
    TestServer server([](ServerConn& c) {
        c.read_head();
        c.send(reply("200 OK", "", "from 127.0.0.8"));
    }, options);
    std::string octal = "https://127.0.0.010:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(fetch(octal).error, "http: invalid authority");
    EXPECT_EQ(server.connections(), 0);

    auto redirects = scripted(reply("302 Found", "location: " + octal + "\r\n", ""));
    EXPECT_EQ(fetch(redirects->url() + "/").error, "protocol: location header is malformed: " + octal);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, RefusesTls11) {
    ServerOptions old;
    old.min_version = TLS1_1_VERSION;
    old.max_version = TLS1_1_VERSION;
    old.security_level = 0;
    old.cipher_list = "DEFAULT:@SECLEVEL=0";
    TestServer server([](ServerConn& c) { c.read_head(); }, old);
    EXPECT_EQ(fetch(server.url() + "/").error, "tls: tlsv1 alert protocol version");
}

}  // namespace
