// Runs the program's own download and unpacking on their own, for the benchmarks.
//
//   bench_driver download BASE PATH              download_package of BASE + PATH, to memory
//   bench_driver unpack PACKAGE.zip FOLDER       reads the file, then extract_package
//   bench_driver install BASE PATH FOLDER        download_package, then extract_package
//   bench_driver touch SIZE...                   the probe: fresh memory of each SIZE bytes
//
// With --stats FILE it appends one JSON line: the time of each phase, the memory committed
// behind the downloaded package, and every large allocation made while it ran (the entry
// buffers), counted by the operator new below. The probe's line holds its own times.
//
// The program holds the package, and each entry, whole in memory; a streaming tool never
// does. The probe times what that costs on the machine: fresh pages from the system, as the
// package buffer and an entry buffer get them, each written once.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "download.h"
#include "extract.h"
#include "release_query.h"

namespace {

// Allocations of at least this size are recorded; the program makes no others this large
// but the package buffer and the entry buffers.
constexpr size_t LARGE = 1 << 20;
constexpr int MAX_RECORDS = 4096;

struct Record {
    const char* phase;
    size_t size;
};
Record records[MAX_RECORDS];
int record_count = 0;
int dropped_records = 0;
const char* phase = "start";

void* allocate(size_t size) {
    if (size >= LARGE) {
        if (record_count < MAX_RECORDS) records[record_count++] = {phase, size};
        else ++dropped_records;
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool read_file(const char* path, std::vector<uint8_t>& out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_driver download BASE PATH [--stats FILE]\n"
                 "       bench_driver unpack PACKAGE.zip FOLDER [--stats FILE]\n"
                 "       bench_driver install BASE PATH FOLDER [--stats FILE]\n"
                 "       bench_driver touch SIZE... [--stats FILE]\n");
    return 2;
}

// The probe: maps fresh anonymous memory of each size and writes one byte to every page, so
// the system finds, zeroes and maps each page once. touch_s runs from the first mapping to
// the last page written; release_s is the unmapping that follows (the process's exit pays
// that for the program, so it is shown but not counted).
int touch(const std::vector<std::string>& size_args, const std::string& stats_path) {
    std::vector<size_t> sizes;
    for (const std::string& arg : size_args) {
        char* end = nullptr;
        unsigned long long size = std::strtoull(arg.c_str(), &end, 10);
        if (arg.empty() || *end != '\0' || size == 0) return usage();
        sizes.push_back(static_cast<size_t>(size));
    }
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<volatile uint8_t*> blocks;
    auto start = std::chrono::steady_clock::now();
    for (size_t size : sizes) {
        void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            std::perror("bench_driver: mmap");
            return 1;
        }
        auto* bytes = static_cast<volatile uint8_t*>(block);
        for (size_t at = 0; at < size; at += page) bytes[at] = 1;
        blocks.push_back(bytes);
    }
    double touch_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sizes.size(); ++i) ::munmap(const_cast<uint8_t*>(blocks[i]), sizes[i]);
    double release_s = seconds_since(start);

    if (!stats_path.empty()) {
        FILE* f = std::fopen(stats_path.c_str(), "a");
        if (f == nullptr) {
            std::perror(stats_path.c_str());
            return 1;
        }
        std::fprintf(f, "{\"mode\": \"touch\", \"sizes\": [");
        for (size_t i = 0; i < sizes.size(); ++i) std::fprintf(f, "%s%zu", i ? ", " : "", sizes[i]);
        std::fprintf(f, "], \"page\": %zu, \"touch_s\": %.6f, \"release_s\": %.6f}\n", page, touch_s, release_s);
        std::fclose(f);
    }
    return 0;
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string stats_path;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--stats") {
            stats_path = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            break;
        }
    }
    if (args.empty()) return usage();
    const std::string mode = args[0];
    if (mode == "touch") {
        if (args.size() < 2) return usage();
        return touch(std::vector<std::string>(args.begin() + 1, args.end()), stats_path);
    }
    double read_s = -1, download_s = -1, unpack_s = -1;
    size_t package_size = 0, package_committed = 0;
    GrowingBuffer downloaded;
    std::vector<uint8_t> read_bytes;
    std::span<const uint8_t> package;

    if (mode == "download" || mode == "install") {
        if (args.size() != (mode == "download" ? 3u : 4u)) return usage();
        phase = "download";
        auto start = std::chrono::steady_clock::now();
        Result<GrowingBuffer> got = download_package(args[1], ReleaseInfo{"", args[2]});
        download_s = seconds_since(start);
        if (!got.ok()) {
            std::fprintf(stderr, "bench_driver: %s\n", got.error().c_str());
            return 1;
        }
        downloaded = std::move(got.value());
        package = downloaded;
        package_committed = downloaded.committed();
    } else if (mode == "unpack") {
        if (args.size() != 3) return usage();
        phase = "read";
        auto start = std::chrono::steady_clock::now();
        if (!read_file(args[1].c_str(), read_bytes)) {
            std::perror(args[1].c_str());
            return 1;
        }
        read_s = seconds_since(start);
        package = read_bytes;
    } else {
        return usage();
    }
    package_size = package.size();

    if (mode == "unpack" || mode == "install") {
        phase = "unpack";
        auto start = std::chrono::steady_clock::now();
        Status done = extract_package(package, args.back());
        unpack_s = seconds_since(start);
        if (!done.ok()) {
            std::fprintf(stderr, "bench_driver: %s\n", done.error().c_str());
            return 1;
        }
    }
    phase = "end";

    if (!stats_path.empty()) {
        FILE* f = std::fopen(stats_path.c_str(), "a");
        if (f == nullptr) {
            std::perror(stats_path.c_str());
            return 1;
        }
        std::fprintf(f, "{\"mode\": \"%s\", \"read_s\": %.6f, \"download_s\": %.6f, \"unpack_s\": %.6f, "
                     "\"package_size\": %zu, \"package_committed\": %zu, \"dropped\": %d, \"large_allocations\": [",
                     mode.c_str(), read_s, download_s, unpack_s, package_size, package_committed, dropped_records);
        for (int i = 0; i < record_count; ++i) {
            std::fprintf(f, "%s[\"%s\", %zu]", i ? ", " : "", records[i].phase, records[i].size);
        }
        std::fprintf(f, "]}\n");
        std::fclose(f);
    }
    return 0;
}
