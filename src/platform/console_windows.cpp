#include "platform/console.h"
#include "platform/win32.h"

namespace {

bool is_console(HANDLE h) {
    DWORD mode;
    return HandleTraits::valid(h) && GetConsoleMode(h, &mode);
}

}  // namespace

void platform_write_stdout(std::string_view utf8) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!HandleTraits::valid(out)) return;
    // A console on another code page gets UTF-16 so that block characters show as themselves;
    // files, pipes and UTF-8 consoles get the bytes unchanged.
    if (is_console(out) && GetConsoleOutputCP() != CP_UTF8) {
        std::wstring wide = to_wide(utf8);
        const wchar_t* p = wide.data();
        size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
            if (!WriteConsoleW(out, p, chunk, &written, nullptr) || written == 0) return;
            p += written;
            left -= written;
        }
        return;
    }
    while (!utf8.empty()) {
        DWORD written = 0;
        DWORD chunk = utf8.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(utf8.size());
        if (!WriteFile(out, utf8.data(), chunk, &written, nullptr) || written == 0) return;
        utf8.remove_prefix(written);
    }
}

std::string console_read_line() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!HandleTraits::valid(in)) return {};
    if (is_console(in)) {
        std::wstring line;
        wchar_t c;
        DWORD got = 0;
        while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1) {
            line += c;
            if (c == L'\n') break;
        }
        return from_wide(line);
    }
    // Byte by byte, so that nothing after the line is taken from a pipe or file.
    std::string line;
    char c;
    DWORD got = 0;
    while (ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

void platform_set_console_title(std::string_view utf8) {
    (void)SetConsoleTitleW(to_wide(utf8).c_str());
}
