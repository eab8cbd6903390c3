#include "platform/growing_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr size_t STEP = GrowingBuffer::COMMIT_STEP;

// Fills the buffer read by read as a download does, checking after each read that the bytes
// stayed where they were and that memory is committed one step ahead at most.
TEST(GrowingBuffer, GrowsInPlaceCommittingOneStepAhead) {
    const size_t capacity = 5 * STEP + 777;
    Result<GrowingBuffer> reserved = GrowingBuffer::reserve(capacity);
    ASSERT_TRUE(reserved.ok()) << reserved.error();
    GrowingBuffer buffer = std::move(reserved.value());
    EXPECT_EQ(buffer.capacity(), capacity);
    EXPECT_EQ(buffer.committed(), 0u);
    const uint8_t* start = buffer.data();
    size_t read_size = 65536 + 3;
    while (buffer.size() < capacity) {
        Result<std::span<uint8_t>> room = buffer.room(read_size);
        ASSERT_TRUE(room.ok()) << room.error();
        size_t expected = std::min(read_size, capacity - buffer.size());
        ASSERT_EQ(room.value().size(), expected);
        ASSERT_EQ(room.value().data(), start + buffer.size());
        for (size_t i = 0; i < expected; ++i) room.value()[i] = static_cast<uint8_t>((buffer.size() + i) % 251);
        buffer.grow(expected);
        ASSERT_EQ(buffer.data(), start);
        ASSERT_GE(buffer.committed(), buffer.size());
        ASSERT_LE(buffer.committed(), (buffer.size() + STEP - 1) / STEP * STEP + STEP);
    }
    EXPECT_LE(buffer.committed(), capacity + STEP);
    for (size_t i = 0; i < capacity; i += 4099) ASSERT_EQ(buffer.data()[i], i % 251) << i;
    // Full: no more room, and nothing more is committed.
    size_t committed = buffer.committed();
    Result<std::span<uint8_t>> none = buffer.room(read_size);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value().size(), 0u);
    EXPECT_EQ(buffer.committed(), committed);

    // A move hands the block over unchanged.
    GrowingBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.data(), start);
    EXPECT_EQ(moved.size(), capacity);
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    moved = GrowingBuffer();
    EXPECT_EQ(moved.size(), 0u);
}

TEST(GrowingBuffer, WithoutCapacityHasNoRoom) {
    Result<GrowingBuffer> reserved = GrowingBuffer::reserve(0);
    ASSERT_TRUE(reserved.ok());
    Result<std::span<uint8_t>> room = reserved.value().room(10);
    ASSERT_TRUE(room.ok());
    EXPECT_EQ(room.value().size(), 0u);
    EXPECT_TRUE(reserved.value().empty());
}

TEST(GrowingBuffer, ReportsAReservationTheSystemRefuses) {
    // More address space than any machine has.
    Result<GrowingBuffer> reserved = GrowingBuffer::reserve(SIZE_MAX - STEP);
    ASSERT_FALSE(reserved.ok());
    EXPECT_NE(reserved.error().find("(os error "), std::string::npos) << reserved.error();
}

}  // namespace
