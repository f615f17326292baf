// The PPUv0 unit built by its factory name: register dispatch and its trace events, the
// debugger's view, reset values from parameters and the power state machine.
#include "platform/ppu/ppuv0.h"

#include "ppu_rig.h"
#include "tests/common/map_serializer.h"

#include <gtest/gtest.h>

#include <map>

using namespace power_test;
using namespace PPUv0NS;

namespace {

// Builds one unit with its inputs driven by the test and its outputs recorded. Tests stimulate it
// through the bus and the three input lines, then compare registers and recorded outputs.
struct PpuRig {
    explicit PpuRig(const kestel::Params& values = {}) {
        pv::BusMapSingleton::instance().forgetTopology();
        ppu.reset(static_cast<PPUv0*>(kestel::instantiateComponent("PPUv0", "top:ppu", &sim, values)));
        bus.attach(ppu->findPort("pvbus_s"));
        ppu->findPort("irq")->connectTo(&irq.port);
        ppu->findPort("powerdown")->connectTo(&powerdown.port);
        ppu->findPort("ppuhwstat")->connectTo(&hwstat.port);
        standbywfi.port.connectTo(ppu->findPort("standbywfi"));
        smpen.port.connectTo(ppu->findPort("smpen"));
        wake.port.connectTo(ppu->findPort("wakerequest"));
        // All probes are connected before this point, so they record the levels that reset drives.
        // The checks that take the last recorded value rely on at least one having arrived.
        control(*ppu).configure({});
        control(*ppu).reset(0);
    }
    // Reads the register bank directly instead of over the bus, so checking a register adds no
    // trace event and bypasses the access rules of the dispatch.
    uint32_t reg(uint32_t offset) { return ppu->bank.get(offset); }
    // The low three bits hold the mode. The dynamic enable at 0x100 is left out, so 0x106 gives 6.
    uint32_t mode() { return reg(PPU_PWSR) & 7; }

    kestel::FakeSimulation sim;
    std::unique_ptr<PPUv0> ppu;
    BusProbe bus;
    SignalProbe irq, powerdown;
    ValueProbe hwstat;
    Driver standbywfi, smpen, wake;
};

constexpr uint32_t kDyn = 0x100;  // PPU_PWPR dynamic enable
constexpr uint32_t kOn = 6;
constexpr uint32_t kOff = 0;

} // namespace

TEST(Ppuv0Dispatch, RefusedAndUnmappedAccessesSucceedAndAreReportedOnlyByTrace) {
    PpuRig rig;
    TraceLog log;
    log.attach(*rig.ppu, {"PPU_RegRead", "PPU_RegWrite", "PPU_WriteToReadOnlyRegister", "PPU_ReadToWriteOnlyRegister",
                          "PPU_AccessToUnimplementedRegister"});
    enum Op { Read, Write, DebugRead, DebugWrite };
    struct Case {
        const char* what;
        Op op;
        uint32_t offset;
        int32_t log2;
        uint32_t value;  // written, or expected from a read
        bool ok;
        std::vector<TraceEvent> events;
    };
    // The cases share one unit and run in order, so the later reads prove that the refused writes
    // before them changed nothing. Accesses of the wrong size or alignment abort and leave no
    // event, while refused and unmapped ones answer OK and leave one. In the
    // unimplemented-register event the first number is 1 for a read and 0 for a write. In a write
    // event the last number is the value kept: 0xFFFFFFFF written to PPU_IESR shows as 0x3FFFF.
    const Case cases[] = {
        {"2-byte read aborts", Read, PPU_PWPR, 1, 0, false, {}},
        {"1-byte write aborts", Write, PPU_PWPR, 0, 6, false, {}},
        {"misaligned word aborts", Read, 0x002, 2, 0, false, {}},
        {"unmapped read", Read, 0x01C, 2, 0, true, {{"PPU_AccessToUnimplementedRegister", {1, 0x1C}, ""}}},
        {"unmapped write", Write, 0x1000, 2, 5, true, {{"PPU_AccessToUnimplementedRegister", {0, 0x1000}, ""}}},
        {"write-only register takes a write", Write, PPU_UNLK, 2, 0xFF, true,
         {{"PPU_RegWrite", {PPU_UNLK, 0, 1}, "PPU_UNLK"}}},
        {"and discloses nothing on a read", Read, PPU_UNLK, 2, 0, true,
         {{"PPU_ReadToWriteOnlyRegister", {PPU_UNLK}, ""}}},
        {"read-only register refuses a write", Write, PPU_SCSR, 2, 0xFFFFFFFF, true,
         {{"PPU_WriteToReadOnlyRegister", {PPU_SCSR}, ""}}},
        {"and keeps its value", Read, PPU_SCSR, 2, 0xC100, true, {{"PPU_RegRead", {PPU_SCSR, 0xC100}, "PPU_SCSR"}}},
        {"a write shows the masked result", Write, PPU_IESR, 2, 0xFFFFFFFF, true,
         {{"PPU_RegWrite", {PPU_IESR, 0, 0x3FFFF}, "PPU_IESR"}}},
        {"identification", Read, 0xFE0, 2, 0xB4, true, {{"PPU_RegRead", {0xFE0, 0xB4}, "PERIPH_ID_0"}}},
        {"debugger reads take the same path", DebugRead, PPU_UNLK, 2, 0, true,
         {{"PPU_ReadToWriteOnlyRegister", {PPU_UNLK}, ""}}},
        {"debugger writes too", DebugWrite, PPU_PWSR, 2, 6, true, {{"PPU_WriteToReadOnlyRegister", {PPU_PWSR}, ""}}},
        {"status unchanged", Read, PPU_PWSR, 2, 0, true, {{"PPU_RegRead", {PPU_PWSR, 0}, "PPU_PWSR"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.events.clear();
        if (c.op == Read || c.op == DebugRead) {
            const uint32_t got = rig.bus.read(c.offset, c.log2, c.op == DebugRead);
            // The value counts only when the bus answered OK. The probe fills its buffer with 0xEE
            // before each read, so an expected 0 shows that the unit really supplied zeros.
            if (c.ok) {
                EXPECT_EQ(got, c.value);
            }
        } else {
            rig.bus.write(c.offset, c.value, c.log2, c.op == DebugWrite);
        }
        EXPECT_EQ(rig.bus.ok, c.ok);
        // The whole list is compared, so an additional event fails the case as surely as a missing
        // one.
        EXPECT_EQ(log.events, c.events);
    }
}

TEST(Ppuv0Dispatch, TheDebuggerViewListsTheRegistersAndGoesThroughTheDispatch) {
    PpuRig rig;
    TraceLog log;
    log.attach(*rig.ppu, {"PPU_RegRead", "PPU_RegWrite", "PPU_WriteToReadOnlyRegister"});
    auto* view = rig.ppu->dexamAdapter();
    ASSERT_NE(view, nullptr);
    uint32_t actual = 0;
    // Room for 40 entries. A register that did not fit would be missing from the map and fail the
    // name check below.
    veyapi::DexamRegInfo_t infos[40];
    ASSERT_EQ(view->DexamRegGetMap(0, 0, 40, &actual, infos), veyapi::DEXAM_STATUS_OK);
    std::map<std::string, veyapi::DexamRegInfo_t> byName;
    for (uint32_t i = 0; i < actual; ++i) byName[infos[i].name] = infos[i];
    // The check goes one way: each register of the unit must appear in the view, but the view may
    // list more.
    for (const auto& r : PPUv0::registerTable()) ASSERT_TRUE(byName.count(r.name)) << r.name;
    // The view numbers registers by their bus offset, so the offset constants also serve as
    // register numbers below.
    EXPECT_EQ(byName["PPU_ISR"].regNumber, uint32_t{PPU_ISR});
    EXPECT_EQ(byName["PPU_ISR"].attribute, uint32_t{veyapi::DEXAM_REG_READ_WRITE});
    EXPECT_EQ(byName["PPU_UNLK"].attribute, uint32_t{veyapi::DEXAM_REG_WRITE_ONLY});
    EXPECT_EQ(byName["PPU_SCSR"].attribute, uint32_t{veyapi::DEXAM_REG_READ_ONLY});
    EXPECT_EQ(byName["PPU_SCSR"].bitsWide, 32u);

    veyapi::DexamRegValue_t v{};
    v.regNumber = PPU_SCSR;
    ASSERT_EQ(view->DexamRegRead(1, &v, &actual, 0), veyapi::DEXAM_STATUS_OK);
    // The bytes come lowest first, so 0xC100 has 0x00 in byte 0 and 0xC1 in byte 1.
    EXPECT_EQ(v.bytes[1], 0xC1);
    const uint32_t all = 0xFFFFFFFF;
    std::memcpy(v.bytes, &all, 4);
    EXPECT_NE(view->DexamRegWrite(1, &v, &actual, 0), veyapi::DEXAM_STATUS_OK) << "the view refuses read-only";
    EXPECT_EQ(rig.reg(PPU_SCSR), 0xC100u);
    // The value bytes still hold the 0xFFFFFFFF set for the refused write; only the register
    // number changes.
    v.regNumber = PPU_IESR;
    EXPECT_EQ(view->DexamRegWrite(1, &v, &actual, 0), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(rig.reg(PPU_IESR), 0x3FFFFu) << "masked as a bus write";
    // Taking the front or back of an empty vector is undefined, so the test stops here if nothing
    // was recorded.
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.front(), (TraceEvent{"PPU_RegRead", {PPU_SCSR, 0xC100}, "PPU_SCSR"}));
    EXPECT_EQ(log.events.back(), (TraceEvent{"PPU_RegWrite", {PPU_IESR, 0, 0x3FFFF}, "PPU_IESR"}));
}

TEST(Ppuv0Reset, RegistersAndOutputsFollowTheParameters) {
    struct Case {
        const char* what;
        kestel::Params values;
        uint32_t pwpr, pwsr, scsr, pwcr, imr;
        uint32_t hwstat;
        Signal::State powerdown;
        // Defaults to 0, so only the row that expects a message has to name it.
        std::size_t warnings = 0;
    };
    // With channels, PPU_PWCR has one bit per channel in each of its two low bytes: two channels
    // give 0x10303, and 40, clamped to 8, gives 0x1FFFF. The low digits of PPU_SCSR hold the
    // count, 0xC102 and 0xC108. The same logic_ret and dynamic_warm_reset values change PPU_SCSR
    // to 0x84C500 without channels but add nothing with two. The shifted terms are the offered
    // modes: 0x42 << 1 is 0x84, so that row expects 0x10085.
    const Case cases[] = {
        {"defaults", {}, 0, 0, 0xC100, 0x10001, 0x7A, 0x01, Signal::Set},
        {"on at reset", {{"default_power_state_on", "true"}}, 6, 6, 0xC100, 0x10001, 0x7A, 0x40, Signal::Clear},
        {"two Q-Channels", {{"device_channels", "2"}, {"logic_ret", "2"}, {"dynamic_warm_reset", "true"}}, 0, 0,
         0xC102, 0x10303, 0x7A, 0x01, Signal::Set},
        {"P-Channel: logic retention and dynamic warm reset offered",
         {{"logic_ret", "2"}, {"dynamic_warm_reset", "true"}}, 0, 0, 0x84C500, 0x10001 | (0x42 << 1), 0x7A, 0x01,
         Signal::Set},
        {"memory retention, dynamic", {{"mem_ret", "2"}}, 0, 0, 0x2C300, 0x10001 | (0x1 << 1), 0x7A, 0x01,
         Signal::Set},
        {"every mode", {{"func_ret", "1"}, {"mem_off", "2"}, {"full_ret", "1"}, {"dynamic_on", "true"},
                        {"dynamic_off", "true"}}, 0, 0, 0x51F900, 0x10001 | (0x28 << 1), 0x7A, 0x01, Signal::Set},
        {"revision r0p8 masks the dynamic power-off", {{"revision", "r0p8"}}, 0, 0, 0xC100, 0x10001, 0x0100007A, 0x01,
         Signal::Set},
        {"only the exact revision counts", {{"revision", "r0p80"}}, 0, 0, 0xC100, 0x10001, 0x7A, 0x01, Signal::Set},
        {"a prefix does not count", {{"revision", "r0p"}}, 0, 0, 0xC100, 0x10001, 0x7A, 0x01, Signal::Set},
        {"channel count clamped with one warning", {{"device_channels", "40"}}, 0, 0, 0xC108, 0x1FFFF, 0x7A, 0x01,
         Signal::Set, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PpuRig rig(c.values);
        EXPECT_EQ(rig.reg(PPU_PWPR), c.pwpr);
        EXPECT_EQ(rig.reg(PPU_PWSR), c.pwsr);
        EXPECT_EQ(rig.reg(PPU_SCSR), c.scsr);
        EXPECT_EQ(rig.reg(PPU_PWCR), c.pwcr);
        EXPECT_EQ(rig.reg(PPU_IMR), c.imr);
        EXPECT_EQ(rig.reg(PPU_ISR), 0u);
        // One bit per mode: off is mode 0 and gives 0x01, on is mode 6 and gives 0x40.
        EXPECT_EQ(rig.hwstat.last(), c.hwstat);
        ASSERT_FALSE(rig.powerdown.seen.empty());
        EXPECT_EQ(rig.powerdown.seen.back(), c.powerdown);
        ASSERT_FALSE(rig.irq.seen.empty()) << "reset drives the interrupt";
        EXPECT_EQ(rig.irq.seen.back(), Signal::Clear);
        // This word is the same in every configuration, the r0p8 revision included.
        EXPECT_EQ(rig.reg(0xFC8), 0x0B40043Bu);
        EXPECT_EQ(rig.ppu->queuedMessages(), c.warnings);
    }
}

namespace {

// One step of a power script: a stimulus, then the state it leaves.
enum class In { Policy, StandbyWfi, Smpen, Wake, WriteIsr, WriteIesr, WriteImr, Reset };
// A step's expectations depend on all steps before it in the script, because status bits, line
// levels and a pending power-off carry over. Inserting or moving a step can change what later ones
// must expect.
struct Step {
    const char* what;
    In in;
    uint32_t value;  // register value, or a Signal::State
    uint32_t mode;   // PPU_PWSR power mode afterwards
    uint32_t isr;
    bool irq;
    bool pending = false;
};

// Applies each stimulus, then checks mode, outputs, status, interrupt and the pending flag, even
// those the step should leave alone, so an unwanted side effect fails at the step that caused it.
void run(PpuRig& rig, const std::vector<Step>& script) {
    for (const Step& s : script) {
        SCOPED_TRACE(s.what);
        // Has a meaning only for the three line stimuli; the register writes use the plain value.
        const auto state = static_cast<Signal::State>(s.value);
        switch (s.in) {
        case In::Policy: rig.bus.write(PPU_PWPR, s.value); break;
        case In::StandbyWfi: rig.standbywfi(state); break;
        case In::Smpen: rig.smpen(state); break;
        case In::Wake: rig.wake(state); break;
        case In::WriteIsr: rig.bus.write(PPU_ISR, s.value); break;
        case In::WriteIesr: rig.bus.write(PPU_IESR, s.value); break;
        case In::WriteImr: rig.bus.write(PPU_IMR, s.value); break;
        case In::Reset: control(*rig.ppu).reset(0); break;
        }
        EXPECT_EQ(rig.mode(), s.mode);
        EXPECT_EQ(rig.hwstat.last(), 1u << s.mode) << "ppuhwstat follows the mode";
        ASSERT_FALSE(rig.powerdown.seen.empty());
        // Only the on mode releases powerdown.
        EXPECT_EQ(rig.powerdown.seen.back(), s.mode == kOn ? Signal::Clear : Signal::Set);
        EXPECT_EQ(rig.reg(PPU_ISR), s.isr);
        EXPECT_EQ(rig.irq.set(), s.irq);
        // Pending means that the off policy was accepted but the mode is still on, because the
        // unit is waiting for the device.
        EXPECT_EQ(rig.ppu->offPending, s.pending);
    }
}

constexpr Signal::State kSet = Signal::Set;
constexpr Signal::State kClear = Signal::Clear;

} // namespace

TEST(Ppuv0Transitions, StaticPolicyWrites) {
    PpuRig rig;
    // Without use_active_signal the off policy takes effect within the write itself. The static
    // power-off sets bit 0, which the reset mask 0x7A leaves open. Once the mask is 0x1, the same
    // power-off does not even reach the status register, so masking here suppresses the event and
    // not just the interrupt.
    run(rig, {
        {"on", In::Policy, kOn, kOn, 0, false},
        {"off at once: static power-off interrupt", In::Policy, kOff, kOff, 0x1, true},
        {"again while off: a repeated interrupt", In::Policy, kOff, kOff, 0x1, true},
        {"write 0 to the status changes nothing", In::WriteIsr, 0, kOff, 0x1, true},
        {"write 1 clears it and the interrupt", In::WriteIsr, 0x1, kOff, 0, false},
        {"masked power-off", In::WriteImr, 0x1, kOff, 0, false},
        {"on", In::Policy, kOn, kOn, 0, false},
        {"off without status or interrupt", In::Policy, kOff, kOff, 0, false},
        {"another policy code is stored only", In::Policy, 3, kOff, 0, false},
        {"on again", In::Policy, kOn, kOn, 0, false},
        {"reset", In::Reset, 0, kOff, 0, false},
    });
    // The last policy written was on, so the 0 comes from the reset.
    EXPECT_EQ(rig.reg(PPU_PWPR), 0u);
    EXPECT_EQ(rig.reg(PPU_IMR), 0x7Au) << "reset rewrites the mask";
}

TEST(Ppuv0Transitions, PowerOffWaitsForTheDeviceWhenAskedTo) {
    PpuRig rig({{"use_active_signal", "true"}, {"device_channels", "1"}});
    // Bit 0 reports a static power-off, bit 24 a dynamic one, and bit 16 is added for the channel,
    // hence 0x10001 and later 0x1010000. Smpen holds back only the dynamic power-off: the static
    // one completes while smpen is still at its level after reset. Completion is tried when
    // standby is asserted, so releasing smpen while standby already stands does nothing until
    // standby leaves and returns.
    run(rig, {
        {"on", In::Policy, kOn, kOn, 0, false},
        {"off waits for standby", In::Policy, kOff, kOn, 0, false, true},
        {"standby completes it; channels set bit 16", In::StandbyWfi, kSet, kOff, 0x10001, true},
        {"clear the status", In::WriteIsr, 0xFFFFFFFF, kOff, 0, false},
        {"dynamic on", In::Policy, kOn | kDyn, kOn, 0, false},
        {"standby leaves", In::StandbyWfi, kClear, kOn, 0, false},
        {"dynamic off waits", In::Policy, kOff | kDyn, kOn, 0, false, true},
        {"smpen is asserted after reset: standby does not complete", In::StandbyWfi, kSet, kOn, 0, false, true},
        {"smpen alone never completes", In::Smpen, kClear, kOn, 0, false, true},
        {"standby leaves", In::StandbyWfi, kClear, kOn, 0, false, true},
        {"standby with smpen released completes: dynamic power-off", In::StandbyWfi, kSet, kOff, 0x1010000, true},
    });
    EXPECT_EQ(rig.reg(PPU_PWSR), kDyn) << "the status carries the dynamic enable";
}

TEST(Ppuv0Transitions, AWritePendingOffIsCancelledByOnOrAWakeRequest) {
    PpuRig rig({{"use_active_signal", "true"}});
    // A pending power-off completes only while the policy still says off. Policy code 3 therefore
    // leaves the flag set but makes the next standby ineffective, and only an on policy or a wake
    // request in dynamic mode ends the wait.
    run(rig, {
        {"on", In::Policy, kOn, kOn, 0, false},
        {"off waits", In::Policy, kOff, kOn, 0, false, true},
        {"another code leaves it pending", In::Policy, 3, kOn, 0, false, true},
        {"and standby can no longer complete it", In::StandbyWfi, kSet, kOn, 0, false, true},
        {"standby leaves", In::StandbyWfi, kClear, kOn, 0, false, true},
        {"on cancels it", In::Policy, kOn, kOn, 0, false},
        {"dynamic on", In::Policy, kOn | kDyn, kOn, 0, false},
        {"dynamic off waits", In::Policy, kOff | kDyn, kOn, 0, false, true},
        {"a wake request cancels it", In::Wake, kSet, kOn, 0, false},
    });
    EXPECT_EQ(rig.reg(PPU_PWPR), kOn | kDyn) << "the wake request wrote policy ON";
}

TEST(Ppuv0Transitions, WakeRequestsPowerUpOnlyInDynamicMode) {
    PpuRig rig;
    // The wake line works as a level as well as an edge: enabling dynamic mode or writing off
    // while it is set leaves the unit on. Withdrawing it does not power the unit down; that takes
    // another write. In the last step the status stays at 0x1000000, since waking does not clear
    // the earlier power-off event.
    run(rig, {
        {"static off", In::Policy, kOff, kOff, 0x1, true},
        {"clear", In::WriteIsr, 1, kOff, 0, false},
        {"no dynamic enable: the request changes nothing", In::Wake, kSet, kOff, 0, false},
        {"dynamic enabled while it stands: the unit wakes", In::Policy, kOff | kDyn, kOn, 0, false},
        {"withdrawn", In::Wake, kClear, kOn, 0, false},
        {"dynamic off", In::Policy, kOff | kDyn, kOff, 0x1000000, true},
        {"clear", In::WriteIsr, 0x1000000, kOff, 0, false},
        {"a request powers up, without an interrupt", In::Wake, kSet, kOn, 0, false},
        {"software cannot power down while it stands", In::Policy, kOff | kDyn, kOn, 0, false},
        {"withdrawn", In::Wake, kClear, kOn, 0, false},
        {"software powers down", In::Policy, kOff | kDyn, kOff, 0x1000000, true},
        {"and a new request powers up", In::Wake, kSet, kOn, 0x1000000, true},
    });
    // Software last wrote 0x100, so the 0x106 found here was put there by the wake request.
    EXPECT_EQ(rig.reg(PPU_PWPR), kOn | kDyn);
}

TEST(Ppuv0Transitions, TheWakeUpEventFollowsTheEdgeSensitivity) {
    PpuRig rig({{"revision", "r0p8"}});
    // Bits 12 and 13 of PPU_IESR select the edge: 0x1000 rising, 0x2000 falling, 0x3000 treated as
    // rising. The event is bit 22 of the status. It lasts until the opposite edge, a write that
    // selects no edge, or a power-off. Selecting an edge while the line already stands gives no
    // event, but an on policy written then does. In the last step the static policy keeps the
    // standing request from waking the unit again.
    run(rig, {
        {"dynamic off under r0p8: no status, no interrupt", In::Policy, kOff | kDyn, kOff, 0, false},
        {"falling edge selected", In::WriteIesr, 0x2000, kOff, 0, false},
        {"rising edge: wakes the domain, no event", In::Wake, kSet, kOn, 0, false},
        {"falling edge: the event and the interrupt", In::Wake, kClear, kOn, 0x400000, true},
        {"rising edge clears the event and, with nothing left, the interrupt", In::Wake, kSet, kOn, 0, false},
        {"rising edge selected", In::WriteIesr, 0x1000, kOn, 0, false},
        {"withdrawn", In::Wake, kClear, kOn, 0, false},
        {"rising edge: the event", In::Wake, kSet, kOn, 0x400000, true},
        {"no edge selected: the event and the interrupt end", In::WriteIesr, 0, kOn, 0, false},
        {"edge 3 counts as rising", In::WriteIesr, 0x3000, kOn, 0, false},
        {"on with an edge selected: event, interrupt, channel bit cleared", In::Policy, kOn | kDyn, kOn, 0x400000,
         true},
        {"a power-off ends the wake-up event", In::Policy, kOff, kOff, 0x1, true},
    });
}

TEST(Ppuv0Checkpoint, RestoredUnitDrivesItsOutputs) {
    PpuRig rig;
    rig.bus.write(PPU_PWPR, kOff);  // static off: the request below only stands
    rig.wake(Signal::Set);
    ASSERT_EQ(rig.reg(PPU_ISR), 0x1u);
    ASSERT_TRUE(rig.irq.set());

    vp_test::MapSerializer s;
    // The same call saves and restores; the serializer's writing flag, cleared below, decides
    // which.
    control(*rig.ppu).serializeState("ppu", &s);

    // The second unit has been through its own reset and none of its input lines is ever driven,
    // so what differs from reset afterwards comes from the restored state.
    PpuRig other;
    s.writing = false;
    control(*other.ppu).serializeState("ppu", &s);
    for (uint32_t offset : {PPU_PWPR, PPU_PWSR, PPU_ISR, PPU_IESR, PPU_IMR}) EXPECT_EQ(other.reg(offset), rig.reg(offset));
    // Follows from the saved policy, which was a static off.
    EXPECT_FALSE(other.ppu->dynamicEnabled);
    EXPECT_EQ(other.hwstat.last(), 0x01u);
    EXPECT_EQ(other.powerdown.seen.back(), Signal::Set);
    // Reset left this interrupt Clear, so the Set level shows that restoring drives the output as
    // well as the registers.
    EXPECT_TRUE(other.irq.set());
    other.bus.write(PPU_PWPR, kOff | kDyn);
    EXPECT_EQ(other.mode(), kOn) << "the wake line's level came back too: the standing request wakes the unit";
}
