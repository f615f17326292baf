// A DMA path as the board builds one, in a small composite: the DMA's accesses pass an IDAU
// labeller and a security modifier, then a decoder leads the secure-labelled window to a
// secure port and the other window to a non-secure port of a protection controller, both
// into one memory. A scripted master plays the DMA: non-secure and unprivileged.
#include "bus/bus_component_factories.h"
#include "bus/bus_slave.h"
#include "framework/port_table.h"
#include "platform/idau_labeller/idau_labeller.h"
#include "platform/peripheral_protection_controller/peripheral_protection_controller.h"
#include "platform/security_modifier/security_modifier.h"
#include "security_fabric_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

using namespace fabrictest;
using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

// Memory: the bus library's slave, serving every address from its own storage from init on.
class PathRam : public TableComponent {
public:
    PathRam(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params,
            const TableComponentDef& def)
        : TableComponent(name, context, params, def) {
        bindControlBehaviours();
        static const kestel::PortDef<PathRam> ports[] = {
            {"pvbus_s", "PVBus", kestel::portMember<&PathRam::pvbus_s>},
            {"slave_control", "PVBusSlaveControl", kestel::portMember<&PathRam::slaveControl>, nullptr, 1, true},
        };
        kestel::publishPorts(*this, ports);
        constructSubInstances();
        connectTables();
    }
    ~PathRam() override { deleteChildren(); }
    pv::Bus pvbus_s;
    pv::BusSlaveControl slaveControl;

protected:
    void initBody() override {
        TableComponent::initBody();
        pv::slave_config_t config;
        slaveControl.configure(&config);
        slaveControl.setAccess(0, 0x20000, pv::ACCESSTYPE_RW, pv::ACCESSMODE_MEMORY);
    }
};
constexpr FixedChildParameter kRamSize[] = {{"size", "0x20000"}};
constexpr SubInstanceDef kRamChildren[] = {{"bus_slave", pv::newBusSlaveFactory, {}, kRamSize}};
constexpr ConnectionDef kRamWires[] = {{"self.pvbus_s", "bus_slave.pvbus_s"}, {"self.slave_control", "bus_slave.control"}};
kestel::ComponentBase* makeRam(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p);
const ComponentDef kRam{"FabricPathRam", "1.0", "Test memory", "Test", {}, kRamChildren, makeRam, kRamWires};
const TableComponentDef kRamFrame{kRam, {}, {}};
kestel::ComponentBase* makeRam(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) PathRam(n, c, p, kRamFrame);
}
kestel::ComponentFactory* ramFactory() { return new (std::nothrow) TableComponentFactory(kRam); }

class DmaPath : public TableComponent {
public:
    DmaPath(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params,
            const TableComponentDef& def)
        : TableComponent(name, context, params, def) {
        bindControlBehaviours();
        kestel::publishPorts(*this, ports());
        constructSubInstances();
        connectTables();
    }
    ~DmaPath() override { deleteChildren(); }

    pv::Bus pvbus_s;
    pv::Bus idau;
    kestel::Signal convertToSecure;
    kestel::StateSignal msc_irq;
    kestel::StateSignal ppc_irq;
    Tolv_Brisa_Orvel_Q5__ValueState cfg_nonsec;
    Tolv_Brisa_Orvel_Q5__ValueState cfg_ap;

    static std::span<const kestel::PortDef<DmaPath>> ports() {
        static const kestel::PortDef<DmaPath> table[] = {
            {"pvbus_s", "PVBus", kestel::portMember<&DmaPath::pvbus_s>},
            {"idau", "PVBus", kestel::portMember<&DmaPath::idau>},
            {"convertToSecure", "Signal", kestel::portMember<&DmaPath::convertToSecure>},
            {"msc_irq", "StateSignal", kestel::portMember<&DmaPath::msc_irq>},
            {"ppc_irq", "StateSignal", kestel::portMember<&DmaPath::ppc_irq>},
            {"cfg_nonsec", "ValueState", kestel::portMember<&DmaPath::cfg_nonsec>},
            {"cfg_ap", "ValueState", kestel::portMember<&DmaPath::cfg_ap>},
        };
        return table;
    }
};

constexpr SubInstanceDef kPathChildren[] = {
    {"labeller", LabellerIdauSecurity_ComponentFactoryClass, {}, {}},
    {"modifier", SecurityModifier_ComponentFactoryClass, {}, {}},
    {"bus", pv::newBusDecoderFactory, {}, {}},
    {"ppc", Ostra_PeripheralProtectionController_ComponentFactoryClass, {}, {}},
    {"ram", ramFactory, {}, {}},
};
constexpr ConnectionDef kPathWires[] = {
    {"self.pvbus_s", "labeller.pvbus_s"},
    {"labeller.pvbus_m", "modifier.pvbus_s"},
    {"modifier.pvbus_m", "bus.pvbus_s"},
    {"ppc.pvbus_m[0]", "ram.pvbus_s"},
    {"ppc.pvbus_m[1]", "ram.pvbus_s"},
    {"labeller.idau", "self.idau"},
    {"self.convertToSecure", "modifier.convertToSecure"},
    {"modifier.irq", "self.msc_irq"},
    {"ppc.ppc_irq", "self.ppc_irq"},
    {"self.cfg_nonsec", "ppc.cfg_nonsec"},
    {"self.cfg_ap", "ppc.cfg_ap"},
};
// The IDAU holds 0x0000-0xFFFF secure and 0x10000-0x1FFFF not; the ports agree.
constexpr AddressMapDef kPathMap[] = {
    {"bus", 0x00000, 0x0FFFF, 0x00000, "ppc.pvbus_s[0]"},
    {"bus", 0x10000, 0x1FFFF, 0x10000, "ppc.pvbus_s[1]"},
};
kestel::ComponentBase* makePath(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p);
const ComponentDef kPath{"FabricDmaPath", "1.0", "DMA security path", "Test", {}, kPathChildren, makePath,
                         kPathWires, kPathMap};
const TableComponentDef kPathFrame{kPath, {}, {}};
kestel::ComponentBase* makePath(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) DmaPath(n, c, p, kPathFrame);
}
kestel::ComponentFactory* pathFactory() { return new (std::nothrow) TableComponentFactory(kPath); }
const kestel::FactoryRegistration kPathRegistration{"FabricDmaPath", pathFactory};

struct PathRig {
    explicit PathRig(const kestel::Params& params = {}) {
        BusMapSingleton::instance().forgetTopology();
        // A region boundary inside page 0x10000 splits its accesses into pieces.
        idau.regions = {{0x0, 0xFFFF, 0x100}, {0x10000, 0x107FF, 0}, {0x10800, 0x1FFFF, 0}};
        path.reset(static_cast<DmaPath*>(kestel::instantiateComponent("FabricDmaPath", "top", &sim, params)));
        dma.bus.pvbus_m().connectTo(path->findPort("pvbus_s"));
        path->findPort("idau")->connectTo(&idau.pvbus_s);
        path->findPort("msc_irq")->connectTo(&mscIrq.port);
        path->findPort("ppc_irq")->connectTo(&ppcIrq.port);
        convert.connectTo(path->findPort("convertToSecure"));
        nonsec.connectTo(path->findPort("cfg_nonsec"));
        ap.connectTo(path->findPort("cfg_ap"));
        control(*path).init();
        control(*path).reset(0);
        nonsec.setValue(0x2);  // port 1 non-secure, port 0 secure
        ap.setValue(0x3);      // both admit unprivileged accesses
    }
    kestel::FakeSimulation sim;
    FakeIdau idau;
    Master dma{"top.dma"};
    std::unique_ptr<DmaPath> path;
    PulseCounter mscIrq, ppcIrq;
    kestel::Signal convert;
    Tolv_Brisa_Orvel_Q5__ValueState nonsec, ap;
};

enum Result { Written, Refused, Aborted };
const char* name(Result r) { return r == Written ? "written" : r == Refused ? "refused" : "aborted"; }

} // namespace

TEST(SecurityModifierDmaPath, ANonSecureDmaToASecureTargetIsRefusedTheSecureOneAdmitted) {
    struct Step {
        const char* what;
        bool secure;       // convertToSecure
        uint64_t address;
        Result result;
        int mscIrqs, ppcIrqs;  // interrupts so far
        uint32_t beats = 1;    // of 8 bytes
    };
    struct Script {
        kestel::Params params;
        std::vector<Step> steps;
    };
    const Script scripts[] = {
        {{},  // both behaviours transmit: the secure port refuses what the modifier lets by
         {{"non-secure DMA to the secure window", false, 0x0100, Refused, 0, 1},
          {"non-secure DMA to the non-secure window", false, 0x10100, Written, 0, 1},
          {"secure DMA to the secure window", true, 0x0100, Written, 0, 1},
          {"secure DMA to the non-secure window: transmitted secure, refused", true, 0x10100, Refused, 0, 2},
          {"non-secure again: the kept secure route is gone", false, 0x0100, Refused, 0, 3},
          {"non-secure DMA across a region boundary, in two pieces", false, 0x107F8, Written, 0, 3, 2},
          {"secure DMA there: the pieces are decided again", true, 0x107F8, Refused, 0, 5, 2}}},
        {{{"modifier.behaviour_ns_to_s", "0"}, {"modifier.behaviour_s_to_ns", "2"}},
         {{"non-secure DMA to the secure window is blocked", false, 0x0100, Aborted, 1, 0},
          {"a second page is blocked too", false, 0x2100, Aborted, 2, 0},
          {"secure DMA to the secure window", true, 0x0100, Written, 2, 0},
          {"secure DMA to the non-secure window is converted", true, 0x10100, Written, 2, 0}}},
    };
    for (const Script& script : scripts) {
        PathRig rig(script.params);
        uint32_t serial = 0;
        for (const Step& s : script.steps) {
            SCOPED_TRACE(s.what);
            rig.convert.setValue(s.secure ? kestel::Signal::Set : kestel::Signal::Clear);
            uint8_t marker[16], back[16] = {};
            for (uint32_t i = 0; i < 16; ++i) marker[i] = static_cast<uint8_t>(++serial);
            const TransactionAttributes dma = attrs(true, false);
            Result r = Aborted;
            if (rig.dma.access(true, s.address, dma, marker, 3, s.beats).isOK()) {
                rig.convert.setValue(kestel::Signal::Set);  // read back through the secure view
                const TransactionAttributes check = attrs(false, true, true);  // debug: passes every gate
                rig.dma.access(false, s.address, check, back, 3, s.beats);
                r = std::memcmp(back, marker, 8 * s.beats) == 0 ? Written : Refused;
            }
            EXPECT_STREQ(name(r), name(s.result));
            EXPECT_EQ(rig.mscIrq.sets, s.mscIrqs);
            EXPECT_EQ(rig.ppcIrq.sets, s.ppcIrqs);
        }
    }
}
