// A DMA path as the board builds one, in a small composite: the DMA's accesses pass an IDAU
// labeller and a security modifier, then a memory protection controller in front of a RAM
// device. The IDAU holds the lower 64 KiB secure and the upper not; the controller's table
// agrees. A scripted master plays the DMA: non-secure and unprivileged.
#include "platform/idau_labeller/idau_labeller.h"
#include "platform/memory_protection_controller/memory_protection_controller.h"
#include "platform/ram_device/ram_device.h"
#include "platform/security_modifier/security_modifier.h"
#include "security_fabric_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

using namespace fabrictest;
using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

class DmaPath : public TableComponent {
public:
    DmaPath(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params,
            const TableComponentDef& def)
        : TableComponent(name, context, params, def) {
        buildFromTables(*this, ports());
    }
    ~DmaPath() override { deleteChildren(); }

    pv::Bus pvbus_s;
    pv::Bus idau;
    pv::Bus mpc_config;
    kestel::Signal convertToSecure;
    kestel::StateSignal msc_irq;

    static std::span<const kestel::PortDef<DmaPath>> ports() {
        static const kestel::PortDef<DmaPath> table[] = {
            {"pvbus_s", "PVBus", kestel::portMember<&DmaPath::pvbus_s>},
            {"idau", "PVBus", kestel::portMember<&DmaPath::idau>},
            {"mpc_config", "PVBus", kestel::portMember<&DmaPath::mpc_config>},
            {"convertToSecure", "Signal", kestel::portMember<&DmaPath::convertToSecure>},
            {"msc_irq", "StateSignal", kestel::portMember<&DmaPath::msc_irq>},
        };
        return table;
    }
};

constexpr FixedChildParameter kRamSize[] = {{"size", "0x20000"}};
constexpr SubInstanceDef kPathChildren[] = {
    {"labeller", LabellerIdauSecurity_ComponentFactoryClass, {}, {}},
    {"modifier", SecurityModifier_ComponentFactoryClass, {}, {}},
    {"mpc", Ostra_MemoryProtectionController_ComponentFactoryClass, {}, {}},
    {"ram", RAMDevice_ComponentFactoryClass, {}, kRamSize},
};
constexpr ConnectionDef kPathWires[] = {
    {"self.pvbus_s", "labeller.pvbus_s"},
    {"labeller.pvbus_m", "modifier.pvbus_s"},
    {"modifier.pvbus_m", "mpc.pvbus_s"},
    {"mpc.pvbus_m", "ram.pvbus"},
    {"labeller.idau", "self.idau"},
    {"self.mpc_config", "mpc.config_pvbus_s"},
    {"self.convertToSecure", "modifier.convertToSecure"},
    {"modifier.irq", "self.msc_irq"},
};
kestel::ComponentBase* makePath(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p);
const ComponentDef kPath{"FabricDmaPath", "1.0", "DMA security path", "Test", {}, kPathChildren, makePath,
                         kPathWires};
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
        config.master.pvbus_m().connectTo(path->findPort("mpc_config"));
        convert.connectTo(path->findPort("convertToSecure"));
        sectest::start(*path);
        // 256-byte blocks: table words 8 to 15 hold the upper 64 KiB, which is non-secure.
        config.attributes(false, true);
        config.write(mpc::kBLK_IDX, 8);
        for (int i = 0; i < 8; ++i) config.write(mpc::kBLK_LUT, 0xFFFFFFFFu);
    }
    kestel::FakeSimulation sim;
    FakeIdau idau;
    ContextMaster dma{"top.dma"};
    sectest::Master config{"top.secure_cpu"};
    std::unique_ptr<DmaPath> path;
    SignalProbe mscIrq;
    kestel::Signal convert;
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
        int mscIrqs;           // the modifier's interrupts so far
        uint32_t beats = 1;    // of 8 bytes
    };
    struct Script {
        kestel::Params params;
        std::vector<Step> steps;
    };
    const Script scripts[] = {
        {{},  // both behaviours transmit: the controller refuses what the modifier lets by
         {{"non-secure DMA to the secure window", false, 0x0100, Refused, 0},
          {"non-secure DMA to the non-secure window", false, 0x10100, Written, 0},
          {"secure DMA to the secure window", true, 0x0100, Written, 0},
          {"secure DMA to the non-secure window: transmitted secure, refused", true, 0x10100, Refused, 0},
          {"non-secure again: the kept secure route is gone", false, 0x0100, Refused, 0},
          {"non-secure DMA across a region boundary, in two pieces", false, 0x107F8, Written, 0, 2},
          {"secure DMA there: the pieces are decided again", true, 0x107F8, Refused, 0, 2}}},
        {{{"modifier.behaviour_ns_to_s", "0"}, {"modifier.behaviour_s_to_ns", "2"}},
         {{"non-secure DMA to the secure window is blocked", false, 0x0100, Aborted, 1},
          {"a second page is blocked too", false, 0x2100, Aborted, 2},
          {"secure DMA to the secure window", true, 0x0100, Written, 2},
          {"secure DMA to the non-secure window is converted", true, 0x10100, Written, 2}}},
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
            EXPECT_EQ(sets(rig.mscIrq), s.mscIrqs);
        }
    }
}
