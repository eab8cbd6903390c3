/*
 * Gives the system's text for a Windows error code, and builds the error for the last failed call
 * from GetLastError.
 */
#include <memory>

#include "platform/os_error.h"
#include "platform/win32.h"

std::string os_error_text(uint32_t code) {
    wchar_t* raw = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    // The owner hands the buffer that FormatMessageW allocated to LocalFree on every path out,
    // including an empty message.
    std::unique_ptr<wchar_t, FreeWith<LocalFree>> buffer(raw);
    std::string message;
    if (n > 0 && buffer != nullptr) message = from_wide(std::wstring_view(buffer.get(), n));
    // Trailing spaces, tabs and line breaks are removed so the code suffix follows the text on the
    // same line.
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r' ||
                                message.back() == '\n' || message.back() == '\t')) {
        message.pop_back();
    }
    return message + " (os error " + std::to_string(code) + ")";
}

Error last_os_error() { return os_error(GetLastError()); }
