#include "host/bridge/frame_ring.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kestel {

FrameRing::~FrameRing() { clear(); }

void FrameRing::clear() {
    for (auto& c : chunks_) {
        uint8_t* p = c.exchange(nullptr, std::memory_order_acq_rel);
        if (p != nullptr) ::operator delete[](p, std::align_val_t{16});
    }
    allocated_.store(0, std::memory_order_release);
    write_.store(0, std::memory_order_release);
    read_.store(0, std::memory_order_release);
}

FrameRing::Header* FrameRing::headerAt(uint32_t position) const {
    uint8_t* chunk = chunks_[position / kChunkSize].load(std::memory_order_acquire);
    return reinterpret_cast<Header*>(chunk + position % kChunkSize);
}

// Allocated chunks occupy the slots just behind the writer's; the oldest of them is spare once
// the reader has left it, and moves forward instead of a new allocation.
bool FrameRing::holdMemory(uint32_t chunk, uint32_t readChunk) {
    const uint32_t count = allocated_.load(std::memory_order_relaxed);
    if (count == kChunks) return true;
    if ((chunk + kChunks - readChunk) % kChunks == count) {
        auto* p = static_cast<uint8_t*>(::operator new[](kChunkSize, std::align_val_t{16}, std::nothrow));
        if (p == nullptr) return false;
        chunks_[chunk].store(p, std::memory_order_release);
        allocated_.store(count + 1, std::memory_order_release);
        return true;
    }
    const uint32_t spare = (chunk + kChunks - count) % kChunks;
    chunks_[chunk].store(chunks_[spare].exchange(nullptr, std::memory_order_acq_rel), std::memory_order_release);
    return true;
}

bool FrameRing::write(const uint8_t* data, uint32_t length) {
    // An empty record would be read as a skip record and corrupt the ring.
    if (length == 0 || length > kMaxFrame) return false;
    const uint32_t size = recordSize(length);
    uint32_t w = write_.load(std::memory_order_relaxed);
    const uint32_t r = read_.load(std::memory_order_acquire);
    uint32_t chunk = w / kChunkSize, offset = w % kChunkSize;
    constexpr uint32_t kNoSkip = ~0u;
    uint32_t skipFrom = kNoSkip;
    const uint32_t readChunk = r / kChunkSize, readOffset = r % kChunkSize;
    if (chunk == readChunk && offset < readOffset) {
        if (offset + size >= readOffset) return false;  // would reach the reader
    } else {
        const uint32_t next = (chunk + 1) % kChunks;
        if (offset + size == kChunkSize) {
            if (next == readChunk && readOffset == 0) return false;
        } else if (offset + size > kChunkSize) {
            if (next == readChunk && size >= readOffset) return false;
            skipFrom = w;
            chunk = next;
            offset = 0;
            w = chunk * kChunkSize;
        }
    }
    if (offset == 0 && !holdMemory(chunk, readChunk)) return false;
    // The reader sees the skip record only once the write position moves past it.
    if (skipFrom != kNoSkip)
        *headerAt(skipFrom) = Header{kMarker, skipFrom % kChunkSize + kHeaderSize,
                                     kChunkSize - kHeaderSize - skipFrom % kChunkSize, 1, {}};
    Header* h = headerAt(w);
    std::memcpy(reinterpret_cast<uint8_t*>(h) + kHeaderSize, data, length);
    *h = Header{kMarker, offset + kHeaderSize, length, 0, {}};
    write_.store((w + size) % kSpace, std::memory_order_release);
    return true;
}

bool FrameRing::head(const uint8_t*& data, uint32_t& length) {
    uint32_t r = read_.load(std::memory_order_relaxed);
    while (r != write_.load(std::memory_order_acquire)) {
        Header* h = headerAt(r);
        if (h->skip == 0) {
            data = reinterpret_cast<const uint8_t*>(h) + kHeaderSize;
            length = h->length;
            return true;
        }
        std::memset(h, 0, kHeaderSize);
        r = ((r / kChunkSize + 1) % kChunks) * kChunkSize;
        read_.store(r, std::memory_order_release);
    }
    return false;
}

void FrameRing::release() {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return;
    Header* h = headerAt(r);
    const uint32_t size = recordSize(h->length);
    std::memset(h, 0, kHeaderSize);
    read_.store((r + size) % kSpace, std::memory_order_release);
}

}  // namespace kestel
