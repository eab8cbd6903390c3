// Host twin of the file-system layer, for tests. Paths arrive in the program's Windows form;
// a backslash is taken as a separator here, as it is there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/posix_fd.h"

namespace {

// Windows resolves "." and ".." in a path by its text before it looks at the disk, so a\..\b
// names b even when a does not exist; the same happens here.
std::string native(const std::string& path) {
    if (path.empty()) return path;
    const bool absolute = is_separator(path[0]);
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t cut = 0;
        while (cut < rest.size() && !is_separator(rest[cut])) ++cut;
        std::string_view part = rest.substr(0, cut);
        rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute) continue;
        }
        parts.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (std::string_view part : parts) {
        if (!result.empty() && result.back() != '/') result += '/';
        result.append(part);
    }
    return result.empty() ? "." : result;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status create_dir_all(const std::string& path) {
    std::string p = native(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || is_dir(p)) return success();
    if (::mkdir(p.c_str(), 0777) == 0) return success();
    if (errno == EEXIST && is_dir(p)) return success();
    if (errno != ENOENT) return last_os_error();
    size_t cut = p.find_last_of('/');
    if (cut == std::string::npos || cut == 0) return last_os_error();
    TRY(create_dir_all(p.substr(0, cut)));
    if (::mkdir(p.c_str(), 0777) == 0 || (errno == EEXIST && is_dir(p))) return success();
    return last_os_error();
}

Status write_whole_file(const std::string& path, std::span<const uint8_t> bytes) {
    Fd fd(::open(native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return last_os_error();
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_os_error();
        p += n;
        left -= static_cast<size_t>(n);
    }
    // As on Windows, a failed close after writing is reported, so it is made by hand.
    if (::close(fd.release()) != 0) return last_os_error();
    return success();
}

Status copy_file_replace(const std::string& from, const std::string& to) {
    std::string data;
    {
        Fd in(::open(native(from).c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) return last_os_error();
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(in.get(), buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
        if (n < 0) return last_os_error();
    }
    return write_whole_file(to, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Status delete_file(const std::string& path) {
    if (::unlink(native(path).c_str()) != 0) return last_os_error();
    return success();
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(native(path).c_str(), &st) == 0;
}
