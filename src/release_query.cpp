#include "release_query.h"

#include <nlohmann/json.hpp>

#include "platform/console.h"
#include "https/http_client.h"
#include "base/text.h"

namespace {

const char* const UNEXPECTED_REPLY = "unexpected reply from the server";

// The deepest nesting of arrays and objects, counted before parsing so that a deep text is
// turned away without building anything. Brackets inside strings do not count.
int nesting_depth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            if (deepest > MAX_REPLY_DEPTH) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The member's text when the document is an object whose member of that name (the last one,
// when the name repeats) is a string.
const std::string* string_member(const nlohmann::json& document, const char* name) {
    if (!document.is_object()) return nullptr;
    auto it = document.find(name);
    if (it == document.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

Result<ReleaseInfo> parse_release_reply(std::string_view text) {
    // The parser would skip a byte-order mark; the reply must not have one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail(UNEXPECTED_REPLY);
    // The parser's reader takes a NUL byte for the end of the input, so that anything after
    // one would go unseen. JSON has no raw NUL anywhere (inside a string it must be escaped).
    if (text.find('\0') != std::string_view::npos) return fail(UNEXPECTED_REPLY);
    if (nesting_depth(text) > MAX_REPLY_DEPTH) return fail(UNEXPECTED_REPLY);
    // Strict parsing: nothing but white space after the value, no number beyond a double.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return fail(UNEXPECTED_REPLY);
    const std::string* windows = string_member(document, "windows");
    if (windows == nullptr) return fail("this server has no Windows download yet");
    ReleaseInfo release;
    release.download_path = *windows;
    if (const std::string* version = string_member(document, "version")) release.version = *version;
    return release;
}

Result<ReleaseInfo> fetch_release_info(const std::string& server) {
    Result<HttpResponse> response = http_get(server + std::string(VERSION_PATH));
    if (!response.ok()) return fail("couldn't reach " + server + " (" + response.error() + ")");
    Result<std::string> text = read_whole_body(response.value(), VERSION_REPLY_LIMIT, BodyMode::text);
    if (!text.ok() || !is_valid_utf8(text.value())) return fail(UNEXPECTED_REPLY);
    ReleaseInfo release = TRY(parse_release_reply(text.value()));
    console_write("  Latest version: " + (release.version.empty() ? std::string("?") : release.version) + "\n");
    return release;
}
