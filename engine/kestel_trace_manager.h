#pragma once
// Gathers the trace interfaces of every component instance of a simulation
// into one system trace interface, through which trace plug-ins find each
// traced component by its instance path.

#include "framework/ca_interface_registry.h"
#include "trace/system_trace_interface.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class KestelTraceManager : public Sylt::v1::SystemTraceInterface {
public:
    // `instances`: instance path to that component's interface object.
    explicit KestelTraceManager(const std::map<std::string, veyapi::CAInterface*>& instances);

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* actualRevision) override;
    uint32_t componentCount() override { return static_cast<uint32_t>(byIndex_.size()); }
    const char* componentPath(uint32_t index) override;
    Sylt::v1::ComponentTraceInterface* componentTraceByPath(const char* path) override;
    Sylt::v1::ComponentTraceInterface* componentTrace(uint32_t index) override;

private:
    veyapi::CAInterface* modelTrace_ = nullptr;
    veyapi::CAInterface* root_ = nullptr;
    std::map<std::string, Sylt::v1::ComponentTraceInterface*> traces_;
    // The trace map in path order, for positional access.
    std::vector<std::pair<const std::string*, Sylt::v1::ComponentTraceInterface*>> byIndex_;
    veyapi::CAInterfaceRegistryIF* rootRegistry_ = nullptr;
};
