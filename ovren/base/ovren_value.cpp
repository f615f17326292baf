#include "ovren/base/ovren_value.h"

#include <bit>

namespace ovren::r0master {

namespace {

[[noreturn]] void refuse(const char* message) { throw OvrenErrorTypeMismatch(message); }

bool isStructured(OvrenValueKind kind) {
    return kind == OvrenValueKind::Array || kind == OvrenValueKind::Object || kind == OvrenValueKind::Message;
}

// The words must be one whole value of `kind`, so that writing them back yields valid data.
void checkEncoded(OvrenValueKind kind, const uint64_t* data, size_t count) {
    const char* refusal = "Encoded data does not hold exactly one value of its kind.";
    U64JsonReader reader(data, count);
    try {
        if (reader.atEnd() || reader.peekKind() != kind || reader.valueWords() != count) refuse(refusal);
    } catch (const OvrenErrorU64JsonEncodingError&) {
        refuse(refusal);
    }
}

} // namespace

OvrenValue::OvrenValue(double value) : kind(OvrenValueKind::NumberDouble), payload(std::bit_cast<uint64_t>(value)) {}

OvrenValue OvrenValue::fromEncoded(OvrenValueKind kind, const uint64_t* data, size_t count) {
    if (!isStructured(kind)) refuse("Only an Array, Object or message is kept as encoded data.");
    checkEncoded(kind, data, count);
    OvrenValue value;
    value.kind = kind;
    value.words.assign(data, data + count);
    return value;
}

bool OvrenValue::getBool() const {
    switch (kind) {
    case OvrenValueKind::Boolean: return payload != 0;
    case OvrenValueKind::NumberU64:
    case OvrenValueKind::NumberS64:
        if (payload > 1) refuse("Not implicitly converting non-0/1 integer to bool.");
        return payload == 1;
    default: refuse("Not implicitly converting Null/String/Array/Object/NumberDouble to bool.");
    }
}

double OvrenValue::getDouble() const {
    switch (kind) {
    case OvrenValueKind::Boolean:
    case OvrenValueKind::NumberU64: return static_cast<double>(payload);
    case OvrenValueKind::NumberS64: return static_cast<double>(static_cast<int64_t>(payload));
    case OvrenValueKind::NumberDouble: return std::bit_cast<double>(payload);
    default: refuse("Not implicitly converting Null/String/Array/Object to NumberDouble.");
    }
}

int64_t OvrenValue::getS64() const {
    switch (kind) {
    case OvrenValueKind::Boolean:
    case OvrenValueKind::NumberS64: return static_cast<int64_t>(payload);
    case OvrenValueKind::NumberU64:
        if (payload >> 63) refuse("Not implicitly converting high positive integer to NumberS64.");
        return static_cast<int64_t>(payload);
    default: refuse("Not implicitly converting Null/String/Array/Object/NumberDouble to NumberS64.");
    }
}

uint64_t OvrenValue::getU64() const {
    switch (kind) {
    case OvrenValueKind::Boolean:
    case OvrenValueKind::NumberU64: return payload;
    case OvrenValueKind::NumberS64:
        if (payload >> 63) refuse("Not implicitly converting negative integer to NumberU64.");
        return payload;
    default: refuse("Not implicitly converting Null/String/Array/Object/NumberDouble to NumberU64.");
    }
}

std::string OvrenValue::getString() const {
    if (kind != OvrenValueKind::String) refuse("Not implicitly converting non-String to String.");
    return text;
}

const std::vector<uint64_t>& OvrenValue::getU64JsonDataForObjectOrArray() const {
    if (kind != OvrenValueKind::Array && kind != OvrenValueKind::Object)
        refuse("getU64JsonDataForObjectOrArray() may only be called for Object or Array.");
    return words;
}

void OvrenValue::setU64JsonDataForObjectOrArray(std::vector<uint64_t> data) {
    if (kind != OvrenValueKind::Array && kind != OvrenValueKind::Object)
        refuse("setU64JsonDataForObjectOrArray() may only be called for Object or Array.");
    checkEncoded(kind, data.data(), data.size());
    words = std::move(data);
}

void OvrenValue::writeTo(U64JsonWriter& writer) const {
    switch (kind) {
    case OvrenValueKind::Null: writer.writeNull(); break;
    case OvrenValueKind::Boolean: writer.writeBool(payload != 0); break;
    case OvrenValueKind::NumberU64: writer.writeU64(payload); break;
    case OvrenValueKind::NumberS64: writer.writeS64(static_cast<int64_t>(payload)); break;
    case OvrenValueKind::NumberDouble: writer.writeDouble(std::bit_cast<double>(payload)); break;
    case OvrenValueKind::String: writer.writeString(text); break;
    case OvrenValueKind::Array:
    case OvrenValueKind::Object:
    case OvrenValueKind::Message: writer.writeEncoded(words.data(), words.size()); break;
    }
}

} // namespace ovren::r0master
