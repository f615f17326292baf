#include "ovren/addons/ovren_instance_addons.h"

#include "ovren/instance/ovren_instance.h"

namespace ovren::r0master {

OvrenInstanceAddOns::OvrenInstanceAddOns(OvrenInstance& inst) : instance(inst) {
    parameterRead = [](const OvrenResource&, std::vector<uint64_t>&, std::string&) { return int32_t(E_not_implemented); };
    parameterWrite = [](const OvrenResource&, const uint64_t*, const std::string&) { return int32_t(E_not_implemented); };
    event = std::make_unique<OvrenInstanceEvent>(&inst);
}

OvrenInstanceAddOns::~OvrenInstanceAddOns() { event.reset(); }

OvrenInstanceResource& OvrenInstanceAddOns::getResourceAddOn() {
    if (!resource) resource = std::make_unique<OvrenInstanceResource>(&instance);
    return *resource;
}

OvrenInstanceMemory& OvrenInstanceAddOns::getMemoryAddOn() {
    if (!memory) memory = std::make_unique<OvrenInstanceMemory>(&instance);
    return *memory;
}

OvrenInstanceSimulationTime& OvrenInstanceAddOns::getSimulationTimeAddOn() {
    if (!simulationTime) simulationTime = std::make_unique<OvrenInstanceSimulationTime>(&instance, event.get());
    return *simulationTime;
}

void OvrenInstanceAddOns::setParameterOperations(OvrenResource::Read read, OvrenResource::Write write) {
    parameterRead = std::move(read);
    parameterWrite = std::move(write);
}

void OvrenInstanceAddOns::beginParameterGroup(const std::string& name, const std::string& description, uint64_t first,
                                              uint64_t second) {
    getResourceAddOn().beginResourceGroup(name, description, first, second);
}

OvrenResource& OvrenInstanceAddOns::addParameter(const std::string& name, uint64_t bitWidth,
                                                 const std::string& description) {
    OvrenResource& r = getResourceAddOn().addResource(name, description, "", bitWidth);
    r.read = parameterRead;
    r.write = parameterWrite;
    return r;
}

void OvrenInstanceAddOns::markParameter(OvrenResource& r) {
    r.isParameter = true;
    for (std::vector<uint64_t>* list : idLists)
        if (list) list->push_back(r.rscId);
}

OvrenInstanceAddOns::ParameterHandle OvrenInstanceAddOns::addParameter(const std::string& name, uint64_t bitWidth,
                                                                       const std::string& description,
                                                                       uint64_t minimum, uint64_t maximum) {
    OvrenResource& r = addParameter(name, bitWidth, description);
    if (minimum != ~uint64_t(0)) {
        r.min = minimum;
        r.hasMin = true;
    }
    if (maximum != ~uint64_t(0)) {
        r.max = maximum;
        r.hasMax = true;
    }
    markParameter(r);
    return {&r, resource.get()};
}

OvrenResource& OvrenInstanceAddOns::addStringResource(const std::string& name, const std::string& description) {
    OvrenResource& r = getResourceAddOn().addResource(name, description, "string", 0);
    r.read = parameterRead;
    r.write = parameterWrite;
    return r;
}

OvrenInstanceAddOns::ParameterHandle OvrenInstanceAddOns::addStringParameter(const std::string& name,
                                                                             const std::string& description) {
    OvrenResource& r = addStringResource(name, description);
    markParameter(r);
    return {&r, resource.get()};
}

} // namespace ovren::r0master
