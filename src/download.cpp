#include "download.h"

#include <span>

#include "platform/console.h"
#include "progress.h"

namespace {

// The request, then the body, one read at a time, straight into the package's memory.
Result<GrowingBuffer> fetch_package(const std::string& url, uint64_t limit) {
    HttpResponse response = TRY(http_get(url));
    uint64_t total = content_length(response);
    HttpBodyReader reader = open_body(response, limit);
    // Room for one byte beyond the limit: a read at the limit must be able to ask for one more
    // byte, which the body reader then refuses.
    GrowingBuffer package = TRY(GrowingBuffer::reserve(static_cast<size_t>(limit) + 1));
    while (true) {
        std::span<uint8_t> room = TRY(package.room(READ_CHUNK));
        size_t n = TRY(reader.read(room.data(), room.size()));
        package.grow(n);
        // A declared length counts the bytes on the wire, encoded ones for a gzip-encoded
        // reply: the bar counts the same, so that it ends at 100% as the body ends. The last
        // read of a gzip reply may bring only the trailer, which decodes to nothing: the line
        // is drawn all the same once the declared length has arrived.
        uint64_t done = total != 0 ? reader.received() : package.size();
        if (n != 0 || (total != 0 && done >= total)) show_progress("Downloading", done, total);
        if (n == 0) break;
    }
    return package;
}

}  // namespace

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

Result<GrowingBuffer> download_with_limit(const std::string& server, const ReleaseInfo& release, uint64_t limit) {
    Result<GrowingBuffer> package = fetch_package(server + release.download_path, limit);
    if (!package.ok()) return fail("download failed (" + package.error() + ")");
    console_write("\n");
    return package;
}

Result<GrowingBuffer> download_package(const std::string& server, const ReleaseInfo& release) {
    return download_with_limit(server, release, DOWNLOAD_LIMIT);
}
