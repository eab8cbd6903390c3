#include <vector>

#include "base/paths.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/win32.h"

namespace {

bool is_dir(const wchar_t* path) {
    DWORD attrs = GetFileAttributesW(path);
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring full_path(const std::wstring& path) {
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full;
}

// The path as the file-system calls get it. From 248 characters on (where folder creation
// stops, leaving room for an 8.3 name) the classic Win32 forms fail, so such a path goes in
// its verbatim form: \\?\ before the full path, which the system resolves first just as it
// would resolve the path itself (slashes, "." and "..").
std::wstring native_path(const std::string& path) {
    std::wstring w = to_wide(path);
    if (w.size() < 248) return w;
    if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\??\\") || w.starts_with(L"\\\\.\\")) return w;
    std::wstring full = full_path(w);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;  // a device name
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// root_length (paths.h) of a path in the system's UTF-16, counted in UTF-16 units. A root
// ends at an ASCII character or at the end of the path, and ASCII is one unit in both forms,
// so its UTF-8 text widens to exactly the units that the root spans.
size_t wide_root_length(const std::wstring& path) {
    const std::string utf8 = from_wide(path);
    return to_wide(std::string_view(utf8).substr(0, root_length(utf8))).size();
}

// Runs `call` on the first `length` characters of `path`, which it ends in place for the
// moment; no copy is made.
template <class Call>
auto with_prefix(std::wstring& path, size_t length, Call call) {
    wchar_t kept = path[length];
    path[length] = L'\0';
    auto result = call(path.c_str());
    path[length] = kept;
    return result;
}

}  // namespace

Status create_dir_all(const std::string& path) {
    std::wstring w = native_path(path);
    const size_t root = wide_root_length(w);
    size_t end = w.size();
    while (end > root && is_separator(w[end - 1])) --end;
    if (end <= root) return success();
    w.resize(end);

    // Walk up to the deepest folder that exists, noting where each missing level ends, then
    // create those from the top down. Neither recursion nor copies: a hostile entry name can
    // hold thousands of levels.
    std::vector<size_t> missing;
    for (size_t level = end; level > root;) {
        if (with_prefix(w, level, is_dir)) break;
        missing.push_back(level);
        while (level > root && !is_separator(w[level - 1])) --level;
        while (level > root && is_separator(w[level - 1])) --level;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        DWORD error = with_prefix(w, *level, [](const wchar_t* folder) -> DWORD {
            if (CreateDirectoryW(folder, nullptr)) return ERROR_SUCCESS;
            DWORD code = GetLastError();
            return code == ERROR_ALREADY_EXISTS && is_dir(folder) ? ERROR_SUCCESS : code;
        });
        if (error != ERROR_SUCCESS) return os_error(error);
    }
    return success();
}

Status write_whole_file(const std::string& path, std::span<const uint8_t> bytes) {
    Handle file(CreateFileW(native_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_os_error();
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.get(), p, chunk, &written, nullptr)) return last_os_error();
        // A disk file never does this; don't spin if something else does.
        if (written == 0) return os_error(ERROR_WRITE_FAULT);
        p += written;
        left -= written;
    }
    // Closing can be where a failed write shows (a full disk, a lost network share), so this
    // one close is made by hand, to report its error, which the owner's close would drop.
    if (!CloseHandle(file.release())) return last_os_error();
    return success();
}

Status copy_file_replace(const std::string& from, const std::string& to) {
    if (!CopyFileW(native_path(from).c_str(), native_path(to).c_str(), FALSE)) return last_os_error();
    return success();
}

Status delete_file(const std::string& path) {
    if (!DeleteFileW(native_path(path).c_str())) return last_os_error();
    return success();
}

bool path_exists(const std::string& path) {
    return GetFileAttributesW(native_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
