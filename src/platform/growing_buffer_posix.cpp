// Host twin of the growing buffer's system calls: an anonymous mapping without access, opened
// page range by page range. The pages take memory only once they are written.
#include <sys/mman.h>
#include <unistd.h>

#include "platform/growing_buffer.h"
#include "platform/os_error.h"

Result<uint8_t*> reserve_address_space(size_t size) {
    void* start = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (start == MAP_FAILED) return last_os_error();
    return static_cast<uint8_t*>(start);
}

Status commit_memory(uint8_t* start, size_t size) {
    if (::mprotect(start, size, PROT_READ | PROT_WRITE) != 0) return last_os_error();
    return success();
}

void release_address_space(uint8_t* start, size_t size) { ::munmap(start, size); }

size_t memory_page_size() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }
