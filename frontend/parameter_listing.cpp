#include "frontend/parameter_listing.h"

#include "framework/value_conversion.h"
#include "trace/text_utilities.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>

using veyapi::DexamParameterInfo_t;
using veyapi::DexamParameterValue_t;

namespace frontend {

namespace {

std::string hex(int64_t v) { return kestel::formatUnsigned64(static_cast<uint64_t>(v), "0x%llX"); }

const char* listTypeName(uint32_t type) {
    switch (type) {
    case veyapi::DEXAM_PARAM_INVALID: return "(invalid)";
    case veyapi::DEXAM_PARAM_STRING: return "string";
    case veyapi::DEXAM_PARAM_BOOL: return "bool";
    case veyapi::DEXAM_PARAM_INT: return "int";
    default: return "(error)";
    }
}

// Integers are named by their width; the other types as in the list.
const char* marnTypeName(const DexamParameterInfo_t& info) {
    if (info.dataType == veyapi::DEXAM_PARAM_INT) return info.maxValue > 0xFFFFFFFFLL ? "uint64_t" : "uint32_t";
    return listTypeName(info.dataType);
}

}  // namespace

bool hasParameterRange(const DexamParameterInfo_t& info) {
    const bool fullSigned = info.maxValue == INT64_MAX && info.minValue == INT64_MIN;
    const bool fullUnsigned = info.maxValue == -1 && info.minValue == 0;
    return !(fullSigned || fullUnsigned);
}

void printParameterLine(std::FILE* out, const DexamParameterInfo_t& info, const DexamParameterValue_t& value,
                        const char* leading) {
    std::string valueText;
    std::string defaultText;
    if (value.dataType == veyapi::DEXAM_PARAM_BOOL) {
        valueText = value.intValue != 0 ? "1" : "0";
    } else if (value.dataType == veyapi::DEXAM_PARAM_INT) {
        valueText = hex(value.intValue);
    } else {
        const char quote = std::strchr(value.stringValue, '"') != nullptr ? '\'' : '"';
        valueText = quote + std::string(value.stringValue) + quote;
    }
    if (info.dataType == veyapi::DEXAM_PARAM_BOOL)
        defaultText = info.defaultValue != 0 ? "'1'" : "'0'";
    else if (info.dataType == veyapi::DEXAM_PARAM_INT)
        defaultText = "'" + hex(info.defaultValue) + "'";
    else
        defaultText = "'" + std::string(info.defaultString) + "'";

    const std::string left = std::string(info.name) + "=" + valueText;
    if (leading != nullptr) std::fputs(leading, out);
    std::fprintf(out, "%-52s  # (%-6s, %s) default = %-8s", left.c_str(), listTypeName(info.dataType),
                 info.isRunTime ? "run-time " : "init-time", defaultText.c_str());
    std::fprintf(out, " : %s", info.description);
    if (info.dataType == veyapi::DEXAM_PARAM_INT && hasParameterRange(info))
        std::fprintf(out, " : [%s..%s]", hex(info.minValue).c_str(), hex(info.maxValue).c_str());
    std::fprintf(out, "\n");
    std::fflush(out);
}

void printMarnParameter(std::FILE* out, const DexamParameterInfo_t& info, const std::string& instancePrefix) {
    std::string name = info.name;
    if (instancePrefix.empty()) {
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos) name = name.substr(dot + 1);
    } else {
        name = name.substr(std::min(instancePrefix.size(), name.size()));
        if (!name.empty() && name[0] == '.') name.erase(0, 1);
    }

    std::string s = "PARAMETER { name(\"" + name + "\"), type(" + marnTypeName(info) + "), ";
    if (info.isRunTime) s += "runtime(true), ";
    s += "default(";
    if (info.dataType == veyapi::DEXAM_PARAM_BOOL)
        s += info.defaultValue != 0 ? "true" : "false";
    else if (info.dataType == veyapi::DEXAM_PARAM_INT)
        s += hex(info.defaultValue);
    else
        s += "\"" + std::string(info.defaultString) + "\"";
    s += ")";
    if (info.dataType == veyapi::DEXAM_PARAM_INT && hasParameterRange(info))
        s += ", min(" + hex(info.minValue) + "), max(" + hex(info.maxValue) + ")";
    if (info.description[0] != '\0') s += ", description(\"" + std::string(info.description) + "\")";
    std::string variable = name;
    kestel::replaceAll(variable, "-", "_");
    s += " } " + variable + ";";
    std::fprintf(out, "    %s\n", s.c_str());
    std::fflush(out);
}

std::string joinStrings(const std::vector<std::string>& texts, const std::string& separator, bool quoteEach) {
    std::string result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) result += separator;
        result += quoteEach ? quoteIfNeeded(texts[i]) : texts[i];
    }
    return result;
}

std::string quoteIfNeeded(const std::string& text) {
    bool plain = !text.empty() && (std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_');
    for (char c : text) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    return plain ? text : quoteString(text);
}

std::string quoteString(const std::string& text) {
    std::string s = text;
    kestel::replaceAll(s, "\\", "\\\\");
    kestel::replaceAll(s, "\"", "\\\"");
    return "\"" + s + "\"";
}

}  // namespace frontend
