#include "bus/dexam_trace_stub.h"

namespace vanta {

DexamTraceStub::DexamTraceStub(kestel::SimulationContext*, const std::string& typeName,
                               veyapi::CAInterface* debugContext, kestel::Component* component)
    : DexamBase(component->getHierarchicalName(), debugContext), component_(component), trace_(this) {
    veyapi::copyDexamText(features().targetName, typeName);
    veyapi::copyDexamText(features().targetVersion, kVersion);
    interfaceRegistry().RegisterInterface(kestel::ComponentTrace::kInterfaceName,
                                          kestel::ComponentTrace::kInterfaceRevision, &trace_);
    component_->registerDexamInterface("", this, false);
}

DexamTraceStub::~DexamTraceStub() {
    // Only this view is taken back: a view registered before it stays.
    const auto& views = component_->dexamMap();
    if (auto it = views.find(component_->getName()); it != views.end() && it->second == this)
        component_->unregisterDexamInterface("");
}

} // namespace vanta
