/*
 * Picks the proxy for the HTTPS client from environment variables. proxy_settings takes the first
 * variable, in a fixed order, whose value parses as an http, https or SOCKS proxy URL. A SOCKS
 * choice ends the search but leaves no proxy set. It also keeps the NO_PROXY list, and proxy_for
 * refuses the proxy when that list exempts the target's host.
 */
#include "https/proxy.h"

#include "platform/system.h"
#include "base/text.h"

namespace {

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && equals_ignoring_ascii_case(text.substr(text.size() - end.size()), end);
}

bool starts_with(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && equals_ignoring_ascii_case(text.substr(0, start.size()), start);
}

bool is_socks(std::string_view scheme) {
    return scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h";
}

// A proxy URL: "http", "https" or a SOCKS scheme, and a host.
std::optional<Url> parse_proxy(const std::string& value) {
    std::string text = value.find("://") == std::string::npos ? "http://" + value : value;
    Result<Url> parsed = parse_url(text);
    if (!parsed.ok()) return std::nullopt;
    Url& url = parsed.value();
    if (url.host.empty()) return std::nullopt;
    // Other schemes make the variable unusable, and the search moves to the next one.
    if (url.scheme != "http" && url.scheme != "https" && !is_socks(url.scheme)) return std::nullopt;
    return std::move(url);
}

}  // namespace

ProxySettings proxy_settings(const EnvLookup& lookup) {
    ProxySettings settings;
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        std::optional<std::string> value = lookup(name);
        if (!value) continue;
        std::optional<Url> proxy = parse_proxy(*value);
        if (!proxy) continue;
        // The break happens for SOCKS too, so a later HTTP variable is never consulted and the
        // connection goes direct.
        if (!is_socks(proxy->scheme)) settings.proxy = std::move(proxy);
        break;
    }
    std::optional<std::string> no_proxy = lookup("NO_PROXY");
    // The uppercase name wins whenever it is set, even to an empty value.
    if (!no_proxy) no_proxy = lookup("no_proxy");
    if (no_proxy) settings.no_proxy = std::move(*no_proxy);
    return settings;
}

ProxySettings proxy_settings_from_env() { return proxy_settings(get_env); }

bool no_proxy_matches(std::string_view list, std::string_view host) {
    size_t pos = 0;
    while (true) {
        size_t comma = list.find(',', pos);
        // Entries are used as written, blanks included; an empty list is one empty entry, which
        // matches only an empty host.
        std::string_view entry = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        bool match;
        if (entry == "*") {
            match = true;
        } else if (!entry.empty() && entry.front() == '*') {
            // "*.corp" and ".corp" both match hosts ending in ".corp" but not "corp" itself;
            // "10.*" and "10." match by prefix.
            match = ends_with(host, entry.substr(1));
        } else if (!entry.empty() && entry.front() == '.') {
            match = ends_with(host, entry);
        } else if (!entry.empty() && entry.back() == '*') {
            match = starts_with(host, entry.substr(0, entry.size() - 1));
        } else if (!entry.empty() && entry.back() == '.') {
            match = starts_with(host, entry);
        } else {
            match = equals_ignoring_ascii_case(entry, host);
        }
        if (match) return true;
        if (comma == std::string_view::npos) return false;
        pos = comma + 1;
    }
}

const Url* proxy_for(const ProxySettings& settings, const Url& target) {
    if (!settings.proxy) return nullptr;
    if (no_proxy_matches(settings.no_proxy, bare_host(target))) return nullptr;
    return &*settings.proxy;
}
