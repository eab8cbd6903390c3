// The load configuration of the executable. Windows reads DependentLoadFlags when it resolves
// the program's static imports (Windows 10 1607 and later): only the system folder is
// searched, so a DLL of a system name beside the .exe, in a downloads folder or in the
// install folder, is never taken in place of the system's copy. Older systems ignore it.
//
// GNU ld leaves the header's load-configuration entry empty, so the build points it at this
// structure after linking (cmake/set_load_config.py, with the link map).
#include <windows.h>

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 load_config() {
    IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
    config.Size = sizeof config;
    // MinGW's headers call DependentLoadFlags, at offset 0x4E, Reserved1.
    config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
    return config;
}

}  // namespace

extern "C" constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = load_config();
