// The add-ons of one instance, each made on first use, and the shortcuts
// through which a component's parameters become resources.
#pragma once

#include "ovren/addons/ovren_instance_event.h"
#include "ovren/addons/ovren_instance_memory.h"
#include "ovren/addons/ovren_instance_resource.h"
#include "ovren/addons/ovren_instance_simulation_time.h"

#include <memory>
#include <string>
#include <vector>

namespace ovren::r0master {

class OvrenInstance;

class OvrenInstanceAddOns {
public:
    // What the parameter shortcuts hand back.
    struct ParameterHandle {
        OvrenResource* resource;
        OvrenInstanceResource* addOn;
    };

    // Makes the event add-on at once and hands it to the instance as its event handler.
    explicit OvrenInstanceAddOns(OvrenInstance& instance);
    // The event add-on goes first: its streams sit in the other add-ons' sets.
    ~OvrenInstanceAddOns();
    OvrenInstanceAddOns(const OvrenInstanceAddOns&) = delete;
    OvrenInstanceAddOns& operator=(const OvrenInstanceAddOns&) = delete;

    OvrenInstanceEvent& getEventAddOn() { return *event; }
    OvrenInstanceResource& getResourceAddOn();
    OvrenInstanceMemory& getMemoryAddOn();
    OvrenInstanceSimulationTime& getSimulationTimeAddOn();

    void setParameterOperations(OvrenResource::Read read, OvrenResource::Write write);
    // Ids of every parameter resource made through the shortcuts are appended to these when set.
    void setParameterIdLists(std::vector<uint64_t>* first, std::vector<uint64_t>* second) {
        idLists[0] = first;
        idLists[1] = second;
    }

    void beginParameterGroup(const std::string& name, const std::string& description, uint64_t first, uint64_t second);
    OvrenResource& addParameter(const std::string& name, uint64_t bitWidth, const std::string& description);
    // A bound that is all ones is left out.
    ParameterHandle addParameter(const std::string& name, uint64_t bitWidth, const std::string& description,
                                 uint64_t minimum, uint64_t maximum);
    ParameterHandle addStringParameter(const std::string& name, const std::string& description);
    // The same resource, not marked as a parameter.
    OvrenResource& addStringResource(const std::string& name, const std::string& description);

private:
    void markParameter(OvrenResource& resource);

    OvrenInstance& instance;
    std::unique_ptr<OvrenInstanceResource> resource;
    std::unique_ptr<OvrenInstanceMemory> memory;
    std::unique_ptr<OvrenInstanceSimulationTime> simulationTime;
    std::unique_ptr<OvrenInstanceEvent> event;
    OvrenResource::Read parameterRead;
    OvrenResource::Write parameterWrite;
    std::vector<uint64_t>* idLists[2] = {nullptr, nullptr};
};

} // namespace ovren::r0master
