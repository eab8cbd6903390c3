#include "https/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Env = std::map<std::string, std::string>;

ProxySettings settings_for(const Env& env) {
    return proxy_settings([&env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

TEST(ProxySettings, TakesTheFirstVariableThatParses) {
    const struct {
        Env env;
        std::string proxy;  // url_text of the chosen proxy, "" for a direct connection
    } cases[] = {
        {{}, ""},
        {{{"http_proxy", "proxy.example:3128"}}, "http://proxy.example:3128/"},
        {{{"HTTPS_PROXY", "https://secure.example"}, {"http_proxy", "http://plain.example"}}, "https://secure.example/"},
        {{{"ALL_PROXY", "http://all"}, {"all_proxy", "http://lower-all"}, {"HTTPS_PROXY", "http://https"}}, "http://all/"},
        {{{"all_proxy", "http://lower-all"}, {"HTTPS_PROXY", "http://https"}}, "http://lower-all/"},
        {{{"https_proxy", "http://lower"}, {"HTTP_PROXY", "http://upper-http"}}, "http://lower/"},
        // Values that do not parse are passed over without a word.
        {{{"ALL_PROXY", ""}, {"HTTPS_PROXY", "ftp://nope"}, {"https_proxy", "http://bad port:x"},
          {"HTTP_PROXY", "http://good:8080"}},
         "http://good:8080/"},
        {{{"ALL_PROXY", "http://:8080"}, {"http_proxy", "http://fallback"}}, "http://fallback/"},
        // A SOCKS proxy is chosen and then ignored: the connection goes direct.
        {{{"ALL_PROXY", "socks5://socks:1080"}, {"HTTPS_PROXY", "http://http-proxy"}}, ""},
        {{{"HTTP_PROXY", "SOCKS5H://socks"}}, ""},
        {{{"HTTP_PROXY", "HTTP://Upper:1"}}, "http://Upper:1/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        ProxySettings settings = settings_for(c.env);
        EXPECT_EQ(settings.proxy ? url_text(*settings.proxy) : "", c.proxy);
    }
}

TEST(ProxySettings, KeepsProxyCredentialsAndTheNoProxyList) {
    ProxySettings settings = settings_for(
        {{"HTTPS_PROXY", "http://bob:secret@proxy:3128"}, {"NO_PROXY", "a,b"}, {"no_proxy", "c"}});
    ASSERT_TRUE(settings.proxy.has_value());
    EXPECT_EQ(settings.proxy->userinfo, "bob:secret");
    EXPECT_EQ(settings.no_proxy, "a,b");
    EXPECT_EQ(settings_for({{"no_proxy", "c"}}).no_proxy, "c");
    EXPECT_EQ(settings_for({{"NO_PROXY", ""}, {"no_proxy", "c"}}).no_proxy, "");
}

TEST(NoProxy, MatchesEachEntryForm) {
    const struct {
        std::string list;
        std::string host;
        bool match;
    } cases[] = {
        {"*", "anything.example", true},
        {"example.com", "example.com", true},
        {"example.com", "EXAMPLE.Com", true},
        {"example.com", "www.example.com", false},
        {"*.example.com", "www.example.com", true},
        {"*.example.com", "example.com", false},
        {"*example.com", "badexample.com", true},
        {".example.com", "www.example.com", true},
        {".example.com", "example.com", false},
        {"10.*", "10.1.2.3", true},
        {"10.*", "110.1.2.3", false},
        {"192.168.", "192.168.0.1", true},
        {"192.168.", "192.169.0.1", false},
        {"localhost,127.0.0.1", "127.0.0.1", true},
        {"localhost, 127.0.0.1", "127.0.0.1", false},  // entries are not trimmed
        {"a,,b", "", true},                            // an empty entry equals only an empty host
        {"", "example.com", false},
        {"other,*", "example.com", true},
        {"::1", "::1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list + " / " + c.host);
        EXPECT_EQ(no_proxy_matches(c.list, c.host), c.match);
    }
}

TEST(NoProxy, DecidesPerTargetHost) {
    ProxySettings settings = settings_for({{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", ".internal"}});
    EXPECT_EQ(proxy_for(settings, parse_url("https://db.internal/").value()), nullptr);
    const Url* proxy = proxy_for(settings, parse_url("https://example.com/").value());
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->host, "proxy");
}

}  // namespace
