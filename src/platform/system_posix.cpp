// Host twin of the process-level services.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/system.h"
#include "base/text.h"

void load_dlls_from_system_folder_only() {}

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and a value that is not UTF-8 both come back as nullopt, so a caller can't
    // tell them apart.
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The host has no UTF-16 command line to give, so this is always empty.
std::u16string raw_command_line() { return {}; }

std::optional<std::string> current_exe_path() {
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the string is sized by n alone.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

void sleep_ms(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
