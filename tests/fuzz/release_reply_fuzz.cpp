// The version reply's text: the checks before parsing and the parse itself, as the query
// runs them on a body that passed the UTF-8 check (or was made valid by replacement).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "release_query.h"
#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text = is_valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes);
    Result<ReleaseInfo> release = parse_release_reply(text);
    if (release.ok() && !is_valid_utf8(release.value().version)) std::abort();
    return 0;
}
