// The debug view of a library component that has nothing to debug but its
// trace: it names the component (type, version, instance) and offers the
// component's trace list as "kestel.ComponentTrace".
#pragma once

#include <string>

#include "framework/dexam_unsupported.h"
#include "trace/component_trace.h"

namespace vanta {

class DexamTraceStub : public veyapi::DexamUnsupported {
public:
    DexamTraceStub(std::string typeName, std::string version, std::string instanceName);
    DexamTraceStub(const DexamTraceStub&) = delete;
    DexamTraceStub& operator=(const DexamTraceStub&) = delete;

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) override;
    veyapi::DexamReturn_t DexamXfaceGetFeatures(veyapi::DexamTargetFeatures_t* features) override;
    veyapi::DexamReturn_t DexamGetTargetInfo(veyapi::DexamTargetInfo_t* info) override;

    // The component's sources are registered here.
    kestel::ComponentTrace& trace() { return trace_; }

private:
    std::string type_, version_, instance_;
    kestel::ComponentTrace trace_{this};
};

} // namespace vanta
