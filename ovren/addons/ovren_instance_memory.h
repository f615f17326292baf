// The memory functions of an instance: the owner declares memory spaces and
// address translations with their operations; every argument is checked in
// a fixed order before an operation is called.
#pragma once

#include "ovren/base/ovren_thread.h"
#include "ovren/base/ovren_value.h"
#include "ovren/messaging/ovren_message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

namespace ovren::r0master {

class OvrenInstance;

struct OvrenMemoryAttribute {
    std::string type; // the value kind's name: "Boolean", "NumberU64", ...
    std::string descr;
    std::vector<OvrenValue> enums;
    bool optional = false;
    bool hasDefault = false;
    OvrenValue defval;
};

struct OvrenMemoryReadResult {
    std::vector<uint64_t> data;
    std::vector<uint64_t> error;
};

struct OvrenMemoryWriteResult {
    std::vector<uint64_t> error;
};

using OvrenAttributeValues = std::map<std::string, OvrenValue>;

struct OvrenMemorySpace {
    using Read = std::function<int32_t(const OvrenMemorySpace& space, uint64_t address, uint64_t byteWidth,
                                       uint64_t count, const OvrenAttributeValues& attrib, OvrenMemoryReadResult& out)>;
    using Write = std::function<int32_t(const OvrenMemorySpace& space, uint64_t address, uint64_t byteWidth,
                                        uint64_t count, const OvrenAttributeValues& attrib,
                                        const std::vector<uint64_t>& data, OvrenMemoryWriteResult& out)>;
    using Sideband = std::function<int32_t(const OvrenMemorySpace& space, uint64_t address,
                                           const OvrenAttributeValues& attrib, const std::vector<std::string>& request,
                                           OvrenAttributeValues& out)>;

    uint64_t spaceId = 0;
    std::string name;
    std::string description;
    std::string endianness;
    uint64_t minAddr = 0;
    uint64_t maxAddr = ~uint64_t(0);
    uint64_t canonicalMsn = ~uint64_t(0);
    std::map<std::string, OvrenMemoryAttribute> attrib;
    OvrenAttributeValues attribDefaults;
    Read read;
    Write write;
    Sideband sideband;
    // The owner's own reference for the space.
    uint64_t tag = 0;

    void writeTo(U64JsonWriter& writer) const;
};

struct OvrenAddressTranslation {
    using Translate = std::function<int32_t(uint64_t inSpaceId, uint64_t address, uint64_t outSpaceId,
                                            std::vector<uint64_t>& out)>;
    uint64_t inSpaceId = 0;
    uint64_t outSpaceId = 0;
    std::string description;
    Translate translate;
};

class OvrenInstanceMemory {
public:
    // The most bytes one read or write may move.
    static constexpr uint64_t maxTransferBytes = 16 * 1024 * 1024;

    explicit OvrenInstanceMemory(OvrenInstance* instance = nullptr);
    void attachTo(OvrenInstance& instance);

    // Operations a space added later starts with.
    void setDefaultRead(OvrenMemorySpace::Read read) { defaultRead = std::move(read); }
    void setDefaultWrite(OvrenMemorySpace::Write write) { defaultWrite = std::move(write); }
    void setDefaultSideband(OvrenMemorySpace::Sideband sideband) { defaultSideband = std::move(sideband); }

    // Filled in by the owner before clients can see the instance.
    OvrenMemorySpace& addMemorySpace(const std::string& name);
    OvrenAddressTranslation& addAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId,
                                                   const std::string& description,
                                                   OvrenAddressTranslation::Translate translate);
    size_t numMemorySpaces() const { return spaces.size(); }

    void memory_getMemorySpaces(OvrenReceivedRequest& request);
    void memory_read(OvrenReceivedRequest& request);
    void memory_write(OvrenReceivedRequest& request);
    void memory_translateAddress(OvrenReceivedRequest& request);
    void memory_getUsefulAddressTranslations(OvrenReceivedRequest& request);
    void memory_getSidebandInfo(OvrenReceivedRequest& request);

private:
    OvrenInstance* instance = nullptr;
    std::vector<std::unique_ptr<OvrenMemorySpace>> spaces;
    std::vector<OvrenAddressTranslation> translations;
    OvrenMemorySpace::Read defaultRead;
    OvrenMemorySpace::Write defaultWrite;
    OvrenMemorySpace::Sideband defaultSideband;
    OvrenAddressTranslation::Translate defaultTranslate;
    OvrenLogger logger{"unattached OvrenInstanceMemory"};
};

} // namespace ovren::r0master
