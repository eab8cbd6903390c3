#include <cwchar>
#include <vector>

#include "platform/folder_size.h"
#include "platform/win32.h"

namespace {

bool is_bare_drive(const std::wstring& path) {
    return path.size() == 2 && path[1] == L':' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// The program's path join, on UTF-16 text so that names read from a listing go back to
// the system exactly as they came.
std::wstring join(const std::wstring& path, const wchar_t* name) {
    std::wstring joined = path;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/' && !is_bare_drive(path)) joined += L'\\';
    joined += name;
    return joined;
}

// Symbolic links and junctions carry the name-surrogate bit in their reparse tag.
bool is_name_surrogate(const WIN32_FIND_DATAW& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(entry.dwReserved0);
}

}  // namespace

uint64_t dir_size(const std::string& folder) {
    if (folder.empty()) return 0;
    // Folders still to list; a list instead of one nested call per level keeps the stack
    // flat however deep the tree.
    std::vector<std::wstring> to_visit{to_wide(folder)};
    uint64_t total = 0;
    while (!to_visit.empty()) {
        std::wstring path = std::move(to_visit.back());
        to_visit.pop_back();
        WIN32_FIND_DATAW entry;
        FindHandle listing(FindFirstFileExW(join(path, L"*").c_str(), FindExInfoBasic, &entry,
                                            FindExSearchNameMatch, nullptr, 0));
        if (!listing) continue;
        do {
            if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !is_name_surrogate(entry)) {
                to_visit.push_back(join(path, entry.cFileName));
            } else {
                total += (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
            }
        } while (FindNextFileW(listing.get(), &entry));
        // Whatever stopped the listing, the end or a failure, that folder's count ends here.
    }
    return total;
}
