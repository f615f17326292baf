// Registers and parameters of an instance as Ovren resources, kept in groups;
// reads and writes go to the owner's operations.
#pragma once

#include "ovren/messaging/ovren_message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovren::r0master {

class OvrenInstance;

struct OvrenResource {
    // Numeric values travel as 64-bit words, least significant first; strings as text.
    using Read = std::function<int32_t(const OvrenResource& resource, std::vector<uint64_t>& words, std::string& text)>;
    using Write = std::function<int32_t(const OvrenResource& resource, const uint64_t* words, const std::string& text)>;

    uint64_t rscId = 0;
    std::string name;
    std::string description;
    std::string type; // "", "numericSigned", "numericFp" or "string"
    uint64_t bitWidth = 0;
    std::string access; // "", "r" or "w"
    uint64_t tag = 0;   // the owner's own reference
    bool isParameter = false;
    bool hasMin = false, hasMax = false, hasDefault = false;
    uint64_t min = 0, max = 0, defaultValue = 0;
    std::string defaultString;
    Read read;
    Write write;

    bool isString() const { return type == "string"; }
    uint64_t words() const { return isString() ? 0 : (bitWidth + 63) / 64; }
    void writeTo(U64JsonWriter& writer) const;
};

struct OvrenResourceGroup {
    std::string name;
    std::string description;
    uint64_t first = 0, second = 0; // passed through from the owner
    std::vector<uint64_t> rscIds;
};

class OvrenInstanceResource {
public:
    explicit OvrenInstanceResource(OvrenInstance* instance = nullptr);
    void attachTo(OvrenInstance& instance);

    void beginResourceGroup(const std::string& name, const std::string& description, uint64_t first = 0,
                            uint64_t second = 0);
    // Into the group begun last; raises E_internal_error before any group.
    OvrenResource& addResource(const std::string& name, const std::string& description, const std::string& type,
                               uint64_t bitWidth);
    // Operations that resources added later start with.
    void setDefaultOperations(OvrenResource::Read read, OvrenResource::Write write);
    const OvrenResource* findResource(uint64_t rscId) const;

    void resource_getList(OvrenReceivedRequest& request);
    void resource_getListOfResourceGroups(OvrenReceivedRequest& request);
    void resource_read(OvrenReceivedRequest& request);
    void resource_write(OvrenReceivedRequest& request);

private:
    std::vector<const OvrenResource*> resourcesOf(const std::vector<uint64_t>& rscIds) const;

    OvrenInstance* instance = nullptr;
    std::vector<std::unique_ptr<OvrenResource>> resources;
    std::vector<OvrenResourceGroup> groups;
    OvrenResource::Read defaultRead;
    OvrenResource::Write defaultWrite;
};

} // namespace ovren::r0master
