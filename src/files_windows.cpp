/*
 * Carries out file-system steps for UTF-8 paths through the wide Win32 calls. Each path is
 * converted with utf8_to_utf16, and each failure becomes an Error whose text comes from
 * os_error_text: the system's message with its code. create_dir_all builds missing parents by
 * calling itself on the part before the last separator.
 */
#include <windows.h>

#include "files.h"
#include "text.h"

namespace {

// wchar_t is 16 bits on Windows, so each UTF-16 unit copies over unchanged.
std::wstring wide(const std::string& utf8) {
    std::u16string w = utf8_to_utf16(utf8);
    return std::wstring(w.begin(), w.end());
}

// Must run right after the failing call, before another call can change the thread's last error.
Status last_error() { return fail(os_error_text(GetLastError())); }

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_dir(const std::wstring& path) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string os_error_text(uint32_t code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and writes its address through the pointer passed as the
    // buffer argument; LocalFree releases it.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (n > 0 && buffer != nullptr) {
        message = utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
    }
    if (buffer != nullptr) LocalFree(buffer);
    // System messages end in a line break, which is removed before the code is appended as "{text}
    // (os error {code})".
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r' ||
                                message.back() == '\n' || message.back() == '\t')) {
        message.pop_back();
    }
    return message + " (os error " + std::to_string(code) + ")";
}

Status create_dir_all(const std::string& path) {
    std::wstring w = wide(path);
    while (!w.empty() && is_separator(w.back())) w.pop_back();
    if (w.empty() || is_dir(w)) return success();
    if (CreateDirectoryW(w.c_str(), nullptr)) return success();
    DWORD err = GetLastError();
    // The folder may have been made meanwhile by another thread or process; a file of that name
    // still fails.
    if (err == ERROR_ALREADY_EXISTS && is_dir(w)) return success();
    if (err != ERROR_PATH_NOT_FOUND) return fail(os_error_text(err));
    // Create the parent first, then try again.
    size_t cut = w.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return fail(os_error_text(err));
    std::u16string parent16(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(cut));
    Status parent = create_dir_all(utf16_to_utf8_lossy(parent16));
    if (!parent.ok()) return parent;
    if (CreateDirectoryW(w.c_str(), nullptr)) return success();
    err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && is_dir(w)) return success();
    return fail(os_error_text(err));
}

Status write_whole_file(const std::string& path, std::span<const uint8_t> bytes) {
    // CREATE_ALWAYS replaces an existing file, and FILE_SHARE_READ lets others read it while it is
    // written.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // WriteFile takes a 32-bit count, so at most 1 GiB goes per call and the loop advances by
        // the bytes actually written.
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr)) {
            // The error is taken before CloseHandle, which could change it.
            Status failed = last_error();
            CloseHandle(file);
            return failed;
        }
        p += written;
        left -= written;
    }
    if (!CloseHandle(file)) return last_error();
    return success();
}

Status copy_file_replace(const std::string& from, const std::string& to) {
    // FALSE lets the copy overwrite an existing destination.
    if (!CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE)) return last_error();
    return success();
}

Status delete_file(const std::string& path) {
    if (!DeleteFileW(wide(path).c_str())) return last_error();
    return success();
}

bool path_exists(const std::string& path) {
    // Any failure to read attributes, access denied included, counts as not existing.
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
