// The proxy that the environment names for the HTTPS client.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "https/url.h"

// Reads one environment variable: nullopt when it is unset or not Unicode.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

struct ProxySettings {
    std::optional<Url> proxy;  // an "http" or "https" proxy; none for a direct connection
    std::string no_proxy;      // the NO_PROXY list
};

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY and http_proxy that
// parses as a proxy URL ("http" when it names no scheme). A SOCKS proxy counts as chosen but
// is not used: the connection is then made directly.
ProxySettings proxy_settings(const EnvLookup& lookup);

// The same, from the process environment.
ProxySettings proxy_settings_from_env();

// True when the comma-separated NO_PROXY list exempts the host from the proxy.
bool no_proxy_matches(std::string_view list, std::string_view host);

// The proxy to use for a request to `target`, if any.
const Url* proxy_for(const ProxySettings& settings, const Url& target);
