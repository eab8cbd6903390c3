// The version query: which release the server offers and where its Windows package lies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

struct ReleaseInfo {
    std::string version;        // empty when the reply has no string "version"
    std::string download_path;  // the reply's "windows" string, appended to the server URL
};

inline constexpr std::string_view VERSION_PATH = "/api/app-version";
constexpr uint64_t VERSION_REPLY_LIMIT = 10'485'760;

// The deepest nesting of arrays and objects a reply may have.
constexpr int MAX_REPLY_DEPTH = 127;

// Asks `server` (the base URL, without a trailing "/") for the latest release and prints
// "  Latest version: {}\n". Failures: "couldn't reach {} ({})", "unexpected reply from the
// server", "this server has no Windows download yet".
Result<ReleaseInfo> fetch_release_info(const std::string& server);

// Checks the reply text (already valid UTF-8) and takes the release from it.
Result<ReleaseInfo> parse_release_reply(std::string_view text);
