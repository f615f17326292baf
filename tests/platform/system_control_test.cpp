// The system control block: its reset state per flavour, the debug enables and their software
// override, the reset requests with mask, syndrome and outputs, the boot controls, the access
// rule of the block, the power matrix window through the block's own bus master, and the
// debugger's view.
#include "platform/system_control/system_control.h"
#include "system_unit_bench.h"
#include "tests/bus/bus_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

using namespace sectest;
using namespace unittest;
using Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_SystemControl;
using kestel::Signal;

namespace {

// Works the block from three sides: registers through a bus master, input lines through drivers,
// and outputs through probes that record each state driven. SysCtrlRig connects the ports, starts
// the block and offers reg and setReg, which also expect the access to succeed; tests of refused
// accesses use cpu directly. The platform_type parameter picks the flavour: type 0 drives no debug
// enable or CPU wait line, type 1 does, and type 2 has the matrix window as well. Probe histories
// grow until forgetSeen, which a test calls to see what one action drove. Order matters: the
// window answers only between init and terminate, and a level-1 reset keeps registers that a
// level-0 reset clears.
enum : uint32_t {
    kSECDBGSTAT = 0x000,
    kSECDBGSET = 0x004,
    kSECDBGCLR = 0x008,
    kRESET_SYNDROME = 0x100,
    kRESET_MASK = 0x104,
    kSWRESET = 0x108,
    kGRETREG = 0x10C,
    kINITSVRTOR0 = 0x110,
    kINITSVRTOR1 = 0x114,
    kCPUWAIT = 0x118,
    kWICCTRL = 0x120,
};

// Both arrays use the same order, because the rig and the tests pair them by index: debugIn[2]
// controls debugOut[2].
constexpr const char* kDebugOut[] = {"dbgen_out", "niden_out", "spiden_out", "spniden_out"};
constexpr const char* kDebugIn[] = {"dbgen_in", "niden_in", "spiden_in", "spniden_in"};
// Reset request sources 1 to 8.
constexpr const char* kRequests[] = {"",
                                     "nonsecure_watchdog_reset_request",
                                     "secure_watchdog_reset_request",
                                     "slow_clock_watchdog_reset_request",
                                     "system_reset_cpu0_reset_request",
                                     "system_reset_cpu1_reset_request",
                                     "lockup_cpu0_reset_request",
                                     "lockup_cpu1_reset_request",
                                     "external_warm_reset_request"};

struct SysCtrlRig {
    // With bindVectors false no CPU takes the vector addresses. With startNow false the block is
    // built and connected but not started, for accesses made before init.
    explicit SysCtrlRig(const kestel::Params& values = {}, bool bindVectors = true, bool startNow = true) {
        pv::BusMapSingleton::instance().forgetTopology();
        sc = build<Component__Ostra_SystemControl>(sim, "Ostra_SystemControl", "top:sysctrl", values);
        cpu.master.pvbus_m().connectTo(sc->findPort("pvbus_s"));
        sc->findPort("pdcm_pvbus_m")->connectTo(&pdcm.pvbus_s);
        for (unsigned k = 0; k < 4; ++k) {
            sc->findPort(kDebugOut[k])->connectTo(&debugOut[k].port);
            debugIn[k].port.connectTo(sc->findPort(kDebugIn[k]));
        }
        // Index 0 stays unused so that the source number is also the number of its mask and
        // syndrome bit: source 4 goes with 0x10.
        for (unsigned s = 1; s <= 8; ++s) requests[s].port.connectTo(sc->findPort(kRequests[s]));
        for (unsigned n = 0; n < 2; ++n) {
            const std::string i = "[" + std::to_string(n) + "]";
            sc->findPort("cpuwait_out" + i)->connectTo(&cpuwait[n].port);
            sc->findPort("wicenable_out" + i)->connectTo(&wic[n].port);
            if (bindVectors) sc->findPort("initsvtor" + i)->connectTo(&vectors[n].port);
        }
        sc->findPort("po_reset")->connectTo(&poReset.port);
        sc->findPort("warm_reset")->connectTo(&warmReset.port);
        // Comes after all connections, so the probes also record what the start itself drives.
        if (startNow) start(*sc);
        cpu.attributes(true, false, 7);  // the block looks at no attribute
    }
    // A refused read is reported with its offset, but the test goes on and still gets a value.
    uint32_t reg(uint32_t offset) {
        const uint32_t v = static_cast<uint32_t>(cpu.read(offset));
        EXPECT_TRUE(cpu.ok) << std::hex << offset;
        return v;
    }
    void setReg(uint32_t offset, uint32_t v) {
        cpu.write(offset, v);
        EXPECT_TRUE(cpu.ok) << std::hex << offset;
    }
    // Empties the histories only and changes nothing in the block. An output that merely holds its
    // level leaves its probe empty afterwards.
    void forgetSeen() {
        for (auto* p : {&poReset, &warmReset, &cpuwait[0], &cpuwait[1], &wic[0], &wic[1]}) p->seen.clear();
        for (auto& p : debugOut) p.seen.clear();
        for (auto& v : vectors) v.seen.clear();
    }

    kestel::FakeSimulation sim;
    std::unique_ptr<Component__Ostra_SystemControl> sc;
    Master cpu{"top.cpu"};
    bustest::FakeTerminal pdcm{"top.pdcm"};
    std::array<SignalProbe, 4> debugOut;
    std::array<SignalDriver, 4> debugIn;
    std::array<SignalDriver, 9> requests;
    std::array<SignalProbe, 2> cpuwait, wic;
    std::array<ValueProbe, 2> vectors;
    SignalProbe poReset, warmReset;
};

} // namespace

TEST(SystemControl, ResetStateOfThePlainBoard) {
    SysCtrlRig rig;  // platform_type 0, cpu0wait false, cpu1wait true
    // CPUWAIT has one bit for each CPU, so 2 is CPU 1 waiting and CPU 0 running. A syndrome of 1
    // is bit 0 alone, the power-on reset.
    const std::map<uint32_t, uint32_t> expected = {
        {kCPUWAIT, 2},         {kRESET_SYNDROME, 1}, {kRESET_MASK, 0}, {kGRETREG, 0},  {kINITSVRTOR0, 0x10000000},
        {kINITSVRTOR1, 0x10000000}, {kWICCTRL, 0},   {0xFE0, 0x54},    {0xFD0, 0x04},  {0xFFC, 0xB1},
        {kSECDBGSET, 0},       {0x11C, 0},           {0x200, 0},       {0x800, 0}};
    for (const auto& [offset, value] : expected) EXPECT_EQ(rig.reg(offset), value) << std::hex << offset;
    for (auto& p : rig.debugOut) EXPECT_TRUE(p.seen.empty()) << "the plain board drives no debug enable";
    EXPECT_TRUE(rig.cpuwait[0].seen.empty() && rig.cpuwait[1].seen.empty()) << "nor a CPU wait line";
    EXPECT_EQ(rig.poReset.seen, std::vector<Signal::State>{Signal::Clear});
    EXPECT_EQ(rig.warmReset.seen, std::vector<Signal::State>{Signal::Clear});

    rig.setReg(kCPUWAIT, 3);
    EXPECT_EQ(rig.reg(kCPUWAIT), 2u) << "CPUWAIT is not writable on the plain board";
    control(*rig.sc).reset(0);
    EXPECT_EQ(rig.reg(kCPUWAIT), 2u);

    // Only the CPUs' system reset requests act, on the warm reset, unmasked and unrecorded.
    rig.forgetSeen();
    // Leaves out sources 4 and 5, the system reset requests of the CPUs, which are the ones that
    // act on this board.
    for (unsigned s : {1u, 2u, 3u, 6u, 7u, 8u}) rig.requests[s].set(true);
    rig.setReg(kSWRESET, 0x200);
    EXPECT_TRUE(rig.poReset.seen.empty());
    EXPECT_TRUE(rig.warmReset.seen.empty());
    // RESET_MASK is still 0 here. On the kit that would hold this request back; the plain board
    // passes it on and records no syndrome bit.
    rig.requests[5].set(true);
    EXPECT_EQ(rig.warmReset.seen, std::vector<Signal::State>{Signal::Set});
    EXPECT_EQ(rig.reg(kRESET_SYNDROME), 1u);
    rig.requests[5].set(false);
    EXPECT_EQ(rig.warmReset.seen.back(), Signal::Clear);
}

TEST(SystemControl, LevelZeroResetDrivesEveryOutputOfTheKit) {
    SysCtrlRig rig({{"platform_type", "1"}});
    // The wait lines follow the defaults: cpu0wait false drives Clear and cpu1wait true drives
    // Set.
    EXPECT_EQ(rig.cpuwait[0].seen, std::vector<Signal::State>{Signal::Clear});
    EXPECT_EQ(rig.cpuwait[1].seen, std::vector<Signal::State>{Signal::Set});
    for (auto& p : rig.debugOut) EXPECT_EQ(p.seen, std::vector<Signal::State>{Signal::Clear});

    // What software set before a reset does not outlive it at the CPUs.
    rig.setReg(kINITSVRTOR0, 0x20000040);
    rig.setReg(kWICCTRL, 3);
    // The opposite of the default 2, so that a kept value can be told from one the reset put back.
    rig.setReg(kCPUWAIT, 1);
    rig.forgetSeen();
    control(*rig.sc).reset(0);
    // Vectors and WICCTRL return to their reset values and are driven once each, unlike CPUWAIT
    // below, whose value stays.
    for (unsigned n = 0; n < 2; ++n) {
        EXPECT_EQ(rig.vectors[n].seen, std::vector<uint32_t>{0x10000000});
        EXPECT_EQ(rig.wic[n].seen, std::vector<Signal::State>{Signal::Clear});
    }
    EXPECT_EQ(rig.reg(kCPUWAIT), 1u) << "kept by reset";
    EXPECT_EQ(rig.cpuwait[0].seen, std::vector<Signal::State>{Signal::Set}) << "and driven again";
    EXPECT_EQ(rig.cpuwait[1].seen, std::vector<Signal::State>{Signal::Clear});

    // A level-1 reset re-drives the wait lines and releases the warm reset only.
    rig.setReg(kRESET_MASK, 0x10);
    // Mask bit 4 lets source 4 through, so the warm reset line is high before the level-1 reset
    // and the Clear expected afterwards is a real release.
    rig.requests[4].set(true);
    rig.setReg(kGRETREG, 0x12345678);
    rig.forgetSeen();
    control(*rig.sc).reset(1);
    EXPECT_EQ(rig.warmReset.seen, std::vector<Signal::State>{Signal::Clear});
    EXPECT_TRUE(rig.poReset.seen.empty());
    EXPECT_EQ(rig.cpuwait[0].seen.size(), 1u);
    EXPECT_TRUE(rig.vectors[0].seen.empty());
    // GRETREG keeps the low 16 bits of a write, so 0x12345678 is held as 0x5678. It outlives a
    // level-1 reset, but not the level-0 reset below.
    EXPECT_EQ(rig.reg(kGRETREG), 0x5678u);
    EXPECT_EQ(rig.reg(kRESET_MASK), 0x10u);
    // Bit 0 for the power-on reset and bit 4 for source 4: 0x1 + 0x10.
    EXPECT_EQ(rig.reg(kRESET_SYNDROME), 0x11u);
    control(*rig.sc).reset(0);
    EXPECT_EQ(rig.reg(kGRETREG), 0u);
    EXPECT_EQ(rig.reg(kRESET_SYNDROME), 1u);
}

TEST(SystemControl, DebugEnablesFollowTheirInputsUnlessSoftwareSelectsItsOwn) {
    SysCtrlRig rig({{"platform_type", "1"}});
    for (auto& d : rig.debugIn) d.set(true);
    // Each enable has two bits in SECDBGSTAT, the lower showing its input and the upper its
    // software select. Four inputs high with no select give 01 four times over, which is 0x55.
    EXPECT_EQ(rig.reg(kSECDBGSTAT), 0x55u);
    for (auto& p : rig.debugOut) EXPECT_TRUE(p.high());
    // The third enable holds bits 4 and 5, so the status falls from 0x55 to 0x45, the starting
    // point of the steps below.
    rig.debugIn[2].set(false);
    EXPECT_FALSE(rig.debugOut[2].high());
    EXPECT_TRUE(rig.debugOut[1].high());

    // Status bit 0 shows the input and not the output. In the first step the select gives 0x47
    // while the output is low; in the third the software value raises the output and the status
    // stays at 0x46, since the input is low. A written 0 changes nothing in the set or clear
    // register, so those rows test the input alone.
    const struct {
        const char* what;
        uint32_t offset, value;
        bool input, dbgen;
        uint32_t status;
    } steps[] = {
        {"select with value 0 forces Clear", kSECDBGSET, 0x2, true, false, 0x47},
        {"the input no longer matters", kSECDBGSET, 0, false, false, 0x46},
        {"the software value 1", kSECDBGSET, 0x1, false, true, 0x46},
        {"clearing the select follows the input again", kSECDBGCLR, 0x2, false, false, 0x44},
        {"and the input's rise", kSECDBGCLR, 0, true, true, 0x45},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The input changes before the write, so the output and status read below reflect both.
        rig.debugIn[0].set(s.input);
        rig.setReg(s.offset, s.value);
        EXPECT_EQ(rig.debugOut[0].high(), s.dbgen);
        EXPECT_EQ(rig.reg(kSECDBGSTAT), s.status);
    }
    control(*rig.sc).reset(0);
    EXPECT_EQ(rig.reg(kSECDBGSTAT), 0u) << "inputs are taken as Clear after a reset until they change";
}

TEST(SystemControl, ResetRequestsUnderMaskSyndromeAndOutputs) {
    // A request that counts adds 1 << source to the 1 left by the power-on reset: source 5 gives
    // 0x20 + 0x1 = 0x21. A masked one drives no line and leaves no bit. Sources 2, 3 and 8 get
    // through with a mask of 0. System resets and the external request go to the warm reset,
    // watchdogs and lockups to the power-on reset.
    const struct {
        const char* what;
        uint32_t mask;
        unsigned source;
        bool powerOn, warm;
        uint32_t syndrome;
    } cases[] = {
        {"masked watchdog", 0, 1, false, false, 0x1},
        {"unmasked watchdog", 0x2, 1, true, false, 0x3},
        {"secure watchdog, never masked", 0, 2, true, false, 0x5},
        {"slow clock watchdog", 0, 3, true, false, 0x9},
        {"masked system reset of CPU 0", 0, 4, false, false, 0x1},
        {"system reset of CPU 0", 0x10, 4, false, true, 0x11},
        {"system reset of CPU 1", 0x20, 5, false, true, 0x21},
        {"lockup of CPU 0", 0x40, 6, true, false, 0x41},
        {"masked lockup of CPU 1", 0x40, 7, false, false, 0x1},
        {"lockup of CPU 1", 0x80, 7, true, false, 0x81},
        {"external warm reset", 0, 8, false, true, 0x101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SysCtrlRig rig({{"platform_type", "1"}});
        rig.setReg(kRESET_MASK, c.mask);
        rig.forgetSeen();
        rig.requests[c.source].set(true);
        EXPECT_EQ(rig.poReset.high(), c.powerOn);
        EXPECT_EQ(rig.warmReset.high(), c.warm);
        EXPECT_EQ(rig.reg(kRESET_SYNDROME), c.syndrome);
        rig.requests[c.source].set(false);
        EXPECT_FALSE(rig.poReset.high() || rig.warmReset.high());
        EXPECT_EQ(rig.reg(kRESET_SYNDROME), c.syndrome) << "the syndrome keeps its bits";
    }

    // 0x30 is bits 4 and 5, so both system reset requests count. They share the warm reset line:
    // the second finds it Set already and adds no entry, and the line falls only when neither
    // asks.
    SysCtrlRig rig({{"platform_type", "2"}});
    rig.setReg(kRESET_MASK, 0x30);
    rig.forgetSeen();
    rig.requests[4].set(true);
    rig.requests[5].set(true);
    EXPECT_EQ(rig.warmReset.seen, std::vector<Signal::State>{Signal::Set}) << "driven on a change only";
    rig.requests[4].set(false);
    EXPECT_TRUE(rig.warmReset.high()) << "held while a counted source asks";

    // The software request holds until withdrawn, from the bus or the debugger.
    SysCtrlRig sw({{"platform_type", "1"}});
    // Bit 9 is the request and also its syndrome bit, hence 0x200 + 0x1 = 0x201. SWRESET reads as
    // 0 even while the request stands, so the state shows only on the line and in the syndrome.
    sw.setReg(kSWRESET, 0x200);
    EXPECT_TRUE(sw.warmReset.high());
    EXPECT_EQ(sw.reg(kRESET_SYNDROME), 0x201u);
    EXPECT_EQ(sw.reg(kSWRESET), 0u);
    sw.setReg(kSWRESET, 0);
    EXPECT_FALSE(sw.warmReset.high());
    EXPECT_EQ(viewWrite(*sw.sc, kSWRESET, 0x200), veyapi::DEXAM_STATUS_OK);
    EXPECT_TRUE(sw.warmReset.high());
    control(*sw.sc).reset(0);
    EXPECT_FALSE(sw.warmReset.high());
    // Sets each bit below bit 9 and leaves bit 9 clear: none of them makes a request.
    sw.setReg(kSWRESET, 0x1FF);
    EXPECT_FALSE(sw.warmReset.high()) << "the level-0 reset withdrew the request";
}

// The reset the block asks for ends its request: a warm reset consumes the software request, so
// the requests evaluated again once the core is reset assert nothing; a power-on reset it asked
// for keeps the cause in the syndrome.
TEST(SystemControl, AResetItAskedForConsumesTheRequestAndKeepsItsCause) {
    SysCtrlRig sw({{"platform_type", "1"}});
    sw.setReg(kSWRESET, 0x200);
    ASSERT_TRUE(sw.warmReset.high());
    // Plays the part of the core answering the warm reset request. The line falls and the request
    // is gone, while bit 9 of the syndrome stays for software to read.
    control(*sw.sc).reset(1);
    EXPECT_FALSE(sw.warmReset.high());
    sw.requests[4].set(true);  // masked: only evaluates the requests again
    EXPECT_FALSE(sw.warmReset.high()) << "the warm reset consumed the software request";
    EXPECT_EQ(sw.reg(kRESET_SYNDROME), 0x201u);

    SysCtrlRig lockup({{"platform_type", "1"}});
    lockup.setReg(kRESET_MASK, 0x40);
    lockup.requests[6].set(true);
    ASSERT_TRUE(lockup.poReset.high());
    // The lockup input is still high during this reset, yet the line goes to Clear. Bit 6 of the
    // syndrome remains beside bit 0, giving 0x41.
    control(*lockup.sc).reset(0);
    EXPECT_FALSE(lockup.poReset.high());
    EXPECT_EQ(lockup.reg(kRESET_SYNDROME), 0x41u) << "a power-on reset, and why";
    lockup.requests[6].set(false);
    EXPECT_FALSE(lockup.poReset.high() || lockup.warmReset.high());
    // Nothing is being asked for at this second level-0 reset, so bit 6 goes and only the power-on
    // bit is left.
    control(*lockup.sc).reset(0);
    EXPECT_EQ(lockup.reg(kRESET_SYNDROME), 1u) << "a reset the block did not ask for";
}

TEST(SystemControl, WriteMasksAndBootControls) {
    SysCtrlRig rig({{"platform_type", "1"}});
    // The rows run in order on one rig, and the probe checks below rely on the last WICCTRL and
    // CPUWAIT values. 0xF2 is bits 1 and 4 to 7, the sources that can be masked. WICCTRL repeats
    // its low two bits in the upper half, so 2 reads as 0x00020002. CPUWAIT keeps two bits, so
    // 0xFFFFFFFD leaves 1.
    const struct {
        uint32_t offset, written, read;
    } masks[] = {{kRESET_MASK, 0xFFFFFFFF, 0xF2},
                 {kRESET_SYNDROME, 0xFFFFFFFF, 0x3FF},
                 {kGRETREG, 0x12345678, 0x5678},
                 {kWICCTRL, 3, 0x00030003},
                 {kWICCTRL, 2, 0x00020002},
                 {kCPUWAIT, 0xFFFFFFFD, 1},
                 {kSECDBGSTAT, 0xFF, 0}};
    for (const auto& m : masks) {
        rig.setReg(m.offset, m.written);
        EXPECT_EQ(rig.reg(m.offset), m.read) << std::hex << m.offset;
    }
    EXPECT_EQ(rig.wic[0].seen.back(), Signal::Clear);
    EXPECT_EQ(rig.wic[1].seen.back(), Signal::Set);
    EXPECT_EQ(rig.cpuwait[0].seen.back(), Signal::Set);
    EXPECT_EQ(rig.cpuwait[1].seen.back(), Signal::Clear);

    rig.forgetSeen();
    rig.setReg(kINITSVRTOR1, 0x2000007F);
    // The low six bits are dropped: 0x7F becomes 0x40. The CPU must be given this trimmed value,
    // not the one written.
    EXPECT_EQ(rig.reg(kINITSVRTOR1), 0x20000040u);
    EXPECT_EQ(rig.vectors[1].seen, std::vector<uint32_t>{0x20000040}) << "the value read back";
    EXPECT_TRUE(rig.vectors[0].seen.empty());

    SysCtrlRig unbound({{"platform_type", "1"}}, false);
    unbound.setReg(kINITSVRTOR1, 0x20000000);
    EXPECT_EQ(unbound.reg(kINITSVRTOR1), 0x10000000u) << "no CPU takes it: the register keeps its value";
}

TEST(SystemControl, AccessRuleOfTheBlock) {
    SysCtrlRig rig({{"platform_type", "1"}});
    // Gives the two low bytes different values and leaves the upper half 0, so a read from the
    // wrong byte lane would show.
    rig.setReg(kGRETREG, 0xABCD);
    // The width is given as a power of two, from 0 for a byte to 3 for a doubleword. Aligned reads
    // of up to a word succeed, and the byte at offset 1 of 0xABCD is 0xAB. Writes must be whole,
    // aligned words.
    const AccessCase cases[] = {
        {"byte of a word", false, kGRETREG + 1, 0, true, 0xAB},
        {"byte of PIDR0", false, 0xFE1, 0, true, 0},
        {"halfword", false, kGRETREG + 2, 1, true, 0},
        {"misaligned halfword", false, 0x001, 1, false, 0},
        {"misaligned word", false, 0x002, 2, false, 0},
        {"doubleword", false, kGRETREG, 3, false, 0},
        {"halfword write", true, kSECDBGSET, 1, false, 0x1111},
        {"byte write", true, kGRETREG, 0, false, 0x11},
        {"misaligned word write", true, kGRETREG + 2, 2, false, 0x1111},
        {"doubleword write", true, kGRETREG, 3, false, 0x1111},
    };
    expectAccesses(rig.cpu, cases);
    EXPECT_EQ(rig.reg(kGRETREG), 0xABCDu) << "refused writes change nothing";
}

TEST(SystemControl, PowerMatrixWindowThroughTheBlocksOwnBusMaster) {
    SysCtrlRig rig({{"platform_type", "2"}});
    // The lowest address holds the lowest byte, so these four read as 0x44332211 and the byte at
    // 0x203 is 0x44.
    std::memcpy(&rig.pdcm.mem[0x200], "\x11\x22\x33\x44", 4);
    EXPECT_EQ(rig.reg(0x200), 0x44332211u);
    EXPECT_EQ(rig.cpu.read(0x203, 0), 0x44u) << "a byte of the word";
    // The matrix sees a secure, unprivileged access that is not a debug one and has an id of all
    // ones.
    EXPECT_FALSE(rig.pdcm.last_attributes.isNonSecure());
    EXPECT_FALSE(rig.pdcm.last_attributes.flags & pv::attr::Privileged);
    EXPECT_FALSE(rig.pdcm.last_attributes.isDebug());
    EXPECT_EQ(rig.pdcm.last_attributes.master_id, 0xFFFFFFFFu);
    // The offset is part of the value written, so a write that landed in the wrong place would not
    // match.
    for (uint32_t offset : {0x218u, 0x230u, 0x24Cu}) {
        rig.setReg(offset, 0xC0DE0000 | offset);
        uint32_t stored = 0;
        std::memcpy(&stored, &rig.pdcm.mem[offset], 4);
        EXPECT_EQ(stored, 0xC0DE0000 | offset) << std::hex << offset;
    }
    // Put straight into the memory behind the window, so the 0 read next shows that the block
    // answered without passing this offset on.
    rig.pdcm.mem[0x21C] = 0x5A;
    EXPECT_EQ(rig.reg(0x21C), 0u) << "between the sense registers the block has nothing";

    // A failed access is an error, not a quiet 0 or a lost write.
    rig.pdcm.result = pv::tx::Error;
    rig.cpu.read(0x200);
    EXPECT_FALSE(rig.cpu.ok);
    rig.cpu.write(0x204, 1);
    EXPECT_FALSE(rig.cpu.ok);
    // The third argument marks the read as a debugger's. The same failure that refuses a plain
    // read is accepted here.
    EXPECT_EQ(rig.cpu.read(0x200, 2, true), 0u) << "a debugger is shown 0";
    EXPECT_TRUE(rig.cpu.ok);
    rig.pdcm.result = pv::tx::Success;
    EXPECT_EQ(rig.cpu.read(0x200, 2, true), 0x44332211u);
    EXPECT_TRUE(rig.pdcm.last_attributes.isDebug()) << "a debugger's access stays one";

    // The memory behind the window is connected and answers Success again, so the failure that
    // follows comes from terminate alone.
    control(*rig.sc).terminate();
    rig.cpu.read(0x200);
    EXPECT_FALSE(rig.cpu.ok) << "no window after terminate";

    // Connected in full but not started. The read goes through cpu directly, because reg would
    // report the refusal as a test failure.
    SysCtrlRig early({{"platform_type", "2"}}, true, false);
    early.cpu.read(0x200);
    EXPECT_FALSE(early.cpu.ok) << "no window before init";

    SysCtrlRig kit({{"platform_type", "1"}});
    kit.pdcm.mem[0x200] = 0x77;
    EXPECT_EQ(kit.reg(0x200), 0u);
    kit.setReg(0x204, 0x12345678);
    // 0x78 is the low byte of the word written, the one that would land at this address if the
    // write were passed on.
    EXPECT_NE(kit.pdcm.mem[0x204], 0x78) << "the kit has no window";
    EXPECT_EQ(kit.pdcm.builds, 0);
}

// Without the matrix on its bus the window fails with one warning, not a report per access.
TEST(SystemControl, AnUnconnectedMatrixBusWarnsOnce) {
    // Built by hand, because SysCtrlRig connects a memory to pdcm_pvbus_m in each of its forms.
    kestel::FakeSimulation sim;
    pv::BusMapSingleton::instance().forgetTopology();
    auto sc = build<Component__Ostra_SystemControl>(sim, "Ostra_SystemControl", "top:sysctrl", {{"platform_type", "2"}});
    Master cpu{"top.cpu"};
    cpu.master.pvbus_m().connectTo(sc->findPort("pvbus_s"));
    // Connected before the start, so that a message sent during the start is caught too.
    sectest::MessageCatcher messages;
    messages.connectTo(&control(*sc));
    // Text printed to the console does not show in the message list, so both streams are captured
    // and searched as well.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    start(*sc);
    cpu.attributes(false, true);
    // Three reads and three writes make six refused accesses, and still a single message is
    // expected.
    for (int i = 0; i < 3; ++i) {
        cpu.read(0x200);
        EXPECT_FALSE(cpu.ok) << "read " << i;
        cpu.write(0x204, 1);
        EXPECT_FALSE(cpu.ok) << "write " << i;
    }
    // Fetching the text also ends the capture, so it is done once and the string is kept for the
    // checks below.
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("findPort"), std::string::npos) << out;
    EXPECT_EQ(out.find("SlaveConnector"), std::string::npos) << "no connector report per access";
    ASSERT_EQ(messages.messages.size(), 1u) << out;
    EXPECT_NE(messages.messages[0].second.find("pdcm_pvbus_m) is not connected"), std::string::npos);
    // 0x10C is GRETREG, a register of the block itself that does not need the matrix bus.
    cpu.write(0x10C, 0x5A);
    EXPECT_TRUE(cpu.ok) << "the rest of the block works";
}

TEST(SystemControl, DebuggerViewListsElevenRegisters) {
    SysCtrlRig rig({{"platform_type", "1"}});
    // The list is not the enum above: INITSVRTOR1 is missing from it although the bus reads that
    // register, and BUSWAIT is in it without a constant here.
    EXPECT_EQ(viewNames(*rig.sc),
              (std::vector<std::string>{"SECDBGSTAT", "SECDBGSET", "SECDBGCLR", "RESET_SYNDROME", "RESET_MASK",
                                        "SWRESET", "GRETREG", "INITSVRTOR0", "CPUWAIT", "BUSWAIT", "WICCTRL"}));
    // Written through the view, then read through the view and over the bus, to show that both
    // reach the same register.
    EXPECT_EQ(viewWrite(*rig.sc, kGRETREG, 0x1234), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(viewRead(*rig.sc, kGRETREG), 0x1234u);
    EXPECT_EQ(rig.reg(kGRETREG), 0x1234u);
}
