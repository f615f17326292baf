// A Dexam message: little-endian u32 words and NUL-terminated strings.
//
// A buffer either owns its bytes or only refers to bytes held elsewhere (a
// received frame refers to its connection's receive buffer). Owned buffers
// keep 8 free bytes in front of the data so that the transport can write the
// sequence prefix in place. Readers never pass the end: a read that does not
// fit fails and leaves the cursor where it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veyapi {

class MessageBuffer {
public:
    static constexpr uint32_t kHeadroom = 8;

    // An empty owned buffer, ready for writing.
    MessageBuffer();
    // Refers to `length` bytes at `data`; no copy.
    MessageBuffer(const uint8_t* data, uint32_t length);
    static MessageBuffer copyOf(const uint8_t* data, uint32_t length);
    static MessageBuffer ofWords(std::initializer_list<uint32_t> words);

    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    MessageBuffer(MessageBuffer&&) noexcept;
    MessageBuffer& operator=(MessageBuffer&&) noexcept;

    const uint8_t* data() const { return data_; }
    uint32_t length() const { return length_; }
    bool ownsData() const { return owned_; }

    uint32_t cursor() const { return cursor_; }
    void setCursor(uint32_t position) { cursor_ = position <= length_ ? position : length_; }
    uint32_t remaining() const { return length_ - cursor_; }
    const uint8_t* atCursor() const { return data_ + cursor_; }

    bool readU32(uint32_t& value);
    // Reads up to the NUL and steps over it; fails when no NUL comes before the end.
    bool readString(std::string& value);
    // The u32 at `index` words from the start, or 0 past the end.
    uint32_t wordAt(uint32_t index) const;

    // Writers turn a referring buffer into an owned copy first.
    void writeU32(uint32_t value);
    void writeBytes(const void* bytes, uint32_t count);
    void writeString(const std::string& text);

    // Puts two words in front of the data (once per buffer); false when there is no room.
    bool prependWords(uint32_t first, uint32_t second);

private:
    void makeOwned(uint32_t extra);

    std::vector<uint8_t> storage_;
    const uint8_t* data_ = nullptr;
    uint32_t length_ = 0;
    uint32_t cursor_ = 0;
    uint32_t offset_ = kHeadroom;  // start of the data in storage_
    bool owned_ = true;
};

void putU32(uint8_t* at, uint32_t value);
uint32_t getU32(const uint8_t* at);

} // namespace veyapi
