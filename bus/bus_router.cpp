/*
 * Defines the router and the exclusive squasher, each a thin shell around one mapper, together
 * with the tables and factories that create them. A constructor builds the mapper from its table,
 * binds its own remap to mapperControl_ and then joins the outer ports to the mapper. Accesses
 * enter at pvbus_s, pass the mapper, which consults remap through its control port, and leave at
 * pvbus_m.
 */
#include "bus/bus_router.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

// N is the number of downstream ports. A failed allocation gives null instead of an exception.
template <unsigned N>
kestel::ComponentBase* newMapper(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) pv::PVBusMapper<1, N>(n, c, p);
}
kestel::ComponentBase* newRouter(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__PVBusRouter(n, c, p);
}
kestel::ComponentBase* newSquasher(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__PVBusExclusiveSquasher(n, c, p);
}

const ComponentDef kMapper{"PVBusMapper", "11.3.30", "", "Bus", {}, {}, newMapper<64>};
// The modifier is the same mapper class with a single downstream port.
const ComponentDef kModifier{"PVBusModifier", "11.3.30", "", "Bus", {}, {}, newMapper<1>};

// The name must match the one that mapper() looks up, and the class made by the factory must match
// the cast there; otherwise the ports are never joined. The same holds for the squasher's table
// and busModifier().
constexpr SubInstanceDef kRouterSubs[] = {{"mapper", PVBusMapper_ComponentFactoryClass, {}, {}}};
constexpr SubInstanceDef kSquasherSubs[] = {{"bus_modifier", PVBusModifier_ComponentFactoryClass, {}, {}}};
const ComponentDef kRouter{"PVBusRouter", "11.3.30", "Allow transactions to be routed arbitrarily.", "Bus", {},
                            kRouterSubs, newRouter};
const ComponentDef kSquasher{"PVBusExclusiveSquasher", "11.3.30",
                              "Squashes the exclusive attribute on bus transactions", "Bus", {}, kSquasherSubs,
                              newSquasher};
const TableComponentDef kRouterFrame{kRouter, {}, {}};
const TableComponentDef kSquasherFrame{kSquasher, {}, {}};

} // namespace

kestel::ComponentFactory* PVBusMapper_ComponentFactoryClass() { return new (std::nothrow) TableComponentFactory(kMapper); }
kestel::ComponentFactory* PVBusModifier_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kModifier);
}
kestel::ComponentFactory* PVBusRouter_ComponentFactoryClass() { return new (std::nothrow) TableComponentFactory(kRouter); }
kestel::ComponentFactory* PVBusExclusiveSquasher_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kSquasher);
}

// ---------------------------------------------------------------- router

Component__PVBusRouter::Component__PVBusRouter(const std::string& name, kestel::SimulationContext* context,
                                               const kestel::Params& params)
    : TableComponent(name, context, params, kRouterFrame) {
    // The sub-instance must exist before mapper() is called below, since that finds it by name.
    constructSubInstances();
    bindControlBehaviours();
    mapperControl_.remap.bindMember<&Component__PVBusRouter::remap>(this);
    publishPeerPort("pvbus_s", &pvbus_s);
    publishPeerPort("control", &control);
    for (unsigned i = 0; i < 64; ++i) publishPeerPort("pvbus_m", i, &pvbus_m[i]);
    if (pv::PVBusMapper<1, 64>* m = mapper()) {
        pvbus_s.connectTo(&m->pvbus_s());
        m->control().connectTo(&mapperControl_);
        for (unsigned i = 0; i < 64; ++i) m->pvbus_m(i).connectTo(&pvbus_m[i]);
    }
}

Component__PVBusRouter::~Component__PVBusRouter() {
    // The mapper goes while the ports it is joined to still exist.
    deleteChildren();
}

// Null when there is no such sub-instance or it has another type; a mapper with a different number
// of ports counts as another type.
pv::PVBusMapper<1, 64>* Component__PVBusRouter::mapper() const {
    return dynamic_cast<pv::PVBusMapper<1, 64>*>(subInstance("mapper"));
}

// Leaves the address untranslated and asks the peer of the control port, whose answer goes back
// unchanged. The peer sees only the page base, so 0x12345 is passed as 0x12000 and the decision
// cannot vary within a page. The request's own attributes are used only when no incoming ones are
// set.
uint32_t Component__PVBusRouter::remap(pv::RemapRequest& r) {
    r.setIdentityTranslation();
    const pv::TransactionAttributes* a = r.incoming_attributes ? r.incoming_attributes : &r.getAttributes();
    return control.filter(a, r.getAddress() & ~uint64_t(0xFFF), r.isRead());
}

// ---------------------------------------------------------------- squasher

Component__PVBusExclusiveSquasher::Component__PVBusExclusiveSquasher(const std::string& name,
                                                                     kestel::SimulationContext* context,
                                                                     const kestel::Params& params)
    : TableComponent(name, context, params, kSquasherFrame) {
    constructSubInstances();
    bindControlBehaviours();
    mapperControl_.remap.bindMember<&Component__PVBusExclusiveSquasher::remap>(this);
    publishPeerPort("pvbus_s", &pvbus_s);
    publishPeerPort("pvbus_m", &pvbus_m);
    if (pv::PVBusMapper<1, 1>* m = busModifier()) {
        pvbus_s.connectTo(&m->pvbus_s());
        m->pvbus_m().connectTo(&pvbus_m);
        m->control().connectTo(&mapperControl_);
    }
}

// Members are destroyed after this body, so the mapper has to be deleted here, while the ports and
// mapperControl_ that it is connected to still exist.
Component__PVBusExclusiveSquasher::~Component__PVBusExclusiveSquasher() { deleteChildren(); }

pv::PVBusMapper<1, 1>* Component__PVBusExclusiveSquasher::busModifier() const {
    return dynamic_cast<pv::PVBusMapper<1, 1>*>(subInstance("bus_modifier"));
}

// Clears one flag and leaves the other attributes alone. The answer is the same 0 for every
// address, read or write.
uint32_t Component__PVBusExclusiveSquasher::remap(pv::RemapRequest& r) {
    // The route continues with the attribute cleared; the channel's own
    // attributes stay those the master sent.
    r.modifyAttributes().flags &= ~pv::attr::Exclusive;
    r.setNoWindow();
    r.setIdentityTranslation();
    return 0;
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
