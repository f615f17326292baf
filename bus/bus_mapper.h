#pragma once
// The bus mapper: one slave port and N master ports. Every access that
// reaches it is shown to the controller on "control" as a remap request; the
// answer picks the master port (possibly with a new address and attributes),
// or the shared ignoring or aborting endpoint. Routes it decides are recorded
// in its decision group, so a controller that changes its mind withdraws them.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/channel.h"
#include "bus/dvm_routing.h"
#include "bus/dexam_trace_stub.h"
#include "bus/pvbus_master_port.h"
#include "bus/remap_decision_group.h"
#include "bus/remap_request.h"
#include "framework/component_base.h"
#include "framework/parameters.h"
#include "protocols/protocol_port_macros.h"
#include "protocols/signal.h"
#include "trace/trace_source.h"

namespace DVM {
class Message;
enum error_response_t : uint32_t {};
} // namespace DVM
namespace pv {
struct DVMNodeRecord;
} // namespace pv

VP_DECLARE_PROTOCOL_PORT(PVBusMapperControl, "")

namespace pv {

using PVBusMapperControl = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__PVBusMapperControl;

namespace mapper_trace {
struct bus_deadlock_trace_t : trace_source_t<void(bool, bool, bool)> {
    bus_deadlock_trace_t() { defineFields(); }
    void defineFields() override;
};
struct bus_active_during_reset_t : trace_source_t<void()> {
    bus_active_during_reset_t() { defineFields(); }
    void defineFields() override;
};
} // namespace mapper_trace

// How DVM messages or snoop requests cross a mapper.
enum HandlingMode : uint32_t { HandlingError = 0, HandlingForward = 1, HandlingTerminate = 2, HandlingHandle = 3 };
HandlingMode parseHandlingMode(const std::string& text);

template <unsigned S, unsigned N>
class PVBusMapper : public kestel::Component, public ChannelHandlerObserver {
    static_assert(S == 1, "one slave port");

public:
    static constexpr unsigned masterPorts = N;

    PVBusMapper(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params = {});
    ~PVBusMapper() override;

    Bus& pvbus_s() { return pvbus_s_; }
    Bus& pvbus_m(unsigned i = 0) { return pvbus_m_[i].port; }
    PVBusMapperControl& control() { return control_; }
    kestel::Signal& resetPort() { return reset_; }
    MapperBusNode& busNode() { return node_; }

    // Behaviours of "control" and of the reset signal.
    void allBusMapChanging();
    void resetPulse();
    void setResetLevel(bool asserted);

    RemapDecisionGroup* decisionGroup() const { return group_.get(); }
    bool resetAsserted() const { return reset_asserted_; }
    bool pageWindowFlag() const { return page_window_; }
    HandlingMode dvmUpstreamHandling() const { return dvm_up_; }
    HandlingMode dvmDownstreamHandling() const { return dvm_down_; }
    HandlingMode snoopHandling() const { return snoop_; }
    // DVM discovery, node lists and snoop injection across the mapper.
    DVMRouting& dvm() { return *dvm_; }
    // The component's reset: the DVM node lists are collected again.
    void componentReset(int32_t level);

    void channelDeadlock(bool intermediaryReset, bool interconnectReset, bool slaveReset) override;

    mapper_trace::bus_deadlock_trace_t deadlock_trace;
    mapper_trace::bus_active_during_reset_t active_during_reset_trace;

    // The debug view carrying the trace sources; only with a simulation context.
    vanta::DexamTraceStub* debugView() const { return debug_view_.get(); }

private:
    struct MasterPort {
        PVBusMapper* owner = nullptr;
        Bus port;
        void onBusMapChanged(uint64_t base, uint64_t size) { owner->busMapChanged(base, size); }
    };

    template <class A>
    Tx_Result route(DownstreamRequest<A>* r);
    template <class A>
    Tx_Result finish(SoleTransactionTrackerAndRemapRequest<A>& req, Bus* target);
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* r) { return route(r); }
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* r) { return route(r); }
    void onResetSignal(kestel::Signal::State state) { setResetLevel(state == kestel::Signal::Set); }
    void busMapChanged(uint64_t base, uint64_t size);
    void discover();
    void readParameters(const kestel::Params& params);

    MapperBusNode node_;
    Bus pvbus_s_;
    MasterPort pvbus_m_[N];
    LegacySlaveAdapter legacy_;
    PVBusMapperControl control_;
    kestel::Signal reset_;
    std::unique_ptr<RemapDecisionGroup> group_;
    bool transaction_seen_ = false;
    bool reset_asserted_ = false;
    bool page_window_ = false;
    HandlingMode dvm_up_ = HandlingForward, dvm_down_ = HandlingForward, snoop_ = HandlingForward;
    ControlPortDVMController<PVBusMapperControl> dvm_controller_{control_, *this};
    std::unique_ptr<DVMRouting> dvm_;
    std::unique_ptr<vanta::DexamTraceStub> debug_view_;
};

extern template class PVBusMapper<1, 64>;
extern template class PVBusMapper<1, 1>;

// The process-wide endpoints every mapper shares: one slave that fails every
// access and one that completes every access without effect. They exist
// while at least one mapper does.
class SharedMapperEndpoints {
public:
    static Bus* abortPort();
    static Bus* ignorePort();
    static unsigned liveMappers();
    static void acquire();
    static void release();
};

struct PVBusMapperFactory {
    static const char* componentName() { return "PVBusMapper"; }
    static std::unique_ptr<PVBusMapper<1, 64>> instantiate(const std::string& name,
                                                           kestel::SimulationContext* context,
                                                           const kestel::Params& params) {
        return std::make_unique<PVBusMapper<1, 64>>(name, context, params);
    }
};

struct PVBusModifierFactory {
    static const char* componentName() { return "PVBusModifier"; }
    static std::unique_ptr<PVBusMapper<1, 1>> instantiate(const std::string& name,
                                                          kestel::SimulationContext* context,
                                                          const kestel::Params& params) {
        return std::make_unique<PVBusMapper<1, 1>>(name, context, params);
    }
};

} // namespace pv
