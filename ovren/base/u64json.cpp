#include "ovren/base/u64json.h"

#include "ovren/base/ovren_value.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ovren::r0master {

using namespace u64json;

namespace {

[[noreturn]] void encodingError(const char* message) { throw OvrenErrorU64JsonEncodingError(message); }
[[noreturn]] void mismatch(const char* message) { throw OvrenErrorTypeMismatch(message); }
[[noreturn]] void outOfData() { encodingError("Out of data."); }

[[noreturn]] void invalidTag(const char* prefix, uint64_t word) {
    char text[64];
    std::snprintf(text, sizeof text, "%s0x%" PRIX64 ".", prefix, word);
    throw OvrenErrorU64JsonEncodingError(text);
}

// The kind a tag word announces; an invalid tag raises.
OvrenValueKind kindOf(uint64_t word) {
    switch (nibble(word)) {
    case 0x0:
    case 0xF: return OvrenValueKind::NumberU64;
    case 0x1: return OvrenValueKind::NumberS64;
    case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7: return OvrenValueKind::String;
    case 0x8:
    case 0xA: return OvrenValueKind::Array;
    case 0xB: return OvrenValueKind::Object;
    case 0xE: return OvrenValueKind::Message;
    case 0xC:
        switch (topByte(word)) {
        case 0xC0: return OvrenValueKind::NumberU64;
        case 0xC1: return OvrenValueKind::NumberS64;
        case 0xCA: return OvrenValueKind::NumberDouble;
        case 0xCC: return OvrenValueKind::String;
        case 0xCD: return OvrenValueKind::Null;
        case 0xCE:
        case 0xCF: return OvrenValueKind::Boolean;
        default: invalidTag("Invalid MSB8 in uint64_t ", word);
        }
    default: invalidTag("Invalid MSB4 in uint64_t ", word);
    }
}

constexpr double two63 = 9223372036854775808.0;
constexpr double two64 = 18446744073709551616.0;

} // namespace

void u64jsonRethrowNamingMember(const OvrenErrorTypeMismatch& e, std::string_view name) {
    OvrenErrorTypeMismatch annotated(e);
    annotated.setData(ovrenMemberNameAnnotation(name));
    throw annotated;
}

// ---- writer -----------------------------------------------------------------

void U64JsonWriter::writeU64(uint64_t value) {
    if (value < (1ull << 60) || value >= 0xF000000000000000ull) {
        buffer->push(value);
    } else {
        buffer->reserveMore(2);
        buffer->push(wordU64);
        buffer->push(value);
    }
}

void U64JsonWriter::writeS64(int64_t value) {
    constexpr int64_t limit = int64_t(1) << 60;
    if (value >= 0 && value < limit) {
        buffer->push(static_cast<uint64_t>(value));
    } else if (value < 0 && value >= -limit) {
        buffer->push(static_cast<uint64_t>(value) & 0x1FFFFFFFFFFFFFFFull);
    } else {
        buffer->reserveMore(2);
        buffer->push(wordS64);
        buffer->push(static_cast<uint64_t>(value));
    }
}

void U64JsonWriter::writeDouble(double value) {
    buffer->reserveMore(2);
    buffer->push(wordDouble);
    buffer->push(std::bit_cast<uint64_t>(value));
}

void U64JsonWriter::writeString(std::string_view text) {
    const size_t n = text.size();
    const bool shortForm = n <= 6 || (n <= 255 && static_cast<unsigned char>(text[6]) >= 0x20 &&
                                      static_cast<unsigned char>(text[6]) <= 0x7F);
    if (shortForm && n <= 7) {
        // One word: the common case of member names.
        uint64_t word = 0;
        if (n) std::memcpy(reinterpret_cast<char*>(&word) + 1, text.data(), n);
        word |= n;
        if (n <= 6) word |= 0x2000000000000000ull;
        buffer->push(word);
        return;
    }
    if (shortForm) {
        const size_t at = buffer->extend(n / 8 + 1);
        uint64_t* words = buffer->data() + at;
        if (n) std::memcpy(reinterpret_cast<char*>(words) + 1, text.data(), n);
        words[0] |= n;
        if (n <= 6) words[0] |= 0x2000000000000000ull;
        return;
    }
    if (n > lengthMask56) encodingError("String too long.");
    const size_t at = buffer->extend(1 + (n + 7) / 8);
    uint64_t* words = buffer->data() + at;
    words[0] = wordLongString | n;
    std::memcpy(words + 1, text.data(), n);
}

void U64JsonWriter::writeRawWordArray(const uint64_t* words, size_t count) {
    if (count > lengthMask60) encodingError("Array too long.");
    buffer->reserveMore(count + 1);
    buffer->push(tagRawArray | count);
    buffer->append(words, count);
}

U64JsonObjectHandle U64JsonWriter::openObject() { return U64JsonObjectHandle(*buffer); }
U64JsonArrayHandle U64JsonWriter::openArray() { return U64JsonArrayHandle(*buffer); }

U64JsonMessageHandle U64JsonWriter::openRequest(uint64_t requestId, uint64_t instId, std::string_view method) {
    const size_t start = buffer->extend(3);
    (*buffer)[start] = placeholder;
    (*buffer)[start + 1] = requestId;
    (*buffer)[start + 2] = instId;
    writeString(method);
    return U64JsonMessageHandle(*buffer, start, typeRequest, true);
}

U64JsonMessageHandle U64JsonWriter::openNotification(uint64_t instId, std::string_view method) {
    U64JsonMessageHandle m = openRequest(0, instId, method);
    m.type = typeNotification;
    return m;
}

U64JsonMessageHandle U64JsonWriter::openResponse(uint64_t requestId, uint64_t instId, int32_t errorCode) {
    const size_t start = buffer->extend(3);
    (*buffer)[start] = placeholder;
    (*buffer)[start + 1] = requestId;
    (*buffer)[start + 2] = instId;
    writeS64(errorCode);
    return U64JsonMessageHandle(*buffer, start, typeResponse, false);
}

U64JsonContainerHandle::U64JsonContainerHandle(U64JsonBuffer& buffer, uint64_t tag)
    : buffer(&buffer), header(buffer.extend(2)), tag(tag) {
    buffer[header] = placeholder;
}

void U64JsonContainerHandle::close() {
    if (!buffer) return;
    (*buffer)[header] = tag | (buffer->size() - header);
    buffer = nullptr;
}

U64JsonMessageHandle::U64JsonMessageHandle(U64JsonBuffer& buffer, size_t start, uint8_t type, bool withParams)
    : buffer(&buffer), start(start), type(type) {
    if (withParams) paramsHandle.emplace(buffer);
}

U64JsonMessageHandle::~U64JsonMessageHandle() {
    if (finished) return;
    try {
        finish();
    } catch (...) {
        // Too large to finish: the placeholder header stays and readers refuse it.
    }
}

U64JsonObjectHandle& U64JsonMessageHandle::params() {
    if (!paramsHandle) throw OvrenInternalError("A response has no params.");
    return *paramsHandle;
}

uint64_t U64JsonMessageHandle::finish() {
    if (paramsHandle) paramsHandle->close();
    finished = true;
    return u64jsonFinishMessage(*buffer, start, type);
}

uint64_t u64jsonFinishMessage(U64JsonBuffer& buffer, size_t start, uint8_t type) {
    const uint64_t length = buffer.size() - start;
    if (length > maxMessageWords) throw OvrenInternalError("U64JSON encoding error: message too large");
    buffer[start] = (uint64_t(type) << 56) | (uint64_t(jsonRpcVersion) << 48) | length;
    return length;
}

// ---- reader -----------------------------------------------------------------

OvrenValueKind U64JsonReader::peekKind() const {
    if (atEnd()) outOfData();
    return kindOf(*cur);
}

size_t U64JsonReader::valueWords() const {
    if (atEnd()) outOfData();
    const uint64_t word = *cur;
    const uint64_t available = remaining();
    uint64_t words = 1;
    switch (kindOf(word)) {
    case OvrenValueKind::NumberU64:
    case OvrenValueKind::NumberS64:
    case OvrenValueKind::NumberDouble:
        words = nibble(word) == 0xC ? 2 : 1;
        break;
    case OvrenValueKind::String:
        words = nibble(word) == 0xC ? 1 + ((word & lengthMask56) + 7) / 8 : (word & 0xFF) / 8 + 1;
        break;
    case OvrenValueKind::Array:
        if (nibble(word) == 0x8) {
            words = 1 + (word & lengthMask60);
        } else {
            words = word & lengthMask60;
            if (words < 2) encodingError("Malformatted array.");
        }
        break;
    case OvrenValueKind::Object:
        words = word & lengthMask60;
        if (words < 2) encodingError("Malformatted object.");
        break;
    case OvrenValueKind::Message:
        words = word & messageLengthMask;
        if (words < 3) encodingError("Malformatted message.");
        break;
    default: break;
    }
    if (words > available) outOfData();
    return static_cast<size_t>(words);
}

int64_t U64JsonReader::readS64() {
    if (atEnd()) outOfData();
    const uint64_t word = *cur;
    switch (nibble(word)) {
    case 0x0: ++cur; return static_cast<int64_t>(word);
    case 0x1: ++cur; return static_cast<int64_t>(word | 0xF000000000000000ull);
    default: break;
    }
    kindOf(word);
    switch (word) {
    case wordU64:
        if (remaining() < 2) outOfData();
        if (cur[1] >> 63) mismatch("Cannot convert high positive number to NumberS64.");
        cur += 2;
        return static_cast<int64_t>(cur[-1]);
    case wordS64:
        if (remaining() < 2) outOfData();
        cur += 2;
        return static_cast<int64_t>(cur[-1]);
    case wordDouble: {
        if (remaining() < 2) outOfData();
        const double d = std::bit_cast<double>(cur[1]);
        if (!(d >= -two63 && d < two63)) mismatch("Double out of range when converting to NumberS64.");
        cur += 2;
        return static_cast<int64_t>(d);
    }
    case wordFalse: ++cur; return 0;
    case wordTrue: ++cur; return 1;
    default: mismatch("Cannot convert non-numeric type or high positive number to NumberS64.");
    }
}

uint64_t U64JsonReader::readU64() {
    if (atEnd()) outOfData();
    const uint64_t word = *cur;
    switch (nibble(word)) {
    case 0x0:
    case 0xF: ++cur; return word;
    case 0x1: mismatch("Cannot convert negative number to NumberU64.");
    default: break;
    }
    kindOf(word);
    switch (word) {
    case wordU64:
        if (remaining() < 2) outOfData();
        cur += 2;
        return cur[-1];
    case wordS64:
        if (remaining() < 2) outOfData();
        if (cur[1] >> 63) mismatch("Cannot convert negative number to NumberU64.");
        cur += 2;
        return cur[-1];
    case wordDouble: {
        if (remaining() < 2) outOfData();
        const double d = std::bit_cast<double>(cur[1]);
        if (!(d >= 0.0 && d < two64)) mismatch("Double out of range when converting to NumberU64.");
        cur += 2;
        return static_cast<uint64_t>(d);
    }
    case wordFalse: ++cur; return 0;
    case wordTrue: ++cur; return 1;
    default: mismatch("Cannot convert non-numeric type to Number.");
    }
}

double U64JsonReader::readDouble() {
    if (atEnd()) outOfData();
    const uint64_t word = *cur;
    switch (nibble(word)) {
    case 0x0:
    case 0xF: ++cur; return static_cast<double>(word);
    case 0x1: ++cur; return static_cast<double>(static_cast<int64_t>(word | 0xF000000000000000ull));
    default: break;
    }
    kindOf(word);
    switch (word) {
    case wordU64:
    case wordS64:
    case wordDouble: {
        if (remaining() < 2) outOfData();
        const uint64_t value = cur[1];
        cur += 2;
        if (word == wordU64) return static_cast<double>(value);
        if (word == wordS64) return static_cast<double>(static_cast<int64_t>(value));
        return std::bit_cast<double>(value);
    }
    case wordFalse: ++cur; return 0.0;
    case wordTrue: ++cur; return 1.0;
    default: mismatch("Cannot convert non-numeric type to double.");
    }
}

bool U64JsonReader::readBool() {
    if (atEnd()) outOfData();
    if (*cur != wordTrue && *cur != wordFalse) {
        kindOf(*cur);
        mismatch("Cannot convert value to bool.");
    }
    return *cur++ == wordTrue;
}

void U64JsonReader::readNull() {
    if (atEnd()) outOfData();
    if (*cur != wordNull) {
        kindOf(*cur);
        mismatch("Got non-Null value when expecting Null.");
    }
    ++cur;
}

std::string_view U64JsonReader::stringAt(const char* notStringMessage, size_t& words) const {
    if (atEnd()) outOfData();
    const uint64_t word = *cur;
    const char* bytes = reinterpret_cast<const char*>(cur);
    std::string_view text;
    if (nibble(word) >= 0x2 && nibble(word) <= 0x7) {
        const size_t n = word & 0xFF;
        words = n / 8 + 1;
        text = {bytes + 1, n};
    } else if (topByte(word) == 0xCC) {
        const uint64_t n = word & lengthMask56;
        if (1 + (n + 7) / 8 > remaining()) outOfData();
        words = static_cast<size_t>(1 + (n + 7) / 8);
        text = {bytes + 8, static_cast<size_t>(n)};
    } else {
        kindOf(word);
        mismatch(notStringMessage);
    }
    if (words > remaining()) outOfData();
    return text;
}

std::string_view U64JsonReader::readStringView() {
    size_t words = 0;
    const std::string_view text = stringAt("Value is not a string.", words);
    cur += words;
    return text;
}

std::string_view U64JsonReader::readMemberName() {
    size_t words = 0;
    const std::string_view text = stringAt("Member name is not a string.", words);
    cur += words;
    return text;
}

U64JsonReader U64JsonReader::openContainer(uint64_t tag, const char* expected, const char* exceeds,
                                           const char* malformatted, uint64_t& count) {
    if (remaining() < 2) outOfData();
    if (nibble(*cur) != nibble(tag)) mismatch(expected);
    const uint64_t words = *cur & lengthMask60;
    if (words > remaining()) encodingError(exceeds);
    if (words < 2) encodingError(malformatted);
    count = cur[1];
    U64JsonReader inner(cur + 2, cur + words);
    cur += words;
    return inner;
}

U64JsonObjectReader U64JsonReader::openObject() {
    uint64_t count = 0;
    const U64JsonReader inner = openContainer(tagObject, "Expected object.", "Object length exceeds data length.",
                                              "Malformatted object.", count);
    return U64JsonObjectReader(inner.cur, inner.last, count);
}

U64JsonArrayReader U64JsonReader::openArray() {
    uint64_t count = 0;
    const U64JsonReader inner = openContainer(tagArray, "Expected array.", "Array length exceeds data length.",
                                              "Malformatted array.", count);
    return U64JsonArrayReader(inner, count);
}

std::vector<uint64_t> U64JsonReader::readRawWordArray() {
    if (atEnd()) outOfData();
    if (nibble(*cur) == 0x8) {
        const size_t words = valueWords();
        std::vector<uint64_t> out(cur + 1, cur + words);
        cur += words;
        return out;
    }
    if (nibble(*cur) != 0xA) mismatch("Expected an array of uint64_t (msb = 0x8 or msb = 0xa)");
    U64JsonReader start = *this;
    U64JsonArrayReader array = openArray();
    U64JsonReader elements = array.elements();
    std::vector<uint64_t> out;
    // The count comes from outside: never reserve more than the words present.
    out.reserve(std::min<uint64_t>(array.count(), elements.remaining()));
    try {
        for (uint64_t i = 0; i < array.count(); ++i) out.push_back(elements.readU64());
    } catch (...) {
        *this = start;
        throw;
    }
    return out;
}

U64JsonMessageReader U64JsonReader::openMessage(size_t minimum, bool response) {
    if (remaining() < minimum) outOfData();
    const uint64_t word = *cur;
    const unsigned type = topByte(word);
    if (response ? type != typeResponse : (type != typeRequest && type != typeNotification))
        mismatch(response ? "Expected response." : "Expected request.");
    if (versionByte(word) != jsonRpcVersion) encodingError("Unrecognised JSON-RPC version");
    const uint64_t length = word & messageLengthMask;
    if (length > remaining())
        encodingError(response ? "Response length exceeds data length." : "Request length exceeds data length.");
    if (length < minimum) encodingError(response ? "Malformatted response." : "Malformatted request.");
    U64JsonMessageReader message(cur, cur + length);
    cur += length;
    return message;
}

U64JsonMessageReader U64JsonReader::openRequest() { return openMessage(4, false); }
U64JsonMessageReader U64JsonReader::openResponse() { return openMessage(5, true); }

OvrenValue U64JsonReader::readValue() {
    const U64JsonReader start = *this;
    try {
        switch (peekKind()) {
        case OvrenValueKind::Null: readNull(); return OvrenValue();
        case OvrenValueKind::Boolean: return OvrenValue(readBool());
        case OvrenValueKind::NumberU64: return OvrenValue(readU64());
        case OvrenValueKind::NumberS64: return OvrenValue(readS64());
        case OvrenValueKind::NumberDouble: return OvrenValue(readDouble());
        case OvrenValueKind::String: return OvrenValue(readStringView());
        default: {
            const OvrenValueKind kind = peekKind();
            const size_t words = valueWords();
            OvrenValue value = OvrenValue::fromEncoded(kind, cur, words);
            cur += words;
            return value;
        }
        }
    } catch (...) {
        *this = start;
        throw;
    }
}

// ---- objects and messages -----------------------------------------------------

U64JsonReader U64JsonObjectReader::members() const { return U64JsonReader(first, last); }

std::optional<U64JsonReader> U64JsonObjectReader::findMember(std::string_view name) const {
    U64JsonReader cursor(first, last);
    for (uint64_t i = 0; i < memberCount; ++i) {
        if (cursor.readMemberName() == name) return cursor;
        cursor.skipValue();
    }
    return std::nullopt;
}

U64JsonReader U64JsonObjectReader::getMember(std::string_view name) const {
    std::optional<U64JsonReader> value = findMember(name);
    if (!value) throw OvrenErrorUnknownMember("Unknown object member.", ovrenMemberNameAnnotation(name));
    return *value;
}

uint64_t U64JsonObjectReader::getU64(std::string_view name) const {
    return readMember(name, [](U64JsonReader& r) { return r.readU64(); });
}
int64_t U64JsonObjectReader::getS64(std::string_view name) const {
    return readMember(name, [](U64JsonReader& r) { return r.readS64(); });
}
double U64JsonObjectReader::getDouble(std::string_view name) const {
    return readMember(name, [](U64JsonReader& r) { return r.readDouble(); });
}
bool U64JsonObjectReader::getBool(std::string_view name) const {
    return readMember(name, [](U64JsonReader& r) { return r.readBool(); });
}
std::string U64JsonObjectReader::getString(std::string_view name) const {
    return readMember(name, [](U64JsonReader& r) { return r.readString(); });
}

uint64_t U64JsonMessageReader::requestId() const {
    if (isNotification()) throw OvrenInternalError("Tried to read request id from a notification");
    return first[1];
}

U64JsonReader U64JsonMessageReader::body() const { return U64JsonReader(first + (isResponse() ? 4 : 3), last); }

namespace {
uint64_t messageWord(const uint64_t* message, size_t available, size_t index) {
    if (!message || available == 0 || !isMessageHeader(message[0]))
        throw OvrenErrorException(E_u64json_encoding_error);
    if (available <= index) outOfData();
    return message[index];
}
} // namespace

uint64_t u64jsonReadRequestId(const uint64_t* message, size_t available) { return messageWord(message, available, 1); }
uint64_t u64jsonReadInstId(const uint64_t* message, size_t available) { return messageWord(message, available, 2); }

} // namespace ovren::r0master
