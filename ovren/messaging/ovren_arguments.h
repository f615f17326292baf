// Reading a function's arguments: a missing mandatory one is answered with
// E_missing_mandatory_argument, one of the wrong type with E_argument_type_mismatch.
#pragma once

#include "ovren/base/ovren_value.h"
#include "ovren/base/u64json.h"
#include "ovren/messaging/ovren_message.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ovren::r0master {

class OvrenArguments {
public:
    explicit OvrenArguments(const OvrenReceivedRequest& request) : params(request.getParams()) {}

    template <class Read>
    std::invoke_result_t<Read&, U64JsonReader&> read(std::string_view name, Read&& readValue) const {
        std::optional<U64JsonReader> value = params.findMember(name);
        if (!value) throw OvrenErrorExceptionString(E_missing_mandatory_argument, "Missing mandatory argument.",
                                                    ovrenMemberNameAnnotation(name));
        return convert(name, *value, readValue);
    }
    template <class Read>
    std::optional<std::invoke_result_t<Read&, U64JsonReader&>> readOptional(std::string_view name,
                                                                           Read&& readValue) const {
        using Result = std::invoke_result_t<Read&, U64JsonReader&>;
        std::optional<U64JsonReader> value = params.findMember(name);
        if (!value) return std::optional<Result>();
        return std::optional<Result>(convert(name, *value, readValue));
    }


    uint64_t u64(std::string_view name) const { return read(name, [](U64JsonReader& r) { return r.readU64(); }); }
    std::string string(std::string_view name) const {
        return read(name, [](U64JsonReader& r) { return r.readString(); });
    }
    std::vector<uint64_t> u64Array(std::string_view name) const {
        return read(name, [](U64JsonReader& r) { return r.readRawWordArray(); });
    }
    std::optional<uint64_t> optionalU64(std::string_view name) const {
        return readOptional(name, [](U64JsonReader& r) { return r.readU64(); });
    }
    std::optional<bool> optionalBool(std::string_view name) const {
        return readOptional(name, [](U64JsonReader& r) { return r.readBool(); });
    }
    std::optional<std::string> optionalString(std::string_view name) const {
        return readOptional(name, [](U64JsonReader& r) { return r.readString(); });
    }
    std::optional<std::vector<std::string>> optionalStringArray(std::string_view name) const;
    // An object of name -> value, empty when absent.
    std::map<std::string, OvrenValue> optionalValueMap(std::string_view name) const;
    std::optional<U64JsonObjectReader> optionalObject(std::string_view name) const {
        return readOptional(name, [](U64JsonReader& r) { return r.openObject(); });
    }

private:
    template <class Read>
    static std::invoke_result_t<Read&, U64JsonReader&> convert(std::string_view name, U64JsonReader& value,
                                                               Read& readValue) {
        try {
            return readValue(value);
        } catch (const OvrenErrorTypeMismatch& e) {
            throw OvrenErrorExceptionString(E_argument_type_mismatch, e.getMessage(), ovrenMemberNameAnnotation(name));
        }
    }

    const U64JsonObjectReader& params;
};

inline std::optional<std::vector<std::string>> OvrenArguments::optionalStringArray(std::string_view name) const {
    return readOptional(name, [](U64JsonReader& r) {
        const U64JsonArrayReader array = r.openArray();
        U64JsonReader cursor = array.elements();
        std::vector<std::string> out;
        for (uint64_t i = 0; i < array.count(); ++i) out.push_back(cursor.readString());
        return out;
    });
}

inline std::map<std::string, OvrenValue> OvrenArguments::optionalValueMap(std::string_view name) const {
    return readOptional(name, [](U64JsonReader& r) {
               const U64JsonObjectReader object = r.openObject();
               U64JsonReader cursor = object.members();
               std::map<std::string, OvrenValue> out;
               for (uint64_t i = 0; i < object.count(); ++i) {
                   std::string member(cursor.readMemberName());
                   out[std::move(member)] = cursor.readValue();
               }
               return out;
           })
        .value_or(std::map<std::string, OvrenValue>{});
}

} // namespace ovren::r0master
