// Host twin of the error texts: the C library's message for an errno value.
#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

std::string os_error_text(uint32_t code) {
    return std::string(std::strerror(static_cast<int>(code))) + " (os error " + std::to_string(code) + ")";
}

Error last_os_error() { return os_error(static_cast<uint32_t>(errno)); }
