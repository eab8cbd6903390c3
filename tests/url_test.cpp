/*
 * Tests the URL layer. parse_url returns either a Url or one fixed error string; url_text writes a
 * parsed URL back without userinfo or fragment; bare_host, effective_port and host_is_ip_address
 * read the parsed authority. A large table pins the strict numeric-host rule, which both parse_url
 * and resolve_reference must apply. http_get is checked to refuse bad or non-https URLs with its
 * own message prefixes, then relative-reference resolution is checked with credentials dropped,
 * and Base64 and percent decoding come last.
 */
#include "https/url.h"

#include <gtest/gtest.h>

#include <string>

#include "https/http_client.h"

namespace {

// One row per input; written is compared only when error is empty.
struct ParseCase {
    std::string text;
    std::string error;     // empty: parses
    std::string written;   // url_text of a URL with a scheme
};

TEST(ParseUrl, AcceptsAbsoluteUrlsAndNamesEachFault) {
    // The written form lowercases the scheme but keeps the host's case, adds / for an empty path
    // (also before a bare query), keeps an explicit :443, keeps an empty trailing ?, and drops the
    // fragment. Worked: the 20-character prefix plus 65515 letters makes 65535 characters, which
    // must be refused as too long.
    const ParseCase cases[] = {
        {"https://example.com/a/b?c=d#frag", "", "https://example.com/a/b?c=d"},
        {"HTTPS://Example.com", "", "https://Example.com/"},
        {"https://example.com:8443", "", "https://example.com:8443/"},
        {"https://example.com:443/x", "", "https://example.com:443/x"},
        {"https://[::1]:8443/x", "", "https://[::1]:8443/x"},
        {"https://user:pw@example.com/x?", "", "https://example.com/x?"},
        {"https://example.com?q", "", "https://example.com/?q"},
        {"https://example.com/{x}|^", "", "https://example.com/{x}|^"},
        {"", "empty string", ""},
        {"https://example.com/" + std::string(65515, 'a'), "uri too long", ""},
        {"https://exa mple.com/", "invalid uri character", ""},
        {"https://example.com/a b", "invalid uri character", ""},
        {"https://example.com/\xC3\xA9", "invalid uri character", ""},
        {"https://example.com/a\r\nX: y", "invalid uri character", ""},
        {"https://exa\"mple.com/", "invalid uri character", ""},
        {"https://example.com:99999/", "invalid port", ""},
        {"https://example.com:8x/", "invalid port", ""},
        {"1https://example.com/", "invalid scheme", ""},
        {"ht_tp://example.com/", "invalid scheme", ""},
        {"://example.com/", "scheme missing", ""},
        {std::string(65, 'h') + "://example.com/", "scheme too long", ""},
        {"https:///path", "invalid format", ""},
        {"https://", "invalid format", ""},
        {"example.com/path", "invalid format", ""},
        {"https://[::1/", "invalid authority", ""},
        {"https://[::1]x/", "invalid authority", ""},
        {"https://[zz]/", "invalid authority", ""},
        {"https://a@b@c/", "invalid authority", ""},
        {"https://a:1:2/", "invalid authority", ""},
    };
    for (const ParseCase& c : cases) {
        // Only the first 80 characters go into the trace, so the 65535-character case stays
        // readable.
        SCOPED_TRACE(c.text.substr(0, 80));
        Result<Url> url = parse_url(c.text);
        if (c.error.empty()) {
            // Stops before value() is read on a failed result; the streamed error shows why
            // parsing failed.
            ASSERT_TRUE(url.ok()) << url.error();
            EXPECT_EQ(url_text(url.value()), c.written);
        } else {
            ASSERT_FALSE(url.ok());
            EXPECT_EQ(url.error(), c.error);
        }
    }
}

TEST(ParseUrl, SplitsTheAuthority) {
    // The %3A in userinfo stays encoded; the IPv6 host keeps its brackets in host and loses them
    // in bare_host.
    Result<Url> url = parse_url("https://bob:s%3Acret@[fe80::1]:8443/p?q");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url.value().userinfo, "bob:s%3Acret");
    EXPECT_EQ(url.value().host, "[fe80::1]");
    EXPECT_EQ(bare_host(url.value()), "fe80::1");
    EXPECT_EQ(effective_port(url.value()), 8443);
    EXPECT_TRUE(host_is_ip_address(url.value()));

    // A host that only starts with an IPv4 address is a name; with no port given, effective_port
    // returns 443 for https.
    Result<Url> named = parse_url("https://127.0.0.1.example/");
    ASSERT_TRUE(named.ok());
    EXPECT_FALSE(host_is_ip_address(named.value()));
    EXPECT_EQ(effective_port(named.value()), 443);
    Result<Url> ip = parse_url("https://10.0.0.255/");
    ASSERT_TRUE(ip.ok());
    EXPECT_TRUE(host_is_ip_address(ip.value()));
}

// The resolver and the certificate check must read a numeric host alike: a host that ends in
// a number is taken only as four plain decimal parts.
TEST(ParseUrl, TakesNumericHostsOnlyInTheirPlainForm) {
    const struct {
        const char* host;
        bool accepted;
        bool ip;  // host_is_ip_address, when accepted
    } cases[] = {
        {"127.0.0.1", true, true},
        {"0.0.0.0", true, true},
        {"255.255.255.255", true, true},
        {"10.0.0.255", true, true},
        {"[::ffff:127.0.0.1]", true, true},
        {"[::1]", true, true},
        {"localhost", true, false},
        {"127.0.0.1.example", true, false},
        {"0x7f.example", true, false},
        {"1e100.net", true, false},
        {"example.12a", true, false},
        {"example.0x1g", true, false},
        {"127.0.0.010", false, false},  // octal: the resolver connects to 127.0.0.8
        {"127.0.0.08", false, false},
        {"0177.0.0.1", false, false},
        {"00.0.0.0", false, false},
        {"0x7f.0.0.1", false, false},
        {"0X7F.0.0.1", false, false},
        {"127.0.0.0x1", false, false},
        {"127.1", false, false},
        {"127.0.1", false, false},
        {"2130706433", false, false},
        {"0x7f000001", false, false},
        {"0x", false, false},
        {"127.0.0.1.", false, false},
        {"1.2.3.4.5", false, false},
        {"256.0.0.1", false, false},
        {"1234.0.0.1", false, false},
        {"example.123", false, false},
        {"example.0x", false, false},
        {"[::ffff:127.0.0.010]", false, false},
        {"[::ffff:127.1]", false, false},
        {"[::ffff:0x7f.0.0.1]", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Each host is tried with an explicit port, so a refusal comes from the host part itself.
        Result<Url> url = parse_url(std::string("https://") + c.host + ":8443/x");
        if (!c.accepted) {
            ASSERT_FALSE(url.ok());
            EXPECT_EQ(url.error(), "invalid authority");
            // The same host as an absolute reference must also be refused by resolve_reference, so
            // both entry points agree.
            EXPECT_FALSE(resolve_reference(parse_url("https://h/").value(), std::string("https://") + c.host + "/"));
            continue;
        }
        ASSERT_TRUE(url.ok()) << url.error();
        // Accepted hosts are stored exactly as written, brackets included.
        EXPECT_EQ(url.value().host, c.host);
        EXPECT_EQ(host_is_ip_address(url.value()), c.ip);
    }
}

// The client's own checks come after parsing and before any connection (nothing listens on
// port 1, so an attempt would show as a different failure).
TEST(HttpGet, RefusesUnusableUrlsBeforeConnecting) {
    // Parse errors come back prefixed with "http: "; an input without scheme or host, or with an
    // unknown scheme, gets a "bad uri:" message quoting it; an http URL is refused in its url_text
    // form, so credentials and fragment are dropped and the scheme is lowercased.
    const std::pair<std::string, std::string> cases[] = {
        {"", "http: empty string"},
        {"https://example.com:99999/", "http: invalid port"},
        {"https://127.0.0.010:1/", "http: invalid authority"},
        {"/api/app-version", "bad uri: /api/app-version is missing scheme"},
        {"localhost:1", "bad uri: localhost:1 is missing scheme"},
        {"ftp://127.0.0.1:1/", "bad uri: unknown scheme: ftp"},
        {"https://:1/", "bad uri: https://:1/ is missing host"},
        {"http://127.0.0.1:1/api/app-version", "configured for https only: http://127.0.0.1:1/api/app-version"},
        {"http://user:pw@127.0.0.1:1?x#y", "configured for https only: http://127.0.0.1:1/?x"},
        {"HTTP://127.0.0.1:1/", "configured for https only: http://127.0.0.1:1/"},
    };
    for (const auto& [url, error] : cases) {
        SCOPED_TRACE(url);
        Result<HttpResponse> response = http_get(url);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error(), error);
    }
}

TEST(ResolveReference, FollowsRfc3986AndDropsCredentials) {
    // The base has credentials, a non-default port, a three-segment path and a query, so each
    // resolution rule has something to keep or drop.
    Url base = parse_url("https://u:p@h:8443/a/b/c?q").value();
    // Worked: "rel" replaces the last segment c of /a/b/c, giving /a/b/rel; "../up" climbs from
    // /a/b/ to /a/up; extra ".." segments stop at the root; an empty reference or a bare fragment
    // gives back the base with its query and without a fragment.
    const std::pair<std::string, std::string> cases[] = {
        {"https://other/x", "https://other/x"},
        {"//other:9/y", "https://other:9/y"},
        {"/abs?z", "https://h:8443/abs?z"},
        {"rel", "https://h:8443/a/b/rel"},
        {"../up", "https://h:8443/a/up"},
        {"../../../../up", "https://h:8443/up"},
        {"./", "https://h:8443/a/b/"},
        {"?only", "https://h:8443/a/b/c?only"},
        {"", "https://h:8443/a/b/c?q"},
        {"#frag", "https://h:8443/a/b/c?q"},
        {"/a/./b/../c", "https://h:8443/a/c"},
        {"http://h/", "http://h/"},
        {"HTTPS://h/x", "https://h/x"},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(reference);
        std::optional<Url> url = resolve_reference(base, reference);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url_text(*url), expected);
        // The base's credentials never carry over into a resolved URL.
        EXPECT_FALSE(url->has_userinfo);
    }
    // Spaces, an empty authority, a non-ASCII byte, a bad port and a non-http scheme such as
    // mailto each yield no result.
    for (const char* malformed : {"has space", "https://", "/\xC3\xBC", "https://h:x/", "mailto:x"}) {
        SCOPED_TRACE(malformed);
        EXPECT_FALSE(resolve_reference(base, malformed).has_value());
    }
    // Credentials written in the reference itself are kept.
    std::optional<Url> own = resolve_reference(base, "https://eve:pw@h/");
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->userinfo, "eve:pw");
}

TEST(Base64, EncodesWithPadding) {
    // Inputs of 1, 2 and 3 bytes give two, one and no padding characters, and 4 bytes starts a new
    // group; bytes above 0x7F must encode by their unsigned value.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
    // Valid %XX escapes become bytes (%20 a space, %41 an A), while an escape with a non-hex digit
    // (%2x) and a trailing lone % stay as literal text.
    EXPECT_EQ(percent_decode("a%20b%2x%41%"), "a b%2xA%");
}

}  // namespace
