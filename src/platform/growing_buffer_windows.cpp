// The growing buffer's system calls on Windows: a reservation of address space, committed page
// range by page range. Committed pages count against the commit limit but take physical memory
// only once they are written.
#include "platform/growing_buffer.h"
#include "platform/os_error.h"
#include "platform/win32.h"

Result<uint8_t*> reserve_address_space(size_t size) {
    void* start = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (start == nullptr) return last_os_error();
    return static_cast<uint8_t*>(start);
}

Status commit_memory(uint8_t* start, size_t size) {
    if (::VirtualAlloc(start, size, MEM_COMMIT, PAGE_READWRITE) == nullptr) return last_os_error();
    return success();
}

void release_address_space(uint8_t* start, size_t) { ::VirtualFree(start, 0, MEM_RELEASE); }

size_t memory_page_size() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}
