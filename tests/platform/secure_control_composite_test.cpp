// The secure control block configuring real controllers in a small composite: one peripheral
// protection controller takes its non-secure, unprivileged and response configuration from
// the block, a security modifier its security; their interrupts come back to the block.
#include "platform/peripheral_protection_controller/peripheral_protection_controller.h"
#include "platform/security_modifier/security_modifier.h"
#include "secure_control_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

using namespace scbtest;
using namespace Tolv_Brisa_Orvel_Q5_NMS;
using kestel::Signal;

namespace {

// The composite under test has no behaviour of its own. It offers ports to the outside, and the
// tables below supply its children and the wires between them and these ports.
class ScbFabric : public TableComponent {
public:
    ScbFabric(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params,
              const TableComponentDef& def)
        : TableComponent(name, context, params, def) {
        buildFromTables(*this, ports());
    }
    // The children go first, while the buses and signals they are wired to still exist; members
    // are destroyed after this body has run.
    ~ScbFabric() override { deleteChildren(); }

    pv::Bus config, ns_config, periph, periph_out, dma, dma_out;
    kestel::StateSignal ppc_out, msc_out;

    // The names here are the ones that kWires addresses with the prefix "self." and that FabricRig
    // looks up with findPort.
    static std::span<const kestel::PortDef<ScbFabric>> ports() {
        static const kestel::PortDef<ScbFabric> table[] = {
            {"config", "PVBus", kestel::portMember<&ScbFabric::config>},
            {"ns_config", "PVBus", kestel::portMember<&ScbFabric::ns_config>},
            {"periph", "PVBus", kestel::portMember<&ScbFabric::periph>},
            {"periph_out", "PVBus", kestel::portMember<&ScbFabric::periph_out>},
            {"dma", "PVBus", kestel::portMember<&ScbFabric::dma>},
            {"dma_out", "PVBus", kestel::portMember<&ScbFabric::dma_out>},
            {"ppc_out", "StateSignal", kestel::portMember<&ScbFabric::ppc_out>},
            {"msc_out", "StateSignal", kestel::portMember<&ScbFabric::msc_out>},
        };
        return table;
    }
};

// With this setting the modifier refuses the DMA write at the end of the first test and raises its
// interrupt.
constexpr FixedChildParameter kBlockingModifier[] = {{"behaviour_ns_to_s", "0"}};
// The names in the first column are the prefixes used in kWires and the keys for subInstance.
constexpr SubInstanceDef kChildren[] = {
    {"scb", Brisa_SecureCtrl_ComponentFactoryClass, {}, {}},
    {"ppc", Ostra_PeripheralProtectionController_ComponentFactoryClass, {}, {}},
    {"modifier", SecurityModifier_ComponentFactoryClass, {}, kBlockingModifier},
};
// Configuration runs from the block to the two controllers and their interrupts run back to its
// inputs. Of the protection controller's ports just port 1 carries traffic, so the tests watch bit
// 1 (0x2) of its port masks. Its interrupt enters at ppc_in[0] and appears as bit 0 of the block's
// status.
constexpr ConnectionDef kWires[] = {
    {"self.config", "scb.pvbus_secure_ostra"},
    {"self.ns_config", "scb.pvbus_nonsecure_ostra"},
    {"scb.ahbnsppcexp[0]", "ppc.cfg_nonsec"},
    {"scb.ahbpppcexp[0]", "ppc.cfg_ap"},
    {"scb.security_resp", "ppc.cfg_sec_resp"},
    {"ppc.ppc_irq", "scb.ppc_in[0]"},
    {"scb.dma0_secure", "modifier.convertToSecure"},
    {"modifier.irq", "scb.msc_in[0]"},
    {"self.periph", "ppc.pvbus_s[1]"},
    {"ppc.pvbus_m[1]", "self.periph_out"},
    {"self.dma", "modifier.pvbus_s"},
    {"modifier.pvbus_m", "self.dma_out"},
    {"scb.ppc_out", "self.ppc_out"},
    {"scb.msc_out", "self.msc_out"},
};
// Declared ahead because the definitions form a circle: kFabric needs this function, the function
// needs kFabricFrame, and kFabricFrame needs kFabric.
kestel::ComponentBase* makeFabric(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p);
const ComponentDef kFabric{"ScbTestFabric", "1.0", "Secure control test fabric", "Test", {}, kChildren, makeFabric,
                           kWires};
const TableComponentDef kFabricFrame{kFabric, {}, {}};
kestel::ComponentBase* makeFabric(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) ScbFabric(n, c, p, kFabricFrame);
}
kestel::ComponentFactory* fabricFactory() { return new (std::nothrow) TableComponentFactory(kFabric); }
// Registered during static initialisation, so the name can be instantiated by the time a test body
// runs.
const kestel::FactoryRegistration kFabricRegistration{"ScbTestFabric", fabricFactory};

// Wires the composite to four bus masters, two recording memories and two signal probes. All
// connections are made before the start, and the child pointers are fetched after it. They are
// null if a child is missing or has another type, so the first test asserts them before use.
struct FabricRig {
    FabricRig() {
        BusMapSingleton::instance().forgetTopology();
        fabric.reset(static_cast<ScbFabric*>(kestel::instantiateComponent("ScbTestFabric", "top", &sim, {})));
        config.master.pvbus_m().connectTo(fabric->findPort("config"));
        nsConfig.master.pvbus_m().connectTo(fabric->findPort("ns_config"));
        cpu.bus.pvbus_m().connectTo(fabric->findPort("periph"));
        fabric->findPort("periph_out")->connectTo(&peripheral.pvbus_s);
        dma.bus.pvbus_m().connectTo(fabric->findPort("dma"));
        fabric->findPort("dma_out")->connectTo(&memory.pvbus_s);
        fabric->findPort("ppc_out")->connectTo(&ppcOut.port);
        fabric->findPort("msc_out")->connectTo(&mscOut.port);
        // One master configures through the secure view, the other through the non-secure view;
        // their security attributes match the port each is wired to.
        config.attributes(false, true);
        nsConfig.attributes(true, true);
        sectest::start(*fabric);
        ppc = dynamic_cast<Component__Ostra_PeripheralProtectionController*>(fabric->subInstance("ppc"));
        modifier = dynamic_cast<Component__SecurityModifier*>(fabric->subInstance("modifier"));
    }
    // Also checks that the register write was accepted; a failure is reported and the test goes
    // on.
    void set(sectest::Master& m, uint32_t offset, uint32_t value) {
        m.write(offset, value);
        EXPECT_TRUE(m.ok);
    }
    uint32_t get(uint32_t offset) { return static_cast<uint32_t>(config.read(offset)); }
    // What became of a write through the protection controller's port 1.
    const char* periphWrite(bool nonSecure, bool privileged) {
        // Each call writes a new value, 0xC0DE0001 first, so data left by an earlier write cannot
        // pass for this one. An error response gives "aborted"; an OK response without the marker
        // in memory gives "ignored".
        const uint32_t marker = 0xC0DE0000u | ++serial;
        if (!cpu.write32(0x1040, attrs(nonSecure, privileged), marker).isOK()) return "aborted";
        uint32_t stored = 0;
        std::memcpy(&stored, &peripheral.mem[0x1040], 4);
        return stored == marker ? "pass" : "ignored";
    }

    // Declared before the fabric so that it is destroyed after it.
    kestel::FakeSimulation sim;
    std::unique_ptr<ScbFabric> fabric;
    sectest::Master config{"top.secure_cpu"};
    sectest::Master nsConfig{"top.ns_cpu"};
    ContextMaster cpu{"top.cpu"};
    ContextMaster dma{"top.dma"};
    RecordingMemory peripheral, memory;
    SignalProbe ppcOut, mscOut;
    Component__Ostra_PeripheralProtectionController* ppc = nullptr;
    Component__SecurityModifier* modifier = nullptr;
    uint32_t serial = 0;
};

} // namespace

TEST(SecureControlComposite, OutputsConfigureTheControllersAndTheirInterruptsComeBack) {
    FabricRig rig;
    ASSERT_NE(rig.ppc, nullptr);
    ASSERT_NE(rig.modifier, nullptr);
    EXPECT_TRUE(rig.modifier->convertsToSecure()) << "every expansion master secure after reset";
    EXPECT_STREQ(rig.periphWrite(false, true), "pass");
    // A non-secure access to a port that is still secure. SECRESPCFG has not been set, so the
    // refusal answers OK and drops the data.
    EXPECT_STREQ(rig.periphWrite(true, true), "ignored");

    rig.set(rig.config, kSECPPCINTEN, 1);
    rig.set(rig.config, kAHBNSPPCEXP0, 0x2);  // port 1 non-secure
    EXPECT_EQ(rig.ppc->nonSecure(), 0x2u);
    EXPECT_STREQ(rig.periphWrite(true, true), "pass");
    EXPECT_STREQ(rig.periphWrite(true, false), "ignored") << "unprivileged";
    // The refused unprivileged write travelled over ppc_irq to the block, whose enable bit was set
    // beforehand and lets it through to ppc_out.
    EXPECT_EQ(rig.get(kSECPPCINTSTAT), 1u);
    EXPECT_TRUE(rig.ppcOut.high());
    // Clearing must lower the output as well as the status bit.
    rig.set(rig.config, kSECPPCINTCLR, 1);
    EXPECT_EQ(rig.get(kSECPPCINTSTAT), 0u);
    EXPECT_FALSE(rig.ppcOut.high());

    rig.set(rig.nsConfig, kAHBSPPPCEXP0, 0x2);  // the non-secure view admits unprivileged accesses to port 1
    EXPECT_EQ(rig.ppc->unprivileged(), 0x2u);
    EXPECT_STREQ(rig.periphWrite(true, false), "pass");
    // From here on a refused access returns an error, so periphWrite reports "aborted" where it
    // reported "ignored" before.
    rig.set(rig.config, kSECRESPCFG, 1);
    EXPECT_STREQ(rig.periphWrite(false, true), "aborted") << "secure access to a non-secure port, error response";
    // Port 1 secure again: the non-secure view's admission no longer holds for it.
    rig.set(rig.config, kAHBNSPPCEXP0, 0);
    // The admission in force for a port comes from the view matching its security. The secure half
    // was never written, so port 1 now has none and the unprivileged write below is refused.
    EXPECT_EQ(rig.ppc->unprivileged(), 0u);
    EXPECT_STREQ(rig.periphWrite(false, false), "aborted");

    // The modifier follows NSMSCEXP; a non-secure DMA to a secure-labelled target is blocked.
    rig.set(rig.config, kSECMSCINTEN, 0x10000);
    // The first expansion master sits at bit 16: this bit drives dma0_secure, and the interrupt
    // from msc_in[0] is enabled and reported in the same position.
    rig.set(rig.config, kNSMSCEXP, 0x10000);
    EXPECT_FALSE(rig.modifier->convertsToSecure());
    uint32_t v = 1;
    EXPECT_FALSE(rig.dma.write32(0x100, attrs(false, false, false, true), v).isOK());
    EXPECT_EQ(rig.get(kSECMSCINTSTAT), 0x10000u);
    EXPECT_TRUE(rig.mscOut.high());
}

TEST(SecureControlComposite, AfterAResetTheControllersAgreeWithTheBlock) {
    FabricRig rig;
    // Gives each controller a state that differs from reset, so the zeros checked afterwards must
    // come from the reset. Bit 1 of 0xF0F0 is clear, which leaves port 1 secure.
    rig.set(rig.config, kAHBNSPPCEXP0, 0xF0F0);
    rig.set(rig.config, kAHBSPPPCEXP0, 0xFFFF);
    rig.set(rig.nsConfig, kAHBSPPPCEXP0, 0x00FF);
    rig.set(rig.config, kSECRESPCFG, 1);
    rig.set(rig.config, kNSMSCEXP, 0xF0000);
    rig.set(rig.config, kSECPPCINTEN, 1);
    EXPECT_STREQ(rig.periphWrite(false, true), "pass");  // port 1 is secure
    EXPECT_STREQ(rig.periphWrite(true, true), "aborted");
    EXPECT_TRUE(rig.ppcOut.high());
    EXPECT_EQ(rig.ppc->nonSecure(), 0xF0F0u);
    // Secure ports are the clear bits of 0xF0F0, and 0xFFFF there gives 0x0F0F. Non-secure ports
    // take 0x00FF, which gives 0x00F0. Together they make 0x0FFF.
    EXPECT_EQ(rig.ppc->unprivileged(), 0x0FFFu) << "the secure half for secure ports, the non-secure half for the others";

    // Resets the whole composite. The controllers hold copies of what the block drives, so the
    // checks read both sides: the block's registers and the values that arrived at the children.
    sectest::control(*rig.fabric).reset(0);
    EXPECT_EQ(rig.get(kAHBNSPPCEXP0), 0u);
    EXPECT_EQ(rig.ppc->nonSecure(), 0u);
    EXPECT_EQ(rig.ppc->unprivileged(), 0u);
    EXPECT_EQ(rig.ppc->response(), 0u);
    EXPECT_TRUE(rig.modifier->convertsToSecure());
    EXPECT_FALSE(rig.ppcOut.high());
    EXPECT_EQ(rig.get(kSECPPCINTSTAT), 0u);
    EXPECT_STREQ(rig.periphWrite(true, true), "ignored") << "refusals answer by the reset response again";
}
