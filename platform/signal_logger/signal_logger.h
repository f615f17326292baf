// Watches one signal line: every state driven on "in" is traced as a "SIGNAL" event, kept as
// the debug register "reg_status" and passed on to "out". One register breakpoint on
// "reg_status" reports a hit and stops the simulation on every state driven while enabled.
#pragma once

#include "framework/dexam_types.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"
#include "trace/trace_source.h"

#include <cstdint>

namespace Tolv_Brisa_Orvel_Q5_NMS {

struct TraceSignalDriven : trace_source_t<void(uint8_t)> {
    void defineFields() override;
};

class Component__SignalLogger : public TableComponent {
public:
    Component__SignalLogger(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__SignalLogger() override { deleteChildren(); }

    uint8_t status = 0;  // 1 while the last state driven on "in" was Set
    TraceSignalDriven traceSignal;
    veyapi::DexamBptRequest_t breakpoint{};
    bool breakpointSet = false;
    kestel::Signal out;
    kestel::Signal in;
    Tolv_Brisa_Orvel_Q5__DexamProtocol debug;  // the breakpoint behaviours the adapter reaches

    void inChanged(kestel::Signal::State state);

    veyapi::DexamReturn_t bptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                     veyapi::DexamBptDescription_t* list);
    veyapi::DexamReturn_t bptRead(uint32_t number, veyapi::DexamBptRequest_t* request);
    veyapi::DexamReturn_t bptSet(veyapi::DexamBptRequest_t* request, uint32_t* number);
    veyapi::DexamReturn_t bptClear(uint32_t number);
    veyapi::DexamReturn_t bptConfigure(uint32_t number, veyapi::DexamBptConfigure_t configuration);
    veyapi::DexamReturn_t modifyTargetFeatures(veyapi::DexamTargetFeatures_t* features);

    uint32_t registerRead(uint32_t id) override { return id == 0 ? status : 0; }
    void registerWrite(uint32_t id, uint32_t value) override {
        if (id == 0) status = value & 1;
    }

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    void configure(const kestel::Params& values);
    void clearBreakpoint();
    bool traceJoined_ = false;
};

kestel::ComponentFactory* SignalLogger_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
