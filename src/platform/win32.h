// The Windows side's own toolkit: owners for handles and text in the system's UTF-16. Only
// *_windows.cpp files include it, so that <windows.h> stays out of the shared headers.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/owned.h"
#include "base/text.h"

// A kernel handle closed with CloseHandle. Calls that fail give either null or
// INVALID_HANDLE_VALUE, depending on the call, so neither counts as a handle.
struct HandleTraits {
    using type = HANDLE;
    static type empty() { return nullptr; }
    static bool valid(type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void release(type h) { CloseHandle(h); }
};
using Handle = Owned<HandleTraits>;

// A folder listing from FindFirstFileExW, which must be ended with FindClose, not CloseHandle.
struct FindHandleTraits {
    using type = HANDLE;
    static type empty() { return INVALID_HANDLE_VALUE; }
    static bool valid(type h) { return h != INVALID_HANDLE_VALUE; }
    static void release(type h) { FindClose(h); }
};
using FindHandle = Owned<FindHandleTraits>;

// The conversions between the program's UTF-8 and the system's UTF-16. They use the
// portable converters of text.h, so that the rules for invalid input are the ones the host
// tests check: each invalid UTF-8 sequence becomes U+FFFD, and so does each unpaired
// surrogate from the system (the lossy direction).
static_assert(sizeof(wchar_t) == sizeof(char16_t), "the system's text is UTF-16");

inline std::wstring to_wide(std::string_view utf8) {
    std::u16string text = utf8_to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

inline std::string from_wide(std::wstring_view text) {
    return utf16_to_utf8_lossy(std::u16string(text.begin(), text.end()));
}

// As from_wide, but nullopt when the text holds an unpaired surrogate: for values such as a
// path from the environment, where a replaced character would name another file.
inline std::optional<std::string> from_wide_exact(std::wstring_view text) {
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}
