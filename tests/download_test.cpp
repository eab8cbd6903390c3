/*
 * Tests the parsing of Content-Length and the package download against a local test server,
 * capturing standard output to check the progress line. Each download starts with LAST_PROGRESS
 * set to all ones, so the printed lines don't depend on what ran earlier. The cases cover path
 * joining, declared, missing, zero and excess lengths, gzip and chunked framing, failure messages,
 * how much memory the body commits, and a body of exactly the limit against one byte past it.
 */
#include "download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "progress.h"
#include "progress_lines.h"
#include "test_server.h"

namespace {

TEST(ContentLength, TakesOnlyPlainDecimalNumbers) {
    // The cases show that an optional single '+', leading zeros of any count and values up to
    // UINT64_MAX are accepted, while an empty value, any other character, a minus sign, spaces, a
    // second sign or overflow give 0.
    const std::pair<const char*, uint64_t> cases[] = {
        {"1234", 1234},
        {"+1234", 1234},
        {"0001234", 1234},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"000000000000000000000018446744073709551615", UINT64_MAX},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"-1234", 0},
        {" 1234", 0},
        {"1234 ", 0},
        {"12a4", 0},
        {"0x10", 0},
        {"++1", 0},
        {"18446744073709551616", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        HttpResponse response;
        // The earlier header is the one read, and when it is invalid the result is 0, not the
        // later "77".
        response.headers = {{"X-Other", "5"}, {"Content-Length", value}, {"content-length", "77"}};
        EXPECT_EQ(content_length(response), expected);
    }
    // A response with no headers at all also gives 0.
    EXPECT_EQ(content_length(HttpResponse{}), 0u);
}

class DownloadPackage : public testing::Test {
protected:
    void SetUp() override { LAST_PROGRESS = ~uint64_t{0}; }

    Result<GrowingBuffer> download(const std::string& server, const std::string& path) {
        // Output is captured around this call alone, so printed holds just this download's
        // progress text.
        testing::internal::CaptureStdout();
        Result<GrowingBuffer> package = download_package(server, ReleaseInfo{"1.0", path});
        printed = testing::internal::GetCapturedStdout();
        return package;
    }

    // The same with a body limit of the test's own.
    Result<GrowingBuffer> download_within(const std::string& server, uint64_t limit) {
        testing::internal::CaptureStdout();
        Result<GrowingBuffer> package = download_with_limit(server, ReleaseInfo{"1.0", "/big.zip"}, limit);
        printed = testing::internal::GetCapturedStdout();
        return package;
    }

    std::string printed;
    NoProxyEnv no_proxy_;
};

std::string as_text(const GrowingBuffer& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(DownloadPackage, JoinsThePathAndDrawsProgress) {
    std::string body(1000, 'p');
    // request_line shows that the path is appended to the server URL as given, with no slash
    // inserted: "app.zip" after "/base" requests "/baseapp.zip", and an empty path requests
    // "/base". Without a length the line shows megabytes instead of a bar; a declared zero or an
    // empty body prints only the newline; bytes past the declared length are dropped.
    const struct {
        const char* name;
        std::string path;
        std::string bytes;
        std::string request_line;
        std::string package;
        std::string printed;
    } cases[] = {
        {"declared length", "/dl/app.zip", reply("200 OK", "", body), "GET /base/dl/app.zip HTTP/1.1", body,
         bar_line("Downloading", 100) + "\n"},
        {"no length", "app.zip", "HTTP/1.1 200 OK\r\n\r\n" + body, "GET /baseapp.zip HTTP/1.1", body,
         "\r  Downloading 0.0 MB\n"},
        {"declared zero", "", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", "GET /base HTTP/1.1", "", "\n"},
        {"more than declared", "/x", "HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\n" + body + "more", "GET /base/x HTTP/1.1",
         body, bar_line("Downloading", 100) + "\n"},
        {"gzip, counted as received", "/z", reply("200 OK", "content-encoding: gzip\r\n", gzip(body)), "GET /base/z HTTP/1.1",
         body, bar_line("Downloading", 100) + "\n"},
        {"empty", "/e", reply("200 OK", "", ""), "GET /base/e HTTP/1.1", "", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LAST_PROGRESS = ~uint64_t{0};
        auto server = answering(c.bytes);
        Result<GrowingBuffer> package = download(server->url() + "/base", c.path);
        ASSERT_TRUE(package.ok()) << package.error();
        EXPECT_EQ(as_text(package.value()), c.package);
        EXPECT_EQ(package.value().capacity(), DOWNLOAD_LIMIT + 1);  // room for one byte past the limit
        EXPECT_EQ(printed, c.printed);
        // Exactly one request reaches the server; only the start of its request line is compared.
        ASSERT_EQ(server->requests().size(), 1u);
        EXPECT_EQ(server->requests()[0].substr(0, c.request_line.size()), c.request_line);
    }
}

TEST_F(DownloadPackage, ReportsFailuresInsideItsMessage) {
    // A failure comes back as "download failed (...)" around its cause. A body cut off at 1000 of
    // its 2000 declared bytes leaves a 50% bar with no newline; an error status or a broken gzip
    // header prints nothing.
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
        std::string printed;
    } cases[] = {
        {"error status", reply("404 Not Found", "", "gone"), "download failed (http status: 404)", ""},
        {"cut short", "HTTP/1.1 200 OK\r\ncontent-length: 2000\r\n\r\n" + std::string(1000, 'p'),
         "download failed (Peer disconnected)", bar_line("Downloading", 50)},
        {"broken gzip", reply("200 OK", "content-encoding: gzip\r\n", "plain"),
         "download failed (gzip decompression failed: invalid gzip header)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LAST_PROGRESS = ~uint64_t{0};
        auto server = answering(c.bytes);
        Result<GrowingBuffer> package = download(server->url(), "/p.zip");
        ASSERT_FALSE(package.ok());
        EXPECT_EQ(package.error(), c.error);
        EXPECT_EQ(printed, c.printed);
    }
    // A plain http URL is refused as https-only, and the message names the whole joined URL.
    Result<GrowingBuffer> refused = download("http://127.0.0.1:1", "/p.zip");
    EXPECT_EQ(refused.error(), "download failed (configured for https only: http://127.0.0.1:1/p.zip)");
}

// Bytes that gzip can't shrink: the progress of a gzip-encoded reply then moves in steps.
std::string noise(size_t size) {
    std::string bytes(size, '\0');
    // A fixed seed gives the same bytes on every run; each byte is the top eight bits of a 32-bit
    // state advanced by a wrapping multiply-add.
    uint32_t x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// The percentages the progress line shows, in order.
std::vector<int> percentages(const std::string& printed) {
    std::vector<int> shown;
    // Each percentage follows a bar's closing "] ", and the search resumes one character later.
    // std::stoi skips leading spaces and stops at the first non-digit, so a number shorter than
    // three characters still reads right.
    for (size_t at = printed.find("] "); at != std::string::npos; at = printed.find("] ", at + 1)) {
        shown.push_back(std::stoi(printed.substr(at + 2, 3)));
    }
    return shown;
}

TEST_F(DownloadPackage, CountsAGzipReplyAgainstItsDeclaredLengthAsReceived) {
    // The declared length counts encoded bytes: the line ends at 100% as the body ends, and
    // shows it once, whether the body shrank a lot or not at all.
    const std::string full = bar_line("Downloading", 100) + "\n";
    {
        // 4 MiB that shrink to a few KiB arrive in one read: one line, at 100%.
        LAST_PROGRESS = ~uint64_t{0};
        std::string body(4 << 20, 'a');
        auto server = answering(reply("200 OK", "content-encoding: gzip\r\n", gzip(body)));
        Result<GrowingBuffer> package = download(server->url(), "/p.zip");
        ASSERT_TRUE(package.ok()) << package.error();
        EXPECT_EQ(package.value().size(), body.size());
        EXPECT_EQ(printed, full);
    }
    {
        // 600,000 bytes that gzip can't shrink come in many reads.
        LAST_PROGRESS = ~uint64_t{0};
        std::string body = noise(600'000);
        auto server = answering(reply("200 OK", "content-encoding: gzip\r\n", gzip(body)));
        Result<GrowingBuffer> package = download(server->url(), "/p.zip");
        ASSERT_TRUE(package.ok()) << package.error();
        EXPECT_EQ(as_text(package.value()), body);
        std::vector<int> shown = percentages(printed);
        // More than three draws, never going backwards, with 100% shown exactly once and the
        // output ending on the full line and its newline.
        EXPECT_GT(shown.size(), 3u) << printed;
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << printed;
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 100), 1) << printed;
        ASSERT_GE(printed.size(), full.size());
        EXPECT_EQ(printed.substr(printed.size() - full.size()), full);
    }
}

TEST_F(DownloadPackage, EndsOnOneFullLineWhenTheGzipTrailerArrivesAlone) {
    // The last read brings only the gzip member's 8-byte trailer, which decodes to nothing. With
    // a declared length the line is still drawn once that length has arrived: it ends on one
    // 100% line. Without one it shows what it showed before, once.
    const std::string body = noise(4000);
    const std::string encoded = gzip(body);
    // Everything but the 8-byte trailer is sent first; the 200 ms pause makes the trailer arrive
    // in a read of its own.
    const size_t held_back = encoded.size() - 8;
    const struct {
        const char* name;
        std::string head;
        std::string printed;
    } cases[] = {
        {"declared length",
         "HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\ncontent-length: " + std::to_string(encoded.size()) + "\r\n\r\n",
         bar_line("Downloading", 99) + bar_line("Downloading", 100) + "\n"},
        {"to the end of the connection", "HTTP/1.0 200 OK\r\ncontent-encoding: gzip\r\n\r\n",
         "\r  Downloading 0.0 MB\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LAST_PROGRESS = ~uint64_t{0};
        TestServer server([&c, &encoded, held_back](ServerConn& conn) {
            conn.read_head();
            // If the send fails, the trailer isn't sent.
            if (!conn.send(c.head + encoded.substr(0, held_back))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            conn.send(encoded.substr(held_back));
        });
        Result<GrowingBuffer> package = download(server.url(), "/p.zip");
        ASSERT_TRUE(package.ok()) << package.error();
        EXPECT_EQ(as_text(package.value()), body);
        EXPECT_EQ(printed, c.printed);
    }
}

// Builds chunks of `size` bytes each (the last one shorter).
std::string chunked_body(const std::string& body, size_t size) {
    // Each chunk is its size in lowercase hex, CRLF, the bytes and CRLF; a zero-size chunk and an
    // empty line end the body. For example, 250 bytes at size 100 give chunks of hex 64, 64 and
    // 32.
    std::string out;
    for (size_t at = 0; at < body.size(); at += size) {
        std::string chunk = body.substr(at, size);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", chunk.size());
        out += line + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(DownloadPackage, HoldsTheBodyInPlaceWhateverItsFraming) {
    // Memory is committed as the bytes arrive, never for a guess: with a declared length, with
    // one that counts encoded bytes, and without one.
    const std::string body = noise(5 * GrowingBuffer::COMMIT_STEP + 4321);
    // 3 MiB of one byte ahead of the noise makes the gzip form far smaller than the decoded body,
    // so the declared encoded length is far below what is finally held.
    const std::string compressible = std::string(3 << 20, 'z') + body;
    const struct {
        const char* name;
        std::string bytes;
        std::string package;
    } cases[] = {
        {"declared length", reply("200 OK", "", body), body},
        {"gzip with its encoded length", reply("200 OK", "content-encoding: gzip\r\n", gzip(compressible)),
         compressible},
        {"chunked", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n" + chunked_body(body, 100'000), body},
        {"gzip, chunked", "HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\ntransfer-encoding: chunked\r\n\r\n" +
             chunked_body(gzip(compressible), 30'000), compressible},
        {"to the end of the connection", "HTTP/1.0 200 OK\r\n\r\n" + body, body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = answering(c.bytes);
        Result<GrowingBuffer> package = download(server->url(), "/p.zip");
        ASSERT_TRUE(package.ok()) << package.error();
        EXPECT_EQ(as_text(package.value()), c.package);
        // For every framing, the memory committed is at least the body and at most one commit step
        // beyond it.
        EXPECT_GE(package.value().committed(), c.package.size());
        EXPECT_LE(package.value().committed(), c.package.size() + GrowingBuffer::COMMIT_STEP);
    }
}

// Streams `size` bytes of a known pattern under the declared length, without holding them.
std::unique_ptr<TestServer> streaming(uint64_t size, uint64_t declared) {
    // The declared length and the bytes sent are set apart, so a reply can claim more than it
    // sends. Byte i of each 1 MiB block is i*7 cut to eight bits, and the pattern restarts with
    // every block.
    return std::make_unique<TestServer>([size, declared](ServerConn& c) {
        c.read_head();
        if (!c.send("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(declared) + "\r\n\r\n")) return;
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
        for (uint64_t sent = 0; sent < size;) {
            uint64_t n = std::min<uint64_t>(block.size(), size - sent);
            // A failed send means the client has closed, and the server stops.
            if (!c.send(std::string_view(block).substr(0, n))) return;
            sent += n;
        }
    });
}

// A limit that is no whole number of reads, pages or commit steps.
constexpr uint64_t SMALL_LIMIT = 3 * GrowingBuffer::COMMIT_STEP + 12345;

TEST_F(DownloadPackage, AcceptsExactlyTheLimit) {
    auto server = streaming(SMALL_LIMIT, SMALL_LIMIT);
    Result<GrowingBuffer> package = download_within(server->url(), SMALL_LIMIT);
    ASSERT_TRUE(package.ok()) << package.error();
    ASSERT_EQ(package.value().size(), SMALL_LIMIT);
    // Offsets at the start, inside the first block, at the start of the second block and at the
    // last byte check the pattern; at % 2^20 gives the position within its block.
    for (uint64_t at : {uint64_t{0}, uint64_t{12345}, uint64_t{1} << 20, SMALL_LIMIT - 1}) {
        EXPECT_EQ(package.value().data()[at], static_cast<uint8_t>((at % (1 << 20)) * 7));
    }
    std::string last = bar_line("Downloading", 100) + "\n";
    ASSERT_GE(printed.size(), last.size());
    EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
    // With a length declared, the first draw is already a bar.
    EXPECT_EQ(printed.substr(0, 16), "\r  Downloading [");
}

TEST_F(DownloadPackage, FailsOneByteBeyondTheLimit) {
    // A declared length far above the limit changes nothing; the real body is one byte longer.
    auto server = streaming(SMALL_LIMIT + 1, SMALL_LIMIT * 4);
    Result<GrowingBuffer> package = download_within(server->url(), SMALL_LIMIT);
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error(), "download failed (the response body is larger than request limit: " +
                                   std::to_string(SMALL_LIMIT) + ")");
    // The last draw, with about SMALL_LIMIT of the declared 4 × SMALL_LIMIT received, is a 25%
    // bar, and the failure leaves it with no newline.
    std::string last = bar_line("Downloading", 25);
    ASSERT_GE(printed.size(), last.size());
    EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
}

}  // namespace
