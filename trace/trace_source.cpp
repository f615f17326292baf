/*
 * Declares the fields of a trace source and keeps the copied strings that go with them. The
 * destructor frees these copies, so a pointer from ownString must not be used after it.
 */
#include "trace/trace_source.h"

namespace trace_source_details {

base::~base() {
    for (char* s : strings_) delete[] s;
}

const char* base::ownString(const char* text) {
    // Null is stored as an empty string, so the result is never null.
    if (!text) text = "";
    const size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    strings_.push_back(copy);
    return copy;
}

uint32_t base::declareField(kestel::EventSourceBase& source, const char* name, const TraceFieldDef& def,
                            uint32_t typeCode, uint16_t size, uint16_t maxSize) {
    if (def.valueNames.empty())
        return source.addEventFieldType(name, def.description.c_str(), typeCode, size, maxSize);
    // Value names override the caller's typeCode: the field is declared as FIELD_ENUM.
    const uint32_t index = source.addEventFieldType(name, def.description.c_str(), kestel::FIELD_ENUM, size, maxSize);
    for (const auto& [value, valueName] : def.valueNames)
        source.addEnumEntry(index, value, ownString(valueName.c_str()));
    return index;
}

} // namespace trace_source_details
