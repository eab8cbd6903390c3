#include "download.h"

#include <memory>

#include "platform/console.h"
#include "progress.h"

uint64_t content_length(const HttpResponse& response) {
    const std::string* value = response_header(response, "content-length");
    if (value == nullptr) return 0;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return 0;
    uint64_t length = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        auto digit = static_cast<uint64_t>(c - '0');
        if (length > (UINT64_MAX - digit) / 10) return 0;
        length = length * 10 + digit;
    }
    return length;
}

Result<std::vector<uint8_t>> download_package(const std::string& server, const ReleaseInfo& release) {
    Result<HttpResponse> response = http_get(server + release.download_path);
    if (!response.ok()) return fail("download failed (" + response.error() + ")");
    uint64_t total = content_length(response.value());
    HttpBodyReader reader = open_body(response.value(), DOWNLOAD_LIMIT, false);

    std::vector<uint8_t> package;
    package.reserve(static_cast<size_t>(total < DOWNLOAD_LIMIT ? total : DOWNLOAD_LIMIT));
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[READ_CHUNK]);
    while (true) {
        Result<size_t> n = reader.read(chunk.get(), READ_CHUNK);
        if (!n.ok()) return fail("download failed (" + n.error() + ")");
        if (n.value() == 0) break;
        package.insert(package.end(), chunk.get(), chunk.get() + n.value());
        show_progress("Downloading", package.size(), total);
    }
    console_write("\n");
    return package;
}
