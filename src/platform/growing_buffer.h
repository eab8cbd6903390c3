// A byte buffer that grows in place. Address space for its whole capacity is reserved up front,
// without memory behind it; memory is committed in steps as the bytes arrive. So the buffer
// never moves and never copies its bytes into a larger block (which would hold both blocks for
// a moment), and it takes no more memory than its bytes plus one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/owned.h"
#include "base/result.h"

class GrowingBuffer {
public:
    // Memory is committed in steps of this size (the last step stops at the capacity).
    static constexpr size_t COMMIT_STEP = size_t{1} << 20;

    // Reserves address space for `capacity` bytes. Failure: the system's text.
    static Result<GrowingBuffer> reserve(size_t capacity);

    // No bytes and no room, as is a buffer that has been moved from. Moves hand the block
    // over; the buffer that holds it last gives the address space back.
    GrowingBuffer() = default;

    // Room for up to `count` more bytes right after the last one, at most up to the capacity,
    // with memory committed behind it. Failure: the system's text.
    Result<std::span<uint8_t>> room(size_t count);
    // Counts `count` bytes written into the room as the buffer's own.
    void grow(size_t count);

    const uint8_t* data() const { return block_.get().base; }
    size_t size() const { return block_.get().size; }
    bool empty() const { return size() == 0; }
    size_t capacity() const { return block_.get().capacity; }
    // Bytes of memory committed behind the buffer so far: never more than size() plus one
    // step, rounded up to the step.
    size_t committed() const { return block_.get().committed; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }

private:
    // The reservation together with its counts, as one value: its owner moves all of it at
    // once, leaves the empty value behind, and releases the reservation.
    struct Block {
        uint8_t* base = nullptr;
        size_t capacity = 0;
        size_t reserved = 0;  // the capacity rounded up to whole pages
        size_t committed = 0;
        size_t size = 0;
    };
    struct BlockTraits {
        using type = Block;
        static type empty() { return {}; }
        static bool valid(const type& block) { return block.base != nullptr; }
        static void release(const type& block);
    };

    // Stores new counts for the block held. The owner hands its value out only as a copy, so
    // the value is taken out (nothing is released) and the updated one put back.
    void update(const Block& block) {
        block_.release();
        block_.reset(block);
    }

    Owned<BlockTraits> block_;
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
