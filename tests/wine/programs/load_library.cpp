// A plain program, with no manifest of its own and the system's usual DLL search: loads each
// DLL named on its command line with LoadLibraryW and prints the path it got, or "-".
#include <windows.h>

#include <cstdio>

#include "append_log.h"

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        HMODULE module = LoadLibraryW(argv[i]);
        wchar_t path[MAX_PATH * 4];
        DWORD n = module ? GetModuleFileNameW(module, path, sizeof(path) / sizeof(path[0])) : 0;
        std::printf("%s\n", module ? utf8(std::wstring(path, n)).c_str() : "-");
    }
    return 0;
}
