#include "ovren/bridge/ovren_component_resources.h"

#include "ovren/addons/ovren_instance_addons.h"

#include <bit>
#include <cstring>
#include <vector>

namespace ovren::r0master {

namespace {

constexpr uint32_t pageSize = 100;

// Reads a debug-view list page by page while pages come back full.
template <class Entry, class Get>
std::vector<Entry> readAll(Get&& get) {
    std::vector<Entry> all;
    while (true) {
        std::vector<Entry> page(pageSize);
        uint32_t actual = 0;
        const veyapi::DexamReturn_t rc = get(static_cast<uint32_t>(all.size()), pageSize, &actual, page.data());
        if (actual > pageSize) actual = pageSize;
        all.insert(all.end(), page.begin(), page.begin() + actual);
        if (rc != veyapi::DEXAM_STATUS_OK || actual < pageSize) break;
    }
    return all;
}

std::string text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }
#define DEXAM_TEXT(field) text(field, sizeof(field))

veyapi::DexamAddress_t dexamAddress(uint32_t spaceId, uint64_t address) {
    veyapi::DexamAddress_t a{};
    a.location.spaceId = spaceId;
    a.location.addr = address;
    return a;
}

// Byte i is bits 8 (i % 8) of word i / 8 both ways: on a little-endian host, the bytes as they lie.
void copyBytesToWords(const uint8_t* bytes, size_t count, std::vector<uint64_t>& words) {
    words.assign((count + 7) / 8, 0);
    if constexpr (std::endian::native == std::endian::little) {
        if (count != 0) std::memcpy(words.data(), bytes, count);
    } else {
        for (size_t i = 0; i < count; ++i) words[i / 8] |= uint64_t(bytes[i]) << (8 * (i % 8));
    }
}

void copyWordsToBytes(const std::vector<uint64_t>& words, std::vector<uint8_t>& bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
    } else {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(words[i / 8] >> (8 * (i % 8)));
    }
}

} // namespace

OvrenComponentResources::OvrenComponentResources(OvrenConnectionInterface* connection, veyapi::Dexam& view,
                                                 const std::string& instName)
    : dexam(view),
      instance(std::make_unique<OvrenInstance>(connection, instName,
                                               OvrenInstance::flagUniquify | OvrenInstance::flagMarshalRequests,
                                               nullptr)) {
    instance->getAddOns();
    addRegisters();
    addParameters();
    addMemorySpaces();
}

OvrenComponentResources::~OvrenComponentResources() = default;

void OvrenComponentResources::addRegisters() {
    const auto groups = readAll<veyapi::DexamRegGroup_t>(
        [&](uint32_t start, uint32_t n, uint32_t* actual, veyapi::DexamRegGroup_t* out) {
            return dexam.DexamRegGetGroups(start, n, actual, out);
        });
    if (groups.empty()) return;
    OvrenInstanceResource& resources = instance->getAddOns().getResourceAddOn();
    resources.setDefaultOperations(
        [this](const OvrenResource& r, std::vector<uint64_t>& words, std::string& textOut) {
            veyapi::DexamRegValue_t value{};
            value.regNumber = static_cast<uint32_t>(r.tag);
            uint32_t actual = 0;
            if (dexam.DexamRegRead(1, &value, &actual, 0) != veyapi::DEXAM_STATUS_OK || actual != 1)
                return int32_t(E_error_reading_resource);
            if (r.isString()) textOut = text(reinterpret_cast<const char*>(value.bytes), sizeof(value.bytes));
            else copyBytesToWords(value.bytes, std::min<size_t>(sizeof(value.bytes), (r.bitWidth + 7) / 8), words);
            return int32_t(E_ok);
        },
        [this](const OvrenResource& r, const uint64_t* words, const std::string& textIn) {
            veyapi::DexamRegValue_t value{};
            value.regNumber = static_cast<uint32_t>(r.tag);
            if (r.isString()) {
                std::memcpy(value.bytes, textIn.data(), std::min(textIn.size(), sizeof(value.bytes)));
            } else {
                const size_t bytes = std::min<size_t>(sizeof(value.bytes), (r.bitWidth + 7) / 8);
                for (size_t i = 0; i < bytes; ++i) value.bytes[i] = static_cast<uint8_t>(words[i / 8] >> (8 * (i % 8)));
            }
            uint32_t actual = 0;
            if (dexam.DexamRegWrite(1, &value, &actual, 0) != veyapi::DEXAM_STATUS_OK || actual != 1)
                return int32_t(E_error_writing_resource);
            return int32_t(E_ok);
        });
    for (const veyapi::DexamRegGroup_t& group : groups) {
        resources.beginResourceGroup(DEXAM_TEXT(group.name), DEXAM_TEXT(group.description));
        const auto registers = readAll<veyapi::DexamRegInfo_t>(
            [&](uint32_t start, uint32_t n, uint32_t* actual, veyapi::DexamRegInfo_t* out) {
                return dexam.DexamRegGetMap(group.groupID, start, n, actual, out);
            });
        for (const veyapi::DexamRegInfo_t& reg : registers) {
            const bool isString = reg.display == veyapi::DEXAM_REGTYPE_STRING;
            const char* type = isString                                  ? "string"
                               : reg.display == veyapi::DEXAM_REGTYPE_INT   ? "numericSigned"
                               : reg.display == veyapi::DEXAM_REGTYPE_FLOAT ? "numericFp"
                                                                            : "";
            OvrenResource& r = resources.addResource(DEXAM_TEXT(reg.name), DEXAM_TEXT(reg.description), type,
                                                     isString ? 0 : reg.bitsWide);
            r.tag = reg.regNumber;
            if (reg.attribute == veyapi::DEXAM_REG_READ_ONLY) r.access = "r";
            else if (reg.attribute == veyapi::DEXAM_REG_WRITE_ONLY) r.access = "w";
        }
    }
}

void OvrenComponentResources::addParameters() {
    const auto params = readAll<veyapi::DexamParameterInfo_t>(
        [&](uint32_t start, uint32_t n, uint32_t* actual, veyapi::DexamParameterInfo_t* out) {
            return dexam.DexamGetParameters(start, n, actual, out);
        });
    if (params.empty()) return;
    OvrenInstanceAddOns& addOns = instance->getAddOns();
    addOns.beginParameterGroup("Simulation Parameters", "Group containing parameter resources for this component.", 0,
                               0);
    addOns.setParameterOperations(
        [this](const OvrenResource& r, std::vector<uint64_t>& words, std::string& textOut) {
            const uint32_t id = static_cast<uint32_t>(r.tag);
            veyapi::DexamParameterValue_t value{};
            uint32_t actual = 0;
            if (dexam.DexamGetParameterValues(1, &actual, &id, &value) != veyapi::DEXAM_STATUS_OK || actual != 1)
                return int32_t(E_error_reading_resource);
            if (r.isString()) textOut = DEXAM_TEXT(value.stringValue);
            else words.assign(1, static_cast<uint64_t>(value.intValue));
            return int32_t(E_ok);
        },
        [this](const OvrenResource& r, const uint64_t* words, const std::string& textIn) {
            veyapi::DexamParameterValue_t value{};
            value.parameterID = static_cast<uint32_t>(r.tag);
            if (r.isString()) {
                value.dataType = veyapi::DEXAM_PARAM_STRING;
                if (textIn.size() >= sizeof(value.stringValue)) return int32_t(E_error_writing_resource);
                std::memcpy(value.stringValue, textIn.data(), textIn.size());
            } else {
                value.dataType = r.bitWidth == 1 ? veyapi::DEXAM_PARAM_BOOL : veyapi::DEXAM_PARAM_INT;
                value.intValue = static_cast<int64_t>(words[0]);
            }
            veyapi::DexamFactoryErrorMessage_t error{};
            if (dexam.DexamSetParameters(1, &value, &error) != veyapi::DEXAM_STATUS_OK)
                return int32_t(E_error_writing_resource);
            return int32_t(E_ok);
        });
    for (const veyapi::DexamParameterInfo_t& p : params) {
        OvrenResource* r;
        if (p.dataType == veyapi::DEXAM_PARAM_STRING) {
            r = addOns.addStringParameter(DEXAM_TEXT(p.name), DEXAM_TEXT(p.description)).resource;
            r->defaultString = DEXAM_TEXT(p.defaultString);
        } else if (p.dataType == veyapi::DEXAM_PARAM_BOOL) {
            r = addOns.addParameter(DEXAM_TEXT(p.name), 1, DEXAM_TEXT(p.description), ~uint64_t(0), ~uint64_t(0))
                    .resource;
            r->defaultValue = p.defaultValue != 0 ? 1 : 0;
        } else {
            const uint64_t width = p.maxValue >= (int64_t(1) << 32) ? 64 : 32;
            r = addOns.addParameter(DEXAM_TEXT(p.name), width, DEXAM_TEXT(p.description),
                                    static_cast<uint64_t>(p.minValue), static_cast<uint64_t>(p.maxValue))
                    .resource;
            r->defaultValue = static_cast<uint64_t>(p.defaultValue);
            // A minimum of all ones is a real bound here (-1), not "none".
            r->min = static_cast<uint64_t>(p.minValue);
            r->hasMin = r->hasMax = true;
            if (p.minValue < p.maxValue && p.minValue < 0) r->type = "numericSigned";
        }
        r->hasDefault = true;
        r->tag = p.id;
        if (!p.isRunTime) r->access = "r";
    }
}

namespace {
// What a Dexam memory access status means to an Ovren client: a width or count
// the memory does not serve is an argument error, everything else an abort.
int32_t memoryAccessCode(veyapi::DexamReturn_t status) {
    switch (status) {
    case veyapi::DEXAM_STATUS_OK: return E_ok;
    case veyapi::DEXAM_STATUS_ArgNotSupported:
    case veyapi::DEXAM_STATUS_IllegalArgument: return E_data_size_error;
    default: return E_error_memory_abort;
    }
}
} // namespace

void OvrenComponentResources::addMemorySpaces() {
    const auto spaces = readAll<veyapi::DexamMemSpaceInfo_t>(
        [&](uint32_t start, uint32_t n, uint32_t* actual, veyapi::DexamMemSpaceInfo_t* out) {
            return dexam.DexamMemGetSpaces(start, n, actual, out);
        });
    if (spaces.empty()) return;
    OvrenInstanceMemory& memory = instance->getAddOns().getMemoryAddOn();
    memory.setDefaultRead([this](const OvrenMemorySpace& space, uint64_t address, uint64_t byteWidth, uint64_t count,
                                 const OvrenAttributeValues&, OvrenMemoryReadResult& out) {
        if (count > 0xFFFFFFFFu) return int32_t(E_data_size_error);
        std::vector<uint8_t> bytes(byteWidth * count);
        uint32_t actual = 0;
        if (const int32_t code = memoryAccessCode(dexam.DexamMemRead(dexamAddress(spaceIds.at(space.spaceId), address),
                                                                     static_cast<uint32_t>(count),
                                                                     static_cast<uint32_t>(byteWidth), bytes.data(),
                                                                     &actual, 0)))
            return code;
        copyBytesToWords(bytes.data(), bytes.size(), out.data);
        // A partial transfer names how many units were read.
        if (actual < count) out.error.push_back(actual);
        return int32_t(E_ok);
    });
    memory.setDefaultWrite([this](const OvrenMemorySpace& space, uint64_t address, uint64_t byteWidth, uint64_t count,
                                  const OvrenAttributeValues&, const std::vector<uint64_t>& data,
                                  OvrenMemoryWriteResult& out) {
        if (count > 0xFFFFFFFFu) return int32_t(E_data_size_error);
        std::vector<uint8_t> bytes(byteWidth * count);
        copyWordsToBytes(data, bytes);
        uint32_t actual = 0;
        if (const int32_t code = memoryAccessCode(dexam.DexamMemWrite(dexamAddress(spaceIds.at(space.spaceId), address),
                                                                      static_cast<uint32_t>(count),
                                                                      static_cast<uint32_t>(byteWidth), bytes.data(),
                                                                      &actual, 0)))
            return code;
        if (actual < count) out.error.push_back(actual);
        return int32_t(E_ok);
    });
    for (const veyapi::DexamMemSpaceInfo_t& s : spaces) {
        OvrenMemorySpace& space = memory.addMemorySpace(DEXAM_TEXT(s.memSpaceName));
        space.description = DEXAM_TEXT(s.description);
        space.minAddr = s.minAddress;
        space.maxAddr = s.maxAddress;
        space.tag = s.memSpaceId;
        spaceIds[space.spaceId] = s.memSpaceId;
    }
}

} // namespace ovren::r0master
