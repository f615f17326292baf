// U64JSON: JSON values and JSON-RPC messages as 64-bit words. Every value
// starts on a word boundary with a tag word whose top bits give its kind.
#pragma once

#include "ovren/base/ovren_error.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovren::r0master {

// Strings are read in place as bytes of their words.
static_assert(std::endian::native == std::endian::little, "U64JSON words are kept in little-endian order");

// The value kinds, numbered as the value holder numbers them.
enum class OvrenValueKind : int {
    Null = 0,
    Boolean = 1,
    NumberU64 = 2,
    NumberS64 = 3,
    NumberDouble = 4,
    String = 5,
    Array = 6,
    Object = 7,
    Message = 8,
};

namespace u64json {
inline constexpr uint64_t wordU64 = 0xC000000000000000ull;
inline constexpr uint64_t wordS64 = 0xC100000000000000ull;
inline constexpr uint64_t wordDouble = 0xCA00000000000000ull;
inline constexpr uint64_t wordLongString = 0xCC00000000000000ull;
inline constexpr uint64_t wordNull = 0xCD00000000000000ull;
inline constexpr uint64_t wordFalse = 0xCE00000000000000ull;
inline constexpr uint64_t wordTrue = 0xCF00000000000000ull;
inline constexpr uint64_t tagRawArray = 0x8000000000000000ull;
inline constexpr uint64_t tagArray = 0xA000000000000000ull;
inline constexpr uint64_t tagObject = 0xB000000000000000ull;
inline constexpr uint64_t placeholder = 0xC9FFFFFFFFFFFFFFull;
inline constexpr uint64_t lengthMask60 = 0x0FFFFFFFFFFFFFFFull;
inline constexpr uint64_t lengthMask56 = 0x00FFFFFFFFFFFFFFull;
inline constexpr uint64_t messageLengthMask = 0x0000FFFFFFFFFFFFull;
inline constexpr uint64_t maxMessageWords = messageLengthMask;
inline constexpr uint8_t typeRequest = 0xE0;
inline constexpr uint8_t typeNotification = 0xE1;
inline constexpr uint8_t typeResponse = 0xE2;
inline constexpr uint8_t jsonRpcVersion = 0x20;

inline constexpr unsigned nibble(uint64_t word) { return static_cast<unsigned>(word >> 60); }
inline constexpr unsigned topByte(uint64_t word) { return static_cast<unsigned>(word >> 56); }
inline constexpr unsigned versionByte(uint64_t word) { return static_cast<unsigned>(word >> 48) & 0xFF; }
inline constexpr bool isMessageHeader(uint64_t word) { return nibble(word) == 0xE; }
} // namespace u64json

// A growable array of words. When an append does not fit, the capacity
// becomes (current words) x 2 + 20 + the words needed.
class U64JsonBuffer {
public:
    size_t size() const { return words.size(); }
    bool empty() const { return words.empty(); }
    const uint64_t* data() const { return words.data(); }
    uint64_t* data() { return words.data(); }
    const uint64_t* begin() const { return words.data(); }
    const uint64_t* end() const { return words.data() + words.size(); }
    uint64_t& operator[](size_t i) { return words[i]; }
    uint64_t operator[](size_t i) const { return words[i]; }
    const std::vector<uint64_t>& vector() const { return words; }

    void clear() { words.clear(); }
    void truncate(size_t n) {
        if (n < words.size()) words.resize(n);
    }
    void reserveMore(size_t n) {
        if (words.capacity() - words.size() < n) words.reserve(words.size() * 2 + 20 + n);
    }
    void push(uint64_t word) {
        reserveMore(1);
        words.push_back(word);
    }
    void append(const uint64_t* from, size_t n) {
        reserveMore(n);
        words.insert(words.end(), from, from + n);
    }
    // Appends n zero words; returns the index of the first.
    size_t extend(size_t n) {
        reserveMore(n);
        const size_t at = words.size();
        words.resize(at + n);
        return at;
    }

private:
    std::vector<uint64_t> words;
};

class U64JsonObjectHandle;
class U64JsonArrayHandle;
class U64JsonMessageHandle;

// Appends values to a buffer in the writer's forms.
class U64JsonWriter {
public:
    explicit U64JsonWriter(U64JsonBuffer& buffer) : buffer(&buffer) {}

    U64JsonBuffer& getBuffer() const { return *buffer; }

    void writeU64(uint64_t value);
    void writeS64(int64_t value);
    void writeDouble(double value);
    void writeBool(bool value) { buffer->push(value ? u64json::wordTrue : u64json::wordFalse); }
    void writeNull() { buffer->push(u64json::wordNull); }
    void writeString(std::string_view text);
    void writeRawWordArray(const uint64_t* words, size_t count);
    // Appends one value that is already encoded.
    void writeEncoded(const uint64_t* words, size_t count) { buffer->append(words, count); }

    U64JsonObjectHandle openObject();
    U64JsonArrayHandle openArray();
    U64JsonMessageHandle openRequest(uint64_t requestId, uint64_t instId, std::string_view method);
    U64JsonMessageHandle openNotification(uint64_t instId, std::string_view method);
    U64JsonMessageHandle openResponse(uint64_t requestId, uint64_t instId, int32_t errorCode);

private:
    U64JsonBuffer* buffer;
};

// An object or array being written: the header word holds a placeholder and
// the count word grows with each member; closing writes the real header.
class U64JsonContainerHandle {
public:
    U64JsonContainerHandle(const U64JsonContainerHandle&) = delete;
    U64JsonContainerHandle& operator=(const U64JsonContainerHandle&) = delete;
    U64JsonContainerHandle(U64JsonContainerHandle&& other) noexcept
        : buffer(other.buffer), header(other.header), tag(other.tag) {
        other.buffer = nullptr;
    }
    ~U64JsonContainerHandle() { close(); }

    void close();
    uint64_t count() const { return (*buffer)[header + 1]; }
    size_t headerIndex() const { return header; }

protected:
    U64JsonContainerHandle(U64JsonBuffer& buffer, uint64_t tag);
    U64JsonWriter next() {
        ++(*buffer)[header + 1];
        return U64JsonWriter(*buffer);
    }

    U64JsonBuffer* buffer;
    size_t header;
    uint64_t tag;
};

class U64JsonObjectHandle : public U64JsonContainerHandle {
public:
    explicit U64JsonObjectHandle(U64JsonBuffer& buffer) : U64JsonContainerHandle(buffer, u64json::tagObject) {}
    // Writes the member name; the caller writes its value with the writer returned.
    U64JsonWriter add(std::string_view name) {
        U64JsonWriter w = next();
        w.writeString(name);
        return w;
    }
};

class U64JsonArrayHandle : public U64JsonContainerHandle {
public:
    explicit U64JsonArrayHandle(U64JsonBuffer& buffer) : U64JsonContainerHandle(buffer, u64json::tagArray) {}
    // The caller writes the element with the writer returned.
    U64JsonWriter add() { return next(); }
};

// A message being written. A request or notification has its params object
// open; a response takes its result, or its error message and data, from the
// writer. Finishing writes the header with type, version and length.
class U64JsonMessageHandle {
public:
    U64JsonMessageHandle(const U64JsonMessageHandle&) = delete;
    U64JsonMessageHandle& operator=(const U64JsonMessageHandle&) = delete;
    U64JsonMessageHandle(U64JsonMessageHandle&& other) noexcept
        : buffer(other.buffer), start(other.start), type(other.type),
          paramsHandle(std::move(other.paramsHandle)), finished(other.finished) {
        other.finished = true;
    }
    ~U64JsonMessageHandle();

    U64JsonObjectHandle& params();
    U64JsonWriter writer() const { return U64JsonWriter(*buffer); }
    size_t startIndex() const { return start; }
    // Returns the message's length in words.
    uint64_t finish();

private:
    friend class U64JsonWriter;
    U64JsonMessageHandle(U64JsonBuffer& buffer, size_t start, uint8_t type, bool withParams);

    U64JsonBuffer* buffer;
    size_t start;
    uint8_t type;
    std::optional<U64JsonObjectHandle> paramsHandle;
    bool finished = false;
};

// Writes the header of the message that starts at `start` and runs to the end
// of the buffer.
uint64_t u64jsonFinishMessage(U64JsonBuffer& buffer, size_t start, uint8_t type);

class OvrenValue;
class U64JsonReader;

// The members of an open object.
class U64JsonObjectReader {
public:
    U64JsonObjectReader(const uint64_t* first, const uint64_t* end, uint64_t count)
        : first(first), last(end), memberCount(count) {}

    uint64_t count() const { return memberCount; }
    // A cursor at the first member's name.
    U64JsonReader members() const;
    // A cursor at the value of the named member, or none.
    std::optional<U64JsonReader> findMember(std::string_view name) const;
    // As findMember; a missing member raises OvrenErrorUnknownMember naming it.
    U64JsonReader getMember(std::string_view name) const;

    // Runs `read` on the member's value; a type mismatch is raised again naming the member.
    template <class Read>
    auto readMember(std::string_view name, Read&& read) const;
    template <class Read>
    auto readOptionalMember(std::string_view name, Read&& read) const;

    uint64_t getU64(std::string_view name) const;
    int64_t getS64(std::string_view name) const;
    double getDouble(std::string_view name) const;
    bool getBool(std::string_view name) const;
    std::string getString(std::string_view name) const;

private:
    const uint64_t* first;
    const uint64_t* last;
    uint64_t memberCount;
};

// The elements of an open array.
class U64JsonArrayReader;

// A message opened for reading.
class U64JsonMessageReader {
public:
    U64JsonMessageReader(const uint64_t* begin, const uint64_t* end) : first(begin), last(end) {}

    const uint64_t* begin() const { return first; }
    const uint64_t* end() const { return last; }
    uint64_t length() const { return static_cast<uint64_t>(last - first); }
    uint8_t type() const { return static_cast<uint8_t>(u64json::topByte(first[0])); }
    bool isNotification() const { return type() == u64json::typeNotification; }
    bool isResponse() const { return type() == u64json::typeResponse; }
    // Word 1; a notification has none.
    uint64_t requestId() const;
    uint64_t instId() const { return first[2]; }
    // A response's code: the low 32 bits of word 3.
    int32_t errorCode() const { return static_cast<int32_t>(static_cast<uint32_t>(first[3])); }
    // A cursor at the method name (request) or at the result / error message (response).
    U64JsonReader body() const;

private:
    const uint64_t* first;
    const uint64_t* last;
};

// A cursor over words: reads one value at a time. A read that fails leaves
// the cursor at the start of the value.
class U64JsonReader {
public:
    U64JsonReader() = default;
    U64JsonReader(const uint64_t* begin, const uint64_t* end) : cur(begin), last(end) {}
    explicit U64JsonReader(const U64JsonBuffer& buffer) : cur(buffer.begin()), last(buffer.end()) {}
    U64JsonReader(const uint64_t* begin, size_t count) : cur(begin), last(begin + count) {}

    bool atEnd() const { return cur >= last; }
    size_t remaining() const { return atEnd() ? 0 : static_cast<size_t>(last - cur); }
    const uint64_t* position() const { return cur; }
    const uint64_t* end() const { return last; }

    OvrenValueKind peekKind() const;
    // The number of words of the next value, checked against the data.
    size_t valueWords() const;

    uint64_t readU64();
    int64_t readS64();
    double readDouble();
    bool readBool();
    void readNull();
    std::string_view readStringView();
    std::string readString() { return std::string(readStringView()); }
    std::string_view readMemberName();
    U64JsonObjectReader openObject();
    U64JsonArrayReader openArray();
    // Accepts a raw-word array or a general array of unsigned numbers.
    std::vector<uint64_t> readRawWordArray();
    U64JsonMessageReader openRequest();
    U64JsonMessageReader openResponse();
    OvrenValue readValue();
    void skipValue() { cur += valueWords(); }

private:
    std::string_view stringAt(const char* notStringMessage, size_t& words) const;
    U64JsonReader openContainer(uint64_t tag, const char* expected, const char* exceeds,
                                const char* malformatted, uint64_t& count);
    U64JsonMessageReader openMessage(size_t minimum, bool response);

    const uint64_t* cur = nullptr;
    const uint64_t* last = nullptr;
};

class U64JsonArrayReader {
public:
    U64JsonArrayReader(U64JsonReader elements, uint64_t count) : cursor(elements), elementCount(count) {}
    uint64_t count() const { return elementCount; }
    U64JsonReader elements() const { return cursor; }

private:
    U64JsonReader cursor;
    uint64_t elementCount;
};

// Word 1 and word 2 of a message; anything that is no message raises code E_u64json_encoding_error.
uint64_t u64jsonReadRequestId(const uint64_t* message, size_t available);
uint64_t u64jsonReadInstId(const uint64_t* message, size_t available);

// Raises a copy of `e` whose data names the member it was met in.
[[noreturn]] void u64jsonRethrowNamingMember(const OvrenErrorTypeMismatch& e, std::string_view name);

// ---- templates --------------------------------------------------------------

template <class Read>
auto U64JsonObjectReader::readMember(std::string_view name, Read&& read) const {
    U64JsonReader value = getMember(name);
    try {
        return read(value);
    } catch (const OvrenErrorTypeMismatch& e) {
        u64jsonRethrowNamingMember(e, name);
    }
}

template <class Read>
auto U64JsonObjectReader::readOptionalMember(std::string_view name, Read&& read) const {
    using Result = decltype(read(std::declval<U64JsonReader&>()));
    std::optional<U64JsonReader> value = findMember(name);
    if (!value) return std::optional<Result>();
    try {
        return std::optional<Result>(read(*value));
    } catch (const OvrenErrorTypeMismatch& e) {
        u64jsonRethrowNamingMember(e, name);
    }
}

} // namespace ovren::r0master
