// Stand-in app for test packages: appends its command line and its working folder, one line
// each, to launch-log.txt beside its own executable, then runs until it is ended.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain() {
    wchar_t exe[32768];
    DWORD n = GetModuleFileNameW(nullptr, exe, sizeof exe / sizeof exe[0]);
    std::wstring log(exe, n);
    log = log.substr(0, log.find_last_of(L'\\') + 1) + L"launch-log.txt";
    wchar_t cwd[32768];
    DWORD m = GetCurrentDirectoryW(sizeof cwd / sizeof cwd[0], cwd);
    std::string text = utf8(GetCommandLineW()) + "\n" + utf8(std::wstring(cwd, m)) + "\n";
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }
    Sleep(INFINITE);
    return 0;
}
