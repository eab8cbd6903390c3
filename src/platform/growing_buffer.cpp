#include "platform/growing_buffer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace {

size_t round_up(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

// The writer owns the bytes below `ready`; the helper owns the memory from `ready` on, which it
// commits and touches one step at a time before it raises `ready` past it.
struct GrowingBuffer::Block {
    uint8_t* base = nullptr;
    size_t capacity = 0;
    size_t reserved = 0;  // the capacity rounded up to whole pages
    size_t page = 0;
    size_t size = 0;      // the writer's own
    size_t asked = 0;     // the writer's own: the last `wanted` it set
    std::atomic<size_t> ready{0};

    std::mutex mutex;
    std::condition_variable changed;
    size_t wanted = 0;              // how far the helper is to make memory ready
    bool stopping = false;
    std::optional<Error> failure;   // the commit that the system refused
    std::thread helper;
    bool inline_only = false;       // no helper thread could be started

    ~Block() {
        if (helper.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stopping = true;
            }
            changed.notify_all();
            helper.join();
        }
        if (base != nullptr) release_address_space(base, reserved);
    }

    // Commits [from, to) and writes to each of its pages, so that the system provides them now.
    Status make_ready(size_t from, size_t to) const {
        TRY(commit_memory(base + from, to - from));
        for (size_t at = from; at < to; at += page) base[at] = 0;
        return success();
    }

    // The helper thread: makes memory ready step by step up to `wanted`.
    void prepare_ahead() {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            changed.wait(lock, [this] { return stopping || wanted > ready.load(std::memory_order_relaxed); });
            if (stopping) return;
            size_t from = ready.load(std::memory_order_relaxed);
            size_t to = std::min(from + COMMIT_STEP, reserved);
            lock.unlock();
            Status made = make_ready(from, to);
            lock.lock();
            if (!made.ok()) {
                failure = made.take_error();
                changed.notify_all();
                return;
            }
            ready.store(to, std::memory_order_release);
            changed.notify_all();
        }
    }

    // Asks the helper to keep memory ready up to `end`, and waits until it is ready up to
    // `need`. Without a helper, makes it ready here.
    Status ready_up_to(size_t need, size_t end) {
        end = std::min(round_up(end, COMMIT_STEP), reserved);
        asked = end;
        if (!helper.joinable() && !inline_only) {
            try {
                helper = std::thread([this] { prepare_ahead(); });
            } catch (const std::system_error&) {
                inline_only = true;
            }
        }
        if (inline_only) {
            size_t from = ready.load(std::memory_order_relaxed);
            if (need <= from) return success();
            size_t to = std::min(round_up(need, COMMIT_STEP), reserved);
            TRY(make_ready(from, to));
            ready.store(to, std::memory_order_relaxed);
            return success();
        }
        std::unique_lock<std::mutex> lock(mutex);
        wanted = std::max(wanted, end);
        changed.notify_all();
        changed.wait(lock, [this, need] { return failure || ready.load(std::memory_order_acquire) >= need; });
        if (ready.load(std::memory_order_acquire) >= need) return success();
        return *failure;
    }
};

Result<GrowingBuffer> GrowingBuffer::reserve(size_t capacity) {
    GrowingBuffer buffer;
    if (capacity == 0) return buffer;
    Block& b = *buffer.block_;
    b.page = memory_page_size();
    b.reserved = round_up(capacity, b.page);
    b.base = TRY(reserve_address_space(b.reserved));
    b.capacity = capacity;
    return buffer;
}

GrowingBuffer::GrowingBuffer() : block_(std::make_unique<Block>()) {}
GrowingBuffer::GrowingBuffer(GrowingBuffer&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
GrowingBuffer& GrowingBuffer::operator=(GrowingBuffer&& other) noexcept {
    block_ = std::exchange(other.block_, nullptr);
    return *this;
}
GrowingBuffer::~GrowingBuffer() = default;

Result<std::span<uint8_t>> GrowingBuffer::room(size_t count) {
    if (!block_) return std::span<uint8_t>();
    Block& b = *block_;
    size_t wanted = std::min(count, b.capacity - b.size);
    size_t need = b.size + wanted;
    // Once the room reaches into another step, the helper is asked for one step more.
    bool short_of_memory = need > b.ready.load(std::memory_order_acquire);
    bool ask_ahead = need + READY_AHEAD > b.asked && b.asked < b.reserved;
    if (short_of_memory || ask_ahead) TRY(b.ready_up_to(need, need + READY_AHEAD));
    return std::span<uint8_t>(b.base + b.size, wanted);
}

void GrowingBuffer::grow(size_t count) { block_->size += count; }

const uint8_t* GrowingBuffer::data() const { return block_ ? block_->base : nullptr; }
size_t GrowingBuffer::size() const { return block_ ? block_->size : 0; }
size_t GrowingBuffer::capacity() const { return block_ ? block_->capacity : 0; }
size_t GrowingBuffer::committed() const { return block_ ? block_->ready.load(std::memory_order_acquire) : 0; }
