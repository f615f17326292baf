#include "ovren/base/ovren_error.h"

#include "ovren/base/json_text.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace ovren::r0master {

namespace {

struct CodeName {
    int32_t code;
    const char* name;
};

#define OVREN_ERROR_ENTRY(name, value) {value, #name},
constexpr CodeName codeNames[] = {OVREN_ERROR_CODES(OVREN_ERROR_ENTRY)};
#undef OVREN_ERROR_ENTRY

const char* findName(int32_t code) {
    for (const CodeName& entry : codeNames)
        if (entry.code == code) return entry.name;
    return nullptr;
}

} // namespace

const char* ovrenErrorCodeName(int32_t code) {
    const char* name = findName(code);
    return name ? name : "(unknown error code)";
}

std::string ovrenErrorCodeNameString(int32_t code) {
    if (const char* name = findName(code)) return name;
    char text[128];
    const int64_t value = code;
    if (value < 0)
        std::snprintf(text, sizeof text, "(unknown error code -0x%04" PRIx64 ")", static_cast<uint64_t>(-value));
    else
        std::snprintf(text, sizeof text, "(unknown error code 0x%04" PRIx64 ")", static_cast<uint64_t>(value));
    return text;
}

std::string ovrenMemberNameAnnotation(std::string_view memberName) {
    std::ostringstream os;
    os << "{name:";
    writeJsonQuotedString(os, memberName);
    os << '}';
    return os.str();
}

// ---- OvrenErrorException ----------------------------------------------------

OvrenErrorException::OvrenErrorException(int32_t errorCode) : errorCode(errorCode) {}

OvrenErrorException::OvrenErrorException(const OvrenErrorException& other)
    : std::exception(other), errorCode(other.errorCode) {}

OvrenErrorException::~OvrenErrorException() = default;

const char* OvrenErrorException::what() const noexcept {
    if (described) return description.c_str();
    try {
        std::string text = getClassName();
        text += "(errorCode=";
        text += ovrenErrorCodeNameString(errorCode);
        const std::string message = getMessage();
        if (!message.empty()) text += ", message=" + message;
        const std::string data = getData();
        if (!data.empty()) text += ", data=" + data;
        text += ')';
        description = std::move(text);
        described = true;
        return description.c_str();
    } catch (...) {
        // Out of memory: the class name still says what failed.
        return getClassName();
    }
}

std::string OvrenErrorException::getMessage() const { return {}; }
void OvrenErrorException::setMessage(const std::string&) {}
std::string OvrenErrorException::getData() const { return {}; }
const char* OvrenErrorException::getClassName() const { return "OvrenErrorException"; }

// ---- OvrenErrorExceptionCString ---------------------------------------------

OvrenErrorExceptionCString::OvrenErrorExceptionCString(int32_t errorCode, const char* message)
    : OvrenErrorException(errorCode), message(message) {}

std::string OvrenErrorExceptionCString::getMessage() const { return message ? message : ""; }
const char* OvrenErrorExceptionCString::getClassName() const { return "OvrenErrorExceptionCString"; }

// ---- OvrenErrorExceptionString ----------------------------------------------

OvrenErrorExceptionString::OvrenErrorExceptionString(int32_t errorCode, std::string message, std::string data)
    : OvrenErrorException(errorCode), message(std::move(message)), data(std::move(data)) {}

std::string OvrenErrorExceptionString::getMessage() const { return message; }
void OvrenErrorExceptionString::setMessage(const std::string& text) { message = text; }
std::string OvrenErrorExceptionString::getData() const { return data; }
const char* OvrenErrorExceptionString::getClassName() const { return "OvrenErrorExceptionString"; }

} // namespace ovren::r0master
