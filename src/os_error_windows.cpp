/*
 * Turns a Windows error code into the system's message in UTF-8, with trailing blanks and line
 * breaks trimmed, and adds the numeric code after it.
 */
#include <windows.h>

#include "os_error.h"
#include "text.h"

std::string os_error_text(uint32_t code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    // When the system has no text for the code, n is 0 and the result is only " (os error N)".
    if (n > 0 && buffer != nullptr) {
        message = utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
    }
    // The system allocated this buffer, so it goes back through LocalFree.
    if (buffer != nullptr) LocalFree(buffer);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r' ||
                                message.back() == '\n' || message.back() == '\t')) {
        message.pop_back();
    }
    return message + " (os error " + std::to_string(code) + ")";
}
