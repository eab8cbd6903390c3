/*
 * Windows side of the process-level services, each a thin wrapper over one Win32 call. The
 * system's UTF-16 text is converted to UTF-8 on the way out. The environment and the executable
 * path use the exact conversion, so text holding an unpaired surrogate gives nullopt rather than a
 * changed string.
 */
#include <vector>

#include "platform/system.h"
#include "platform/win32.h"

void load_dlls_from_system_folder_only() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

std::optional<std::string> get_env(const char* name) {
    std::wstring wide_name = to_wide(name);
    const wchar_t* wname = wide_name.c_str();
    // The last error is cleared first, so a 0 from the call can be read by its error code alone.
    SetLastError(ERROR_SUCCESS);
    // With no buffer, the call returns the size it needs including the terminating NUL, for
    // instance 4 for a value of three characters.
    DWORD needed = GetEnvironmentVariableW(wname, nullptr, 0);
    if (needed == 0) {
        // Set but empty reads as 0 with no error.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::vector<wchar_t> buffer(needed);
    SetLastError(ERROR_SUCCESS);
    DWORD got = GetEnvironmentVariableW(wname, buffer.data(), needed);
    // On success got counts without the NUL, so got >= needed means the value grew between the two
    // calls.
    if ((got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) || got >= needed) return std::nullopt;
    return from_wide_exact(std::wstring_view(buffer.data(), got));
}

std::u16string raw_command_line() {
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr) return {};
    std::wstring_view text(line);
    return std::u16string(text.begin(), text.end());
}

std::optional<std::string> current_exe_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // n equal to the buffer size means the path was cut short. The buffer then doubles from
        // MAX_PATH (260) through 520, 1040 and so on up to 33280, the last size tried.
        if (n < buffer.size()) {
            return from_wide_exact(std::wstring_view(buffer.data(), n));
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

void sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }
