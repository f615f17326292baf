#pragma once
// A small vector of trivially copyable values that keeps its first N entries
// inside the owning object, so the common case of a bus list never allocates.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace pv {

template <class T, std::size_t N>
class InlineVector {
    static_assert(std::is_trivially_copyable_v<T>, "InlineVector holds plain values");

public:
    InlineVector() = default;
    InlineVector(const InlineVector&) = delete;
    InlineVector& operator=(const InlineVector&) = delete;
    ~InlineVector() {
        if (data_ != inline_) std::free(data_);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& front() { return data_[0]; }
    T& back() { return data_[size_ - 1]; }
    bool onHeap() const { return data_ != inline_; }

    void push_back(const T& v) {
        if (size_ == capacity_) grow();
        data_[size_++] = v;
    }
    void insert_front(const T& v) {
        if (size_ == capacity_) grow();
        std::memmove(static_cast<void*>(data_ + 1), data_, size_ * sizeof(T));
        data_[0] = v;
        ++size_;
    }
    void pop_back() { --size_; }
    // Keeps the storage: a cleared list refills without allocating.
    void clear() { size_ = 0; }

    // Removes the first entry equal to v, keeping the order of the rest.
    bool remove(const T& v) {
        for (std::size_t i = 0; i < size_; ++i) {
            if (data_[i] == v) {
                std::memmove(static_cast<void*>(data_ + i), data_ + i + 1, (size_ - i - 1) * sizeof(T));
                --size_;
                return true;
            }
        }
        return false;
    }
    bool contains(const T& v) const {
        for (std::size_t i = 0; i < size_; ++i)
            if (data_[i] == v) return true;
        return false;
    }
    // Drops every entry equal to v (used to squeeze out entries nulled during a walk).
    void removeAll(const T& v) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < size_; ++i)
            if (!(data_[i] == v)) data_[out++] = data_[i];
        size_ = out;
    }

private:
    void grow() {
        std::size_t cap = capacity_ * 2;
        T* p = static_cast<T*>(std::malloc(cap * sizeof(T)));
        if (!p) throw std::bad_alloc();
        std::memcpy(static_cast<void*>(p), data_, size_ * sizeof(T));
        if (data_ != inline_) std::free(data_);
        data_ = p;
        capacity_ = cap;
    }

    T inline_[N];
    T* data_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
};

} // namespace pv
