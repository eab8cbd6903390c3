#include "https/url.h"

#include <vector>

namespace {

constexpr size_t MAX_URL_LENGTH = 65534;
constexpr size_t MAX_SCHEME_LENGTH = 64;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Path, query and fragment take any visible ASCII character; blanks, controls and bytes
// above 0x7E never reach the request line.
bool is_target_char(char c) { return c >= 0x21 && c <= 0x7E; }

bool is_authority_char(char c) {
    if (is_alpha(c) || is_digit(c)) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '%':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case ':': case '@': case '[': case ']':
        return true;
    default:
        return false;
    }
}

bool is_ipv6_literal_char(char c) { return is_hex(c) || c == ':' || c == '.'; }

// Four decimal parts from 0 to 255, without leading zeros: the one form of an IPv4 address
// that every reader takes the same way.
bool is_dotted_decimal(std::string_view h) {
    int parts = 0;
    size_t pos = 0;
    while (true) {
        size_t start = pos;
        uint32_t value = 0;
        // Reads at most three digits per part, so value stays at or below 999. In "1234.0.0.1" the
        // fourth digit then fails the dot test.
        while (pos < h.size() && is_digit(h[pos]) && pos - start < 3) {
            value = value * 10 + static_cast<uint32_t>(h[pos] - '0');
            ++pos;
        }
        size_t digits = pos - start;
        // Rejects an empty part ("1..2"), values above 255 ("256") and leading zeros ("01"); a
        // lone "0" passes.
        if (digits == 0 || value > 255 || (digits > 1 && h[start] == '0')) return false;
        ++parts;
        if (pos == h.size()) return parts == 4;
        // A dot after the fourth part fails, so "1.2.3.4.5" is refused.
        if (h[pos] != '.' || parts == 4) return false;
        ++pos;
    }
}

// True when the host's last label (after any final dot) is a number: decimal digits, or "0x"
// and hex digits. The system's resolver reads such a host as an IPv4 address also in forms
// that the certificate check reads another way or as a name: octal parts ("127.0.0.010" is
// 127.0.0.8), hex parts, fewer than four parts, one 32-bit number.
bool ends_in_number(std::string_view h) {
    if (!h.empty() && h.back() == '.') h.remove_suffix(1);
    size_t dot = h.rfind('.');
    std::string_view last = dot == std::string_view::npos ? h : h.substr(dot + 1);
    if (last.empty()) return false;
    // "0x" with nothing after it also counts as a number, since the hex loop has nothing to check.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2)) {
            if (!is_hex(c)) return false;
        }
        return true;
    }
    for (char c : last) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// Splits and checks "userinfo@host:port".
Result<Url> parse_authority(std::string_view authority, Url url) {
    for (char c : authority) {
        if (!is_authority_char(c)) return fail("invalid uri character");
    }
    url.has_authority = true;
    // Splits at the last '@'. Any earlier '@' makes the user information invalid, so "a@b@host"
    // fails.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        if (userinfo.find('@') != std::string_view::npos) return fail("invalid authority");
        if (userinfo.find_first_of("[]") != std::string_view::npos) return fail("invalid authority");
        url.userinfo = std::string(userinfo);
        url.has_userinfo = true;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail("invalid authority");
        std::string_view inside = authority.substr(1, close - 1);
        if (inside.empty()) return fail("invalid authority");
        // A bracket starting with "v" is the future address form; only '[', ']' and '@' are
        // refused inside it.
        bool future = inside[0] == 'v' || inside[0] == 'V';
        for (char c : inside) {
            if (c == '[' || c == ']' || c == '@') return fail("invalid authority");
            if (!future && !is_ipv6_literal_char(c)) return fail("invalid authority");
        }
        // An IPv6 address may end in an IPv4 one; that one, too, only in its plain form.
        if (!future && inside.find('.') != std::string_view::npos &&
            !is_dotted_decimal(inside.substr(inside.rfind(':') + 1))) {
            return fail("invalid authority");
        }
        // The host keeps its brackets. The only thing allowed after ']' is ":port", so "[::1]x"
        // fails.
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return fail("invalid authority");
            port = rest.substr(1);
            has_port = true;
        }
    } else {
        if (authority.find_first_of("[]") != std::string_view::npos) return fail("invalid authority");
        // An unbracketed authority may hold one colon, so "::1" without brackets fails as invalid.
        size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            if (authority.find(':', colon + 1) != std::string_view::npos) return fail("invalid authority");
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            has_port = true;
        }
    }
    // A numeric host other than a plain IPv4 address is refused, so that the address the
    // connection goes to is always the one the certificate is checked against.
    if (host.empty() || host[0] != '[') {
        if (ends_in_number(host) && !is_dotted_decimal(host)) return fail("invalid authority");
    }
    // Only digits are accepted, and the value is checked after each one, so "65536" fails. An
    // empty port ("host:") passes and leaves url.port empty, so the scheme's default applies.
    if (has_port) {
        uint32_t value = 0;
        for (char c : port) {
            if (!is_digit(c)) return fail("invalid port");
            value = value * 10 + static_cast<uint32_t>(c - '0');
            if (value > 65535) return fail("invalid port");
        }
    }
    url.host = std::string(host);
    url.port = std::string(port);
    return url;
}

// "/path?query#fragment" (or "?query..." right after an authority) into the URL.
Result<Url> parse_target(std::string_view text, Url url) {
    // The fragment is split off first, so a '?' inside it is not a query: "/a#b?c" gives path "/a"
    // and no query.
    size_t hash = text.find('#');
    std::string_view fragment;
    if (hash != std::string_view::npos) {
        fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    for (char c : text) {
        if (!is_target_char(c)) return fail("invalid uri character");
    }
    // The fragment is checked even though it is dropped, so a bad byte there still fails the
    // parse.
    for (char c : fragment) {
        if (!is_target_char(c)) return fail("invalid uri character");
    }
    size_t question = text.find('?');
    if (question != std::string_view::npos) {
        url.query = std::string(text.substr(question + 1));
        url.has_query = true;
        text = text.substr(0, question);
    }
    url.path = std::string(text);
    return url;
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view input) {
    // The views point into input, so out is only valid inside this call.
    std::vector<std::string_view> out;
    bool absolute = !input.empty() && input[0] == '/';
    bool trailing_slash = false;
    size_t pos = absolute ? 1 : 0;
    // Using "<=" lets the empty segment after a final slash be seen; for "/a/" it is pushed and
    // keeps the slash.
    while (pos <= input.size()) {
        size_t slash = input.find('/', pos);
        std::string_view segment =
            input.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        bool last = slash == std::string_view::npos;
        if (segment == ".") {
            trailing_slash = last;
        } else if (segment == "..") {
            // ".." at the root removes nothing, so "/../a" gives "/a".
            if (!out.empty()) out.pop_back();
            trailing_slash = last;
        } else {
            out.push_back(segment);
            trailing_slash = false;
        }
        if (last) break;
        pos = slash + 1;
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < out.size(); ++i) {
        if (i > 0) result += '/';
        result.append(out[i]);
    }
    // A final "." or ".." keeps a trailing slash: "/a/b/.." gives "/a/". When nothing is left, the
    // result is just "/" (or "").
    if (trailing_slash && !out.empty()) result += '/';
    return result;
}

// Callers check is_hex first; any other character would give a meaningless value.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
    if (text.empty()) return fail("empty string");
    if (text.size() > MAX_URL_LENGTH) return fail("uri too long");
    Url url;
    // "*" (the asterisk request form) is treated like a path, so url.path becomes "*".
    if (text[0] == '/' || text == "*") return parse_target(text, url);

    size_t end = 0;
    while (end < text.size() && is_scheme_char(text[end])) ++end;
    size_t marker = text.find("://");
    size_t authority_stop = text.find_first_of("/?#");
    if (marker != std::string_view::npos && marker <= authority_stop) {
        if (marker == 0) return fail("scheme missing");
        if (end != marker || !is_alpha(text[0])) return fail("invalid scheme");
        if (marker > MAX_SCHEME_LENGTH) return fail("scheme too long");
        url.scheme = std::string(text.substr(0, marker));
        for (char& c : url.scheme) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        std::string_view rest = text.substr(marker + 3);
        size_t stop = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, stop);
        if (authority.empty()) return fail("invalid format");
        Result<Url> with_authority = parse_authority(authority, std::move(url));
        // An authority with no path, query or fragment after it ends the parse with path "".
        if (!with_authority.ok() || stop == std::string_view::npos) return with_authority;
        return parse_target(rest.substr(stop), std::move(with_authority.value()));
    }

    // A bare authority ("host:port"), which has nothing after it.
    if (authority_stop != std::string_view::npos) return fail("invalid format");
    // "example.com:8080" arrives here with an empty scheme. "mailto:x" also does, and fails as
    // "invalid port".
    return parse_authority(text, std::move(url));
}

std::string url_text(const Url& url) {
    std::string text = url.scheme + "://" + url.host;
    if (!url.port.empty()) text += ":" + url.port;
    text += request_target(url);
    return text;
}

std::string request_target(const Url& url) {
    std::string target = url.path.empty() ? "/" : url.path;
    if (url.has_query) target += "?" + url.query;
    return target;
}

uint16_t effective_port(const Url& url) {
    if (!url.port.empty()) {
        uint32_t value = 0;
        // A port set by parse_authority holds only digits up to 65535, so the cast keeps its
        // value. Any scheme other than "http", including an empty one, defaults to 443.
        for (char c : url.port) value = value * 10 + static_cast<uint32_t>(c - '0');
        return static_cast<uint16_t>(value);
    }
    return url.scheme == "http" ? 80 : 443;
}

bool uses_default_port(const Url& url) {
    if (url.port.empty()) return true;
    return effective_port(url) == (url.scheme == "http" ? 80 : 443);
}

std::string bare_host(const Url& url) {
    if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
        return url.host.substr(1, url.host.size() - 2);
    }
    return url.host;
}

bool host_is_ip_address(const Url& url) {
    // Any bracketed host counts, including the "v" future form.
    if (!url.host.empty() && url.host[0] == '[') return true;
    return is_dotted_decimal(url.host);
}

std::optional<Url> resolve_reference(const Url& base, std::string_view reference) {
    // The whole reference, fragment included, must be visible ASCII; a space gives nullopt.
    for (char c : reference) {
        if (!is_target_char(c)) return std::nullopt;
    }
    size_t hash = reference.find('#');
    if (hash != std::string_view::npos) reference = reference.substr(0, hash);

    auto absolute = [](std::string_view text) -> std::optional<Url> {
        Result<Url> parsed = parse_url(text);
        if (!parsed.ok() || parsed.value().scheme.empty() || parsed.value().host.empty()) {
            return std::nullopt;
        }
        Url url = std::move(parsed.value());
        url.path = remove_dot_segments(url.path);
        return url;
    };
    if (reference.substr(0, 2) == "//") return absolute(base.scheme + ":" + std::string(reference));
    size_t scheme_end = 0;
    while (scheme_end < reference.size() && is_scheme_char(reference[scheme_end])) ++scheme_end;
    // The part before ':' must start with a letter and hold only scheme characters, so "a/b:c" is
    // a relative path. An absolute form without "://" parses with an empty scheme or fails, and
    // gives nullopt.
    if (scheme_end > 0 && scheme_end < reference.size() && reference[scheme_end] == ':' &&
        is_alpha(reference[0])) {
        return absolute(reference);
    }

    Url target = base;
    target.userinfo.clear();
    target.has_userinfo = false;
    std::string_view path = reference;
    size_t question = reference.find('?');
    bool has_query = question != std::string_view::npos;
    if (has_query) path = reference.substr(0, question);
    // With no path, "?q" keeps the base path and replaces the query; an empty reference (or one
    // that was only a fragment) returns the base as it is, query included.
    if (path.empty()) {
        if (has_query) {
            target.query = std::string(reference.substr(question + 1));
            target.has_query = true;
        }
        return target;
    }
    if (path[0] == '/') {
        target.path = remove_dot_segments(path);
    } else {
        std::string merged;
        if (base.path.empty()) {
            merged = "/";
        } else {
            // Merges with the base path up to its last '/': base "/a/b" and "c/../d" give
            // "/a/c/../d", then "/a/d".
            merged = base.path.substr(0, base.path.rfind('/') + 1);
        }
        merged.append(path);
        target.path = remove_dot_segments(merged);
    }
    // A reference without '?' drops the base's query: base "/a?x" and reference "b" give "/b".
    target.has_query = has_query;
    target.query = has_query ? std::string(reference.substr(question + 1)) : std::string();
    return target;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two hex digits after '%', so "%4" at the end or "%zz" is copied unchanged. "a%2Fb"
        // becomes "a/b", and "%00" yields a NUL byte.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Exact output length: four characters for each started group of three bytes, so 4 bytes give
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Each full group of three bytes becomes four 6-bit indexes: "Man" gives "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                     static_cast<uint8_t>(bytes[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    size_t left = bytes.size() - i;
    // One leftover byte gives two characters and "==" ("M" gives "TQ=="); two give three
    // characters and "=" ("Ma" gives "TWE=").
    if (left > 0) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (left == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += left == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
