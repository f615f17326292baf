// The dynamically typed JSON value. It converts implicitly only where nothing
// is lost and refuses everything else with a type mismatch.
#pragma once

#include "ovren/base/u64json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovren::r0master {

class OvrenValue {
public:
    OvrenValue() = default; // null
    explicit OvrenValue(bool value) : kind(OvrenValueKind::Boolean), payload(value ? 1 : 0) {}
    explicit OvrenValue(uint64_t value) : kind(OvrenValueKind::NumberU64), payload(value) {}
    explicit OvrenValue(int64_t value) : kind(OvrenValueKind::NumberS64), payload(static_cast<uint64_t>(value)) {}
    explicit OvrenValue(double value);
    explicit OvrenValue(std::string_view text) : kind(OvrenValueKind::String), text(text) {}
    explicit OvrenValue(const char* text) : OvrenValue(std::string_view(text)) {}
    // An array, object or message kept as its words; they must hold exactly one value of that kind.
    static OvrenValue fromEncoded(OvrenValueKind kind, const uint64_t* words, size_t count);

    OvrenValueKind getKind() const { return kind; }
    bool isNull() const { return kind == OvrenValueKind::Null; }

    bool getBool() const;
    double getDouble() const;
    int64_t getS64() const;
    uint64_t getU64() const;
    std::string getString() const;

    const std::vector<uint64_t>& getU64JsonDataForObjectOrArray() const;
    void setU64JsonDataForObjectOrArray(std::vector<uint64_t> data);

    void writeTo(U64JsonWriter& writer) const;

private:
    OvrenValueKind kind = OvrenValueKind::Null;
    uint64_t payload = 0;
    std::string text;
    std::vector<uint64_t> words;
};

// A map of name -> value as one object, in the map's order.
template <class Map>
void ovrenWriteValueObject(U64JsonWriter writer, const Map& values) {
    U64JsonObjectHandle object = writer.openObject();
    for (const auto& [name, value] : values) {
        U64JsonWriter member = object.add(name);
        value.writeTo(member);
    }
}

// Unsigned words as a general array of numbers.
inline void ovrenWriteU64Array(U64JsonWriter writer, const std::vector<uint64_t>& words) {
    U64JsonArrayHandle array = writer.openArray();
    for (uint64_t w : words) array.add().writeU64(w);
}

} // namespace ovren::r0master
