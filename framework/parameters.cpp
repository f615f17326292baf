#include "framework/parameters.h"

#include "framework/value_conversion.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kestel {

namespace {

const std::string kEmpty;

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

uint64_t parseParamU64(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }
int64_t parseParamS64(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 0); }

bool parseParamBool(const std::string& text) {
    // A value the boolean text parser reads as false must not turn a feature
    // on here; any other non-empty text keeps the "set means true" reading
    // that numeric and free-form values rely on.
    if (text.empty()) return false;
    int error = 0;
    const bool value = parseBoolText(text, &error);
    return error != 0 || value;
}

const std::string& Params::getText(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? kEmpty : it->second;
}

bool Params::getString(const std::string& name, std::string& out) const {
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    out = it->second;
    return true;
}

bool Params::getU32(const std::string& name, uint32_t& out) const {
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    out = static_cast<uint32_t>(parseParamU64(it->second));
    return true;
}

bool Params::getU32Saturated(const std::string& name, uint32_t& out) const {
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    const uint64_t v = parseParamU64(it->second);
    out = v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : static_cast<uint32_t>(v);
    return true;
}

bool Params::getS64(const std::string& name, int64_t& out) const {
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    out = parseParamS64(it->second);
    return true;
}

bool Params::getU64(const std::string& name, uint64_t& out) const {
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    out = parseParamU64(it->second);
    return true;
}

uint64_t Params::getU64(const std::string& name) const {
    uint64_t v = 0;
    getU64(name, v);
    return v;
}

bool Params::getBool(const std::string& name, bool& out) const {
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    out = parseParamBool(it->second);
    return true;
}

Params getParamsFor(const Params& params, const std::string& child) {
    Params out;
    for (const auto& [name, value] : params) {
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos || dot == 0) continue;
        if (name.compare(0, dot, child) != 0 || dot != child.size()) continue;
        out.set(name.substr(dot + 1), value);
    }
    return out;
}

std::string substituteParameters(const Params& params, const std::string& text, std::size_t start,
                                 std::size_t end, std::vector<SubstitutionError>& errors) {
    if (end > text.size()) end = text.size();
    if (start > end) start = end;
    std::string out = text.substr(0, start);
    std::size_t i = start;
    while (i < end) {
        const char c = text[i];
        if (c != '$') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= end) {  // a final "$"
            errors.push_back({"", text.size()});
            out += c;
            ++i;
            continue;
        }
        if (text[i + 1] == '$') {
            out += '$';
            i += 2;
            continue;
        }
        if (text[i + 1] == '{') {
            const std::size_t nameStart = i + 2;
            std::size_t close = nameStart;
            while (close < end && text[close] != '}') ++close;
            if (close >= end) {  // no closing brace: the rest is the name
                errors.push_back({text.substr(nameStart, end - nameStart), nameStart});
                out.append(text, i, end - i);
                i = end;
                continue;
            }
            const std::string name = text.substr(nameStart, close - nameStart);
            if (name.empty() || !params.contains(name)) {
                errors.push_back({name, nameStart});
                out.append(text, i, close + 1 - i);
            } else {
                out += params.getText(name);
            }
            i = close + 1;
            continue;
        }
        const std::size_t nameStart = i + 1;
        std::size_t nameEnd = nameStart;
        if (isNameStart(text[nameEnd])) {
            ++nameEnd;
            while (nameEnd < end && isNameChar(text[nameEnd])) ++nameEnd;
        }
        const std::string name = text.substr(nameStart, nameEnd - nameStart);
        if (name.empty() || !params.contains(name)) {
            errors.push_back({name, nameStart});
            out.append(text, i, nameEnd - i);
        } else {
            out += params.getText(name);
        }
        i = nameEnd;
    }
    out.append(text, end, std::string::npos);
    return out;
}

std::string getStringParam(const Params& params, const std::string& name, const std::string& def) {
    std::string v = def;
    params.getString(name, v);
    return v;
}

int64_t clampParam(int64_t value, int64_t minimum, int64_t maximum) {
    if (maximum < minimum) return value;
    if (value < minimum) return minimum;
    if (value > maximum) return maximum;
    return value;
}

int64_t getIntParamClamped(const Params& params, const std::string& name, int64_t def, int64_t minimum,
                           int64_t maximum) {
    int64_t v = def;
    const std::string& text = params.getText(name);
    if (!text.empty()) v = static_cast<int64_t>(parseParamU64(text));
    return clampParam(v, minimum, maximum);
}

bool getBoolParam(const Params& params, const std::string& name, bool def) {
    bool v = def;
    params.getBool(name, v);
    return v;
}

veyapi::DexamReturn_t publishedParameterIndex(uint32_t id, std::size_t count, std::size_t& index) {
    if (id < kPublishedParameterIdBase || id >= kPluginParameterIdBase) return veyapi::DEXAM_STATUS_IllegalArgument;
    const std::size_t k = id - kPublishedParameterIdBase;
    if (k >= count) return veyapi::DEXAM_STATUS_IllegalArgument;
    index = k;
    return veyapi::DEXAM_STATUS_OK;
}

}  // namespace kestel

using veyapi::DexamParameterInfo_t;

ParameterFilter::ParameterFilter(std::span<const ParameterOverride> overrides) {
    for (const ParameterOverride& o : overrides) addOverride(o.name, makeParameterInfo(o.info));
}

const DexamParameterInfo_t* ParameterFilter::find(const std::string& name) const {
    auto it = overrides_.find(name);
    return it == overrides_.end() ? nullptr : &it->second;
}

void ParameterFilter::filterParameterInfos(const DexamParameterInfo_t* childInfos, std::size_t count,
                                           const std::string& prefix,
                                           std::vector<DexamParameterInfo_t>& out) const {
    for (std::size_t i = 0; i < count; ++i) {
        const DexamParameterInfo_t& child = childInfos[i];
        const std::string key = prefix.empty() ? std::string(child.name) : prefix + "." + child.name;
        const DexamParameterInfo_t* o = find(key);
        if (o == nullptr) {
            out.push_back(child);
        } else if (o->id < kestel::kHiddenParameterId) {
            DexamParameterInfo_t shown = *o;
            shown.id = child.id;
            veyapi::copyDexamText(shown.name, child.name);
            out.push_back(shown);
        }
    }
}

void ParameterFilter::getFilterDefault(std::string& value, const std::string& name) const {
    const DexamParameterInfo_t* o = find(name);
    if (o == nullptr) return;
    value = o->dataType == veyapi::DEXAM_PARAM_STRING ? std::string(o->defaultString)
                                                       : std::to_string(o->defaultValue);
}

void ParameterFilter::clampParameterValue(veyapi::DexamParameterValue_t& value) const {
    if (value.dataType != veyapi::DEXAM_PARAM_INT) return;
    for (const auto& [name, o] : overrides_) {
        if ((o.id & kestel::kParameterIdNumberMask) != value.parameterID) continue;
        value.intValue = kestel::clampParam(value.intValue, o.minValue, o.maxValue);
    }
}

void ParameterFilter::clampNamedValue(std::string& value, const std::string& name) const {
    const DexamParameterInfo_t* o = find(name);
    if (o == nullptr || o->dataType != veyapi::DEXAM_PARAM_INT || o->maxValue < o->minValue) return;
    value = std::to_string(kestel::clampParam(kestel::parseParamS64(value), o->minValue, o->maxValue));
}

DexamParameterInfo_t makeParameterInfo(const ParameterDef& def) {
    DexamParameterInfo_t r{};
    r.id = def.id;
    veyapi::copyDexamText(r.name, def.name);
    r.dataType = def.dataType;
    veyapi::copyDexamText(r.description, def.description);
    r.isRunTime = def.isRunTime ? 1 : 0;
    r.minValue = def.minValue;
    r.maxValue = def.maxValue;
    r.defaultValue = def.defaultValue;
    veyapi::copyDexamText(r.defaultString, def.defaultString);
    return r;
}

void appendParameterInfos(std::vector<DexamParameterInfo_t>& list, std::span<const ParameterDef> defs) {
    for (const ParameterDef& def : defs) list.push_back(makeParameterInfo(def));
}
