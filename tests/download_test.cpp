#include "download.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "progress.h"
#include "test_server.h"

namespace {

TEST(ContentLength, TakesOnlyPlainDecimalNumbers) {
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
        response.headers = {{"X-Other", "5"}, {"Content-Length", value}, {"content-length", "77"}};
        EXPECT_EQ(content_length(response), expected);
    }
    EXPECT_EQ(content_length(HttpResponse{}), 0u);
}

std::string bar(int filled) {
    std::string s;
    for (int i = 0; i < BAR_CELLS; ++i) s += i < filled ? "\u2588" : "\u2591";
    return s;
}

class DownloadPackage : public testing::Test {
protected:
    void SetUp() override { LAST_PROGRESS = ~uint64_t{0}; }

    Result<GrowingBuffer> download(const std::string& server, const std::string& path) {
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
    const struct {
        const char* name;
        std::string path;
        std::string bytes;
        std::string request_line;
        std::string package;
        std::string printed;
    } cases[] = {
        {"declared length", "/dl/app.zip", reply("200 OK", "", body), "GET /base/dl/app.zip HTTP/1.1", body,
         "\r  Downloading [" + bar(25) + "] 100%\n"},
        {"no length", "app.zip", "HTTP/1.1 200 OK\r\n\r\n" + body, "GET /baseapp.zip HTTP/1.1", body,
         "\r  Downloading 0.0 MB\n"},
        {"declared zero", "", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", "GET /base HTTP/1.1", "", "\n"},
        {"more than declared", "/x", "HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\n" + body + "more", "GET /base/x HTTP/1.1",
         body, "\r  Downloading [" + bar(25) + "] 100%\n"},
        {"gzip, counted decoded", "/z", reply("200 OK", "content-encoding: gzip\r\n", gzip(body)), "GET /base/z HTTP/1.1",
         body, "\r  Downloading [" + bar(25) + "] 100%\n"},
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
        ASSERT_EQ(server->requests().size(), 1u);
        EXPECT_EQ(server->requests()[0].substr(0, c.request_line.size()), c.request_line);
    }
}

TEST_F(DownloadPackage, ReportsFailuresInsideItsMessage) {
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
        std::string printed;
    } cases[] = {
        {"error status", reply("404 Not Found", "", "gone"), "download failed (http status: 404)", ""},
        {"cut short", "HTTP/1.1 200 OK\r\ncontent-length: 2000\r\n\r\n" + std::string(1000, 'p'),
         "download failed (Peer disconnected)", "\r  Downloading [" + bar(12) + "]  50%"},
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
    Result<GrowingBuffer> refused = download("http://127.0.0.1:1", "/p.zip");
    EXPECT_EQ(refused.error(), "download failed (configured for https only: http://127.0.0.1:1/p.zip)");
}

// Streams `size` bytes of a known pattern under the declared length, without holding them.
std::unique_ptr<TestServer> streaming(uint64_t size, uint64_t declared) {
    return std::make_unique<TestServer>([size, declared](ServerConn& c) {
        c.read_head();
        if (!c.send("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(declared) + "\r\n\r\n")) return;
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
        for (uint64_t sent = 0; sent < size;) {
            uint64_t n = std::min<uint64_t>(block.size(), size - sent);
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
    for (uint64_t at : {uint64_t{0}, uint64_t{12345}, uint64_t{1} << 20, SMALL_LIMIT - 1}) {
        EXPECT_EQ(package.value().data()[at], static_cast<uint8_t>((at % (1 << 20)) * 7));
    }
    std::string last = "\r  Downloading [" + bar(25) + "] 100%\n";
    ASSERT_GE(printed.size(), last.size());
    EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
    EXPECT_EQ(printed.substr(0, 16), "\r  Downloading [");
}

TEST_F(DownloadPackage, FailsOneByteBeyondTheLimit) {
    // A declared length far above the limit changes nothing; the real body is one byte longer.
    auto server = streaming(SMALL_LIMIT + 1, SMALL_LIMIT * 4);
    Result<GrowingBuffer> package = download_within(server->url(), SMALL_LIMIT);
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error(), "download failed (the response body is larger than request limit: " +
                                   std::to_string(SMALL_LIMIT) + ")");
    std::string last = "\r  Downloading [" + bar(6) + "]  25%";
    ASSERT_GE(printed.size(), last.size());
    EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
}

}  // namespace
