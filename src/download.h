// The package download: the Windows package, whole, into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "https/http_client.h"
#include "platform/growing_buffer.h"
#include "release_query.h"
#include "base/result.h"

constexpr uint64_t DOWNLOAD_LIMIT = 536'870'912;
constexpr size_t READ_CHUNK = 65'536;

// Downloads `server` followed by the release's download path, redrawing the "Downloading"
// progress line, and prints "\n" once the body is read. The bytes go straight from the
// connection into the package's memory, which grows in place up to DOWNLOAD_LIMIT. Failure:
// "download failed ({})".
Result<GrowingBuffer> download_package(const std::string& server, const ReleaseInfo& release);

// download_package with the body limit as a parameter: the program passes DOWNLOAD_LIMIT,
// tests a small one.
Result<GrowingBuffer> download_with_limit(const std::string& server, const ReleaseInfo& release, uint64_t limit);

// The reply's declared "content-length": an optional "+" and decimal digits within 64 bits;
// 0 when it is missing or anything else.
uint64_t content_length(const HttpResponse& response);
