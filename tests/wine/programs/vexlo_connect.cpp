// Stand-in app for test packages: appends its command line and its working folder, one line
// each, to launch-log.txt beside its own executable, then runs until it is ended.
#include <windows.h>

#include <string>

#include "append_log.h"

int wmain() {
    wchar_t exe[32768];
    DWORD n = GetModuleFileNameW(nullptr, exe, sizeof exe / sizeof exe[0]);
    std::wstring log(exe, n);
    log = log.substr(0, log.find_last_of(L'\\') + 1) + L"launch-log.txt";
    wchar_t cwd[32768];
    DWORD m = GetCurrentDirectoryW(sizeof cwd / sizeof cwd[0], cwd);
    std::string text = utf8(GetCommandLineW()) + "\n" + utf8(std::wstring(cwd, m)) + "\n";
    append_log(log, text);
    Sleep(INFINITE);
    return 0;
}
