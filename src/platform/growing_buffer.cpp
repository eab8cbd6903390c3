#include "platform/growing_buffer.h"

#include <algorithm>
#include <utility>

namespace {

size_t round_up(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

Result<GrowingBuffer> GrowingBuffer::reserve(size_t capacity) {
    GrowingBuffer buffer;
    if (capacity == 0) return buffer;
    buffer.reserved_ = round_up(capacity, memory_page_size());
    buffer.base_ = TRY(reserve_address_space(buffer.reserved_));
    buffer.capacity_ = capacity;
    return buffer;
}

GrowingBuffer::GrowingBuffer(GrowingBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      committed_(std::exchange(other.committed_, 0)),
      size_(std::exchange(other.size_, 0)) {}

GrowingBuffer& GrowingBuffer::operator=(GrowingBuffer&& other) noexcept {
    GrowingBuffer taken(std::move(other));  // this buffer's old block goes with it
    std::swap(base_, taken.base_);
    std::swap(capacity_, taken.capacity_);
    std::swap(reserved_, taken.reserved_);
    std::swap(committed_, taken.committed_);
    std::swap(size_, taken.size_);
    return *this;
}

GrowingBuffer::~GrowingBuffer() {
    if (base_ != nullptr) release_address_space(base_, reserved_);
}

Result<std::span<uint8_t>> GrowingBuffer::room(size_t count) {
    size_t wanted = std::min(count, capacity_ - size_);
    if (size_ + wanted > committed_) {
        size_t target = std::min(round_up(size_ + wanted, COMMIT_STEP), reserved_);
        TRY(commit_memory(base_ + committed_, target - committed_));
        committed_ = target;
    }
    return std::span<uint8_t>(base_ + size_, wanted);
}

void GrowingBuffer::grow(size_t count) { size_ += count; }
