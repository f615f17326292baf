#include "framework/params.h"

#include <cctype>
#include <cstdlib>

namespace kestel {

const std::string* Params::ConstAccessor::find() const {
    auto it = params_.values_.find(name_);
    return it == params_.values_.end() ? nullptr : &it->second;
}

bool Params::ConstAccessor::exists() const { return find() != nullptr; }

const std::string& Params::ConstAccessor::text() const {
    static const std::string empty;
    const std::string* v = find();
    return v ? *v : empty;
}

bool Params::ConstAccessor::get(std::string& value) const {
    const std::string* v = find();
    if (!v) return false;
    value = *v;
    return true;
}

bool Params::ConstAccessor::get(uint32_t& value) const {
    const std::string* v = find();
    if (!v) return false;
    value = static_cast<uint32_t>(std::strtoull(v->c_str(), nullptr, 0));
    return true;
}

bool Params::ConstAccessor::getSaturated(uint32_t& value) const {
    const std::string* v = find();
    if (!v) return false;
    // Unsigned-long conversion of a 32-bit host: out of range gives the maximum,
    // a negative text the negated value.
    const char* p = v->c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    bool digitsFollow = !(*p == '+' || *p == '-' || std::isspace(static_cast<unsigned char>(*p)));
    unsigned long long magnitude = digitsFollow ? std::strtoull(p, nullptr, 0) : 0;
    if (magnitude > 0xFFFFFFFFULL)
        value = 0xFFFFFFFFu;
    else
        value = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    return true;
}

bool Params::ConstAccessor::get(int64_t& value) const {
    const std::string* v = find();
    if (!v) return false;
    value = std::strtoll(v->c_str(), nullptr, 0);
    return true;
}

bool Params::ConstAccessor::get(uint64_t& value) const {
    const std::string* v = find();
    if (!v) return false;
    value = std::strtoull(v->c_str(), nullptr, 0);
    return true;
}

bool Params::ConstAccessor::get(bool& value) const {
    const std::string* v = find();
    if (!v) return false;
    value = !(v->empty() || *v == "0" || *v == "false" || *v == "False" || *v == "FALSE");
    return true;
}

uint64_t Params::ConstAccessor::toUint64() const {
    uint64_t value = 0;
    get(value);
    return value;
}

void Params::Accessor::set(const std::string& value) { map_.values_[name_] = value; }
void Params::Accessor::set(const char* value) { set(std::string(value ? value : "")); }
void Params::Accessor::set(int32_t value) { set(std::to_string(value)); }
void Params::Accessor::set(uint32_t value) { set(std::to_string(value)); }
void Params::Accessor::set(int64_t value) { set(std::to_string(value)); }
void Params::Accessor::set(uint64_t value) { set(std::to_string(value)); }
void Params::Accessor::set(bool value) { set(std::string(value ? "1" : "0")); }

Params getParamsFor(const Params& params, const std::string& child) {
    Params result;
    for (const auto& [name, value] : params) {
        size_t dot = name.find('.');
        if (dot == std::string::npos || dot == 0) continue;
        if (name.compare(0, dot, child) == 0 && dot == child.size())
            result[name.substr(dot + 1)].set(value);
    }
    return result;
}

namespace {
bool nameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
} // namespace

std::string substituteParameters(const Params& params, const std::string& text, size_t start,
                                 size_t end, std::vector<SubstitutionError>& errors) {
    if (end > text.size()) end = text.size();
    std::string out;
    size_t i = start;
    while (i < end) {
        char c = text[i];
        if (c != '$') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= end) {
            errors.emplace_back(std::string(), end);
            out += c;
            ++i;
            continue;
        }
        if (text[i + 1] == '$') {
            out += '$';
            i += 2;
            continue;
        }
        size_t nameBegin, nameEnd, after;
        if (text[i + 1] == '{') {
            nameBegin = i + 2;
            size_t close = text.find('}', nameBegin);
            if (close == std::string::npos || close >= end) {
                errors.emplace_back(text.substr(nameBegin, end - nameBegin), nameBegin);
                out.append(text, i, end - i);
                break;
            }
            nameEnd = close;
            after = close + 1;
        } else {
            nameBegin = i + 1;
            nameEnd = nameBegin;
            if (nameStart(text[nameEnd]))
                while (nameEnd < end && nameChar(text[nameEnd])) ++nameEnd;
            after = nameEnd;
        }
        std::string name = text.substr(nameBegin, nameEnd - nameBegin);
        auto value = params.values().find(name);
        if (name.empty() || value == params.values().end()) {
            errors.emplace_back(name, nameBegin);
            out.append(text, i, after - i);
        } else {
            out += value->second;
        }
        i = after;
    }
    return out;
}

} // namespace kestel
