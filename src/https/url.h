// URLs of the HTTPS client: parsing, the text the client shows, and redirect targets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// One parsed URL. Texts are as written in the URL (no decoding), the scheme in lower case; the
// fragment is dropped.
struct Url {
    std::string scheme;    // empty for a bare path or a bare authority
    std::string userinfo;  // before the "@", without it
    bool has_userinfo = false;
    std::string host;      // an IPv6 address keeps its brackets
    std::string port;      // digits as written, may be empty
    std::string path;      // "" or starting with "/"
    std::string query;     // after the "?", without it
    bool has_query = false;
    bool has_authority = false;
};

// Parses an absolute URL ("scheme://authority/path?query#fragment"), a bare path ("/a?b")
// or a bare authority ("host:port"). The error is the parser's own text, e.g. "invalid port".
// A host that ends in a number must be a dotted-decimal IPv4 address ("invalid authority"
// for "127.0.0.010", "127.1", "0x7f.0.0.1", "2130706433"): resolvers read those forms in
// ways the certificate check does not.
Result<Url> parse_url(std::string_view text);

// "scheme://host[:port]/path[?query]": user information and fragment left out, "/" for an
// empty path.
std::string url_text(const Url& url);

// The path and query as they go on the request line ("/" for an empty path).
std::string request_target(const Url& url);

// The port the URL names, or the scheme's default (443 for https, 80 for http).
uint16_t effective_port(const Url& url);

// True when the URL names its scheme's default port (or none at all).
bool uses_default_port(const Url& url);

// The host without IPv6 brackets, as the resolver and the certificate check want it.
std::string bare_host(const Url& url);

// True for an IPv6 literal host and a dotted-decimal IPv4 one.
bool host_is_ip_address(const Url& url);

// A Location value taken relative to `base`. User information is never inherited from the
// base, so credentials do not travel along a redirect. nullopt when the value is malformed.
std::optional<Url> resolve_reference(const Url& base, std::string_view reference);

// Decodes %XX escapes; other bytes pass unchanged.
std::string percent_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);
