// Dexam debug records, enumerations and status codes.
//
// Every Dexam call exchanges these plain fixed-layout records. Callers own
// them (single records or arrays) and callees fill them; text fields are
// fixed 1024-byte arrays because the remote wire and the call logger carry
// them as they are. Producers copy text with copyDexamText so that a field
// always ends in a zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veyapi {

// Leaves room for 1023 characters and the terminating zero. It is part of the layout of nearly all
// the records below, so both ends that exchange records as bytes must be built with the same
// value.
inline constexpr std::size_t kDexamTextSize = 1024;
// Sixteen times the normal text field, used only for the message in DexamFactoryErrorMessage_t.
inline constexpr std::size_t kDexamFactoryMessageSize = 16384;

// Copies at most size-1 characters of src and always terminates dst; a null
// src gives an empty field. The rest of the field is left as it was.
void copyDexamText(char* dst, std::size_t size, const char* src);
// Copies up to the string's first zero byte, under the same size limit as the pointer form.
void copyDexamText(char* dst, std::size_t size, const std::string& src);

// Takes the size from the array type, so the limit cannot disagree with the field. A plain pointer
// does not match; for that, call the three-argument form with the size.
template <std::size_t N>
inline void copyDexamText(char (&dst)[N], const char* src) {
    // With three arguments the array decays to a pointer and the call resolves to the plain
    // function, so this does not recurse.
    copyDexamText(dst, N, src);
}
template <std::size_t N>
inline void copyDexamText(char (&dst)[N], const std::string& src) {
    copyDexamText(dst, N, src);
}

// ---------------------------------------------------------------- enumerations

enum DexamReturn_t : uint32_t {
    // Zero means success. The numbers are spelled out so that adding a code in the middle does not
    // shift the others.
    DEXAM_STATUS_OK = 0,
    DEXAM_STATUS_GeneralError = 1,
    DEXAM_STATUS_UnknownCommand = 2,
    DEXAM_STATUS_IllegalArgument = 3,
    DEXAM_STATUS_CmdNotSupported = 4,
    DEXAM_STATUS_ArgNotSupported = 5,
    DEXAM_STATUS_InsufficientResources = 6,
    DEXAM_STATUS_TargetNotResponding = 7,
    DEXAM_STATUS_TargetBusy = 8,
    DEXAM_STATUS_BufferSize = 9,
    DEXAM_STATUS_SecurityViolation = 10,
    DEXAM_STATUS_PermissionDenied = 11,
};

// Mask bits, as opposed to the plain numbers of DexamBptType_t. For the types 0 to 5 the bit is 1
// shifted left by the type: DEXAM_BPT_INST_STEP is 3 and its bit is 0x08. DEXAM_BPT_USER_DEFINED
// has no bit here.
enum DexamTargetFeatureBpt_t : uint16_t {
    DEXAM_TARGET_FEATURE_BPT_PROGRAM = 0x01,
    DEXAM_TARGET_FEATURE_BPT_MEMORY = 0x02,
    DEXAM_TARGET_FEATURE_BPT_REGISTER = 0x04,
    DEXAM_TARGET_FEATURE_BPT_INST_STEP = 0x08,
    DEXAM_TARGET_FEATURE_BPT_PROGRAM_RANGE = 0x10,
    DEXAM_TARGET_FEATURE_BPT_EXCEPTION = 0x20,
};

enum DexamMemEndianness_t : uint8_t {
    DEXAM_ENDIAN_MONO = 0,
    DEXAM_ENDIAN_LITTLE = 1,
    DEXAM_ENDIAN_BIG = 2,
};

// Plain numbers, not flags. Combining ReadOnly and WriteOnly with | gives 1, which is WriteOnly,
// and not ReadWrite.
enum DexamMemReadWrite_t : uint32_t {
    DEXAM_MEM_ReadOnly = 0,
    DEXAM_MEM_WriteOnly = 1,
    DEXAM_MEM_ReadWrite = 2,
};

enum DexamRegType_t : uint32_t {
    DEXAM_REGTYPE_Simple = 0,
    DEXAM_REGTYPE_Compound = 1,
};

// Shares its prefix with DexamRegType_t. Both enumerations are unscoped and the records hold
// uint32_t, so the compiler accepts a value of one where the other is meant; DEXAM_REGTYPE_UINT
// and DEXAM_REGTYPE_Compound are both 1.
enum DexamRegDisplay_t : uint32_t {
    DEXAM_REGTYPE_HEX = 0,
    DEXAM_REGTYPE_UINT = 1,
    DEXAM_REGTYPE_INT = 2,
    DEXAM_REGTYPE_BOOL = 3,
    DEXAM_REGTYPE_FLOAT = 4,
    DEXAM_REGTYPE_SYMBOL = 5,
    DEXAM_REGTYPE_STRING = 6,
    DEXAM_REGTYPE_PC = 7,
    DEXAM_REGTYPE_BIN = 8,
    DEXAM_REGTYPE_OCT = 9,
};

// A restricted form is its plain form plus 3, so DEXAM_REG_READ_ONLY, 1, pairs with
// DEXAM_REG_READ_ONLY_RESTRICTED, 4. Values are compared whole and not tested as bits.
enum DexamRegAttribute_t : uint32_t {
    DEXAM_REG_READ_WRITE = 0,
    DEXAM_REG_READ_ONLY = 1,
    DEXAM_REG_WRITE_ONLY = 2,
    DEXAM_REG_READ_WRITE_RESTRICTED = 3,
    DEXAM_REG_READ_ONLY_RESTRICTED = 4,
    DEXAM_REG_WRITE_ONLY_RESTRICTED = 5,
};

// Zero is the invalid type, so a zeroed record does not pass for a string, bool or integer
// parameter.
enum DexamParameterType_t : uint32_t {
    DEXAM_PARAM_INVALID = 0,
    DEXAM_PARAM_STRING = 1,
    DEXAM_PARAM_BOOL = 2,
    DEXAM_PARAM_INT = 3,
};

enum DexamFactorySeverity_t : uint32_t {
    DEXAMFACT_SEVERITY_OK = 0,
    DEXAMFACT_SEVERITY_WARNING = 1,
    DEXAMFACT_SEVERITY_ERROR = 2,
};

// The fourteen factory error codes.
enum DexamFactoryErrorCode_t : uint32_t {
    DEXAMFACT_ERROR_OK = 0,
    DEXAMFACT_ERROR_GeneralError = 1,
    DEXAMFACT_ERROR_ParameterUnknown = 2,
    DEXAMFACT_ERROR_ParameterTypeMismatch = 3,
    DEXAMFACT_ERROR_ParameterOutOfRange = 4,
    DEXAMFACT_ERROR_ParameterNotRunTime = 5,
    DEXAMFACT_ERROR_ParameterMissing = 6,
    DEXAMFACT_ERROR_ParameterIdInvalid = 7,
    DEXAMFACT_ERROR_ValueTooLong = 8,
    DEXAMFACT_ERROR_InsufficientResources = 9,
    DEXAMFACT_ERROR_PluginFailed = 10,
    DEXAMFACT_ERROR_InstantiationRefused = 11,
    DEXAMFACT_ERROR_InstantiationFailed = 12,
    DEXAMFACT_ERROR_InvalidCallbackEnable = 13,
};

enum DexamExecModeNumber_t : uint32_t {
    DEXAM_EXECMODE_Stop = 0,
    DEXAM_EXECMODE_Run = 1,
    DEXAM_EXECMODE_Bpt = 2,
    DEXAM_EXECMODE_Error = 3,
    DEXAM_EXECMODE_HighLevelStep = 4,
    DEXAM_EXECMODE_RunUnconditionally = 5,
    // Lies far outside the run of 0 to 5, so code that sizes or indexes an array by mode must
    // treat it separately.
    DEXAM_SIM_SHUTDOWN = 222,
};

enum DexamExceptionAction_t : uint32_t {
    DEXAM_EXCEPTION_Raise = 0,
    DEXAM_EXCEPTION_Lower = 1,
    DEXAM_EXCEPTION_Pulse = 2,
};

// The comparison value is stored as uint64_t, so the operator has to say how to read it. Against
// 0xFFFFFFFFFFFFFFFF, the value 5 is greater when signed, because the bits then mean -1, but less
// when unsigned.
enum DexamBptConditionOperator_t : uint32_t {
    DEXAM_BPT_COND_UNCONDITIONAL = 0,
    DEXAM_BPT_COND_EQUALS = 1,
    DEXAM_BPT_COND_NOT_EQUALS = 2,
    DEXAM_BPT_COND_GREATER_THAN_SIGNED = 3,
    DEXAM_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED = 4,
    DEXAM_BPT_COND_LESS_THAN_SIGNED = 5,
    DEXAM_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED = 6,
    DEXAM_BPT_COND_GREATER_THAN_UNSIGNED = 7,
    DEXAM_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED = 8,
    DEXAM_BPT_COND_LESS_THAN_UNSIGNED = 9,
    DEXAM_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED = 10,
};

// One type per breakpoint, stored as a number. To ask whether a target handles a type, use the
// matching DexamTargetFeatureBpt_t bit and not this value.
enum DexamBptType_t : uint32_t {
    DEXAM_BPT_PROGRAM = 0,
    DEXAM_BPT_MEMORY = 1,
    DEXAM_BPT_REGISTER = 2,
    DEXAM_BPT_INST_STEP = 3,
    DEXAM_BPT_PROGRAM_RANGE = 4,
    DEXAM_BPT_EXCEPTION = 5,
    DEXAM_BPT_USER_DEFINED = 0x8000,
};

// Bits that can be combined: 0x03 stands for both read and write.
enum DexamBptTrigger_t : uint8_t {
    DEXAM_BPT_TRIGGER_ON_READ = 0x01,
    DEXAM_BPT_TRIGGER_ON_WRITE = 0x02,
    DEXAM_BPT_TRIGGER_ON_MODIFY = 0x04,
};

enum DexamBptConfigure_t : uint32_t {
    DEXAM_BPT_Disable = 0,
    DEXAM_BPT_Enable = 1,
};

// Bits that can be combined, so test for a reason with & and not with ==. ALL sets all 32 bits,
// including those that have no name here.
enum DexamRefreshReason_t : uint32_t {
    DEXAM_REFRESH_REASON_MEMORY = 0x01,
    DEXAM_REFRESH_REASON_REGISTERS = 0x02,
    DEXAM_REFRESH_REASON_BREAKPOINTS = 0x04,
    DEXAM_REFRESH_REASON_PARAMETERS = 0x08,
    DEXAM_REFRESH_REASON_OTHER = 0x80000000u,
    DEXAM_REFRESH_REASON_ALL = 0xFFFFFFFFu,
};

// ---------------------------------------------------------------- records

struct DexamTargetInfo_t {
    // Seven text fields make this record more than 7 KB, which matters for arrays and for stack
    // use.
    uint32_t id;
    char targetName[kDexamTextSize];
    char instanceName[kDexamTextSize];
    char version[kDexamTextSize];
    char description[kDexamTextSize];
    char componentType[kDexamTextSize];
    uint32_t numberOfParameters;
    // The flags differ in width, 8 bits here and 32 in the next field. Since records travel as
    // bytes, changing a width or the order of fields changes the format.
    uint8_t executesSoftware;
    uint32_t isHardwareModel;
    char systemName[kDexamTextSize];
    uint32_t systemID;
    char systemDescription[kDexamTextSize];
    uint8_t canRunInBackground;
};

struct DexamTargetFeatures_t {
    char targetName[kDexamTextSize];
    char targetVersion[kDexamTextSize];
    uint32_t nrBreakpointsAvailable;
    uint8_t fOverlaySupportAvailable;
    uint8_t fProfilingAvailable;
    uint32_t nrResetLevels;
    uint32_t nrExecModes;
    uint32_t nrExceptions;
    uint32_t nrMemSpaces;
    uint32_t nrRegisterGroups;
    uint32_t nrPipeStages;
    uint32_t nPCRegNum;
    // Mask of DexamTargetFeatureBpt_t bits: 0x09 means program and instruction step breakpoints.
    uint16_t handledBreakpoints;
    uint32_t nrOfHWThreads;
    // Says whether the register number in the next field counts, as that number alone has no value
    // set aside for "none".
    uint8_t nExtendedTargetFeaturesRegNumValid;
    uint32_t nExtendedTargetFeaturesRegNum;
    char canonicalRegisterDescription[kDexamTextSize];
    char canonicalMemoryDescription[kDexamTextSize];
    uint8_t canCompleteMultipleInstructionsPerCycle;
};

struct DexamLocation_t {
    uint32_t spaceId;
    uint64_t addr;
};

// A location together with an overlay number. It is small enough to be passed by value, as the
// memory and translation calls of DexamParameterProxy do.
struct DexamAddress_t {
    uint32_t overlay;
    DexamLocation_t location;
};

struct DexamMemSpaceInfo_t {
    char memSpaceName[kDexamTextSize];
    char description[kDexamTextSize];
    uint32_t memSpaceId;
    uint32_t bitsPerMau;
    // 64 bits wide like DexamLocation_t::addr, so the top of a full 64-bit space still fits. Its
    // counterpart minAddress stands further down, and positional initialisation has to respect
    // that order.
    uint64_t maxAddress;
    uint32_t nrMemBlocks;
    uint32_t isProgramMemory;
    uint64_t minAddress;
    uint32_t isVirtualMemory;
    uint32_t isCache;
    uint8_t endianness;
    uint8_t invariance;
    uint32_t dwarfMemSpaceId;
    uint32_t canonicalMemoryNumber;
};

// Fixed length of the MAU multiples array, which keeps DexamMemBlockInfo_t free of pointers.
// Changing it changes that record's layout.
inline constexpr std::size_t kDexamMauSizes = 32;

struct DexamMemBlockInfo_t {
    char name[kDexamTextSize];
    char description[kDexamTextSize];
    uint16_t id;
    uint16_t parentID;
    uint64_t startAddr;
    uint64_t endAddr;
    uint32_t cyclesToAccess;
    uint32_t readWrite;
    uint32_t supportedMultiplesOfMAU[kDexamMauSizes];
    uint8_t endianness;
    uint8_t invariance;
};

struct DexamRegGroup_t {
    uint32_t groupID;
    char description[kDexamTextSize];
    uint32_t numRegsInGroup;
    char name[kDexamTextSize];
    uint8_t isPseudo;  // the group flag, from the register that created the group
};

struct DexamRegDetails_t {
    uint32_t type;
    uint32_t count;
};

// The one record here that holds a pointer. Copying it, or a DexamRegInfo_t that contains it,
// copies the address and not the texts, so the array and its strings must outlive every copy in
// use. In another process the pointer has no meaning by itself.
struct DexamRegSymbols_t {
    uint32_t numSymbols;
    const char** symbols;  // caller- or producer-owned array of numSymbols texts
};

// Trivially copyable even with the symbol pointer inside, so a byte copy compiles but still shares
// the symbol texts.
struct DexamRegInfo_t {
    char name[kDexamTextSize];
    char description[kDexamTextSize];
    uint32_t regNumber;
    uint32_t bitsWide;
    uint32_t hasSideEffects;
    DexamRegDetails_t details;
    uint32_t display;
    DexamRegSymbols_t symbols;
    char fpFormat[kDexamTextSize];
    uint32_t lsbOffset;
    uint32_t dwarfIndex;
    uint8_t isProfiled;
    uint8_t isPipeStageField;
    uint32_t threadID;
    uint32_t attribute;
    uint32_t canonicalRegisterNumber;
};

// One element of the arrays that DexamRegRead and DexamRegWrite exchange. It carries 16 bytes,
// that is 128 bits, of register contents.
struct DexamRegValue_t {
    uint32_t regNumber;
    uint8_t bytes[16];
    uint16_t offset128;
    uint8_t isUndefined;
    uint32_t attribute;
};

// The range and the default are signed 64-bit numbers, as wide as DexamParameterValue_t::intValue,
// so any value can be compared with its range without conversion.
struct DexamParameterInfo_t {
    uint32_t id;
    char name[kDexamTextSize];
    uint32_t dataType;
    char description[kDexamTextSize];
    uint32_t isRunTime;
    int64_t minValue;
    int64_t maxValue;
    int64_t defaultValue;
    char defaultString[kDexamTextSize];
};

// A parameter record kept without the trailing zero bytes of its three text fields, most of
// its 3 KB; it gives back the very bytes it was made from. Its texts compare as the fields do
// through c_str(): up to their first zero byte.
struct KeptParameterInfo {
    // explicit, so that a full record is not silently turned into this form, with up to three
    // string allocations, where a function expects a KeptParameterInfo.
    explicit KeptParameterInfo(const DexamParameterInfo_t& info);
    // Fills the whole record, zero tails included. The strings can be changed from outside, but
    // each must still fit in its 1024-byte field when this is called.
    void copyTo(DexamParameterInfo_t& info) const;
    uint32_t id, dataType, isRunTime;
    int64_t minValue, maxValue, defaultValue;
    std::string name, description, defaultString;
};

// Carries the number and the text side by side, not in a union. dataType says how the value is
// meant, and DexamParameterProxy looks at it before it clamps intValue.
struct DexamParameterValue_t {
    uint32_t parameterID;
    uint32_t dataType;
    int64_t intValue;
    char stringValue[kDexamTextSize];
};

// Ends a value list handed to a simulation factory.
inline constexpr uint32_t kDexamParameterListEnd = 0xFFFFFFFFu;

// Over 16 KB because of the message field, so avoid keeping several on the stack. severity comes
// after the message, at the far end of the record.
struct DexamFactoryErrorMessage_t {
    uint32_t errorCode;
    uint32_t erroneousParameterId;
    char message[kDexamFactoryMessageSize];
    uint32_t severity;
};

struct DexamExecMode_t {
    uint32_t number;
    char name[kDexamTextSize];
};

struct DexamResetLevel_t {
    uint32_t number;
    char name[kDexamTextSize];
};

struct DexamExceptionInfo_t {
    uint32_t number;
    char name[kDexamTextSize];
    // A location without an overlay number, unlike the DexamAddress_t used for breakpoints.
    DexamLocation_t vector;
};

struct DexamPipeStage_t {
    uint32_t id;
    char name[kDexamTextSize];
    uint32_t contentInfoRegisterId;
};

// The structured form of a breakpoint condition; the operator decides whether comparisonValue is
// read as signed or unsigned.
struct DexamBptCondition_t {
    uint32_t conditionOperator;
    uint64_t comparisonValue;
    uint32_t threadID;
    uint32_t ignoreCount;
    uint32_t bitwidth;
};

// Holds a textual condition and a structured one at the same time, and useFormalCondition tells
// which of them is meant. The const pointer in DexamBptSet means that the callee gets the request
// to read, while the new number returns separately.
struct DexamBptRequest_t {
    DexamAddress_t address;
    uint64_t sizeOfAddressRange;
    uint32_t enabled;
    char conditions[kDexamTextSize];
    uint8_t useFormalCondition;
    DexamBptCondition_t formalCondition;
    uint32_t type;
    uint32_t regNumber;
    uint32_t temporary;
    uint8_t triggerType;
    uint32_t continueExecution;
};

// Pairs a request with its breakpoint number, so that a list obtained from DexamBptGetList gives
// the numbers that reading, clearing and configuring need.
struct DexamBptDescription_t {
    uint32_t bptNumber;
    DexamBptRequest_t bptInfo;
};

// ---------------------------------------------------------------- interface names

inline constexpr const char* kDexamInterfaceName = "veyapi.Dexam2";
// ObtainInterface looks interfaces up by text, so both sides must spell a name identically; using
// these constants avoids a mismatch that the compiler could not see.
inline constexpr const char* kDexamCallbackObjInterfaceName = "veyapi.DexamCallbackObj2";
inline constexpr const char* kSDexamInterfaceName = "veyapi.SDexam2";
inline constexpr const char* kSDexamDisassemblerInterfaceName = "veyapi.SDexamDisassembler2";
inline constexpr const char* kDexamErrorCallbackInterfaceName = "veyapi.DexamErrorCallback2";
inline constexpr const char* kDexamSimulationCallbackInterfaceName = "veyapi.DexamSimulationCallback2";
inline constexpr const char* kDexamSimulationInterfaceName = "veyapi.DexamSimulation2";
inline constexpr const char* kDexamSimulationFactoryInterfaceName = "veyapi.DexamSimulationFactory2";
inline constexpr const char* kDexamBrokerInterfaceName = "veyapi.DexamBroker2";
inline constexpr const char* kDexamProfilingInterfaceName = "veyapi.DexamProfiling2";
inline constexpr const char* kDexamProfilingCallbacksInterfaceName = "veyapi.DexamProfilingCallbacks2";

// ---------------------------------------------------------------- printing
//
// Readers print values through these. A value outside its enumeration prints
// as that enumeration's invalid form with the value in hexadecimal; it never
// indexes a name table.

std::string dexamStatusName(uint32_t status);
// Valid modes 0..5 and 222; any other value prints as an empty name.
std::string dexamExecModeName(uint32_t mode);
// DEXAM_REFRESH_REASON_ALL for the full mask, else the set bits' names joined by "|".
std::string dexamRefreshReasonText(uint32_t reasons);
// Takes the raw integer, as the record fields do, so a number outside DexamBptType_t can be passed
// without a cast.
std::string dexamBptTypeName(uint32_t type);
std::string dexamBptConditionName(uint32_t op);
std::string dexamBptConfigureName(uint32_t value);
// Bit sets: the names of the set bits joined by "|".
std::string dexamHandledBreakpointsText(uint16_t kinds);
// 0x05 gives "DEXAM_BPT_TRIGGER_ON_READ|DEXAM_BPT_TRIGGER_ON_MODIFY". Zero, or a bit without a
// name, adds nothing to the text.
std::string dexamBptTriggerText(uint8_t trigger);
std::string dexamParameterTypeName(uint32_t type);
// For DexamRegDisplay_t values only. Given a DexamRegType_t value it would still print a
// valid-looking name, as the two number ranges overlap.
std::string dexamRegDisplayName(uint32_t display);
std::string dexamRegTypeName(uint32_t type);
std::string dexamRegAttributeName(uint32_t attribute);
std::string dexamMemReadWriteName(uint32_t kind);
std::string dexamExceptionActionName(uint32_t action);
std::string dexamFactorySeverityName(uint32_t severity);
// Covers the factory's own codes, which are numbered apart from DexamReturn_t: 2 is an unknown
// parameter here but an unknown command in dexamStatusName.
std::string dexamFactoryErrorCodeName(uint32_t code);

}  // namespace veyapi
