// A byte buffer that grows in place. Address space for its whole capacity is reserved up front,
// without memory behind it; memory is committed in steps as the bytes arrive. So the buffer
// never moves and never copies its bytes into a larger block (which would hold both blocks for
// a moment), and it takes no more memory than its bytes plus one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

class GrowingBuffer {
public:
    // Memory is committed in steps of this size (the last step stops at the capacity).
    static constexpr size_t COMMIT_STEP = size_t{1} << 20;

    // Reserves address space for `capacity` bytes. Failure: the system's text.
    static Result<GrowingBuffer> reserve(size_t capacity);

    GrowingBuffer() = default;  // no bytes and no room
    GrowingBuffer(GrowingBuffer&& other) noexcept;
    GrowingBuffer& operator=(GrowingBuffer&& other) noexcept;
    GrowingBuffer(const GrowingBuffer&) = delete;
    GrowingBuffer& operator=(const GrowingBuffer&) = delete;
    ~GrowingBuffer();

    // Room for up to `count` more bytes right after the last one, at most up to the capacity,
    // with memory committed behind it. Failure: the system's text.
    Result<std::span<uint8_t>> room(size_t count);
    // Counts `count` bytes written into the room as the buffer's own.
    void grow(size_t count);

    const uint8_t* data() const { return base_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    // Bytes of memory committed behind the buffer so far: never more than size() plus one
    // step, rounded up to the step.
    size_t committed() const { return committed_; }
    const uint8_t* begin() const { return base_; }
    const uint8_t* end() const { return base_ + size_; }

private:
    uint8_t* base_ = nullptr;
    size_t capacity_ = 0;
    size_t reserved_ = 0;  // the capacity rounded up to whole pages
    size_t committed_ = 0;
    size_t size_ = 0;
};

// The system calls under the buffer, in growing_buffer_windows.cpp and its host twin.
// Reserves `size` bytes of address space (a whole number of pages) with no memory behind it.
Result<uint8_t*> reserve_address_space(size_t size);
// Puts zero-filled memory behind [start, start + size) of a reservation (whole pages).
Status commit_memory(uint8_t* start, size_t size);
// Gives the whole reservation back.
void release_address_space(uint8_t* start, size_t size);
// The size of a page, the unit of reserving and committing.
size_t memory_page_size();
