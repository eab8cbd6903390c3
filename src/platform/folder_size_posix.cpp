// Host twin of the folder size, for tests: symbolic links count as themselves.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "base/paths.h"
#include "platform/folder_size.h"

uint64_t dir_size(const std::string& folder) {
    if (folder.empty()) return 0;
    std::string root = folder;
    // Backslashes become slashes, so a path in the program's Windows form opens on the host.
    for (char& c : root) {
        if (is_separator(c)) c = '/';
    }
    // Folders still to list are kept on a vector rather than reached by recursion, so a deep tree
    // doesn't deepen the call stack.
    std::vector<std::string> to_visit{root};
    uint64_t total = 0;
    while (!to_visit.empty()) {
        std::string path = std::move(to_visit.back());
        to_visit.pop_back();
        DIR* listing = ::opendir(path.c_str());
        // A folder that can't be opened adds nothing, and the walk goes on with the rest.
        if (listing == nullptr) continue;
        while (dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            std::string child = path + "/" + entry->d_name;
            struct stat st;
            // lstat rather than stat, so a link to a folder counts its own size and is never
            // followed.
            if (::lstat(child.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                to_visit.push_back(child);
            } else {
                total += static_cast<uint64_t>(st.st_size);
            }
        }
        ::closedir(listing);
    }
    return total;
}
