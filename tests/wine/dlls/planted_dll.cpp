// Stands for a DLL that someone left beside the setup program under a system DLL's name: when
// a process loads it, it appends "<its own path>\t<the process's program>" to
// C:\planted-dll-log.txt. The tests copy it under every name they plant.
#include <windows.h>

#include "../programs/append_log.h"

static std::wstring module_path(HMODULE module) {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(module, path, sizeof(path) / sizeof(path[0]));
    return std::wstring(path, n);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        append_log(L"C:\\planted-dll-log.txt", utf8(module_path(self)) + "\t" + utf8(module_path(nullptr)) + "\n");
    }
    return TRUE;
}
