// Parameter value maps, parameter readers and parameter filters.
//
// A parameter value travels as text in a name-ordered map. Names are
// hierarchical: "child.rest" addresses parameter "rest" of sub-component
// "child", and a parent hands each child its part with getParamsFor.
#pragma once

#include "framework/dexam_types.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestel {

class Params {
public:
    using Map = std::map<std::string, std::string>;
    using const_iterator = Map::const_iterator;

    Params() = default;
    Params(std::initializer_list<Map::value_type> init) : values_(init) {}

    // The text under name, or one shared empty text when absent.
    const std::string& getText(const std::string& name) const;

    // Each reading answers whether the name exists and leaves out untouched
    // when it does not.
    bool getString(const std::string& name, std::string& out) const;
    // Base-detecting 64-bit conversion, low 32 bits kept.
    bool getU32(const std::string& name, uint32_t& out) const;
    // Unsigned conversion saturating at 4294967295.
    bool getU32Saturated(const std::string& name, uint32_t& out) const;
    bool getS64(const std::string& name, int64_t& out) const;
    bool getU64(const std::string& name, uint64_t& out) const;
    uint64_t getU64(const std::string& name) const;  // 0 when absent
    bool getBool(const std::string& name, bool& out) const;

    void set(const std::string& name, const std::string& text) { values_[name] = text; }
    void set(const std::string& name, const char* text) { values_[name] = text ? text : ""; }
    void set(const std::string& name, int32_t v) { values_[name] = std::to_string(v); }
    void set(const std::string& name, uint32_t v) { values_[name] = std::to_string(v); }
    void set(const std::string& name, int64_t v) { values_[name] = std::to_string(v); }
    void set(const std::string& name, uint64_t v) { values_[name] = std::to_string(v); }
    void set(const std::string& name, bool v) { values_[name] = v ? "1" : "0"; }

    bool contains(const std::string& name) const { return values_.count(name) != 0; }
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    const_iterator begin() const { return values_.begin(); }
    const_iterator end() const { return values_.end(); }
    bool operator==(const Params&) const = default;

private:
    Map values_;
};

// Text readings shared by the map and the parameter readers.
uint64_t parseParamU64(const std::string& text);
int64_t parseParamS64(const std::string& text);
// "false", "FALSE", "False", "0", the empty text and the explicit false
// words ("no", "off", "n", "f" in their listed spellings) are false; every
// other text is true.
bool parseParamBool(const std::string& text);

// The child's value map: entries "child.rest" under "rest". Names without a
// dot or starting with one are skipped.
Params getParamsFor(const Params& params, const std::string& child);

struct SubstitutionError {
    std::string name;
    std::size_t position;  // in the text before substitution
    bool operator==(const SubstitutionError&) const = default;
};

// Replaces "$name" and "${name}" by the parameter's text and "$$" by "$",
// scanning [start, end). A failed reference is left as written and recorded.
std::string substituteParameters(const Params& params, const std::string& text, std::size_t start,
                                 std::size_t end, std::vector<SubstitutionError>& errors);
inline std::string substituteParameters(const Params& params, const std::string& text,
                                        std::vector<SubstitutionError>& errors) {
    return substituteParameters(params, text, 0, text.size(), errors);
}

// Readers a generated component uses over its value map.
std::string getStringParam(const Params& params, const std::string& name, const std::string& def);
int64_t getIntParamClamped(const Params& params, const std::string& name, int64_t def, int64_t minimum,
                           int64_t maximum);
bool getBoolParam(const Params& params, const std::string& name, bool def);
// Clamps into [minimum, maximum] unless maximum is below minimum.
int64_t clampParam(int64_t value, int64_t minimum, int64_t maximum);

// Override ids from this value on hide the child's parameter; the low 30
// bits name the parameter the override stands for.
inline constexpr uint32_t kHiddenParameterId = 0x40000000u;
inline constexpr uint32_t kParameterIdNumberMask = 0x3FFFFFFFu;

// Ids of a simulation factory's published parameters and of plug-in parameters.
inline constexpr uint32_t kPublishedParameterIdBase = 0x20000000u;
inline constexpr uint32_t kPluginParameterIdBase = 0x30000000u;

// Index into a published list of count parameters for an id that came from
// outside; DEXAM_STATUS_IllegalArgument for an id that names none of them.
veyapi::DexamReturn_t publishedParameterIndex(uint32_t id, std::size_t count, std::size_t& index);

}  // namespace kestel

// Storage kinds of the component fields parameters are bound to.
enum class ParameterKind : uint8_t { None, Bool, Int32, UInt32, Int64, UInt64, String };

namespace kestel::detail {
template <class T>
constexpr ParameterKind parameterKindOf() {
    if constexpr (std::is_same_v<T, bool>) return ParameterKind::Bool;
    else if constexpr (std::is_same_v<T, int32_t>) return ParameterKind::Int32;
    else if constexpr (std::is_same_v<T, uint32_t>) return ParameterKind::UInt32;
    else if constexpr (std::is_same_v<T, int64_t>) return ParameterKind::Int64;
    else if constexpr (std::is_same_v<T, uint64_t>) return ParameterKind::UInt64;
    else if constexpr (std::is_same_v<T, std::string>) return ParameterKind::String;
    else static_assert(sizeof(T) == 0, "a parameter field is bool, a 32- or 64-bit integer or std::string");
}
template <class D>
inline constexpr char ownerTag = 0;
template <class M>
struct FieldTraits;
template <class D, class T>
struct FieldTraits<T D::*> {
    using Owner = D;
    using Type = T;
};
} // namespace kestel::detail

// The component field a parameter row is bound to: parameterField<&Uart::baudRate>. The
// frame checks the owner type when it binds the rows to an object.
struct ParameterField {
    ParameterKind kind = ParameterKind::None;
    void* (*locate)(void* owner) = nullptr;
    const void* ownerType = nullptr;
};
template <auto Member>
inline constexpr ParameterField parameterField{
    kestel::detail::parameterKindOf<typename kestel::detail::FieldTraits<decltype(Member)>::Type>(),
    [](void* owner) -> void* {
        using Owner = typename kestel::detail::FieldTraits<decltype(Member)>::Owner;
        return &(static_cast<Owner*>(owner)->*Member);
    },
    &kestel::detail::ownerTag<typename kestel::detail::FieldTraits<decltype(Member)>::Owner>};

// The names a parameter table is written with: `using namespace kestel::parameter_table;`.
// kMin to kMax is the range that clamps nothing.
namespace kestel::parameter_table {
using veyapi::DEXAM_PARAM_BOOL;
using veyapi::DEXAM_PARAM_INT;
using veyapi::DEXAM_PARAM_STRING;
inline constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
} // namespace kestel::parameter_table

// One row of a constant parameter table; makeParameterInfo turns it into the
// record published to debuggers and factories. field names the member the
// value lands in (empty for rows a component reads some other way).
struct ParameterDef {
    uint32_t id;
    const char* name;
    uint32_t dataType;
    const char* description;
    bool isRunTime;
    int64_t minValue;
    int64_t maxValue;
    int64_t defaultValue;
    const char* defaultString;
    ParameterField field = {};
};

veyapi::DexamParameterInfo_t makeParameterInfo(const ParameterDef& def);
// Appends the published record of each row, in order.
void appendParameterInfos(std::vector<veyapi::DexamParameterInfo_t>& list, std::span<const ParameterDef> defs);

// One override of a filter table: the child parameter's name (relative to
// the filtered child) and the record the parent publishes for it.
struct ParameterOverride {
    const char* name;
    ParameterDef info;
};

// Builders of filter rows for the composites' tables: `using namespace kestel::filter_rows;`.
// A flag's default text follows its value.
namespace kestel::filter_rows {
constexpr ParameterOverride bit(const char* name, uint32_t id, const char* description, int64_t def) {
    return {name, {id, name, veyapi::DEXAM_PARAM_BOOL, description, false, parameter_table::kMin,
                   parameter_table::kMax, def, def != 0 ? "true" : "false"}};
}
constexpr ParameterOverride num(const char* name, uint32_t id, const char* description, int64_t lo, int64_t hi,
                                int64_t def, const char* defText) {
    return {name, {id, name, veyapi::DEXAM_PARAM_INT, description, false, lo, hi, def, defText}};
}
constexpr ParameterOverride text(const char* name, uint32_t id, const char* description, const char* def) {
    return {name, {id, name, veyapi::DEXAM_PARAM_STRING, description, false, parameter_table::kMin,
                   parameter_table::kMax, 0, def}};
}
} // namespace kestel::filter_rows

// The parent's view of one child's parameters. Each generated filter is this
// class filled from a constant override table.
class ParameterFilter {
public:
    ParameterFilter() = default;
    explicit ParameterFilter(std::span<const ParameterOverride> overrides);
    virtual ~ParameterFilter() = default;

    // Appends to out, in order, each child record as published: unchanged
    // without override, the override (keeping the child's id and name) with
    // one, nothing when the override hides it. Keys are "prefix.name", or the
    // name alone for an empty prefix.
    virtual void filterParameterInfos(const veyapi::DexamParameterInfo_t* childInfos, std::size_t count,
                                      const std::string& prefix,
                                      std::vector<veyapi::DexamParameterInfo_t>& out) const;
    virtual void getFilterDefault(std::string& value, const std::string& name) const;
    virtual void clampParameterValue(veyapi::DexamParameterValue_t& value) const;
    virtual void clampNamedValue(std::string& value, const std::string& name) const;

    void addOverride(const std::string& name, const veyapi::DexamParameterInfo_t& info) {
        overrides_[name] = info;
    }
    bool empty() const { return overrides_.empty(); }
    const veyapi::DexamParameterInfo_t* find(const std::string& name) const;

private:
    std::map<std::string, veyapi::DexamParameterInfo_t> overrides_;
};

