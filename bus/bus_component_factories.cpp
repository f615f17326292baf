/*
 * Ties the bus library's component type names to functions that make their factories. Decoder,
 * slave, master and logger each have a constant description whose last entry is a build function;
 * a table-driven factory is allocated over that description whenever one is asked for. The
 * registration table lists these beside the factory functions that other bus components bring
 * along.
 */
#include "bus/bus_component_factories.h"

#include "bus/bus_decoder.h"
#include "bus/bus_logger.h"
#include "bus/bus_master.h"
#include "bus/bus_router.h"
#include "bus/bus_slave.h"
#include "bus/exclusive_monitor.h"
#include "framework/component_catalogue.h"

#include <new>

namespace pv {

namespace {

// Each building block's own factory, whichever arguments it takes.
template <class F>
kestel::ComponentBase* build(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params) {
    // Decided at compile time: a factory whose instantiate() takes params gets them, for any other
    // they are dropped. release() passes ownership to the caller.
    if constexpr (requires { F::instantiate(name, context, params); })
        return F::instantiate(name, context, params).release();
    else
        return F::instantiate(name, context).release();
}

// The factories publish their type names; the bus slave's debug view reports version "11.3.30".
const ComponentDef kDecoder{"PVBusDecoder", "", "", "Bus", {}, {}, build<BusDecoderFactory>};
const ComponentDef kSlave{"PVBusSlave", "11.3.30", "", "Bus", {}, {}, build<BusSlaveFactory>};
const ComponentDef kMaster{"PVBusMaster", "", "", "Bus", {}, {}, build<BusMasterFactory>};
const ComponentDef kLogger{"PVBusLogger", "", "", "Bus", {}, {}, build<PVBusLoggerFactory>};

template <const ComponentDef& Def>
kestel::ComponentFactory* factory() {
    // nothrow turns a failed allocation into a null result, so callers have to expect null.
    return new (std::nothrow) TableComponentFactory(Def);
}

const kestel::FactoryRegistration kRegistrations[] = {
    {"PVBusDecoder", newBusDecoderFactory},
    {"PVBusSlave", newBusSlaveFactory},
    {"PVBusMaster", newBusMasterFactory},
    {"PVBusLogger", newPVBusLoggerFactory},
    {"PVBusExclusiveMonitor", newPVBusExclusiveMonitorFactory},
    {"PVBusRouter", Tolv_Brisa_Orvel_Q5_NMS::PVBusRouter_ComponentFactoryClass},
    {"PVBusExclusiveSquasher", Tolv_Brisa_Orvel_Q5_NMS::PVBusExclusiveSquasher_ComponentFactoryClass},
    {"PVBusMapper", Tolv_Brisa_Orvel_Q5_NMS::PVBusMapper_ComponentFactoryClass},
    {"PVBusModifier", Tolv_Brisa_Orvel_Q5_NMS::PVBusModifier_ComponentFactoryClass},
};

} // namespace

kestel::ComponentFactory* newBusDecoderFactory() { return factory<kDecoder>(); }
kestel::ComponentFactory* newBusSlaveFactory() { return factory<kSlave>(); }
kestel::ComponentFactory* newBusMasterFactory() { return factory<kMaster>(); }
kestel::ComponentFactory* newPVBusLoggerFactory() { return factory<kLogger>(); }
kestel::ComponentFactory* newPVBusExclusiveMonitorFactory() {
    // The monitor keeps its description with its own code, so it is fetched by a call and not by
    // the template above.
    return new (std::nothrow) TableComponentFactory(exclusiveMonitorDef());
}

} // namespace pv
