/*
 * Holds written text in one process-wide string and passes it to the platform writer when a line
 * feed arrives or on a flush.
 */
#include "platform/console.h"

namespace {

std::string& pending() {
    static std::string buffer;
    return buffer;
}

}  // namespace

void console_write(std::string_view text) {
    std::string& buffer = pending();
    buffer.append(text);
    // The whole buffer is written, including any text after this call's last line feed.
    if (text.find('\n') != std::string_view::npos) console_flush();
}

void console_flush() {
    std::string& buffer = pending();
    if (buffer.empty()) return;
    platform_write_stdout(buffer);
    buffer.clear();
}
