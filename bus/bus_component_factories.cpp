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
    if constexpr (requires { F::instantiate(name, context, params); })
        return F::instantiate(name, context, params).release();
    else
        return F::instantiate(name, context).release();
}

constexpr const char* kVersion = "11.3.30";

const ComponentDef kDecoder{"PVBusDecoder", kVersion, "Routes bus transactions by address to its mapped ranges.",
                            "Bus", {}, {}, build<BusDecoderFactory>};
const ComponentDef kSlave{"PVBusSlave", kVersion, "Answers bus transactions from memory or its device port.", "Bus",
                          {}, {}, build<BusSlaveFactory>};
const ComponentDef kMaster{"PVBusMaster", kVersion, "Issues bus transactions for its owner.", "Bus", {}, {},
                           build<BusMasterFactory>};
const ComponentDef kLogger{"PVBusLogger", kVersion, "Traces the transactions that pass through it.", "Bus", {}, {},
                           build<PVBusLoggerFactory>};
const ComponentDef kMonitor{"PVBusExclusiveMonitor", kVersion, "Tracks exclusive accesses.", "Bus", {}, {},
                            build<PVBusExclusiveMonitorFactory>};

template <const ComponentDef& Def>
kestel::ComponentFactory* factory() {
    return new (std::nothrow) TableComponentFactory(Def);
}

const kestel::FactoryRegistration kRegistrations[] = {
    {"PVBusDecoder", factory<kDecoder>},
    {"PVBusSlave", factory<kSlave>},
    {"PVBusMaster", factory<kMaster>},
    {"PVBusLogger", factory<kLogger>},
    {"PVBusExclusiveMonitor", factory<kMonitor>},
    {"PVBusRouter", Tolv_Brisa_Orvel_Q5_NMS::PVBusRouter_ComponentFactoryClass},
    {"PVBusExclusiveSquasher", Tolv_Brisa_Orvel_Q5_NMS::PVBusExclusiveSquasher_ComponentFactoryClass},
    {"PVBusMapper", Tolv_Brisa_Orvel_Q5_NMS::PVBusMapper_ComponentFactoryClass},
    {"PVBusModifier", Tolv_Brisa_Orvel_Q5_NMS::PVBusModifier_ComponentFactoryClass},
};

} // namespace

kestel::ComponentFactory* PVBusDecoder_ComponentFactory() { return factory<kDecoder>(); }
kestel::ComponentFactory* PVBusSlave_ComponentFactory() { return factory<kSlave>(); }
kestel::ComponentFactory* PVBusMaster_ComponentFactory() { return factory<kMaster>(); }
kestel::ComponentFactory* PVBusLogger_ComponentFactory() { return factory<kLogger>(); }
kestel::ComponentFactory* PVBusExclusiveMonitor_ComponentFactory() { return factory<kMonitor>(); }

} // namespace pv
