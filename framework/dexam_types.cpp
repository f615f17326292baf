/*
 * Fills the text fields of debug records within their bounds, packs a parameter record into a
 * shorter form and unpacks it again, and turns enumeration values into printable names. The names
 * come from constant tables of value and spelling. Plain enumerations go through nameOf, which
 * yields one name, and bit masks through bitsOf, which joins several; the public functions at the
 * end only pick the table and the wording for unknown values. Nothing here keeps mutable state
 * between calls.
 */
#include "framework/dexam_types.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <type_traits>

namespace veyapi {

// The wire and the call logger copy records as plain bytes.
static_assert(std::is_trivially_copyable_v<DexamTargetInfo_t>);
// Giving one of these records a std::string member would make a byte copy of it invalid; the
// assertion turns that into a compile error.
static_assert(std::is_trivially_copyable_v<DexamRegInfo_t>);
static_assert(std::is_trivially_copyable_v<DexamBptRequest_t>);

// Measures and copies in one bounded pass. With size 4 and src "abcdef", n stops at 3 because 3 +
// 1 is not below 4; "abc" is copied and dst[3] gets the zero. src is read no further than size - 1
// characters, so a long text is not scanned to its end.
void copyDexamText(char* dst, std::size_t size, const char* src) {
    // With no room even for the terminator nothing can be written, so dst is left alone.
    if (dst == nullptr || size == 0) return;
    std::size_t n = 0;
    if (src != nullptr) {
        while (n + 1 < size && src[n] != '\0') ++n;
        // memcpy requires that src and dst do not overlap, so a field cannot be shifted within
        // itself by this call.
        std::memcpy(dst, src, n);
    }
    dst[n] = '\0';
}

void copyDexamText(char* dst, std::size_t size, const std::string& src) {
    // Going through c_str() means that a zero byte inside the string ends the copy there.
    copyDexamText(dst, size, src.c_str());
}

namespace {

// The field's bytes up to its last nonzero one.
template <std::size_t N>
std::string keptText(const char (&field)[N]) {
    // Most of a field is its zero tail: that is skipped a word at a time.
    std::size_t n = N;
    // Walks back from the end while whole words are zero. For "abc" in a 1024-byte field, n falls
    // from 1024 to 8, where the word is nonzero and the loop breaks; the byte loop then brings n
    // from 8 to 3. An all-zero field ends with n at 0.
    for (uint64_t word = 0; n >= sizeof word; n -= sizeof word) {
        // memcpy reads the word because a char array need not be aligned for a uint64_t.
        std::memcpy(&word, field + n - sizeof word, sizeof word);
        if (word != 0) break;
    }
    while (n > 0 && field[n - 1] == '\0') --n;
    // The explicit length keeps zero bytes that lie before the last nonzero one; building from the
    // pointer alone would cut the text at the first of them.
    return std::string(field, n);
}

// The reverse of keptText. kept must not be longer than N, which holds for a string cut from a
// field of the same size; there is no check here.
template <std::size_t N>
void restoreText(char (&field)[N], const std::string& kept) {
    std::memcpy(field, kept.data(), kept.size());
    // Clears the tail so that earlier contents of the field do not show through. When kept fills
    // the field, the length is zero and nothing is written.
    std::memset(field + kept.size(), 0, N - kept.size());
}

}  // namespace

KeptParameterInfo::KeptParameterInfo(const DexamParameterInfo_t& info)
    : id(info.id), dataType(info.dataType), isRunTime(info.isRunTime), minValue(info.minValue),
      maxValue(info.maxValue), defaultValue(info.defaultValue), name(keptText(info.name)),
      description(keptText(info.description)), defaultString(keptText(info.defaultString)) {}

// Assigns all nine fields of the record, so info may be uninitialised or hold another parameter
// beforehand.
void KeptParameterInfo::copyTo(DexamParameterInfo_t& info) const {
    info.id = id;
    info.dataType = dataType;
    info.isRunTime = isRunTime;
    info.minValue = minValue;
    info.maxValue = maxValue;
    info.defaultValue = defaultValue;
    restoreText(info.name, name);
    restoreText(info.description, description);
    restoreText(info.defaultString, defaultString);
}

namespace {

struct NamedValue {
    uint32_t value;
    // Points at a string literal, which lives as long as the program, so the tables own nothing.
    const char* name;
};

// invalidForm is the prefix printed before the hexadecimal value of a value
// outside the table; a null prefix prints such a value as an empty name.
std::string nameOf(std::span<const NamedValue> table, uint32_t value, const char* invalidForm) {
    // Searches by value instead of indexing, since the values may have gaps and come from records
    // that can hold any number.
    for (const NamedValue& e : table)
        if (e.value == value) return e.name;
    if (invalidForm == nullptr) return {};
    char buf[64];
    // A status of 0x1F becomes "Invalid return type: 0x1F". The longest prefix passed in has 34
    // characters and the number adds at most 10, so 64 bytes hold the result; snprintf would cut a
    // longer one short.
    std::snprintf(buf, sizeof buf, "%s0x%X", invalidForm, value);
    return buf;
}

// Names appear in table order. For refresh reasons, 0x05 gives
// "DEXAM_REFRESH_REASON_MEMORY|DEXAM_REFRESH_REASON_BREAKPOINTS". Zero gives an empty string, and
// bits without a row are dropped silently. Each row should be a single bit: a zero row would never
// print, and a wider one would print on partial overlap.
std::string bitsOf(std::span<const NamedValue> table, uint32_t bits) {
    std::string out;
    for (const NamedValue& e : table) {
        if ((bits & e.value) == 0) continue;
        if (!out.empty()) out += '|';
        out += e.name;
    }
    return out;
}

// #x takes the enumerator's spelling from the source, so renaming an enumerator also changes the
// printed text.
#define DEXAM_NAMED(x) {x, #x}

// An enumerator added to DexamReturn_t needs a row here too, or it prints as an invalid return
// type. The same goes for the other enumerations and their tables.
constexpr NamedValue kStatus[] = {
    DEXAM_NAMED(DEXAM_STATUS_OK),
    DEXAM_NAMED(DEXAM_STATUS_GeneralError),
    DEXAM_NAMED(DEXAM_STATUS_UnknownCommand),
    DEXAM_NAMED(DEXAM_STATUS_IllegalArgument),
    DEXAM_NAMED(DEXAM_STATUS_CmdNotSupported),
    DEXAM_NAMED(DEXAM_STATUS_ArgNotSupported),
    DEXAM_NAMED(DEXAM_STATUS_InsufficientResources),
    DEXAM_NAMED(DEXAM_STATUS_TargetNotResponding),
    DEXAM_NAMED(DEXAM_STATUS_TargetBusy),
    DEXAM_NAMED(DEXAM_STATUS_BufferSize),
    DEXAM_NAMED(DEXAM_STATUS_SecurityViolation),
    DEXAM_NAMED(DEXAM_STATUS_PermissionDenied),
};

// The jump to DEXAM_SIM_SHUTDOWN, 222, is one reason why a position in a table cannot stand for
// the value.
constexpr NamedValue kExecMode[] = {
    DEXAM_NAMED(DEXAM_EXECMODE_Stop),
    DEXAM_NAMED(DEXAM_EXECMODE_Run),
    DEXAM_NAMED(DEXAM_EXECMODE_Bpt),
    DEXAM_NAMED(DEXAM_EXECMODE_Error),
    DEXAM_NAMED(DEXAM_EXECMODE_HighLevelStep),
    DEXAM_NAMED(DEXAM_EXECMODE_RunUnconditionally),
    DEXAM_NAMED(DEXAM_SIM_SHUTDOWN),
};

// DEXAM_REFRESH_REASON_ALL has no row, because it overlaps every nonzero mask and bitsOf would add
// it to each of them.
constexpr NamedValue kRefreshReason[] = {
    DEXAM_NAMED(DEXAM_REFRESH_REASON_MEMORY),
    DEXAM_NAMED(DEXAM_REFRESH_REASON_REGISTERS),
    DEXAM_NAMED(DEXAM_REFRESH_REASON_BREAKPOINTS),
    DEXAM_NAMED(DEXAM_REFRESH_REASON_PARAMETERS),
    DEXAM_NAMED(DEXAM_REFRESH_REASON_OTHER),
};

constexpr NamedValue kBptType[] = {
    DEXAM_NAMED(DEXAM_BPT_PROGRAM),
    DEXAM_NAMED(DEXAM_BPT_MEMORY),
    DEXAM_NAMED(DEXAM_BPT_REGISTER),
    DEXAM_NAMED(DEXAM_BPT_INST_STEP),
    DEXAM_NAMED(DEXAM_BPT_PROGRAM_RANGE),
    DEXAM_NAMED(DEXAM_BPT_EXCEPTION),
    DEXAM_NAMED(DEXAM_BPT_USER_DEFINED),
};

constexpr NamedValue kBptCondition[] = {
    DEXAM_NAMED(DEXAM_BPT_COND_UNCONDITIONAL),
    DEXAM_NAMED(DEXAM_BPT_COND_EQUALS),
    DEXAM_NAMED(DEXAM_BPT_COND_NOT_EQUALS),
    DEXAM_NAMED(DEXAM_BPT_COND_GREATER_THAN_SIGNED),
    DEXAM_NAMED(DEXAM_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED),
    DEXAM_NAMED(DEXAM_BPT_COND_LESS_THAN_SIGNED),
    DEXAM_NAMED(DEXAM_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED),
    DEXAM_NAMED(DEXAM_BPT_COND_GREATER_THAN_UNSIGNED),
    DEXAM_NAMED(DEXAM_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED),
    DEXAM_NAMED(DEXAM_BPT_COND_LESS_THAN_UNSIGNED),
    DEXAM_NAMED(DEXAM_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED),
};

constexpr NamedValue kBptConfigure[] = {
    DEXAM_NAMED(DEXAM_BPT_Disable),
    DEXAM_NAMED(DEXAM_BPT_Enable),
};

// Single bits for bitsOf, unlike kBptType, whose rows are plain numbers for nameOf.
constexpr NamedValue kHandledBreakpoints[] = {
    DEXAM_NAMED(DEXAM_TARGET_FEATURE_BPT_PROGRAM),
    DEXAM_NAMED(DEXAM_TARGET_FEATURE_BPT_MEMORY),
    DEXAM_NAMED(DEXAM_TARGET_FEATURE_BPT_REGISTER),
    DEXAM_NAMED(DEXAM_TARGET_FEATURE_BPT_INST_STEP),
    DEXAM_NAMED(DEXAM_TARGET_FEATURE_BPT_PROGRAM_RANGE),
    DEXAM_NAMED(DEXAM_TARGET_FEATURE_BPT_EXCEPTION),
};

constexpr NamedValue kBptTrigger[] = {
    DEXAM_NAMED(DEXAM_BPT_TRIGGER_ON_READ),
    DEXAM_NAMED(DEXAM_BPT_TRIGGER_ON_WRITE),
    DEXAM_NAMED(DEXAM_BPT_TRIGGER_ON_MODIFY),
};

constexpr NamedValue kParameterType[] = {
    DEXAM_NAMED(DEXAM_PARAM_INVALID),
    DEXAM_NAMED(DEXAM_PARAM_STRING),
    DEXAM_NAMED(DEXAM_PARAM_BOOL),
    DEXAM_NAMED(DEXAM_PARAM_INT),
};

// This table and kRegType share a name prefix and both start at 0, so the value 0 is
// DEXAM_REGTYPE_HEX here and DEXAM_REGTYPE_Simple there. Only the table chosen tells them apart.
constexpr NamedValue kRegDisplay[] = {
    DEXAM_NAMED(DEXAM_REGTYPE_HEX),
    DEXAM_NAMED(DEXAM_REGTYPE_UINT),
    DEXAM_NAMED(DEXAM_REGTYPE_INT),
    DEXAM_NAMED(DEXAM_REGTYPE_BOOL),
    DEXAM_NAMED(DEXAM_REGTYPE_FLOAT),
    DEXAM_NAMED(DEXAM_REGTYPE_SYMBOL),
    DEXAM_NAMED(DEXAM_REGTYPE_STRING),
    DEXAM_NAMED(DEXAM_REGTYPE_PC),
    DEXAM_NAMED(DEXAM_REGTYPE_BIN),
    DEXAM_NAMED(DEXAM_REGTYPE_OCT),
};

constexpr NamedValue kRegType[] = {
    DEXAM_NAMED(DEXAM_REGTYPE_Simple),
    DEXAM_NAMED(DEXAM_REGTYPE_Compound),
};

constexpr NamedValue kRegAttribute[] = {
    DEXAM_NAMED(DEXAM_REG_READ_WRITE),
    DEXAM_NAMED(DEXAM_REG_READ_ONLY),
    DEXAM_NAMED(DEXAM_REG_WRITE_ONLY),
    DEXAM_NAMED(DEXAM_REG_READ_WRITE_RESTRICTED),
    DEXAM_NAMED(DEXAM_REG_READ_ONLY_RESTRICTED),
    DEXAM_NAMED(DEXAM_REG_WRITE_ONLY_RESTRICTED),
};

// Despite the names these are not flags: ReadOnly is 0 and ReadWrite is 2, so the table must go
// with nameOf.
constexpr NamedValue kMemReadWrite[] = {
    DEXAM_NAMED(DEXAM_MEM_ReadOnly),
    DEXAM_NAMED(DEXAM_MEM_WriteOnly),
    DEXAM_NAMED(DEXAM_MEM_ReadWrite),
};

constexpr NamedValue kExceptionAction[] = {
    DEXAM_NAMED(DEXAM_EXCEPTION_Raise),
    DEXAM_NAMED(DEXAM_EXCEPTION_Lower),
    DEXAM_NAMED(DEXAM_EXCEPTION_Pulse),
};

constexpr NamedValue kFactorySeverity[] = {
    DEXAM_NAMED(DEXAMFACT_SEVERITY_OK),
    DEXAM_NAMED(DEXAMFACT_SEVERITY_WARNING),
    DEXAM_NAMED(DEXAMFACT_SEVERITY_ERROR),
};

constexpr NamedValue kFactoryErrorCode[] = {
    DEXAM_NAMED(DEXAMFACT_ERROR_OK),
    DEXAM_NAMED(DEXAMFACT_ERROR_GeneralError),
    DEXAM_NAMED(DEXAMFACT_ERROR_ParameterUnknown),
    DEXAM_NAMED(DEXAMFACT_ERROR_ParameterTypeMismatch),
    DEXAM_NAMED(DEXAMFACT_ERROR_ParameterOutOfRange),
    DEXAM_NAMED(DEXAMFACT_ERROR_ParameterNotRunTime),
    DEXAM_NAMED(DEXAMFACT_ERROR_ParameterMissing),
    DEXAM_NAMED(DEXAMFACT_ERROR_ParameterIdInvalid),
    DEXAM_NAMED(DEXAMFACT_ERROR_ValueTooLong),
    DEXAM_NAMED(DEXAMFACT_ERROR_InsufficientResources),
    DEXAM_NAMED(DEXAMFACT_ERROR_PluginFailed),
    DEXAM_NAMED(DEXAMFACT_ERROR_InstantiationRefused),
    DEXAM_NAMED(DEXAMFACT_ERROR_InstantiationFailed),
    DEXAM_NAMED(DEXAMFACT_ERROR_InvalidCallbackEnable),
};

#undef DEXAM_NAMED

}  // namespace

std::string dexamStatusName(uint32_t v) { return nameOf(kStatus, v, "Invalid return type: "); }
// The null prefix makes an unknown mode come back as an empty string, where the other single-value
// functions print the number.
std::string dexamExecModeName(uint32_t v) { return nameOf(kExecMode, v, nullptr); }

std::string dexamRefreshReasonText(uint32_t v) {
    // Has to come before bitsOf, which would otherwise spell the full mask out as the five
    // separate reasons.
    if (v == DEXAM_REFRESH_REASON_ALL) return "DEXAM_REFRESH_REASON_ALL";
    return bitsOf(kRefreshReason, v);
}

std::string dexamBptTypeName(uint32_t v) { return nameOf(kBptType, v, "Invalid breakpoint type: "); }
std::string dexamBptConditionName(uint32_t v) {
    return nameOf(kBptCondition, v, "Invalid condition operator: ");
}
std::string dexamBptConfigureName(uint32_t v) {
    return nameOf(kBptConfigure, v, "Invalid breakpoint configuration: ");
}
// The 16-bit mask widens to 32 bits with zeros, so no extra bit can match a row.
std::string dexamHandledBreakpointsText(uint16_t v) { return bitsOf(kHandledBreakpoints, v); }
std::string dexamBptTriggerText(uint8_t v) { return bitsOf(kBptTrigger, v); }
std::string dexamParameterTypeName(uint32_t v) {
    return nameOf(kParameterType, v, "Invalid parameter type: ");
}
std::string dexamRegDisplayName(uint32_t v) { return nameOf(kRegDisplay, v, "Invalid register display: "); }
std::string dexamRegTypeName(uint32_t v) { return nameOf(kRegType, v, "Invalid register type: "); }
std::string dexamRegAttributeName(uint32_t v) {
    return nameOf(kRegAttribute, v, "Invalid register attribute: ");
}
std::string dexamMemReadWriteName(uint32_t v) {
    return nameOf(kMemReadWrite, v, "Invalid memory access: ");
}
std::string dexamExceptionActionName(uint32_t v) {
    return nameOf(kExceptionAction, v, "Invalid exception action: ");
}
std::string dexamFactorySeverityName(uint32_t v) {
    return nameOf(kFactorySeverity, v, "Invalid severity: ");
}
std::string dexamFactoryErrorCodeName(uint32_t v) {
    return nameOf(kFactoryErrorCode, v, "Invalid factory error code: ");
}

}  // namespace veyapi
