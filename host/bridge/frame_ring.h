// The queue of frames between a back end's worker thread and the simulation thread: one
// writer, one reader, no lock. Records live in up to 16 chunks that are allocated on first use
// and then reused in place; the reader hands out the bytes where they lie.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kestel {

class FrameRing {
public:
    static constexpr uint32_t kChunks = 16;
    static constexpr uint32_t kChunkSize = 131200;
    static constexpr uint32_t kSpace = kChunks * kChunkSize;
    static constexpr uint32_t kHeaderSize = 16;
    static constexpr uint32_t kMaxFrame = 65568;
    static constexpr uint32_t kMarker = 0x1234abcd;

    FrameRing() = default;
    ~FrameRing();
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // Writer side. False for an empty frame, one over kMaxFrame, a full ring or no memory.
    bool write(const uint8_t* data, uint32_t length);

    // Reader side: the oldest record (skip records are passed over), valid until release.
    bool head(const uint8_t*& data, uint32_t& length);
    // Drops the record head() gave.
    void release();

    // Frees every chunk and empties the ring; only while neither side runs.
    void clear();

    uint32_t writePosition() const { return write_.load(std::memory_order_acquire); }
    uint32_t readPosition() const { return read_.load(std::memory_order_acquire); }
    uint32_t allocatedChunks() const { return allocated_.load(std::memory_order_acquire); }

    static constexpr uint32_t recordSize(uint32_t length) { return ((length + 15) & ~15u) + kHeaderSize; }

private:
    struct Header {
        uint32_t marker;
        uint32_t dataOffset;
        uint32_t length;
        uint8_t skip;
        uint8_t reserved[3];
    };
    static_assert(sizeof(Header) == kHeaderSize);

    bool holdMemory(uint32_t chunk, uint32_t readChunk);
    Header* headerAt(uint32_t position) const;

    std::array<std::atomic<uint8_t*>, kChunks> chunks_{};
    std::atomic<uint32_t> allocated_{0};  // written by the writer only
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> read_{0};
};

}  // namespace kestel
