// The one progress line of a long phase, redrawn in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The key of the last progress call: a whole percentage, or whole MiB without a total.
extern std::atomic<uint64_t> LAST_PROGRESS;

constexpr int BAR_CELLS = 25;

// Draws "\r  {label} [bar] NNN%" (or "\r  {label} N.N MB" without a total) unless the key
// equals the last one, then flushes.
void show_progress(std::string_view label, uint64_t done, uint64_t total);

// The text one drawing prints, without the key check.
std::string progress_line(std::string_view label, uint64_t done, uint64_t total);
