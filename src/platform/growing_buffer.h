// A byte buffer that grows in place. Address space for its whole capacity is reserved up front,
// without memory behind it, and memory is committed in steps as the bytes arrive. So the buffer
// never moves and never copies its bytes into a larger block (which would hold both blocks for
// a moment), and it takes no more memory than its bytes and a few steps ahead of them.
//
// The first write to a fresh page costs the system a fault and a page of zeros, about as much
// as receiving and decrypting the bytes that fill it. A helper thread therefore commits and
// touches the memory a few steps ahead of the bytes, so that the writer finds it ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "result.h"

class GrowingBuffer {
public:
    // Memory is committed in steps of this size (the last step stops at the capacity).
    static constexpr size_t COMMIT_STEP = size_t{1} << 20;
    // How far ahead of the bytes the helper makes memory ready.
    static constexpr size_t READY_AHEAD = 4 * COMMIT_STEP;

    // Reserves address space for `capacity` bytes. Failure: the system's text.
    static Result<GrowingBuffer> reserve(size_t capacity);

    GrowingBuffer();  // no bytes and no room
    GrowingBuffer(GrowingBuffer&& other) noexcept;
    GrowingBuffer& operator=(GrowingBuffer&& other) noexcept;
    ~GrowingBuffer();

    // Room for up to `count` more bytes right after the last one, at most up to the capacity,
    // with memory behind it. Failure: the system's text, when it refuses the memory.
    Result<std::span<uint8_t>> room(size_t count);
    // Counts `count` bytes written into the room as the buffer's own.
    void grow(size_t count);

    const uint8_t* data() const;
    size_t size() const;
    bool empty() const { return size() == 0; }
    size_t capacity() const;
    // Bytes of memory committed (and touched) behind the buffer so far: less than the end of
    // the room last asked for plus READY_AHEAD plus one step.
    size_t committed() const;
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }

private:
    struct Block;  // the reservation, shared with the helper thread
    std::unique_ptr<Block> block_;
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
