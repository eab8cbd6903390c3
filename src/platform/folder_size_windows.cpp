#include <cwchar>
#include <vector>

#include "base/paths.h"
#include "platform/folder_size.h"
#include "platform/win32.h"

namespace {

// Symbolic links and junctions carry the name-surrogate bit in their reparse tag.
bool is_name_surrogate(const WIN32_FIND_DATAW& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(entry.dwReserved0);
}

}  // namespace

uint64_t dir_size(const std::string& folder) {
    if (folder.empty()) return 0;
    // Folders still to list, each held with the separator that a name in it follows. The
    // program's path join (paths.h) gives the first; below it each name from a listing is
    // appended in the UTF-16 the system gave, so that it goes back exactly as it came. A list
    // instead of one nested call per level keeps the stack flat however deep the tree.
    std::vector<std::wstring> to_visit{to_wide(path_join(folder, ""))};
    uint64_t total = 0;
    while (!to_visit.empty()) {
        std::wstring prefix = std::move(to_visit.back());
        to_visit.pop_back();
        WIN32_FIND_DATAW entry;
        FindHandle listing(FindFirstFileExW((prefix + L"*").c_str(), FindExInfoBasic, &entry,
                                            FindExSearchNameMatch, nullptr, 0));
        if (!listing) continue;
        do {
            if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !is_name_surrogate(entry)) {
                to_visit.push_back(prefix + entry.cFileName + L"\\");
            } else {
                total += (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
            }
        } while (FindNextFileW(listing.get(), &entry));
        // Whatever stopped the listing, the end or a failure, that folder's count ends here.
    }
    return total;
}
