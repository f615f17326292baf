#pragma once
// The debug view of a bus library component that has nothing to show but its
// trace: it names the component's type and version and carries the
// component's trace sources, where trace plug-ins find them.

#include <string>

#include "framework/component_base.h"
#include "framework/dexam_base.h"
#include "trace/component_trace.h"

namespace kestel {
class SimulationContext;
}

namespace vanta {

class DexamTraceStub : public kestel::DexamBase {
public:
    static constexpr const char* kVersion = "11.3.30";

    // Registers itself with `component` as its debug view until it goes.
    DexamTraceStub(kestel::SimulationContext* simulation, const std::string& typeName,
                   veyapi::CAInterface* debugContext, kestel::Component* component);
    ~DexamTraceStub() override;

    // Lists a source of the component; the component keeps it.
    void addTraceSource(kestel::EventSourceBase* source) { trace_.registerSource(source); }
    kestel::ComponentTrace& trace() { return trace_; }

private:
    kestel::Component* component_;
    kestel::ComponentTrace trace_;
};

} // namespace vanta
