/*
 * Stores and parses messages as little-endian words and NUL-terminated strings. The appending
 * writers first call makeOwned, which makes room behind the data and refreshes data_, then store
 * at offset_ + length_ and raise length_. Reads move cursor_ through data_, whether those bytes
 * are owned or referred to.
 */
#include "dexam/comm/message_buffer.h"

#include <cstring>
#include <stdexcept>

namespace veyapi {

// Stored byte by byte, so neither host byte order nor alignment matters: 0x20000 becomes 00 00 02
// 00.
void putU32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t getU32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

MessageBuffer::MessageBuffer() : storage_(kHeadroom) { data_ = storage_.data() + offset_; }

MessageBuffer::MessageBuffer(const uint8_t* data, uint32_t length)
    : data_(data), length_(length), offset_(0), owned_(false) {}

MessageBuffer MessageBuffer::copyOf(const uint8_t* data, uint32_t length) {
    MessageBuffer buffer;
    buffer.writeBytes(data, length);
    return buffer;
}

MessageBuffer MessageBuffer::ofWords(std::initializer_list<uint32_t> words) {
    MessageBuffer buffer;
    for (uint32_t word : words) buffer.writeU32(word);
    return buffer;
}

MessageBuffer::MessageBuffer(MessageBuffer&& other) noexcept { *this = std::move(other); }

MessageBuffer& MessageBuffer::operator=(MessageBuffer&& other) noexcept {
    if (this == &other) return *this;
    // A moved vector keeps its heap block, so the data pointer stays valid;
    // an empty one has none, so recompute from the offset.
    storage_ = std::move(other.storage_);
    owned_ = other.owned_;
    length_ = other.length_;
    cursor_ = other.cursor_;
    offset_ = other.offset_;
    data_ = owned_ ? storage_.data() + offset_ : other.data_;
    // The source ends as an empty owned buffer with full headroom, so it can be written and
    // prefixed again.
    other.storage_.assign(kHeadroom, 0);
    other.owned_ = true;
    other.offset_ = kHeadroom;
    other.data_ = other.storage_.data() + kHeadroom;
    other.length_ = other.cursor_ = 0;
    return *this;
}

bool MessageBuffer::readU32(uint32_t& value) {
    if (remaining() < 4) return false;
    value = getU32(data_ + cursor_);
    cursor_ += 4;
    return true;
}

bool MessageBuffer::readString(std::string& value) {
    // For the bytes 'a', 'b', 0 the NUL is found at 2, so two characters are copied and the cursor
    // moves by 3.
    const void* nul = std::memchr(data_ + cursor_, 0, remaining());
    if (!nul) return false;
    auto size = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (data_ + cursor_));
    value.assign(reinterpret_cast<const char*>(data_ + cursor_), size);
    cursor_ += size + 1;
    return true;
}

uint32_t MessageBuffer::wordAt(uint32_t index) const {
    // Widened to 64 bits so that index 0x40000000 does not wrap to offset 0. With a length of 10,
    // index 1 ends at 8 and is read; index 2 would end at 12 and gives 0.
    uint64_t at = static_cast<uint64_t>(index) * 4;
    return at + 4 <= length_ ? getU32(data_ + at) : 0;
}

void MessageBuffer::makeOwned(uint32_t extra) {
    // Reserving the headroom here keeps offset_ + length_ + extra from wrapping in 32 bits below.
    if (static_cast<uint64_t>(length_) + extra > 0xFFFFFFFFu - kHeadroom)
        throw std::length_error("Dexam message too long");
    if (owned_) {
        storage_.resize(offset_ + length_ + extra);
    } else {
        std::vector<uint8_t> copy(kHeadroom + length_ + extra);
        if (length_) std::memcpy(copy.data() + kHeadroom, data_, length_);
        storage_ = std::move(copy);
        offset_ = kHeadroom;
        owned_ = true;
    }
    // Either branch may have moved the bytes, so pointers taken from data() before a write may be
    // stale.
    data_ = storage_.data() + offset_;
}

void MessageBuffer::writeU32(uint32_t value) {
    makeOwned(4);
    putU32(storage_.data() + offset_ + length_, value);
    length_ += 4;
}

void MessageBuffer::writeBytes(const void* bytes, uint32_t count) {
    if (!count) return;
    makeOwned(count);
    std::memcpy(storage_.data() + offset_ + length_, bytes, count);
    length_ += count;
}

void MessageBuffer::writeString(const std::string& text) {
    writeBytes(text.c_str(), static_cast<uint32_t>(text.size()) + 1);
}

bool MessageBuffer::prependWords(uint32_t first, uint32_t second) {
    // One call uses up the headroom: offset_ goes from 8 to 0 and a second call fails.
    if (!owned_ || offset_ < 8) return false;
    offset_ -= 8;
    data_ = storage_.data() + offset_;
    putU32(storage_.data() + offset_, first);
    putU32(storage_.data() + offset_ + 4, second);
    length_ += 8;
    cursor_ = 0;
    return true;
}

} // namespace veyapi
