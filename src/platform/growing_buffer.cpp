/*
 * Implements the growing buffer over one reserved address range. reserve rounds the capacity up to
 * whole pages. room commits memory ahead of the bytes in COMMIT_STEP steps. grow only counts bytes
 * the caller wrote into that room. Each change to the counts is copied out of the owner, edited
 * and put back through update.
 */
#include "platform/growing_buffer.h"

#include <algorithm>

namespace {

size_t round_up(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

void GrowingBuffer::BlockTraits::release(const Block& block) { release_address_space(block.base, block.reserved); }

Result<GrowingBuffer> GrowingBuffer::reserve(size_t capacity) {
    GrowingBuffer buffer;
    // Zero capacity reserves nothing; room on this buffer always gives zero bytes.
    if (capacity == 0) return buffer;
    Block block;
    block.reserved = round_up(capacity, memory_page_size());
    block.base = TRY(reserve_address_space(block.reserved));
    block.capacity = capacity;
    buffer.block_.reset(block);
    return buffer;
}

Result<std::span<uint8_t>> GrowingBuffer::room(size_t count) {
    Block block = block_.get();
    // Clamped to the capacity, so the room can be shorter than asked and is empty once the buffer
    // is full.
    size_t wanted = std::min(count, block.capacity - block.size);
    if (block.size + wanted > block.committed) {
        // Example: at size 0, asking for 10 bytes commits one 1 MiB step; the target never passes
        // reserved.
        size_t target = std::min(round_up(block.size + wanted, COMMIT_STEP), block.reserved);
        TRY(commit_memory(block.base + block.committed, target - block.committed));
        block.committed = target;
        update(block);
    }
    return std::span<uint8_t>(block.base + block.size, wanted);
}

void GrowingBuffer::grow(size_t count) {
    Block block = block_.get();
    block.size += count;
    update(block);
}
