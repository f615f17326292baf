// The peripheral protection controller on all sixteen ports: the outcome of each access by
// its security, privilege and IDAU label against the port's configuration, the exemptions,
// the two ways of refusing, and which kept decisions a configuration change drops.
#include "platform/peripheral_protection_controller/peripheral_protection_controller.h"
#include "security_fabric_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace fabrictest;
using Ppc = Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_PeripheralProtectionController;
using ValueStatePort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ValueState;
using Value64Port = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Value_64;

namespace {

enum Outcome { Pass, Ignored, Aborted };
const char* name(Outcome o) { return o == Pass ? "pass" : o == Ignored ? "ignored" : "aborted"; }

// Each master reaches one shared memory through its own controller port, so memory alone shows
// whether a write got through.
struct PpcRig {
    explicit PpcRig(const kestel::Params& params = {}) {
        // The bus map is a singleton that outlives a rig, so it drops the earlier topology before
        // this one is connected.
        BusMapSingleton::instance().forgetTopology();
        ppc.reset(static_cast<Ppc*>(
            kestel::instantiateComponent("Ostra_PeripheralProtectionController", "top:ppc", &sim, params)));
        for (unsigned k = 0; k < Ppc::kPorts; ++k) {
            const std::string i = "[" + std::to_string(k) + "]";
            masters[k] = std::make_unique<ContextMaster>("top.m" + std::to_string(k));
            masters[k]->bus.pvbus_m().connectTo(ppc->findPort("pvbus_s" + i));
            ppc->findPort("pvbus_m" + i)->connectTo(&memory.pvbus_s);
        }
        nonsec.connectTo(ppc->findPort("cfg_nonsec"));
        ap.connectTo(ppc->findPort("cfg_ap"));
        resp.connectTo(ppc->findPort("cfg_sec_resp"));
        invalidate.connectTo(ppc->findPort("idau_invalidate_region"));
        ppc->findPort("ppc_irq")->connectTo(&irq.port);
        // Comes after the wiring. It leaves the three configuration words at 0, so every test
        // starts with secure, privileged-only ports and refusals that are ignored.
        control(*ppc).init();
    }
    // Writes a marker through port k and says what became of it.
    Outcome write(unsigned k, const TransactionAttributes& a) {
        // Each port gets a page of its own: port 0 writes to 0x1040, port 2 to 0x3040. A decision
        // kept for one port's page therefore cannot be confused with another's.
        const uint64_t address = 0x1000 * (k + 1) + 0x40;
        // The serial makes each marker new, so a value left by an earlier write is not mistaken
        // for this one. The first write through port 3 stores 0xA5000301. The port digits stay
        // readable while the serial is below 256; the longest test makes 176 writes.
        const uint32_t marker = 0xA5000000u | (k << 8) | ++serial;
        const Tx_Result r = masters[k]->write32(address, a, marker);
        if (!r.isOK()) return Aborted;
        uint32_t stored = 0;
        std::memcpy(&stored, &memory.mem[address], 4);
        // The bus answered OK, so only the memory content tells a stored write from one that was
        // dropped.
        return stored == marker ? Pass : Ignored;
    }

    // Members are destroyed in reverse order, so the simulation and the memory outlive the
    // controller, which was built and connected with their addresses.
    kestel::FakeSimulation sim;
    RecordingMemory memory;
    std::unique_ptr<Ppc> ppc;
    std::unique_ptr<ContextMaster> masters[Ppc::kPorts];
    ValueStatePort nonsec, ap, resp;
    Value64Port invalidate;
    SignalProbe irq;
    uint32_t serial = 0;
};

} // namespace

TEST(PeripheralProtectionController, OutcomeOfEachAccessOnEveryPort) {
    struct Row {
        bool nonSecure, privileged;
        bool portNonSecure, portUnprivileged, label;
        bool passes;
    };
    // An access passes when its security equals the port's and it is privileged or the port allows
    // unprivileged access. The label counts against non-secure accesses only: the second row
    // carries it and passes because the access is secure, while the ninth fails for the label
    // alone. The fifth shows that a secure access is refused on a non-secure port.
    const Row rows[] = {
        {false, true, false, false, false, true},  {false, true, false, true, true, true},
        {false, false, false, true, false, true},  {false, false, false, false, false, false},
        {false, true, true, true, false, false},   {true, true, true, false, false, true},
        {true, false, true, true, false, true},    {true, false, true, false, false, false},
        {true, true, true, true, true, false},     {true, true, false, true, false, false},
        {true, false, false, true, false, false},
    };
    PpcRig rig;
    for (const Row& row : rows) {
        // One bit per port, so 0xFFFF gives all sixteen the same setting.
        rig.nonsec.setValue(row.portNonSecure ? 0xFFFFu : 0u);
        rig.ap.setValue(row.portUnprivileged ? 0xFFFFu : 0u);
        for (unsigned k = 0; k < Ppc::kPorts; ++k) {
            SCOPED_TRACE(::testing::Message() << "port " << k << ", ns " << row.nonSecure << " priv " << row.privileged
                                              << ", port ns " << row.portNonSecure << " unpriv "
                                              << row.portUnprivileged << ", label " << row.label);
            // The probe counts over the whole test, so each access is judged by the difference it
            // makes.
            const int before = sets(rig.irq);
            const Outcome o = rig.write(k, attrs(row.nonSecure, row.privileged, false, row.label));
            EXPECT_STREQ(name(o), name(row.passes ? Pass : Ignored)) << "violations are ignored after init";
            EXPECT_EQ(sets(rig.irq) - before, row.passes ? 0 : 1);
        }
    }
    // The controller raises the interrupt again for each refusal and does not lower it in between,
    // not even when the configuration changes between rows.
    EXPECT_EQ(clears(rig.irq), 0);
}

TEST(PeripheralProtectionController, ExemptDisabledAndDebugAccesses) {
    struct Case {
        const char* what;
        kestel::Params params;
        unsigned port;
        bool debug;
        Outcome outcome;
        int interrupts;
    };
    // The masks carry one bit per port: 0x10 exempts port 4 only, and 0xFDFF, which is 0xFFFF
    // without 0x200, disables port 9 only. A disabled port and a refusing port both drop the
    // write, so the interrupt count is what tells them apart.
    const Case cases[] = {
        {"gating disabled passes a disabled port", {{"DISABLE_GATING", "true"}, {"PORTx_ENABLE", "0"}}, 4, false, Pass, 0},
        {"an exempt port passes though disabled", {{"NONSEC_MASK", "0x10"}, {"PORTx_ENABLE", "0"}}, 4, false, Pass, 0},
        {"the exemption is per port", {{"NONSEC_MASK", "0x10"}}, 5, false, Ignored, 1},
        {"a debug access passes a disabled port", {{"PORTx_ENABLE", "0"}}, 9, true, Pass, 0},
        {"a disabled port ignores, silently", {{"PORTx_ENABLE", "0xFDFF"}}, 9, false, Ignored, 0},
        {"the next port is enabled and refuses", {{"PORTx_ENABLE", "0xFDFF"}}, 10, false, Ignored, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Parameters are taken when the component is built, so each case needs a new controller.
        PpcRig rig(c.params);
        // Non-secure and unprivileged: refused on every port that checks it.
        EXPECT_STREQ(name(rig.write(c.port, attrs(true, false, c.debug))), name(c.outcome));
        EXPECT_EQ(sets(rig.irq), c.interrupts);
    }
}

TEST(PeripheralProtectionController, ViolationResponseAndOneInterruptPerRefusedAccess) {
    PpcRig rig;
    const struct {
        uint32_t response;
        // Only bit 0 of the response word chooses: 2 is ignored like 0, and 3 aborts like 1. The
        // port still reads back the whole word.
        Outcome outcome;
    } cases[] = {{1, Aborted}, {0, Ignored}, {2, Ignored}, {3, Aborted}};
    int expected = 0;
    for (const auto& c : cases) {
        rig.resp.setValue(c.response);
        EXPECT_EQ(rig.resp.getValue(), c.response);
        for (int i = 0; i < 2; ++i) {  // the second on the same page is decided again
            EXPECT_STREQ(name(rig.write(2, attrs(true, true))), name(c.outcome)) << "response " << c.response;
            EXPECT_EQ(sets(rig.irq), ++expected);
        }
    }
    EXPECT_EQ(clears(rig.irq), 0);
}

TEST(PeripheralProtectionController, AChangeDropsTheDecisionsOfTheChangedPortsOnly) {
    PpcRig rig;
    const TransactionAttributes secure = attrs(false, true);
    for (unsigned k : {3u, 5u, 7u}) ASSERT_EQ(rig.write(k, secure), Pass);
    // The first round made the decisions. The count stays level while they are reused, so any
    // later rise means that a passing access was decided anew.
    const int kept = rig.memory.builds;
    for (unsigned k : {3u, 5u, 7u}) ASSERT_EQ(rig.write(k, secure), Pass);
    EXPECT_EQ(rig.memory.builds, kept) << "pass decisions are kept";

    rig.nonsec.setValue(1u << 20);  // beyond the ports: nothing dropped, nothing changed
    rig.nonsec.setValue(1u << 20);  // the same word again
    for (unsigned k : {3u, 5u, 7u}) EXPECT_EQ(rig.write(k, secure), Pass);
    EXPECT_EQ(rig.memory.builds, kept);
    EXPECT_EQ(rig.nonsec.getValue(), 1u << 20);

    // Bit 20 stays as it was, so only bits 3 and 5 differ from the previous word and only those
    // two ports lose their decisions.
    rig.nonsec.setValue((1u << 20) | (1u << 3) | (1u << 5));
    EXPECT_EQ(rig.write(3, secure), Ignored) << "port 3 is non-secure now";
    EXPECT_EQ(rig.write(5, secure), Ignored);
    EXPECT_EQ(rig.write(7, secure), Pass);
    EXPECT_EQ(rig.memory.builds, kept) << "port 7 kept its decision";
    // Port 3 now matches a non-secure access. This is a new decision and adds the first build
    // since the count was taken.
    EXPECT_EQ(rig.write(3, attrs(true, true)), Pass);

    rig.invalidate.setValue(0x0000100000001FFFull);  // any IDAU change re-decides every port
    EXPECT_EQ(rig.write(7, secure), Pass);
    // One build came from the non-secure write through port 3 and one from port 7 after the
    // invalidation. The refused writes added none.
    EXPECT_EQ(rig.memory.builds, kept + 2);
}

TEST(PeripheralProtectionController, DecisionsAreKeptPerAttributeSet) {
    PpcRig rig;
    rig.ap.setValue(0);
    // A secure privileged access opens the page for itself only.
    EXPECT_EQ(rig.write(1, attrs(false, true)), Pass);
    // Same port and page as the write above, so only the attributes can make the difference: first
    // the security, then the missing privilege.
    EXPECT_EQ(rig.write(1, attrs(true, true)), Ignored);
    EXPECT_EQ(rig.write(1, attrs(false, false)), Ignored);
    // A debug access passes and leaves nothing for the next non-debug one.
    EXPECT_EQ(rig.write(6, attrs(true, false, true)), Pass);
    EXPECT_EQ(rig.write(6, attrs(true, false)), Ignored);
    // Two refusals on port 1 and one on port 6; the debug access raised nothing.
    EXPECT_EQ(sets(rig.irq), 3);
}

TEST(PeripheralProtectionController, ResetKeepsTheConfigurationAndInitClearsIt) {
    PpcRig rig;
    rig.nonsec.setValue(0x8);
    rig.ap.setValue(0x8);
    rig.resp.setValue(1);
    control(*rig.ppc).reset(0);
    // This access needs both bits of port 3, so it passes only if the two words survived the
    // reset. The abort on port 4 shows the same for the response word.
    EXPECT_EQ(rig.write(3, attrs(true, false)), Pass);
    EXPECT_EQ(rig.write(4, attrs(true, false)), Aborted);
    control(*rig.ppc).init();
    EXPECT_EQ(rig.nonsec.getValue(), 0u);
    EXPECT_EQ(rig.ap.getValue(), 0u);
    EXPECT_EQ(rig.resp.getValue(), 0u);
    // With the response word back at 0, the refusal is ignored instead of aborted.
    EXPECT_EQ(rig.write(3, attrs(true, false)), Ignored) << "the decision kept before init is gone";
}
