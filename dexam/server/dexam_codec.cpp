#include "dexam/server/dexam_codec.h"

#include <algorithm>
#include <charconv>

namespace veyapi {

namespace {

struct CallNameEntry {
    uint32_t id;
    const char* name;
};

constexpr CallNameEntry kRequestNames[] = {
    {0, "POLM_XFACE_ADDREF"}, {1, "POLM_XFACE_RELEASE"}, {2, "POLM_XFACE_GETFEATURES"}, {3, "POLM_XFACE_GETERROR"},
    {4, "POLM_XFACE_ADDCALLBACK"}, {5, "POLM_XFACE_REMOVECALLBACK"}, {6, "POLM_XFACE_BYPASS"},
    {7, "POLM_BPT_GETLIST"}, {8, "POLM_BPT_SET"}, {9, "POLM_BPT_CLEAR"}, {10, "POLM_BPT_CONFIGURE"},
    {11, "POLM_EXEC_GETMODES"}, {12, "POLM_EXEC_GETRESETLEVELS"}, {13, "POLM_EXEC_SETMODE"},
    {14, "POLM_EXEC_GETMODE"}, {15, "POLM_EXEC_SINGLESTEP"}, {16, "POLM_EXEC_RESET"}, {17, "POLM_EXEC_CONTINUE"},
    {18, "POLM_EXEC_STOP"}, {19, "POLM_EXEC_GETEXCEPTIONS"}, {20, "POLM_EXEC_ASSERTEXCEPTION"},
    {21, "POLM_EXEC_GETPIPESTAGES"}, {22, "POLM_MEM_GETSPACES"}, {23, "POLM_MEM_GETBLOCKS"}, {24, "POLM_MEM_WRITE"},
    {25, "POLM_MEM_READ"}, {26, "POLM_MEM_GETOVERLAYS"}, {27, "POLM_REG_GETGROUPS"}, {28, "POLM_REG_GETMAP"},
    {29, "POLM_REG_GETCOMPOUND"}, {30, "POLM_REG_WRITE"}, {31, "POLM_REG_READ"}, {32, "POLM_PROFILE_SETUP"},
    {33, "POLM_PROFILE_CONTROL"}, {34, "POLM_PROFILE_TRACECONTROL"}, {35, "POLM_PROFILE_GETEXECUTION"},
    {36, "POLM_PROFILE_GETMEMORY"}, {37, "POLM_PROFILE_GETTRACE"}, {98, "POLM_CACHE_GETINFO"},
    {99, "POLM_CACHE_READ"}, {100, "POLM_CACHE_WRITE"}, {102, "POLM_GET_PARAMETERS"}, {103, "POLM_SET_PARAMETERS"},
    {104, "POLM_SEMI_HOSTING_GET_INPUT_CHANNELS"}, {105, "POLM_SEMI_HOSTING_SEND_INPUT"},
    {106, "POLM_CONSOLE_GET_CHANNELS"}, {107, "POLM_CONSOLE_NOTIFY_INPUT"}, {108, "POLM_EXEC_TO"},
    {109, "POLM_EXEC_WHILE"}, {110, "POLM_EXEC_GET_PIPE_STAGE_FIELDS"}, {111, "POLM_EXEC_SET_APPLICATION"},
    {112, "POLM_EXEC_SET_APPLICATION_PARAMETERS"}, {113, "POLM_EXEC_GET_INSTRUCTION_COUNT"},
    {114, "POLM_EXEC_GET_CYCLE_COUNT"}, {115, "POLM_GET_PC"}, {116, "POLM_GET_PC2"},
    {117, "POLM_VIRTUAL_TO_PHYSICAL"}, {118, "POLM_PHYSICAL_TO_VIRTUAL"}, {119, "POLM_PROFILE_GET_REG_ACCESSES"},
    {120, "POLM_PROFILE_SET_REG_ACCESSES"}, {121, "POLM_PROFILE_GET_MEM_ACCESSES"},
    {122, "POLM_PROFILE_SET_MEM_ACCESSES"}, {123, "POLM_PROFILE_GET_ADDR_EXECUTION_FREQUENCY"},
    {124, "POLM_PROFILE_SET_ADDR_EXECUTION_FREQUENCY"}, {125, "POLM_GET_NUMBER_OF_INSTRUCTIONS"},
    {126, "POLM_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY"}, {127, "POLM_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY"},
    {128, "POLM_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY"}, {129, "POLM_GET_DISASSEMBLER"},
    {138, "DEXAM_BPT_READ"}, {139, "DEXAM_EXEC_GET_LOADED_APPLICATIONS"}, {140, "DEXAM_EXEC_LOAD_APPLICATION"},
    {141, "DEXAM_EXEC_UNLOAD_APPLICATION"}, {142, "DEXAM_GET_COMMITED_PCS"}, {143, "DEXAM_GET_PARAMETER_INFO"},
    {144, "DEXAM_GET_PARAMETER_VALUES"}, {145, "DEXAM_GET_TARGET_INFO"},
    {146, "DEXAM_DexamRegisterProfileResourceAccess"}, {147, "DexamUnregisterProfileResourceAccess"},
    {148, "DexamProfileRegisterCallBack"}, {149, "DexamProfileUnregisterCallBack"},
    {150, "DEXAMPROFILINGCBS_profileResourceAccess"}, {151, "DEXAMPROFILINGCBS_profileRegisterHazard"},
    {152, "DEXAMDISASM_GetType"}, {153, "DEXAMDISASM_GetModeCount"}, {154, "DEXAMDISASM_GetModeNames"},
    {155, "DEXAMDISASM_GetCurrentMode"}, {156, "DEXAMDISASM_GetSourceReferenceForAddress"},
    {157, "DEXAMDISASM_GetAddressForSourceReference"}, {158, "DEXAMDISASM_GetDisassembly"},
    {159, "DEXAMDISASM_GetInstructionType"}, {160, "DEXAM_XFACE_CONNECT"}, {161, "DEXAM_SHUTDOWN"},
    {162, "DexamBroker_GetSimulationInfos"}, {163, "DexamBroker_SelectSimulation"},
    {164, "DexamSimulation_GetTargetInfos"}, {165, "DexamSimulation_Release"}, {166, "DexamErrorCallback_Error"},
    {167, "DexamSimulationCallback_simMessage"}, {168, "DexamSimulationCallback_simShutdown"},
    {169, "DexamSimulationCallback_simKilled"}, {170, "DexamSimulationFactory_GetParameterInfos"},
    {171, "DexamSimulationFactory_Instantiate"},
};

constexpr const char* kCallbackNames[] = {
    "DEXAM_CB_AppliOpen",          "DEXAM_CB_AppliInput",     "DEXAM_CB_AppliOutput",
    "DEXAM_CB_AppliClose",         "DEXAM_CB_String",         "DEXAM_CB_ModeChange",
    "DEXAM_CB_Reset",              "DEXAM_CB_CycleTick",      "DEXAM_CB_KillInterface",
    "DEXAM_CB_Bypass",             "DEXAM_CB_LookupSymbol",   "DEXAM_CB_DisasmNotifyModeChange",
    "DEXAM_CB_DisasmNotifyFileChange", "DEXAM_CB_Refresh",    "DEXAM_CB_ProfileResourceAccess",
    "DEXAM_CB_ProfileRegisterHazard",
};

bool parseU16(const char* first, const char* last, uint32_t& value) {
    if (first == last) return false;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    return error == std::errc() && end == last && value <= 0xFFFF;
}

} // namespace

const char* DexamCodec::callName(uint32_t kind, uint32_t id) {
    if (kind == kDexamKindRequest) {
        for (const CallNameEntry& e : kRequestNames)
            if (e.id == id) return e.name;
        return "Unknown Call";
    }
    if (kind == kDexamKindCallback || kind == kDexamKindResponse)
        return id < std::size(kCallbackNames) ? kCallbackNames[id] : "Unknown Call";
    return "Unknown Call Type";
}

bool parseDexamVersionText(const std::string& text, uint32_t& version) {
    static const std::string kPrefix = "POLM_VERSION ";
    if (text.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    const char* first = text.data() + kPrefix.size();
    const char* last = text.data() + text.size();
    const char* dot = std::find(first, last, '.');
    uint32_t major = 0;
    uint32_t minor = 0;
    if (!parseU16(first, dot, major)) return false;
    if (dot != last && !parseU16(dot + 1, last, minor)) return false;
    version = major << 16 | minor;
    return true;
}

// ---------------------------------------------------------------- writer

void DexamWireWriter::bounded(const char* text, std::size_t size, std::size_t limit) {
    const std::size_t n = text ? strnlen(text, std::min(size, limit) - 1) : 0;
    raw(text, n);
    u8(0);
}

void DexamWireWriter::fTexts(uint32_t& count, const char**& texts) {
    const uint32_t n = texts ? count : 0;
    u32(n);
    for (uint32_t i = 0; i < n; ++i) text(texts[i] ? texts[i] : "", kDexamTextSize);
}

// ---------------------------------------------------------------- reader

bool DexamWireReader::take(std::size_t n) {
    if (failed_ || length_ - pos_ < n) {
        failed_ = true;
        return false;
    }
    return true;
}

uint8_t DexamWireReader::u8() {
    if (!take(1)) return 0;
    return data_[pos_++];
}

uint16_t DexamWireReader::u16() {
    if (!take(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}

uint32_t DexamWireReader::u32() {
    if (!take(4)) return 0;
    const uint32_t v = getU32(data_ + pos_);
    pos_ += 4;
    return v;
}

uint64_t DexamWireReader::u64() {
    const uint64_t low = u32();
    const uint64_t high = u32();
    return failed_ ? 0 : low | high << 32;
}

void DexamWireReader::raw(void* data, std::size_t n) {
    if (!take(n)) {
        if (n) std::memset(data, 0, n);
        return;
    }
    if (n) std::memcpy(data, data_ + pos_, n);
    pos_ += n;
}

void DexamWireReader::skip(std::size_t n) {
    if (take(n)) pos_ += n;
}

void DexamWireReader::bounded(char* field, std::size_t size) {
    field[0] = '\0';
    if (failed_) return;
    const void* nul = std::memchr(data_ + pos_, 0, length_ - pos_);
    if (!nul) {
        failed_ = true;
        return;
    }
    const std::size_t n = static_cast<const uint8_t*>(nul) - (data_ + pos_);
    const std::size_t kept = std::min(n, size - 1);
    std::memcpy(field, data_ + pos_, kept);
    field[kept] = '\0';
    pos_ += n + 1;
}

std::string DexamWireReader::plainString() {
    if (failed_) return {};
    const void* nul = std::memchr(data_ + pos_, 0, length_ - pos_);
    if (!nul) {
        failed_ = true;
        return {};
    }
    const std::size_t n = static_cast<const uint8_t*>(nul) - (data_ + pos_);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n + 1;
    return s;
}

std::string DexamWireReader::counted() {
    const uint32_t n = u32();
    if (!take(n)) return {};
    const char* first = reinterpret_cast<const char*>(data_ + pos_);
    pos_ += n;
    return std::string(first, strnlen(first, n));
}

std::string DexamWireReader::sized() {
    const uint32_t n = u32();
    if (n == 0 || !take(n) || data_[pos_ + n - 1] != 0) {
        failed_ = true;
        return {};
    }
    std::string s(reinterpret_cast<const char*>(data_ + pos_), strnlen(reinterpret_cast<const char*>(data_ + pos_), n));
    pos_ += n;
    return s;
}

uint32_t DexamWireReader::count(uint32_t cap) {
    const uint32_t n = u32();
    if (n > cap) {
        failed_ = true;
        return 0;
    }
    return n;
}

void DexamWireReader::fTexts(uint32_t& count, const char**& texts) {
    // Each text takes at least its NUL, which bounds the count by the bytes left.
    const uint32_t n = this->count(static_cast<uint32_t>(std::min<std::size_t>(remaining(), kDexamMaxRecords)));
    std::vector<const char*>& list = lists_.emplace_back();
    for (uint32_t i = 0; i < n && ok(); ++i) list.push_back(strings_.emplace_back(plainString()).c_str());
    count = ok() ? n : 0;
    texts = count ? list.data() : nullptr;
}

} // namespace veyapi
