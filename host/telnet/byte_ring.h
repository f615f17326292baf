// A byte ring with one producer thread and one consumer thread. Each index is written by one
// side only, so put and get take no lock. One slot stays free: capacity is size - 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kestel {

class ByteRing {
public:
    explicit ByteRing(uint32_t size) : size_(size < 2 ? 2 : size), bytes_(new uint8_t[size_]) {}

    uint32_t size() const { return size_; }
    uint32_t capacity() const { return size_ - 1; }
    uint32_t used() const { return distance(read_.load(std::memory_order_acquire), write_.load(std::memory_order_acquire)); }
    uint32_t freeSpace() const { return capacity() - used(); }
    bool isEmpty() const { return used() == 0; }
    bool isFull() const { return used() == capacity(); }

    // Producer side. -1 when full, else 1.
    int put(uint8_t b) {
        const uint32_t w = write_.load(std::memory_order_relaxed);
        if (distance(read_.load(std::memory_order_acquire), w) == capacity()) return -1;
        bytes_[w] = b;
        write_.store(next(w, 1), std::memory_order_seq_cst);
        return 1;
    }
    // Producer side: appends up to count bytes, as many as fit; answers how many.
    uint32_t append(const uint8_t* data, uint32_t count) {
        const uint32_t w = write_.load(std::memory_order_relaxed);
        const uint32_t room = capacity() - distance(read_.load(std::memory_order_acquire), w);
        if (count > room) count = room;
        const uint32_t first = count < size_ - w ? count : size_ - w;
        std::memcpy(&bytes_[w], data, first);
        std::memcpy(&bytes_[0], data + first, count - first);
        write_.store(next(w, count), std::memory_order_seq_cst);
        return count;
    }

    // Consumer side. -1 when empty, else the byte.
    int get() {
        const uint32_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return -1;
        const uint8_t b = bytes_[r];
        read_.store(next(r, 1), std::memory_order_seq_cst);
        return b;
    }
    // Consumer side: copies up to count bytes from the read index on without taking them.
    uint32_t peek(uint8_t* into, uint32_t count) const {
        const uint32_t r = read_.load(std::memory_order_acquire);
        const uint32_t have = distance(r, write_.load(std::memory_order_acquire));
        if (count > have) count = have;
        const uint32_t first = count < size_ - r ? count : size_ - r;
        std::memcpy(into, &bytes_[r], first);
        std::memcpy(into + first, &bytes_[0], count - first);
        return count;
    }

    // Index arithmetic for the owner's own steps (taking bytes after a send, dropping the oldest).
    uint32_t readIndex() const { return read_.load(std::memory_order_acquire); }
    uint32_t distance(uint32_t from, uint32_t to) const { return to >= from ? to - from : to + size_ - from; }
    uint32_t next(uint32_t index, uint32_t count) const {
        const uint32_t n = index + count;
        return n >= size_ ? n - size_ : n;
    }
    void setReadIndex(uint32_t index) { read_.store(index, std::memory_order_seq_cst); }

private:
    const uint32_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
    std::atomic<uint32_t> read_{0};
    std::atomic<uint32_t> write_{0};
};

} // namespace kestel
