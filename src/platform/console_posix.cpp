// Host twin of the console layer: plain bytes on file descriptors 0 and 1.
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

void platform_write_stdout(std::string_view utf8) {
    while (!utf8.empty()) {
        ssize_t n = ::write(1, utf8.data(), utf8.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        utf8.remove_prefix(static_cast<size_t>(n));
    }
}

std::string console_read_line() {
    std::string line;
    char c;
    while (true) {
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line += c;
        if (c == '\n') break;
    }
    return line;
}

// A terminal's title is left as the user set it.
void platform_set_console_title(std::string_view) {}
