#include "release_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "test_server.h"

namespace {

using namespace std::string_literals;

struct ReplyCase {
    std::string text;
    std::string error;  // empty: accepted
    std::string version;
    std::string download_path;
};

std::string nested(int depth) {
    // The outer object is the first level; arrays make up the rest.
    return "{\"windows\":\"/x\",\"d\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(ParseReleaseReply, TakesTheTwoStringMembers) {
    const std::string unexpected = "unexpected reply from the server";
    const std::string no_windows = "this server has no Windows download yet";
    const ReplyCase cases[] = {
        {R"({"version":"1.2.3","windows":"/dl/setup.zip"})", "", "1.2.3", "/dl/setup.zip"},
        {R"({"windows":"/x","version":"2.0","other":{"windows":5}})", "", "2.0", "/x"},
        {R"({"windows":"/x"})", "", "", "/x"},
        {R"({"version":null,"windows":"/x"})", "", "", "/x"},
        {R"({"version":7,"windows":"/x"})", "", "", "/x"},
        {R"({"version":"","windows":""})", "", "", ""},
        {R"({"version":"\u00e9\ud83d\ude00","windows":"\/x"})", "", "\xC3\xA9\xF0\x9F\x98\x80", "/x"},
        {"\t\r\n {\"windows\":\"/x\"} \t\r\n", "", "", "/x"},
        {R"({"windows":5,"windows":"/last"})", "", "", "/last"},
        {R"({"version":"1","version":2,"windows":"/x"})", "", "", "/x"},
        {R"({"windows":"[[[{{{"})", "", "", "[[[{{{"},
        {R"({"windows":"a\"[[[\\"})", "", "", "a\"[[[\\"},
        {R"({"windows":"/x","n":1e308,"big":123456789012345678901234567890})", "", "", "/x"},
        {R"({"windows":"/x","tiny":1e-400})", "", "", "/x"},
        {nested(127), "", "", "/x"},
        {R"({"version":"1"})", no_windows, "", ""},
        {R"({"windows":null})", no_windows, "", ""},
        {R"({"windows":5})", no_windows, "", ""},
        {R"({"windows":true})", no_windows, "", ""},
        {R"({"windows":["/x"]})", no_windows, "", ""},
        {R"({"windows":{"path":"/x"}})", no_windows, "", ""},
        {R"({"windows":"/first","windows":5})", no_windows, "", ""},
        {R"({"nested":{"windows":"/x"}})", no_windows, "", ""},
        {R"(["windows","/x"])", no_windows, "", ""},
        {R"("/x")", no_windows, "", ""},
        {"42", no_windows, "", ""},
        {"null", no_windows, "", ""},
        {"", unexpected, "", ""},
        {" \r\n\t", unexpected, "", ""},
        {"\xEF\xBB\xBF{\"windows\":\"/x\"}", unexpected, "", ""},
        {R"({"windows":"/x"} x)", unexpected, "", ""},
        {R"({"windows":"/x"}{})", unexpected, "", ""},
        {R"({"windows":"/x"},)", unexpected, "", ""},
        {"{\"windows\":\"/x\"}\f", unexpected, "", ""},
        {"{\"windows\":\"/x\"} /* note */", unexpected, "", ""},
        {R"({"windows":'/x'})", unexpected, "", ""},
        {R"({"windows":"/x",})", unexpected, "", ""},
        {R"({"windows":"/x","n":1e400})", unexpected, "", ""},
        {R"({"windows":"/x","n":-1e400})", unexpected, "", ""},
        {R"({"windows":"bad \x escape"})", unexpected, "", ""},
        {"{\"windows\":\"raw\ttab\"}", unexpected, "", ""},
        {nested(128), unexpected, "", ""},
        {std::string(100000, '['), unexpected, "", ""},
        {"{\"version\":\"9.9\",\"windows\":\"/pkg.zip\"}\0 junk {"s, unexpected, "", ""},
        {"{\"windows\":\"/x\"}\0"s, unexpected, "", ""},
        {"{\"windows\":\"/a\0b\"}"s, unexpected, "", ""},
        {"\0{\"windows\":\"/x\"}"s, unexpected, "", ""},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        Result<ReleaseInfo> release = parse_release_reply(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(release.ok());
            EXPECT_EQ(release.error(), c.error);
            continue;
        }
        ASSERT_TRUE(release.ok()) << release.error();
        EXPECT_EQ(release.value().version, c.version);
        EXPECT_EQ(release.value().download_path, c.download_path);
    }
}

class FetchReleaseInfo : public testing::Test {
protected:
    // Runs the query, keeping what it printed.
    Result<ReleaseInfo> query(const std::string& server) {
        testing::internal::CaptureStdout();
        Result<ReleaseInfo> release = fetch_release_info(server);
        printed = testing::internal::GetCapturedStdout();
        return release;
    }

    std::string printed;
    NoProxyEnv no_proxy_;
};

TEST_F(FetchReleaseInfo, PrintsTheLatestVersion) {
    auto server = answering(reply("200 OK", "content-type: application/json\r\n",
                                  R"({"version":"3.1.4","windows":"/downloads/win.zip"})"));
    Result<ReleaseInfo> release = query(server->url() + "/base");
    ASSERT_TRUE(release.ok()) << release.error();
    EXPECT_EQ(release.value().version, "3.1.4");
    EXPECT_EQ(release.value().download_path, "/downloads/win.zip");
    EXPECT_EQ(printed, "  Latest version: 3.1.4\n");
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].substr(0, 34), "GET /base/api/app-version HTTP/1.1");
}

TEST_F(FetchReleaseInfo, ShowsAQuestionMarkForAMissingVersion) {
    for (const char* body : {R"({"windows":"/w"})", R"({"version":"","windows":"/w"})", R"({"version":1,"windows":"/w"})"}) {
        SCOPED_TRACE(body);
        auto server = answering(reply("200 OK", "", body));
        Result<ReleaseInfo> release = query(server->url());
        ASSERT_TRUE(release.ok()) << release.error();
        EXPECT_EQ(release.value().version, "");
        EXPECT_EQ(printed, "  Latest version: ?\n");
    }
}

TEST_F(FetchReleaseInfo, FailsWithoutPrinting) {
    std::string padded = R"({"windows":"/w"})";
    padded += std::string(VERSION_REPLY_LIMIT - padded.size() + 1, ' ');  // one byte over
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"no windows member", reply("200 OK", "", R"({"version":"1.0"})"), "this server has no Windows download yet"},
        {"empty body", reply("200 OK", "", ""), "unexpected reply from the server"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "unexpected reply from the server"},
        {"body cut short", "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"windows\":", "unexpected reply from the server"},
        {"one byte over the limit", reply("200 OK", "", padded), "unexpected reply from the server"},
        {"over the limit once decoded", reply("200 OK", "content-encoding: gzip\r\n", gzip(padded)),
         "unexpected reply from the server"},
        {"invalid UTF-8, not text", reply("200 OK", "content-type: application/json\r\n", "{\"version\":\"\xFF\",\"windows\":\"/w\"}"),
         "unexpected reply from the server"},
        {"broken gzip", reply("200 OK", "content-encoding: gzip\r\n", "not gzip"), "unexpected reply from the server"},
        {"NUL byte after the object",
         reply("200 OK", "", "{\"version\":\"9.9\",\"windows\":\"/pkg.zip\"}\0 junk {"s),
         "unexpected reply from the server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = answering(c.bytes);
        Result<ReleaseInfo> release = query(server->url());
        ASSERT_FALSE(release.ok());
        EXPECT_EQ(release.error(), c.error);
        EXPECT_EQ(printed, "");
    }
}

// The query reads its reply through the same framing as the download: replies that never
// end and carry no body byte fail once a bound is passed (the server sends no more than
// `budget` bytes; a query that read on would run into the client's read time limit instead).
TEST_F(FetchReleaseInfo, FailsOnRepliesOfEndlessFraming) {
    const struct {
        const char* name;
        std::string head;
        std::string pattern;
        size_t budget;
    } cases[] = {
        {"chunk extension", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n1;", "a", 64 << 10},
        {"trailer lines", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n0\r\n", "x: y\r\n", 256 << 10},
        {"empty gzip members", "HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\n\r\n", gzip(""), 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = endless(c.head, c.pattern, c.budget);
        auto start = std::chrono::steady_clock::now();
        Result<ReleaseInfo> release = query(server->url());
        ASSERT_FALSE(release.ok());
        EXPECT_EQ(release.error(), "unexpected reply from the server");
        EXPECT_EQ(printed, "");
        // Past its budget the server waits 5 seconds, then closes; a bound is met long before.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}

TEST_F(FetchReleaseInfo, AcceptsAReplyOfExactlyTheLimit) {
    std::string padded = R"({"version":"9","windows":"/w"})";
    padded += std::string(VERSION_REPLY_LIMIT - padded.size(), ' ');
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped);
        auto server = answering(zipped ? reply("200 OK", "content-encoding: gzip\r\n", gzip(padded))
                                       : reply("200 OK", "", padded));
        Result<ReleaseInfo> release = query(server->url());
        ASSERT_TRUE(release.ok()) << release.error();
        EXPECT_EQ(printed, "  Latest version: 9\n");
    }
}

TEST_F(FetchReleaseInfo, ReplacesInvalidUtf8InATextReply) {
    auto server = answering(reply("200 OK", "content-type: text/plain; charset=utf-8\r\n",
                                  "{\"version\":\"1.\xFF\",\"windows\":\"/w\"}"));
    Result<ReleaseInfo> release = query(server->url());
    ASSERT_TRUE(release.ok()) << release.error();
    EXPECT_EQ(release.value().version, "1.\xEF\xBF\xBD");
    EXPECT_EQ(printed, "  Latest version: 1.\xEF\xBF\xBD\n");
}

TEST_F(FetchReleaseInfo, NamesTheServerBaseUrlWhenTheRequestFails) {
    auto missing = answering(reply("404 Not Found", "", "no such page"));
    const std::pair<std::string, std::string> cases[] = {
        {missing->url(), "couldn't reach " + missing->url() + " (http status: 404)"},
        {"http://127.0.0.1:1", "couldn't reach http://127.0.0.1:1 (configured for https only: http://127.0.0.1:1/api/app-version)"},
        {"", "couldn't reach  (bad uri: /api/app-version is missing scheme)"},
    };
    for (const auto& [server, error] : cases) {
        SCOPED_TRACE(server);
        Result<ReleaseInfo> release = query(server);
        ASSERT_FALSE(release.ok());
        EXPECT_EQ(release.error(), error);
        EXPECT_EQ(printed, "");
    }
}

}  // namespace
