/*
 * Windows process services: environment variables, the raw UTF-16 command line, the executable's
 * path, sleeping and exiting. Text from the system goes through text.h's converters by reading the
 * wchar_t buffers as char16_t, both being 16-bit on Windows.
 */
#include <windows.h>

#include <vector>

#include "console.h"
#include "platform.h"
#include "text.h"

std::optional<std::string> get_env(const char* name) {
    std::u16string wide_name = utf8_to_utf16(name);
    const auto* wname = reinterpret_cast<const wchar_t*>(wide_name.c_str());
    SetLastError(ERROR_SUCCESS);
    // Without a buffer, the call returns the size needed including the NUL, so a three-character
    // value gives 4.
    DWORD needed = GetEnvironmentVariableW(wname, nullptr, 0);
    if (needed == 0) {
        // Set but empty reads as 0 with no error.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::vector<wchar_t> buffer(needed);
    SetLastError(ERROR_SUCCESS);
    DWORD got = GetEnvironmentVariableW(wname, buffer.data(), needed);
    // A successful read counts without the NUL, so got >= needed means the variable grew between
    // the two calls.
    if ((got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) || got >= needed) return std::nullopt;
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), got));
}

std::u16string raw_command_line() {
    const wchar_t* line = GetCommandLineW();
    return line ? std::u16string(reinterpret_cast<const char16_t*>(line)) : std::u16string();
}

std::optional<std::string> current_exe_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // n equal to the buffer size means truncation. The buffer doubles from 260, and the last
        // size tried is 33280.
        if (n < buffer.size()) {
            return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), n));
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

void sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }

// console_flush runs first because ExitProcess ends the process at once, without returning to the
// caller.
void exit_process(int code) {
    console_flush();
    ExitProcess(static_cast<UINT>(code));
}
