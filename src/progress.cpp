/*
 * Draws a progress line in place, but only when its rounded key changes. show_progress turns done
 * and total into a key (a whole percent, or whole MiB without a total), swaps it into the shared
 * LAST_PROGRESS, and builds and writes the line only when the old key differs.
 */
#include "progress.h"

#include <cstdio>

#include "platform/console.h"

// Starts at all ones so that a first call with a small key always draws.
std::atomic<uint64_t> LAST_PROGRESS{~uint64_t{0}};

namespace {

uint64_t progress_key(uint64_t done, uint64_t total) {
    // With a total, 3 of 8 gives 37; without one, 5,242,880 bytes gives 5.
    return total != 0 ? done * 100 / total : done >> 20;
}

}  // namespace

std::string progress_line(std::string_view label, uint64_t done, uint64_t total) {
    std::string line = "\r  ";
    line.append(label);
    char number[64];
    if (total != 0) {
        uint64_t percent = done * 100 / total;
        uint64_t shown = percent < 100 ? percent : 100;
        // Each of the 25 cells stands for 4 percent, so 37% fills 9 cells.
        uint64_t filled = shown / 4;
        line += " [";
        for (uint64_t i = 0; i < BAR_CELLS; ++i) line += i < filled ? "\u2588" : "\u2591";
        std::snprintf(number, sizeof number, "] %3u%%", static_cast<unsigned>(shown));
    } else {
        double mib = static_cast<double>(done) * (1.0 / 1048576.0);
        std::snprintf(number, sizeof number, " %.1f MB", mib);
    }
    line += number;
    return line;
}

void show_progress(std::string_view label, uint64_t done, uint64_t total) {
    uint64_t key = progress_key(done, total);
    // exchange stores the new key and returns the old one in one step, so two callers with the
    // same key draw only once.
    if (LAST_PROGRESS.exchange(key) == key) return;
    console_write(progress_line(label, done, total));
    console_flush();
}
