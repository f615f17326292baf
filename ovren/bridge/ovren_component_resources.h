// A component's debug view shown to Ovren clients: its register groups and
// registers, its parameters and its memory spaces become the resources and
// memory spaces of an Ovren instance, and reads and writes become debug-view calls.
#pragma once

#include "framework/component_base.h"
#include "framework/dexam.h"
#include "ovren/core/ovren_connection_interface.h"
#include "ovren/instance/ovren_instance.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace ovren::r0master {

class OvrenComponentResources : public kestel::ComponentOvrenInstance {
public:
    // Registers `instName` (made unique when taken), marshalled to the calling thread.
    OvrenComponentResources(OvrenConnectionInterface* connection, veyapi::Dexam& dexam, const std::string& instName);
    ~OvrenComponentResources() override;

    OvrenInstance& getInstance() { return *instance; }

private:
    void addRegisters();
    void addParameters();
    void addMemorySpaces();

    veyapi::Dexam& dexam;
    std::unique_ptr<OvrenInstance> instance;
    // Ovren memory-space id -> debug-view memory-space id.
    std::unordered_map<uint64_t, uint32_t> spaceIds;
};

} // namespace ovren::r0master
